// Switches between the login window and the main window:
// "switch_to_main_window" hides the login window (it stays alive) and shows
// the main window; "menu_logout" drops the main window and shows a fresh
// login window; "open_zem" shows and raises whichever exists;
// "vela_notification_show_ohter_window" minimises both.
//
// Each window gets the main menu's bar (setMenuBarMaker) and quits on
// Ctrl+Q, and closing the last visible window when there is no status item
// asks to quit instead of closing: both reach the application delegate
// through quitRequested().
//
// Ownership: owns both windows. Threads: GUI thread only.
#ifndef UI_APP_WINDOWS_CONTROLLER_H_
#define UI_APP_WINDOWS_CONTROLLER_H_

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class LoginWindowController;
class MainWindowController;
class QWidget;

class WindowsController : public QObject {
  Q_OBJECT

 public:
  WindowsController();
  ~WindowsController() override;

  LoginWindowController* loginWindowController() const { return login_window_controller_.get(); }
  MainWindowController* mainWindowController() const { return main_window_controller_.get(); }

  void showLoginWindow();
  void switchToMainWindow();
  void switchToLoginWindow();
  void openZEM();
  void showOtherWindow();

  // With a status item the program keeps running when its last window
  // closes (the status item's menu brings it back).
  void setHasStatusItem(bool has) { has_status_item_ = has; }
  // Gives each window the windows controller shows its menu bar (set
  // before the first window is shown).
  void setMenuBarMaker(std::function<void(QWidget*)> maker) { menu_bar_maker_ = std::move(maker); }

 signals:
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Ctrl+Q and the close watch on a window of ours.
  void adoptWindow(QWidget* window);

  std::unique_ptr<LoginWindowController> login_window_controller_;
  std::unique_ptr<MainWindowController> main_window_controller_;
  bool has_status_item_ = false;
  std::function<void(QWidget*)> menu_bar_maker_;
};

#endif  // UI_APP_WINDOWS_CONTROLLER_H_
