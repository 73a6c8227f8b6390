// The models' sources read from the core object: the services' read
// operations, called directly on the GUI thread.
#include <QStringList>

#include <vector>

#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/broadcast_history.h"
#include "ui/bridge/contact_access.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/directory_access.h"
#include "ui/bridge/message_text.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/team_access.h"
#include "ui/common/search_helper.h"
#include "ui/common/std_text.h"
#include "ui/models/contact_models.h"
#include "ui/models/department.h"
#include "ui/models/model_sources.h"
#include "ui/models/team_models.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Converts the ids to QStrings through Q, keeping their order.
QStringList Qs(const std::vector<std::string>& ids) {
  QStringList out;
  for (const std::string& id : ids) out << Q(id);
  return out;
}

// Each method looks up its service, or the current access seam, at call time and answers empty,
// null, 0 or false when it is missing. Directory, team and contact reads go through
// DirectoryAccess, TeamAccess and ContactAccess current(), so fakes installed on those seams also
// reach the models through this class.
class CoreModelSources : public ModelSources {
 public:
  QString currentUserId() override { return OwnUserId(); }
  bool isUserOnline(const QString& user_id, uint32_t state) override {
    return IsUserOnline(user_id, state);
  }
  QString translateMsg(const std::string& body) override {
    // Goes through MessageSummary and so through MessageText::current(); the result is a null
    // QString without the message-text service or when the body has no segments.
    return MessageSummary(body.c_str());
  }

  bool canMatch(const QString& keyword, const QStringList& items) override {
    return SearchHelper::canMatch(keyword, items);
  }

  bool isMyContact(const QString& user_id) override {
    return ContactAccess::current().isContact(Std(user_id));
  }
  QString contactMemo(const QString& user_id) override {
    auto* fc = GetService<IFcListService>();
    // An empty QString without the contact service.
    return fc ? Q(fc->GetFcMemo(Std(user_id))) : QString();
  }

  // The directory's reads.
  std::shared_ptr<DepartmentInfo> departmentInfo(const QString& department_id) override {
    DirectoryAccess& directory = DirectoryAccess::current();
    // Answers nullptr when the directory is unavailable, so a caller can tell a missing directory
    // from a department whose name is empty.
    if (!directory.available()) return nullptr;
    return std::make_shared<DepartmentInfo>(department_id,
                                            Q(directory.departmentName(Std(department_id))));
  }
  // No availability check here: the result is whatever the directory seam answers on its own.
  QStringList subDepartments(const QString& department_id) override {
    return Qs(DirectoryAccess::current().subDepartments(Std(department_id)));
  }
  QStringList departmentEmployees(const QString& department_id) override {
    return Qs(DirectoryAccess::current().departmentEmployees(Std(department_id)));
  }
  std::shared_ptr<ContactUser> contactUser(const QString& user_id) override {
    const auto employee = DirectoryAccess::current().employee(Std(user_id));
    // nullptr for a user the directory does not know; otherwise the ContactUser gets an empty
    // third string.
    if (!employee) return nullptr;
    return std::make_shared<ContactUser>(user_id, Q(employee->name), QString(),
                                         employee->portrait, employee->presence);
  }
  uint32_t departmentRank(const QString& department_id) override {
    return DirectoryAccess::current().departmentRank(Std(department_id));
  }
  uint32_t employeeRank(const QString& user_id) override {
    return DirectoryAccess::current().employeeRank(Std(user_id));
  }
  int departmentEmployeeCount(const QString& department_id) override {
    DirectoryAccess& directory = DirectoryAccess::current();
    // 0 without the employee services; otherwise the number of employees the directory lists for
    // the department.
    if (!directory.hasEmployeeServices()) return 0;
    return static_cast<int>(directory.departmentEmployees(Std(department_id)).size());
  }
  std::shared_ptr<TeamInfo> teamInfo(const QString& team_id) override {
    TeamAccess& team = TeamAccess::current();
    // nullptr without the team service; otherwise the team's name and description are read with
    // the same id.
    if (!team.available()) return nullptr;
    const std::string id = Std(team_id);
    return std::make_shared<TeamInfo>(team_id, Q(team.name(id)), Q(team.description(id)));
  }

  bool hasRecentServices() override {
    // True only when the user-information, history and presence services are all present.
    return GetService<IUInfoService>() && GetService<IMsgLogService>() && GetService<IPresService>();
  }
  bool hasTeamService() override { return GetService<ITeamService>() != nullptr; }
  QString showName(const QString& user_id) override {
    auto* uinfo = GetService<IUInfoService>();
    return uinfo ? Q(uinfo->GetShowName(Std(user_id))) : QString();
  }
  uint32_t presence(const QString& user_id) override {
    auto* pres = GetService<IPresService>();
    // 0 without the presence service.
    return pres ? pres->GetUserPres(Std(user_id), false) : 0;
  }
  int64_t portrait(const QString& user_id) override {
    auto* uinfo = GetService<IUInfoService>();
    return uinfo ? uinfo->GetPortraitId(Std(user_id)) : 0;
  }
  QString teamName(const QString& team_id) override {
    auto* team = GetService<ITeamService>();
    return team ? Q(team->GetTeamName(Std(team_id))) : QString();
  }
  std::optional<LastMessage> lastMessage(const QString& id, uint32_t msg_type) override {
    auto* history = GetService<IMsgLogService>();
    MsgLog log;
    // nullopt when the history is missing or has no last row for the id and type.
    if (!history || !history->GetLastMsg(Std(id), msg_type, log)) return std::nullopt;
    return LastMessage{log.msg_time, log.msg_type, log.msg_body, log.msg_from};
  }
  uint32_t unreadCount(const QString& id, uint32_t msg_type) override {
    auto* history = GetService<IMsgLogService>();
    // 0 without the history service.
    return history ? history->GetUnreadMsgCount(Std(id), msg_type) : 0;
  }
  std::optional<BroadcastNotice> broadcastNotice(int64_t serial) override {
    // nullopt when the broadcast history has no record for the serial; otherwise only its title
    // and read flag are passed on.
    const std::optional<BroadcastRecord> record = BroadcastHistory::current().read(serial);
    if (!record) return std::nullopt;
    return BroadcastNotice{Q(record->title), record->read};
  }
  void markRecordRead(int64_t serial) override { BroadcastHistory::current().markRead(serial); }
  void markAllRead(const QString& id, uint32_t msg_type) override {
    // Marks every row of the id and type read; does nothing without the history service.
    if (auto* history = GetService<IMsgLogService>()) history->SetMsgsReadById(Std(id), msg_type);
  }

};

// Null selects the core instance in current().
ModelSources* g_installed = nullptr;

}  // namespace

ModelSources& ModelSources::current() {
  static CoreModelSources core;
  // The static core instance is built on the first call; an installed one wins while set.
  return g_installed ? *g_installed : core;
}

void ModelSources::setCurrent(ModelSources* sources) { g_installed = sources; }
