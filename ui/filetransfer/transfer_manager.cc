/*
 * Keeps the rows of the file-transfer window: peer-to-peer transfers run by the engine, offline
 * files carried by the file service, and notice rows for offline acknowledgements. Rows live in
 * items_ in insertion order, and pos_ maps each row's current id to its index; offline rows are
 * rekeyed from their engine handle to the service's task id. Engine and file-service events arrive
 * as notifications whose observers the constructor registers, while user actions call the core and
 * then update rows. setStatus keeps pending_count_ in step with the rows, and transfering_count_
 * counts running peer-to-peer transfers against kMaxRunning; each ended transfer starts one queued
 * row.
 */
#include "ui/filetransfer/transfer_manager.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "base/util/log.h"
#include "ui/bridge/file_callbacks.h"
#include "ui/bridge/file_transfer_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/platform/clock.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/workspace.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

using namespace file_transfer;

namespace {

// The offline files' callback for every window of the process: it keeps no
// state, so one outlives every task that may still call it.
OfflineFileCallback* ProcessOfflineCallback() {
  // Allocated once and never deleted, so the pointer stays valid for any task the file service
  // still runs after a manager is destroyed.
  static OfflineFileCallback* callback = new OfflineFileCallback();
  return callback;
}


// Engine session commands the window acts on.
constexpr int kCmdInvite = 1001;
// These values are compared against the command field of the engine's session-command notification
// in onPPNSessionCmd.
constexpr int kCmdAccepted = 1002;
constexpr int kCmdSenderCanceled = 1003;
constexpr int kCmdAborted = 1004;
constexpr int kCmdRefused = 1005;
constexpr int kCmdResume = 1008;
constexpr int kCmdError = 1011;
// Engine results.
constexpr int kResultTimeout = 5015;
// What a receive is written as until it is whole (the engine's name).
constexpr char kPartialFileSuffix[] = ".zem-part";
// The code the receiver sends when it gives a broken transfer up.
constexpr int32_t kGiveUpCode = 20;
// Statistics items.
constexpr uint32_t kStatFileAccepted = 34054;
constexpr uint32_t kStatFileLocated = 34055;
// The own presence in which an offer is ignored rather than refused.
constexpr uint32_t kPresHidden = 2;
constexpr uint32_t kPresOffline = 0;

using zem_text::Std;

// Whether the engine's word that a transfer connected, or that the peer
// accepted, may start |item|: only an offer of ours that waits for the peer
// (the row that already runs stays as it is). An offer this user has not
// accepted, a queued row and an ended row hold no running slot, whatever
// the peer's engine says; else five offers that never send a byte would
// keep every other transfer queued.
bool PeerMayStart(const FileTransferItemData& item) {
  // A sender row the user has queued is excluded by the status test, so a connect event never
  // counts it as a running slot.
  return item.type == kTypePeerToPeer && item.isSender &&
         (item.status == kStatusWaiting || item.status == kStatusPeerOffline);
}

std::optional<uint64_t> SystemFreeSpace(const QString& path) {
  // The file may not exist yet: ask about the nearest existing folder.
  QFileInfo info(path);
  // For a path that does not exist yet, such as a target file, this starts from its parent folder.
  QString dir = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  while (!dir.isEmpty() && !QFileInfo(dir).exists()) {
    const QString up = QFileInfo(dir).absolutePath();
    // At the root absolutePath returns the same folder, which ends the climb; for "/a/b/c.txt"
    // with /a/b missing, the loop tries /a, then "/".
    if (up == dir) break;
    dir = up;
  }
  QStorageInfo storage(dir);
  // Unknown free space is reported as nullopt, which checkDiskSpaceIsEnough treats as enough.
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  ZLOG(qbase::kLogDetail, "total size: %llu, free size: %llu",
       static_cast<unsigned long long>(storage.bytesTotal()),
       static_cast<unsigned long long>(storage.bytesAvailable()));
  return static_cast<uint64_t>(storage.bytesAvailable());
}

// The dialogs open on |parent|, or open as windows of their own without one.
QList<QPointer<QDialog>> OpenDialogs(QWidget* parent) {
  // acceptRow compares two calls of this, before and after chooseTarget, to find the dialog that
  // chooseTarget opened.
  QList<QPointer<QDialog>> open;
  const QList<QDialog*> dialogs =
      parent ? parent->findChildren<QDialog*>(Qt::FindDirectChildrenOnly) : QList<QDialog*>();
  for (QDialog* dialog : dialogs) {
    if (dialog->isVisible()) open << dialog;
  }
  if (!parent) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog && dialog->isVisible()) open << dialog;
    }
  }
  return open;
}

// Whether |item| is a receive that may have written a partial file beside
// its target: accepted (running or queued) or resumable, with a local path.
// An offer not yet accepted names only the peer's file name.
bool HasPartialFile(const FileTransferItemData& item) {
  return item.type == kTypePeerToPeer && !item.isSender && !item.isFolder &&
         (item.status == kStatusRunning || item.status == kStatusQueued ||
          item.status == kStatusBroken) &&
         QFileInfo(item.filePath).isAbsolute();
}

// A receive cancelled by either side or refused leaves nothing behind. (A
// broken one keeps its partial file: offered again, the file resumes.)
void RemovePartialFile(const FileTransferItemData& item) {
  const QString partial = item.filePath + QLatin1String(kPartialFileSuffix);
  // A link or anything that is not a regular file is left in place; only a plain file named as the
  // target plus the suffix is removed.
  if (QFileInfo(partial).isSymLink() || !QFileInfo(partial).isFile()) return;
  if (!QFile::remove(partial)) {
    ZLOG(qbase::kLogWarning, "a cancelled receive's partial file could not be removed");
  }
}

bool PeerOffline(const QString& peer) {
  const std::optional<uint32_t> pres = FileTransferCore::current().userPresence(Std(peer));
  // A peer whose presence the core does not know counts as online.
  return pres && *pres == kPresOffline;
}

}  // namespace

// free_space_ defaults to the system probe; setFreeSpaceProbe replaces it, as the tests do to make
// every disk check pass.
TransferManager::TransferManager(QObject* parent)
    : QObject(parent), free_space_(&SystemFreeSpace),
      offline_callback_(ProcessOfflineCallback()) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Each file-service event is routed to its row by this task id, which sendOfflineFile and
  // receiveOfflineFile made the row's key.
  auto task = [](const Notification& n) {
    return n.user_info.value(QLatin1String(zem_notify::dfs_task_id)).toString();
  };
  auto dfs_error = [](const Notification& n) {
    return n.user_info.value(QLatin1String(zem_notify::dfs_error)).toInt();
  };
  // Every observer is registered with this manager as its owner, so the destructor's
  // removeObservers drops them all and a late event reaches no destroyed manager.
  center.addObserver(QLatin1String(zem_notify::vela_notification_offline_file), nullptr,
                     [this](const Notification& n) { onNotifySessionOfflineFile(n.user_info); }, this);
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_dfs_file_generate_uri), nullptr,
      [=, this](const Notification& n) {
        onDfsGenerateUri(task(n), n.user_info.value(QLatin1String(zem_notify::dfs_file_url)).toString(),
                         n.user_info.value(QLatin1String(zem_notify::dfs_file_id)).toString(),
                         n.user_info.value(QLatin1String(zem_notify::dfs_expire_time)).toLongLong());
      },
      this);
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_dfs_file_progress), nullptr,
      [=, this](const Notification& n) {
        onDfsProgress(task(n),
                      n.user_info.value(QLatin1String(zem_notify::dfs_file_progress)).toULongLong());
      },
      this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_dfs_file_send_file), nullptr,
                     [=, this](const Notification& n) { onDfsSendFile(task(n), dfs_error(n)); }, this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_dfs_file_recv_file), nullptr,
                     [=, this](const Notification& n) { onDfsRecvFile(task(n), dfs_error(n)); }, this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_dfs_file_task_canceled), nullptr,
                     [=, this](const Notification& n) { onDfsTaskCanceled(task(n)); }, this);
  // Engine events carry the transfer handle, which is the key of a peer-to-peer row.
  auto handle = [](const Notification& n) {
    return n.user_info.value(QLatin1String(zem_notify::ppn_key_handle)).toString();
  };
  auto result = [](const Notification& n) {
    return n.user_info.value(QLatin1String(zem_notify::ppn_key_result)).toInt();
  };
  center.addObserver(QLatin1String(zem_notify::ppn_connect), nullptr,
                     [=, this](const Notification& n) { onPPNConnected(handle(n), result(n)); }, this);
  center.addObserver(QLatin1String(zem_notify::ppn_close), nullptr,
                     [=, this](const Notification& n) { onPPNClose(handle(n), result(n)); }, this);
  center.addObserver(
      QLatin1String(zem_notify::ppn_session_cmd), nullptr,
      [=, this](const Notification& n) {
        onPPNSessionCmd(handle(n), n.user_info.value(QLatin1String(zem_notify::ppn_cmd_type)).toInt());
      },
      this);
  center.addObserver(QLatin1String(zem_notify::ppn_send_file), nullptr,
                     [=, this](const Notification& n) { onPPNSendFile(handle(n), result(n)); }, this);
  center.addObserver(QLatin1String(zem_notify::ppn_recv_file), nullptr,
                     [=, this](const Notification& n) { onPPNRecvFile(handle(n), result(n)); }, this);
  center.addObserver(
      QLatin1String(zem_notify::ppn_progress), nullptr,
      [=, this](const Notification& n) {
        onPPNProgress(handle(n),
                      n.user_info.value(QLatin1String(zem_notify::ppn_trans_len)).toULongLong());
      },
      this);
}

TransferManager::~TransferManager() {
  // Once the observers are removed, an event posted for a task of this manager finds no listener.
  NotificationCenter::defaultCenter().removeObservers(this);
  // The offline callback is the process's one (it keeps no state), so a
  // task still running may call it after the window is gone; the core is
  // not asked here: at logout and quit it may already be on its way out.
}

// ------------------------------------------------------------------ rows

int TransferManager::getTransferItemDataIndex(const QString& transfer_id) const {
  auto it = pos_.find(transfer_id);
  // An unknown id gives -1, which the row actions reject in itemForRow.
  return it == pos_.end() ? -1 : rowOfPos(*it);
}

const TransferManager::Item* TransferManager::getTransferItemData(const QString& transfer_id) const {
  auto it = pos_.find(transfer_id);
  return it == pos_.end() ? nullptr : items_[*it].get();
}

TransferManager::Item* TransferManager::find(const QString& transfer_id) {
  auto it = pos_.find(transfer_id);
  return it == pos_.end() ? nullptr : items_[*it].get();
}

TransferManager::Item* TransferManager::itemForRow(int row) {
  // Every row action goes through this bound check, so a row index that has gone stale does
  // nothing.
  if (row < 0 || row >= rowCount()) return nullptr;
  return items_[posOfRow(row)].get();
}

int TransferManager::rowOf(const Item* item) const {
  return item ? getTransferItemDataIndex(item->transferId) : -1;
}

void TransferManager::zemNeedPromptWhenLogout(bool* need_prompt, QString* message) const {
  // Only pending rows count, so ended rows never trigger the logout prompt.
  const bool need = getFileTransCount() > 0;
  // Either out pointer may be null and is then skipped.
  if (need_prompt) *need_prompt = need;
  if (message) *message = need ? LocalizedString("FILE_TRANSFER_PROMPT_BEFORE_LOGOUT") : QString();
}

QString TransferManager::pathUserKey(const Item& item) {
  return item.filePath + QLatin1Char('-') + item.peerUid;
}

void TransferManager::addTransferItemData(std::unique_ptr<Item> item) {
  // A new offer, or a row that has not started, brings the window forward.
  if (InGroup(item->status, kStatusNotStarted)) postShowWindow();
  // A retry replaces the failed row of the same file and peer.
  for (size_t pos = items_.size(); pos-- > 0;) {
    const Item& old = *items_[pos];
    if (old.peerUid == item->peerUid && old.filePath == item->filePath &&
        old.status == kStatusFailed) {
      removeTransferItemData(old.transferId);
      break;
    }
  }
  // Row 0 is announced because the newest item shows first: in the tests, itemAt(0) is always the
  // row just added.
  emit rowsAboutToBeInserted(0, 0);
  // The new item's index is the vector's size before the push.
  pos_.insert(item->transferId, items_.size());
  // Counted here because a status set before insertion bypasses setStatus.
  if (IsPending(item->status)) ++pending_count_;
  items_.push_back(std::move(item));
  emit rowsInserted();
  updateFileTransCount();
}

void TransferManager::removeTransferItemData(const QString& transfer_id) {
  auto it = pos_.find(transfer_id);
  if (it == pos_.end()) return;
  const size_t pos = *it;
  const int row = rowOfPos(pos);
  // The row number is taken before erasing, while pos still maps to it.
  emit rowsAboutToBeRemoved(row, row);
  if (IsPending(items_[pos]->status)) --pending_count_;
  // The timer and the open question are dropped first, so neither can act on an id that no longer
  // has a row.
  stopResumeTimer(transfer_id);
  closeQuestion(transfer_id);
  pos_.erase(it);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
  // Every later item moves down one place, so its index in pos_ is rewritten; the cost grows with
  // the rows after the removed one.
  for (size_t p = pos; p < items_.size(); ++p) pos_[items_[p]->transferId] = p;
  emit rowsRemoved();
  updateFileTransCount();
}

void TransferManager::removeAllData() {
  emit aboutToReset();
  while (!questions_.empty()) closeQuestion(questions_.begin()->first);
  items_.clear();
  pos_.clear();
  local_path_user_set_.clear();
  resume_timers_.clear();
  auto_resume_handles_.clear();
  // The rows that ran are gone with their events: nothing counts as
  // running any more, or every later transfer would stay queued.
  transfering_count_ = 0;
  pending_count_ = 0;
  emit reset();
  updateFileTransCount();
}

void TransferManager::rekey(Item* item, const QString& new_id) {
  auto it = pos_.find(item->transferId);
  // An id with no row changes nothing, not even the item's own id.
  if (it == pos_.end()) return;
  const size_t pos = *it;
  pos_.erase(it);
  item->transferId = new_id;
  // The index is kept, so the item keeps its place and row; only lookups by the old id stop
  // finding it.
  pos_.insert(new_id, pos);
}

// Every status change of a row already in the table must come through here, or pending_count_
// drifts away from the rows.
void TransferManager::setStatus(Item* item, int64_t status) {
  const bool was = IsPending(item->status);
  item->status = status;
  const bool is = IsPending(status);
  if (was != is) pending_count_ += is ? 1 : -1;
}

void TransferManager::reloadItem(const Item* item) {
  const int row = rowOf(item);
  if (row >= 0) emit rowChanged(row);
}

void TransferManager::updateFileTransCount() { emit countChanged(pending_count_); }

void TransferManager::updateItemStatus(const QString& handle, int64_t status, const QString& error) {
  Item* item = find(handle);
  if (!item) return;
  const bool p2p = item->type == kTypePeerToPeer;
  // The slot is freed before the new status is set; doWhenTransferEnded may start the newest
  // queued row at once.
  if (p2p && InGroup(status, kStatusEnded) && InGroup(item->status, kStatusRunningGroup)) {
    doWhenTransferEnded();
  }
  // Only a move into the running group from outside it takes a slot, so repeated running events do
  // not count twice.
  if (p2p && InGroup(status, kStatusRunningGroup) && !InGroup(item->status, kStatusRunningGroup)) {
    ++transfering_count_;
  }
  setStatus(item, status);
  // The default error is empty, so each status change without a text clears the old message.
  item->errorMsg = error;
  if (InGroup(status, kStatusEnded)) {
    // Highlighted unless it ended through this side's own action.
    const bool own_action = (item->isSender && status == kStatusSenderCanceled) ||
                            (!item->isSender && status == kStatusReceiverCanceled);
    if (!own_action) item->statusChanged = true;
    // Once a send ends, the same file may be sent to that peer again.
    if (item->isSender) local_path_user_set_.remove(pathUserKey(*item));
    stopResumeTimer(handle);
    closeQuestion(handle);
  }
  reloadItem(item);
}

void TransferManager::setItemStatusToFailed(const QString& handle, const QString& error) {
  Item* item = find(handle);
  // A row that has already ended keeps its status, so a late error does not overwrite a cancel or
  // a completion.
  if (!item || InGroup(item->status, kStatusEnded)) return;
  if (item->type == kTypePeerToPeer && InGroup(item->status, kStatusRunningGroup)) {
    doWhenTransferEnded();
  }
  setStatus(item, kStatusFailed);
  // A failure is always highlighted, unlike an end caused by this side.
  item->statusChanged = true;
  item->errorMsg = error;
  stopResumeTimer(handle);
  closeQuestion(handle);
  reloadItem(item);
  if (item->isSender) local_path_user_set_.remove(pathUserKey(*item));
}

// ------------------------------------------------------------------ limit and queue

bool TransferManager::checkTransferLimit(Item* item) {
  // On false the row is marked queued, and the caller must not start it; doWhenTransferEnded
  // starts it later.
  if (transfering_count_ < kMaxRunning) return true;
  setStatus(item, kStatusQueued);
  reloadItem(item);
  return false;
}

void TransferManager::doWhenTransferEnded() {
  // The count is clamped at zero, so an extra end event cannot make it negative.
  transfering_count_ = std::max<int64_t>(0, transfering_count_ - 1);
  // The condition amounts to "still at or above kMaxRunning": no slot has opened, so nothing
  // starts.
  if (transfering_count_ > kMaxRunning - 1) return;
  // The newest queued row starts; one per ended transfer.
  for (size_t pos = items_.size(); pos-- > 0;) {
    Item* item = items_[pos].get();
    if (item->status != kStatusQueued) continue;
    if (!item->isSender) {
      // recvPPNFile marks the row running, which takes the freed slot through updateItemStatus.
      recvPPNFile(item);
    } else {
      sendPPNFile(item);
      // A started send waits for the peer; its slot is taken only when the engine reports a
      // connect or an accept (see PeerMayStart).
      setStatus(item, PeerOffline(item->peerUid) ? kStatusPeerOffline : kStatusWaiting);
      reloadItem(item);
    }
    return;
  }
}

void TransferManager::recvPPNFile(Item* item) {
  const std::string handle = Std(item->transferId);
  // A row with bytes already received is a broken one, which the engine resumes instead of
  // starting over.
  if (item->transferedSize == 0) {
    FileTransferCore::current().recvFile(handle, Std(item->filePath));
  } else {
    FileTransferCore::current().resumeBrokenFile(handle);
  }
  updateItemStatus(item->transferId, kStatusRunning);
  updateFileTransCount();
}

void TransferManager::sendPPNFile(Item* item) {
  // The count is refreshed only when the core accepts the send; on failure nothing else changes.
  if (FileTransferCore::current().sendFile(Std(item->peerUid), Std(item->transferId),
                                           Std(item->filePath), item->isFolder ? 2 : 0)) {
    updateFileTransCount();
  }
}

// ------------------------------------------------------------------ sending

void TransferManager::sendFile(const QString& path, bool is_folder, const QString& peer) {
  bool may_send = false;
  if (is_folder) {
    error_alert_msg_ = LocalizedString("SEND_FOLDER_IS_NOT_SUPPORT_NOW");
  } else {
    error_alert_msg_.clear();
    const QFileInfo info(path);
    // The checks run in order and each match overwrites the message, so the last one wins: an
    // empty file while the network is unregistered shows the not-registered text.
    if (!info.isFile() || !info.isReadable())
      error_alert_msg_ = LocalizedString("FILE_IS_NOT_READABLE_OR_NOT_EXIST");
    if (info.isFile() && info.size() == 0) error_alert_msg_ = LocalizedString("CAN_NOT_SEND_EMPTY_FILE");
    if (local_path_user_set_.contains(path + QLatin1Char('-') + peer))
      error_alert_msg_ = LocalizedString("CAN_NOT_TRANSFER_SAME_FILE_TO_SAME_PERSON");
    if (!FileTransferCore::current().isPPNRegistered())
      error_alert_msg_ = LocalizedString("PPN_ERROR_NOT_REGISTERED");
    may_send = error_alert_msg_.isEmpty();
    if (may_send) {
      auto item = std::make_unique<Item>();
      item->transferId = FileTransferHelper::createPPPNHanel();
      item->peerUid = peer;
      item->isSender = true;
      item->filePath = path;
      item->fileSize = static_cast<uint64_t>(info.size());
      Item* raw = item.get();
      // The row is added before the limit check, so a queued status lands on a row that is already
      // in the table.
      addTransferItemData(std::move(item));
      // The path-and-peer key is inserted even when the row ends up queued, so a second send of
      // that file to that peer is refused at once.
      local_path_user_set_.insert(pathUserKey(*raw));
      if (checkTransferLimit(raw)) sendPPNFile(raw);
    }
  }
  if (!error_alert_msg_.isEmpty()) {
    // The alert is deferred by 500 ms; any non-folder sendFile within that time clears the
    // message, and then the pending alert shows nothing.
    Clock::current().singleShot(500, this, [this] {
      if (error_alert_msg_.isEmpty()) return;
      QWidget* parent = WindowsManager::sharedManager()->mainWindow();
      UiPrompts::current().showAlert(parent ? parent : prompt_parent_.data(), error_alert_msg_);
      error_alert_msg_.clear();
    });
  }
}

// ------------------------------------------------------------------ receiving

void TransferManager::onPPNInvite(const QString& handle) {
  if (find(handle)) return;  // an offer is announced once
  FileTransferCore& core = FileTransferCore::current();
  // Without transfer info from the core no row is added, but an unregistered network still ignores
  // or refuses the handle below.
  if (std::optional<PPNTransferInfo> info = core.transferInfo(Std(handle))) {
    auto item = std::make_unique<Item>();
    item->transferId = handle;
    item->peerUid = QString::fromStdString(info->peer);
    item->isSender = info->is_sender;
    item->isFolder = info->is_folder;
    item->filePath = QString::fromStdString(info->path);
    item->fileSize = info->total;
    // A nonzero offset on a file marks a broken transfer that can resume from that many bytes.
    if (info->offset != 0 && !info->is_folder) {
      // Set directly because the item is not yet in the table; addTransferItemData counts it.
      item->status = kStatusBroken;
      item->transferedSize = info->offset;
    }
    if (item->isSender && !item->isFolder && PeerOffline(item->peerUid)) {
      item->status = kStatusPeerOffline;
    }
    addTransferItemData(std::move(item));
  }
  if (core.hasPPN() && !core.isPPNRegistered()) {
    const std::optional<uint32_t> mine = core.myPresence();
    // When this user is hidden the offer is ignored, otherwise it is refused; the row fails in
    // both cases, with a different text.
    if (mine && *mine == kPresHidden) {
      core.ignoreRecvFile(Std(handle));
      setItemStatusToFailed(handle, LocalizedString("FILETRANSFER_RECV_ERROR_PPN_NOT_REGISTERRED_IGONRE"));
    } else {
      core.refuseRecvFile(Std(handle));
      setItemStatusToFailed(handle, LocalizedString("FILETRANSFER_RECV_ERROR_PPN_NOT_REGISTERRED"));
    }
    updateFileTransCount();
  }
}

bool TransferManager::checkDiskSpaceIsEnough(const QString& path, uint64_t need) {
  const std::optional<uint64_t> free = free_space_ ? free_space_(path) : std::nullopt;
  // Free space must exceed the need strictly: with 10 bytes needed and exactly 10 free, the alert
  // shows and the accept stops.
  if (!free || *free > need) return true;
  UiPrompts::current().showAlert(prompt_parent_, LocalizedString("FILETRANSFER_FILE_DISK_SPACE_NOT_ENOUGH"));
  return false;
}

void TransferManager::acceptRow(int row) {
  Item* item = itemForRow(row);
  if (!item || item->isSender) return;
  const bool p2p = item->type == kTypePeerToPeer;
  // Peer-to-peer rows are accepted when waiting or broken; offline rows when waiting or failed,
  // which lets a failed download be tried again.
  const bool may_accept = p2p ? (item->status == kStatusWaiting || item->status == kStatusBroken)
                              : (item->status == kStatusWaiting || item->status == kStatusFailed);
  if (!may_accept) return;
  if (item->status == kStatusBroken) {
    if (item->transferedSize > item->fileSize) {
      // The engine names an offset past the end: nothing sound to resume.
      FileTransferCore::current().refuseRecvFile(Std(item->transferId));
      setItemStatusToFailed(item->transferId, LocalizedString("FILETRANSFER_CREATE_FILE_ERROR"));
      updateFileTransCount();
      return;
    }
    // A broken receive needs only the missing bytes: a 100-byte file with 40 received must find 60
    // free. It resumes at its existing path, with no name question.
    if (!checkDiskSpaceIsEnough(item->filePath, item->fileSize - item->transferedSize)) return;
    if (checkTransferLimit(item)) recvPPNFile(item);
    VELAUtil::sendStatData(kStatFileAccepted);
    return;
  }
  QString folder = UserPreferences::downloadPath().value_or(QString());
  if (folder.isEmpty()) folder = UserPreferences::defaultDownloadPath();
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  if (!checkDiskSpaceIsEnough(folder, item->fileSize)) return;
  // A nullopt name means the offered name cannot be used, and the offer is refused.
  const std::optional<QString> name = SafeReceiveName(item->filePath);
  if (!name) {
    // The peer offered a name that cannot be a file in the folder.
    ZLOG(qbase::kLogWarning, "refused an offered file name that is no plain name");
    if (p2p) FileTransferCore::current().refuseRecvFile(Std(item->transferId));
    setItemStatusToFailed(item->transferId, LocalizedString("FILETRANSFER_CREATE_FILE_ERROR"));
    updateFileTransCount();
    return;
  }
  QDir().mkpath(folder);
  const QString id = item->transferId;
  // A question about the name ("Replace it?") lasts only as long as the
  // offer: the sender may cancel while it is open.
  const QList<QPointer<QDialog>> before = OpenDialogs(prompt_parent_);
  // With no clash, chooseTarget calls back at once and receiveInto runs before the loop below, so
  // no dialog is recorded.
  chooseTarget(*name, folder, [this, id](const QString& target) { receiveInto(id, target); });
  for (const QPointer<QDialog>& dialog : OpenDialogs(prompt_parent_)) {
    // A dialog that was not open before belongs to this accept; recording it under the id lets
    // closeQuestion dismiss it when the row ends.
    if (!before.contains(dialog)) questions_[id] = dialog;
  }
}

void TransferManager::closeQuestion(const QString& transfer_id) {
  auto it = questions_.find(transfer_id);
  if (it == questions_.end()) return;
  const QPointer<QDialog> dialog = it->second;
  // The entry is erased before the dialog is touched, so nothing found through questions_ can
  // reach it again.
  questions_.erase(it);
  if (!dialog) return;
  // Unanswered: the offer's answer no longer matters.
  dialog->disconnect();
  dialog->hide();
  dialog->deleteLater();
}

void TransferManager::receiveInto(const QString& id, const QString& target) {
  // Erased before the checks, so an answer that arrives too late still clears the entry.
  questions_.erase(id);  // answered
  Item* item = find(id);
  // The row may have ended or gone while the question was open.
  if (!item || item->isSender ||
      !(item->status == kStatusWaiting || item->status == kStatusFailed)) {
    return;
  }
  // From here on the row's path is the local target, not the offered name.
  item->filePath = target;
  if (item->type != kTypePeerToPeer) {
    receiveOfflineFile(item, target);
    VELAUtil::sendStatData(kStatFileAccepted);
    return;
  }
  // A failed peer-to-peer row is not received again here; only a waiting one starts.
  if (item->status != kStatusWaiting) return;
  if (checkTransferLimit(item)) recvPPNFile(item);
  VELAUtil::sendStatData(kStatFileAccepted);
}

void TransferManager::chooseTarget(const QString& name, const QString& folder,
                                   std::function<void(const QString&)> done) {
  const QString path = folder + QLatin1Char('/') + name;
  // Two transfers never write one file: a target another receive is
  // writing (or will write once its turn comes) counts as taken.
  QSet<QString> targets;
  // Only receives that run or are queued reserve their path; ended and waiting rows do not.
  for (const auto& other : items_) {
    if (!other->isSender && (InGroup(other->status, kStatusRunningGroup) ||
                             other->status == kStatusQueued)) {
      targets.insert(other->filePath);
    }
  }
  auto exists = [targets](const QString& p) {
    // A dangling link also counts as taken, although exists() reports false for it.
    return targets.contains(p) || QFileInfo::exists(p) || QFileInfo(p).isSymLink();
  };
  if (!exists(path)) {
    done(path);
    return;
  }
  // A path another transfer will write cannot be replaced, so a numbered name is chosen without
  // asking.
  if (targets.contains(path)) {
    done(NumberedPath(folder, name, exists));
    return;
  }
  // The default button (NO) keeps both files; YES overwrites.
  const QStringList buttons = {LocalizedString("YES"), LocalizedString("NO")};
  // The answer may come after the manager is gone; the guarded pointer turns such an answer into
  // nothing.
  QPointer<TransferManager> self(this);
  UiPrompts::current().askChoice(
      prompt_parent_, LocalizedString("FILE_WITH_SAME_NAME_EXIST_DID_REPLACE_IT"), buttons, 1,
      [self, path, folder, name, exists, done = std::move(done)](int index) {
        if (!self) return;
        // Index 0 (YES) overwrites; any other answer, including the default, keeps both files.
        done(index == 0 ? path : NumberedPath(folder, name, exists));
      });
}

// ------------------------------------------------------------------ other user actions

void TransferManager::cancelTransferTask(Item* item, bool need_redraw) {
  FileTransferCore& core = FileTransferCore::current();
  if (item->type != kTypePeerToPeer) {
    const int64_t was = item->status;
    // A waiting or failed offline row has no task and ends at once; with need_redraw false its
    // status is left as it is.
    if (was == kStatusWaiting || was == kStatusFailed) {
      if (need_redraw) updateItemStatus(item->transferId, kStatusReceiverCanceled);
    } else if (was == kStatusRunning) {
      // The file service's cancel event ends the row.
      core.dfsCancelTask(Std(item->transferId));
    }
    // The sender is told of every receive that has not completed or already been refused, also
    // when need_redraw is false, as in clearAll.
    if (item->type == kTypeOffline && !item->isSender && was != kStatusCompleted &&
        was != kStatusReceiverCanceled) {
      sendOfflineAck(*item, "YOU_REFUSE_OFFLINE_FILE");
    }
    return;
  }
  const std::string handle = Std(item->transferId);
  int64_t status = 0;
  if (item->isSender && (item->status == kStatusWaiting || item->status == kStatusPeerOffline)) {
    core.cancelSendFile(handle);
    status = kStatusSenderCanceled;
  } else if (item->isSender && item->status == kStatusQueued) {
    // A queued send has never reached the engine, so only the status changes.
    status = kStatusSenderCanceled;
  } else if (!item->isSender && (item->status == kStatusWaiting || item->status == kStatusBroken ||
                                 item->status == kStatusQueued)) {
    core.refuseRecvFile(handle);
    status = kStatusReceiverCanceled;
  } else if (item->status == kStatusRunning) {
    core.abortTransferFile(handle);
    status = item->isSender ? kStatusSenderCanceled : kStatusReceiverCanceled;
  }
  if (status != 0 && need_redraw) updateItemStatus(item->transferId, status);
}

void TransferManager::cancelRow(int row) {
  if (Item* item = itemForRow(row)) {
    // Checked before cancelling, because the cancelled status makes HasPartialFile false.
    const bool had_partial = HasPartialFile(*item);
    cancelTransferTask(item, true);
    if (had_partial) RemovePartialFile(*item);
    updateFileTransCount();
  }
}

void TransferManager::sendOfflineRow(int row) {
  Item* item = itemForRow(row);
  // Offered on an outgoing file that has not started.
  if (!item || !item->isSender || item->isFolder || item->type != kTypePeerToPeer ||
      !InGroup(item->status, kStatusNotStarted)) {
    return;
  }
  // Strictly larger is refused: a file of exactly the limit goes offline, and a refused row stays
  // as it was.
  if (item->fileSize > kMaxOfflineFileSize) {
    UiPrompts::current().showAlert(prompt_parent_, LocalizedString("SEND_OFFLINE_FILE_TOO_LARGE"));
    return;
  }
  // A queued row never reached the engine, so there is no send to cancel.
  if (item->status != kStatusQueued) FileTransferCore::current().cancelSendFile(Std(item->transferId));
  sendOfflineFile(item);
  updateFileTransCount();
}

// ------------------------------------------------------------------ offline files

void TransferManager::sendOfflineFile(Item* item) {
  item->type = kTypeOffline;
  // The url, id and expiry are cleared so they come only from this task's uri event; a failed
  // upload deletes only by that id.
  item->fileUrl.clear();
  item->fileId.clear();
  item->expireTime = 0;
  std::string task_id;
  const int32_t code =
      FileTransferCore::current().dfsSendFile(Std(item->filePath), offline_callback_, &task_id);
  if (code != 0 || task_id.empty()) {
    // Refused at once: no task will report on the row.
    ZLOG(qbase::kLogError, "offline upload refused: %d", static_cast<int>(code));
    // The row keeps its engine handle, since no task id exists to rekey it to.
    setItemStatusToFailed(item->transferId, OfflineErrorDescription(static_cast<uint32_t>(code), true));
    return;
  }
  updateOfflineItemId(item, QString::fromStdString(task_id));
}

void TransferManager::receiveOfflineFile(Item* item, const QString& path) {
  std::string task_id;
  const int32_t code = FileTransferCore::current().dfsReceiveFile(
      Std(item->fileUrl), Std(path), offline_callback_, &task_id);
  if (code != 0 || task_id.empty()) {
    ZLOG(qbase::kLogError, "offline download refused: %d", static_cast<int>(code));
    setStatus(item, kStatusWaiting);  // so the failure below is shown and may be retried
    setItemStatusToFailed(item->transferId, OfflineErrorDescription(static_cast<uint32_t>(code), false));
    updateFileTransCount();
    return;
  }
  updateOfflineItemId(item, QString::fromStdString(task_id));
  updateFileTransCount();
}

void TransferManager::updateOfflineItemId(Item* item, const QString& task_id) {
  // Timers are keyed by the row's id, so the timer is stopped under the old id before rekeying.
  stopResumeTimer(item->transferId);
  rekey(item, task_id);
  item->type = kTypeOffline;
  item->isFolder = false;
  item->transferedSize = 0;
  item->errorMsg.clear();
  // Offline rows take no peer-to-peer slot, so transfering_count_ stays as it is.
  setStatus(item, kStatusRunning);
  reloadItem(item);
}

void TransferManager::releaseDfsFile(const QString& file_id, bool deleted) {
  FileTransferCore& core = FileTransferCore::current();
  // A failed upload's server copy is deleted; a delivered one is released.
  if (deleted) {
    core.dfsDeleteFile(Std(file_id), offline_callback_);
  } else {
    core.dfsReleaseFile(Std(file_id), offline_callback_);
  }
}

void TransferManager::sendOfflineAck(const Item& item, const char* key) {
  // The text names only the last part of the row's path, and the file id tells the sender which
  // upload it concerns.
  FileTransferHelper::sendOfflineFileMagAck(
      item.peerUid, FormatText(LocalizedString(key), {QFileInfo(item.filePath).fileName()}),
      item.fileId);
}

void TransferManager::onNotifySessionOfflineFile(const QVariantMap& info) {
  auto text = [&info](const char* key) { return info.value(QLatin1String(key)).toString(); };
  const QString from = text(zem_notify::session_msg_from_key);
  const QString file_id = text(zem_notify::offline_file_id);
  // Command 1 is an acknowledgement from the receiving peer; anything else is treated as an offer.
  if (info.value(QLatin1String(zem_notify::session_cmd_type_key)).toInt() == 1) {
    // Only the peer that got our upload releases it, and only once.
    bool ours = false;
    // A match needs an offline upload of ours that has a file id, that id, and the acknowledging
    // peer as the upload's peer.
    for (const auto& item : items_) {
      ours = ours || (item->type == kTypeOffline && item->isSender && !item->fileId.isEmpty() &&
                      item->fileId == file_id && item->peerUid == from);
    }
    if (ours && !released_file_ids_.contains(file_id)) {
      // released_file_ids_ is not cleared by removeAllData, so each id is released at most once
      // for the manager's life.
      released_file_ids_.insert(file_id);
      releaseDfsFile(file_id, false);
    } else {
      ZLOG(qbase::kLogWarning, "an offline-file acknowledgement released nothing");
    }
    // Every acknowledgement becomes a completed notice row, whether or not it released anything.
    auto notice = std::make_unique<Item>();
    notice->transferId = FileTransferHelper::createPPPNHanel();
    notice->peerUid = from;
    notice->type = kTypeOfflineNotice;
    notice->status = kStatusCompleted;
    notice->statusChanged = true;
    // The acknowledgement's text travels in the url field and is shown as the notice's message.
    notice->errorMsg = text(zem_notify::offline_file_url);
    addTransferItemData(std::move(notice));
    return;
  }
  const QString url = text(zem_notify::offline_file_url);
  // A missing size reads as -1 and is dropped with the other malformed offers; a size of 0 is
  // accepted.
  const qlonglong size = info.value(QLatin1String(zem_notify::offline_file_size), -1).toLongLong();
  if (url.isEmpty() || file_id.isEmpty() || from.isEmpty() || size < 0) {
    ZLOG(qbase::kLogWarning, "dropped a malformed offline-file offer (url %d, id %d, size %lld)",
         url.isEmpty() ? 0 : 1, file_id.isEmpty() ? 0 : 1, static_cast<long long>(size));
    return;
  }
  auto item = std::make_unique<Item>();
  item->transferId = FileTransferHelper::createPPPNHanel();
  item->peerUid = from;
  item->isSender = false;
  item->type = kTypeOffline;
  // Until the offer is accepted the path holds only the offered name; receiveInto replaces it with
  // the local target.
  item->filePath = text(zem_notify::offline_file_name);
  item->fileSize = static_cast<uint64_t>(size);
  item->fileUrl = url;
  item->fileId = file_id;
  item->expireTime = static_cast<uint64_t>(
      std::max<qlonglong>(0, info.value(QLatin1String(zem_notify::offline_file_expire_time)).toLongLong()));
  addTransferItemData(std::move(item));
  ZLOG(qbase::kLogNormal, "offline file offered, %lld bytes", static_cast<long long>(size));
}

void TransferManager::onDfsGenerateUri(const QString& task_id, const QString& url,
                                       const QString& file_id, int64_t expire_time) {
  Item* item = find(task_id);
  // The url, id and expiry are kept for the offer message sent on success and for the delete after
  // a failure.
  if (!item || item->type != kTypeOffline) return;
  item->fileUrl = url;
  item->fileId = file_id;
  item->expireTime = static_cast<uint64_t>(std::max<int64_t>(0, expire_time));
}

void TransferManager::onDfsProgress(const QString& task_id, uint64_t transferred) {
  Item* item = find(task_id);
  // Progress for a row that has ended or is not running is ignored.
  if (!item || item->type != kTypeOffline || item->status != kStatusRunning) return;
  item->transferedSize = transferred;
  const int row = rowOf(item);
  if (row >= 0) emit progressChanged(row);
}

void TransferManager::onDfsSendFile(const QString& task_id, int error) {
  Item* item = find(task_id);
  if (!item || item->type != kTypeOffline || !item->isSender || item->status != kStatusRunning) return;
  if (error != 0) {
    // The id is copied before the row is failed; the delete below uses the copy.
    const QString file_id = item->fileId;
    setItemStatusToFailed(task_id, OfflineErrorDescription(static_cast<uint32_t>(error), true));
    ZLOG(qbase::kLogWarning, "offline upload failed: %d", error);
    // Only an upload that got a file id left anything on the server.
    if (!file_id.isEmpty()) releaseDfsFile(file_id, true);
  } else {
    // The record is saved and the row completed before the offer goes out; the peer is offered the
    // converted last part of the file's name.
    savePPNMsgLater(task_id);
    updateItemStatus(task_id, kStatusCompleted, LocalizedString("OFFLINEFILE_SEND_SUCCESS"));
    FileTransferHelper::offlineFileSendedMsg(
        item->peerUid, item->fileUrl, item->fileId,
        FileTransferHelper::checkAndConvertFileName(QFileInfo(item->filePath).fileName()),
        item->fileSize, item->expireTime);
    playFileTransCompleted();
  }
  updateFileTransCount();
}

void TransferManager::onDfsRecvFile(const QString& task_id, int error) {
  Item* item = find(task_id);
  if (!item || item->type != kTypeOffline || item->isSender || item->status != kStatusRunning) return;
  if (error != 0) {
    setItemStatusToFailed(task_id, OfflineErrorDescription(static_cast<uint32_t>(error), false));
    ZLOG(qbase::kLogWarning, "offline download failed: %d", error);
  } else {
    savePPNMsgLater(task_id);
    updateItemStatus(task_id, kStatusCompleted);
    playFileTransCompleted();
    // On success the sender is acknowledged with the received text, which lets it release its
    // server copy.
    sendOfflineAck(*item, "YOU_RECEIVED_FILE_SUCCESS");
  }
  updateFileTransCount();
}

void TransferManager::onDfsTaskCanceled(const QString& task_id) {
  Item* item = find(task_id);
  // Ended rows ignore the event, so a cancel that comes after a failure or a clear changes
  // nothing.
  if (!item || item->type != kTypeOffline || InGroup(item->status, kStatusEnded)) return;
  // The side of the row decides which cancelled status it gets, as the file service reports no
  // side.
  updateItemStatus(task_id, item->isSender ? kStatusSenderCanceled : kStatusReceiverCanceled);
  updateFileTransCount();
}

void TransferManager::cancelAllTransferTasks() {
  // Rows are not redrawn; the caller removes them right after.
  for (auto& item : items_) cancelTransferTask(item.get(), false);
}

void TransferManager::rowClicked(int row) {
  Item* item = itemForRow(row);
  // Only a highlighted row changes and is redrawn.
  if (!item || !item->statusChanged) return;
  item->statusChanged = false;
  reloadItem(item);
}

void TransferManager::locateRow(int row) {
  Item* item = itemForRow(row);
  if (!item) return;
  if (!QFileInfo::exists(item->filePath)) {
    UiPrompts::current().showAlert(prompt_parent_, LocalizedString("RECEIVED_FILE_NOT_EXIST_NOW"));
  } else {
    revealFile(item->filePath);
  }
  // The statistic is sent whether or not the file was found.
  VELAUtil::sendStatData(kStatFileLocated);
}

void TransferManager::openRow(int row) {
  Item* item = itemForRow(row);
  // Notice rows have no file; a receive opens only once it has completed, while a sender's own
  // file opens at any time.
  if (!item || item->type == kTypeOfflineNotice) return;
  if (!item->isSender && item->status != kStatusCompleted) return;
  if (!QFileInfo::exists(item->filePath)) {
    UiPrompts::current().showAlert(prompt_parent_, LocalizedString("RECEIVED_FILE_NOT_EXIST_NOW"));
    return;
  }
  // A received file may be a program or a launcher: never run it on a
  // double-click, show it instead.
  if (item->isFolder || MayRunCode(item->filePath)) {
    revealFile(item->filePath);
    return;
  }
  Workspace::current().openFile(item->filePath);
}

void TransferManager::revealFile(const QString& path) {
  // Shown selected, also a folder; when nothing on the desktop answers, the
  // alert says where it is.
  MacOSUtil::locationPath(path, false, prompt_parent_);
}

void TransferManager::clearAll() {
  // With nothing pending the table is cleared without asking.
  if (getFileTransCount() == 0) {
    removeAllData();
    return;
  }
  QPointer<TransferManager> self(this);
  UiPrompts::current().askOkCancel(prompt_parent_, LocalizedString("FILETRANSWINDOW_CLEARALL_TIP"),
                                   [self](bool ok) {
                                     if (!self || !ok) return;
                                     // The user cancels them all: no
                                     // partial file stays.
                                     std::vector<FileTransferItemData> partial;
                                     for (const auto& item : self->items_) {
                                       if (HasPartialFile(*item)) partial.push_back(*item);
                                     }
                                     self->cancelAllTransferTasks();
                                     for (const auto& item : partial) RemovePartialFile(item);
                                     self->removeAllData();
                                   });
}

// ------------------------------------------------------------------ engine events

void TransferManager::onPPNSessionCmd(const QString& handle, int command) {
  switch (command) {
    case kCmdInvite: onPPNInvite(handle); break;
    case kCmdAccepted:
      // An accept from the peer starts only our own waiting offer, as PeerMayStart allows.
      if (const Item* item = find(handle); item && PeerMayStart(*item)) {
        updateItemStatus(handle, kStatusRunning);
      }
      break;
    case kCmdSenderCanceled:
    case kCmdAborted:
      if (const Item* item = find(handle)) {
        // The sender cancelled: what arrived of the file goes.
        if (HasPartialFile(*item)) RemovePartialFile(*item);
        // An abort seen on our send row came from the receiver: command 1004 on a send gives
        // ReceiverCanceled, and on a receive it gives SenderCanceled.
        const bool by_receiver = command == kCmdAborted && item->isSender;
        updateItemStatus(handle, by_receiver ? kStatusReceiverCanceled : kStatusSenderCanceled);
      }
      break;
    case kCmdRefused: updateItemStatus(handle, kStatusReceiverCanceled); break;
    case kCmdResume: onPPNResume(handle); break;
    case kCmdError: setItemStatusToFailed(handle, QString()); break;
    // Unknown commands return without refreshing the count.
    default: return;
  }
  updateFileTransCount();
}

void TransferManager::onPPNConnected(const QString& handle, int result) {
  // A failed connect changes nothing here; the row waits for a close or an error event.
  if (result != 0) return;
  if (const Item* item = find(handle); item && PeerMayStart(*item)) {
    updateItemStatus(handle, kStatusRunning);
  }
  // A resumed receive that connects may be resumed automatically again if it breaks later.
  auto_resume_handles_.remove(handle);
  updateFileTransCount();
}

void TransferManager::onPPNProgress(const QString& handle, uint64_t transferred) {
  Item* item = find(handle);
  if (!item) return;
  item->transferedSize = transferred;
  const int row = rowOf(item);
  if (row >= 0) emit progressChanged(row);
}

void TransferManager::onPPNSendFile(const QString& handle, int result) {
  const Item* item = find(handle);
  if (!item) return;
  if (result != 0) {
    setItemStatusToFailed(handle, PPNErrorDescription(static_cast<uint32_t>(result), true));
  } else if (item->status != kStatusCompleted) {  // recorded once
    savePPNMsgLater(handle);
    updateItemStatus(handle, kStatusCompleted);
    playFileTransCompleted();
  }
  updateFileTransCount();
}

void TransferManager::onPPNRecvFile(const QString& handle, int result) {
  const Item* item = find(handle);
  if (!item) return;
  postShowWindow();
  if (result != 0) {
    setItemStatusToFailed(handle, PPNErrorDescription(static_cast<uint32_t>(result), false));
  } else if (item->status != kStatusCompleted) {
    savePPNMsgLater(handle);
    updateItemStatus(handle, kStatusCompleted);
    playFileTransCompleted();
  }
  updateFileTransCount();
}

void TransferManager::onPPNClose(const QString& handle, int result) {
  Item* item = find(handle);
  // Only running rows react; the row of a transfer that has already ended is left alone.
  if (!item || item->status != kStatusRunning) return;
  FileTransferCore& core = FileTransferCore::current();
  if (result == 0) {
    // A clean close completes the row only if all bytes arrived; otherwise it is left running.
    if (item->transferedSize >= item->fileSize) {
      savePPNMsgLater(handle);
      updateItemStatus(handle, kStatusCompleted);
      playFileTransCompleted();
    }
  } else if (!item->isSender) {
    // A receive is resumed once per break: the fresh handle goes into the set, so a second break
    // under it gives up.
    if (core.linkUp() && !auto_resume_handles_.contains(handle)) {
      const QString fresh = FileTransferHelper::createPPPNHanel();
      rekey(item, fresh);
      // The engine is given both the old and the new handle, while the row is found under the new
      // one from now on.
      core.sendResume(Std(handle), Std(fresh));
      auto_resume_handles_.insert(fresh);
      ZLOG(qbase::kLogNormal, "resume a broken receive under a new handle");
    } else {
      auto_resume_handles_.remove(handle);
      setItemStatusToFailed(handle, PPNErrorDescription(static_cast<uint32_t>(result), false));
      // The peer is told the transfer is given up after the row has failed.
      core.sendError(Std(handle), kGiveUpCode);
    }
  } else {
    // A send waits kResumeWaitMs for the receiver to resume, unless it timed out before any byte
    // was sent, which fails it at once.
    if (core.linkUp() && !(item->transferedSize == 0 && result == kResultTimeout)) {
      stopResumeTimer(handle);
      resume_timers_[handle] = Clock::current().startSingleShot(
          kResumeWaitMs, [this, handle] { onResumeTransferTimeout(handle); });
    } else {
      setItemStatusToFailed(handle, PPNErrorDescription(static_cast<uint32_t>(result), true));
    }
  }
  updateFileTransCount();
}

void TransferManager::stopResumeTimer(const QString& transfer_id) {
  // A timer may be destroyed from its own callback.
  resume_timers_.erase(transfer_id);
}

// Taken by value: stopResumeTimer destroys the timer whose callback holds the captured id, so a
// reference would outlive what it refers to.
void TransferManager::onResumeTransferTimeout(QString transfer_id) {
  // A timer already stopped, for instance by a resume, makes a late call do nothing.
  if (resume_timers_.find(transfer_id) == resume_timers_.end()) return;
  FileTransferCore::current().abortTransferFile(Std(transfer_id));
  setItemStatusToFailed(transfer_id, PPNErrorDescription(1, true));
  stopResumeTimer(transfer_id);
  updateFileTransCount();
}

void TransferManager::onPPNResume(const QString& text) {
  // The text is "old:new"; for "h1:h2" the running row h1 becomes h2, unless h2 already names a
  // row.
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  if (colon < 0) return;
  const QString old_handle = text.left(colon);
  const QString new_handle = text.mid(colon + 1);
  Item* item = find(old_handle);
  if (item && InGroup(item->status, kStatusRunningGroup) && !new_handle.isEmpty() &&
      !find(new_handle)) {
    rekey(item, new_handle);
  }
  // The old id's timer is stopped even when no row was rekeyed.
  stopResumeTimer(old_handle);
}

bool TransferManager::fileRecord(const Item& item, FileTransferRecord* record) {
  FileTransferCore& core = FileTransferCore::current();
  // Without a core no record is written, and both save calls do nothing.
  if (!core.hasCore()) return false;
  record->peer = Std(item.peerUid);
  // A send is recorded as from this user, a receive as from the peer.
  record->from_uid = item.isSender ? core.ownUserId() : record->peer;
  record->from_name = core.showName(record->peer);
  record->body = Std(QFileInfo(item.filePath).fileName());
  record->param = Std(VELAUtil::convertFileTransParamToString({item.fileSize, item.isFolder}));
  record->path = Std(item.filePath);
  record->time = VELAUtil::getCurrentTime().ToInternalValue();
  return true;
}

int64_t TransferManager::savePPNMsg(const QString& handle) {
  const Item* item = find(handle);
  FileTransferRecord record;
  // 0 is returned when the row is gone or there is no core.
  if (!item || !fileRecord(*item, &record)) return 0;
  return FileTransferCore::current().saveFileRecord(record);
}

void TransferManager::savePPNMsgLater(const QString& handle) {
  const Item* item = find(handle);
  FileTransferRecord record;
  if (item && fileRecord(*item, &record)) FileTransferCore::current().saveFileRecordLater(record);
}

void TransferManager::playFileTransCompleted() {
  // Posted with this manager as the sender; the sound itself is played by whoever observes the
  // notification.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notificaiton_play_sound), this,
      {{QLatin1String(zem_notify::play_sound_type), QLatin1String(zem_notify::kSoundFileDone)}});
}

void TransferManager::postShowWindow() {
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_show_file_trans_window));
}
