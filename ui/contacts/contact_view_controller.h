// The contact list view: the own contact groups on the left, the chosen
// group's contacts on the right (ContactViewDelegate keeps the data), their
// context menus and every menu action.
//
// Keyboard: Tab moves between the two lists; arrows move in a list (the
// group list chooses the group as it moves); Return on a contact does what a
// double click does; the Menu key (or Shift+F10) opens the current row's
// menu; Escape ends an in-place edit without a change. Rows read out their
// name and presence (groups: name and counts).
//
// What it posts: "vela_notification_show_sessions" to open a conversation.
// What it hears: "contact_group_update_name_notification" and
// "contact_modify_memo_notification" (the delegate's edits), which it turns
// into FCHelper's rename and memo changes. Sheets and alerts go through
// UiPrompts, the mail program through Workspace.
//
// Threads: GUI thread only.
#ifndef UI_CONTACTS_CONTACT_VIEW_CONTROLLER_H_
#define UI_CONTACTS_CONTACT_VIEW_CONTROLLER_H_

#include <QMenu>
#include <QString>
#include <QWidget>

#include <memory>

#include "ui/models/contact_models.h"

class ContactCell;
class ContactGroup;
class ContactGroupCell;
class ContactTableView;
class ContactViewDelegate;

// Tags of the group menu's items: rename and delete are off on the default
// group; add group is the one item left when no group row was clicked.
enum ContactGroupMenuTag {
  kGroupMenuRename = 1,
  kGroupMenuDelete = 2,
  kGroupMenuAdd = 3,
  kGroupMenuEmail = 4,
};

class ContactViewController : public QWidget {
  Q_OBJECT

 public:
  explicit ContactViewController(QWidget* parent = nullptr);
  ~ContactViewController() override;

  ContactViewDelegate* contactViewDelegate() const { return delegate_; }
  ContactTableView* groupTableView() const { return group_table_; }
  ContactTableView* contactTableView() const { return contact_table_; }
  QMenu* groupMenu() const { return group_menu_; }
  QMenu* contactMenu() const { return contact_menu_; }
  QMenu* cpContactsToGroupMenu() const { return copy_menu_; }
  QMenu* mvContactsToGroupMenu() const { return move_menu_; }

  // A right click (or the Menu key) on |row| of each list (-1: no row): the
  // group or user there now (and, for a user, the chosen group) is what the
  // menu acts on until the next one opens, wherever a re-sort moves it. The
  // menus' contents follow on their aboutToShow.
  void setClickedGroupRow(int row);
  void setClickedContactRow(int row);

  // The user at the contact list's selected row; the user the contact menu
  // was opened for; the selected group; the group the group menu was opened
  // for. Null when none.
  ContactUserPtr getSelectedContactUser() const;
  ContactUserPtr getClickedContactUser() const { return clicked_user_; }
  std::shared_ptr<ContactGroup> getSelectedContactGroup() const;
  std::shared_ptr<ContactGroup> getClickedContactGroup() const { return clicked_group_; }

  // The "mailto:" address of these users, each id percent-encoded.
  static QString mailtoText(const std::vector<ContactUserPtr>& users);

  // Menu actions.
  void onContactsDoubleClicked();
  void onSendMessageToUser();
  void onSendFileToUser();
  void onCopyContactToGroup(int group_tag);
  void onMoveContactToGroup(int group_tag);
  void onDeleteContact();
  void onSetContactRemark();
  void onViewChatHistory();
  void onViewFileHistory();
  void onViewContactInfo();
  void onEmailToGroupMembers();
  void onRenameGroup();
  void onDeleteGroup();
  void onAddGroup();

 private:
  void buildMenus();
  void updateGroupMenu();
  void updateContactMenu();
  void fillGroupSubmenu(QMenu* menu, bool copy);
  void showMenu(QMenu* menu, ContactTableView* view, const QPoint& at);
  void editRow(ContactTableView* view, int row, bool select_all);
  // The group the contact menu was opened in (the chosen group then).
  std::shared_ptr<ContactGroup> menuGroup() const { return clicked_user_group_; }

  ContactViewDelegate* delegate_;
  ContactTableView* group_table_;
  ContactTableView* contact_table_;
  ContactGroupCell* group_cell_;
  ContactCell* contact_cell_;
  QMenu* group_menu_;
  QMenu* contact_menu_;
  QMenu* copy_menu_;
  QMenu* move_menu_;
  // Taken when a menu opens (the rows' ids).
  std::shared_ptr<ContactGroup> clicked_group_;
  ContactUserPtr clicked_user_;
  std::shared_ptr<ContactGroup> clicked_user_group_;
};

#endif  // UI_CONTACTS_CONTACT_VIEW_CONTROLLER_H_
