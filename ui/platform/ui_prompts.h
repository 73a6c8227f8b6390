// Alerts and OK/Cancel questions shown as sheets on a window. Windows ask
// through UiPrompts::current() so tests can script the answers
// (ui/testing/scripted_prompts.h) instead of clicking real dialogs.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_UI_PROMPTS_H_
#define UI_PLATFORM_UI_PROMPTS_H_

#include <QString>

#include <QStringList>

#include <functional>

class QWidget;

class UiPrompts {
 public:
  virtual ~UiPrompts() = default;

  // An alert with |message| and one "OK" button, window-modal on |parent|
  // (application-modal without one). Returns at once.
  virtual void showAlert(QWidget* parent, const QString& message) = 0;
  // An OK/Cancel question; |done| gets true for OK, later, on the GUI thread.
  virtual void askOkCancel(QWidget* parent, const QString& message,
                           std::function<void(bool ok)> done) = 0;
  // A question with the given buttons (the last one cancels); |done| gets
  // the index of the button chosen, later, on the GUI thread.
  virtual void askChoice(QWidget* parent, const QString& message, const QStringList& buttons,
                         std::function<void(int index)> done) = 0;

  // The prompts in use: the real dialogs unless a test installed others.
  static UiPrompts& current();
  // Installs |prompts| (not owned; null restores the real dialogs).
  static void setCurrent(UiPrompts* prompts);
};

#endif  // UI_PLATFORM_UI_PROMPTS_H_
