#include "ui/util/app_images.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

namespace {

// The resource path of |name|, or "".
QString ResourcePath(const QString& name) {
  QString base = name;
  if (base.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
      base.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    base.chop(4);
  }
  // A name may sit in a folder of the bundle ("default/smile.png", as the
  // catalogues name their images), each part a plain name.
  if (base.isEmpty()) return QString();
  for (const QString& part : base.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
        part.contains(QLatin1Char('\\'))) {
      return QString();
    }
  }
  for (const char* ext : {".svg", ".png"}) {
    const QString path = QStringLiteral(":/images/") + base + QLatin1String(ext);
    if (QFile::exists(path)) return path;
  }
  return QString();
}

// One icon per bundled image for the whole process. An icon renders its
// SVG for each size it is asked and keeps the result, so windows made
// again and again (the main window after each login, list cells) draw from
// what the first one rendered instead of parsing and rendering anew. Only
// found images are kept; the icons go before the application does.
QHash<QString, QIcon>& IconCache() {
  static QHash<QString, QIcon> icons;
  return icons;
}

void DropIconCache() { IconCache().clear(); }

}  // namespace

bool HasAppImage(const QString& name) { return !AppImage(name).isNull(); }

QIcon AppImage(const QString& name) {
  QHash<QString, QIcon>& icons = IconCache();
  const auto found = icons.constFind(name);
  if (found != icons.constEnd()) return *found;
  const QString path = ResourcePath(name);
  if (path.isEmpty()) return QIcon();
  const QIcon icon(path);
  if (QCoreApplication::instance()) {
    if (icons.isEmpty()) qAddPostRoutine(DropIconCache);
    icons.insert(name, icon);
  }
  return icon;
}

QPixmap AppPixmap(const QString& name, const QSizeF& size, qreal device_pixel_ratio) {
  const QIcon icon = AppImage(name);
  const QSize points = size.toSize();
  if (icon.isNull() || points.isEmpty() || device_pixel_ratio <= 0) return QPixmap();
  // The SVG icon engine renders at size * ratio pixels, never scaling up a
  // smaller bitmap.
  return icon.pixmap(points, device_pixel_ratio);
}
