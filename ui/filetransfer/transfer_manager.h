// The rows of the file-transfer window and every rule that moves them:
// sending and receiving files peer to peer, at most five running with the
// rest queued, the automatic resume of a broken incoming transfer (once),
// the 15 s wait of a broken outgoing one for the receiver's resume, the
// history record of each completed transfer, and whether logging out needs
// a confirmation. No widgets: the window (FileTransferWindowController)
// shows the rows through FileTransferModel and forwards the user's clicks.
//
// Offline files: a sending row whose peer is offline may go to the file
// server instead (at most 100,000,000 bytes), announced to the peer with an
// offer message; the peer downloads it and acknowledges, and the upload's
// server copy is then released (only for our own sending row to that peer,
// once). Every file-service call uses file type 7, an empty group id and
// the manager's one OfflineFileCallback; while an offline file travels the
// row's transferId is the file service's task id.
//
// Fed by: the "ppn_*" notifications of PPNNotifyCallback ("ppn_connect",
// "ppn_close", "ppn_session_cmd", "ppn_send_file", "ppn_recv_file",
// "ppn_progress"), the "vela_notification_dfs_file_*" ones of its
// OfflineFileCallback and "vela_notification_offline_file" (offers and
// acknowledgements), observed from construction on. Reaches the core only
// through FileTransferCore, asks the user through UiPrompts, times with
// Clock, shows and opens files through Workspace.
// Posts: "vela_notification_show_file_trans_window" when a row waits for
// the user, "vela_notificaiton_play_sound" {"play_sound_type": "filedone"}
// when a transfer completes.
//
// Rows are kept oldest first internally, so adding one costs no re-index;
// row 0 of the public interface is the newest. The number of pending rows
// (waiting, broken, peer offline, running) is kept as statuses change.
//
// Threads: GUI thread only; every handler and signal runs there.
#ifndef UI_FILETRANSFER_TRANSFER_MANAGER_H_
#define UI_FILETRANSFER_TRANSFER_MANAGER_H_

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/filetransfer/file_transfer_item.h"

class ClockTimer;
class QDialog;
struct FileTransferRecord;
class OfflineFileCallback;

class TransferManager : public QObject {
  Q_OBJECT

 public:
  using Item = FileTransferItemData;
  // Free bytes of the file system that holds |path| (a file or folder,
  // existing or not); nullopt when that cannot be read.
  using FreeSpaceProbe = std::function<std::optional<uint64_t>(const QString& path)>;

  explicit TransferManager(QObject* parent = nullptr);
  ~TransferManager() override;

  // The window alerts and questions are shown on.
  void setPromptParent(QWidget* parent) { prompt_parent_ = parent; }
  void setFreeSpaceProbe(FreeSpaceProbe probe) { free_space_ = std::move(probe); }

  // ---- Rows (0 = newest) ----
  int rowCount() const { return static_cast<int>(items_.size()); }
  const Item& itemAt(int row) const { return *items_[posOfRow(row)]; }
  // The row of |transfer_id|, or -1.
  int getTransferItemDataIndex(const QString& transfer_id) const;
  const Item* getTransferItemData(const QString& transfer_id) const;
  // Pending rows: waiting, broken, peer offline or running.
  int getFileTransCount() const { return pending_count_; }
  // Running peer-to-peer transfers.
  int64_t transferingCount() const { return transfering_count_; }
  // Whether logging out now needs a confirmation, and its question.
  void zemNeedPromptWhenLogout(bool* need_prompt, QString* message) const;

  // ---- The user's actions ----
  // Starts sending |path| to |peer|; a refusal leaves no row and is shown
  // 0.5 s later as an alert.
  void sendFile(const QString& path, bool is_folder, const QString& peer);
  // The row's accept button: resume a broken file, or choose the target in
  // the download folder (asking before overwriting) and receive.
  void acceptRow(int row);
  // The row's cancel / refuse button.
  void cancelRow(int row);
  // The row's "send as an offline file" button.
  void sendOfflineRow(int row);
  // The user clicked the row: its highlight goes.
  void rowClicked(int row);
  // The row's locate button: shows the file in its folder.
  void locateRow(int row);
  // A double-click on the row's icon: opens a sent or completed file; a
  // file that could run code is shown in its folder instead.
  void openRow(int row);
  // Clear all: asks first while rows are pending, then cancels every
  // transfer and removes every row.
  void clearAll();
  // Tells the engine to end every transfer (the rows keep their status).
  void cancelAllTransferTasks();
  void removeAllData();

  // ---- Engine events (also reached through the notifications) ----
  void onPPNConnected(const QString& handle, int result);
  void onPPNClose(const QString& handle, int result);
  void onPPNSessionCmd(const QString& handle, int command);
  void onPPNSendFile(const QString& handle, int result);
  void onPPNRecvFile(const QString& handle, int result);
  void onPPNProgress(const QString& handle, uint64_t transferred);

  // ---- Offline files ----
  // "vela_notification_offline_file": an acknowledgement (command 1) or an
  // offer from the peer; a malformed offer adds no row and is logged.
  void onNotifySessionOfflineFile(const QVariantMap& info);
  void onDfsGenerateUri(const QString& task_id, const QString& url, const QString& file_id,
                        int64_t expire_time);
  void onDfsProgress(const QString& task_id, uint64_t transferred);
  void onDfsSendFile(const QString& task_id, int error);
  void onDfsRecvFile(const QString& task_id, int error);
  void onDfsTaskCanceled(const QString& task_id);

  // Stores the completed transfer |handle| in the history; its serial, 0
  // without the core, the row or the history service. The event handlers
  // store on the core thread instead (savePPNMsgLater), so a completion
  // never holds the GUI thread for the insert.
  int64_t savePPNMsg(const QString& handle);

 signals:
  // Model bookkeeping: rows are only ever inserted at row 0.
  void rowsAboutToBeInserted(int first, int last);
  void rowsInserted();
  void rowsAboutToBeRemoved(int first, int last);
  void rowsRemoved();
  void aboutToReset();
  void reset();
  // A row's status, texts or highlight changed.
  void rowChanged(int row);
  // A row's transferred bytes changed.
  void progressChanged(int row);
  void countChanged(int pending);

 private:
  // Positions in items_ (oldest first) and public rows (newest first).
  size_t posOfRow(int row) const { return items_.size() - 1 - static_cast<size_t>(row); }
  int rowOfPos(size_t pos) const { return static_cast<int>(items_.size() - 1 - pos); }
  Item* find(const QString& transfer_id);
  Item* itemForRow(int row);
  int rowOf(const Item* item) const;

  void addTransferItemData(std::unique_ptr<Item> item);
  void removeTransferItemData(const QString& transfer_id);
  void rekey(Item* item, const QString& new_id);
  // Every status write goes through here (keeps the pending count).
  void setStatus(Item* item, int64_t status);
  void updateItemStatus(const QString& handle, int64_t status, const QString& error = {});
  void setItemStatusToFailed(const QString& handle, const QString& error);
  void updateFileTransCount();
  void reloadItem(const Item* item);

  bool checkTransferLimit(Item* item);
  void doWhenTransferEnded();
  void recvPPNFile(Item* item);
  void sendPPNFile(Item* item);
  void cancelTransferTask(Item* item, bool need_redraw);
  void onPPNInvite(const QString& handle);
  void onPPNResume(const QString& text);
  void onResumeTransferTimeout(QString transfer_id);
  void stopResumeTimer(const QString& transfer_id);
  // Closes the name question still open for |transfer_id|, if any.
  void closeQuestion(const QString& transfer_id);
  // Receives |id| into |target| once the name is settled.
  void receiveInto(const QString& id, const QString& target);
  // "checkAndRenameFileName": |done| gets the path to write (maybe after a
  // question).
  void chooseTarget(const QString& name, const QString& folder,
                    std::function<void(const QString& path)> done);
  void sendOfflineFile(Item* item);
  void receiveOfflineFile(Item* item, const QString& path);
  void updateOfflineItemId(Item* item, const QString& task_id);
  void releaseDfsFile(const QString& file_id, bool deleted);
  // Tells the peer of a received offline file |key| (a format filled with
  // the file's name).
  void sendOfflineAck(const Item& item, const char* key);
  bool checkDiskSpaceIsEnough(const QString& path, uint64_t need);
  void savePPNMsgLater(const QString& handle);
  // The history record of |item|; false without the core.
  static bool fileRecord(const Item& item, FileTransferRecord* record);
  // Shows |path| in the file manager, or tells the user where it is when
  // no file manager answers.
  void revealFile(const QString& path);
  void playFileTransCompleted();
  void postShowWindow();
  static QString pathUserKey(const Item& item);

  QPointer<QWidget> prompt_parent_;
  FreeSpaceProbe free_space_;
  std::vector<std::unique_ptr<Item>> items_;  // oldest first
  QHash<QString, size_t> pos_;                // transferId -> position in items_
  QSet<QString> local_path_user_set_;
  std::map<QString, std::unique_ptr<ClockTimer>> resume_timers_;
  // Name questions open per receiving row.
  std::map<QString, QPointer<QDialog>> questions_;
  QSet<QString> auto_resume_handles_;
  int64_t transfering_count_ = 0;
  int pending_count_ = 0;
  QString error_alert_msg_;
  OfflineFileCallback* offline_callback_;  // the process's one, never freed
  // File ids of our uploads whose server copy was released.
  QSet<QString> released_file_ids_;
};

#endif  // UI_FILETRANSFER_TRANSFER_MANAGER_H_
