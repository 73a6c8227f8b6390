// The team event windows on the real team service over the fake link: what
// each shows, the commands their buttons send (byte for byte), the keys, the
// logout, and how the unread list opens them once installed.
#include "ui/team/team_event_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "biz/core/testing/wire_bytes.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/std_text.h"
#include "ui/platform/accessibility.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/screenshot.h"

namespace {

using namespace zem_notify;
using zem_test::LeU32;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

// Four users: the first must be the current user, since the invitation text shown is stored on
// that row. The others are the owner, a plain member, and a requester with a non-member role.
constexpr char kMe[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
constexpr char kDave[] = "dave@demo.zem";

using zem_text::Q;

// Runs the deletes of windows that closed.
void Settle() {
  // DeferredDelete events posted by WA_DeleteOnClose are not run by processEvents outside an event
  // loop, so they are sent explicitly first. After this, the QPointers to closed windows read
  // null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Tabs through |window| from its first control and gives the names of every
// control the keyboard reaches, once round.
QStringList FocusWalk(QWidget* window) {
  QStringList names;
  // Starts from the widget each constructor focused, which is the default button.
  QWidget* first = window->focusWidget();
  if (!first) return names;
  QWidget* at = first;
  do {
    // A control with no accessible name is reported as "<unnamed objectName>", so tests can spot
    // it.
    names << (at->accessibleName().isEmpty() ? QStringLiteral("<unnamed %1>").arg(at->objectName())
                                             : at->accessibleName());
    at = at->nextInFocusChain();
    // Skips widgets in the chain that Tab cannot reach, such as the portrait label.
    while (at && at != first && (at->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
      at = at->nextInFocusChain();
  } while (at && at != first && names.size() < 20);
  return names;
}

class TeamEventWindowsTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    vela_->RegisterService(new TeamService());
    vela_->RegisterService(new PresService());
    Property info;
    // Angle brackets in the team name prove that each label renders plain text.
    info.SetString(kTeamInfoName, "Team <One>");
    info.SetString(kTeamInfoOwner, kBob);
    info.SetString(kTeamInfoValid, "1");
    vela_->SetDocItem(kTeamInfoDataset, "T1", info, false);
    // The invitation text contains markup, so the test can check that it is shown verbatim.
    Member(kMe, kTeamRoleMember, "", kTeamUserInviteMsg, "<i>join us</i>");
    Member(kBob, kTeamRoleOwner, "Bob <b>B</b>");
    Member(kCarol, kTeamRoleMember, "Carol C");
    Member(kDave, kTeamRoleNotMember3, "Dave D", kTeamUserRequestMsg, "let me in & <stay>");
    // Discards frames sent during setup, so each test sees only what its own windows send.
    TakeSent();
    Heard();
  }

  void Member(const std::string& user, uint32_t role, const std::string& card_name,
              uint32_t extra_tag = 0, const std::string& extra = "") {
    Property row;
    row.SetUint32(kTeamUserRole, role);
    row.SetString(kTeamUserValid, "1");
    // A member with an empty card name gets no card name field, so the first member's display name
    // comes from elsewhere.
    if (!card_name.empty()) row.SetString(kTeamUserCardName, card_name);
    // An extra_tag of 0 means no extra field.
    if (extra_tag) row.SetString(extra_tag, extra);
    // Member rows are keyed as "team:user".
    vela_->SetDocItem(kTeamListDataset, "T1:" + user, row, false);
  }

  template <typename W>
  QPointer<W> Open(W* window) {
    // Sets the same delete-on-close attribute the unread manager does. The returned QPointer goes
    // null once Settle runs the delete.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return QPointer<W>(window);
  }
};

TEST_F(TeamEventWindowsTest, InvitationShowsPlainTextsAndAnswersWith13Or14) {
  auto join = Open(new TeamVerifyInvitationWindowController(Q("T1"), Q(kBob)));
  EXPECT_EQ(Q("Bob <b>B</b> invites you to join the team Team <One>"),
            join->titleTextField()->text());
  // The raw text contains "<b>", so a rich-text label would differ from the expected string.
  EXPECT_EQ(Qt::PlainText, join->titleTextField()->textFormat());
  EXPECT_EQ(Q("<i>join us</i>"), join->contentTextView()->toPlainText());
  EXPECT_TRUE(join->contentTextView()->isReadOnly());
  // Read-only text that can be read: 4.5:1 or more on its background.
  const QPalette shown = join->contentTextView()->palette();
  EXPECT_GE(accessibility::contrastRatio(shown.color(QPalette::Active, QPalette::Text),
                                         shown.color(QPalette::Active, QPalette::Base)),
            4.5);
  EXPECT_EQ(join->joinButton(), join->defaultButton());
  // The walk starts at Join (the focused default button), then wraps to the title, the message
  // view and Refuse.
  EXPECT_EQ(QStringList({Q("Join"), join->titleTextField()->text(), Q("Invitation message"),
                         Q("Refuse")}),
            FocusWalk(join));
  zem_test::SaveScreenshot(join, QStringLiteral("team-event-offscreen-invitation"));

  // Return in the text view still joins.
  join->contentTextView()->setFocus();
  // The key goes to the read-only view and must still reach the window's Return handling.
  QTest::keyClick(join->contentTextView(), Qt::Key_Return);
  Settle();
  EXPECT_TRUE(join.isNull());

  auto refuse = Open(new TeamVerifyInvitationWindowController(Q("T1"), Q(kBob)));
  refuse->refuseButton()->click();
  Settle();
  EXPECT_TRUE(refuse.isNull());
  // Join sends command 13 and Refuse sends 14. Each frame carries only the team id as a
  // variable-length string.
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{{60, 13, "", VarStr("T1")},
                                                 {60, 14, "", VarStr("T1")}}));
}

TEST_F(TeamEventWindowsTest, RequestShowsTheRequesterAndAnswersWith16Or17WithAnEmptyReason) {
  auto allow = Open(new TeamVerifyRequestWindowController(Q("T1"), Q(kDave)));
  EXPECT_EQ(Q("Request to Join Team <One>"), allow->windowTitle());
  // The nickname comes from the requester's card name.
  EXPECT_EQ(Q("Dave D"), allow->nicknameTextField()->text());
  EXPECT_EQ(Q(kDave), allow->userIDTextField()->text());
  EXPECT_FALSE(allow->portraitImageView()->pixmap().isNull());
  EXPECT_EQ(Q("let me in & <stay>"), allow->postTextView()->toPlainText());
  // Must equal requestTextColor exactly, not the accessibility default.
  EXPECT_EQ(QColor(143, 145, 149),
            allow->postTextView()->palette().color(QPalette::Active, QPalette::Text));
  EXPECT_EQ(allow->allowButton(), allow->defaultButton());
  for (const QString& name : FocusWalk(allow)) EXPECT_FALSE(name.startsWith(Q("<unnamed")));
  zem_test::SaveScreenshot(allow, QStringLiteral("team-event-offscreen-request"));
  // Enter on the keypad counts the same as Return.
  QTest::keyClick(allow, Qt::Key_Enter);
  Settle();
  EXPECT_TRUE(allow.isNull());

  auto refuse = Open(new TeamVerifyRequestWindowController(Q("T1"), Q(kDave)));
  refuse->refuseButton()->click();
  Settle();
  EXPECT_TRUE(refuse.isNull());
  // Allow sends the team id then the user id. The refusal sends the team id, a zero, a property
  // holding the empty reason, and then the user id.
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {60, 16, "", VarStr("T1") + VarStr(kDave)},
                {60, 17, "", VarStr("T1") + LeU32(0) + PropertyBytes({{0x3C0071, ""}}) +
                                 VarStr(kDave)},
            }));
}

TEST_F(TeamEventWindowsTest, NoticeTellsWhatHappenedPerType) {
  struct Case {
    int type;
    const char* team_name;  // as stored with the event
    const char* user;
    const char* extra;
    const char* title;
    const char* content;
  };
  // Stored names "T1" and "" fall back to the current name "Team <One>"; "Old Name" is kept as
  // stored. Types 4 and 16 have no text.
  const Case cases[] = {
      {1, "Old Name", kMe, kBob, "Team Old Name", "Bob <b>B</b> removed you from the team Old Name."},
      {3, "T1", kMe, "", "Team Team <One>", "The team Team <One> was dismissed."},
      {7, "Old Name", kMe, "", "Team Old Name", "You have joined the team Old Name."},
      {8, "", kMe, "", "Team Team <One>", "You have joined the team Team <One>."},
      {9, "Old Name", kCarol, "", "Team Old Name",
       "Carol C declined your invitation to the team Old Name."},
      {10, "Old Name", kMe, "", "Team Old Name",
       "Your request to join the team Old Name was declined."},
      {4, "Old Name", kMe, "", "Team Old Name", ""},
      {16, "Old Name", kMe, "", "Team Old Name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    UnreadTeamObj event;
    event.teamID = Q("T1");
    event.teamName = Q(c.team_name);
    event.userID = Q(c.user);
    event.extraData = Q(c.extra);
    event.teamCommand = c.type;
    auto window = Open(new TeamCommandWindowController(event));
    EXPECT_EQ(Q(c.title), window->windowTitle());
    EXPECT_EQ(Q(c.content), window->contentTextField()->text());
    EXPECT_EQ(Qt::PlainText, window->contentTextField()->textFormat());
    // Even an empty line must have an accessible name.
    EXPECT_FALSE(window->contentTextField()->accessibleName().isEmpty());
    EXPECT_EQ(window->closeButton(), window->defaultButton());
    if (c.type == 1) zem_test::SaveScreenshot(window, QStringLiteral("team-event-offscreen-notice"));
    // Return clicks Close, the notice's default button.
    QTest::keyClick(window, Qt::Key_Return);
    Settle();
    EXPECT_TRUE(window.isNull());
  }
  // No notice window sends anything.
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(TeamEventWindowsTest, EscapeAndLogoutCloseWithoutAnswering) {
  UnreadTeamObj event;
  event.teamID = Q("T1");
  event.teamCommand = 3;
  auto invitation = Open(new TeamVerifyInvitationWindowController(Q("T1"), Q(kBob)));
  auto request = Open(new TeamVerifyRequestWindowController(Q("T1"), Q(kDave)));
  auto notice = Open(new TeamCommandWindowController(event));
  // Escape closes only the window that receives it; the request window stays open.
  QTest::keyClick(invitation, Qt::Key_Escape);
  Settle();
  EXPECT_TRUE(invitation.isNull());
  EXPECT_FALSE(request.isNull());

  invitation = Open(new TeamVerifyInvitationWindowController(Q("T1"), Q(kBob)));
  // The logout notification closes every open team event window at once, including the request and
  // notice windows opened earlier.
  NotificationCenter::defaultCenter().postNotification(QLatin1String(menu_logout));
  Settle();
  EXPECT_TRUE(invitation.isNull());
  EXPECT_TRUE(request.isNull());
  EXPECT_TRUE(notice.isNull());
  // Neither Escape nor logout sends an answer.
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(TeamEventWindowsTest, UnreadListOpensTheInstalledWindowPerType) {
  InstallTeamEventWindows();
  UnreadMsgManager manager;
  manager.initListemEvents();
  auto post = [](int type, const char* user, const char* extra) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(vela_notification_team_status_bar), nullptr,
        {{QLatin1String(team_command_type), type},
         {QLatin1String(team_command_team_id), Q("T1")},
         {QLatin1String(team_command_user_id), Q(user)},
         {QLatin1String(team_command_team_name), Q("T1")},
         {QLatin1String(team_command_extra_data), Q(extra)}});
  };
  // For type 6 the inviter is passed as extra data; for type 5 the requester is the user id.
  post(6, kMe, kBob);
  post(5, kDave, "");
  post(3, kMe, "");
  // Opens one window per pending event through the installed factories.
  manager.showTeamSystemMessageViewController();
  std::vector<QWidget*> opened;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<TeamEventWindowBase*>(w)) opened.push_back(w);
  ASSERT_EQ(3u, opened.size());
  int invitations = 0, requests = 0, notices = 0;
  for (QWidget* w : opened) {
    if (auto* i = qobject_cast<TeamVerifyInvitationWindowController*>(w)) {
      ++invitations;
      EXPECT_EQ(Q(kBob), i->inviteUserID());  // the inviter is the extra data
    } else if (auto* r = qobject_cast<TeamVerifyRequestWindowController*>(w)) {
      ++requests;
      EXPECT_EQ(Q(kDave), r->userID());
    } else if (qobject_cast<TeamCommandWindowController*>(w)) {
      ++notices;
    }
    EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
  }
  EXPECT_EQ(1, invitations);
  EXPECT_EQ(1, requests);
  EXPECT_EQ(1, notices);
  // Closes the windows and removes the factories, so later tests start without them.
  NotificationCenter::defaultCenter().postNotification(QLatin1String(menu_logout));
  Settle();
  UnreadMsgManager::setTeamEventWindowFactories({});
}

// Runs without the fixture, so no team service is registered.
TEST(TeamEventWindowsNoCoreTest, ButtonsOnlyCloseWithoutTheService) {
  QPointer<TeamVerifyInvitationWindowController> invitation =
      new TeamVerifyInvitationWindowController(Q("T1"), Q(kBob));
  QPointer<TeamVerifyRequestWindowController> request =
      new TeamVerifyRequestWindowController(Q("T1"), Q(kDave));
  for (QWidget* w : {static_cast<QWidget*>(invitation), static_cast<QWidget*>(request)}) {
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
  }
  // With no member record, the nickname falls back to the user id.
  EXPECT_EQ(Q(kDave), request->nicknameTextField()->text());  // nobody knows a name
  invitation->joinButton()->click();
  request->refuseButton()->click();
  Settle();
  EXPECT_TRUE(invitation.isNull());
  EXPECT_TRUE(request.isNull());
}

}  // namespace
