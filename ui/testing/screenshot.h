// Saves what a widget shows as build/test-artifacts/<name>.png, so a failed
// or reviewed window test leaves a picture behind. Offscreen the widget
// renders itself; under Xvfb (scripts/xvfb-test) the same call works.
//
// Threads: GUI thread only.
#ifndef UI_TESTING_SCREENSHOT_H_
#define UI_TESTING_SCREENSHOT_H_

#include <QString>

class QWidget;

namespace zem_test {

// The folder the pictures go to (created when missing).
QString ArtifactsFolder();
// The path written, or an empty text when saving failed.
QString SaveScreenshot(QWidget* widget, const QString& name);
// The same, the name ending in "-2x" when the widget is drawn at twice the
// scale or more (QT_SCALE_FACTOR=2).
QString SaveScaledScreenshot(QWidget* widget, const QString& name);

}  // namespace zem_test

#endif  // UI_TESTING_SCREENSHOT_H_
