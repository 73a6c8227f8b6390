// TeamViewController: the team page of the main window's right pane. The
// teams the own user belongs to, in the team service's order; a member
// button on the selected row that opens that team's member list in a
// pop-up at the button's right edge; the context menu of a team; the
// button that opens the team search; a tip in place of the list when there
// is no team.
//
// Team commands ("vela_notification_team_command") go through its
// TeamCommandRouter (team_command_router.h): the list is read again when
// the router asks, at most once per event-loop turn, and the router posts
// the chat notices and system entries. Loading the view installs the team
// service's callbacks (TeamHelper::addTeamSyncCallback).
//
// What it posts: "vela_notification_show_sessions" (a team's chat),
// "ui_select_team_member" (a member event other than delete from the
// pop-up). What it hears: the team commands and
// "vela_notification_delete_select_team_member" (remove that member after
// the user confirms). Confirmations and alerts go through UiPrompts.
//
// Keyboard: arrows move in the list; Return opens the selected team's chat;
// Tab goes on to the selected row's member button (named after its team),
// then to the search button; the Menu key (or Shift+F10) opens the current
// team's menu; Escape closes the member pop-up.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_LIST_VIEW_CONTROLLER_H_
#define UI_TEAM_TEAM_LIST_VIEW_CONTROLLER_H_

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/contacts/contact_cells.h"
#include "ui/models/team_models.h"
#include "ui/team/team_members_view_controller.h"

class QLabel;
class QMenu;
class QToolButton;
class TeamCommandRouter;

// The teams as rows: the name shown, the team id under kTeamIdRole.
class TeamListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kTeamIdRole = Qt::UserRole + 1;

  explicit TeamListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setTeams(std::vector<std::shared_ptr<TeamInfo>> teams);
  const std::vector<std::shared_ptr<TeamInfo>>& teams() const { return teams_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<std::shared_ptr<TeamInfo>> teams_;
};

// The team table: Return does what a double click does, the Menu key opens
// the current row's menu (ContactTableView's keys).
class TeamTableView : public ContactTableView {
  Q_OBJECT

 public:
  explicit TeamTableView(QWidget* parent = nullptr) : ContactTableView(parent) {}
};

// Tags of the team menu's items; the message modes' items carry the mode.
enum TeamMenuTag {
  kTeamMenuSendMessage = 1,
  kTeamMenuViewInfo = 2,
  kTeamMenuViewHistory = 3,
  kTeamMenuMessageSetting = 4,
  kTeamMenuManageMembers = 5,  // managers only
  kTeamMenuQuitTeam = 9,       // disabled for the owner
};

class TeamViewController : public QWidget, public TeamMembersViewDelegate {
  Q_OBJECT

 public:
  explicit TeamViewController(QWidget* parent = nullptr);
  ~TeamViewController() override;

  TeamTableView* teamTableView() const { return table_; }
  TeamListModel* teamModel() const { return model_; }
  QLabel* emptyTeamListTipTextField() const { return empty_tip_; }
  QToolButton* teamMemberButton() const { return member_button_; }
  QToolButton* searchButton() const { return search_button_; }
  QMenu* teamMenu() const { return team_menu_; }
  QMenu* messageSettingMenu() const { return message_menu_; }
  TeamCommandRouter* router() const { return router_; }
  // The member pop-up while it is open; else null.
  QWidget* memberPopup() const { return popup_; }
  // The search sheet while it is open; else null.
  QWidget* searchController() const { return search_controller_; }
  int lastSelectedRow() const { return last_selected_row_; }
  const std::vector<std::shared_ptr<TeamInfo>>& teams() const { return model_->teams(); }

  // Reads the list from the team service; the selected team stays selected
  // while it is still there.
  void readTeamList();
  // Selects |row| (-1: none).
  void selectRow(int row);
  // The team at the selected row; null for none.
  std::shared_ptr<TeamInfo> selectedTeam() const;
  // A right click (or the Menu key) on |row| (-1: none): the team there now
  // is the one the menu acts on, wherever a re-read of the list moves it.
  void setClickedRow(int row);
  // The team the menu was opened for, as it was then; null for none.
  std::shared_ptr<TeamInfo> clickedTeam() const { return clicked_team_; }

  // Opens the member pop-up of the team at the member button's row; does
  // nothing while one is open.
  void onMemberButton();
  // Opens the chat of the selected team.
  void openSelectedTeamChat();
  // Asks whether to remove |user_id| from |team_id|; kicks on OK.
  void removeMember(const QString& user_id, const QString& team_id);
  // Opens the team search sheet over this window (one at a time).
  void onSearchTeam();

  // Menu actions, on the clicked team.
  void onSendTeamMessage();
  void onViewTeamInfo();
  void onViewChatHistory();
  void onQuitTeam();
  void onChangeMessageSetting(int mode);
  void onManageTeamMembers();

  // TeamMembersViewDelegate: a member event from the pop-up.
  void fireEvent(int event, const QString& user_id, const QString& team_id) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenu();
  void updateTeamMenu();
  void onSelectionChanged();
  void placeMemberButton();
  void openTeamChat(const std::shared_ptr<TeamInfo>& team);

  TeamListModel* model_;
  TeamTableView* table_;
  QLabel* empty_tip_;
  QToolButton* member_button_;
  QToolButton* search_button_;
  QMenu* team_menu_;
  QMenu* message_menu_;
  TeamCommandRouter* router_;
  QPointer<QWidget> popup_;
  QPointer<QWidget> search_controller_;
  int last_selected_row_ = -1;
  std::shared_ptr<TeamInfo> clicked_team_;
};

#endif  // UI_TEAM_TEAM_LIST_VIEW_CONTROLLER_H_
