// The pictures a row painter draws for every row (portraits, marks, badges),
// made once per name, size and pixel ratio and kept for the painter's life:
// few distinct ones are ever drawn, and past 512 the cache starts again so
// odd ones do not pile up. Pixmaps are returned by value (shared, not
// copied), so one made earlier stays valid when a later call starts again.
// GUI thread.
#ifndef UI_WIDGETS_CELL_PIXMAPS_H_
#define UI_WIDGETS_CELL_PIXMAPS_H_

#include <QHash>
#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <functional>

class CellPixmaps {
 public:
  // The picture kept under |key|, made by |make| the first time.
  QPixmap get(const QString& key, const std::function<QPixmap()>& make);
  // The bundled image |name| at the cells' small portrait size.
  QPixmap portrait(const QString& name, qreal ratio);
  // The bundled image |name| at |size| points.
  QPixmap image(const QString& name, const QSizeF& size, qreal ratio);

 private:
  QHash<QString, QPixmap> pixmaps_;
};

#endif  // UI_WIDGETS_CELL_PIXMAPS_H_
