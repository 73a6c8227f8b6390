/*
 * Implements the length validator and the text fields' focus and editing behaviour. BKTextField
 * moves between normal, hover and editing: enter and leave toggle hover unless a press is pending,
 * a click or keyboard focus starts editing, and editingFinished turns it back into a read-only
 * label. Colours live in the palette, and the hover background is painted before the line edit
 * draws itself.
 */
#include "ui/widgets/text_fields.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

namespace {

const QColor kLabelText(143, 145, 149);

}  // namespace

QValidator::State MaxLengthFormatter::validate(QString& input, int&) const {
  // Counts UTF-16 units: with a limit of 2, one emoji (2 units) is acceptable, while the emoji
  // plus "a" (3 units) is refused with one sound request.
  if (static_cast<unsigned>(input.size()) <= max_length_) return Acceptable;
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notificaiton_play_sound, nullptr,
      {{zem_notify::play_sound_type, QString::fromLatin1(zem_notify::kSoundInputError)}});
  return Invalid;
}

void ZemTextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // On the next turn, after the click that gave the focus placed the cursor.
  QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

BKTextField::BKTextField(QWidget* parent) : QLineEdit(parent), hover_color_(165, 171, 177) {
  setFrame(false);
  setReadOnly(true);
  setColors(kLabelText, Qt::transparent);
  connect(this, &QLineEdit::editingFinished, this, &BKTextField::onEditingFinished);
}

void BKTextField::setColors(const QColor& text, const QColor& background) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Base, background);
  setPalette(palette);
}

void BKTextField::enterEvent(QEnterEvent* event) {
  // While a click-started edit is pending, hover must not overwrite the editing colours or state.
  if (!mouse_down_) {
    state_ = kHover;
    setColors(Qt::white, Qt::transparent);
  }
  update();
  QLineEdit::enterEvent(event);
}

void BKTextField::leaveEvent(QEvent* event) {
  QLineEdit::leaveEvent(event);
  if (!mouse_down_) {
    state_ = kNormal;
    setColors(kLabelText, Qt::transparent);
    update();
  }
}

void BKTextField::mousePressEvent(QMouseEvent*) {
  mouse_down_ = true;
  beginEditing();
  setFocus(Qt::MouseFocusReason);
}

void BKTextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Reached from the keyboard: editable as a click makes it.
  if (event->reason() != Qt::MouseFocusReason && isReadOnly()) beginEditing();
}

void BKTextField::beginEditing() {
  state_ = kEditing;
  setReadOnly(false);
  setColors(Qt::black, Qt::white);
  update();
  QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

void BKTextField::onEditingFinished() {
  // Clears the press so later enter and leave events can show hover again.
  mouse_down_ = false;
  state_ = kNormal;
  setReadOnly(true);
  setColors(kLabelText, Qt::transparent);
  update();
}

void BKTextField::paintEvent(QPaintEvent* event) {
  // The rounded fill is drawn first so the line edit's own text paints over it.
  if (state_ == kHover) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, hover_color_);
  }
  QLineEdit::paintEvent(event);
}
