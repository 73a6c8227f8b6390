/*
 * Keeps the main window's session alive after login by reacting to notifications: a lost or
 * restored link, a change of device reachability, a kick-out, relogin results and manual relogin
 * requests. Every path ends in relogin, which sends at most one request at a time through
 * LoginCore. For automatic attempts, relogin also arms a single-shot back-off timer whose firing
 * calls relogin again. All handlers share the same member state: the armed timer and its attempt
 * count, whether the last attempt was manual, whether this client was kicked, and whether a
 * request is in flight. Nothing is observed until initListenEvents runs, and the destructor
 * unregisters before tearing down the timer and the watcher.
 */
#include "ui/mainwindow/main_window_connection.h"

#include "base/util/log.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/own_presence.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/clock.h"
#include "ui/util/reachability.h"

namespace {

// Own presence value that makes the relogin request ask for a hidden login, passed to
// LoginCore::relogin as true.
constexpr uint32_t kPresHidden = 2;
// Login steps read from a relogin-result notification; onGetReloginResult ignores every other
// step.
constexpr int kStepLoggedIn = 9;
constexpr int kStepFailed = 10;
// Kick-out reason for which the window posts the logout and kicked-alert notifications instead of
// showing its own alert.
constexpr int kReasonOtherLogin = 1;
// Link state handed to LoginCore when the device has no reachable network; a reachable network
// hands over 0.
constexpr uint32_t kLinkUnreachable = 3;

// Posts with no sender and no user information.
void Post(const char* name) { NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name)); }

}  // namespace

MainWindowConnection::MainWindowConnection(Delegate& delegate,
                                           std::unique_ptr<Reachability> reachability,
                                           std::function<int()> random, QObject* parent)
    : QObject(parent),
      delegate_(delegate),
      network_listener_(std::move(reachability)),
      random_(std::move(random)) {
  // The watcher starts once the window that made us has painted (loading
  // the platform's network backend is the slowest step of a first show);
  // a change before then is read with the state when it starts.
  QMetaObject::invokeMethod(
      this, [this] { if (network_listener_) network_listener_->startNotifier(); },
      Qt::QueuedConnection);
}

MainWindowConnection::~MainWindowConnection() {
  // Unregistering first keeps any notification from reaching a handler while the timer and watcher
  // are being torn down.
  NotificationCenter::defaultCenter().removeObservers(this);
  destroyReloginTimer();
  if (network_listener_) network_listener_->stopNotifier();
}

void MainWindowConnection::initListenEvents() {
  LoginCore::current().addConnectionObservers(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Every observer is registered with this object as owner, which lets the destructor drop them
  // all with one removeObservers call.
  auto observe = [&](const char* name, std::function<void(const Notification&)> handler) {
    center.addObserver(QString::fromLatin1(name), nullptr, std::move(handler), this);
  };
  observe(zem_notify::vela_notification_net_changed, [this](const Notification& n) {
    // A missing key reads as 0 through QVariant, which onNetChanged treats as a restored link.
    onNetChanged(n.user_info.value(QString::fromLatin1(zem_notify::net_changed)).toUInt());
  });
  observe(zem_notify::vela_notification_kickout, [this](const Notification& n) {
    // A missing reason reads as 0, which takes the kick-out alert path rather than the
    // second-login one.
    onKickout(n.user_info.value(QString::fromLatin1(zem_notify::kickout_reason)).toInt());
  });
  observe(zem_notify::vela_notification_relogin_result, [this](const Notification& n) {
    onGetReloginResult(n.user_info.value(QString::fromLatin1(zem_notify::login_step)).toInt(),
                       n.user_info.value(QString::fromLatin1(zem_notify::login_result)).toInt());
  });
  observe(zem_notify::ui_relogin, [this](const Notification&) { onReceiveReloginNotify(); });
  // The only observer here that names a sender: the watcher itself.
  center.addObserver(QString::fromLatin1(zem_notify::kNetworkReachabilityChangedNotification),
                     network_listener_.get(), [this](const Notification&) { onNetChangedDevice(); },
                     this);
  observe(zem_notify::vela_notification_login_to_mainwindow,
          [this](const Notification&) { relogin(true); });
}

int MainWindowConnection::reachabilityStatus() const {
  // With no watcher the network counts as reachable, so attempts are never held back for lack of
  // one.
  return network_listener_ ? network_listener_->currentReachabilityStatus() : ReachableViaWiFi;
}

void MainWindowConnection::setReloginTimer() {
  // An armed timer is left alone and the count does not grow, so repeated losses before it fires
  // keep the first delay.
  if (relogin_timer_) return;
  ++relogin_count_;
  // base is 5n for attempt n; for the third attempt base is 15, and a random value of 20 gives 20
  // % 15 + 15 = 20 seconds, inside 15 to 29.
  const int32_t base = static_cast<int32_t>((relogin_count_ * 10) >> 1);
  // The modulo runs only for a positive base; otherwise the wait is base itself.
  const int64_t seconds = base > 0 ? random_() % base + base : base;
  relogin_timer_ = Clock::current().startSingleShot(seconds * 1000, [this] { onTimerRelogin(); });
}

void MainWindowConnection::onTimerRelogin() {
  // The timer fired: let it go before trying, so the attempt can arm the next.
  std::unique_ptr<ClockTimer> fired = std::move(relogin_timer_);
  relogin(false);
}

void MainWindowConnection::destroyReloginTimer() {
  if (relogin_timer_) relogin_timer_->stop();
  // Zeroing the count makes the next automatic attempt wait 5 to 9 seconds again.
  relogin_timer_.reset();
  relogin_count_ = 0;
}

void MainWindowConnection::relogin(bool by_user) {
  // Stored even when the attempt is refused below, since onReloginFailed and the timer decision
  // read it.
  is_login_by_user_ = by_user;
  // Once kicked, an automatic attempt returns before arming a timer, so the back-off chain stops
  // here.
  if (is_kicked_ && !by_user) {
    ZLOG(qbase::kLogNormal, "relogin not executed because of kicked off");
    return;
  }
  is_kicked_ = false;
  ZLOG(qbase::kLogNormal, "isKicked == NO");
  // Without a core nothing is sent and no timer is armed.
  if (!CoreSession::current().hasCore()) return;
  if (CoreSession::current().isLoggedIn()) {
    destroyReloginTimer();
    ZLOG(qbase::kLogNormal, "relogin not executed because user has logged in");
    return;
  }
  // is_relogin_ is cleared only by a step 9 or 10 result; until then every call returns here,
  // again without arming a timer.
  if (is_relogin_) {
    ZLOG(qbase::kLogNormal, "relogin not executed because of being in login state");
    return;
  }
  if (reachabilityStatus() != NotReachable) {
    const std::optional<uint32_t> presence = OwnPresence::current().state();
    // Without a stored presence nothing is sent, but an automatic attempt still arms its next
    // timer below.
    if (presence) {
      // The in-flight mark takes LoginCore's answer, so a request it refuses leaves the next call
      // free to try.
      is_relogin_ = LoginCore::current().relogin(*presence == kPresHidden);
    }
  } else if (is_login_by_user_) {
    delegate_.showUnloginAlertMessage(LocalizedString("LOGIN_ERROR_RELOGIN_TIMEOUT"),
                                      LocalizedString("LOGIN_ERROR"));
  }
  // Each automatic attempt arms its successor at once, whether or not a request went out; a
  // success or the logged-in check removes it later. Manual attempts arm none.
  if (!is_login_by_user_) {
    ZLOG(qbase::kLogNormal, "isManualLogin == NO");
    setReloginTimer();
  } else {
    ZLOG(qbase::kLogNormal, "isManualLogin == YES");
  }
}

void MainWindowConnection::setAlltoOffline() {
  LoginCore::current().setLoggedIn(false);
  LoginCore::current().setAllPresOffline();
}

void MainWindowConnection::onReloginOK() {
  LoginCore::current().setLoggedIn(true);
  // The timer goes and the count resets before the alert hides and the success notification goes
  // out.
  destroyReloginTimer();
  delegate_.hideUnloginAlert();
  LoginCore::current().requestEnterpriseInfo();
  Post(zem_notify::vela_relogin_ok);
  ZLOG(qbase::kLogNormal, "relogin successed...");
}

void MainWindowConnection::onReloginFailed(int code) {
  ZLOG(qbase::kLogNormal, "relogin failed...");
  // Automatic failures stay silent; relogin has already armed their next attempt.
  if (is_login_by_user_) {
    delegate_.showUnloginAlertMessage(LoginCallback::convertCallbackErrorCodeToText(code),
                                      LocalizedString("LOGIN_ERROR"));
  }
}

void MainWindowConnection::onGetReloginResult(int step, int code) {
  if (step == kStepFailed) {
    // The in-flight mark is cleared before the failure handling here, and after onReloginOK on
    // success.
    is_relogin_ = false;
    onReloginFailed(code);
  } else if (step == kStepLoggedIn) {
    onReloginOK();
    is_relogin_ = false;
  }
}

void MainWindowConnection::onNetChanged(uint32_t link_state) {
  // Any nonzero link state means the link was lost. The alert, with an empty message, shows only
  // when the device itself has no reachable network.
  if (link_state != 0) {
    if (reachabilityStatus() == NotReachable) {
      delegate_.showUnloginAlertMessage(QString(), LocalizedString("LOGIN_ERROR_0081"));
    }
    setAlltoOffline();
    // The kick mark does not stop this arming; it only refuses the attempt when the timer fires.
    setReloginTimer();
    ZLOG(qbase::kLogNormal, "Set all to offline because of net changed: unreachable net");
    return;
  }
  // A restored link acts only when an automatic retry is pending: the count resets and an attempt
  // runs at once, re-arming a timer with the first delay. Without a pending timer nothing happens.
  if (relogin_timer_) {
    destroyReloginTimer();
    relogin(false);
    ZLOG(qbase::kLogNormal, "relogin because of net changed: reachable net");
  }
}

void MainWindowConnection::onNetChangedDevice() {
  LoginCore::current().setLinkState(reachabilityStatus() == NotReachable ? kLinkUnreachable : 0);
}

void MainWindowConnection::onKickout(int reason) {
  // Set first, so the attempt of any pending timer is refused.
  is_kicked_ = true;
  setAlltoOffline();
  ZLOG(qbase::kLogNormal, "client kickedout by others");
  if (reason != kReasonOtherLogin) {
    // The server's own word for a wrong password would mislead here: the
    // alert says the server ended this login.
    delegate_.showKickoutAlert(LocalizedString("LOGIN_ERROR_KICKED"));
    return;
  }
  Post(zem_notify::vela_notification_logout_from_dock);
  Post(zem_notify::vela_notification_show_alert_for_kicked);
}

void MainWindowConnection::onReceiveReloginNotify() {
  // Clears the kick mark and the back-off so the manual attempt starts from a fresh count.
  is_kicked_ = false;
  destroyReloginTimer();
  relogin(true);
  ZLOG(qbase::kLogNormal, "begin manually relogin...");
}
