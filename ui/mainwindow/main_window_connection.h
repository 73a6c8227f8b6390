// The main window's watch over the connection after login: the relogin timer
// with its growing random back-off, relogins asked for by the user, a lost
// link, a change of network reachability and being kicked out by the server.
// Widget-free: the window shows what it asks through its Delegate.
//
// It observes "vela_notification_net_changed", "vela_notification_kickout",
// "vela_notification_relogin_result", "ui_relogin",
// "kNetworkReachabilityChangedNotification" (from its Reachability) and
// "vela_notification_login_to_mainwindow"; it posts "vela_relogin_ok" after
// a relogin, and "vela_notification_logout_from_dock" then
// "vela_notification_show_alert_for_kicked" when another login of the same
// account took over. It reaches the core through LoginCore (relogin, the
// logged-in mark, presences, the link state, the enterprise information)
// and the CoreSession and OwnPresence seams (logged in, own presence).
//
// Automatic attempt n waits rand() % 5n + 5n seconds (5 to 9 s first, 50 to
// 99 s the tenth), without a ceiling; a success, a reachable link and a
// manual relogin reset the count. While kicked, only the user can log in
// again.
//
// Threads: GUI thread only (timers through Clock, notifications on it).
#ifndef UI_MAINWINDOW_MAIN_WINDOW_CONNECTION_H_
#define UI_MAINWINDOW_MAIN_WINDOW_CONNECTION_H_

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class ClockTimer;
class LoginCore;
class Reachability;

class MainWindowConnection : public QObject {
  Q_OBJECT

 public:
  // What the window shows for the watch.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The connection alert, a sheet under the title pane; a new one
    // replaces the one shown.
    virtual void showUnloginAlertMessage(const QString& message, const QString& title) = 0;
    virtual void hideUnloginAlert() = 0;
    // The kick-out alert (the window stays, offline).
    virtual void showKickoutAlert(const QString& message) = 0;
  };

  // |reachability| (may be null: reachable) is started here and kept;
  // |random| stands for the C library's rand().
  MainWindowConnection(Delegate& delegate, std::unique_ptr<Reachability> reachability,
                       std::function<int()> random, QObject* parent = nullptr);
  ~MainWindowConnection() override;

  // Starts observing the notifications and registers the core's
  // kick-out and link observers.
  void initListenEvents();

  void relogin(bool by_user);
  void setReloginTimer();
  void onTimerRelogin();
  void destroyReloginTimer();
  void setAlltoOffline();
  void onReloginOK();
  void onReloginFailed(int code);

  void onNetChanged(uint32_t link_state);
  void onNetChangedDevice();
  void onKickout(int reason);
  void onGetReloginResult(int step, int code);
  void onReceiveReloginNotify();

  // 0 when the network is not reachable.
  int reachabilityStatus() const;

  int64_t reloginCount() const { return relogin_count_; }
  bool hasReloginTimer() const { return relogin_timer_ != nullptr; }
  bool isKicked() const { return is_kicked_; }
  bool isRelogin() const { return is_relogin_; }

 private:
  Delegate& delegate_;
  std::unique_ptr<Reachability> network_listener_;
  std::function<int()> random_;
  std::unique_ptr<ClockTimer> relogin_timer_;
  int64_t relogin_count_ = 0;
  bool is_login_by_user_ = false;
  bool is_kicked_ = false;
  bool is_relogin_ = false;
};

#endif  // UI_MAINWINDOW_MAIN_WINDOW_CONNECTION_H_
