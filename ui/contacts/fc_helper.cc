// FCHelper: the contact rules and the Qt types over ContactAccess.
#include "ui/contacts/fc_helper.h"

#include <QSet>

#include <limits>
#include <string>

#include "ui/bridge/contact_access.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Each call looks up the current ContactAccess again rather than keeping one, so every FCHelper
// function works on whichever access is current at that moment.
ContactAccess& Access() { return ContactAccess::current(); }

// An absent id list stays absent instead of becoming an empty list, so callers can still tell "no
// answer" apart from "no ids".
std::optional<QStringList> ToList(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return std::nullopt;
  QStringList out;
  for (const std::string& id : *ids) out << Q(id);
  return out;
}

// The names of every group, the default group's shown name included.
QSet<QString> AllGroupNames() {
  QSet<QString> names;
  // When no group ids are available this yields an empty set; groups whose lookup returns null are
  // skipped, and duplicate names count once.
  for (const QString& id : FCHelper::getAllGroupIDs().value_or(QStringList())) {
    if (auto group = FCHelper::getContactGroupByIDFromDocument(id)) names.insert(group->groupName);
  }
  return names;
}

}  // namespace

// Null when the access has no record for the user id.
ContactUserPtr FCHelper::getContactUserByIDFromDocument(const QString& user_id) {
  const std::optional<ContactRecord> c = Access().contact(Std(user_id));
  if (!c) return nullptr;
  return std::make_shared<ContactUser>(user_id, Q(c->show_name), Q(c->signature), c->portrait,
                                       c->presence);
}

std::optional<QStringList> FCHelper::getUserGroupIDs(const QString& user_id) {
  return ToList(Access().groupIdsOf(Std(user_id)));
}

bool FCHelper::isMyContact(const QString& user_id) {
  return Access().isContact(Std(user_id));
}

// Null whenever the access has no groups at all; the default group id gets the localized shown
// name instead of its stored one.
std::shared_ptr<ContactGroup> FCHelper::getContactGroupByIDFromDocument(const QString& group_id) {
  ContactAccess& access = Access();
  if (!access.hasGroups()) return nullptr;
  const QString name = group_id == QLatin1String(kContactDefaultGroupId)
                           ? LocalizedString("FREQUENCY_CONTACT_USERS")
                           : Q(access.groupName(Std(group_id)));
  return std::make_shared<ContactGroup>(group_id, name);
}

std::optional<QStringList> FCHelper::getAllGroupIDs() { return ToList(Access().allGroupIds()); }

std::optional<QStringList> FCHelper::getAllUserIDs() { return ToList(Access().allUserIds()); }

void FCHelper::addUserToFcList(const QString& user_id, const QString& group_id) {
  // Does nothing when the access gives no group list for the user; an existing contact is copied
  // into the group instead of being added a second time.
  if (!Access().groupIdsOf(Std(user_id))) return;
  if (isMyContact(user_id)) {
    copyFcToGroup(user_id, group_id);
    return;
  }
  Access().addContact(Std(user_id), Std(group_id));
}

void FCHelper::copyFcToGroup(const QString& user_id, const QString& group_id) {
  Access().copyToGroup(Std(user_id), Std(group_id));
}

void FCHelper::moveFcToGroup(const QString& user_id, const QString& from_group,
                             const QString& to_group) {
  Access().moveToGroup(Std(user_id), Std(from_group), Std(to_group));
}

void FCHelper::deleteFc(const QString& user_id, const QString& group_id) {
  Access().deleteFromGroup(Std(user_id), Std(group_id));
}

void FCHelper::modifyUserMemo(const QString& user_id, const QString& memo) {
  Access().setMemo(Std(user_id), Std(memo));
}

// Null entries are skipped, and the group itself is deleted only after all its members have been
// handled.
void FCHelper::deleteGroup(const QString& group_id, const std::vector<ContactUserPtr>& users) {
  for (const ContactUserPtr& user : users) {
    if (!user) continue;
    const QStringList ids = getUserGroupIDs(user->userID).value_or(QStringList());
    // A user whose only group is this one is moved to the default group, so no contact is left
    // without a group; for example, ids {"3"} when deleting "3" moves the user, while ids
    // {"3","5"} only drops "3".
    if (ids.size() == 1 && ids.front() == group_id) {
      moveFcToGroup(user->userID, group_id, QLatin1String(kContactDefaultGroupId));
    } else {
      deleteFc(user->userID, group_id);
    }
  }
  Access().deleteGroup(Std(group_id));
}

void FCHelper::renameGroup(const QString& group_id, const QString& name) {
  Access().renameGroup(Std(group_id), Std(name));
}

void FCHelper::addGroup(const QString& name) { Access().addGroup(Std(name)); }

// Checks against the shown names, so the default group's localized name also counts as taken.
bool FCHelper::hasGroupWithSameName(const QString& name) { return AllGroupNames().contains(name); }

QString FCHelper::getValidNewGroupName() {
  const QString base = LocalizedString("CONTACT_ADD_GROUP_DEFAULT_NAME");
  const QSet<QString> taken = AllGroupNames();
  if (!taken.contains(base)) return base;
  QString name;
  // Tries the base followed by 1, 2, … and stops at the first name not taken; with the base and
  // base+"1" both taken, the result is base+"2".
  for (int i = 1; i < std::numeric_limits<int>::max(); ++i) {
    name = FormatText(QStringLiteral("%@%d"), {base, i});
    if (!taken.contains(name)) break;
  }
  return name;
}
