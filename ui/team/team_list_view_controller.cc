/*
 * The team page: a list model of team records and the widget that shows it as a table, with a
 * floating member button, a search button and a per-team context menu. readTeamList pulls the
 * valid team ids from TeamHelper and builds the records. It resets the model, finds the previously
 * selected team again by id, and swaps the table for a tip when no team is left. Selection,
 * scrolling and viewport resizes all re-place the member button over the selected row. A right
 * click records the clicked team before the menu opens, and the menu's items then act on that
 * team. The member pop-up reports back through fireEvent, which either asks to remove a member or
 * posts a notification.
 */
#include "ui/team/team_list_view_controller.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/team/team_command_router.h"
#include "ui/team/team_helper.h"
#include "ui/team/team_search_window_controller.h"
#include "ui/util/row_menus.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"
#include "ui/widgets/table_row_views.h"
#include "ui/widgets/views.h"
#include "ui/widgets/plain_text.h"

namespace {

// Statistics items.
constexpr uint32_t kStatSearchTeam = 34034;
// Each is sent through VELAUtil::sendStatData when its action runs; the search id is sent even
// when an open sheet is only raised.
constexpr uint32_t kStatMemberButton = 34035;
constexpr uint32_t kStatManageMembers = 34037;
constexpr uint32_t kStatOpenChat = 34038;

// Session type of a team, and the history's team section.
constexpr int kSessionTypeTeam = 1;
// Passed to OpenConversation and PopupMsgLogViewCWindowWithSection respectively.
constexpr int kHistorySectionTeams = 3;

// Every visible and accessible label in this file goes through this localized lookup by key.
QString Text(const char* key) { return LocalizedString(key); }

}  // namespace

// ------------------------------------------------------------ model

void TeamListModel::setTeams(std::vector<std::shared_ptr<TeamInfo>> teams) {
  // The reset makes attached views drop every old index and selection, so readTeamList saves the
  // selected team before calling this.
  beginResetModel();
  teams_ = std::move(teams);
  endResetModel();
}

int TeamListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the root has rows.
  return parent.isValid() ? 0 : static_cast<int>(teams_.size());
}

QVariant TeamListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end yield an empty variant rather than indexing out of range.
  if (!index.isValid() || index.row() >= static_cast<int>(teams_.size())) return QVariant();
  // Dereferences without a null check; readTeamList only pushes non-null records.
  const TeamInfo& team = *teams_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return VisibleName(team.teamName);
    case Qt::AccessibleTextRole: return team.teamName;
    case Qt::ToolTipRole: return PlainToolTip(VisibleName(team.teamName));
    case Qt::DecorationRole: return VELAUtil::getTeamPortraitImage();
    case kTeamIdRole: return team.teamID;
    default: return QVariant();
  }
}

// ------------------------------------------------------------ view

TeamViewController::TeamViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TeamViewController"));
  setAccessibleName(Text("TEAM_VIEW_NAME"));

  model_ = new TeamListModel(this);
  table_ = new TeamTableView(this);
  table_->setObjectName(QStringLiteral("teamTableView"));
  table_->setAccessibleName(Text("TEAM_LIST"));
  table_->setModel(model_);
  table_->setIconSize(QSize(24, 24));
  table_->setItemDelegate(new ZemTableRowView(table_));

  empty_tip_ = new QLabel(Text("TEAM_EMPTY_LIST_TIP"), this);
  empty_tip_->setObjectName(QStringLiteral("emptyTeamListTipTextField"));
  empty_tip_->setAlignment(Qt::AlignCenter);
  empty_tip_->setWordWrap(true);
  empty_tip_->setFocusPolicy(Qt::StrongFocus);
  empty_tip_->setAccessibleName(empty_tip_->text());

  // One member button, over the selected row's right edge.
  member_button_ = new QToolButton(table_->viewport());
  // As a child of the viewport, its geometry is in viewport coordinates, the same ones visualRect
  // returns in placeMemberButton.
  member_button_->setObjectName(QStringLiteral("teamMemberButton"));
  member_button_->setIcon(VELAUtil::getMultiSessionPortrait());
  member_button_->setFocusPolicy(Qt::StrongFocus);
  member_button_->setAutoRaise(true);
  // Stays hidden until a selection gives placeMemberButton a valid row.
  member_button_->hide();
  connect(member_button_, &QToolButton::clicked, this, [this] { onMemberButton(); });

  search_button_ = new QToolButton(this);
  search_button_->setObjectName(QStringLiteral("teamSearchButton"));
  search_button_->setText(Text("TEAM_SEARCH_BUTTON"));
  search_button_->setAccessibleName(search_button_->text());
  search_button_->setFocusPolicy(Qt::StrongFocus);
  connect(search_button_, &QToolButton::clicked, this, [this] { onSearchTeam(); });

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 6);
  bar->addStretch(1);
  bar->addWidget(search_button_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bar);
  layout->addWidget(table_, 1);
  layout->addWidget(empty_tip_, 1);
  // Tab goes from the list to the member button to the search button. The focus proxy is switched
  // to the tip by readTeamList when the list is empty.
  setTabOrder(table_, member_button_);
  setTabOrder(member_button_, search_button_);
  setFocusProxy(table_);

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { onSelectionChanged(); });
  connect(table_, &QAbstractItemView::doubleClicked, this, [this] { openSelectedTeamChat(); });
  connect(table_, &ContactTableView::returnPressed, this, [this] { openSelectedTeamChat(); });
  // Scrolling moves the selected row, so the button must follow it.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { placeMemberButton(); });
  // The filter only reacts to viewport resizes, which also move the row rectangles.
  table_->viewport()->installEventFilter(this);

  buildMenu();
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Must run before PopUpMenu, because aboutToShow calls updateTeamMenu, which reads the clicked
    // team. A click below the last row gives row -1, a null team, and all items hidden.
    setClickedRow(table_->indexAt(at).row());
    PopUpMenu(team_menu_, table_->viewport()->mapToGlobal(at));
  });

  // The router's re-read request lands in readTeamList.
  router_ = new TeamCommandRouter([this] { readTeamList(); }, this);
  router_->setAlertParent(this);

  // Loading: the list, the service's callbacks, then the observers.
  readTeamList();
  TeamHelper::addTeamSyncCallback();
  router_->startObserving();
  // Registered with this as owner so the destructor can remove it. Missing keys give empty
  // strings, which removeMember ignores.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_delete_select_team_member), nullptr,
      [this](const Notification& n) {
        removeMember(n.user_info.value(QLatin1String(zem_notify::team_member_user_id)).toString(),
                     n.user_info.value(QLatin1String(zem_notify::team_member_team_id)).toString());
      },
      this);
}

TeamViewController::~TeamViewController() {
  // Removing the observers first means no notification reaches a half-destroyed object.
  NotificationCenter::defaultCenter().removeObservers(this);
  if (popup_) {
    // The pop-up's list loses its delegate before deletion so it cannot call fireEvent on this.
    // popup_ is already null if the pop-up closed and deleted itself.
    if (auto* list = popup_->findChild<TeamMembersViewController*>()) list->setDelegate(nullptr);
    delete popup_;
  }
}

void TeamViewController::readTeamList() {
  std::vector<std::shared_ptr<TeamInfo>> teams;
  for (const QString& id : TeamHelper::getAllValidTeamIDs()) {
    if (std::shared_ptr<TeamInfo> info = TeamHelper::getTeamInfoByIDFromDocument(id))
      teams.push_back(std::move(info));
  }
  // Both values are taken before setTeams, because the reset drops the selection.
  const bool had_focus = table_->hasFocus() || member_button_->hasFocus();
  const std::shared_ptr<TeamInfo> selected = selectedTeam();
  ZLOG(qbase::kLogNormal, "team list: %d teams", static_cast<int>(teams.size()));
  model_->setTeams(std::move(teams));
  // The reset leaves no selection; selectRow below fires selectionChanged, which sets these again
  // if the team is found.
  last_selected_row_ = -1;
  member_button_->hide();
  // The selected team stays selected while it is in the list.
  if (selected) {
    for (int row = 0; row < model_->rowCount(); ++row) {
      // Matched by teamID, since the records are freshly fetched objects. If team X was at row 2
      // and is now at row 0, row 0 is selected.
      if (model_->teams()[static_cast<size_t>(row)]->teamID == selected->teamID) {
        selectRow(row);
        break;
      }
    }
  }
  const bool empty = model_->rowCount() == 0;
  table_->setVisible(!empty);
  empty_tip_->setVisible(empty);
  setFocusProxy(empty ? static_cast<QWidget*>(empty_tip_) : table_);
  // Focus moves to the tip only if it was in the list or on the member button, so focus elsewhere
  // is left alone.
  if (had_focus && empty) empty_tip_->setFocus(Qt::OtherFocusReason);
}

void TeamViewController::selectRow(int row) {
  // Out-of-range rows, including -1, clear the selection through the accessibility helper.
  if (row < 0 || row >= model_->rowCount()) {
    accessibility::changeCurrentRow(table_, [this] { table_->selectionModel()->clear(); });
    return;
  }
  accessibility::setCurrentRow(table_, model_->index(row), QItemSelectionModel::ClearAndSelect);
}

std::shared_ptr<TeamInfo> TeamViewController::selectedTeam() const {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  const int row = rows.front().row();
  // Takes the first selected row and bounds-checks it against the model.
  return row < static_cast<int>(teams().size()) ? teams()[static_cast<size_t>(row)] : nullptr;
}

void TeamViewController::setClickedRow(int row) {
  // Keeps the record itself, not the row, so a re-read that reorders the list does not change
  // which team the menu acts on.
  clicked_team_ = row >= 0 && row < static_cast<int>(teams().size())
                      ? teams()[static_cast<size_t>(row)]
                      : nullptr;
}

void TeamViewController::onSelectionChanged() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  last_selected_row_ = rows.isEmpty() ? -1 : rows.front().row();
  placeMemberButton();
}

void TeamViewController::placeMemberButton() {
  const int row = last_selected_row_;
  // Also covers a row that went stale after the list shrank.
  if (row < 0 || row >= model_->rowCount()) {
    member_button_->hide();
    return;
  }
  const std::shared_ptr<TeamInfo>& team = teams()[static_cast<size_t>(row)];
  // onMemberButton reads this row back and checks it again before use.
  member_button_->setProperty("tag", row);
  member_button_->setAccessibleName(FormatText(Text("TEAM_MEMBER_BUTTON"), {team->teamName}));
  member_button_->setToolTip(member_button_->accessibleName());
  // Placed also while the list is out of sight, by the list's own layout.
  const QRect rect = table_->QListView::visualRect(model_->index(row));
  // Example: a 32-pixel row gives side 28 and icon 22, with the button at x = right - 32, y = top
  // + 2. A 10-pixel row still gets a 16-pixel button, at y = top - 3.
  const int side = qMax(16, rect.height() - 4);
  member_button_->setIconSize(QSize(side - 6, side - 6));
  member_button_->setGeometry(rect.right() - side - 4, rect.top() + (rect.height() - side) / 2,
                              side, side);
  // A selected row scrolled out of view hides the button rather than leaving it floating over the
  // view.
  member_button_->setVisible(table_->viewport()->rect().intersects(member_button_->geometry()));
}

bool TeamViewController::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on, never consumed.
  if (watched == table_->viewport() && event->type() == QEvent::Resize) placeMemberButton();
  return QWidget::eventFilter(watched, event);
}

void TeamViewController::openTeamChat(const std::shared_ptr<TeamInfo>& team) {
  if (team) row_menus::OpenConversation(team->teamID, kSessionTypeTeam);
}

void TeamViewController::openSelectedTeamChat() {
  const std::shared_ptr<TeamInfo> team = selectedTeam();
  if (!team) return;
  VELAUtil::sendStatData(kStatOpenChat);
  openTeamChat(team);
}

void TeamViewController::onMemberButton() {
  // popup_ is a QPointer, so it becomes null once the pop-up deletes itself on close, and a new
  // click is allowed again.
  if (popup_) return;
  const int row = member_button_->property("tag").toInt();
  // Guards against a stale tag after the list changed.
  if (row < 0 || row >= static_cast<int>(teams().size())) return;
  VELAUtil::sendStatData(kStatMemberButton);
  const QString team_id = teams()[static_cast<size_t>(row)]->teamID;
  auto* popup = new PopupPanel(this);  // closed by Escape wherever its focus is
  popup->setObjectName(QStringLiteral("teamMemberPopup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setAccessibleName(
      FormatText(Text("TEAM_MEMBER_POPUP"), {teams()[static_cast<size_t>(row)]->teamName}));
  auto* members = new TeamMembersViewController(team_id, popup);
  // Member events from the pop-up come back through fireEvent.
  members->setDelegate(this);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(members);
  popup->resize(260, 360);
  // At the button's right edge, its middle level with the button's.
  const QRect button(member_button_->mapToGlobal(QPoint(0, 0)), member_button_->size());
  popup->move(PopupPosition(button, popup->size(), PopupSide::kBeside, member_button_));
  popup_ = popup;
  popup->show();
  // Puts keyboard focus in the members table so arrows and Escape work at once.
  members->membersTableView()->setFocus(Qt::PopupFocusReason);
}

void TeamViewController::fireEvent(int event, const QString& user_id, const QString& team_id) {
  // Every event closes the pop-up first.
  if (popup_) popup_->close();
  if (event == kTeamMemberEventDelete) {
    // Delete is not posted; it goes through the confirmation in removeMember.
    removeMember(user_id, team_id);
    return;
  }
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::ui_select_team_member), nullptr,
      {{QLatin1String(zem_notify::team_member_user_id), user_id},
       {QLatin1String(zem_notify::team_member_team_id), team_id},
       {QLatin1String(zem_notify::team_member_select_action), event}});
}

void TeamViewController::removeMember(const QString& user_id, const QString& team_id) {
  // Empty ids, for instance from a notification missing its keys, do nothing.
  if (user_id.isEmpty() || team_id.isEmpty()) return;
  const std::shared_ptr<TeamMember> member = TeamHelper::getTeamMemberByID(user_id, team_id);
  const std::shared_ptr<TeamInfo> team = TeamHelper::getTeamInfoByIDFromDocument(team_id);
  const QString message = FormatText(
      Text("TEAM_KICK_USER_WARNING"),
      {member && !member->nickname.isEmpty() ? member->nickname : user_id,
       team ? team->teamName : team_id, team_id});
  // The ids are captured by value, so the answer callback does not depend on this object; the kick
  // happens only on OK.
  UiPrompts::current().askOkCancel(this, message, [user_id, team_id](bool ok) {
    if (ok) TeamHelper::kickUser(user_id, team_id);
  });
}

void TeamViewController::onSearchTeam() {
  VELAUtil::sendStatData(kStatSearchTeam);
  // search_controller_ is a QPointer, so it is non-null only while the sheet object exists.
  if (search_controller_) {  // one sheet at a time
    search_controller_->raise();
    search_controller_->activateWindow();
    return;
  }
  search_controller_ = TeamSearchWindowController::beginSheet(this);
}

// ------------------------------------------------------------ menu

void TeamViewController::buildMenu() {
  team_menu_ = new QMenu(this);
  team_menu_->setObjectName(QStringLiteral("teamMenu"));
  team_menu_->setAccessibleName(Text("TEAM_MENU"));
  // Each item carries its TeamMenuTag as data, which updateTeamMenu uses to find the manage and
  // quit items.
  auto add = [this](const char* key, int tag, void (TeamViewController::*action)()) {
    QAction* item = team_menu_->addAction(Text(key));
    item->setData(tag);
    connect(item, &QAction::triggered, this, action);
    return item;
  };
  add("TEAM_MENU_SEND_MESSAGE", kTeamMenuSendMessage, &TeamViewController::onSendTeamMessage);
  add("TEAM_MENU_VIEW_INFO", kTeamMenuViewInfo, &TeamViewController::onViewTeamInfo);
  add("TEAM_MENU_VIEW_HISTORY", kTeamMenuViewHistory, &TeamViewController::onViewChatHistory);
  message_menu_ = new QMenu(Text("TEAM_MENU_MESSAGE_SETTING"), team_menu_);
  message_menu_->setObjectName(QStringLiteral("messageSettingMenu"));
  const struct {
    const char* key;
    int mode;
  } modes[] = {{"TEAM_MSG_MODE_ALL", 0}, {"TEAM_MSG_MODE_MANAGERS", 1}, {"TEAM_MSG_MODE_NONE", 3}};
  for (const auto& m : modes) {
    QAction* item = message_menu_->addAction(Text(m.key));
    item->setData(m.mode);
    item->setCheckable(true);
    const int mode = m.mode;
    connect(item, &QAction::triggered, this, [this, mode] { onChangeMessageSetting(mode); });
  }
  // Tagged like the others, so updateTeamMenu hides the submenu too when there is no team.
  message_menu_->menuAction()->setData(kTeamMenuMessageSetting);
  team_menu_->addMenu(message_menu_);
  add("TEAM_MENU_MANAGE_MEMBERS", kTeamMenuManageMembers,
      &TeamViewController::onManageTeamMembers);
  team_menu_->addSeparator();
  add("TEAM_MENU_QUIT_TEAM", kTeamMenuQuitTeam, &TeamViewController::onQuitTeam);
  // The menu is brought up to date each time, just before it is shown.
  connect(team_menu_, &QMenu::aboutToShow, this, [this] { updateTeamMenu(); });
}

void TeamViewController::updateTeamMenu() {
  const std::shared_ptr<TeamInfo> team = clickedTeam();
  const QString me = VELAUtil::getCurrentUserId();
  for (QAction* item : team_menu_->actions()) {
    if (item->isSeparator()) {
      item->setVisible(static_cast<bool>(team));
      continue;
    }
    // With no team every item, the separator included, is hidden. Otherwise each starts visible
    // and enabled, then manage is hidden for non-admins and quit is disabled for the owner.
    item->setVisible(static_cast<bool>(team));
    item->setEnabled(true);
    if (!team) continue;
    const int tag = item->data().toInt();
    if (tag == kTeamMenuManageMembers) item->setVisible(TeamHelper::isTeamAdmin(team->teamID, me));
    if (tag == kTeamMenuQuitTeam) item->setEnabled(!TeamHelper::isTeamOwner(team->teamID, me));
  }
  if (team) {
    ZLOG(qbase::kLogNormal, "team menu of %s: manage members %s, leave %s",
         team->teamID.toUtf8().constData(),
         TeamHelper::isTeamAdmin(team->teamID, me) ? "shown" : "hidden",
         TeamHelper::isTeamOwner(team->teamID, me) ? "disabled" : "enabled");
  }
  // With no team, -1 matches no mode, so no item is checked.
  const int mode = team ? TeamHelper::getTeamMsgMode(team->teamID) : -1;
  for (QAction* item : message_menu_->actions()) item->setChecked(item->data().toInt() == mode);
}

// openTeamChat ignores a null team.
void TeamViewController::onSendTeamMessage() { openTeamChat(clickedTeam()); }

void TeamViewController::onViewTeamInfo() {
  if (const std::shared_ptr<TeamInfo> team = clickedTeam())
    VELAUtil::PopupTeamInfoWindow(team->teamID, 0);
}

void TeamViewController::onViewChatHistory() {
  if (const std::shared_ptr<TeamInfo> team = clickedTeam())
    VELAUtil::PopupMsgLogViewCWindowWithSection(kHistorySectionTeams, team->teamID, QString());
}

void TeamViewController::onQuitTeam() {
  const std::shared_ptr<TeamInfo> team = clickedTeam();
  if (!team) return;
  // Copied so the answer callback keeps the id without the record.
  const QString team_id = team->teamID;
  UiPrompts::current().askOkCancel(
      this, FormatText(Text("TEAM_LEAVE_TEAM_WARNING"), {team->teamName, team_id}),
      [team_id](bool ok) {
        if (ok) TeamHelper::leaveTeam(team_id);
      });
}

void TeamViewController::onChangeMessageSetting(int mode) {
  if (const std::shared_ptr<TeamInfo> team = clickedTeam())
    TeamHelper::setTeamMsgMode(team->teamID, mode);
}

void TeamViewController::onManageTeamMembers() {
  const std::shared_ptr<TeamInfo> team = clickedTeam();
  if (!team) return;
  // The stat is sent only when a team was clicked.
  VELAUtil::sendStatData(kStatManageMembers);
  VELAUtil::PopupTeamInfoWindow(team->teamID, 1);
}
