/*
 * Saves widget pictures as PNG files in a test-artifacts folder under the build directory;
 * SaveScaledScreenshot picks the name and hands off to SaveScreenshot, which builds the path
 * through ArtifactsFolder.
 */
#include "ui/testing/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace zem_test {

QString ArtifactsFolder() {
  const QString folder = QStringLiteral(ZEM_BINARY_DIR "/test-artifacts");
  // Runs on every call; mkpath also succeeds when the folder already exists.
  QDir().mkpath(folder);
  return folder;
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
  if (!widget) return QString();
  const QString path = ArtifactsFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget->grab().save(path, "PNG") ? path : QString();
}

QString SaveScaledScreenshot(QWidget* widget, const QString& name) {
  if (!widget) return QString();
  // A ratio of 2.0 gives "<name>-2x", while 1.25 keeps the plain name.
  return SaveScreenshot(widget,
                        widget->devicePixelRatioF() > 1.5 ? name + QStringLiteral("-2x") : name);
}

}  // namespace zem_test
