/*
 * Implements the shared picker parts: image buttons that report hover and keyboard focus, a page
 * that places them in a grid and frames the reported one, the key and wheel mapping, focus moves
 * and the pop-up chrome. A button's hovered signal drives its page's selected rectangle, so mouse
 * and keyboard share one frame. PickerKeys and PickerWheelStep only turn input into calls; paging
 * goes through PickerChrome::stepPage, which changes the dots and lets them tell their delegate.
 * resetPages is the one path that changes the dots with the delegate silenced.
 */
#include "ui/emoticon/picker_grid.h"

#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "ui/common/localized_strings.h"
#include "ui/util/app_images.h"
#include "ui/util/window_placement.h"
#include "ui/widgets/page_control.h"

PickerButton::PickerButton(const QString& image_name, const QString& text, const QSize& size,
                           QWidget* parent)
    : QAbstractButton(parent), image_name_(image_name) {
  setFixedSize(size);
  setToolTip(text);
  setAccessibleName(text);
  // Strong focus lets MovePickerFocus put the keyboard on a button, whose focus-in then frames it.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

QRect PickerButton::imageRect() const {
  // Drawn to fit, proportionally; an image smaller than the button keeps
  // its own size (SVGs have no pixel size of their own: they fill it).
  const QIcon icon = AppImage(image_name_);
  // Example: a 20 x 20 image on a 29 x 29 button stays 20 x 20 at (4, 4); a size reaching the
  // button's width or height is scaled into it keeping its proportions, and an empty size falls
  // back to the whole button.
  QSize natural = icon.actualSize(size());
  if (natural.isEmpty()) natural = size();
  const QSize fitted = natural.scaled(size(), Qt::KeepAspectRatio);
  const QSize shown = natural.width() >= width() || natural.height() >= height() ? fitted
                                                                                  : natural;
  return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void PickerButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect target = imageRect();
  // Asked for at the target size and the screen's pixel ratio; a missing image draws nothing.
  const QPixmap pixmap = AppPixmap(image_name_, target.size(), devicePixelRatioF());
  if (!pixmap.isNull()) painter.drawPixmap(target, pixmap);
}

// Entering and focus-in report inside, leaving and focus-out report outside, so the page frames
// the same way for mouse and keyboard.
void PickerButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  emit hovered(this, true);
}

void PickerButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  emit hovered(this, false);
}

void PickerButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  emit hovered(this, true);
}

void PickerButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  emit hovered(this, false);
}

// ------------------------------------------------------------ page

const QColor& PickerPage::frameColor() {
  static const QColor colour(113, 118, 124);
  return colour;
}

PickerPage::PickerPage(QWidget* parent) : QWidget(parent) {}

// Example: index 13 with 12 columns of 29 x 29 cells is column 1, row 1, at (1 * 30 + 1, 1 * 30 +
// 1) = (31, 31).
QPoint PickerPage::cellOrigin(int index, int columns, const QSize& cell) {
  return QPoint((index % columns) * (cell.width() + 1) + 1,
                (index / columns) * (cell.height() + 1) + 1);
}

void PickerPage::addItem(PickerButton* button, int columns) {
  button->setParent(this);
  // Placed by its index before being appended, so the first button lands in cell 0.
  button->move(cellOrigin(static_cast<int>(items_.size()), columns, button->size()));
  items_.push_back(button);
  connect(button, &PickerButton::hovered, this, [this](PickerButton* b, bool inside) {
    if (inside) {
      setSelectedRect(b->geometry());
    } else if (selected_rect_ == b->geometry()) {
      setSelectedRect(QRect());
    }
  });
}

void PickerPage::setSelectedRect(const QRect& rect) {
  // A repeated rectangle skips the repaint.
  if (rect == selected_rect_) return;
  selected_rect_ = rect;
  update();
}

void PickerPage::paintEvent(QPaintEvent*) {
  if (selected_rect_.isEmpty()) return;
  QPainter painter(this);
  painter.setPen(QPen(frameColor(), 1));
  painter.setBrush(Qt::NoBrush);
  // The rectangle grown by one pixel on every side: a one-pixel line on
  // the gaps around the item.
  const QRect frame = selected_rect_.adjusted(-1, -1, 1, 1);
  // A one-pixel pen draws one pixel beyond the QRect's right and bottom, so it is shrunk by one:
  // for a button at (31, 31) the lines fall on columns and rows 30 and 60, the gaps on each side.
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

// ------------------------------------------------------------ keys

bool PickerKeys::handle(int key, Qt::KeyboardModifiers modifiers) const {
  // The keypad flag is ignored so keys from the keypad act like the others; any other modifier
  // lets the key through, except Shift with Backtab, which is how Shift+Tab arrives.
  const Qt::KeyboardModifiers plain = modifiers & ~Qt::KeypadModifier;
  if (plain != Qt::NoModifier && !(key == Qt::Key_Backtab && plain == Qt::ShiftModifier)) {
    return false;
  }
  switch (key) {
    // True for each listed key even when its callback is unset, so the filter consumes it either
    // way.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (otherSection) otherSection();
      return true;
    case Qt::Key_Left:
      if (previousPage) previousPage();
      return true;
    case Qt::Key_Right:
      if (nextPage) nextPage();
      return true;
    case Qt::Key_Up:
      if (moveItem) moveItem(-1);
      return true;
    case Qt::Key_Down:
      if (moveItem) moveItem(1);
      return true;
    case Qt::Key_Home:
      if (moveItem) moveItem(INT_MIN);
      return true;
    case Qt::Key_End:
      if (moveItem) moveItem(INT_MAX);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (pick) pick();
      return true;
    case Qt::Key_Escape:
      if (close) close();
      return true;
    default:
      return false;
  }
}

// A negative delta, towards the user, is +1: angleDelta (0, -120) means the next page; the
// vertical part wins when both are set.
int PickerWheelStep(const QPoint& angle_delta) {
  if (angle_delta.y() != 0) return angle_delta.y() < 0 ? 1 : -1;
  if (angle_delta.x() != 0) return angle_delta.x() < 0 ? 1 : -1;
  return 0;
}

void ShowPickerBelow(QWidget* popup, QWidget* anchor, QWidget* first) {
  // Sized first so the position is worked out from the pop-up's final size.
  popup->adjustSize();
  popup->move(PopupPosition(QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), popup->size(),
                            PopupSide::kBelow, anchor));
  popup->show();
  (first ? first : popup)->setFocus(Qt::PopupFocusReason);
}

void MovePickerFocus(const std::vector<PickerButton*>& items, QWidget* focused, int step) {
  if (items.empty()) return;
  const auto at = std::find(items.begin(), items.end(), focused);
  // A focused widget that is not on the page, or none, gives -1, and any small step then lands on
  // the first item.
  int index = at == items.end() ? -1 : static_cast<int>(at - items.begin());
  const int last = static_cast<int>(items.size()) - 1;
  // The INT_MIN and INT_MAX sentinels are handled apart, so index + step is only computed for
  // small steps and cannot overflow; on item 59 of 60, +1 clamps to 59.
  if (step == INT_MIN) {
    index = 0;
  } else if (step == INT_MAX) {
    index = last;
  } else {
    index = std::clamp(index < 0 ? 0 : index + step, 0, last);
  }
  items[static_cast<size_t>(index)]->setFocus(Qt::OtherFocusReason);
}

void PaintPickerFrame(QWidget* popup) {
  QPainter painter(popup);
  painter.setPen(QPen(QColor(0xb4, 0xb8, 0xbf), 1));
  painter.setBrush(Qt::NoBrush);
  // Shrunk by one so the right and bottom lines stay inside the widget.
  painter.drawRect(popup->rect().adjusted(0, 0, -1, -1));
}

// ------------------------------------------------------------ chrome

PickerChrome PickerChrome::build(QWidget* popup, QWidget* page_area,
                                 NSPageControlDelegate* delegate, const QString& accessible_name) {
  popup->setAccessibleName(accessible_name);
  popup->setFocusPolicy(Qt::StrongFocus);
  popup->setAutoFillBackground(true);
  QPalette pal = popup->palette();
  pal.setColor(QPalette::Window, Qt::white);
  popup->setPalette(pal);
  PickerChrome chrome;
  // Installed on the pop-up: the tab row on top, the page area in the middle, the dots centred
  // below.
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(6, 6, 6, 4);
  layout->setSpacing(4);
  chrome.tabs = new QHBoxLayout();
  chrome.tabs->setSpacing(2);
  layout->addLayout(chrome.tabs);
  layout->addWidget(page_area);
  chrome.dots = new NSPageControl(popup);
  chrome.dots->setObjectName(QStringLiteral("pageControl"));
  chrome.dots->setAccessibleName(LocalizedString("PICKER_PAGES"));
  chrome.dots->setDelegate(delegate);
  layout->addWidget(chrome.dots, 0, Qt::AlignHCenter);
  return chrome;
}

QToolButton* PickerChrome::addTab(QWidget* popup, const char* key, const char* object_name,
                                  bool icon_only, std::function<void()> clicked) {
  auto* button = new QToolButton(popup);
  button->setObjectName(QLatin1String(object_name));
  if (icon_only) {
    button->setToolTip(LocalizedString(key));
    button->setIconSize(QSize(28, 22));
  } else {
    button->setText(LocalizedString(key));
  }
  button->setAccessibleName(LocalizedString(key));
  button->setCheckable(true);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  // clicked is copied into the lambda; with the pop-up as context the connection goes away with
  // it.
  QObject::connect(button, &QToolButton::clicked, popup, [clicked] { clicked(); });
  tabs->addWidget(button);
  return button;
}

int PickerChrome::resetPages(int count, int per_page) {
  // Rounds up: 130 items at 60 a page make 3 pages; 0 items make 0, and the dots keep their old
  // count but are hidden.
  const int pages = (count + per_page - 1) / per_page;
  // The dots tell their delegate of a change: the pop-up shows page 0
  // itself, so the delegate is off meanwhile.
  NSPageControlDelegate* delegate = dots->delegate();
  dots->setDelegate(nullptr);
  if (pages > 0) dots->setNumberOfPages(static_cast<unsigned>(pages));
  dots->setCurrentPage(0);
  dots->setDelegate(delegate);
  dots->setVisible(pages > 0);
  return pages;
}

void PickerChrome::stepPage(int pages, int step) {
  const int page = static_cast<int>(dots->currentPage()) + step;
  // An out-of-range target is ignored: -1 from page 0 or +1 from the last page changes nothing and
  // tells nobody.
  if (page >= 0 && page < pages) dots->setCurrentPage(static_cast<unsigned>(page));
}
