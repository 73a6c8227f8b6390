// A row of the history window's section list: the section's image, its
// name and a flag at the right edge. A selected row shows the selected
// image, "MsgLogGoSelected.png" and white text over the row selection of
// ZemTableRowView; any other row the normal image, "MsgLogGoNormal.png" and
// text in (86, 80, 96). Rows are 42 high.
//
// The row's images are named by the item's data under kNormalImageRole and
// kSelectedImageRole; its text is the display role.
//
// Threads: the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_SECTION_CELL_H_
#define UI_MSGLOG_MSG_LOG_SECTION_CELL_H_

#include <QColor>
#include <QRect>

#include "ui/widgets/table_row_views.h"

class MsgLogSectionCell : public ZemTableRowView {
  Q_OBJECT

 public:
  static constexpr int kNormalImageRole = Qt::UserRole + 1;
  static constexpr int kSelectedImageRole = Qt::UserRole + 2;
  static constexpr int kRowHeight = 42;

  explicit MsgLogSectionCell(QObject* parent = nullptr);

  static QColor textColor() { return QColor(86, 80, 96); }
  // Where the parts of a row of |rect| go.
  static QRect imageRect(const QRect& rect);
  static QRect textRect(const QRect& rect);
  static QRect flagRect(const QRect& rect);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

#endif  // UI_MSGLOG_MSG_LOG_SECTION_CELL_H_
