/*
 * Builds and runs the team information window for one team. It has four tabs (information,
 * members, own card, settings), fills them through TeamHelper and keeps them current from
 * notifications. TeamInfoButtonsFor and TeamInfoCommandEffectFor are pure rules: the window passes
 * them the current roles, the selected row or a command type, then applies what they return.
 * Member actions go to TeamHelper at once and their results come back as notifications. Apply and
 * Save and exit send the own card, and for managers also the team row, through TeamInfoCore.
 * Closing or destroying the window unregisters it from WindowsManager and the notification center,
 * only once.
 */
#include "ui/team/team_info_window_controller.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/bridge/team_info_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/team/team_command_router.h"
#include "ui/team/team_helper.h"
#include "ui/team/team_member_cell.h"
#include "ui/util/edit_answers.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"
#include "ui/widgets/table_row_views.h"
#include "ui/widgets/shown_rows.h"
#include "ui/widgets/text_fields.h"
#include "ui/widgets/plain_text.h"

namespace {

// Every setFixedSize call uses this width; only the height changes between tabs.
constexpr int kWidth = 520;
// Length of the height animation that runs when the visible window changes tabs.
constexpr int kAnimationMs = 150;

// Field limits.
constexpr unsigned kNameLimit = 30;
// Each limit goes either to a one-line field's validator through MakeField, or to a TeamTextView,
// which takes back any edit that passes it.
constexpr unsigned kDescriptionLimit = 300;
constexpr unsigned kBoardLimit = 200;
constexpr unsigned kCardNameLimit = 20;
constexpr unsigned kTelephoneLimit = 40;
constexpr unsigned kEmailLimit = 60;
constexpr unsigned kAddressLimit = 100;
constexpr unsigned kMemoLimit = 200;

QString Text(const char* key) { return LocalizedString(key); }

// Plain text, so a name containing markup shows as typed, and selectable so ids and names can be
// copied.
QLabel* MakeLabel(const char* object_name, const char* name_key) {
  auto* label = new QLabel();
  label->setObjectName(QString::fromLatin1(object_name));
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(Text(name_key));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The validator is parented to the field, so it is deleted with the field.
QLineEdit* MakeField(const char* object_name, const char* name_key, unsigned limit) {
  auto* field = new QLineEdit();
  field->setObjectName(QString::fromLatin1(object_name));
  field->setAccessibleName(Text(name_key));
  field->setValidator(MaxLengthFormatter::formatterWithMaxLength(limit, field));
  return field;
}

// autoDefault is off, so pressing Return in a field does not press the button that has focus or
// sits next to it.
QPushButton* MakeButton(const char* object_name, const char* key) {
  auto* button = new QPushButton(Text(key));
  button->setObjectName(QString::fromLatin1(object_name));
  button->setAccessibleName(button->text());
  button->setAutoDefault(false);
  return button;
}

// A null key leaves the title set at construction; TeamInfoButtonsFor sets titles only for block,
// ban and admin.
void SetTitle(QPushButton* button, const char* key) {
  if (!key) return;
  button->setText(Text(key));
  button->setAccessibleName(button->text());
}

// Editable for managers; for anybody else read-only text, set apart in
// colour yet readable, still selectable and scrollable.
template <typename Field>
void SetEditable(Field* field, bool editable) {
  // Starting from the style's standard palette on every call means a field made editable again
  // loses the read-only colour.
  field->setReadOnly(!editable);
  QPalette palette = field->style()->standardPalette();
  if (!editable) palette.setColor(QPalette::Text, accessibility::readOnlyTextColor(palette));
  field->setPalette(palette);
}

}  // namespace

// ------------------------------------------------------------ rules

TeamInfoButtons TeamInfoButtonsFor(bool own_manager, bool own_owner, const TeamMember* selected,
                                   bool own_row) {
  TeamInfoButtons b;
  // Visibility follows only the own role: managers see invite, kick and ban, and only the owner
  // sees the admin button. Enabling, below, depends on the selected row.
  b.invite.visible = b.kick.visible = b.ban.visible = own_manager;
  b.setAdmin.visible = own_owner;
  b.invite.enabled = true;
  b.blockByMe.title = "TEAM_ENABLE_BLOCK_USER_BY_ME";
  b.ban.title = "TEAM_ENABLE_BAN_USER";
  b.setAdmin.title = "TEAM_ADD_ADMIN";
  // With no row selected, or with the own row selected, every later enabling is skipped and the
  // titles stay in their enable and add forms.
  if (!selected || own_row) return b;
  b.viewProfile.enabled = b.blockByMe.enabled = true;
  if (selected->isBlockedByMe) b.blockByMe.title = "TEAM_DISABLE_BLOCK_USER_BY_ME";
  if (own_manager) {
    // A manager who is not the owner may kick or ban only rows whose userType is at least
    // kTeamMemberPlain. The owner may kick or ban any other row.
    b.kick.enabled = b.ban.enabled = selected->userType >= kTeamMemberPlain || own_owner;
    if (selected->isBlockedInTeam) b.ban.title = "TEAM_DISABLE_BAN_USER";
  }
  if (own_owner) {
    b.setAdmin.enabled = true;
    // For the owner, a row with userType below kTeamMemberPlain gets the remove-administrator
    // title, and onSetAdmin sends the matching call.
    if (selected->userType < kTeamMemberPlain) b.setAdmin.title = "TEAM_DEL_ADMIN";
  }
  return b;
}

// Maps a team command type to the window's reaction. Types 1 and 2 depend on whether the command
// names the own user. Any type not listed, such as 5 or 6, changes nothing.
TeamInfoCommandEffect TeamInfoCommandEffectFor(int type, bool about_own_user) {
  switch (type) {
    case 0:
      return TeamInfoCommandEffect::kFillAll;
    case 1:
    case 2:
      // For example, type 1 naming the own user closes the window; the same type naming someone
      // else only reloads the members tab.
      return about_own_user ? TeamInfoCommandEffect::kClose : TeamInfoCommandEffect::kReloadMembers;
    case 3:
      return TeamInfoCommandEffect::kClose;
    case 4:
      return TeamInfoCommandEffect::kRefreshMember;
    case 7:
    case 8:
      return TeamInfoCommandEffect::kReloadMembers;
    default:
      return TeamInfoCommandEffect::kNone;
  }
}

// ------------------------------------------------------------ text view

TeamTextView::TeamTextView(unsigned max_length, bool return_breaks_lines, QWidget* parent)
    : QPlainTextEdit(parent),
      formatter_(new MaxLengthFormatter(max_length, this)),
      return_breaks_lines_(return_breaks_lines) {
  // Tab moves focus out of the view instead of inserting a tab character.
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    QString text = toPlainText();
    int pos = 0;
    // An edit that makes the text longer than the limit is taken back (a
    // stored text that already is longer stays as it is).
    if (text.size() > last_text_.size() && formatter_->validate(text, pos) == QValidator::Invalid) {
      // Without the blocker, setPlainText would emit textChanged and run this handler again inside
      // itself.
      const QSignalBlocker block(this);
      const int cursor = std::min<int>(textCursor().position(), last_text_.size());
      setPlainText(last_text_);
      QTextCursor at = textCursor();
      at.setPosition(std::max(0, cursor - static_cast<int>(text.size() - last_text_.size())));
      setTextCursor(at);
      return;
    }
    // Only accepted text is remembered, so the next comparison measures growth from the last
    // allowed state.
    last_text_ = text;
  });
}

unsigned TeamTextView::maxLength() const { return formatter_->maxLength(); }

void TeamTextView::keyPressEvent(QKeyEvent* event) {
  const bool is_return = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Views built with return_breaks_lines false (the description) ignore Return, so the event goes
  // on to the parent widget. The board and memo insert a line break instead.
  if (is_return && !return_breaks_lines_) {
    event->ignore();
    return;
  }
  if (is_return) {
    insertPlainText(QStringLiteral("\n"));
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ------------------------------------------------------------ the window

void TeamInfoWindowController::install() {
  // Registers how VELAUtil makes this window from a team id and the tab index to show first.
  VELAUtil::setTeamInfoWindowMaker([](const QString& team_id, int selected_index) -> QWidget* {
    return new TeamInfoWindowController(team_id, selected_index);
  });
}

TeamInfoWindowController::TeamInfoWindowController(const QString& team_id, int selected_index,
                                                   QWidget* parent)
    : TeamAutoReleaseWindowController(parent),
      team_id_(team_id),
      selected_index_(std::clamp(selected_index, 0, 3)) {
  setObjectName(QStringLiteral("TeamInfoWindowController"));
  // Closing deletes the window. The destructor then calls unregister again, and the flag turns
  // that second call into a no-op.
  setAttribute(Qt::WA_DeleteOnClose);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("teamTabView"));
  tabs_->setAccessibleName(Text("TEAM_INFO_TABS"));
  tabs_->tabBar()->setAccessibleName(Text("TEAM_INFO_TABS"));
  // The build order sets the tab indexes: information 0, members 1, card 2, settings 3. The clamp
  // above and kTeamInfoTabInfo rely on this order.
  buildInfoTab();
  buildMembersTab();
  buildCardTab();
  buildSettingsTab();

  buttons_bar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(buttons_bar_);
  bar->setContentsMargins(12, 6, 12, 10);
  apply_ = MakeButton("applyButton", "TEAM_INFO_APPLY");
  save_exit_ = MakeButton("saveAndExitButton", "TEAM_INFO_SAVE_AND_EXIT");
  cancel_ = MakeButton("cancelButton", "CANCEL");
  bar->addStretch(1);
  bar->addWidget(apply_);
  bar->addWidget(save_exit_);
  bar->addWidget(cancel_);
  connect(apply_, &QPushButton::clicked, this, &TeamInfoWindowController::onApply);
  connect(save_exit_, &QPushButton::clicked, this, &TeamInfoWindowController::onSaveAndExit);
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  // Escape works like Cancel wherever the focus is in the window.
  auto* escape = new QAction(this);
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WindowShortcut);
  connect(escape, &QAction::triggered, this, &QWidget::close);
  addAction(escape);
  // Ctrl+Tab and Ctrl+Shift+Tab walk the tabs from anywhere in the window,
  // the buttons below them included.
  for (const auto& [key, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                  std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                                  std::pair{QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1}}) {
    auto* walk = new QAction(this);
    walk->setShortcut(key);
    walk->setShortcutContext(Qt::WindowShortcut);
    connect(walk, &QAction::triggered, this, [this, step = step] {
      const int count = tabs_->count();
      // Adding count before the modulo keeps the index non-negative: on tab 0 with step -1 and
      // four tabs, (0 - 1 + 4) % 4 = 3, the last tab.
      tabs_->setCurrentIndex((tabs_->currentIndex() + step + count) % count);
    });
    addAction(walk);
  }

  // Opening: the tab chosen, the window sized for it at once, every tab
  // filled, then the notifications.
  tabs_->setCurrentIndex(selected_index_);
  // Not animated, so the window already has its height when it is first shown.
  setClientHeight(selected_index_ == kTeamInfoTabInfo ? kTeamInfoHeightInfo : kTeamInfoHeightOther,
                  false);
  // Every tab is filled before the observers are added, so a notification always finds filled tabs
  // and built widgets.
  fillAll();
  initListenEvents();
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // The resize animates only when the window is visible; otherwise the height is set at once.
    setClientHeight(index == kTeamInfoTabInfo ? kTeamInfoHeightInfo : kTeamInfoHeightOther,
                    isVisible());
  });
}

// Also covers a window destroyed without a close event.
TeamInfoWindowController::~TeamInfoWindowController() { unregister(); }

void TeamInfoWindowController::buildInfoTab() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("teamInfoTabItem"));
  auto* form = new QFormLayout(page);
  id_ = MakeLabel("teamIDTextField", "TEAM_INFO_ID");
  name_ = MakeField("teamNameTextField", "TEAM_INFO_NAME", kNameLimit);
  owner_ = MakeLabel("teamOwnerTextField", "TEAM_INFO_OWNER");
  description_ = new TeamTextView(kDescriptionLimit, false);
  description_->setObjectName(QStringLiteral("teamDescriptionTextField"));
  description_->setAccessibleName(Text("TEAM_INFO_DESCRIPTION"));
  board_ = new TeamTextView(kBoardLimit, true);
  board_->setObjectName(QStringLiteral("teamBoardTextField"));
  board_->setAccessibleName(Text("TEAM_INFO_BOARD"));
  form->addRow(Text("TEAM_INFO_ID"), id_);
  form->addRow(Text("TEAM_INFO_NAME"), name_);
  form->addRow(Text("TEAM_INFO_OWNER"), owner_);
  form->addRow(Text("TEAM_INFO_DESCRIPTION"), description_);
  form->addRow(Text("TEAM_INFO_BOARD"), board_);
  tabs_->addTab(page, Text("TEAM_INFO_TAB_INFO"));
}

void TeamInfoWindowController::buildMembersTab() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("teamMemberTabItem"));
  auto* layout = new QVBoxLayout(page);
  members_ = new TeamMemberListModel(false, 3, this);
  members_view_ = new RowsShownWithView<QTableView>();
  members_view_->setObjectName(QStringLiteral("teamMembersTabeView"));
  members_view_->setAccessibleName(Text("TEAM_MEMBER_LIST"));
  members_view_->setModel(members_);
  // One selection colour across the row: the gender and state columns too.
  members_view_->setItemDelegate(new ZemTableRowView(members_view_));
  members_view_->setItemDelegateForColumn(0, new TeamMemberCell(members_view_));
  members_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  members_view_->setSelectionMode(QAbstractItemView::SingleSelection);
  members_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the table instead of moving between cells.
  members_view_->setTabKeyNavigation(false);
  members_view_->setShowGrid(false);
  members_view_->verticalHeader()->hide();
  members_view_->verticalHeader()->setDefaultSectionSize(TeamMemberCell::kRowHeight);
  members_view_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  members_view_->horizontalHeader()->resizeSection(1, 80);
  members_view_->horizontalHeader()->resizeSection(2, 90);
  layout->addWidget(members_view_, 1);
  auto* counts = new QHBoxLayout();
  capacity_ = MakeLabel("teamCapacityTextField", "TEAM_INFO_CAPACITY");
  member_count_ = MakeLabel("teamMembersTextField", "TEAM_INFO_MEMBER_COUNT");
  counts->addWidget(new QLabel(Text("TEAM_INFO_CAPACITY")));
  counts->addWidget(capacity_);
  counts->addSpacing(24);
  counts->addWidget(new QLabel(Text("TEAM_INFO_MEMBER_COUNT")));
  counts->addWidget(member_count_);
  counts->addStretch(1);
  layout->addLayout(counts);
  auto* grid = new QGridLayout();
  view_profile_ = MakeButton("teamViewProfileButton", "TEAM_INFO_VIEW_PROFILE");
  block_by_me_ = MakeButton("teamBlockByMeButton", "TEAM_ENABLE_BLOCK_USER_BY_ME");
  invite_ = MakeButton("teamInviteMemberButton", "TEAM_INFO_INVITE");
  kick_ = MakeButton("teamKickMemberButton", "TEAM_INFO_KICK");
  ban_ = MakeButton("teamBlockInTeamButton", "TEAM_ENABLE_BAN_USER");
  set_admin_ = MakeButton("teamSetAdminButton", "TEAM_ADD_ADMIN");
  grid->addWidget(view_profile_, 0, 0);
  grid->addWidget(block_by_me_, 0, 1);
  grid->addWidget(invite_, 0, 2);
  grid->addWidget(kick_, 1, 0);
  grid->addWidget(ban_, 1, 1);
  grid->addWidget(set_admin_, 1, 2);
  layout->addLayout(grid);
  connect(view_profile_, &QPushButton::clicked, this, &TeamInfoWindowController::onViewProfile);
  connect(block_by_me_, &QPushButton::clicked, this, &TeamInfoWindowController::onBlockByMe);
  connect(invite_, &QPushButton::clicked, this, &TeamInfoWindowController::onInvite);
  connect(kick_, &QPushButton::clicked, this, &TeamInfoWindowController::onKick);
  connect(ban_, &QPushButton::clicked, this, &TeamInfoWindowController::onBan);
  connect(set_admin_, &QPushButton::clicked, this, &TeamInfoWindowController::onSetAdmin);
  // A model reset leaves the selection out of date, so both a selection change and a reset
  // recompute the buttons.
  connect(members_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TeamInfoWindowController::updateButtons);
  connect(members_, &QAbstractItemModel::modelReset, this, &TeamInfoWindowController::updateButtons);
  tabs_->addTab(page, Text("TEAM_INFO_TAB_MEMBERS"));
}

void TeamInfoWindowController::buildCardTab() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("teamCardTabItem"));
  auto* form = new QFormLayout(page);
  card_name_ = MakeField("teamUsernameTextField", "TEAM_CARD_NAME", kCardNameLimit);
  card_gender_ = new QComboBox();
  card_gender_->setObjectName(QStringLiteral("teamGenderPopUpButton"));
  card_gender_->setAccessibleName(Text("TEAM_CARD_GENDER"));
  // The item index matches the stored gender, 0 unknown, 1 male, 2 female; fillCardTab and
  // cardEdit both rely on this.
  card_gender_->addItems({Text("USER_UNKNOWN"), Text("USER_SEX_MALE"), Text("USER_SEX_FEMALE")});
  card_tel_ = MakeField("teamTelTextField", "TEAM_CARD_TELEPHONE", kTelephoneLimit);
  card_email_ = MakeField("teamEmailTextField", "TEAM_CARD_EMAIL", kEmailLimit);
  card_address_ = MakeField("teamAddressTextField", "TEAM_CARD_ADDRESS", kAddressLimit);
  card_memo_ = new TeamTextView(kMemoLimit, true);
  card_memo_->setObjectName(QStringLiteral("teamMemTextField"));
  card_memo_->setAccessibleName(Text("TEAM_CARD_MEMO"));
  form->addRow(Text("TEAM_CARD_NAME"), card_name_);
  form->addRow(Text("TEAM_CARD_GENDER"), card_gender_);
  form->addRow(Text("TEAM_CARD_TELEPHONE"), card_tel_);
  form->addRow(Text("TEAM_CARD_EMAIL"), card_email_);
  form->addRow(Text("TEAM_CARD_ADDRESS"), card_address_);
  form->addRow(Text("TEAM_CARD_MEMO"), card_memo_);
  tabs_->addTab(page, Text("TEAM_INFO_TAB_CARD"));
}

void TeamInfoWindowController::buildSettingsTab() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("teamSettingTabItem"));
  auto* layout = new QVBoxLayout(page);
  auto make_group = [&](const char* title_key, const char* object_name,
                        std::initializer_list<const char*> rows) {
    auto* box = new QGroupBox(Text(title_key));
    box->setObjectName(QString::fromLatin1(object_name));
    auto* column = new QVBoxLayout(box);
    // Button ids are given 0, 1, 2… in row order, so a checked id is the stored auth type or
    // message mode itself. fillAuthType, fillMessageMode and the edits use them with no
    // conversion.
    auto* group = new QButtonGroup(this);
    group->setObjectName(QString::fromLatin1(object_name));
    int id = 0;
    for (const char* key : rows) {
      auto* radio = new QRadioButton(Text(key));
      radio->setAccessibleName(radio->text());
      group->addButton(radio, id++);
      column->addWidget(radio);
    }
    layout->addWidget(box);
    return group;
  };
  auth_ = make_group("TEAM_SETTING_AUTH", "teamAuthMatrix",
                     {"TEAM_AUTH_ANYONE", "TEAM_AUTH_APPROVE", "TEAM_AUTH_NOBODY"});
  mode_ = make_group("TEAM_SETTING_MESSAGES", "teamMessageModeMatrix",
                     {"TEAM_MSG_MODE_ALL", "TEAM_MSG_MODE_MANAGERS", "TEAM_MSG_MODE_ALL_SILENT",
                      "TEAM_MSG_MODE_NONE"});
  layout->addStretch(1);
  tabs_->addTab(page, Text("TEAM_INFO_TAB_SETTINGS"));
}

// Every observer is registered with this window as owner, so removeObservers(this) in unregister
// drops all of them.
void TeamInfoWindowController::initListenEvents() {
  using namespace zem_notify;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(
      QLatin1String(vela_notification_update_team_user), nullptr,
      [this](const Notification& n) {
        // Notifications for other teams are dropped; only this team's member row is refreshed.
        if (n.user_info.value(QLatin1String(update_team_team_id)).toString() != team_id_) return;
        refreshMember(n.user_info.value(QLatin1String(udpate_team_user_id)).toString());
      },
      this);
  center.addObserver(
      QLatin1String(vela_notification_team_command), nullptr,
      [this](const Notification& n) {
        if (n.user_info.value(QLatin1String(team_command_team_id)).toString() != team_id_) return;
        teamCommand(n.user_info.value(QLatin1String(team_command_type)).toInt(),
                    n.user_info.value(QLatin1String(team_command_user_id)).toString());
      },
      this);
  auto on_list_row = [this](const Notification& n) {
    const QString user = n.user_info.value(QLatin1String(ulist_id)).toString();
    // A contact list change refreshes a row only for users who are members of this team.
    if (TeamHelper::isTeamMember(user, team_id_)) refreshMember(user);
  };
  for (const char* name : {vela_notification_ulist_add, vela_notification_ulist_update,
                           vela_notification_ulist_remove}) {
    center.addObserver(QLatin1String(name), nullptr, on_list_row, this);
  }
}

// ------------------------------------------------------------ filling

void TeamInfoWindowController::fillAll() {
  // Roles are read again on every full fill, because a command of type 0 can change them.
  const QString me = VELAUtil::getCurrentUserId();
  is_admin_ = TeamHelper::isTeamAdmin(team_id_, me);
  is_owner_ = TeamHelper::isTeamOwner(team_id_, me);
  team_info_ = TeamHelper::getTeamInfoByIDFromDocument(team_id_);
  const QString name = team_info_ ? team_info_->teamName : QString();
  setWindowTitle(FormatText(QStringLiteral("%@ - %@"), {Text("TEAM_INFO_WINDOW_TITLE"), VisibleName(name)}));
  setAccessibleName(windowTitle());
  fillInfoTab();
  fillMembersTab();
  fillCardTab();
  fillSettingsTab();
}

void TeamInfoWindowController::fillInfoTab() {
  id_->setText(team_id_);
  name_->setText(team_info_ ? team_info_->teamName : QString());
  // Cursor at 0, so a long name shows its beginning.
  name_->setCursorPosition(0);
  owner_->setText(VisibleName(TeamHelper::getTeamOnwerName(team_id_)));
  description_->setPlainText(team_info_ ? team_info_->teamDescription : QString());
  board_->setPlainText(TeamHelper::getTeamBoard(team_id_));
  // Only managers may edit these three fields; for anyone else they are selectable read-only text.
  SetEditable(name_, is_admin_);
  SetEditable(description_, is_admin_);
  SetEditable(board_, is_admin_);
}

void TeamInfoWindowController::fillMembersTab() {
  // The selection is kept by user id, because the reload replaces the rows and their order.
  const QString selected = selectedMember() ? selectedMember()->userID : QString();
  members_->reload(team_id_);
  int64_t limit = 0, count = 0;
  TeamHelper::getTeamData(team_id_, &limit, &count);
  capacity_->setText(LocalizedPlural("TEAM_PEOPLE", limit));
  member_count_->setText(LocalizedPlural("TEAM_PEOPLE", count));
  // A member no longer in the team ends up with no row selected (see selectMember).
  if (!selected.isEmpty()) selectMember(selected);
  updateButtons();
}

void TeamInfoWindowController::fillCardTab() {
  const std::optional<TeamCard> card =
      TeamHelper::getTeamCardOfUser(VELAUtil::getCurrentUserId(), team_id_);
  // With no card, an empty TeamCard fills the tab.
  const TeamCard c = card.value_or(TeamCard());
  card_name_->setText(c.name);
  // A gender outside the combo's items, for example 5, shows as unknown (index 0).
  card_gender_->setCurrentIndex(c.gender >= 0 && c.gender < card_gender_->count()
                                    ? static_cast<int>(c.gender)
                                    : 0);
  card_tel_->setText(c.telephone);
  card_email_->setText(c.email);
  card_address_->setText(c.address);
  card_memo_->setPlainText(c.memo);
}

void TeamInfoWindowController::fillSettingsTab() {
  fillAuthType();
  fillMessageMode();
}

void TeamInfoWindowController::fillAuthType() {
  const int auth = TeamHelper::getTeamAuthType(team_id_);
  // A -1, which includes a stored 3, checks nothing, so the earlier choice stays checked. Only
  // managers may change the auth type.
  if (auth >= 0 && auth < static_cast<int>(auth_->buttons().size())) auth_->button(auth)->setChecked(true);
  for (QAbstractButton* button : auth_->buttons()) button->setEnabled(is_admin_);
}

void TeamInfoWindowController::fillMessageMode() {
  const int mode = TeamHelper::getTeamMsgMode(team_id_);
  // Message mode buttons stay enabled for everyone, because the mode belongs to the own member
  // row. The -1 returned without the service checks nothing.
  if (mode >= 0 && mode < static_cast<int>(mode_->buttons().size())) mode_->button(mode)->setChecked(true);
}

void TeamInfoWindowController::updateButtons() {
  const QString me = VELAUtil::getCurrentUserId();
  // Roles are read again here, because commands and refreshes can change them between full fills.
  is_admin_ = TeamHelper::isTeamAdmin(team_id_, me);
  is_owner_ = TeamHelper::isTeamOwner(team_id_, me);
  const TeamMemberPtr member = selectedMember();
  const TeamInfoButtons state =
      TeamInfoButtonsFor(is_admin_, is_owner_, member.get(), member && member->userID == me);
  const struct {
    QPushButton* button;
    const TeamInfoButtonState& state;
  } rows[] = {{view_profile_, state.viewProfile}, {block_by_me_, state.blockByMe},
              {invite_, state.invite},            {kick_, state.kick},
              {ban_, state.ban},                  {set_admin_, state.setAdmin}};
  for (const auto& row : rows) {
    row.button->setVisible(row.state.visible);
    row.button->setEnabled(row.state.enabled);
    SetTitle(row.button, row.state.title);
  }
}

// ------------------------------------------------------------ members

TeamMemberPtr TeamInfoWindowController::selectedMember() const {
  // Selection is single-row, so the first selected row is the only one; with none selected the
  // result is null.
  const QModelIndexList rows = members_view_->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : members_->memberAt(rows.front().row());
}

void TeamInfoWindowController::selectMember(const QString& user_id) {
  // A user with no row (-1) clears the selection instead of leaving a stale row selected.
  const int row = members_->rowOf(user_id);
  if (row < 0) {
    members_view_->clearSelection();
    return;
  }
  members_view_->selectRow(row);
}

void TeamInfoWindowController::refreshMember(const QString& user_id) {
  // Buttons follow, because a member's blocked flags and role set the titles and enabling.
  members_->refreshMember(team_id_, user_id);
  updateButtons();
}

void TeamInfoWindowController::teamCommand(int type, const QString& user_id) {
  // The command's user is compared with the current user to choose the effect; an empty user id
  // never matches.
  switch (TeamInfoCommandEffectFor(type, user_id == VELAUtil::getCurrentUserId())) {
    case TeamInfoCommandEffect::kFillAll:
      fillAll();
      break;
    case TeamInfoCommandEffect::kClose:
      close();
      break;
    case TeamInfoCommandEffect::kReloadMembers:
      fillMembersTab();
      break;
    case TeamInfoCommandEffect::kRefreshMember:
      refreshMember(user_id);
      break;
    case TeamInfoCommandEffect::kNone:
      break;
  }
}

void TeamInfoWindowController::onViewProfile() {
  if (TeamMemberPtr member = selectedMember()) VELAUtil::PopupContactInfoWindow(member->userID);
}

void TeamInfoWindowController::onBlockByMe() {
  if (TeamMemberPtr member = selectedMember()) {
    // Toggles the selected member's current flag. Because announce is true, the stored change
    // posts the update-team-user notification, and this window's observer then refreshes that row.
    TeamHelper::blockUserByMe(member->userID, team_id_, !member->isBlockedByMe, true);
  }
}

void TeamInfoWindowController::onInvite() {
  // Invite only shows an alert; nothing is sent.
  UiPrompts::current().showAlert(this, Text("TEAM_INVITE_MESSAGE"));
}

void TeamInfoWindowController::onKick() {
  TeamMemberPtr member = selectedMember();
  if (!member) return;
  // Copies are taken so that a later answer acts on the member shown in the prompt, even if the
  // selection or the window has changed meanwhile.
  const QString user_id = member->userID, team_id = team_id_;
  const QString message =
      FormatText(Text("TEAM_KICK_USER_WARNING"),
                 {member->nickname, team_info_ ? team_info_->teamName : QString(), team_id_});
  UiPrompts::current().askOkCancel(this, message, [user_id, team_id](bool ok) {
    if (ok) TeamHelper::kickUser(user_id, team_id);
  });
}

void TeamInfoWindowController::onBan() {
  if (TeamMemberPtr member = selectedMember()) {
    TeamHelper::blockUserInTeam(member->userID, team_id_, !member->isBlockedInTeam);
  }
}

void TeamInfoWindowController::onSetAdmin() {
  TeamMemberPtr member = selectedMember();
  if (!member) return;
  // An administrator row sends a removal and any other row sends an addition. The owner's own row
  // never reaches this, because the button is disabled there.
  if (member->userType == kTeamMemberAdmin) {
    TeamHelper::delTeamAdmin(member->userID, team_id_);
  } else {
    TeamHelper::addTeamAdmin(member->userID, team_id_);
  }
}

// ------------------------------------------------------------ saving

TeamOwnCardEdit TeamInfoWindowController::cardEdit() const {
  TeamOwnCardEdit card;
  card.name = card_name_->text();
  // currentIndex is -1 with no item, and max turns that into 0 (unknown).
  card.gender = static_cast<unsigned>(std::max(0, card_gender_->currentIndex()));
  card.telephone = card_tel_->text();
  card.email = card_email_->text();
  card.address = card_address_->text();
  card.memo = card_memo_->toPlainText();
  // checkedId is -1 when no mode button is checked, and that -1 is sent with the card as it is.
  card.messageMode = mode_->checkedId();
  return card;
}

TeamRowEdit TeamInfoWindowController::rowEdit() const {
  TeamRowEdit row;
  row.authType = auth_->checkedId();
  row.name = name_->text();
  row.description = description_->toPlainText();
  row.board = board_->toPlainText();
  return row;
}

void TeamInfoWindowController::save() {
  // A part the server did not take shows the stored values again, unless
  // the user has changed that part since (the server's pushes bring what
  // it took), and an alert says so, also after Save and exit.
  using Self = TeamInfoWindowController;
  // Every member sends the own card, with the message mode checked in the settings tab.
  const TeamOwnCardEdit card = cardEdit();
  TeamInfoCore::current().updateOwnCard(
      team_id_, card, WhenEditNotTaken<Self>(this, "EDIT_NOT_TAKEN_TEAM_CARD", [card](Self* self) {
        if (self->cardEdit() != card) return;
        self->fillCardTab();
        self->fillMessageMode();
      }));
  // Roles are checked again at save time. Non-managers stop after the card, so their read-only
  // team fields are never sent.
  is_admin_ = TeamHelper::isTeamAdmin(team_id_, VELAUtil::getCurrentUserId());
  if (!is_admin_) return;
  const TeamRowEdit row = rowEdit();
  // The board comes back as an update that names nobody: noted as hers.
  TeamCommandRouter::noteOwnBoardEdit(team_id_, row.board);
  TeamInfoCore::current().updateTeamRow(
      team_id_, row, WhenEditNotTaken<Self>(this, "EDIT_NOT_TAKEN_TEAM_INFO", [row](Self* self) {
        if (self->rowEdit() != row) return;
        // team_info_ is read again first, because fillInfoTab takes the name and description from
        // it.
        self->team_info_ = TeamHelper::getTeamInfoByIDFromDocument(self->team_id_);
        self->fillInfoTab();
        // The auth type was sent with the row, so it is shown again together with it.
        self->fillAuthType();
      }));
}

void TeamInfoWindowController::onApply() { save(); }

void TeamInfoWindowController::onSaveAndExit() {
  save();
  // save posts its changes and returns, so the window closes at once; any not-taken alert comes
  // later.
  close();
}

// ------------------------------------------------------------ window

void TeamInfoWindowController::setClientHeight(int height, bool animated) {
  // target_height_ is updated at once, even while an animation toward it is still running.
  target_height_ = height;
  // A running animation is stopped and scheduled for deletion, so two animations never resize the
  // window together.
  if (animation_) {
    animation_->stop();
    animation_->deleteLater();
    animation_ = nullptr;
  }
  // No animation is needed when the height already matches.
  if (!animated || this->height() == height) {
    setFixedSize(kWidth, height);
    return;
  }
  // Qt's y is the top edge: a new height leaves it where it is.
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kAnimationMs);
  animation_->setStartValue(this->height());
  animation_->setEndValue(height);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFixedSize(kWidth, value.toInt()); });
  animation_->start();
}

void TeamInfoWindowController::resizeEvent(QResizeEvent* event) {
  TeamAutoReleaseWindowController::resizeEvent(event);
  const int bar = buttons_bar_->sizeHint().height();
  // Tabs get an 8-pixel margin above the button bar. max keeps their height at 0 or more: a
  // 30-pixel window with a 40-pixel bar gives 0, not -18.
  tabs_->setGeometry(8, 8, width() - 16, std::max(0, height() - bar - 8));
  buttons_bar_->setGeometry(0, height() - bar, width(), bar);
}

void TeamInfoWindowController::closeEvent(QCloseEvent* event) {
  unregister();
  TeamAutoReleaseWindowController::closeEvent(event);
}

void TeamInfoWindowController::unregister() {
  // closeEvent and the destructor both call this; only the first call does the work.
  if (unregistered_) return;
  unregistered_ = true;
  // The window is unregistered by its team id.
  WindowsManager::sharedManager()->unregisterWithWindowID(team_id_);
  NotificationCenter::defaultCenter().removeObservers(this);
}
