#include "ui/widgets/table_row_views.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPainter>

#include "ui/util/app_images.h"

namespace {

const QAbstractItemView* ViewOf(const QStyleOptionViewItem& option) {
  return qobject_cast<const QAbstractItemView*>(option.widget);
}

bool SelectionShown(const QStyleOptionViewItem& option) {
  const QAbstractItemView* view = ViewOf(option);
  return option.state.testFlag(QStyle::State_Selected) &&
         (!view || view->selectionMode() != QAbstractItemView::NoSelection);
}

// Draws the cell's content without the style's own selection background.
void PaintContent(const QStyledItemDelegate& delegate, QPainter* painter,
                  const QStyleOptionViewItem& option, const QModelIndex& index) {
  QStyleOptionViewItem plain(option);
  plain.state &= ~QStyle::State_Selected;
  plain.state &= ~QStyle::State_HasFocus;
  delegate.QStyledItemDelegate::paint(painter, plain, index);
}

}  // namespace

std::pair<QColor, QColor> controlAlternatingRowBackgroundColors() {
  return {QColor(245, 245, 246), QColor(236, 237, 238)};
}

void applyAlternatingRowBackgroundColors(QAbstractItemView* view) {
  if (!view) return;
  const auto [base, alternate] = controlAlternatingRowBackgroundColors();
  QPalette palette = view->palette();
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, alternate);
  view->setPalette(palette);
  view->setAlternatingRowColors(true);
}

bool isCellSelected(const QAbstractItemView* view, const QModelIndex& index) {
  if (!view || !index.isValid() || !view->selectionModel()) return false;
  return view->selectionModel()->isRowSelected(index.row(), index.parent());
}

ZemTableRowView::ZemTableRowView(QObject* parent)
    : QStyledItemDelegate(parent),
      highlight_(111, 154, 197),
      highlight_not_focus_(189, 193, 196) {}

void ZemTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  if (!SelectionShown(option)) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QAbstractItemView* view = ViewOf(option);
  const bool focused = view && view->hasFocus() && view->window()->isActiveWindow();
  painter->fillRect(option.rect, focused ? highlight_ : highlight_not_focus_);
  PaintContent(*this, painter, option, index);
}

ZemImageTableRowView::ZemImageTableRowView(QObject* parent)
    : QStyledItemDelegate(parent),
      highlight_(AppImage(QStringLiteral("SelectedNormal.png"))),
      highlight_not_focus_(AppImage(QStringLiteral("SelectedNotFocus.png"))) {}

void ZemImageTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  if (!SelectionShown(option)) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QAbstractItemView* view = ViewOf(option);
  const bool active = view && view->window()->isActiveWindow();
  const QIcon& image = active ? highlight_ : highlight_not_focus_;
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->drawPixmap(option.rect,
                      image.pixmap(option.rect.size(), ratio).scaled(
                          option.rect.size() * ratio, Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation));
  PaintContent(*this, painter, option, index);
}
