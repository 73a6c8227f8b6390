// Image buttons that react to the mouse, and a title colour for any button.
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_BUTTONS_H_
#define UI_WIDGETS_BUTTONS_H_

#include <QColor>
#include <QIcon>
#include <QPushButton>

class QAbstractButton;

// Sets the colour of |button|'s title over its whole length.
void setButtonTextColor(QAbstractButton* button, const QColor& color);

// Shows hoverImage while the mouse is over it (normalImage when disabled
// or when the mouse leaves).
class HoverButton : public QPushButton {
  Q_OBJECT

 public:
  explicit HoverButton(QWidget* parent = nullptr);

  QIcon normalImage() const { return normal_; }
  void setNormalImage(const QIcon& image);
  QIcon hoverImage() const { return hover_; }
  void setHoverImage(const QIcon& image) { hover_ = image; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QIcon normal_;
  QIcon hover_;
};

// A button with a selected state: selectedImage while selected, otherwise
// hoverImage under the mouse and normalImage away from it. setIsSelected
// only stores the flag; call updateImageBySelected afterwards.
class SelectedAndHoverButton : public QPushButton {
  Q_OBJECT

 public:
  explicit SelectedAndHoverButton(QWidget* parent = nullptr);

  void setNormalImage(const QIcon& image) { normal_ = image; }
  void setHoverImage(const QIcon& image) { hover_ = image; }
  void setSelectedImage(const QIcon& image) { selected_ = image; }
  bool isSelected() const { return is_selected_; }
  void setIsSelected(bool selected) { is_selected_ = selected; }
  // The selected image when selected; else the normal image when enabled
  // and the hover image when disabled.
  void updateImageBySelected();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QIcon normal_;
  QIcon hover_;
  QIcon selected_;
  bool is_selected_ = false;
};

#endif  // UI_WIDGETS_BUTTONS_H_
