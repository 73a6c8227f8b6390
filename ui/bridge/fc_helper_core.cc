// FCHelper's calls of the contact-list (401), contact-group (25),
// user-information (21), presence (10) and signature (24) services.
#include <list>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/groups/groups_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/contacts/fc_helper.h"
#include "ui/util/localized_strings.h"
#include "ui/util/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Converts each std::string id with Q and keeps the container's order, so it serves the vector
// from the group queries and the list from GetAllFcIds alike; an empty container gives an empty
// list.
template <typename Container>
QStringList ToList(const Container& ids) {
  QStringList out;
  for (const std::string& id : ids) out << Q(id);
  return out;
}

}  // namespace

// Returns nullptr unless all four services are present, rather than building a user with some
// fields left unread. The name, signature, portrait id and presence are each read for the same id
// after it is converted once to std::string.
ContactUserPtr FCHelper::getContactUserByIDFromDocument(const QString& user_id) {
  auto* uinfo = GetService<IUInfoService>();
  auto* fc = GetService<IFcListService>();
  auto* pres = GetService<IPresService>();
  auto* sign = GetService<IUSignService>();
  if (!uinfo || !fc || !pres || !sign) return nullptr;
  const std::string id = Std(user_id);
  return std::make_shared<ContactUser>(user_id, Q(uinfo->GetShowName(id)),
                                       Q(sign->GetCurrentSignature(id)),
                                       uinfo->GetPortraitId(id), pres->GetUserPres(id, false));
}

// std::nullopt means the contact-list service is absent, while an empty list means the user is in
// no group; callers such as deleteGroup tell the two apart.
std::optional<QStringList> FCHelper::getUserGroupIDs(const QString& user_id) {
  auto* fc = GetService<IFcListService>();
  if (!fc) return std::nullopt;
  std::vector<std::string> ids;
  fc->GetFcGroupIds(Std(user_id), ids);
  return ToList(ids);
}

std::shared_ptr<ContactGroup> FCHelper::getContactGroupByIDFromDocument(const QString& group_id) {
  auto* groups = GetService<IUGroupService>();
  if (!groups) return nullptr;
  // The default group's name is never asked of the group service: its id always maps to the
  // localized frequent-contacts text, and every other id takes the name the service reports.
  const QString name = group_id == QLatin1String(kDefaultGroupId)
                           ? LocalizedString("FREQUENCY_CONTACT_USERS")
                           : Q(groups->GetGroupName(Std(group_id)));
  return std::make_shared<ContactGroup>(group_id, name);
}

std::optional<QStringList> FCHelper::getAllGroupIDs() {
  auto* groups = GetService<IUGroupService>();
  if (!groups) return std::nullopt;
  std::vector<std::string> ids;
  groups->GetGroupIds(ids, true);
  return ToList(ids);
}

std::optional<QStringList> FCHelper::getAllUserIDs() {
  auto* fc = GetService<IFcListService>();
  if (!fc) return std::nullopt;
  std::list<std::string> ids;
  fc->GetAllFcIds(ids);
  return ToList(ids);
}

// A user who is already a contact is copied into the group instead of being added again. Otherwise
// a map of one row, keyed by the user id and holding the group id under kFcGroupIds, goes to
// AddFc, and its callback does nothing.
void FCHelper::addUserToFcList(const QString& user_id, const QString& group_id) {
  auto* fc = GetService<IFcListService>();
  if (!fc) return;
  if (isMyContact(user_id)) {
    copyFcToGroup(user_id, group_id);
    return;
  }
  Property row;
  row.SetString(kFcGroupIds, Std(group_id));
  MapProperty contacts;
  contacts.SetProperty(Std(user_id), row);
  // The new contact shows when its row arrives.
  fc->AddFc(contacts, [](const UpdateFcListCallbackParam&) {});
}

void FCHelper::copyFcToGroup(const QString& user_id, const QString& group_id) {
  if (auto* fc = GetService<IFcListService>()) fc->CopyFcToGroup(Std(user_id), Std(group_id));
}

void FCHelper::moveFcToGroup(const QString& user_id, const QString& from_group,
                             const QString& to_group) {
  if (auto* fc = GetService<IFcListService>()) {
    fc->MoveFcToGroup(Std(user_id), Std(from_group), Std(to_group));
  }
}

void FCHelper::deleteFc(const QString& user_id, const QString& group_id) {
  if (auto* fc = GetService<IFcListService>()) fc->DeleteFcFromGroup(Std(user_id), Std(group_id));
}

void FCHelper::modifyUserMemo(const QString& user_id, const QString& memo) {
  if (auto* fc = GetService<IFcListService>()) fc->SetFcMemo(Std(user_id), Std(memo));
}

// Users whose only group is the one being deleted are moved to the default group so they stay in
// the list; users in other groups too are only taken out of this one. For example, a user in {g1}
// is moved when g1 is deleted, and a user in {g1, g2} is removed from g1. Null entries are
// skipped, and the group itself is deleted after all users, whatever happened to them.
void FCHelper::deleteGroup(const QString& group_id, const std::vector<ContactUserPtr>& users) {
  for (const ContactUserPtr& user : users) {
    if (!user) continue;
    // Without the contact-list service this yields an empty list, so the size test fails and the
    // deleteFc branch runs, which itself does nothing without the service.
    const QStringList ids = getUserGroupIDs(user->userID).value_or(QStringList());
    if (ids.size() == 1 && ids.front() == group_id) {
      moveFcToGroup(user->userID, group_id, QLatin1String(kDefaultGroupId));
    } else {
      deleteFc(user->userID, group_id);
    }
  }
  if (auto* groups = GetService<IUGroupService>()) groups->DeleteGroup(Std(group_id));
}

void FCHelper::renameGroup(const QString& group_id, const QString& name) {
  if (auto* groups = GetService<IUGroupService>()) groups->RenameGroup(Std(group_id), Std(name));
}

void FCHelper::addGroup(const QString& name) {
  if (auto* groups = GetService<IUGroupService>()) groups->AddGroup(Std(name));
}
