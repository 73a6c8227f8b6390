/*
 * Adapts a TransferManager's rows to Qt's list model. The manager's insert, remove and reset
 * signals become the matching begin and end calls. Its per-row status and progress signals only
 * widen a dirty range, which a single-shot 16 ms timer turns into one dataChanged. Pending changes
 * are flushed before every insertion or removal, so the dirty rows are reported under the row
 * numbers they were recorded with. data() rebuilds a cell's content from the record on each call
 * and caches only the peers' show names.
 */
#include "ui/filetransfer/file_transfer_model.h"

#include "ui/bridge/file_transfer_core.h"
#include "ui/filetransfer/file_transfer_cell.h"
#include "ui/filetransfer/transfer_manager.h"

namespace {
// One frame at about 60 Hz.
constexpr int kFrameMs = 16;
}  // namespace

FileTransferModel::FileTransferModel(TransferManager* manager, QObject* parent)
    : QAbstractListModel(parent), manager_(manager) {
  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(kFrameMs);
  connect(&flush_timer_, &QTimer::timeout, this, &FileTransferModel::flushChanges);
  connect(manager, &TransferManager::rowsAboutToBeInserted, this, [this](int first, int last) {
    // Flushed before the insertion: once rows shift, the recorded dirty numbers would point at
    // other rows.
    flushChanges();
    beginInsertRows(QModelIndex(), first, last);
  });
  connect(manager, &TransferManager::rowsInserted, this, [this] { endInsertRows(); });
  connect(manager, &TransferManager::rowsAboutToBeRemoved, this, [this](int first, int last) {
    flushChanges();
    beginRemoveRows(QModelIndex(), first, last);
  });
  connect(manager, &TransferManager::rowsRemoved, this, [this] { endRemoveRows(); });
  connect(manager, &TransferManager::aboutToReset, this, [this] {
    // The dirty range is dropped rather than flushed, since a reset replaces every row anyway.
    dirty_first_ = dirty_last_ = -1;
    flush_timer_.stop();
    beginResetModel();
  });
  connect(manager, &TransferManager::reset, this, [this] {
    // The show-name cache is emptied only here, so a peer's renamed show name appears after the
    // next reset.
    names_.clear();
    endResetModel();
  });
  connect(manager, &TransferManager::rowChanged, this, &FileTransferModel::markDirty);
  connect(manager, &TransferManager::progressChanged, this, &FileTransferModel::markDirty);
}

int FileTransferModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows exist only under the invalid root index.
  return parent.isValid() ? 0 : manager_->rowCount();
}

QString FileTransferModel::peerName(const QString& uid) const {
  auto it = names_.find(uid);
  if (it != names_.end()) return *it;
  // The first lookup for a uid asks the core; the answer is cached even when it is empty.
  const QString name = QString::fromStdString(FileTransferCore::current().showName(uid.toStdString()));
  names_.insert(uid, name);
  return name;
}

QVariant FileTransferModel::data(const QModelIndex& index, int role) const {
  // Guards against an index that outlived rows the manager no longer has.
  if (!index.isValid() || index.row() >= manager_->rowCount()) return {};
  const FileTransferItemData& item = manager_->itemAt(index.row());
  switch (role) {
    case kTransferItemRole:
      return QVariant::fromValue(item);
    case kTransferCellContentRole:
    case Qt::AccessibleTextRole:
    case Qt::DisplayRole: {
      bool offline = false;
      // Presence is asked only for outgoing rows still in the not-started group. The peer counts
      // as offline only when presence is known and equals 0; an unknown presence counts as online.
      if (item.isSender && file_transfer::InGroup(item.status, file_transfer::kStatusNotStarted)) {
        const auto pres = FileTransferCore::current().userPresence(item.peerUid.toStdString());
        offline = pres && *pres == 0;
      }
      TransferCellContent c = DescribeTransferCell(item, peerName(item.peerUid), offline);
      if (role == Qt::AccessibleTextRole) return c.accessibleText;
      // Notice rows show their description as the display text, other rows the file name.
      if (role == Qt::DisplayRole) return c.notice ? c.description : c.name;
      return QVariant::fromValue(c);
    }
    default:
      return {};
  }
}

void FileTransferModel::markDirty(int row) {
  // The range is the union of the rows marked: marking 7 and then 2 gives 2..7, so rows 3 to 6 are
  // reported as changed too.
  if (dirty_first_ < 0) {
    dirty_first_ = dirty_last_ = row;
  } else {
    dirty_first_ = std::min(dirty_first_, row);
    dirty_last_ = std::max(dirty_last_, row);
  }
  // The timer is not restarted, so the first mark of a frame sets the deadline and a steady stream
  // of events still flushes every 16 ms.
  if (!flush_timer_.isActive()) flush_timer_.start();
}

void FileTransferModel::flushChanges() {
  flush_timer_.stop();
  if (dirty_first_ < 0) return;
  const int first = dirty_first_;
  // Clamped to the current count; if every row is gone, last is -1, first > last, and nothing is
  // emitted.
  const int last = std::min(dirty_last_, rowCount() - 1);
  dirty_first_ = dirty_last_ = -1;
  if (first > last) return;
  emit dataChanged(index(first), index(last));
}
