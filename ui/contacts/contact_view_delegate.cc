/*
 * Keeps the contact directory in memory for the contact list view: a list of groups, each holding
 * its own sorted copies of its contacts, plus the one selected group whose contacts the second
 * model shows. The two Qt list models hold no rows of their own and read straight from the
 * delegate: the group model over all groups, the contact model over the selected group.
 * readContactDataFromDocument loads everything through FCHelper and resets both models. Directory
 * notifications routed by initListenEvents then change groups and contacts piece by piece,
 * emitting row inserts, moves, removals or data changes, with contact updates batched to one flush
 * per event-loop turn. In-place edits come back through setData and leave as rename or memo
 * notifications, never as direct changes to the rows.
 */
#include "ui/contacts/contact_view_delegate.h"

#include <QStringList>

#include <algorithm>
#include <set>

#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/fc_helper.h"
#include "ui/models/model_sources.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

// Busy (257) and away (258) win over everything else; state 2 reads as hidden only on the
// signed-in user's own row, so another user in state 2 falls through to ModelSources' online test.
const char* PresenceKey(const QString& user_id, uint32_t state) {
  switch (state) {
    case 257: return "CONTACT_PRESENCE_BUSY";
    case 258: return "CONTACT_PRESENCE_AWAY";
    default: break;
  }
  if (user_id == ModelSources::current().currentUserId() && state == 2) {
    return "CONTACT_PRESENCE_HIDDEN";
  }
  return ModelSources::current().isUserOnline(user_id, state) ? "CONTACT_PRESENCE_ONLINE"
                                                               : "CONTACT_PRESENCE_OFFLINE";
}

// Only busy, away and the own user's hidden state get a mark; an empty string means no mark, which
// is what plain online and offline rows get.
QString PresenceMark(const QString& user_id, uint32_t state) {
  if (state == 257) return QStringLiteral("ContactList_Busy.png");
  if (state == 258) return QStringLiteral("ContactList_Leave.png");
  if (state == 2 && user_id == ModelSources::current().currentUserId()) {
    return QStringLiteral("ContactList_Hide.png");
  }
  return QString();
}

// Online count over total, e.g. "(1/4)" for a group of four contacts with one online.
QString Counts(const ContactGroup& group) {
  return QString::asprintf("(%d/%d)", group.getAllOnlineUserCount(), group.getAllUserCount());
}

}  // namespace

// ------------------------------------------------------------ the models

ContactGroupListModel::ContactGroupListModel(ContactViewDelegate* owner)
    : QAbstractListModel(owner), owner_(owner) {}

// One row per group in groups_ order; a valid parent asks for children, which a flat list never
// has.
int ContactGroupListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(owner_->contactGroups().size());
}

// Rows go through groupAt, so an out-of-range row yields an empty QVariant. Display and tool tip
// pass the name through VisibleName, while EditRole gives the stored name unchanged so the editor
// opens on the real text; kContactUserIdRole carries the group id here.
QVariant ContactGroupListModel::data(const QModelIndex& index, int role) const {
  auto group = owner_->groupAt(index.row());
  if (!group) return {};
  switch (role) {
    case Qt::DisplayRole:
      return VisibleName(group->groupName);
    case Qt::EditRole:
      return group->groupName;
    case Qt::ToolTipRole:
      return PlainToolTip(VisibleName(group->groupName));
    case kGroupCountsRole:
      return Counts(*group);
    case Qt::AccessibleTextRole:
      return group->groupName + QLatin1Char(' ') + Counts(*group);
    case kContactUserIdRole:
      return group->groupID;
    default:
      return {};
  }
}

// Every EditRole write is reported accepted, even when onGroupNameChanged ignores or rejects it;
// the row itself keeps the stored name until the store's update comes back.
bool ContactGroupListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole) return false;
  owner_->onGroupNameChanged(index.row(), value.toString());
  return true;
}

Qt::ItemFlags ContactGroupListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

ContactUserListModel::ContactUserListModel(ContactViewDelegate* owner)
    : QAbstractListModel(owner), owner_(owner) {}

// The row count follows the selected group; with none selected the contact list is empty.
int ContactUserListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  auto group = owner_->selectedContactGroup();
  return group ? group->getAllUserCount() : 0;
}

// Same lookup rule as the group model: contactAt gives null past the end or without a selected
// group. The tool tip is the signature, or the nickname when there is none.
QVariant ContactUserListModel::data(const QModelIndex& index, int role) const {
  ContactUserPtr user = owner_->contactAt(index.row());
  if (!user) return {};
  switch (role) {
    case Qt::DisplayRole:
      return VisibleName(user->nickname);
    case Qt::EditRole:
      return user->nickname;
    case Qt::ToolTipRole:
      return PlainToolTip(VisibleName(user->signature.isEmpty() ? user->nickname : user->signature));
    case Qt::AccessibleTextRole:
      return user->nickname + QStringLiteral(", ") +
             LocalizedString(PresenceKey(user->userID, user->onlineState));
    case Qt::AccessibleDescriptionRole:
      return user->signature;
    case kContactUserIdRole:
      return user->userID;
    case kContactPresenceRole:
      return user->onlineState;
    case kContactPresenceMarkRole:
      return PresenceMark(user->userID, user->onlineState);
    case kContactPortraitNameRole:
      return VELAUtil::getImageNameFromPortrait(static_cast<int>(user->portrait), user->userID,
                                                user->onlineState);
    default:
      return {};
  }
}

// Like the group model: forwarded, always reported accepted, row unchanged here.
bool ContactUserListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole) return false;
  owner_->onContactMemoChanged(index.row(), value.toString());
  return true;
}

Qt::ItemFlags ContactUserListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// ------------------------------------------------------------ the delegate

ContactViewDelegate::ContactViewDelegate(QObject* parent)
    : QObject(parent), group_model_(this), contact_model_(this) {}

// Stops listening so no observer that captured this can run after the delegate is gone.
ContactViewDelegate::~ContactViewDelegate() { removeListenEvents(); }

// The listening_ guard keeps a second call from registering every handler twice. Each observer is
// owned by this, so removeObservers(this) in removeListenEvents drops them all.
void ContactViewDelegate::initListenEvents() {
  if (listening_) return;
  listening_ = true;
  AddContactObservers(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  using Handler = void (ContactViewDelegate::*)(const QString&);
  struct Route {
    const char* name;
    const char* key;
    Handler handler;
  };
  const Route routes[] = {
      {zem_notify::vela_notification_ulist_add, zem_notify::ulist_id,
       &ContactViewDelegate::addContactWithUserID},
      {zem_notify::vela_notification_ulist_update, zem_notify::ulist_id,
       &ContactViewDelegate::updateContactWithUserID},
      {zem_notify::vela_notification_ulist_remove, zem_notify::ulist_id,
       &ContactViewDelegate::removeContactWithUserID},
      {zem_notify::vela_notification_ugroup_add, zem_notify::ugroup_id,
       &ContactViewDelegate::addGroupWithGroupID},
      {zem_notify::vela_notification_ugroup_update, zem_notify::ugroup_id,
       &ContactViewDelegate::updateGroupWithGroupID},
      {zem_notify::vela_notification_ugroup_remove, zem_notify::ugroup_id,
       &ContactViewDelegate::removeGroupWithGroupID},
  };
  // key and handler are copied into the lambda because routes is a local array that ends with this
  // call while the observers live on; a missing key reads as an empty id.
  for (const Route& route : routes) {
    const QString key = QLatin1String(route.key);
    const Handler handler = route.handler;
    center.addObserver(
        QLatin1String(route.name), nullptr,
        [this, key, handler](const Notification& n) {
          (this->*handler)(n.user_info.value(key).toString());
        },
        this);
  }
}

// Does nothing when not listening, so the destructor may follow an explicit call.
void ContactViewDelegate::removeListenEvents() {
  if (!listening_) return;
  listening_ = false;
  RemoveDirectoryObservers(this);
  NotificationCenter::defaultCenter().removeObservers(this);
}

// A full reload: both models reset around the whole rebuild and the selection is cleared, so the
// view has to choose a group again. A failed id list reads as empty, and ids FCHelper can't
// resolve are skipped.
void ContactViewDelegate::readContactDataFromDocument() {
  group_model_.beginResetModel();
  contact_model_.beginResetModel();
  groups_.clear();
  selected_.reset();
  for (const QString& id : FCHelper::getAllGroupIDs().value_or(QStringList())) {
    if (auto group = FCHelper::getContactGroupByIDFromDocument(id)) groups_.push_back(group);
  }
  // Every contact appended to its groups, then each group sorted once: a
  // stable sort by ContactUser::compare gives the order of inserting one
  // by one (after the equal ones), without the quadratic walk.
  for (const QString& id : FCHelper::getAllUserIDs().value_or(QStringList())) {
    ContactUserPtr user = FCHelper::getContactUserByIDFromDocument(id);
    if (!user) continue;
    const QStringList ids = FCHelper::getUserGroupIDs(id).value_or(QStringList());
    for (const auto& group : groups_) {
      // The store lists each contact once, and the groups start empty.
      if (ids.contains(group->groupID)) {
        // Each group gets its own copy, so a later per-group update leaves the other groups' rows
        // alone.
        group->contactUsers.push_back(std::make_shared<ContactUser>(*user));
      }
    }
  }
  for (const auto& group : groups_) {
    std::stable_sort(group->contactUsers.begin(), group->contactUsers.end(),
                     [](const ContactUserPtr& a, const ContactUserPtr& b) {
                       return a->compare(*b) < 0;
                     });
  }
  group_model_.endResetModel();
  contact_model_.endResetModel();
}

// Choosing the already selected group (null included) does nothing; otherwise every contact row
// changes, hence the reset. An out-of-range row selects nothing and empties the contact list.
void ContactViewDelegate::selectGroupRow(int row) {
  auto group = groupAt(row);
  if (group == selected_) return;
  contact_model_.beginResetModel();
  selected_ = group;
  contact_model_.endResetModel();
}

// Looked up by id each time, because group inserts and removals shift rows.
int ContactViewDelegate::selectedGroupRow() const {
  return selected_ ? rowOfGroup(selected_->groupID) : -1;
}

std::shared_ptr<ContactGroup> ContactViewDelegate::groupAt(int row) const {
  if (row < 0 || row >= static_cast<int>(groups_.size())) return nullptr;
  return groups_[row];
}

ContactUserPtr ContactViewDelegate::contactAt(int row) const {
  if (!selected_ || row < 0 || row >= selected_->getAllUserCount()) return nullptr;
  return selected_->contactUsers[row];
}

int ContactViewDelegate::rowOfGroup(const QString& group_id) const {
  for (size_t i = 0; i < groups_.size(); ++i) {
    if (groups_[i]->groupID == group_id) return static_cast<int>(i);
  }
  return -1;
}

// ------------------------------------------------------------ contacts

bool ContactViewDelegate::touchesSelected(const QString& user_id, const QStringList& ids) const {
  // True when a change for this user can alter the shown list: his new group ids include the
  // selected group, or he is listed in it now.
  if (!selected_) return false;
  if (ids.contains(selected_->groupID)) return true;
  for (const ContactUserPtr& user : selected_->contactUsers) {
    if (user->userID == user_id) return true;
  }
  return false;
}

void ContactViewDelegate::addContactWithUserID(const QString& user_id) {
  if (ContactUserPtr user = FCHelper::getContactUserByIDFromDocument(user_id)) onAddContact(user);
}

// ContactsReset brackets the whole change in a contact-model reset only when the selected group is
// touched, and ends it on return, after the group rows' counts are refreshed.
void ContactViewDelegate::onAddContact(const ContactUserPtr& user) {
  const QStringList ids = FCHelper::getUserGroupIDs(user->userID).value_or(QStringList());
  ContactsReset reset(this, touchesSelected(user->userID, ids));
  std::vector<QString> touched;
  for (const auto& group : groups_) {
    if (!ids.contains(group->groupID)) continue;
    // Each group keeps its own copy, so an update in one leaves the others.
    group->addContactUser(std::make_shared<ContactUser>(*user));
    touched.push_back(group->groupID);
  }
  for (const QString& id : touched) reloadDataForGroupID(id);
}

// The first id of a burst schedules one queued flush; pending_set_ drops repeats, so bob, dave,
// bob before the loop turns are flushed once as bob, dave.
void ContactViewDelegate::updateContactWithUserID(const QString& user_id) {
  // Updates come in bursts (a presence sync, a profile refresh): they are
  // taken in once per event-loop turn, with one reload of the contacts.
  if (pending_updates_.empty()) {
    QMetaObject::invokeMethod(this, &ContactViewDelegate::flushPendingUpdates,
                              Qt::QueuedConnection);
  }
  if (pending_set_.insert(user_id).second) pending_updates_.push_back(user_id);
}

// Swapped out first, so updates posted while flushing start a new batch and a new flush. Users the
// store no longer knows are skipped; touched is a set, so each group's count row is refreshed
// once.
void ContactViewDelegate::flushPendingUpdates() {
  std::vector<QString> ids;
  ids.swap(pending_updates_);
  pending_set_.clear();
  struct Update {
    ContactUserPtr user;
    QStringList groups;
  };
  std::vector<Update> updates;
  for (const QString& id : ids) {
    ContactUserPtr user = FCHelper::getContactUserByIDFromDocument(id);
    if (!user) continue;
    updates.push_back({user, FCHelper::getUserGroupIDs(id).value_or(QStringList())});
  }
  if (updates.empty()) return;
  std::set<QString> touched;
  for (const Update& update : updates) onUpdateContact(update.user, update.groups, &touched);
  for (const QString& id : touched) reloadDataForGroupID(id);
}

// The selected group changes row by row through updateShownContact instead of a reset, keeping its
// current row and an open editor. Any other group not in ids loses the user, which is how a move
// out of a group shows up.
void ContactViewDelegate::onUpdateContact(const ContactUserPtr& user, const QStringList& ids,
                                          std::set<QString>* touched) {
  for (const auto& group : groups_) {
    if (group == selected_) {
      if (updateShownContact(user, ids.contains(group->groupID))) touched->insert(group->groupID);
      continue;
    }
    if (ids.contains(group->groupID)) {
      group->updateContactUser(std::make_shared<ContactUser>(*user));
      touched->insert(group->groupID);
    } else if (group->removeContactUser(user->userID)) {
      touched->insert(group->groupID);
    }
  }
}

// Only groups the store no longer lists the user in lose him, so a remove for a contact still in
// some groups keeps him there.
void ContactViewDelegate::removeContactWithUserID(const QString& user_id) {
  const QStringList ids = FCHelper::getUserGroupIDs(user_id).value_or(QStringList());
  ContactsReset reset(this, touchesSelected(user_id, ids));
  std::vector<QString> touched;
  for (const auto& group : groups_) {
    if (!ids.contains(group->groupID) && group->removeContactUser(user_id)) {
      touched.push_back(group->groupID);
    }
  }
  for (const QString& id : touched) reloadDataForGroupID(id);
}

// ------------------------------------------------------------ groups

void ContactViewDelegate::addGroupWithGroupID(const QString& group_id) {
  if (auto group = FCHelper::getContactGroupByIDFromDocument(group_id)) onAddGroup(group);
}

// A group already present is ignored. New groups are always appended last, not sorted by name.
// While addGroupManually is pending, the first group to arrive, whatever its id, gets name editing
// and the flag is cleared.
void ContactViewDelegate::onAddGroup(const std::shared_ptr<ContactGroup>& group) {
  if (rowOfGroup(group->groupID) >= 0) return;
  const int row = static_cast<int>(groups_.size());
  group_model_.beginInsertRows(QModelIndex(), row, row);
  groups_.push_back(group);
  group_model_.endInsertRows();
  if (adding_new_group_) {
    adding_new_group_ = false;
    emit startGroupNameEditing(row);
  }
}

// An unknown group is taken as an add; a known one is merged in place and keeps its row.
void ContactViewDelegate::updateGroupWithGroupID(const QString& group_id) {
  auto group = FCHelper::getContactGroupByIDFromDocument(group_id);
  if (!group) return;
  const int row = rowOfGroup(group_id);
  if (row < 0) {
    onAddGroup(group);
    return;
  }
  groups_[row]->updateGroupWithOther(*group);
  const QModelIndex index = group_model_.index(row);
  emit group_model_.dataChanged(index, index);
}

// When the selected group goes, the contact reset spans the row removal and selected_ is cleared
// inside it, so no view reads contacts of a removed group.
void ContactViewDelegate::removeGroupWithGroupID(const QString& group_id) {
  const int row = rowOfGroup(group_id);
  if (row < 0) return;
  const bool was_selected = selected_ == groups_[row];
  if (was_selected) contact_model_.beginResetModel();
  group_model_.beginRemoveRows(QModelIndex(), row, row);
  groups_.erase(groups_.begin() + row);
  if (was_selected) selected_.reset();
  group_model_.endRemoveRows();
  if (was_selected) contact_model_.endResetModel();
}

// The flag is set before the request, so the add notification for the new group, whenever it
// comes, finds it set.
void ContactViewDelegate::addGroupManually() {
  adding_new_group_ = true;
  FCHelper::addGroup(FCHelper::getValidNewGroupName());
}

// Refreshes only the group's row (its counts); the contact rows are changed by their own callers.
void ContactViewDelegate::reloadDataForGroupID(const QString& group_id) {
  const int row = rowOfGroup(group_id);
  if (row < 0) return;
  const QModelIndex index = group_model_.index(row);
  emit group_model_.dataChanged(index, index);
}

// Returns whether the selected group's list changed.
bool ContactViewDelegate::updateShownContact(const ContactUserPtr& user, bool in_group) {
  // The chosen group changes row by row, the way ContactGroup::updateContactUser
  // and removeContactUser change it, so the list keeps its current row and
  // an edit going on in another row.
  std::vector<ContactUserPtr>& users = selected_->contactUsers;
  // findContactUser gives end() when absent, making old_row equal to the size, so listed is false.
  const int old_row = static_cast<int>(selected_->findContactUser(user->userID) - users.begin());
  const bool listed = old_row < static_cast<int>(users.size());
  if (!in_group) {
    if (!listed) return false;
    contact_model_.beginRemoveRows(QModelIndex(), old_row, old_row);
    users.erase(users.begin() + old_row);
    contact_model_.endRemoveRows();
    return true;
  }
  auto fresh = std::make_shared<ContactUser>(*user);
  // An equal compare means the sort place is unchanged: the existing object is updated and only
  // its row repainted.
  if (listed && fresh->compare(*users[old_row]) == 0) {
    users[old_row]->updateDataUsingUser(*fresh);
    const QModelIndex index = contact_model_.index(old_row);
    emit contact_model_.dataChanged(index, index);
    return true;
  }
  // Where it goes among the others: before the first it compares below,
  // after the equal ones (its own old row not counted).
  int new_row = static_cast<int>(
      std::upper_bound(users.begin(), users.end(), fresh,
                       [](const ContactUserPtr& u, const ContactUserPtr& m) {
                         // upper_bound calls this as (fresh, element), so it finds the first
                         // contact fresh sorts before, after all it compares equal to.
                         return u->compare(*m) == -1;
                       }) -
      users.begin());
  // The search counted the old row still in place. E.g. [A,B,C,D] with B at 1 now sorting between
  // C and D: upper_bound gives 3, minus one is 2, and erase then insert yields [A,C,B,D].
  if (listed && old_row < new_row) --new_row;
  if (!listed) {
    contact_model_.beginInsertRows(QModelIndex(), new_row, new_row);
    users.insert(users.begin() + new_row, fresh);
    contact_model_.endInsertRows();
    return true;
  }
  if (new_row != old_row) {
    // Qt's move destination is an index in the list before the move, so a downward move passes
    // new_row + 1 (1 to 2 passes 3).
    contact_model_.beginMoveRows(QModelIndex(), old_row, old_row, QModelIndex(),
                                 new_row > old_row ? new_row + 1 : new_row);
    users.erase(users.begin() + old_row);
    users.insert(users.begin() + new_row, fresh);
    contact_model_.endMoveRows();
  } else {
    // Same place but a different sort key: the pointer is replaced, without a move.
    users[new_row] = fresh;
  }
  const QModelIndex index = contact_model_.index(new_row);
  emit contact_model_.dataChanged(index, index);
  return true;
}

// An inactive reset does nothing; an active one begins here and ends in the destructor, so every
// return path closes it.
ContactViewDelegate::ContactsReset::ContactsReset(ContactViewDelegate* owner, bool active)
    : owner_(active ? owner : nullptr) {
  if (owner_) owner_->contact_model_.beginResetModel();
}

ContactViewDelegate::ContactsReset::~ContactsReset() {
  if (owner_) owner_->contact_model_.endResetModel();
}

// ------------------------------------------------------------ edits

void ContactViewDelegate::onGroupNameChanged(int row, const QString& text) {
  // Out-of-range rows, empty text and the unchanged name are ignored silently; the compare is
  // case-sensitive, so "pals" for "Pals" goes on. A name FCHelper reports taken gives an alert and
  // no rename.
  auto group = groupAt(row);
  if (!group || text.isEmpty() || text == group->groupName) return;
  if (FCHelper::hasGroupWithSameName(text)) {
    UiPrompts::current().showAlert(alert_parent_, LocalizedString("CONTACT_ADD_CONFLICT_GROUP_NAME"));
    return;
  }
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::contact_group_update_name_notification), nullptr,
      {{QLatin1String(zem_notify::contact_group_id), group->groupID},
       {QLatin1String(zem_notify::contact_group_new_name), text}});
}

// A memo equal to the shown nickname sends nothing; empty text is posted like any other.
void ContactViewDelegate::onContactMemoChanged(int row, const QString& text) {
  ContactUserPtr user = contactAt(row);
  if (!user || text == user->nickname) return;
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::contact_modify_memo_notification), nullptr,
      {{QLatin1String(zem_notify::contact_user_id), user->userID},
       {QLatin1String(zem_notify::contact_user_new_memo), text}});
}
