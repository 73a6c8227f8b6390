// The main window: the title pane (TitleViewController) across the top 80
// pixels and, below it, a split view with the recent-session list on the
// left and the content pane on the right. Until those panes are set with
// setLeftView / setRightView, named placeholder pages stand in for them.
// The left pane keeps its width when the window is resized (at least 169
// pixels), the right one takes the rest (at least 558). Dragging the title
// pane moves the window; the window manager keeps its own title bar.
//
// It opens what the rest of the front end asks for:
// "vela_notification_show_departments", "..._show_contacts", "..._show_teams"
// (right pane pages 1-3), "vela_notification_show_sessions" (a conversation,
// or a notice for session type 9; never a conversation with oneself) and
// "ui_select_team_member" (chat, send files, contact card). Coming back from
// the minimised state it posts "vela_notificaiton_read_message_by_open_zem".
//
// It watches the connection (MainWindowConnection: relogin with its
// back-off, lost link, reachability, kick-out; its alerts are shown here) and
// the own "uinfo" row, and on a change of the own user's information has the
// saved logins read the nickname and portrait again
// (LoginInfoManager::onCurrentLoginUserDataChanged).
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_
#define UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_

#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include "ui/mainwindow/main_window_connection.h"

class LoginInfoManager;
class MainWindowLeftPane;
class MainWindowRightPane;
class PlayMessageSound;
class TitleViewController;

class MainWindowController : public QWidget, public MainWindowConnection::Delegate {
  Q_OBJECT

 public:
  static constexpr int kLeftMinWidth = 169;
  static constexpr int kRightMinWidth = 558;

  // |users|: the saved logins (null: the shared list).
  explicit MainWindowController(QWidget* parent = nullptr, LoginInfoManager* users = nullptr);
  ~MainWindowController() override;

  // The panes under the title pane. Each replaces the pane shown (the
  // placeholder or an earlier view, which is deleted); the window owns
  // |view|. A view that also implements MainWindowLeftPane /
  // MainWindowRightPane (main_window_panes.h) gets the window's requests.
  // Keyboard order: the title pane, then the left pane, then the right.
  void setLeftView(QWidget* view);
  void setRightView(QWidget* view);
  QWidget* leftView() const { return left_view_; }
  QWidget* rightView() const { return right_view_; }

  TitleViewController* titleViewController() const { return title_view_controller_; }
  QSplitter* splitMainWindowView() const { return split_view_; }
  PlayMessageSound* playMessageSound() const { return play_message_sound_; }
  MainWindowConnection* connection() const { return connection_; }

  // MainWindowConnection::Delegate: the connection alert is a window-modal
  // sheet with one OK button; the kick-out alert goes through UiPrompts.
  void showUnloginAlertMessage(const QString& message, const QString& title) override;
  void hideUnloginAlert() override;
  void showKickoutAlert(const QString& message) override;

  // Asks for the "online" sound for another user whose presence is online
  // (1). The ask is posted once at the end of the event-loop turn, however
  // many users came online in it (a presence sync brings thousands of rows
  // in a burst).
  void playContactOnlineByUserID(const QString& user_id);

  // Opens a conversation in the right pane (page 4) unless |session_id| is
  // the own user's; with |need_update_left| "session_need_update_left" the
  // recent-session list takes it in.
  void showSessionView(const QString& session_id, int session_type,
                       const QString& need_update_left);
  // Opens the notice of serial |session_id| (page 6); the same rule for the
  // list.
  void showBroadcastView(const QString& session_id, int session_type,
                         const QString& need_update_left);
  // A team member's menu: 0 chat, 1 send files, 2 the contact card.
  void onSelectTeamMember(const QString& user_id, int action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void initListenEvents(LoginInfoManager* users);
  void setPaneView(int index, QWidget* view);
  MainWindowLeftPane* leftPane() const;
  MainWindowRightPane* rightPane() const;
  void updateTabOrder();
  void repositionRightPane();

  TitleViewController* title_view_controller_;
  QSplitter* split_view_;
  QPointer<QWidget> left_view_;
  QPointer<QWidget> right_view_;
  // A drag of the title pane the window system did not take over.
  bool dragging_ = false;
  QPoint drag_origin_;
  // The notification sounds, heard while the main window lives.
  PlayMessageSound* play_message_sound_;
  MainWindowConnection* connection_;
  QPointer<QMessageBox> unlogin_alert_;
  bool online_sound_pending_ = false;
};

#endif  // UI_MAINWINDOW_MAIN_WINDOW_CONTROLLER_H_
