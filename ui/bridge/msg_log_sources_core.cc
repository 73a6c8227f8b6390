// The history window's sources read from the core object: the history and
// enterprise services' read operations, called directly on the GUI thread.
#include <set>
#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/msg_log_sources.h"

namespace {

class CoreMsgLogSources : public MsgLogSources {
 public:
  // nullopt tells a missing history apart from a history with no recent contacts, which gives an
  // empty list.
  std::optional<Contacts> recentContacts() override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return std::nullopt;
    Contacts contacts;
    history->GetRecentContacts(contacts);
    return contacts;
  }
  // Same shape as recentContacts, filled by the file-transfer query.
  std::optional<Contacts> fileTransContacts() override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return std::nullopt;
    Contacts contacts;
    history->GetFileTransContacts(contacts);
    return contacts;
  }
  // An empty list without the enterprise service; otherwise the ids in the order the service gives
  // them.
  QStringList rootDepartments() override {
    auto* ent = GetService<IEnterpriseService>();
    if (!ent) return {};
    std::vector<std::string> ids;
    ent->GetRootDepartments(ids, true);
    QStringList out;
    for (const std::string& id : ids) out << QString::fromStdString(id);
    return out;
  }
  // Walks up from the user's department through parent ids, prepending each one so the root comes
  // first. It stops at an empty id or at one already in |seen|. For example, D3 with parent D2, D2
  // with parent D1 and D1 with parent D3 gives D1, D2, D3 and ends when D3 comes round again.
  QStringList fullDeptPathOfUser(const QString& user_id) override {
    auto* ent = GetService<IEnterpriseService>();
    if (!ent) return {};
    QStringList path;
    std::set<std::string> seen;
    std::string id = ent->GetDepartmentIdOfUser(user_id.toStdString());
    while (!id.empty() && seen.insert(id).second) {
      path.prepend(QString::fromStdString(id));
      id = ent->GetParentDepartmentId(id);
    }
    return path;
  }
};

MsgLogSources* g_installed = nullptr;

}  // namespace

// Same selection as the other seams: the installed sources while set, else one static core
// instance.
MsgLogSources& MsgLogSources::current() {
  static CoreMsgLogSources core;
  return g_installed ? *g_installed : core;
}

void MsgLogSources::setCurrent(MsgLogSources* sources) { g_installed = sources; }
