#include "ui/mainwindow/main_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/preference/preference_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/mainwindow/main_window_panes.h"
#include "ui/mainwindow/right_view_controller.h"
#include "ui/mainwindow/title_view_controller.h"
#include "ui/session/message_editor.h"
#include "ui/session/session_view_controller.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_fields.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"

namespace {

// A right pane that records what the window asks of it; two fields, so its
// keyboard stop is more than one widget.
class RecordingRightPane : public QWidget, public MainWindowRightPane {
 public:
  // Two line edits give the pane two Tab stops, so the tests can see the chain pass through it and
  // on to the end.
  RecordingRightPane() {
    auto* layout = new QVBoxLayout(this);
    first = new QLineEdit(this);
    second = new QLineEdit(this);
    layout->addWidget(first);
    layout->addWidget(second);
  }
  void showRightViewByTag(int tag) override { calls << QStringLiteral("tag %1").arg(tag); }
  void openSessionViewWithSessionID(const QString& id, int type) override {
    calls << QStringLiteral("session %1 %2").arg(id).arg(type);
  }
  void openBroadcaseViewWithSessionID(const QString& id, int type) override {
    calls << QStringLiteral("broadcast %1 %2").arg(id).arg(type);
  }
  // Counts layout requests, so tests can see that resizes and divider drags reach the pane.
  void repositionSubviews() override { ++repositions; }

  QLineEdit* first;
  QLineEdit* second;
  QStringList calls;
  int repositions = 0;
};

class RecordingLeftPane : public QLineEdit, public MainWindowLeftPane {
 public:
  void updateSessionDataByID(const QString& id, int type, bool need_history) override {
    calls << QStringLiteral("update %1 %2 %3").arg(id).arg(type).arg(need_history);
  }
  QStringList calls;
};

// The next widget Tab reaches from |from|.
QWidget* NextTabStop(QWidget* from) {
  // Skips widgets that take no Tab focus or are hidden in the window. It returns null if the chain
  // ends, or |from| itself if the walk comes back round.
  QWidget* next = from->nextInFocusChain();
  while (next && next != from &&
         !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(from->window())))
    next = next->nextInFocusChain();
  return next;
}

class MainWindowControllerTest : public ::testing::Test {
 protected:
  // Every "play sound" notification appends its sound type to sounds_; the observer is owned by
  // observer_ so TearDown can remove it.
  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(zem_notify::vela_notificaiton_play_sound), nullptr,
        [this](const Notification& n) {
          sounds_ << n.user_info.value(QString::fromLatin1(zem_notify::play_sound_type)).toString();
        },
        &observer_);
  }
  // Removes everything registered with observer_, including the per-test observers, so no lambda
  // outlives the test's locals.
  void TearDown() override { NotificationCenter::defaultCenter().removeObservers(&observer_); }

  // The harness succeeds only if both services register; SetUp asserts that through ok().
  zem_test::CoreHarness core_{"alice@demo.zem", [](IVela* vela) {
                                return vela->RegisterService(new PresService()) &&
                                       vela->RegisterService(new PreferenceService());
                              }};
  // Records what the sound player actually played, as opposed to what was asked for.
  zem_test::RecordingSoundSink sink_;
  QObject observer_;
  QStringList sounds_;
};

// "online" is asked for another user who is online, never for oneself.
TEST_F(MainWindowControllerTest, ContactOnlineSound) {
  MainWindowController window;
  IPresService* pres = core_.vela()->GetService<IPresService>();
  struct Case {
    const char* user;
    uint32_t presence;
    bool sound;
  };
  // Only another user at presence 1 sounds; the own id and an empty id never do, even at 1.
  const Case cases[] = {{"bob@demo.zem", 1, true},     {"bob@demo.zem", 258, false},
                        {"bob@demo.zem", 257, false},  {"bob@demo.zem", 0, false},
                        {"alice@demo.zem", 1, false},  {"", 1, false}};
  int rows_heard = 0;
  NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(zem_notify::vela_notification_upres_changed), nullptr,
      [&](const Notification&) { ++rows_heard; }, &observer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.user << " " << c.presence);
    // An empty user gets no presence row, only the direct call.
    if (*c.user) {
      // The store's own notice of the row (and its sound) passes first.
      const int before = rows_heard;
      pres->SetUserPres(c.user, c.presence);
      ASSERT_TRUE(QTest::qWaitFor([&] { return rows_heard > before; }, 5000));
      QCoreApplication::processEvents();
    }
    sounds_.clear();
    window.playContactOnlineByUserID(QString::fromLatin1(c.user));
    // The coalesced request is queued, so it is posted only once events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(c.sound ? QStringList{"online"} : QStringList{}, sounds_);
  }
  // From the store: carol comes online and the window hears it.
  sounds_.clear();
  // End to end: the store's row triggers the window's observer, and the queued request arrives
  // within the wait.
  pres->SetUserPres("carol@demo.zem", 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sounds_.isEmpty(); }, 5000));
  EXPECT_EQ(QStringList{"online"}, sounds_);
}

// A presence sync brings thousands of rows in one event-loop turn: "online"
// is asked for (and heard) once per turn, not once per row.
TEST_F(MainWindowControllerTest, OnlineSoundOncePerTurn) {
  MainWindowController window;
  IPresService* pres = core_.vela()->GetService<IPresService>();
  const QString upres = QString::fromLatin1(zem_notify::vela_notification_upres_changed);
  int rows_heard = 0;
  NotificationCenter::defaultCenter().addObserver(upres, nullptr,
                                                  [&](const Notification&) { ++rows_heard; }, &observer_);
  QStringList users;
  for (int i = 0; i < 2000; ++i) {
    users << QStringLiteral("user%1@demo.zem").arg(i);
    // Odd indices are online (1000 users) and even ones are not.
    pres->SetUserPres(users.back().toStdString(), i % 2 ? 1 : 258);
  }
  // The store's own notifications of those rows pass first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows_heard >= 2000; }, 10000));
  QCoreApplication::processEvents();
  sounds_.clear();
  sink_.played.clear();

  const QString key = QString::fromLatin1(zem_notify::ulist_id);
  // Two turns show that the pending flag resets: each turn yields exactly one request.
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    // 2000 rows are posted in one turn; 1000 of them qualify, but only one request is queued.
    for (const QString& user : users)
      NotificationCenter::defaultCenter().postNotification(upres, nullptr, {{key, user}});
    EXPECT_TRUE(sounds_.isEmpty());  // asked at the end of the turn
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList{"online"}, sounds_);
    // The sink shows the request was also played once, not merely posted.
    EXPECT_EQ(QStringList{"online"}, sink_.played);
    sounds_.clear();
    sink_.played.clear();
  }
}

// The title pane on top, 80 pixels; below it the two panes, the left one
// keeping its width as the window grows and giving way only down to 169
// (and taking its width back when there is room again).
TEST_F(MainWindowControllerTest, PanesUnderTheTitlePane) {
  MainWindowController window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(QStringLiteral("ZEM - alice@demo.zem"), window.windowTitle());
  // The title pane spans the window's full width and its top 80 pixels.
  EXPECT_EQ(QRect(0, 0, window.width(), 80), window.titleViewController()->geometry());
  QSplitter* split = window.splitMainWindowView();
  EXPECT_EQ(80, split->y());
  // 169 + 1 + 558 = 728.
  EXPECT_EQ(169 + split->handleWidth() + 558, window.minimumWidth());

  struct Step {
    int window_width;
    int left_width;
  };
  const int left = split->widget(0)->width();
  EXPECT_EQ(220, left);
  // The left pane holds 220 while the window is at least 220 + 1 + 558 = 779 wide. At 728 it gives
  // way to 169, and at 1000 it takes 220 back.
  const Step steps[] = {{1200, left}, {900, left}, {left + 1 + 558, left}, {169 + 1 + 558, 169},
                        {1000, left}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.window_width);
    window.resize(step.window_width, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(step.left_width, split->widget(0)->width());
    // The right pane takes the rest: at 1200 wide that is 1200 − 220 − 1 = 979.
    EXPECT_EQ(step.window_width - step.left_width - split->handleWidth(), split->widget(1)->width());
    EXPECT_EQ(split->height(), split->widget(0)->height());
  }
  zem_test::SaveScreenshot(&window, QStringLiteral("main-window"));
  // The divider cannot squeeze either pane below its least width.
  split->setSizes({10, 2000});
  EXPECT_EQ(169, split->widget(0)->width());
  split->setSizes({2000, 10});
  EXPECT_EQ(558, split->widget(1)->width());
}

// Placeholders until the panes are set; a set view replaces (and deletes)
// the one before, the window owns it, and a right pane hears resizes.
TEST_F(MainWindowControllerTest, SetPaneViews) {
  MainWindowController window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QPointer<QWidget> left_placeholder = window.leftView();
  QPointer<QWidget> right_placeholder = window.rightView();
  ASSERT_TRUE(left_placeholder && right_placeholder);
  EXPECT_EQ(QStringLiteral("leftPanePlaceholder"), left_placeholder->objectName());
  EXPECT_EQ(QStringLiteral("rightPanePlaceholder"), right_placeholder->objectName());
  EXPECT_FALSE(left_placeholder->accessibleName().isEmpty());
  EXPECT_FALSE(right_placeholder->accessibleName().isEmpty());
  EXPECT_TRUE(window.splitMainWindowView()->widget(0)->isAncestorOf(left_placeholder));
  EXPECT_TRUE(window.splitMainWindowView()->widget(1)->isAncestorOf(right_placeholder));

  auto* right = new RecordingRightPane;
  QPointer<QWidget> right_guard = right;
  window.setRightView(right);
  auto* left = new RecordingLeftPane;
  window.setLeftView(left);
  EXPECT_EQ(right, window.rightView());
  EXPECT_EQ(left, window.leftView());
  // The placeholders are removed with deleteLater, so their deletion is waited for in the event
  // loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !left_placeholder && !right_placeholder; }, 5000));
  EXPECT_TRUE(window.splitMainWindowView()->widget(1)->isAncestorOf(right));
  EXPECT_TRUE(right->isVisible());
  EXPECT_EQ(window.splitMainWindowView()->widget(1)->size(), right->size());

  const int before = right->repositions;
  // The resize reaches resizeEvent, which asks the right pane to reposition.
  window.resize(window.width() + 40, window.height());
  QCoreApplication::processEvents();
  EXPECT_GT(right->repositions, before);
  const int after_resize = right->repositions;
  // The divider dragged with the mouse.
  QSplitterHandle* divider = window.splitMainWindowView()->handle(1);
  const int left_width = window.splitMainWindowView()->widget(0)->width();
  // The move is sent directly with the left button held, dragging the divider 30 pixels right; 3
  // pixels of slack absorb the handle's own offset.
  QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(0, 10));
  QMouseEvent drag(QEvent::MouseMove, QPointF(30, 10), QPointF(divider->mapToGlobal(QPoint(30, 10))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(divider, &drag);
  QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(30, 10));
  EXPECT_NEAR(left_width + 30, window.splitMainWindowView()->widget(0)->width(), 3);
  EXPECT_GT(right->repositions, after_resize);

  // Setting the same view again keeps it; a null view is ignored.
  window.setRightView(right);
  window.setRightView(nullptr);
  EXPECT_EQ(right, window.rightView());
  QCoreApplication::processEvents();
  EXPECT_TRUE(right_guard);
}

// Tab runs through the title pane, then the left pane, then the right one
// (whatever order the views were set in).
TEST_F(MainWindowControllerTest, KeyboardOrderThroughThePanes) {
  MainWindowController window;
  auto* right = new RecordingRightPane;
  // The right view is set first, yet Tab still reaches the left pane before the right.
  window.setRightView(right);
  auto* left = new RecordingLeftPane;
  left->setAccessibleName(QStringLiteral("Recent sessions"));
  window.setLeftView(left);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TitleViewController* title = window.titleViewController();
  // The title pane's own chain, ending with msglogButton, then the left pane, then the right
  // pane's two fields.
  const QList<QWidget*> expected = {
      title->portraitButton(),   title->nicknameTextField(), title->signatureTextField(),
      title->loginStatePopupButton(), title->contactSearchField(), title->preferenceButton(),
      title->fileTransButton(),  title->msglogButton(),      left,
      right->first,              right->second};
  for (int i = 0; i + 1 < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i + 1], NextTabStop(expected[i]));
  }
  // The placeholders are keyboard stops too.
  MainWindowController bare;
  bare.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bare));
  EXPECT_EQ(bare.leftView(), NextTabStop(bare.titleViewController()->msglogButton()));
  EXPECT_EQ(bare.rightView(), NextTabStop(bare.leftView()));
}

// Dragging the title pane's background moves the window by the pointer's
// travel.
TEST_F(MainWindowControllerTest, DraggingTheTitlePaneMovesTheWindow) {
  MainWindowController window;
  window.move(100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint start = window.pos();
  QWidget* title = window.titleViewController();
  // A point near the title pane's right edge, where no child widget sits; the assertion below
  // checks that.
  const QPoint grab(title->width() - 5, 5);  // right of the buttons, above the search field
  ASSERT_EQ(title, title->childAt(grab) ? title->childAt(grab) : title);
  QTest::mousePress(title, Qt::LeftButton, {}, grab);
  QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(30, 20)),
                   QPointF(title->mapToGlobal(grab) + QPoint(30, 20)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(title, &move);
  QTest::mouseRelease(title, Qt::LeftButton, {}, grab + QPoint(30, 20));
  // The exact offset holds when the window system does not take the move and the filter moves the
  // window itself.
  EXPECT_EQ(start + QPoint(30, 20), window.pos());
}

// What the rest of the front end asks the window to show reaches the panes;
// a conversation with oneself is never opened (a notice has no such test).
TEST_F(MainWindowControllerTest, ShowRequestsReachThePanes) {
  // Alerts, contact cards and file sends are captured instead of shown or performed.
  zem_test::ScriptedPrompts prompts;
  QStringList cards;
  VELAUtil::setContactInfoWindowMaker([&](const QString& user) {
    cards << user;
    return nullptr;
  });
  QStringList file_peers;
  bool peer_takes_files = true;
  FileTransferHelper::setSendFileToUserHandler([&](const QString& peer) {
    file_peers << peer;
    return peer_takes_files;
  });
  MainWindowController window;
  auto* right = new RecordingRightPane;
  auto* left = new RecordingLeftPane;
  window.setRightView(right);
  window.setLeftView(left);

  const QString update = QString::fromLatin1(zem_notify::kSessionNeedUpdateLeft);
  // The type is stored as uint32, matching the toUInt read in the observer.
  auto session = [](const QString& id, uint32_t type, const QString& flag) {
    return QVariantMap{{QString::fromLatin1(zem_notify::session_view_controller_session_id), id},
                       {QString::fromLatin1(zem_notify::session_view_controller_session_type), type},
                       {QString::fromLatin1(zem_notify::show_sessions_need_update_left), flag}};
  };
  auto member = [](const QString& id, int action) {
    return QVariantMap{{QString::fromLatin1(zem_notify::team_member_user_id), id},
                       {QString::fromLatin1(zem_notify::team_member_select_action), action}};
  };
  struct Case {
    const char* name;
    QVariantMap info;
    QStringList right;
    QStringList left;
  };
  // Covers page tags 1 to 3; sessions with the exact flag, an empty flag and another string; the
  // own id and a case variant of it; type 9 routed to the broadcast view even for the own id; and
  // team actions 0 (chat, including with oneself), 2 (card) and 3 (nothing).
  const Case cases[] = {
      {zem_notify::vela_notification_show_departments, {}, {"tag 1"}, {}},
      {zem_notify::vela_notification_show_contacts, {}, {"tag 2"}, {}},
      {zem_notify::vela_notification_show_teams, {}, {"tag 3"}, {}},
      {zem_notify::vela_notification_show_sessions, session("bob@demo.zem", 0, update),
       {"tag 4", "session bob@demo.zem 0"}, {"update bob@demo.zem 0 0"}},
      {zem_notify::vela_notification_show_sessions, session("2001", 1, QString()),
       {"tag 4", "session 2001 1"}, {}},
      {zem_notify::vela_notification_show_sessions, session("s-9", 2, QStringLiteral("other")),
       {"tag 4", "session s-9 2"}, {}},
      {zem_notify::vela_notification_show_sessions, session("alice@demo.zem", 0, update), {}, {}},
      {zem_notify::vela_notification_show_sessions, session("ALICE@demo.zem", 0, QString()),
       {"tag 4", "session ALICE@demo.zem 0"}, {}},
      {zem_notify::vela_notification_show_sessions, session("77", 9, update),
       {"tag 6", "broadcast 77 9"}, {"update 77 9 0"}},
      {zem_notify::vela_notification_show_sessions, session("alice@demo.zem", 9, QString()),
       {"tag 6", "broadcast alice@demo.zem 9"}, {}},
      {zem_notify::ui_select_team_member, member("bob@demo.zem", 0),
       {"tag 4", "session bob@demo.zem 0"}, {"update bob@demo.zem 0 0"}},
      {zem_notify::ui_select_team_member, member("alice@demo.zem", 0), {}, {}},
      {zem_notify::ui_select_team_member, member("bob@demo.zem", 2), {}, {}},
      {zem_notify::ui_select_team_member, member("bob@demo.zem", 3), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << " "
                 << c.info.value(QString::fromLatin1(zem_notify::session_view_controller_session_id))
                        .toString()
                        .toStdString());
    right->calls.clear();
    left->calls.clear();
    // The checks right after posting rely on observers running inside postNotification.
    NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(c.name), nullptr, c.info);
    EXPECT_EQ(c.right, right->calls);
    EXPECT_EQ(c.left, left->calls);
  }
  // Only the action-2 case asked for a contact card.
  EXPECT_EQ(QStringList{"bob@demo.zem"}, cards);
  // None of the show requests above raised an alert.
  EXPECT_TRUE(prompts.alerts().isEmpty());

  // Sending files to a team member: an alert only when the peer cannot take them.
  for (bool takes : {true, false}) {
    peer_takes_files = takes;
    NotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(zem_notify::ui_select_team_member), nullptr, member("carol@demo.zem", 1));
  }
  EXPECT_EQ((QStringList{"carol@demo.zem", "carol@demo.zem"}), file_peers);
  EXPECT_EQ(QStringList{LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT")}, prompts.alerts());
  // The handlers capture this test's locals by reference and are reset before those locals go.
  FileTransferHelper::setSendFileToUserHandler(nullptr);
  VELAUtil::setContactInfoWindowMaker(nullptr);
}

// Back from the minimised state the open conversation is asked to read
// what came meanwhile.
TEST_F(MainWindowControllerTest, RestoredFromMinimisedAsksToRead) {
  MainWindowController window;
  int reads = 0;
  NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(zem_notify::vela_notificaiton_read_message_by_open_zem), nullptr,
      [&](const Notification&) { ++reads; }, &observer_);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(0, reads);
  // Entering the minimised state posts nothing.
  window.setWindowState(Qt::WindowMinimized);
  QCoreApplication::processEvents();
  EXPECT_EQ(0, reads);
  window.setWindowState(Qt::WindowNoState);
  QCoreApplication::processEvents();
  EXPECT_EQ(1, reads);
  // Normal to maximised is not a return from the minimised state, so the count stays at 1.
  window.setWindowState(Qt::WindowMaximized);
  QCoreApplication::processEvents();
  EXPECT_EQ(1, reads);
}

// With the real panes: Tab leaves the title pane into the recent-session
// list, then goes on into the content pane; the show requests switch the
// content pane's page.
TEST_F(MainWindowControllerTest, RealPanes) {
  MainWindowController window;
  auto* left = new LeftViewController;
  auto* right = new RightViewController;
  window.setLeftView(left);
  window.setRightView(right);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Tab from the title pane's last button must land inside the real recent-session list.
  QWidget* stop = NextTabStop(window.titleViewController()->msglogButton());
  ASSERT_TRUE(stop);
  EXPECT_TRUE(left->isAncestorOf(stop)) << stop->objectName().toStdString();
  while (stop && left->isAncestorOf(stop)) stop = NextTabStop(stop);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(right->isAncestorOf(stop)) << stop->objectName().toStdString();

  const struct {
    const char* name;
    int tag;
  } pages[] = {{zem_notify::vela_notification_show_contacts, RightViewController::kTagContact},
               {zem_notify::vela_notification_show_teams, RightViewController::kTagTeam},
               {zem_notify::vela_notification_show_departments, RightViewController::kTagDepartment}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(page.name));
    // Each page notification sets the content pane's shown type to that page's tag.
    EXPECT_EQ(page.tag, right->showType());
  }
  zem_test::SaveScreenshot(&window, QStringLiteral("main-window-panes"));
}

// With a conversation open, Tab from the recent-session list walks the
// conversation from the top: the card button, the transcript (to read and
// copy), the buttons beside the input and above it, then the input;
// Shift+Tab walks the same stops back to the list.
TEST_F(MainWindowControllerTest, TabWalksTheConversationBothWays) {
  MainWindowController window;
  auto* left = new LeftViewController;
  auto* right = new RightViewController;
  window.setLeftView(left);
  window.setRightView(right);
  window.show();
  // The window must be active for focus and key clicks to reach its widgets.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  right->showRightViewByTag(RightViewController::kTagSession);
  SessionViewController* view = right->sessionViewController();
  ASSERT_TRUE(view->isVisible());
  // Opening the session page puts focus in the input editor.
  EXPECT_EQ(QApplication::focusWidget(), view->inputEditor());

  QWidget* list = left->leftTableView();
  const QList<QWidget*> stops = {list,
                                 view->portraitButton(),
                                 view->messageEditor(),
                                 view->emoticonButton(),
                                 view->pictureButton(),
                                 view->fontButton(),
                                 view->colorButton(),
                                 view->sendFileButton(),
                                 view->inputEditor()};
  // Names stops by accessible name, else by object name, so failures read clearly; null prints
  // "none".
  auto name = [](QWidget* w) {
    return w ? (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName()).toStdString()
             : std::string("none");
  };
  // Tab starts from the list, so stops[1] is the first stop reached.
  list->setFocus(Qt::TabFocusReason);
  for (int i = 1; i < stops.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(name(stops[i]), name(QApplication::focusWidget())) << "Tab " << i;
  }
  // Shift+Tab walks from the input back down to the list, stop by stop.
  for (int i = stops.size() - 2; i >= 0; --i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(name(stops[i]), name(QApplication::focusWidget())) << "Shift+Tab to " << i;
  }
}

// The connection alert is a window-modal sheet under the title pane; a new
// one replaces the one shown, and hiding it closes it.
TEST_F(MainWindowControllerTest, ConnectionAlertIsASheetUnderTheTitlePane) {
  MainWindowController window;
  window.move(50, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto alerts = [&] {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("unloginAlert")))
      if (box->isVisible()) shown << box;
    return shown;
  };
  window.showUnloginAlertMessage(QStringLiteral("first"), QStringLiteral("LOGIN_ERROR"));
  window.showUnloginAlertMessage(QStringLiteral("second"), QStringLiteral("LOGIN_ERROR"));
  QCoreApplication::processEvents();
  // The second call closed and deleted the first alert, so only one is visible, showing the second
  // message.
  ASSERT_EQ(1, alerts().size());
  QMessageBox* alert = alerts().front();
  EXPECT_EQ(QStringLiteral("second"), alert->informativeText());
  EXPECT_EQ(Qt::WindowModal, alert->windowModality());
  // The alert's top is the window's global y plus the 80-pixel title pane.
  EXPECT_EQ(window.mapToGlobal(QPoint(0, 80)).y(), alert->y());
  // Centred on the window within 4 pixels, allowing for integer halving and frame.
  EXPECT_NEAR(window.mapToGlobal(window.rect().center()).x(), alert->geometry().center().x(), 4);
  window.hideUnloginAlert();
  // Closing deletes the alert, so none is left visible.
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts().isEmpty(); }, 5000));
}

}  // namespace
