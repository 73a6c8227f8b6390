// The unread list's, status pop-up's and dock menu's reads of the core
// object: the services' read operations, called directly on the GUI thread.
#include <optional>
#include <string>

#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/history_counters.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/unread_sources.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

class CoreUnreadSources : public UnreadSources {
 public:
  bool hasCore() override { return GetVela() != nullptr; }
  bool isLoggedIn() override {
    IVela* vela = GetVela();
    return vela && vela->IsLoggedIn();
  }
  std::optional<uint32_t> ownPresence() override {
    IVela* vela = GetVela();
    auto* pres = GetService<IPresService>();
    if (!vela || !pres) return std::nullopt;
    return pres->GetUserPres(vela->GetUser(), false);
  }
  uint32_t presence(const QString& user_id) override {
    auto* pres = GetService<IPresService>();
    return pres ? pres->GetUserPres(Std(user_id), false) : 0;
  }
  QString userName(const QString& user_id) override {
    auto* uinfo = GetService<IUInfoService>();
    return uinfo ? Q(uinfo->GetName(Std(user_id))) : QString();
  }
  int portrait(const QString& user_id) override {
    auto* uinfo = GetService<IUInfoService>();
    return uinfo ? static_cast<int>(uinfo->GetPortraitId(Std(user_id))) : 0;
  }
  QString teamName(const QString& team_id) override {
    auto* team = GetService<ITeamService>();
    return team ? Q(team->GetTeamName(Std(team_id))) : QString();
  }
  std::optional<NoticeRecord> noticeBySerial(int64_t serial) override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return std::nullopt;
    MsgLog log;  // a serial that names no record leaves the defaults (read)
    history->GetMsgBySerial(serial, log);
    return NoticeRecord{Q(log.msg_param), log.readed != 0};
  }
  uint32_t unreadCount(const QString& id) override {
    return HistoryCounters::current().unreadCount(Std(id), 0);  // every message type
  }
  void updateOnLineState(uint32_t state) override { OwnPresence::current().updateState(state); }
};

UnreadSources* g_installed = nullptr;

}  // namespace

UnreadSources& UnreadSources::current() {
  static CoreUnreadSources core;
  return g_installed ? *g_installed : core;
}

void UnreadSources::setCurrent(UnreadSources* sources) { g_installed = sources; }
