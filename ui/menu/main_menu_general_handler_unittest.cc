#include "ui/menu/main_menu_general_handler.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <string>
#include <tuple>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "base/util/marshall.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "ui/app/app_delegate.h"
#include "ui/app/windows_controller.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/preference_store.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/login/login_window_controller.h"
#include "ui/login/update_window_controller.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/menu/about_window_controller.h"
#include "ui/menu/network_setting_window_controller.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

using zem_test::FakeClock;
using zem_test::FakeLoginCore;
using zem_test::RecordingWorkspace;
using zem_test::ScriptedPrompts;

constexpr char kMe[] = "alice@demo.zem";
constexpr int64_t kMinute = 60 * 1000;

// The sequence of everything the logout touches, in order.
class Sequence {
 public:
  void Add(const QString& step) { steps << step; }
  QStringList steps;
};

// The core's destruction, recorded into |sequence|.
class SequencedLoginCore : public FakeLoginCore {
 public:
  explicit SequencedLoginCore(Sequence* sequence) : sequence_(sequence) {}
  void destroyCore() override { sequence_->Add(QStringLiteral("destroyCore")); }

 private:
  Sequence* sequence_;
};

// A file-transfer window that asks before a logout.
class TransferWindow : public QWidget, public LogoutPromptSource {
 public:
  void zemNeedPromptWhenLogout(bool* need_prompt, QString* message) override {
    *need_prompt = true;
    *message = QStringLiteral("files are still being sent");
  }
};

QString HotKeyText(const HotKeyCombo& combo) {
  return QStringLiteral("register %1 %2").arg(combo.windows_code).arg(combo.modifiers.toInt());
}

class MainMenuHandlerTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    pres_ = new PresService();
    ASSERT_TRUE(vela_->RegisterService(pres_));
    ASSERT_TRUE(vela_->RegisterService(new PreferenceService()));
    handler_ = std::make_unique<MainMenuGeneralHandler>();
    handler_->loginStateTimer()->stop();  // the tests tick by hand
    handler_->setHotKeyHooks({
        [this](const HotKeyCombo& combo) {
          sequence_.Add(HotKeyText(combo));
          return true;
        },
        [this] { sequence_.Add(QStringLiteral("unregisterHotKey")); },
    });
  }
  void TearDown() override {
    handler_.reset();
    WindowsManager::releaseManager();
    BridgeTest::TearDown();
  }

  void SetPresence(uint32_t state) { pres_->SetUserPres(kMe, state); }
  // The own-presence updates sent since the last call; each becomes the
  // stored state, as the server's confirmation would make it.
  std::vector<uint32_t> PresUpdates() {
    std::vector<uint32_t> states;
    for (const zem_test::SentFrame& frame : TakeSent()) {
      if (frame.service != kServicePres || frame.command != kPresCmdUpdateMine) continue;
      Property pres;
      qbase::Unpack up(frame.body.data(), frame.body.size());
      pres.unmarshal(up);
      states.push_back(pres.GetUint32(kPresState));
      SetPresence(states.back());
    }
    return states;
  }
  uint32_t Presence() { return *OwnPresence::current().state(); }
  int Opened() {
    int n = 0;
    for (const Notification& note : Heard())
      if (note.name == QLatin1String(zem_notify::open_zem)) ++n;
    return n;
  }

  FakeClock clock_{QDateTime::fromSecsSinceEpoch(1'800'000'000)};
  Sequence sequence_;
  PresService* pres_ = nullptr;
  std::unique_ptr<MainMenuGeneralHandler> handler_;
};

// Idle for the limit: online and busy go away (once per limit), hidden and
// away stay; key 5 off never does; key 6 below 5 minutes is stored as 5.
TEST_F(MainMenuHandlerTest, IdleGoesAway) {
  struct Case {
    const char* name;
    uint32_t key5, key6, start;
    int64_t limit_minutes;
    uint32_t after;
    uint32_t key6_after;
  };
  const std::vector<Case> cases = {
      {"online", 1, 10, 1, 10, 258, 10},
      {"busy", 1, 10, 257, 10, 258, 10},
      {"hidden stays", 1, 10, 2, 10, 2, 10},
      {"away stays", 1, 10, 258, 10, 258, 10},
      {"key 5 off", 2, 10, 1, 1000, 1, 10},
      {"key 5 unset reads on", 0, 10, 1, 10, 258, 10},
      {"key 6 = 3", 1, 3, 1, 5, 258, 5},
      {"key 6 unset", 1, 0, 257, 5, 258, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreferenceStore::current().setNumber(PreferenceKey::LeaveByNoOperator, c.key5);
    PreferenceStore::current().setNumber(PreferenceKey::LeaveTime, c.key6);
    SetPresence(c.start);
    PresUpdates();
    handler_->noteUserActivity();

    clock_.Advance(c.limit_minutes * kMinute - 1);
    handler_->onLoginState();
    EXPECT_TRUE(PresUpdates().empty());
    clock_.Advance(1);
    handler_->onLoginState();
    const std::vector<uint32_t> sent = PresUpdates();
    EXPECT_EQ(c.after == c.start ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.after}, sent);
    EXPECT_EQ(c.after, Presence());
    EXPECT_EQ(c.after != c.start, handler_->leaveByNotOperator());
    EXPECT_EQ(c.key6_after, *PreferenceStore::current().number(PreferenceKey::LeaveTime));
    if (c.key5 == 0) {
      EXPECT_EQ(1u, *PreferenceStore::current().number(PreferenceKey::LeaveByNoOperator));
    }

    // The check fires at most once per limit.
    SetPresence(c.start);
    clock_.Advance(1000);
    handler_->onLoginState();
    EXPECT_TRUE(PresUpdates().empty());

    SetPresence(258);  // clears an idle-set flag for the next case
    handler_->onChangedLineStateByEvent();
    PresUpdates();
    ASSERT_FALSE(handler_->leaveByNotOperator());
  }
}

// The next activity brings back only an away the idle check set.
TEST_F(MainMenuHandlerTest, ActivityRestoresOnlyIdleAway) {
  PreferenceStore::current().setNumber(PreferenceKey::LeaveTime, 5);
  // Away chosen by the user: activity leaves it.
  SetPresence(258);
  handler_->onChangedLineStateByEvent();
  EXPECT_TRUE(PresUpdates().empty());

  // Set away by idleness, then the user picked busy: the flag stays and
  // busy is kept.
  SetPresence(1);
  handler_->noteUserActivity();
  clock_.Advance(5 * kMinute);
  handler_->onLoginState();
  ASSERT_EQ(std::vector<uint32_t>{258}, PresUpdates());
  SetPresence(257);
  handler_->onChangedLineStateByEvent();
  EXPECT_TRUE(PresUpdates().empty());
  EXPECT_TRUE(handler_->leaveByNotOperator());

  // Away again by idleness; a key press in one of our windows comes back
  // online and counts as activity.
  SetPresence(258);
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  clock_.Advance(42);
  QTest::keyClick(window.windowHandle(), Qt::Key_A);
  EXPECT_EQ(std::vector<uint32_t>{1}, PresUpdates());
  EXPECT_FALSE(handler_->leaveByNotOperator());
  EXPECT_EQ(clock_.monotonicMs(), handler_->lastOperatorTime());

  // A click is activity too.
  clock_.Advance(42);
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton);
  EXPECT_EQ(clock_.monotonicMs(), handler_->lastOperatorTime());
}

// The idle check asks the desktop only while idle-away is on and comes back
// when the limit could next be reached (at least every 5 minutes), or every
// second while away by idleness, to see the user come back in any program.
TEST_F(MainMenuHandlerTest, IdleCheckFollowsTheDesktopIdleTime) {
  zem_test::FakeUserIdle desktop;
  PreferenceStore::current().setNumber(PreferenceKey::LeaveTime, 5);
  SetPresence(1);
  PresUpdates();
  clock_.Advance(10 * kMinute);  // nothing in our windows for ten minutes
  struct Step {
    const char* name;
    uint32_t key5;
    std::optional<int64_t> desktop_idle;
    int64_t advance;
    int asked;
    int64_t next;
    std::vector<uint32_t> sent;
    bool away_by_idle;
  };
  const Step steps[] = {
      {"off: the desktop is not asked", 2, 0, 0, 0, 5 * kMinute, {}, false},
      {"half a minute to go", 1, 4 * kMinute + 30'000, 0, 1, 30'000, {}, false},
      {"the limit", 1, 5 * kMinute, 30'000, 1, 1000, {258}, true},
      {"still away", 1, 5 * kMinute + 1000, 1000, 1, 1000, {}, true},
      {"back in another program", 1, 200, 1000, 1, 5 * kMinute - 200, {1}, false},
      {"busy in another program", 1, 1000, 10'000, 1, 5 * kMinute - 1000, {}, false},
      {"a desktop that cannot tell", 1, std::nullopt, 5 * kMinute - 1000, 1, 5 * kMinute, {258},
       true},
      {"nor while away", 1, std::nullopt, 1000, 1, 5 * kMinute - 1000, {}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    PreferenceStore::current().setNumber(PreferenceKey::LeaveByNoOperator, step.key5);
    desktop.idle_ms = step.desktop_idle;
    desktop.asked = 0;
    clock_.Advance(step.advance);
    EXPECT_EQ(step.next, handler_->onLoginState());
    EXPECT_EQ(step.asked, desktop.asked);
    EXPECT_EQ(step.sent, PresUpdates());
    EXPECT_EQ(step.away_by_idle, handler_->leaveByNotOperator());
  }
}

// The login reads the idle settings (writing their defaults) and arms the
// next check for the limit; input in our windows, where the settings
// change, brings a check more than a minute off to a minute from now.
TEST_F(MainMenuHandlerTest, IdleCheckAtLoginAndAfterInput) {
  zem_test::FakeUserIdle desktop;
  desktop.idle_ms = 0;
  QTimer* timer = handler_->loginStateTimer();
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::switch_to_main_window));
  EXPECT_EQ(1, desktop.asked);
  EXPECT_EQ(5u, *PreferenceStore::current().number(PreferenceKey::LeaveTime));
  EXPECT_EQ(1u, *PreferenceStore::current().number(PreferenceKey::LeaveByNoOperator));
  ASSERT_TRUE(timer->isActive());
  EXPECT_GT(timer->remainingTime(), 4 * kMinute);

  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // (A coarse timer may read up to 5% over its interval.)
  QTest::keyClick(window.windowHandle(), Qt::Key_A);
  EXPECT_LE(timer->remainingTime(), kMinute * 105 / 100);
  EXPECT_GT(timer->remainingTime(), kMinute - 10'000);
  timer->start(10'000);  // a nearer check stays
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton);
  EXPECT_LE(timer->remainingTime(), 10'500);
  timer->stop();
}

// Idle-away at five minutes on the desktop's idle time: away, and back on a
// key press in our window.
TEST_F(MainMenuHandlerTest, DesktopIdleGoesAwayAndAKeyComesBack) {
  zem_test::FakeUserIdle desktop;
  PreferenceStore::current().setNumber(PreferenceKey::LeaveByNoOperator, 1);
  PreferenceStore::current().setNumber(PreferenceKey::LeaveTime, 5);
  SetPresence(1);
  PresUpdates();
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::keyClick(window.windowHandle(), Qt::Key_A);  // typed at the start

  clock_.Advance(5 * kMinute);
  desktop.idle_ms = 5 * kMinute;
  handler_->onLoginState();
  EXPECT_EQ(std::vector<uint32_t>{258}, PresUpdates());
  EXPECT_EQ(258u, Presence());

  QTest::keyClick(window.windowHandle(), Qt::Key_B);
  EXPECT_EQ(std::vector<uint32_t>{1}, PresUpdates());
  EXPECT_EQ(1u, Presence());
  EXPECT_FALSE(handler_->leaveByNotOperator());
}

// The logout runs its steps in one order, after the windows manager agreed;
// "No" at the transfer question does nothing.
TEST_F(MainMenuHandlerTest, LogoutOrder) {
  RegisterMessagingServices();
  MsgLog unread;
  unread.id = "bob@demo.zem";
  unread.msg_body = "hi";
  unread.readed = 0;
  auto* history = vela_->GetService<IMsgLogService>();
  ASSERT_GE(history->InsertMsgLog(unread), 0);
  PreferenceStore::current().setNumber(PreferenceKey::ShowUnreadMsgInDock, 1);

  SequencedLoginCore login_core(&sequence_);
  ScriptedPrompts prompts;
  auto unread_count = [&] { return history->GetAllUnreadMsgCount(true); };
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::switch_to_main_window));
  ASSERT_TRUE(handler_->isUserLogin());
  EXPECT_EQ(QStringList{"register 69 " + QString::number((Qt::ShiftModifier | Qt::ControlModifier).toInt())},
            sequence_.steps);
  sequence_.steps.clear();

  MainMenuGeneralHandler::StatusHooks hooks;
  hooks.setDockBadge = [&](const QString& label) {
    sequence_.Add(QStringLiteral("badge '%1' unread=%2").arg(label).arg(unread_count()));
  };
  hooks.ignoreAllUnreadMsg = [&] {
    sequence_.Add(QStringLiteral("ignoreAllUnreadMsg unread=%1").arg(unread_count()));
  };
  hooks.removeStatusIcon = [&] {
    sequence_.Add(QStringLiteral("removeStatusIcon login=%1").arg(handler_->isUserLogin()));
  };
  handler_->setStatusHooks(hooks);
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::menu_logout), nullptr,
      [&](const Notification&) {
        sequence_.Add(QStringLiteral("menu_logout login=%1").arg(handler_->isUserLogin()));
      },
      handler_.get());
  auto watch_manager = [&] {
    QObject::connect(WindowsManager::sharedManager(), &QObject::destroyed,
                     [&] { sequence_.Add(QStringLiteral("releaseManager")); });
  };

  // Transfers running, the user answers No: nothing happens.
  TransferWindow transfers;
  WindowsManager::sharedManager()->registerWithWindowConteroller(&transfers,
                                                                 kWindowIdFileTransfer);
  watch_manager();
  prompts.Answer(false);
  handler_->onUserLogoutClicked();
  EXPECT_EQ(1, prompts.questions().size());
  EXPECT_TRUE(sequence_.steps.isEmpty());
  EXPECT_TRUE(handler_->isUserLogin());
  EXPECT_EQ(1u, unread_count());

  // Yes: every step, in order.
  prompts.Answer(true);
  handler_->onUserLogoutClicked();
  EXPECT_EQ(QStringList({"unregisterHotKey", "badge '' unread=1", "ignoreAllUnreadMsg unread=0",
                         "releaseManager", "menu_logout login=1", "removeStatusIcon login=0",
                         "destroyCore"}),
            sequence_.steps);
  EXPECT_FALSE(handler_->isUserLogin());
  EXPECT_FALSE(handler_->logoutMenuItem()->isEnabled());

  // From the dock's notification, with nothing to ask: at once.
  sequence_.steps.clear();
  watch_manager();
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_logout_from_dock));
  EXPECT_EQ(7, sequence_.steps.size());
  EXPECT_EQ(QStringLiteral("destroyCore"), sequence_.steps.value(6));
}

// Stored hot-key strings: the key and modifiers registered, or the log line
// and nothing registered.
TEST_F(MainMenuHandlerTest, HotKeyStrings) {
  const int shift_ctrl = (Qt::ShiftModifier | Qt::ControlModifier).toInt();
  const int meta_alt = (Qt::MetaModifier | Qt::AltModifier).toInt();
  struct Case {
    const char* stored;  // UTF-8
    QString registered;  // empty: nothing
    const char* log_line;
    QKeySequence shown;
  };
  const std::vector<Case> cases = {
      {"⇧⌘E", QStringLiteral("register 69 %1").arg(shift_ctrl), nullptr,
       QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E)},
      {"⌥^F5", QStringLiteral("register 116 %1").arg(meta_alt), nullptr,
       QKeySequence(Qt::ALT | Qt::META | Qt::Key_F5)},
      {"⇧⌘", QString(), "keyCodeString is empty", QKeySequence()},
      {"⌘é", QString(), "keyboardCode == VKEY_UNKNOWN", QKeySequence()},
      {"⌘F24", QString(), "keyCode == -1, return", QKeySequence()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    qbase::testing::LogCapture log;
    sequence_.steps.clear();
    const QKeySequence before = handler_->openZemMenuItem()->shortcut();
    handler_->registerHotKeysByString(QString::fromUtf8(c.stored));
    EXPECT_EQ(c.registered.isEmpty() ? QStringList() : QStringList{c.registered}, sequence_.steps);
    // The key is the item's shortcut, not part of its name.
    EXPECT_EQ(LocalizedString("MENU_OPEN_ZEM"), handler_->openZemMenuItem()->text());
    if (c.log_line) {
      EXPECT_EQ(1u, log.Count(c.log_line));
      EXPECT_EQ(before, handler_->openZemMenuItem()->shortcut());
    } else {
      EXPECT_EQ(c.shown, handler_->openZemMenuItem()->shortcut());
    }
  }

  // The stored key: empty registers the default without storing it.
  sequence_.steps.clear();
  handler_->registerHotKeys();
  EXPECT_EQ(QStringList{QStringLiteral("register 69 %1").arg(shift_ctrl)}, sequence_.steps);
  EXPECT_EQ("", *PreferenceStore::current().text(PreferenceKey::OpenMainPanelShortCut));
  EXPECT_EQ("Ctrl+Shift+E", handler_->hotKeyDisplayString());

  // The preferences changed it: the old one goes first.
  sequence_.steps.clear();
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notificaiton_change_open_zem_short_cut), nullptr,
      {{QLatin1String(zem_notify::new_open_zem_key_short_cut), QString::fromUtf8("⌥^F5")}});
  EXPECT_EQ(QStringList({"unregisterHotKey", QStringLiteral("register 116 %1").arg(meta_alt)}),
            sequence_.steps);
}

// The hot key while one of our windows has the keyboard compares the key
// and the modifiers, so function keys and shifted digits match too.
TEST_F(MainMenuHandlerTest, InAppHotKey) {
  struct Case {
    const char* stored;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool opens;
  };
  const Qt::KeyboardModifiers shift_ctrl = Qt::ShiftModifier | Qt::ControlModifier;
  const std::vector<Case> cases = {
      {"⇧⌘E", Qt::Key_E, shift_ctrl, "\x05", true},
      {"⇧⌘E", Qt::Key_E, Qt::ControlModifier, "\x05", false},
      {"⇧⌘E", Qt::Key_E, shift_ctrl | Qt::AltModifier, "", false},
      {"⇧⌘E", Qt::Key_E, Qt::NoModifier, "e", false},
      {"⌥^F5", Qt::Key_F5, Qt::MetaModifier | Qt::AltModifier, "", true},
      {"⌥^F5", Qt::Key_F6, Qt::MetaModifier | Qt::AltModifier, "", false},
      {"⇧⌘1", Qt::Key_Exclam, shift_ctrl, "!", true},
      {"⇧⌘2", Qt::Key_At, shift_ctrl, "@", true},
      {"⇧⌘2", Qt::Key_At, Qt::ControlModifier, "@", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + std::to_string(c.key));
    PreferenceStore::current().setText(PreferenceKey::OpenMainPanelShortCut, c.stored);
    Heard();
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString::fromLatin1(c.text));
    EXPECT_EQ(c.opens, handler_->handleOpenZemMainPanelByKeyEvent(event));
    EXPECT_EQ(c.opens ? 1 : 0, Opened());
  }

  // Nothing stored: the default is stored and used; through a window's
  // key press, one "open_zem" per press.
  PreferenceStore::current().setText(PreferenceKey::OpenMainPanelShortCut, "");
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Heard();
  QTest::keyClick(window.windowHandle(), Qt::Key_E, shift_ctrl);
  EXPECT_EQ(1, Opened());
  EXPECT_EQ("⇧⌘E", *PreferenceStore::current().text(PreferenceKey::OpenMainPanelShortCut));

  // Not while the keyboard is in a field that takes presses as a new key.
  auto* field = new QLineEdit(&window);
  field->setProperty(kCapturesHotKeyProperty, true);
  field->show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  ASSERT_EQ(field, QApplication::focusWidget());
  Heard();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_E, shift_ctrl, QStringLiteral("\x05"));
  EXPECT_FALSE(handler_->handleOpenZemMainPanelByKeyEvent(press));
  EXPECT_EQ(0, Opened());
}

// The presence menu checks the own presence when it opens; its items set
// the presence while logged in.
TEST_F(MainMenuHandlerTest, PresenceMenu) {
  QMenu* menu = handler_->loginStatusMenu();
  const std::vector<std::pair<uint32_t, QAction*>> cases = {
      {1, handler_->onlineMenuItem()}, {257, handler_->busyMenuItem()},
      {258, handler_->leaveMenuItem()}, {2, handler_->hideMenuItem()}, {0, nullptr},
      {3, nullptr}};
  for (const auto& [state, checked] : cases) {
    SCOPED_TRACE(state);
    SetPresence(state);
    emit menu->aboutToShow();
    for (QAction* item : {handler_->onlineMenuItem(), handler_->busyMenuItem(),
                          handler_->leaveMenuItem(), handler_->hideMenuItem()})
      EXPECT_EQ(item == checked, item->isChecked()) << item->text().toStdString();
  }
  // One exclusive group (radio marks): choosing one item unchecks the other.
  QActionGroup* group = handler_->onlineMenuItem()->actionGroup();
  ASSERT_NE(nullptr, group);
  EXPECT_TRUE(group->isExclusive());
  EXPECT_EQ(QList<QAction*>({handler_->onlineMenuItem(), handler_->busyMenuItem(),
                             handler_->leaveMenuItem(), handler_->hideMenuItem()}),
            group->actions());

  const std::vector<std::pair<QAction*, uint32_t>> items = {
      {handler_->onlineMenuItem(), 1}, {handler_->busyMenuItem(), 257},
      {handler_->leaveMenuItem(), 258}, {handler_->hideMenuItem(), 2}};
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& [item, state] = items[i];
    EXPECT_EQ(static_cast<int>(i) + 1, item->data().toInt());  // the tag
    item->setEnabled(true);
    item->trigger();
    EXPECT_EQ(std::vector<uint32_t>{state}, PresUpdates());
  }
  vela_->SetLoggedIn(false);
  handler_->onUserStatusClicked(2);
  EXPECT_TRUE(PresUpdates().empty());
}

// "Log In" follows isLoginButtonState; "Log Out" and the presence items
// follow isUserLogin.
TEST_F(MainMenuHandlerTest, LoginAndLogoutEnabled) {
  auto post = [](const char* name, const char* key = nullptr, bool value = false) {
    QVariantMap info;
    if (key) info.insert(QLatin1String(key), value);
    NotificationCenter::defaultCenter().postNotification(QLatin1String(name), nullptr, info);
  };
  QAction* login = handler_->loginMenuItem();
  QAction* logout = handler_->logoutMenuItem();
  EXPECT_TRUE(login->isEnabled());
  EXPECT_FALSE(logout->isEnabled());
  EXPECT_FALSE(handler_->busyMenuItem()->isEnabled());

  post(zem_notify::vela_notification_check_login_button_state,
       zem_notify::check_login_button_state, false);
  EXPECT_FALSE(login->isEnabled());
  post(zem_notify::vela_notification_check_login_button_state,
       zem_notify::check_login_button_state, true);
  EXPECT_TRUE(login->isEnabled());

  struct Case {
    const char* name;
    uint32_t presence;
    bool logged_in;
    bool login_enabled;
  };
  for (const Case& c : std::vector<Case>{{"online", 1, true, false},
                                         {"offline", 0, true, true},
                                         {"core not logged in", 1, false, true}}) {
    SCOPED_TRACE(c.name);
    SetPresence(c.presence);
    vela_->SetLoggedIn(c.logged_in);
    post(zem_notify::switch_to_main_window);
    EXPECT_TRUE(handler_->isUserLogin());
    EXPECT_TRUE(logout->isEnabled());
    EXPECT_TRUE(handler_->busyMenuItem()->isEnabled());
    EXPECT_EQ(c.login_enabled, login->isEnabled());
  }

  // The title bar's offline report: Log In while offline only.
  post(zem_notify::vela_notification_user_pres_is_offline, zem_notify::user_pres_is_offline, true);
  EXPECT_TRUE(handler_->isOffline());
  EXPECT_TRUE(login->isEnabled());
  post(zem_notify::vela_notification_user_pres_is_offline, zem_notify::user_pres_is_offline, false);
  EXPECT_FALSE(login->isEnabled());

  // Log In asks the main window with a core, the login window without.
  Heard();
  handler_->onLoginClicked();
  std::vector<Notification> heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(zem_notify::vela_notification_login_to_mainwindow), heard[0].name);
  EXPECT_EQ(handler_.get(), heard[0].object);
}

// Tray icon, badge and attention follow keys 4, 20 and 21.
TEST_F(MainMenuHandlerTest, StatusIconAndLauncher) {
  Sequence calls;
  int unread = 0;
  MainMenuGeneralHandler::StatusHooks hooks;
  hooks.createStatusIcon = [&] { calls.Add("create"); };
  hooks.removeStatusIcon = [&] { calls.Add("remove"); };
  hooks.setStatusIconCount = [&](int count, const QString& tip) {
    calls.Add(QStringLiteral("icon %1 %2").arg(count).arg(tip));
  };
  hooks.setDockBadge = [&](const QString& label) { calls.Add("badge '" + label + "'"); };
  hooks.requestDockAttention = [&] { calls.Add("attention"); };
  hooks.unreadCount = [&] { return unread; };
  hooks.closeStatusPopup = [&] { calls.Add("close popup"); };
  handler_->setStatusHooks(hooks);

  struct Case {
    uint32_t key4, key20, key21;
    int unread;
    QStringList calls;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 3, {"create", "icon 3 alice@demo.zem", "badge '3'", "attention"}},
      {0, 1, 2, 0, {"create", "icon 0 alice@demo.zem", "badge ''"}},
      {1, 2, 1, 7, {"create", "icon 7 alice@demo.zem", "badge ''", "attention"}},
      {2, 1, 1, 7, {"remove"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls.join(", ").toStdString());
    PreferenceStore::current().setNumber(PreferenceKey::ShowIconInStatusMenu, c.key4);
    PreferenceStore::current().setNumber(PreferenceKey::ShowUnreadMsgInDock, c.key20);
    PreferenceStore::current().setNumber(PreferenceKey::JumpIconInDock, c.key21);
    unread = c.unread;
    calls.steps.clear();
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_show_icon_in_menu));
    EXPECT_EQ(c.calls, calls.steps);
  }

  PreferenceStore::current().setNumber(PreferenceKey::JumpIconInDock, 2);
  unread = 12;
  calls.steps.clear();
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_update_unread_msg_to_ui));
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_show_unreadcount_in_dock));
  EXPECT_EQ(QStringList({"icon 12 alice@demo.zem", "badge '12'", "close popup", "badge '12'"}),
            calls.steps);
}

// The pages open in the browser, on the configured site.
TEST_F(MainMenuHandlerTest, SupportPages) {
  RecordingWorkspace workspace;
  struct Case {
    const char* site;
    const char* support;
    const char* feedback;
  };
  const std::vector<Case> cases = {
      {nullptr, "https://www.brimsol.com/serviceSupport.html",
       "https://www.brimsol.com/ft/faqList.fb?pid=12003"},
      {"http://help.example.com/zem/", "http://help.example.com/zem/serviceSupport.html",
       "http://help.example.com/zem/ft/faqList.fb?pid=12003"},
      {"javascript:alert(1)", "https://www.brimsol.com/serviceSupport.html",
       "https://www.brimsol.com/ft/faqList.fb?pid=12003"},
  };
  for (const Case& c : cases) {
    auto defaults = VELAUtil::userDefaults();
    if (c.site) {
      defaults->setValue("support_site", c.site);
    } else {
      defaults->remove("support_site");
    }
    VELAUtil::syncUserDefaults(*defaults);
    workspace.calls.clear();
    handler_->faqMenuItem()->trigger();
    handler_->feedbackMenuItem()->trigger();
    EXPECT_EQ(QStringList({QStringLiteral("url ") + c.support, QStringLiteral("url ") + c.feedback}),
              workspace.calls);
  }
  auto defaults = VELAUtil::userDefaults();
  defaults->remove("support_site");
  VELAUtil::syncUserDefaults(*defaults);
}

// On/off settings: 1 on, 2 off, anything else stored as 1 and read as on.
TEST_F(MainMenuHandlerTest, SwitchSettings) {
  const std::vector<std::tuple<const char*, bool, uint32_t>> cases = {
      {"1", true, 1}, {"2", false, 2}, {"", true, 1}, {"0", true, 1}, {"7", true, 1}, {"x", true, 1}};
  for (const auto& [stored, on, after] : cases) {
    SCOPED_TRACE(stored);
    PreferenceStore::current().setText(PreferenceKey::ShowUnreadMsgInDock, stored);
    EXPECT_EQ(on, UserPreferences::readSwitch(PreferenceKey::ShowUnreadMsgInDock));
    EXPECT_EQ(after, *PreferenceStore::current().number(PreferenceKey::ShowUnreadMsgInDock));
  }
}

// About and network settings: made once, kept, shown again.
TEST_F(MainMenuHandlerTest, AboutAndNetworkWindows) {
  zem_test::FakeSecretStore keyring;
  handler_->aboutMenuItem()->trigger();
  AboutWindowController* about = handler_->aboutWindowController();
  ASSERT_NE(nullptr, about);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ("ZEM for Linux V1.0(1023)", about->versionLabel()->text());
  EXPECT_FALSE(about->zemCopyRightLabel()->text().isEmpty());
  about->close();
  handler_->onAboutZemClicked();
  EXPECT_EQ(about, handler_->aboutWindowController());
  EXPECT_TRUE(about->isVisible());

  // The preferences window the program installs at start.
  VELAUtil::setPreferencesWindowMaker([] { return new QWidget(); });
  handler_->preferenceMenuItem()->trigger();
  EXPECT_NE(nullptr, WindowsManager::sharedManager()->findWindowWithWindowID(kWindowIdPreference));
  VELAUtil::setPreferencesWindowMaker(nullptr);

  handler_->networkSettingMenuItem()->trigger();
  NetworkSettingWindowController* network = handler_->networkSettingWndController();
  ASSERT_NE(nullptr, network);
  EXPECT_TRUE(network->isVisible());
  handler_->onNetworkSettingClicked();
  EXPECT_EQ(network, handler_->networkSettingWndController());
}

// The program: each window shows the menu bar; logging out from the menu
// ends on a fresh login window; the handler goes at quit.
TEST(MainMenuInAppTest, MenuBarAndLogout) {
  FakeLoginCore core;
  ScriptedPrompts prompts;
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  MainMenuGeneralHandler* handler = delegate.mainMenuGeneralHandler();
  ASSERT_NE(nullptr, handler);
  handler->setHotKeyHooks({});
  auto has_menus = [&](QWidget* window) {
    auto* bar = window->findChild<QMenuBar*>();
    return bar && bar->actions().contains(handler->applicationMenu()->menuAction()) &&
           bar->actions().contains(handler->loginStatusMenu()->menuAction()) &&
           bar->actions().contains(handler->helpMenu()->menuAction());
  };
  LoginWindowController* login = delegate.windowsController()->loginWindowController();
  EXPECT_TRUE(has_menus(login));
  // Keys are real shortcuts of the items (screen readers read the text as
  // the name), live only while the menu has the keyboard so that the
  // windows' own Ctrl+Q stays the one that quits.
  for (QMenu* menu : {handler->applicationMenu(), handler->loginStatusMenu(), handler->helpMenu()})
    for (QAction* action : menu->actions())
      EXPECT_FALSE(action->text().contains(QLatin1Char('\t'))) << action->text().toStdString();
  EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Q), handler->quitMenuItem()->shortcut());
  EXPECT_EQ(Qt::WidgetShortcut, handler->quitMenuItem()->shortcutContext());

  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::switch_to_main_window));
  MainWindowController* main = delegate.windowsController()->mainWindowController();
  ASSERT_NE(nullptr, main);
  EXPECT_TRUE(has_menus(main));
  EXPECT_TRUE(handler->logoutMenuItem()->isEnabled());

  handler->logoutMenuItem()->trigger();
  EXPECT_EQ(nullptr, delegate.windowsController()->mainWindowController());
  LoginWindowController* fresh = delegate.windowsController()->loginWindowController();
  ASSERT_NE(nullptr, fresh);
  EXPECT_TRUE(fresh->isVisible());
  EXPECT_TRUE(has_menus(fresh));
  // The main window watched the connection; the logout destroyed the core.
  EXPECT_EQ(QStringList({"observe-connection", "destroy"}), core.calls);

  delegate.terminate();
  EXPECT_EQ(nullptr, delegate.mainMenuGeneralHandler());
}

}  // namespace
