#include "ui/widgets/page_control.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/util/app_images.h"

NSPageControl::NSPageControl(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Pages"));
}

void NSPageControl::setNumberOfPages(unsigned pages) {
  if (pages == 0) return;
  number_of_pages_ = pages;
  updateGeometry();
  update();
}

void NSPageControl::setCurrentPage(unsigned page) {
  if (page >= number_of_pages_ || page == current_page_) return;
  previous_page_ = current_page_;
  current_page_ = page;
  update();
  if (delegate_) delegate_->onCurrentPageChanged(this);
}

QRectF NSPageControl::dotRect(unsigned page) const {
  const unsigned n = number_of_pages_;
  const qreal k = n / 2;
  // The row is centred: for n = 2k + 1 the middle dot, for n = 2k the gap
  // between the two middle dots sits at the centre.
  const qreal offset = (n % 2 ? (k + 0.5) : (k - 0.5)) * kDotSize + k * kDotSize;
  const qreal x = width() / 2.0 - offset + page * 2 * kDotSize;
  const qreal y = height() / 2.0 - kDotSize / 2;
  return QRectF(x, y, kDotSize, kDotSize);
}

QSize NSPageControl::sizeHint() const {
  return QSize(static_cast<int>(number_of_pages_ * 2 * kDotSize + kDotSize), 21);
}

void NSPageControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal ratio = devicePixelRatioF();
  const QIcon selected = AppImage(QStringLiteral("PageControlSelected.png"));
  const QIcon normal = AppImage(QStringLiteral("PageControlNormal.png"));
  const QSize dot(static_cast<int>(kDotSize), static_cast<int>(kDotSize));
  for (unsigned i = 0; i < number_of_pages_; ++i) {
    const QIcon& image = i == current_page_ ? selected : normal;
    const QPixmap pixmap = image.pixmap(dot, ratio);
    painter.drawPixmap(dotRect(i), pixmap, QRectF(pixmap.rect()));
  }
}

void NSPageControl::mousePressEvent(QMouseEvent* event) {
  for (unsigned i = 0; i < number_of_pages_; ++i) {
    if (dotRect(i).contains(event->position())) {
      setCurrentPage(i);
      return;
    }
  }
  QWidget::mousePressEvent(event);
}
