// The desktop around the app: file icons, showing a file in the file
// manager, opening a file or a folder. Reached through Workspace::current() so tests
// can record the calls instead of starting a file manager.
//
// Showing a file asks the file manager on the session bus
// (org.freedesktop.FileManager1 ShowItems, which the bus starts when one
// is installed); when there is none, or it answers with an error, the
// folder holding the file is opened with xdg-open, as openFolder opens a
// folder. Whether that worked is xdg-open's exit status: 0 is shown; any
// other status, a crash, or no xdg-open to start is not. An xdg-open still
// running after 5 s (one that runs a file manager in the foreground) counts
// as shown and is left running.
//
// Threads: GUI thread only. The answers of revealFile and openFolder come
// once, on the GUI thread: later (the time-out runs on Clock::current()),
// or at once when xdg-open cannot be started.
#ifndef UI_PLATFORM_WORKSPACE_H_
#define UI_PLATFORM_WORKSPACE_H_

#include <QIcon>
#include <QString>
#include <QUrl>

#include <functional>

class Workspace {
 public:
  // Gets whether something on the desktop showed what was asked; may be
  // empty.
  using ShownCallback = std::function<void(bool shown)>;

  virtual ~Workspace() = default;

  // The icon of a folder, or of a file by its name's extension.
  virtual QIcon iconForFile(const QString& path, bool is_folder) = 0;
  // Shows |path| selected in a file-manager window, or opens the folder
  // holding it.
  virtual void revealFile(const QString& path, ShownCallback done) = 0;
  // Opens the folder |path| in the file manager.
  virtual void openFolder(const QString& path, ShownCallback done) = 0;
  // Opens the file |path| with the desktop's application for its type;
  // false when none could be started.
  virtual bool openFile(const QString& path) = 0;
  // Opens a web address in the browser.
  virtual void openUrl(const QUrl& url) = 0;

  // How long xdg-open may run before it counts as having shown the folder.
  static constexpr int64_t kOpenerAnswerMs = 5000;

  static Workspace& current();
  // Installs |workspace| (not owned; null restores the desktop one).
  static void setCurrent(Workspace* workspace);
};

#endif  // UI_PLATFORM_WORKSPACE_H_
