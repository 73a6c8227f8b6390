// The rows of a TransferManager as a list model for the window's view:
// kTransferCellContentRole gives what the row shows (DescribeTransferCell),
// kTransferItemRole the record, Qt::AccessibleTextRole the row's line for
// screen readers (file, peer, state, percent), Qt::DisplayRole the name.
//
// Changes are coalesced: however many status and progress events a row
// gets, the view hears one dataChanged per frame (16 ms) for the rows that
// changed. Show names are kept per peer for the life of the rows.
//
// Threads: GUI thread.
#ifndef UI_FILETRANSFER_FILE_TRANSFER_MODEL_H_
#define UI_FILETRANSFER_FILE_TRANSFER_MODEL_H_

#include <QAbstractListModel>
#include <QHash>
#include <QTimer>

class TransferManager;

class FileTransferModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit FileTransferModel(TransferManager* manager, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Sends the waiting changes now (tests; the timer does it otherwise).
  void flushChanges();
  bool hasPendingChanges() const { return dirty_first_ >= 0; }

 private:
  void markDirty(int row);
  QString peerName(const QString& uid) const;

  TransferManager* manager_;
  QTimer flush_timer_;
  int dirty_first_ = -1;
  int dirty_last_ = -1;
  mutable QHash<QString, QString> names_;
};

#endif  // UI_FILETRANSFER_FILE_TRANSFER_MODEL_H_
