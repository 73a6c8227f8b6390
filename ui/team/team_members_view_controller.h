// TeamMembersViewController: the compact member list of one team, shown in
// a pop-up from the team list and from a team's chat. Members sorted with
// their online state (team_member_model.h), painted by TeamMemberCell; a
// context menu per member, prepared item by item each time it opens; every
// member event handed to the delegate.
//
// Member events (TeamMemberEvent) go to the delegate with the member of the
// clicked row (the row double-clicked, the row under the menu, or the
// current row for Return and the Menu key); none without one. An event for
// the own user never reaches the delegate: it opens the preferences window
// on its My-information section instead.
//
// Keyboard: arrows move in the list, Return does what a double click does
// (send a message), the Menu key or Shift+F10 opens the current row's menu.
// Rows read out the member's name, role, state, ban and whether the own
// user hid the member's messages.
//
// What it reads: the team through TeamHelper, the own contact groups and
// contacts through FCHelper, once when it is made (readMembers() reads the
// members again). It observes no notification; a change it asks for (ban,
// hide, add to contacts) is followed by event 4 to the delegate.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_MEMBERS_VIEW_CONTROLLER_H_
#define UI_TEAM_TEAM_MEMBERS_VIEW_CONTROLLER_H_

#include <QMenu>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/team/team_member_model.h"

class ContactGroup;
class ContactTableView;
class TeamMemberCell;

// Member event codes.
enum TeamMemberEvent {
  kTeamMemberEventSendMessage = 0,
  kTeamMemberEventSendFile = 1,
  kTeamMemberEventViewProfile = 2,
  kTeamMemberEventDelete = 3,
  kTeamMemberEventRefresh = 4,
};

// Gets the member events of a TeamMembersViewController.
class TeamMembersViewDelegate {
 public:
  // On the GUI thread, from within the list's own handlers: the receiver
  // may close the pop-up, but must not delete the controller there and
  // then (deleteLater does).
  virtual void fireEvent(int event, const QString& user_id, const QString& team_id) = 0;

 protected:
  virtual ~TeamMembersViewDelegate() = default;
};

// Tags of the context menu's items; the others carry none (0).
enum TeamMemberMenuTag {
  kTeamMemberMenuAddContact = 1,  // the contact-group sub-menu
  kTeamMemberMenuBan = 2,
  kTeamMemberMenuDelete = 3,
  kTeamMemberMenuHideMessages = 4,
};

// What the context menu shows for a member.
struct TeamMemberMenuState {
  bool any = false;          // false: every item hidden
  bool addContact = false;   // tag 1
  bool banAndDelete = false; // tags 2 and 3
  const char* banTitle = "TEAM_ENABLE_BAN_USER";
  const char* hideTitle = "TEAM_ENABLE_BLOCK_USER_BY_ME";
};
// |member| null: no row clicked. The own row shows nothing. Ban and delete:
// the own user is a manager and the member is not, or the own user is the
// owner.
TeamMemberMenuState TeamMemberMenuFor(const TeamMember* member, bool own_row, bool own_manager,
                                      bool own_owner, bool member_is_contact);

class TeamMembersViewController : public QWidget {
  Q_OBJECT

 public:
  explicit TeamMembersViewController(const QString& team_id, QWidget* parent = nullptr);
  ~TeamMembersViewController() override;

  const QString& teamID() const { return team_id_; }
  // Not owned; null sends nothing.
  void setDelegate(TeamMembersViewDelegate* delegate) { delegate_ = delegate; }
  TeamMembersViewDelegate* delegate() const { return delegate_; }

  ContactTableView* membersTableView() const { return table_; }
  TeamMemberListModel* membersModel() const { return model_; }
  QMenu* teamMemberMenu() const { return menu_; }
  QMenu* addMemberToContactMenu() const { return contact_menu_; }
  const std::vector<std::shared_ptr<ContactGroup>>& groups() const { return groups_; }

  // Reads the members again.
  void readMembers();

  // The row the next event or menu is for (-1: none), as a click sets it:
  // the member there now is the one they act on, wherever a re-read moves it.
  void setClickedRow(int row);
  TeamMemberPtr clickedMember() const { return clicked_member_; }
  // Sends |event| for the clicked member (see the header's comment).
  void fireEvent(int event);

  // Menu actions.
  void onSendMessage() { fireEvent(kTeamMemberEventSendMessage); }
  void onSendFile() { fireEvent(kTeamMemberEventSendFile); }
  void onViewProfile() { fireEvent(kTeamMemberEventViewProfile); }
  void onDeleteMember() { fireEvent(kTeamMemberEventDelete); }
  void onBanMember();
  void onHideMessages();
  void onAddToContactGroup(int group_tag);

 private:
  void buildMenus();
  void updateMenu();
  void fillContactGroups();

  QString team_id_;
  TeamMembersViewDelegate* delegate_ = nullptr;
  TeamMemberListModel* model_;
  ContactTableView* table_;
  TeamMemberCell* cell_;
  QMenu* menu_;
  QMenu* contact_menu_;
  std::vector<std::shared_ptr<ContactGroup>> groups_;
  TeamMemberPtr clicked_member_;
};

#endif  // UI_TEAM_TEAM_MEMBERS_VIEW_CONTROLLER_H_
