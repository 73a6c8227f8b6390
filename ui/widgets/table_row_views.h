// Row selection drawing shared by the app's lists and tables. Rows are
// painted by item delegates: install one on a view with
// view->setItemDelegate(new ZemTableRowView(view)).
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_TABLE_ROW_VIEWS_H_
#define UI_WIDGETS_TABLE_ROW_VIEWS_H_

#include <QColor>
#include <QIcon>
#include <QStyledItemDelegate>

#include <utility>

class QAbstractItemView;

// The app's two alternating row colours, (245, 245, 246) and (236, 237,
// 238), in place of the desktop's.
std::pair<QColor, QColor> controlAlternatingRowBackgroundColors();
// Gives |view| those colours and turns alternating rows on.
void applyAlternatingRowBackgroundColors(QAbstractItemView* view);

// Whether the row of |index| is selected in |view| (a cell asks this to
// draw itself selected).
bool isCellSelected(const QAbstractItemView* view, const QModelIndex& index);

// Fills a selected row with highlightColor while its view has the focus in
// the active window, else with highlightColorNotFocus. Nothing is filled
// when the view allows no selection.
class ZemTableRowView : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ZemTableRowView(QObject* parent = nullptr);

  QColor highlightColor() const { return highlight_; }
  void setHighlightColor(const QColor& color) { highlight_ = color; }
  QColor highlightColorNotFocus() const { return highlight_not_focus_; }
  void setHighlightColorNotFocus(const QColor& color) { highlight_not_focus_ = color; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  QColor highlight_;
  QColor highlight_not_focus_;
};

// The same with images ("SelectedNormal.png" in the active window,
// "SelectedNotFocus.png" otherwise), stretched over the row.
class ZemImageTableRowView : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ZemImageTableRowView(QObject* parent = nullptr);

  QIcon highlightImage() const { return highlight_; }
  void setHighlightImage(const QIcon& image) { highlight_ = image; }
  QIcon highlightImageNotFocus() const { return highlight_not_focus_; }
  void setHighlightImageNotFocus(const QIcon& image) { highlight_not_focus_ = image; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  QIcon highlight_;
  QIcon highlight_not_focus_;
};

#endif  // UI_WIDGETS_TABLE_ROW_VIEWS_H_
