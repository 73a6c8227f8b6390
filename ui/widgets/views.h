// Plain views: a coloured background, an image background, the login
// window's rounded portrait, portraits composed on their backgrounds, and a
// pop-up panel.
// Images are drawn at the screen's pixel ratio, so they stay sharp.
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_VIEWS_H_
#define UI_WIDGETS_VIEWS_H_

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSizeF>
#include <QWidget>

class BKColorView : public QWidget {
  Q_OBJECT

 public:
  explicit BKColorView(QWidget* parent = nullptr) : QWidget(parent) {}
  QColor backgroundColor() const { return color_; }
  void setBackgroundColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

class BKImageView : public QWidget {
  Q_OBJECT

 public:
  explicit BKImageView(QWidget* parent = nullptr) : QWidget(parent) {}
  QIcon backgroundImageView() const { return image_; }
  void setBackgroundImageView(const QIcon& image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon image_;
};

// The portrait of the login window: its background, then the image clipped
// to a rounded rectangle (radius 4).
class LoginPortraitImageView : public QWidget {
  Q_OBJECT

 public:
  explicit LoginPortraitImageView(QWidget* parent = nullptr);
  void setImage(const QIcon& image);
  QIcon image() const { return image_; }
  void setBackgroundImage(const QIcon& image);
  int cornerRadius() const { return radius_; }
  QSize sizeHint() const override { return QSize(68, 68); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon image_;
  QIcon background_;
  int radius_ = 4;
};

// |portrait| drawn centred at |center_size| on |background| (the result has
// the background's size in points, at |device_pixel_ratio|).
QPixmap mixWithBackground(const QIcon& portrait, const QIcon& background,
                          const QSizeF& background_size, const QSizeF& center_size,
                          qreal device_pixel_ratio);
// On "PortraitBackground24" at 18 x 18, "PortraitBackground42" at 36 x 36,
// "PortraitBackground68" at 36 x 36.
QPixmap smallFormattedPortrait(const QIcon& portrait, qreal device_pixel_ratio);
QPixmap middleFormattedPortrait(const QIcon& portrait, qreal device_pixel_ratio);
QPixmap bigFormattedPortrait(const QIcon& portrait, qreal device_pixel_ratio);

// A pop-up window that Escape closes wherever its focus is inside it (the
// key comes up from a child that does not take it).
class PopupPanel : public QWidget {
  Q_OBJECT

 public:
  explicit PopupPanel(QWidget* parent) : QWidget(parent, Qt::Popup) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

#endif  // UI_WIDGETS_VIEWS_H_
