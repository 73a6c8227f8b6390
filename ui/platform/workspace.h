// The desktop around the app: file icons, showing a file in the file
// manager, opening a file or a folder. Reached through Workspace::current() so tests
// can record the calls instead of starting a file manager.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_WORKSPACE_H_
#define UI_PLATFORM_WORKSPACE_H_

#include <QIcon>
#include <QString>
#include <QUrl>

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The icon of a folder, or of a file by its name's extension.
  virtual QIcon iconForFile(const QString& path, bool is_folder) = 0;
  // Shows |path| selected in a file-manager window (or opens the folder
  // holding it); false when nothing on the desktop took the request.
  virtual bool revealFile(const QString& path) = 0;
  // Opens |path| in the file manager.
  virtual void openFolder(const QString& path) = 0;
  // Opens the file |path| with the desktop's application for its type;
  // false when none could be started.
  virtual bool openFile(const QString& path) = 0;
  // Opens a web address in the browser.
  virtual void openUrl(const QUrl& url) = 0;

  static Workspace& current();
  // Installs |workspace| (not owned; null restores the desktop one).
  static void setCurrent(Workspace* workspace);
};

#endif  // UI_PLATFORM_WORKSPACE_H_
