// Text fields: a length limit that refuses longer input with the input-
// error sound, fields that select their text on focus, and a label that
// turns into an editable field when clicked.
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_TEXT_FIELDS_H_
#define UI_WIDGETS_TEXT_FIELDS_H_

#include <QColor>
#include <QLineEdit>
#include <QValidator>

// Accepts text of at most maxLength UTF-16 units; an edit that would make
// it longer is refused and posts "vela_notificaiton_play_sound" with
// "play_sound_type" = "inputerror".
class MaxLengthFormatter : public QValidator {
  Q_OBJECT

 public:
  explicit MaxLengthFormatter(unsigned max_length, QObject* parent = nullptr)
      : QValidator(parent), max_length_(max_length) {}
  static MaxLengthFormatter* formatterWithMaxLength(unsigned max_length,
                                                    QObject* parent = nullptr) {
    return new MaxLengthFormatter(max_length, parent);
  }

  unsigned maxLength() const { return max_length_; }
  void setMaxLength(unsigned max_length) { max_length_ = max_length; }

  State validate(QString& input, int& pos) const override;

 private:
  unsigned max_length_;
};

// Selects all of its text when it gets the focus.
class ZemTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit ZemTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

// The same for a password.
class ZemSecureTextField : public ZemTextField {
  Q_OBJECT

 public:
  explicit ZemSecureTextField(QWidget* parent = nullptr) : ZemTextField(parent) {
    setEchoMode(QLineEdit::Password);
  }
};

// A label that shows a rounded hover background under the mouse and turns
// into an editable field (white, black text) on a click; ending the edit
// makes it a label again.
class BKTextField : public QLineEdit {
  Q_OBJECT

 public:
  enum DrawState { kHover = 1, kNormal = 2, kEditing = 3 };

  explicit BKTextField(QWidget* parent = nullptr);

  QColor hoverBackgroundColor() const { return hover_color_; }
  DrawState drawState() const { return state_; }
  bool isMouseDown() const { return mouse_down_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void beginEditing();
  void onEditingFinished();
  void setColors(const QColor& text, const QColor& background);

  QColor hover_color_;
  DrawState state_ = kNormal;
  bool mouse_down_ = false;
};

#endif  // UI_WIDGETS_TEXT_FIELDS_H_
