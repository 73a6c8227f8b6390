// The main window. For now a small stand-in window that says who is logged
// in, so the login road ends somewhere visible; the main window itself (title
// bar, panes, recent sessions, the session view) is still to be built here.
// It already registers the core's connection observers (kick-out, link
// state: LoginCore::addConnectionObservers) and the own "uinfo" row's, and
// on a change of the own user's information has the saved logins read the
// nickname and portrait again (LoginInfoManager::onCurrentLoginUserDataChanged).
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_
#define UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_

#include <QLabel>
#include <QWidget>

class LoginInfoManager;
class PlayMessageSound;

class MainWindowController : public QWidget {
  Q_OBJECT

 public:
  // |users|: the saved logins (null: the shared list).
  explicit MainWindowController(QWidget* parent = nullptr, LoginInfoManager* users = nullptr);

  QLabel* accountLabel() const { return account_label_; }
  PlayMessageSound* playMessageSound() const { return play_message_sound_; }

 private:
  QLabel* account_label_;
  // The notification sounds, heard while the main window lives.
  PlayMessageSound* play_message_sound_;
};

#endif  // UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_
