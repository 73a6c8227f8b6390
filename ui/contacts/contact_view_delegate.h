// The contact list's data: the own contact groups in display order, each
// with its contacts (ContactGroup keeps them sorted: online users first, then
// by user id), the group whose contacts are shown, and the two list models
// the views show (groupModel(): one row per group, "(online/all)" beside the
// name; contactModel(): the chosen group's contacts).
//
// What feeds it: FCHelper's reads at load(), then only the directory
// notifications ("vela_notification_ulist_add|update|remove" with "ulist_id",
// "vela_notification_ugroup_add|update|remove" with "ugroup_id"), heard once
// initListenEvents() registered the core's contact observers
// (AddContactObservers). What it posts: "contact_group_update_name_notification"
// and "contact_modify_memo_notification" when an in-place edit ends with a
// change; the view controller turns them into FCHelper calls. A user's edit
// never changes the lists directly: the changed row comes back from the
// core.
//
// Updates are gathered and taken in once per event-loop turn, so a burst
// (a presence sync of thousands of rows) costs one reload of the lists per
// turn.
//
// Edits reach it through the models' setData (Qt::EditRole) when an editor
// commits; Escape closes an editor without committing.
//
// Ownership: owns its models and groups; widget-free.
// Threads: GUI thread only.
#ifndef UI_CONTACTS_CONTACT_VIEW_DELEGATE_H_
#define UI_CONTACTS_CONTACT_VIEW_DELEGATE_H_

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <vector>

#include "ui/models/contact_models.h"

class ContactViewDelegate;

// Roles of both models beyond Qt's.
enum ContactListRole {
  kContactUserIdRole = Qt::UserRole + 1,  // the user id (contacts) or group id
  kContactPresenceRole,                   // the raw presence value (contacts)
  kContactPresenceMarkRole,               // the mark's image name, "" for none
  kGroupCountsRole,                       // "(online/all)" (groups)
  kContactPortraitNameRole,               // the portrait's image name (contacts)
};

// The groups, one row each. Qt::EditRole writes go to onGroupNameChanged.
class ContactGroupListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit ContactGroupListModel(ContactViewDelegate* owner);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  friend class ContactViewDelegate;
  ContactViewDelegate* owner_;
};

// The selected group's contacts. Qt::EditRole writes go to
// onContactMemoChanged.
class ContactUserListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit ContactUserListModel(ContactViewDelegate* owner);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  friend class ContactViewDelegate;
  ContactViewDelegate* owner_;
};

class ContactViewDelegate : public QObject {
  Q_OBJECT

 public:
  explicit ContactViewDelegate(QObject* parent = nullptr);
  ~ContactViewDelegate() override;

  ContactGroupListModel* groupModel() { return &group_model_; }
  ContactUserListModel* contactModel() { return &contact_model_; }
  // The window the name-conflict alert is shown on.
  void setAlertParent(QWidget* window) { alert_parent_ = window; }

  // Registers the core's contact observers and the notification observers.
  void initListenEvents();
  // Removes both (also on destruction).
  void removeListenEvents();
  // Replaces the lists with the groups of FCHelper::getAllGroupIDs in that
  // order, then every contact into each of its groups.
  void readContactDataFromDocument();

  const std::vector<std::shared_ptr<ContactGroup>>& contactGroups() const { return groups_; }
  // Null when no group is chosen.
  std::shared_ptr<ContactGroup> selectedContactGroup() const { return selected_; }
  // A valid row chooses that group; anything else clears the choice. The
  // contact model is reset either way.
  void selectGroupRow(int row);
  int selectedGroupRow() const;

  // Null for a row outside the lists (-1 included).
  std::shared_ptr<ContactGroup> groupAt(int row) const;
  ContactUserPtr contactAt(int row) const;  // of the chosen group
  int rowOfGroup(const QString& group_id) const;

  // Driven by the notifications. Updates are gathered and taken in on the
  // next event-loop turn (flushPendingUpdates), each user once.
  void addContactWithUserID(const QString& user_id);
  void updateContactWithUserID(const QString& user_id);
  void flushPendingUpdates();
  void removeContactWithUserID(const QString& user_id);
  void addGroupWithGroupID(const QString& group_id);
  void updateGroupWithGroupID(const QString& group_id);
  void removeGroupWithGroupID(const QString& group_id);

  // Asks the group service for a new group under a free name; it arrives
  // last and goes into name editing (startGroupNameEditing).
  void addGroupManually();
  bool isAddingNewGroup() const { return adding_new_group_; }

  // The end of an in-place edit.
  void onGroupNameChanged(int row, const QString& text);
  void onContactMemoChanged(int row, const QString& text);

 signals:
  // A group added by hand arrived at |row|: edit its name, all selected.
  void startGroupNameEditing(int row);

 private:
  void onAddContact(const ContactUserPtr& user);
  void onUpdateContact(const ContactUserPtr& user, const QStringList& ids,
                       std::set<QString>* touched);
  void onAddGroup(const std::shared_ptr<ContactGroup>& group);
  // A contact's update in the chosen group, announced row by row; false
  // when it changed nothing there.
  bool updateShownContact(const ContactUserPtr& user, bool in_group);
  // Redraws the group's row (its counts).
  void reloadDataForGroupID(const QString& group_id);
  // Whether a change of |user_id| (now in the groups |ids|) changes the
  // chosen group's contacts.
  bool touchesSelected(const QString& user_id, const QStringList& ids) const;
  // Resets the contact model around a change of the chosen group's
  // contacts (the views hear of it before the rows change).
  class ContactsReset {
   public:
    ContactsReset(ContactViewDelegate* owner, bool active);
    ~ContactsReset();

   private:
    ContactViewDelegate* owner_;
  };

  std::vector<std::shared_ptr<ContactGroup>> groups_;
  std::shared_ptr<ContactGroup> selected_;
  std::vector<QString> pending_updates_;  // in arrival order
  std::set<QString> pending_set_;
  bool adding_new_group_ = false;
  bool listening_ = false;
  QPointer<QWidget> alert_parent_;
  ContactGroupListModel group_model_;
  ContactUserListModel contact_model_;
};

#endif  // UI_CONTACTS_CONTACT_VIEW_DELEGATE_H_
