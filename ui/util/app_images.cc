#include "ui/util/app_images.h"

#include <QFile>

namespace {

// The resource path of |name|, or "".
QString ResourcePath(const QString& name) {
  QString base = name;
  if (base.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
      base.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    base.chop(4);
  }
  if (base.isEmpty() || base.contains(QLatin1Char('/'))) return QString();
  for (const char* ext : {".svg", ".png"}) {
    const QString path = QStringLiteral(":/images/") + base + QLatin1String(ext);
    if (QFile::exists(path)) return path;
  }
  return QString();
}

}  // namespace

bool HasAppImage(const QString& name) { return !ResourcePath(name).isEmpty(); }

QIcon AppImage(const QString& name) {
  const QString path = ResourcePath(name);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

QPixmap AppPixmap(const QString& name, const QSizeF& size, qreal device_pixel_ratio) {
  const QString path = ResourcePath(name);
  const QSize points = size.toSize();
  if (path.isEmpty() || points.isEmpty() || device_pixel_ratio <= 0) return QPixmap();
  // The SVG icon engine renders at size * ratio pixels, never scaling up a
  // smaller bitmap.
  return QIcon(path).pixmap(points, device_pixel_ratio);
}
