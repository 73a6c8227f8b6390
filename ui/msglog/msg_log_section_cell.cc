/*
 * Paints each row of the history window's section list as an item delegate: an image at the left,
 * the item's display text elided to fit, and a flag image at the right edge, each placed by the
 * static rect helpers. A selected row swaps both images for their selected forms and draws white
 * text over a fill whose colour depends on whether the list has focus in the active window. Row
 * height is fixed at kRowHeight whatever the base hint says.
 */
#include "ui/msglog/msg_log_section_cell.h"

#include <QAbstractItemView>
#include <QPainter>

#include "ui/util/app_images.h"

namespace {

constexpr int kMargin = 8;
constexpr int kImage = 20;
constexpr int kFlag = 20;

// Places a box of |width| by |height| at |left| from the row's left edge, centred vertically; for
// a 42-high row and a 20-high box the top is row.top() + 11.
QRect CenteredAt(const QRect& row, int left, int width, int height) {
  return QRect(row.left() + left, row.top() + (row.height() - height) / 2, width, height);
}

void DrawImage(QPainter* painter, const QString& name, const QRect& rect) {
  // An item with no image name under the role leaves that slot empty.
  if (name.isEmpty()) return;
  // Made at the painter's pixel ratio, so the images stay sharp at any scale.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->drawPixmap(rect, AppImage(name).pixmap(rect.size(), ratio));
}

}  // namespace

MsgLogSectionCell::MsgLogSectionCell(QObject* parent) : ZemTableRowView(parent) {}

QRect MsgLogSectionCell::imageRect(const QRect& rect) {
  return CenteredAt(rect, kMargin, kImage, kImage);
}

QRect MsgLogSectionCell::flagRect(const QRect& rect) {
  // Right-aligned with the same margin as the image: in a row 192 wide the flag spans x 164 to
  // 184.
  return CenteredAt(rect, rect.width() - kMargin - kFlag, kFlag, kFlag);
}

QRect MsgLogSectionCell::textRect(const QRect& rect) {
  // The flag's arrow sits in the right half of its square: the text may
  // run over the empty left half.
  const int left = kMargin + kImage + 8;
  // The text starts 36 past the row's left edge; in a row 192 wide it gets 192 - 36 - 8 - 10 = 138
  // pixels, clamped at 0 for very narrow rows.
  return QRect(rect.left() + left, rect.top(),
               qMax(0, rect.width() - left - kMargin - kFlag / 2), rect.height());
}

void MsgLogSectionCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (selected) {
    // The row view's selection, as ZemTableRowView fills it.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Only a view that has focus inside the active window gets the focused colour; a missing view
    // counts as unfocused.
    const bool focused = view && view->hasFocus() && view->window()->isActiveWindow();
    painter->fillRect(option.rect, focused ? highlightColor() : highlightColorNotFocus());
  }
  const QRect& row = option.rect;
  DrawImage(painter,
            index.data(selected ? kSelectedImageRole : kNormalImageRole).toString(),
            imageRect(row));
  DrawImage(painter,
            selected ? QStringLiteral("MsgLogGoSelected.png") : QStringLiteral("MsgLogGoNormal.png"),
            flagRect(row));
  QFont font = option.font;
  font.setPixelSize(13);
  painter->setFont(font);
  painter->setPen(selected ? QColor(Qt::white) : textColor());
  const QRect text = textRect(row);
  // Elided to the text box's width, so a long name ends in an ellipsis and does not run under the
  // flag.
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                      Qt::ElideRight, text.width()));
  painter->restore();
}

QSize MsgLogSectionCell::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // Only the width comes from the base delegate.
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(kRowHeight);
  return size;
}
