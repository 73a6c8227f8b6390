/*
 * Drives MainWindowConnection only through the notification center and fakes for the core session,
 * own presence, clock, login core and reachability source. Each test then checks what the delegate
 * showed, which calls the fake login core recorded as strings, which notifications were posted,
 * and the timer state. The fixture starts logged in with a reachable network and a fake clock, so
 * back-off delays are measured by advancing the clock one second at a time. Tests clear the
 * logged-in flag whenever an attempt must go out, and post a relogin result to clear the in-flight
 * mark before the next one.
 */
#include "ui/mainwindow/main_window_connection.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <memory>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fakes.h"
#include "ui/util/reachability.h"

namespace {

using zem_test::FakeReachabilitySource;

// Records every delegate call as one string: the title, a bar, then the message, with fixed
// prefixes for the hide and kick-out calls.
class RecordingDelegate : public MainWindowConnection::Delegate {
 public:
  void showUnloginAlertMessage(const QString& message, const QString& title) override {
    shown << title + QLatin1Char('|') + message;
  }
  void hideUnloginAlert() override { shown << QStringLiteral("hide"); }
  void showKickoutAlert(const QString& message) override { shown << QStringLiteral("kick|") + message; }
  QStringList shown;
};

// Posts a named notification with optional user information and no sender.
void Post(const char* name, const QVariantMap& info = {}) {
  NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name), nullptr, info);
}

class MainWindowConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.has_core = true;
    session_.user_id = "alice@demo.zem";
    session_.logged_in = true;
    own_.presence = 0;  // the presence service, nothing stored for the user
    auto source = std::make_unique<FakeReachabilitySource>();
    source->flags = kReachabilityFlagReachable;
    source_ = source.get();
    connection_ = std::make_unique<MainWindowConnection>(
        delegate_, std::make_unique<Reachability>(std::move(source), false), [this] { return next_random_; });
    connection_->initListenEvents();
    QCoreApplication::processEvents();  // the watcher starts after the first paint
    // Drops the calls made while listening started, so each test sees only its own.
    login_.calls.clear();
    for (const char* name : {zem_notify::vela_relogin_ok, zem_notify::vela_notification_logout_from_dock,
                             zem_notify::vela_notification_show_alert_for_kicked}) {
      // These observers belong to observer_, so TearDown removes them without touching the
      // connection's own.
      center_.addObserver(QString::fromLatin1(name), nullptr,
                          [this](const Notification& n) { posted_ << n.name; }, &observer_);
    }
  }
  void TearDown() override { center_.removeObservers(&observer_); }

  // The link drops: everything offline, the timer armed.
  void LoseLink() {
    session_.logged_in = false;
    // A link state of 5 is nonzero and counts as lost; with the source reachable, no alert is
    // shown.
    Post(zem_notify::vela_notification_net_changed, {{zem_notify::net_changed, 5}});
  }
  // How many seconds until the armed timer fires (checked to the second).
  int64_t SecondsUntilAttempt() {
    // Counts only "relogin 0" calls, the non-hidden request sent for presence 0, and returns -1 if
    // none fires within 1000 seconds.
    for (int64_t s = 1; s <= 1000; ++s) {
      const int before = login_.calls.count(QStringLiteral("relogin 0"));
      clock_.Advance(1000);
      if (login_.calls.count(QStringLiteral("relogin 0")) > before) return s;
    }
    return -1;
  }

  zem_test::FakeCoreSession session_;
  zem_test::FakeOwnPresence own_;
  zem_test::FakeClock clock_{QDateTime::fromSecsSinceEpoch(1700000000)};
  zem_test::FakeLoginCore login_;
  RecordingDelegate delegate_;
  FakeReachabilitySource* source_ = nullptr;
  int next_random_ = 0;
  // Declared after the fakes, so it is destroyed before them and its destructor still finds the
  // clock and login core alive.
  std::unique_ptr<MainWindowConnection> connection_;
  NotificationCenter& center_ = NotificationCenter::defaultCenter();
  QObject observer_;
  QStringList posted_;
};

TEST_F(MainWindowConnectionTest, BackOffGrowsAndResetsOnSuccess) {
  // Attempt n waits rand() % 5n + 5n seconds: 5-9 first, 50-99 the tenth.
  const int randoms[] = {0, 0, 9, 15, 4, 5, 6, 7, 8, 9, 49, 3};
  next_random_ = randoms[1];
  LoseLink();
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(n, connection_->reloginCount());
    next_random_ = randoms[n + 1];  // drawn when attempt n arms the next
    EXPECT_EQ(randoms[n] % (5 * n) + 5 * n, SecondsUntilAttempt());
    // An automatic attempt fails silently; its successor is armed already.
    Post(zem_notify::vela_notification_relogin_result,
         {{zem_notify::login_step, 10}, {zem_notify::login_result, 408}});
  }
  EXPECT_TRUE(delegate_.shown.isEmpty());
  // The tenth attempt armed the eleventh with randoms[11] = 3, a wait of 3 % 55 + 55 = 58 s.
  EXPECT_EQ(11, connection_->reloginCount());

  // Success resets the count: the next loss waits 5 to 9 s again.
  SecondsUntilAttempt();
  Post(zem_notify::vela_notification_relogin_result, {{zem_notify::login_step, 9}});
  EXPECT_EQ(0, connection_->reloginCount());
  EXPECT_FALSE(connection_->hasReloginTimer());
  EXPECT_EQ(0, clock_.activeTimers());
  EXPECT_EQ(QStringList{zem_notify::vela_relogin_ok}, posted_);
  EXPECT_TRUE(login_.calls.contains(QStringLiteral("logged-in 1")));
  EXPECT_TRUE(login_.calls.contains(QStringLiteral("enterprise-info")));
  EXPECT_EQ(QStringList{"hide"}, delegate_.shown);
  next_random_ = 4;
  LoseLink();
  // The count restarted at 1, so the wait is 4 % 5 + 5 = 9 seconds.
  EXPECT_EQ(9, SecondsUntilAttempt());
}

TEST_F(MainWindowConnectionTest, RequestInFlightIsIgnored) {
  session_.logged_in = false;
  // The first manual request goes out with no timer. The second resets the back-off but is refused
  // as in flight, as is the automatic call, which therefore arms nothing.
  Post(zem_notify::ui_relogin);
  Post(zem_notify::ui_relogin);
  connection_->relogin(false);
  EXPECT_EQ(1, login_.calls.count(QStringLiteral("relogin 0")));
  EXPECT_FALSE(connection_->hasReloginTimer());
  EXPECT_TRUE(connection_->isRelogin());
  // Logged in already: nothing is sent and a pending timer goes.
  Post(zem_notify::vela_notification_relogin_result, {{zem_notify::login_step, 9}});
  // The success cleared the in-flight mark; this loss arms a timer for the logged-in check to
  // remove.
  LoseLink();
  session_.logged_in = true;
  login_.calls.clear();
  connection_->relogin(false);
  EXPECT_FALSE(login_.calls.contains(QStringLiteral("relogin 0")));
  EXPECT_FALSE(connection_->hasReloginTimer());
}

TEST_F(MainWindowConnectionTest, ResultsManualAndAutomatic) {
  session_.logged_in = false;
  // A manual relogin that fails shows why; an automatic one says nothing.
  Post(zem_notify::vela_notification_login_to_mainwindow);
  Post(zem_notify::vela_notification_relogin_result,
       {{zem_notify::login_step, 10}, {zem_notify::login_result, 301}});
  EXPECT_EQ(QStringList{LocalizedString("LOGIN_ERROR") + "|" +
                        LoginCallback::convertCallbackErrorCodeToText(301)},
            delegate_.shown);
  EXPECT_FALSE(connection_->isRelogin());
  delegate_.shown.clear();
  // The automatic attempt goes out and arms its successor before its failure arrives.
  connection_->relogin(false);
  Post(zem_notify::vela_notification_relogin_result,
       {{zem_notify::login_step, 10}, {zem_notify::login_result, 301}});
  EXPECT_TRUE(delegate_.shown.isEmpty());
  EXPECT_TRUE(connection_->hasReloginTimer());
  // Other steps change nothing.
  Post(zem_notify::vela_notification_relogin_result, {{zem_notify::login_step, 4}});
  EXPECT_TRUE(connection_->hasReloginTimer());
  // No result was a success, so nothing was posted.
  EXPECT_TRUE(posted_.isEmpty());
}

TEST_F(MainWindowConnectionTest, LinkStateAndReachability) {
  // Per case: device reachability, the link state posted, whether a timer was pending, the
  // expected alerts, whether everything went offline, whether an attempt went out at once, and
  // whether a timer remains.
  struct Case {
    bool reachable;
    uint32_t link;
    bool timer_before;
    QStringList shown;
    bool offline;
    bool relogin_now;
    bool timer_after;
  };
  const QString lost = LocalizedString("LOGIN_ERROR_0081") + "|";
  // In the second case the device is also unreachable, so the lost-link title shows with an empty
  // message.
  const Case cases[] = {
      {true, 5, false, {}, true, false, true},
      {false, 5, false, {lost}, true, false, true},
      {true, 0, true, {}, false, true, true},  // re-armed by the attempt
      {true, 0, false, {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reachable << " " << c.link << " " << c.timer_before);
    // Each case starts without a timer and with a zero count; the reachability change only reports
    // a link state, and that call is cleared below.
    connection_->destroyReloginTimer();
    if (c.timer_before) connection_->setReloginTimer();
    source_->Change(c.reachable ? uint32_t{kReachabilityFlagReachable} : 0u);
    session_.logged_in = false;
    login_.calls.clear();
    delegate_.shown.clear();
    Post(zem_notify::vela_notification_net_changed, {{zem_notify::net_changed, c.link}});
    EXPECT_EQ(c.shown, delegate_.shown);
    EXPECT_EQ(c.offline, login_.calls.contains(QStringLiteral("all-offline")));
    EXPECT_EQ(c.relogin_now, login_.calls.contains(QStringLiteral("relogin 0")));
    EXPECT_EQ(c.timer_after, connection_->hasReloginTimer());
    // A failure result clears any in-flight mark so the next case can send.
    Post(zem_notify::vela_notification_relogin_result, {{zem_notify::login_step, 10}});
  }
  // The network's reachability becomes the link state.
  login_.calls.clear();
  source_->Change(0);
  source_->Change(kReachabilityFlagReachable);
  // Unreachable reports 3, then reachable reports 0, through onNetChangedDevice.
  EXPECT_EQ((QStringList{"link-state 3", "link-state 0"}), login_.calls);
  // A manual relogin while unreachable sends nothing and says so.
  source_->Change(0);
  login_.calls.clear();
  delegate_.shown.clear();
  Post(zem_notify::ui_relogin);
  EXPECT_EQ(QStringList{LocalizedString("LOGIN_ERROR") + "|" +
                        LocalizedString("LOGIN_ERROR_RELOGIN_TIMEOUT")},
            delegate_.shown);
  EXPECT_FALSE(login_.calls.contains(QStringLiteral("relogin 0")));
}

TEST_F(MainWindowConnectionTest, KickedOut) {
  // Another reason than a second login: an alert, the window stays offline
  // and only the user can log in again.
  Post(zem_notify::vela_notification_kickout, {{zem_notify::kickout_reason, 5}});
  EXPECT_EQ(QStringList{"kick|" + LocalizedString("LOGIN_ERROR_KICKED")}, delegate_.shown);
  // The core goes offline in order: the logged-in mark first, then the presences.
  EXPECT_EQ((QStringList{"logged-in 0", "all-offline"}), login_.calls);
  EXPECT_TRUE(posted_.isEmpty());
  session_.logged_in = false;
  // The loss still arms a timer, but the attempt it fires is refused for the kick and arms no
  // successor, so no timer remains.
  Post(zem_notify::vela_notification_net_changed, {{zem_notify::net_changed, 5}});
  login_.calls.clear();
  // A thousand seconds covers the first 5 to 9 second delay many times over.
  clock_.Advance(1000 * 1000);
  EXPECT_FALSE(login_.calls.contains(QStringLiteral("relogin 0")));
  EXPECT_EQ(0, clock_.activeTimers());
  // The manual request clears the kick mark and sends a request.
  Post(zem_notify::ui_relogin);
  EXPECT_FALSE(connection_->isKicked());
  EXPECT_TRUE(login_.calls.contains(QStringLiteral("relogin 0")));

  // A second login of the account ends this one.
  delegate_.shown.clear();
  // Reason 1 posts the dock logout and then the kicked alert, in that order, with no delegate
  // alert.
  Post(zem_notify::vela_notification_kickout, {{zem_notify::kickout_reason, 1}});
  EXPECT_TRUE(delegate_.shown.isEmpty());
  EXPECT_EQ((QStringList{zem_notify::vela_notification_logout_from_dock,
                         zem_notify::vela_notification_show_alert_for_kicked}),
            posted_);
}

}  // namespace
