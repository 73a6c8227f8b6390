// Start and stop of the program. At launch it opens the log, prepares the
// process for the core (HTTP library, no SIGPIPE, random seed) and shows the
// login window through the WindowsController. Every way of quitting (Ctrl+Q,
// SIGINT, the last window closing with no status item, the update sheet's
// "quit", a second launch's reopen aside) goes through terminate():
// applicationShouldTerminate asks the windows manager whether transfers need
// a confirmation first. SIGTERM (a logout, a shutdown, a service manager)
// quits without asking: nobody may be there to answer, and the session ends
// in SIGKILL after a few seconds. Once quitting, doBefroeCloseProgram marks
// every message read, drops the windows, the tray icon and the main menu's
// handler, saves "users_info" once, releases the core object (waiting for it
// and for any core still being released), cleans the HTTP library up and
// logs the quit banner, and terminated() tells main to leave the event loop.
//
// Threads: GUI thread only.
#ifndef UI_APP_APP_DELEGATE_H_
#define UI_APP_APP_DELEGATE_H_

#include <QObject>

#include <memory>

class MainMenuGeneralHandler;
class QMenu;
class StatusShell;
class WindowsController;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  enum TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

  AppDelegate();
  ~AppDelegate() override;

  // initProgram, the main menu's handler, then the windows controller with
  // the login window; the app's icon once the login window is painted.
  void applicationDidFinishLaunching();
  void initProgram();

  // The one road to quitting; ignored while a quit is pending or done.
  void terminate();
  // A termination signal: SIGTERM quits now, without the transfers'
  // question (also while it is showing), running transfers cancelled as a
  // logout does; any other signal goes through terminate().
  void terminateOnSignal(int signal_number);
  // Now: quit at once. Later: a confirmation is showing; its answer comes
  // through replyToApplicationShouldTerminate.
  TerminateReply applicationShouldTerminate();
  void replyToApplicationShouldTerminate(bool should_terminate);
  void applicationWillTerminate();
  void doBefroeCloseProgram();
  // Writes the logged-in user's document store.
  void saveProgramData();
  // A second launch (or the desktop asking to show the app): posts
  // "open_zem" when the current window is hidden, then, always,
  // "vela_notificaiton_read_message_by_open_zem". Returns false.
  bool applicationShouldHandleReopen(bool has_visible_windows);

  // The dock menu, rebuilt from scratch (the tray icon's menu shows it).
  QMenu* applicationDockMenu();

  WindowsController* windowsController() const { return windows_controller_.get(); }
  StatusShell* statusShell() const { return status_shell_.get(); }
  MainMenuGeneralHandler* mainMenuGeneralHandler() const { return main_menu_general_handler_.get(); }
  bool isTerminated() const { return terminated_; }

 signals:
  // doBefroeCloseProgram has run; leave the event loop.
  void terminated();

 private:
  void finishTerminate();

  std::unique_ptr<WindowsController> windows_controller_;
  std::unique_ptr<MainMenuGeneralHandler> main_menu_general_handler_;
  std::unique_ptr<StatusShell> status_shell_;
  bool program_ready_ = false;
  bool terminate_pending_ = false;
  bool terminated_ = false;
};

#endif  // UI_APP_APP_DELEGATE_H_
