// The main window: the title pane (TitleViewController) across the top and,
// until the panes are built, a label saying who is logged in below it.
// It already watches the connection (MainWindowConnection: relogin with its
// back-off, lost link, reachability, kick-out; its alerts are shown here) and
// the own "uinfo" row, and on a change of the own user's information has the
// saved logins read the nickname and portrait again
// (LoginInfoManager::onCurrentLoginUserDataChanged).
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_
#define UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "ui/mainwindow/main_window_connection.h"

class LoginInfoManager;
class PlayMessageSound;
class TitleViewController;

class MainWindowController : public QWidget, public MainWindowConnection::Delegate {
  Q_OBJECT

 public:
  // |users|: the saved logins (null: the shared list).
  explicit MainWindowController(QWidget* parent = nullptr, LoginInfoManager* users = nullptr);

  QLabel* accountLabel() const { return account_label_; }
  TitleViewController* titleViewController() const { return title_view_controller_; }
  PlayMessageSound* playMessageSound() const { return play_message_sound_; }
  MainWindowConnection* connection() const { return connection_; }

  // MainWindowConnection::Delegate: the connection alert is a window-modal
  // sheet with one OK button; the kick-out alert goes through UiPrompts.
  void showUnloginAlertMessage(const QString& message, const QString& title) override;
  void hideUnloginAlert() override;
  void showKickoutAlert(const QString& message) override;

  // Posts the "online" sound for another user whose presence is online (1).
  void playContactOnlineByUserID(const QString& user_id);

 private:
  QLabel* account_label_;
  TitleViewController* title_view_controller_;
  // The notification sounds, heard while the main window lives.
  PlayMessageSound* play_message_sound_;
  MainWindowConnection* connection_;
  QPointer<QMessageBox> unlogin_alert_;
};

#endif  // UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_
