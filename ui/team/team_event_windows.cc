/*
 * Builds the three team event windows and hands them to the unread manager. TeamEventWindowBase
 * holds the default button and the key handling, plus static helpers that make plain-text labels
 * and read-only text views. Each subclass constructor reads names and messages through TeamHelper,
 * lays out its controls, sets the tab order and focuses its default button. Join, Allow and Refuse
 * call the matching TeamHelper answer and then close the window; the notice window's button only
 * closes it. InstallTeamEventWindows registers one factory per window kind with UnreadMsgManager.
 */
#include "ui/team/team_event_windows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/common/localized_strings.h"
#include "ui/platform/accessibility.h"
#include "ui/team/team_helper.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/views.h"
#include "ui/widgets/plain_text.h"

namespace {

QString Text(const char* key) { return LocalizedString(key); }

// Reads the team's current name from the document. When TeamHelper returns no info, which happens
// without the team service, it shows the raw team id instead.
QString TeamNameNow(const QString& team_id) {
  const std::shared_ptr<TeamInfo> info = TeamHelper::getTeamInfoByIDFromDocument(team_id);
  return info ? info->teamName : team_id;
}

// A member's display name in the team; the user id when nobody can say.
QString MemberName(const QString& user_id, const QString& team_id) {
  const std::shared_ptr<TeamMember> member = TeamHelper::getTeamMemberByID(user_id, team_id);
  // An empty nickname counts as unknown. Without the service, a requester's nickname label
  // therefore shows their user id.
  return member && !member->nickname.isEmpty() ? member->nickname : user_id;
}

// Sets autoDefault off so that only the button passed to setDefaultButton is marked as default.
// The accessible name copies the localized caption.
QPushButton* MakeButton(QWidget* parent, const QString& object_name, const char* key) {
  auto* button = new QPushButton(Text(key), parent);
  button->setObjectName(object_name);
  button->setAccessibleName(button->text());
  button->setAutoDefault(false);
  return button;
}

QHBoxLayout* ButtonRow(QPushButton* first, QPushButton* second) {
  auto* row = new QHBoxLayout;
  // The leading stretch pushes the buttons to the right edge. A null button is skipped, which lets
  // the notice window pass a single button.
  row->addStretch(1);
  if (first) row->addWidget(first);
  if (second) row->addWidget(second);
  return row;
}

}  // namespace

// ------------------------------------------------------------ base

TeamEventWindowBase::TeamEventWindowBase(QWidget* parent) : TeamAutoReleaseWindowController(parent) {
  setMinimumWidth(360);
}

// Only the stored pointer drives Return handling in keyPressEvent; setDefault(true) only marks the
// button. Passing null makes Return fall through to the base class.
void TeamEventWindowBase::setDefaultButton(QPushButton* button) {
  default_button_ = button;
  if (button) button->setDefault(true);
}

QPlainTextEdit* TeamEventWindowBase::makeTextView(QWidget* parent, const QString& name,
                                                  const QString& text, const QColor& color) {
  auto* view = new QPlainTextEdit(parent);
  view->setObjectName(name);
  view->setReadOnly(true);
  view->setPlainText(text);
  // Tab moves focus out of the view instead of being typed. StrongFocus keeps the read-only text
  // reachable from the keyboard.
  view->setTabChangesFocus(true);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setFocusPolicy(Qt::StrongFocus);
  QPalette pal = view->palette();
  // An invalid colour, as the invitation window passes with QColor(), takes
  // accessibility::readOnlyTextColor for this palette. The tests check that text for a contrast of
  // at least 4.5:1 against the base colour.
  pal.setColor(QPalette::Text, color.isValid() ? color : accessibility::readOnlyTextColor(pal));
  view->setPalette(pal);
  // Caps the view at 96 pixels, so a long message scrolls instead of growing the window.
  view->setMaximumHeight(96);
  return view;
}

QLabel* TeamEventWindowBase::makeLabel(QWidget* parent, const QString& object_name,
                                       const QString& text) {
  auto* label = new QLabel(parent);
  label->setObjectName(object_name);
  // The label shows VisibleName(text) as plain text, while the accessible name gets the raw text.
  // Markup such as "<b>" in a user's name therefore appears literally.
  SetPlainText(label, VisibleName(text));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Together with keyboard selection, StrongFocus puts the label in the tab chain. This is why the
  // focus walk in the tests includes the title.
  label->setFocusPolicy(Qt::StrongFocus);
  label->setAccessibleName(text);
  return label;
}

void TeamEventWindowBase::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Key events that the focused child does not consume propagate here. In the tests, Return
  // pressed in the read-only text view still clicks Join. Without a default button, Return goes to
  // the base class.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && default_button_) {
    default_button_->click();
    event->accept();
    return;
  }
  if (key == Qt::Key_Escape) {
    // close() ends the window without sending any answer. Deletion follows through
    // WA_DeleteOnClose, which the opener sets.
    close();
    event->accept();
    return;
  }
  TeamAutoReleaseWindowController::keyPressEvent(event);
}

// ------------------------------------------------------------ invitation

TeamVerifyInvitationWindowController::TeamVerifyInvitationWindowController(
    const QString& team_id, const QString& inviter_id, QWidget* parent)
    : TeamEventWindowBase(parent), invite_team_id_(team_id), invite_user_id_(inviter_id) {
  setObjectName(QStringLiteral("TeamVerifyInvitationWindow"));
  setWindowTitle(Text("TEAM_INVITE_WINDOW_TITLE"));
  setAccessibleName(windowTitle());
  // The title formats the inviter's display name and the team's current name. For example, "Bob
  // <b>B</b>" and "Team <One>" give "Bob <b>B</b> invites you to join the team Team <One>".
  title_ = makeLabel(this, QStringLiteral("teamInvitationTitleTextField"),
                     FormatText(Text("TEAM_INVITE_USER_TITLE"),
                                {MemberName(inviter_id, team_id), TeamNameNow(team_id)}));
  // The invitation text is read for the current user (the invitee) rather than the inviter.
  content_ = makeTextView(
      this, QStringLiteral("teamInvitationContentTextView"),
      TeamHelper::getTeamInviteMessageOfUser(VELAUtil::getCurrentUserId(), team_id), QColor());
  content_->setAccessibleName(Text("TEAM_INVITE_MESSAGE_NAME"));
  join_ = MakeButton(this, QStringLiteral("teamJoinButton"), "TEAM_JOIN_BUTTON");
  refuse_ = MakeButton(this, QStringLiteral("teamRefuseButton"), "TEAM_REFUSE_BUTTON");
  setDefaultButton(join_);
  // Each lambda captures this and uses this as the connection context, so the connection dies with
  // the window.
  connect(join_, &QPushButton::clicked, this, [this] { onJoin(); });
  connect(refuse_, &QPushButton::clicked, this, [this] { onRefuse(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addWidget(content_);
  // Refuse sits left and Join right. The tab order then runs title, content, Refuse, Join.
  layout->addLayout(ButtonRow(refuse_, join_));
  setTabOrder(title_, content_);
  setTabOrder(content_, refuse_);
  setTabOrder(refuse_, join_);
  // Focus starts on Join, so the tab walk begins there and wraps back to the title.
  join_->setFocus(Qt::OtherFocusReason);
}

void TeamVerifyInvitationWindowController::onJoin() {
  // The answer is sent before close(). Without the team service the call does nothing visible and
  // the window still closes.
  TeamHelper::acceptInvite(invite_team_id_);
  close();
}

void TeamVerifyInvitationWindowController::onRefuse() {
  TeamHelper::refuseInvite(invite_team_id_);
  close();
}

// ------------------------------------------------------------ join request

QColor TeamVerifyRequestWindowController::requestTextColor() { return QColor(143, 145, 149); }

TeamVerifyRequestWindowController::TeamVerifyRequestWindowController(
    const QString& team_id, const QString& request_user_id, QWidget* parent)
    : TeamEventWindowBase(parent), team_id_(team_id), user_id_(request_user_id) {
  setObjectName(QStringLiteral("TeamVerifyRequestWindow"));
  setWindowTitle(FormatText(Text("TEAM_DEAL_REQUEST_WINDOW_TITLE"), {VisibleName(TeamNameNow(team_id))}));
  setAccessibleName(windowTitle());

  const std::shared_ptr<TeamMember> member =
      TeamHelper::getTeamMemberByID(request_user_id, team_id);
  // An unknown requester falls back to portrait number 1.
  const int portrait_number = member ? static_cast<int>(member->portrait) : 1;
  portrait_ = new QLabel(this);
  portrait_->setObjectName(QStringLiteral("requestUserPortraitImageView"));
  portrait_->setAccessibleName(Text("TEAM_REQUEST_USER_PORTRAIT"));
  // Scales the portrait for the screen's device pixel ratio.
  portrait_->setPixmap(middleFormattedPortrait(VELAUtil::getImageFromPortrait(portrait_number),
                                               devicePixelRatioF()));
  nickname_ = makeLabel(this, QStringLiteral("requestUserNicknameTextField"),
                        MemberName(request_user_id, team_id));
  user_id_field_ = makeLabel(this, QStringLiteral("requestUserIDTextField"), request_user_id);
  // The request text always uses requestTextColor, unlike the invitation text, which uses the
  // accessibility default.
  post_ = makeTextView(this, QStringLiteral("requestUserPostTextView"),
                       TeamHelper::getTeamRequestMessageOfUser(request_user_id, team_id),
                       requestTextColor());
  post_->setAccessibleName(Text("TEAM_REQUEST_MESSAGE"));
  allow_ = MakeButton(this, QStringLiteral("teamAllowButton"), "TEAM_ALLOW_BUTTON");
  refuse_ = MakeButton(this, QStringLiteral("teamRefuseButton"), "TEAM_REFUSE_BUTTON");
  setDefaultButton(allow_);
  connect(allow_, &QPushButton::clicked, this, [this] { onAllow(); });
  connect(refuse_, &QPushButton::clicked, this, [this] { onRefuse(); });

  auto* who = new QGridLayout;
  // The portrait spans both rows beside the nickname and the id. Column 1 stretches to take the
  // spare width.
  who->addWidget(portrait_, 0, 0, 2, 1, Qt::AlignTop);
  who->addWidget(nickname_, 0, 1);
  who->addWidget(user_id_field_, 1, 1);
  who->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(who);
  layout->addWidget(post_);
  layout->addLayout(ButtonRow(refuse_, allow_));
  // The portrait label is left out of the tab order; only the texts and buttons are listed.
  setTabOrder(nickname_, user_id_field_);
  setTabOrder(user_id_field_, post_);
  setTabOrder(post_, refuse_);
  setTabOrder(refuse_, allow_);
  allow_->setFocus(Qt::OtherFocusReason);
}

void TeamVerifyRequestWindowController::onAllow() {
  TeamHelper::acceptRequest(team_id_, user_id_);
  close();
}

void TeamVerifyRequestWindowController::onRefuse() {
  // The refusal always passes an empty reason. The tests expect that empty reason to be encoded in
  // the sent frame.
  TeamHelper::refuseRequest(team_id_, user_id_, QString());
  close();
}

// ------------------------------------------------------------ notice

QString TeamCommandWindowController::teamNameOf(const UnreadTeamObj& event) {
  // The stored name is replaced when it is empty or equals the id. For example, a stored name of
  // "T1" for team T1 becomes the current name "Team <One>".
  if (event.teamName.isEmpty() || event.teamName == event.teamID) return TeamNameNow(event.teamID);
  return event.teamName;
}

QString TeamCommandWindowController::contentOf(const UnreadTeamObj& event) {
  const QString team = teamNameOf(event);
  switch (event.teamCommand) {
    // For type 1 the extra data holds the id of the member who acted, and that id is resolved to a
    // display name.
    case 1:
      return FormatText(Text("TEAM_KICKED_BY_ADMIN"),
                        {MemberName(event.extraData, event.teamID), team});
    case 3: return FormatText(Text("TEAM_DROPED"), {team});
    case 7:
    // Types 7 and 8 share one text.
    case 8: return FormatText(Text("TEAM_I_JOIN_THE_TEAM"), {team});
    case 9:
      // For type 9 the event's user id is the person who declined the invitation.
      return FormatText(Text("TEAM_USER_REFUSE_MY_INVITATION"),
                        {MemberName(event.userID, event.teamID), team});
    case 10: return FormatText(Text("TEAM_ADMIN_REFUSE_MY_REQUEST"), {team});
    // Any other type (the tests use 4 and 16) yields an empty line.
    default: return QString();
  }
}

TeamCommandWindowController::TeamCommandWindowController(const UnreadTeamObj& event,
                                                         QWidget* parent)
    : TeamEventWindowBase(parent), team_obj_(event) {
  setObjectName(QStringLiteral("TeamCommandWindow"));
  setWindowTitle(FormatText(Text("TEAM_COMMAND_MESSAGE_TITLE"), {VisibleName(teamNameOf(event))}));
  setAccessibleName(windowTitle());
  const QString content = contentOf(event);
  content_ = makeLabel(this, QStringLiteral("contentTextField"), content);
  // makeLabel copied the empty text into the accessible name, so a generic name is set here to
  // keep the label announced.
  if (content.isEmpty()) content_->setAccessibleName(Text("TEAM_COMMAND_CONTENT"));
  close_ = MakeButton(this, QStringLiteral("closeButton"), "TEAM_CLOSE_BUTTON");
  setDefaultButton(close_);
  // Close is wired straight to QWidget::close and sends nothing.
  connect(close_, &QPushButton::clicked, this, &QWidget::close);

  auto* layout = new QVBoxLayout(this);
  // The stretch factor of 1 lets the label take any extra height above the button row.
  layout->addWidget(content_, 1);
  layout->addLayout(ButtonRow(close_, nullptr));
  setTabOrder(content_, close_);
  close_->setFocus(Qt::OtherFocusReason);
}

void InstallTeamEventWindows() {
  TeamEventWindowFactories factories;
  // The factories create windows without a parent. The manager owns them, and the tests check that
  // WA_DeleteOnClose is set on each.
  factories.invitation = [](const QString& team_id, const QString& inviter_id) -> QWidget* {
    return new TeamVerifyInvitationWindowController(team_id, inviter_id);
  };
  factories.request = [](const QString& team_id, const QString& user_id) -> QWidget* {
    return new TeamVerifyRequestWindowController(team_id, user_id);
  };
  factories.command = [](const UnreadTeamObj& event) -> QWidget* {
    return new TeamCommandWindowController(event);
  };
  // The factories are moved into the manager. The tests undo the install by passing an empty set.
  UnreadMsgManager::setTeamEventWindowFactories(std::move(factories));
}
