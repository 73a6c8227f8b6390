#include "ui/widgets/header_rows.h"

int SelectableRowFrom(const QAbstractItemModel* model, int row, int step) {
  if (!model || step == 0) return -1;
  for (int r = row; r >= 0 && r < model->rowCount(); r += step)
    if (model->flags(model->index(r, 0)) & Qt::ItemIsSelectable) return r;
  return -1;
}

QModelIndex MoveSkippingHeaders(const QAbstractItemModel* model, const QModelIndex& current_index,
                                HeaderRowsMove move,
                                const std::function<QModelIndex()>& view_move) {
  if (!model || model->rowCount() == 0) return QModelIndex();
  const int current = current_index.isValid() ? current_index.row() : -1;
  int row = -1;
  switch (move) {
    case HeaderRowsMove::kNext:
      row = SelectableRowFrom(model, current + 1, 1);
      if (row < 0) row = current;
      break;
    case HeaderRowsMove::kPrevious:
      row = current < 0 ? SelectableRowFrom(model, 0, 1)
                        : SelectableRowFrom(model, current - 1, -1);
      if (row < 0) row = current;
      break;
    case HeaderRowsMove::kFirst:
      row = SelectableRowFrom(model, 0, 1);
      break;
    case HeaderRowsMove::kLast:
      row = SelectableRowFrom(model, model->rowCount() - 1, -1);
      break;
    case HeaderRowsMove::kView: {
      const QModelIndex moved = view_move ? view_move() : QModelIndex();
      if (!moved.isValid()) return moved;
      row = SelectableRowFrom(model, moved.row(), 1);
      if (row < 0) row = SelectableRowFrom(model, moved.row(), -1);
      break;
    }
  }
  return row < 0 ? QModelIndex() : model->index(row, 0);
}

BatchedHeaderRowsList::BatchedHeaderRowsList(QWidget* parent) : HeaderRowsView<QListView>(parent) {
  setLayoutMode(QListView::Batched);
  setBatchSize(kLayoutBatch);
}

void BatchedHeaderRowsList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (index.isValid() && !QListView::visualRect(index).isValid()) {
    // Below the rows laid out so far: lay out the rest now.
    setLayoutMode(QListView::SinglePass);
    doItemsLayout();
    setLayoutMode(QListView::Batched);
  }
  QListView::scrollTo(index, hint);
}
