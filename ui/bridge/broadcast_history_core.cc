// BroadcastHistory on the history service.
#include "ui/bridge/broadcast_history.h"

#include <utility>

#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/broadcast_bridge.h"

namespace {

// The texts are moved: a notice may hold megabytes.
BroadcastRecord FromLog(MsgLog log) {
  BroadcastRecord record;
  record.serial = log.serial;
  record.title = std::move(log.msg_param);
  record.content = std::move(log.msg_body);
  record.time = log.msg_time;
  // Any nonzero readed flag counts as read.
  record.read = log.readed != 0;
  return record;
}

class CoreBroadcastHistory : public BroadcastHistory {
 public:
  bool hasCore() override { return GetVela() != nullptr; }

  std::optional<std::vector<BroadcastRecord>> list() override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return std::nullopt;
    std::vector<std::pair<int64_t, int64_t>> times;
    // A zero answer gives nullopt rather than an empty list, so a history with no notices reads as
    // none. Each record then carries only serial and time; its texts stay empty and read stays
    // true by the struct defaults.
    if (history->GetMsgTimes(kBroadcastId, kBroadcastMsgType, false, times) == 0)
      return std::nullopt;
    std::vector<BroadcastRecord> records(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      records[i].serial = times[i].first;
      records[i].time = times[i].second;
    }
    return records;
  }

  std::optional<std::string> titleHead(int64_t serial, size_t bytes) override {
    auto* history = GetService<IMsgLogService>();
    std::string title;
    if (!history || !history->GetMsgParamHead(serial, bytes, title)) return std::nullopt;
    return title;
  }

  std::optional<BroadcastRecord> read(int64_t serial) override {
    auto* history = GetService<IMsgLogService>();
    MsgLog log;
    if (!history || !history->GetMsgBySerial(serial, log)) return std::nullopt;
    return FromLog(std::move(log));
  }

  bool markRead(int64_t serial) override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return false;
    // Marking a notice of megabytes rewrites its row: the history writes it
    // on its own thread (reads answer as if it were written).
    if (history->SetMsgReadInBackground(serial) != 0) history->SetMsgRead(serial);
    // True once the service is there, whether the background write or the direct SetMsgRead
    // fallback succeeded. The fallback runs only when the background request answers nonzero.
    return true;
  }

  // Succeeds only when the service accepts the background request with 0.
  bool markReadUpTo(int64_t last) override {
    auto* history = GetService<IMsgLogService>();
    return history &&
           history->SetMsgsReadUpToInBackground(kBroadcastId, kBroadcastMsgType, last) == 0;
  }

  // 0 without the service; otherwise the history's own count for the system conversation.
  uint32_t unreadCount() override {
    auto* history = GetService<IMsgLogService>();
    return history ? history->GetUnreadMsgCount(kBroadcastId, kBroadcastMsgType) : 0;
  }
};

// Set by setCurrent; null selects the core's instance.
BroadcastHistory* g_installed = nullptr;

}  // namespace

// The core's instance is built on the first call and outlives any installed one. An installed
// pointer is not owned and must stay alive while it is installed.
BroadcastHistory& BroadcastHistory::current() {
  static CoreBroadcastHistory core;
  return g_installed ? *g_installed : core;
}

void BroadcastHistory::setCurrent(BroadcastHistory* history) { g_installed = history; }
