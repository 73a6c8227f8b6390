// The app's bundled images, named as the windows name them ("1.png",
// "TeamIcon.png", "PortraitBackground68"). Each is shipped as an SVG under
// ":/images/", so it stays sharp at any scale and pixel ratio; a PNG of the
// same base name is taken when no SVG exists.
//
// Threads: GUI thread (QIcon and QPixmap).
#ifndef UI_UTIL_APP_IMAGES_H_
#define UI_UTIL_APP_IMAGES_H_

#include <QIcon>
#include <QPixmap>
#include <QSizeF>
#include <QString>

// Whether an image of that name is bundled.
bool HasAppImage(const QString& name);
// The image (a null icon when not bundled).
QIcon AppImage(const QString& name);
// The image drawn at |size| points for |device_pixel_ratio| (the pixmap
// has size * ratio pixels and carries the ratio).
QPixmap AppPixmap(const QString& name, const QSizeF& size, qreal device_pixel_ratio);

#endif  // UI_UTIL_APP_IMAGES_H_
