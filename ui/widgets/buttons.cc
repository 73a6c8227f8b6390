#include "ui/widgets/buttons.h"

#include <QAbstractButton>
#include <QEnterEvent>

void setButtonTextColor(QAbstractButton* button, const QColor& color) {
  if (!button) return;
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::WindowText, color);
  button->setPalette(palette);
}

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) { setFlat(true); }

void HoverButton::setNormalImage(const QIcon& image) {
  normal_ = image;
  setIcon(image);
}

void HoverButton::enterEvent(QEnterEvent* event) {
  setIcon(isEnabled() ? hover_ : normal_);
  QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
  setIcon(normal_);
  QPushButton::leaveEvent(event);
}

SelectedAndHoverButton::SelectedAndHoverButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
}

void SelectedAndHoverButton::updateImageBySelected() {
  setIcon(is_selected_ ? selected_ : isEnabled() ? normal_ : hover_);
  update();
}

void SelectedAndHoverButton::enterEvent(QEnterEvent* event) {
  setIcon(is_selected_ ? selected_ : hover_);
  update();
  QPushButton::enterEvent(event);
}

void SelectedAndHoverButton::leaveEvent(QEvent* event) {
  setIcon(is_selected_ ? selected_ : normal_);
  QPushButton::leaveEvent(event);
}
