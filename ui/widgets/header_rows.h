// Cursor keys in a flat list (a list view, or a tree view without
// branches) whose rows are entries and headers: a key lands only on rows
// the model marks selectable. Up/Down (and Tab's next/previous) step over
// headers and stay put at either end; Home and End go to the first and
// last entry; Page Up/Down move as the view does and then to the nearest
// entry (below first, else above).
//
// A result list derives from HeaderRowsView<QListView> or
// HeaderRowsView<QTreeView> (it may add Q_OBJECT itself), or from
// BatchedHeaderRowsList: a list view that lays its rows out
// kLayoutBatch per event-loop turn, so tens of thousands of rows never
// hold a frame back; a move to a row not laid out yet (keys, scrollTo)
// finishes the layout first.
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_HEADER_ROWS_H_
#define UI_WIDGETS_HEADER_ROWS_H_

#include <QAbstractItemView>
#include <QListView>

#include <functional>

#include "ui/widgets/shown_rows.h"

// The first row of |model| from |row| on in direction |step| (+1, -1)
// whose first column is selectable, or -1.
int SelectableRowFrom(const QAbstractItemModel* model, int row, int step);

enum class HeaderRowsMove { kNext, kPrevious, kFirst, kLast, kView };
// Where |move| takes the cursor from |current|; for kView |view_move| is
// the view's own move (the page keys). An invalid index is no move.
QModelIndex MoveSkippingHeaders(const QAbstractItemModel* model, const QModelIndex& current,
                                HeaderRowsMove move, const std::function<QModelIndex()>& view_move);

template <class View>
class HeaderRowsView : public RowsShownWithView<View> {
 public:
  using RowsShownWithView<View>::RowsShownWithView;

  int selectableRowFrom(int row, int step) const {
    return SelectableRowFrom(this->model(), row, step);
  }

 protected:
  QModelIndex moveCursor(typename View::CursorAction action,
                         Qt::KeyboardModifiers modifiers) override {
    HeaderRowsMove move = HeaderRowsMove::kView;
    switch (action) {
      case View::MoveDown:
      case View::MoveNext:
        move = HeaderRowsMove::kNext;
        break;
      case View::MoveUp:
      case View::MovePrevious:
        move = HeaderRowsMove::kPrevious;
        break;
      case View::MoveHome:
        move = HeaderRowsMove::kFirst;
        break;
      case View::MoveEnd:
        move = HeaderRowsMove::kLast;
        break;
      default:
        break;
    }
    return MoveSkippingHeaders(this->model(), this->currentIndex(), move,
                               [&] { return View::moveCursor(action, modifiers); });
  }
};

class BatchedHeaderRowsList : public HeaderRowsView<QListView> {
 public:
  static constexpr int kLayoutBatch = 500;

  explicit BatchedHeaderRowsList(QWidget* parent = nullptr);

  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
};

#endif  // UI_WIDGETS_HEADER_ROWS_H_
