/*
 * Paints one member row as a delegate. initStyleOption drops the item's text and icon, so the base
 * paint draws only the background and the selection. paint then draws the portrait at the left, up
 * to two marks from the right edge and the elided name in the space between them. Images are named
 * by the model's roles and come from pixmaps_, requested per name and device pixel ratio.
 */
#include "ui/team/team_member_cell.h"

#include <QPainter>

#include <algorithm>

#include "ui/team/team_member_model.h"
#include "ui/util/app_images.h"
#include "ui/widgets/views.h"

namespace {

// These sizes are in logical pixels; the pixel ratio is applied when each picture is made.
constexpr int kMargin = 6;
constexpr int kPortrait = 24;
constexpr int kMark = 12;

// Selected rows draw their text in the palette's highlighted text colour so it stays readable on
// the selection.
QColor TextColor(const QStyleOptionViewItem& option) {
  return option.state.testFlag(QStyle::State_Selected)
             ? option.palette.color(QPalette::HighlightedText)
             : option.palette.color(QPalette::Text);
}

}  // namespace

TeamMemberCell::TeamMemberCell(QObject* parent) : ZemTableRowView(parent) {}

// The width is never below 120; the height is always kRowHeight.
QSize TeamMemberCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(std::max(option.rect.width(), 120), kRowHeight);
}

void TeamMemberCell::initStyleOption(QStyleOptionViewItem* option,
                                     const QModelIndex& index) const {
  ZemTableRowView::initStyleOption(option, index);
  // Without clearing these, the base paint would also draw the name and icon under the custom
  // drawing.
  option->text.clear();
  option->icon = QIcon();
  option->features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
}

void TeamMemberCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  ZemTableRowView::paint(painter, option, index);  // background and selection
  const QRect r = option.rect;
  // The ratio comes from the paint device, or 1.0 when there is none, so pictures are made at the
  // device's resolution.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->save();
  painter->drawPixmap(QPoint(r.left() + kMargin, r.top() + (r.height() - kPortrait) / 2),
                      pixmaps_.portrait(index.data(kTeamMemberPortraitNameRole).toString(), ratio));
  // The marks from the row's end: state, then role.
  int right = r.right() - kMargin;
  // Each non-empty mark takes 12 px plus a 4 px gap, moving leftward. For r.right() 300: right
  // starts at 294, the state mark spans 282–293, the role mark spans 266–277, and right ends at
  // 262.
  for (int role : {int(kTeamMemberStateMarkRole), int(kTeamMemberRoleMarkRole)}) {
    const QString name = index.data(role).toString();
    if (name.isEmpty()) continue;
    const QRect at(right - kMark, r.top() + (r.height() - kMark) / 2, kMark, kMark);
    painter->drawPixmap(at, pixmaps_.image(name, QSizeF(kMark, kMark), ratio));
    right = at.left() - 4;
  }
  const int left = r.left() + kMargin + kPortrait + kMargin;
  // With r.left() 0 the text starts at 36, so the example leaves 226 px; max(0) keeps a very
  // narrow row from getting a negative width.
  const QRect text(left, r.top(), std::max(0, right - left), r.height());
  painter->setPen(TextColor(option));
  painter->setFont(option.font);
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(option.font)
                        .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                    text.width()));
  painter->restore();
}

