/*
 * Paints the plain views and composes portraits through DrawIcon, which asks the icon for a pixmap
 * at the target size and pixel ratio and stretches it into the target. Setters store a colour or
 * image and request a repaint. The portrait helpers pass a background name and two sizes to
 * mixWithBackground, which fills a transparent pixmap, then draws the background and the centred
 * portrait.
 */
#include "ui/widgets/views.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include "ui/util/app_images.h"

namespace {

// |icon| drawn into |target| at the painter's pixel ratio.
void DrawIcon(QPainter& painter, const QIcon& icon, const QRectF& target, qreal ratio) {
  // A null icon or empty target draws nothing, leaving what was painted before.
  if (icon.isNull() || target.isEmpty()) return;
  const QPixmap pixmap = icon.pixmap(target.size().toSize(), ratio);
  painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

}  // namespace

void BKColorView::setBackgroundColor(const QColor& color) {
  color_ = color;
  update();
}

void BKColorView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Fills only the region being repainted.
  painter.fillRect(event->rect(), color_);
}

void BKImageView::setBackgroundImageView(const QIcon& image) {
  image_ = image;
  update();
}

void BKImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  DrawIcon(painter, image_, QRectF(rect()), devicePixelRatioF());
}

LoginPortraitImageView::LoginPortraitImageView(QWidget* parent)
    : QWidget(parent), background_(AppImage(QStringLiteral("PortraitBackground68.png"))) {
  setAccessibleName(QStringLiteral("Portrait"));
}

void LoginPortraitImageView::setImage(const QIcon& image) {
  image_ = image;
  update();
}

void LoginPortraitImageView::setBackgroundImage(const QIcon& image) {
  background_ = image;
  update();
}

void LoginPortraitImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds(rect());
  DrawIcon(painter, background_, bounds, devicePixelRatioF());
  // The clip is set after the background is drawn, so only the portrait gets rounded corners.
  QPainterPath clip;
  clip.addRoundedRect(bounds, radius_, radius_);
  painter.setClipPath(clip);
  DrawIcon(painter, image_, bounds, devicePixelRatioF());
}

QPixmap mixWithBackground(const QIcon& portrait, const QIcon& background,
                          const QSizeF& background_size, const QSizeF& center_size,
                          qreal device_pixel_ratio) {
  // Example: 68 x 68 points at ratio 2 gives 136 x 136 pixels, while the device-independent size
  // stays 68 x 68.
  const QSize pixels = (background_size * device_pixel_ratio).toSize();
  // A zero or negative size, for example at ratio 0, returns a null pixmap instead of painting.
  if (pixels.isEmpty()) return QPixmap();
  QPixmap out(pixels);
  out.setDevicePixelRatio(device_pixel_ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  DrawIcon(painter, background, QRectF(QPointF(0, 0), background_size), device_pixel_ratio);
  // For 68 and 36 the corner is (16, 16). A centre larger than the background gives a negative
  // corner.
  const QPointF corner((background_size.width() - center_size.width()) / 2,
                       (background_size.height() - center_size.height()) / 2);
  DrawIcon(painter, portrait, QRectF(corner, center_size), device_pixel_ratio);
  return out;
}

QPixmap smallFormattedPortrait(const QIcon& portrait, qreal device_pixel_ratio) {
  return mixWithBackground(portrait, AppImage(QStringLiteral("PortraitBackground24")),
                           QSizeF(24, 24), QSizeF(18, 18), device_pixel_ratio);
}

QPixmap middleFormattedPortrait(const QIcon& portrait, qreal device_pixel_ratio) {
  return mixWithBackground(portrait, AppImage(QStringLiteral("PortraitBackground42")),
                           QSizeF(42, 42), QSizeF(36, 36), device_pixel_ratio);
}

QPixmap bigFormattedPortrait(const QIcon& portrait, qreal device_pixel_ratio) {
  return mixWithBackground(portrait, AppImage(QStringLiteral("PortraitBackground68")),
                           QSizeF(68, 68), QSizeF(36, 36), device_pixel_ratio);
}

void PopupPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepting keeps Escape from travelling on to the parent once the panel has closed.
    close();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
