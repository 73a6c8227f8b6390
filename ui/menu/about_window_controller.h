// The About window: "ZEM for Linux V" with the version and, in brackets, the
// build number, and the copyright line, over the "aboutBK.png" pattern when
// that image is bundled.
//
// Threads: GUI thread only.
#ifndef UI_MENU_ABOUT_WINDOW_CONTROLLER_H_
#define UI_MENU_ABOUT_WINDOW_CONTROLLER_H_

#include <QLabel>
#include <QString>
#include <QWidget>

class AboutWindowController : public QWidget {
  Q_OBJECT

 public:
  // The program's version and copyright as the About window shows them.
  static const char kShortVersion[];
  static const char kCopyright[];

  explicit AboutWindowController(QWidget* parent = nullptr);

  QLabel* versionLabel() const { return version_label_; }
  QLabel* zemCopyRightLabel() const { return copyright_label_; }

  // "ZEM for Linux V<version>(<build>)".
  static QString versionText();

 private:
  QLabel* version_label_;
  QLabel* copyright_label_;
};

#endif  // UI_MENU_ABOUT_WINDOW_CONTROLLER_H_
