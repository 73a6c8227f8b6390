// The registry of the app's secondary windows (file transfer, preferences,
// message history, contact cards...), keyed by a text id, plus the main
// window. A window that closes posts "vela_notification_window_close_msg"
// with its "window_controller_id" and is dropped from the registry; the
// registry holds guarded pointers, so a window deleted without that post
// is simply found as null.
//
// It also places and raises the file-transfer window on
// "vela_notification_show_file_trans_window", and asks, before a logout or
// quit, whether running transfers need a confirmation first.
//
// Ownership: windows are not owned; the manager is created on first use and
// destroyed by releaseManager().
//
// Threads: GUI thread only, every method; the logout block also runs on it.
#ifndef UI_UTIL_WINDOWS_MANAGER_H_
#define UI_UTIL_WINDOWS_MANAGER_H_

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

// Window ids the program registers under.
inline constexpr char kWindowIdFileTransfer[] = "window_controller_id_file_translate";
inline constexpr char kWindowIdPreference[] = "window_controller_id_preference";
inline constexpr char kWindowIdMessageManager[] = "window_controller_id_message_manager";

// Implemented by the file-transfer window: whether logging out now needs a
// confirmation (transfers running) and the question to ask.
class LogoutPromptSource {
 public:
  virtual void zemNeedPromptWhenLogout(bool* need_prompt, QString* message) = 0;

 protected:
  virtual ~LogoutPromptSource() = default;
};

struct WindowControllerObj {
  WindowControllerObj(QWidget* controller, const QString& id)
      : windowID(id), windowController(controller) {}
  QString windowID;
  QPointer<QWidget> windowController;
};

// Where the file-transfer window goes beside the main window, in top-down
// screen coordinates: to the right (5 px gap) when it fits on the screen,
// else to the left when there is room, else nowhere (nullopt). Tops are
// aligned, moved up when the window would reach below the screen; the size
// is kept.
std::optional<QRect> PlaceBesideMainWindow(const QRect& screen, const QRect& main_frame,
                                           const QRect& window_frame);

class WindowsManager : public QObject {
  Q_OBJECT

 public:
  static WindowsManager* sharedManager();
  // Destroys the shared manager; the next sharedManager() makes a new one.
  static void releaseManager();

  // Appends an entry; ids are not checked for duplicates.
  void registerWithWindowConteroller(QWidget* controller, const QString& window_id);
  // The window of the first entry with |window_id|, or null.
  QWidget* findWindowWithWindowID(const QString& window_id) const;
  // Removes the first entry with |window_id|.
  void unregisterWithWindowID(const QString& window_id);
  // Closes every registered window (the entries stay).
  void closeAllWindow();

  void setMainWindow(QWidget* window) { main_window_ = window; }
  QWidget* mainWindow() const { return main_window_; }
  const std::vector<WindowControllerObj>& windowsArray() const { return windows_; }

  // Whether logging out may go on now. With a registered file-transfer
  // window that asks for a confirmation, shows it as an OK/Cancel sheet on
  // the main window and answers false; |block| gets the answer (true for
  // OK) when the sheet ends. Otherwise calls |block| with true when
  // |should_call_block| and answers true.
  bool zemShouldLogout(std::function<void(bool)> block, bool should_call_block);

  // Brings |window| to the front; a window not open yet opens inside the
  // screen's available area (ShowInsideScreen). When the app is not active
  // the window is shown and raised where it is and asks for the user's attention (the
  // desktop marks it) instead of taking the focus; its flags are left
  // alone, since changing them makes the window anew, at a new place.
  static void raiseWindow(QWidget* window);
  // The same for a given application state (tests).
  static void raiseWindow(QWidget* window, bool app_active);

 private:
  WindowsManager();
  ~WindowsManager() override;

  void onWindowControllerClose(const QString& window_id);
  void onShowFileTransWindow();

  std::vector<WindowControllerObj> windows_;
  QPointer<QWidget> main_window_;
};

#endif  // UI_UTIL_WINDOWS_MANAGER_H_
