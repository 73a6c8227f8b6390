// Alerts, OK/Cancel questions and the file, font and colour choosers,
// shown as sheets on a window. Windows ask through UiPrompts::current() so
// tests can script the answers (zem_test::ScriptedPrompts in
// ui/testing/fakes.h) instead of clicking real dialogs.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_UI_PROMPTS_H_
#define UI_PLATFORM_UI_PROMPTS_H_

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What a file chooser offers.
struct FileChooserOptions {
  enum class Mode {
    kOneFile,  // one existing file
    kFiles,    // one or more existing files
    kFolder,   // one folder, no files
  };
  Mode mode = Mode::kOneFile;
  QString title;
  // The confirm button's text; empty: the chooser's own.
  QString prompt;
  // Where it starts; empty or missing: the home folder.
  QString directory;
  // Extensions offered, without the dot ("jpg"), matched ignoring case;
  // empty: every file.
  QStringList extensions;
};

class UiPrompts {
 public:
  virtual ~UiPrompts() = default;

  // Messages are shown as plain text, whatever they hold (they often carry
  // a name or a file name from someone else).
  //
  // An alert with |message| and one "OK" button, window-modal on |parent|
  // (application-modal without one). Returns at once.
  virtual void showAlert(QWidget* parent, const QString& message) = 0;
  // An OK/Cancel question; OK is the default button (Return), Cancel the
  // escape. |done| gets true for OK, later, on the GUI thread.
  virtual void askOkCancel(QWidget* parent, const QString& message,
                           std::function<void(bool ok)> done) = 0;
  // A question with the given buttons: Return chooses |default_index|, the
  // last button cancels (Escape, closing the box). |done| gets the index of
  // the button chosen, later, on the GUI thread.
  virtual void askChoice(QWidget* parent, const QString& message, const QStringList& buttons,
                         int default_index, std::function<void(int index)> done) = 0;

  // A file or folder chooser; |done| gets the chosen absolute paths (empty
  // when cancelled), later, on the GUI thread.
  virtual void chooseFiles(QWidget* parent, const FileChooserOptions& options,
                           std::function<void(const QStringList& paths)> done) = 0;
  // The font chooser, starting on |initial|. |changed| gets each font the
  // user picks while it is open (later, on the GUI thread); cancelling
  // after a change hands back |initial|.
  virtual void chooseFont(QWidget* parent, const QFont& initial,
                          std::function<void(const QFont& font)> changed) = 0;
  // The colour chooser, starting on |initial|, as chooseFont.
  virtual void chooseColor(QWidget* parent, const QColor& initial,
                           std::function<void(const QColor& color)> changed) = 0;

  // The prompts in use: the real dialogs unless a test installed others.
  static UiPrompts& current();
  // Installs |prompts| (not owned; null restores the real dialogs).
  static void setCurrent(UiPrompts* prompts);
};

#endif  // UI_PLATFORM_UI_PROMPTS_H_
