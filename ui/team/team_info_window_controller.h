// TeamInfoWindowController: one team in four tabs: its information (0), its
// members with the management buttons (1), the own card in the team (2) and
// the settings (3): join verification and the own message mode. Managers
// (owner and administrators) edit the team; the owner appoints
// administrators. One window per team: install() has
// VELAUtil::PopupTeamInfoWindow make them, which registers each with
// WindowsManager under the team id and brings an open one forward; closing
// unregisters it. A logout closes it.
//
// What feeds it: TeamHelper, read when it opens and on
// "vela_notification_team_command" for its team (0 all again, 1/2 the own
// user kicked or gone: close, else the members again, 3 close, 4 that
// member again, 7/8 the members again; 9 and above ignored),
// "vela_notification_update_team_user" (a member hidden or shown by the own
// user) and "vela_notification_ulist_add|update|remove" of a member (that
// member again). A member whose record cannot be read is left out of a
// read and kept as it was on a refresh.
//
// What it sends (TeamInfoCore): Apply and Save and exit send the own card
// and message mode, then for a manager the team row; what was taken comes
// back as team commands. A part the server did not take (refused, or no
// answer in time) shows the stored values again, unless the user has
// changed that part since, and an alert says it was not saved (also when
// the window has closed). The member buttons go through TeamHelper; kick asks
// first (UiPrompts).
//
// Heights: the information tab 355, every other tab 452 (the window's
// client area); a tab change keeps the window's top edge. Texts of the team
// and its members are plain text; formats are filled in one pass.
//
// Keyboard: Ctrl+Tab and Ctrl+Shift+Tab between the tabs, Tab through the
// controls, Return in the board and the memo starts a new line, Escape
// closes (Cancel). Every control is named for screen readers.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_INFO_WINDOW_CONTROLLER_H_
#define UI_TEAM_TEAM_INFO_WINDOW_CONTROLLER_H_

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QTableView>

#include <memory>

#include "ui/bridge/team_info_core.h"
#include "ui/models/team_models.h"
#include "ui/team/team_member_model.h"
#include "ui/widgets/team_auto_release_window_controller.h"

class QVariantAnimation;
class MaxLengthFormatter;

// Tab indexes.
enum TeamInfoTab {
  kTeamInfoTabInfo = 0,
  kTeamInfoTabMembers = 1,
  kTeamInfoTabCard = 2,
  kTeamInfoTabSettings = 3,
};

// Client heights of the information tab and of the others.
inline constexpr int kTeamInfoHeightInfo = 355;
inline constexpr int kTeamInfoHeightOther = 452;

// One member button as the selected row leaves it.
struct TeamInfoButtonState {
  bool visible = true;
  bool enabled = false;
  const char* title = nullptr;  // null: the button's own title
};
struct TeamInfoButtons {
  TeamInfoButtonState viewProfile, blockByMe, invite, kick, ban, setAdmin;
};
// |selected| null: no row selected.
TeamInfoButtons TeamInfoButtonsFor(bool own_manager, bool own_owner, const TeamMember* selected,
                                   bool own_row);

// What a team command of this window's team does.
enum class TeamInfoCommandEffect { kNone, kFillAll, kClose, kReloadMembers, kRefreshMember };
TeamInfoCommandEffect TeamInfoCommandEffectFor(int type, bool about_own_user);

// A multi-line field with a length limit (MaxLengthFormatter's rule and
// sound): Return inserts a line break where |return_breaks_lines|, else
// it is left to the window; Tab moves on.
class TeamTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  TeamTextView(unsigned max_length, bool return_breaks_lines, QWidget* parent = nullptr);
  unsigned maxLength() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MaxLengthFormatter* formatter_;
  bool return_breaks_lines_;
  QString last_text_;
};

class TeamInfoWindowController : public TeamAutoReleaseWindowController {
  Q_OBJECT

 public:
  // |selected_index| above 3 opens tab 3.
  TeamInfoWindowController(const QString& team_id, int selected_index, QWidget* parent = nullptr);
  ~TeamInfoWindowController() override;

  // Installs the window as the maker of VELAUtil::PopupTeamInfoWindow.
  static void install();

  const QString& currentTeamID() const { return team_id_; }
  int selectedIndex() const { return selected_index_; }
  bool isTeamAdmin() const { return is_admin_; }
  bool isTeamOwner() const { return is_owner_; }
  // The client height the window has, or is moving to.
  int targetHeight() const { return target_height_; }

  QTabWidget* teamTabView() const { return tabs_; }
  QLabel* teamIDTextField() const { return id_; }
  QLineEdit* teamNameTextField() const { return name_; }
  QLabel* teamOwnerTextField() const { return owner_; }
  TeamTextView* teamDescriptionTextField() const { return description_; }
  TeamTextView* teamBoardTextField() const { return board_; }
  QTableView* teamMembersTabeView() const { return members_view_; }
  TeamMemberListModel* teamMembers() const { return members_; }
  QLabel* teamCapacityTextField() const { return capacity_; }
  QLabel* teamMembersTextField() const { return member_count_; }
  QPushButton* teamViewProfileButton() const { return view_profile_; }
  QPushButton* teamBlockByMeButton() const { return block_by_me_; }
  QPushButton* teamInviteMemberButton() const { return invite_; }
  QPushButton* teamKickMemberButton() const { return kick_; }
  QPushButton* teamBlockInTeamButton() const { return ban_; }
  QPushButton* teamSetAdminButton() const { return set_admin_; }
  QLineEdit* teamUsernameTextField() const { return card_name_; }
  QComboBox* teamGenderPopUpButton() const { return card_gender_; }
  QLineEdit* teamTelTextField() const { return card_tel_; }
  QLineEdit* teamEmailTextField() const { return card_email_; }
  QLineEdit* teamAddressTextField() const { return card_address_; }
  TeamTextView* teamMemTextField() const { return card_memo_; }
  QButtonGroup* teamAuthMatrix() const { return auth_; }
  QButtonGroup* teamMessageModeMatrix() const { return mode_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* saveAndExitButton() const { return save_exit_; }
  QPushButton* cancelButton() const { return cancel_; }

  // The selected member; null without one.
  TeamMemberPtr selectedMember() const;
  void selectMember(const QString& user_id);

  // Actions.
  void onApply();
  void onSaveAndExit();
  void onViewProfile();
  void onBlockByMe();
  void onInvite();
  void onKick();
  void onBan();
  void onSetAdmin();

  // The notifications' work.
  void teamCommand(int type, const QString& user_id);
  void refreshMember(const QString& user_id);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildInfoTab();
  void buildMembersTab();
  void buildCardTab();
  void buildSettingsTab();
  void initListenEvents();
  void fillAll();
  void fillInfoTab();
  void fillMembersTab();
  void fillCardTab();
  void fillSettingsTab();
  void fillAuthType();
  void fillMessageMode();
  void updateButtons();
  void save();
  // What the card and settings tabs hold, as Save sends it.
  TeamOwnCardEdit cardEdit() const;
  // What the information and settings tabs hold of the team row.
  TeamRowEdit rowEdit() const;
  void setClientHeight(int height, bool animated);
  void unregister();

  QString team_id_;
  int selected_index_;
  std::shared_ptr<TeamInfo> team_info_;
  bool is_admin_ = false;
  bool is_owner_ = false;
  int target_height_ = 0;
  bool unregistered_ = false;

  QTabWidget* tabs_;
  QWidget* buttons_bar_;
  QLabel* id_;
  QLineEdit* name_;
  QLabel* owner_;
  TeamTextView* description_;
  TeamTextView* board_;
  QTableView* members_view_;
  TeamMemberListModel* members_;
  QLabel* capacity_;
  QLabel* member_count_;
  QPushButton* view_profile_;
  QPushButton* block_by_me_;
  QPushButton* invite_;
  QPushButton* kick_;
  QPushButton* ban_;
  QPushButton* set_admin_;
  QLineEdit* card_name_;
  QComboBox* card_gender_;
  QLineEdit* card_tel_;
  QLineEdit* card_email_;
  QLineEdit* card_address_;
  TeamTextView* card_memo_;
  QButtonGroup* auth_;
  QButtonGroup* mode_;
  QPushButton* apply_;
  QPushButton* save_exit_;
  QPushButton* cancel_;
  QVariantAnimation* animation_ = nullptr;
};

#endif  // UI_TEAM_TEAM_INFO_WINDOW_CONTROLLER_H_
