#include "ui/widgets/cell_pixmaps.h"

#include "ui/util/app_images.h"
#include "ui/widgets/views.h"

QPixmap CellPixmaps::get(const QString& key, const std::function<QPixmap()>& make) {
  auto it = pixmaps_.find(key);
  if (it != pixmaps_.end()) return it.value();
  if (pixmaps_.size() > 512) pixmaps_.clear();
  const QPixmap pixmap = make();
  pixmaps_.insert(key, pixmap);
  return pixmap;
}

QPixmap CellPixmaps::portrait(const QString& name, qreal ratio) {
  return get(QStringLiteral("portrait %1 %2").arg(name).arg(ratio),
             [&] { return smallFormattedPortrait(AppImage(name), ratio); });
}

QPixmap CellPixmaps::image(const QString& name, const QSizeF& size, qreal ratio) {
  return get(QStringLiteral("image %1 %2x%3 %4").arg(name).arg(size.width()).arg(size.height()).arg(ratio),
             [&] { return AppPixmap(name, size, ratio); });
}
