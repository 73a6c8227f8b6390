/*
 * Forwards the unread count, mark-all-read and recent-time calls to the history and local
 * services, looking each service up again on every call. The core object is made on first use and
 * stands in whenever no other one is installed.
 */
#include "ui/bridge/history_counters.h"

#include "biz/core/vela.h"
#include "biz/service/local/local_service.h"
#include "biz/service/msglog/msglog_service.h"

namespace {

class CoreHistoryCounters : public HistoryCounters {
 public:
  uint32_t unreadCount(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* history = GetService<IMsgLogService>();
    return history ? history->GetUnreadMsgCount(id, msg_type) : 0;
  }

  bool markAllRead() override {
    IMsgLogService* history = GetService<IMsgLogService>();
    if (!history) return false;
    history->SetAllMsgsRead();
    // True says only that the service was found and called.
    return true;
  }

  bool setRecentTime(const std::string& id, uint32_t unix_seconds) override {
    ILocalService* local = GetService<ILocalService>();
    if (!local) return false;
    local->SetRecentTime(id, unix_seconds);
    return true;
  }
};

HistoryCounters* g_installed = nullptr;

}  // namespace

HistoryCounters& HistoryCounters::current() {
  static CoreHistoryCounters core;
  return g_installed ? *g_installed : core;
}

void HistoryCounters::setCurrent(HistoryCounters* counters) { g_installed = counters; }
