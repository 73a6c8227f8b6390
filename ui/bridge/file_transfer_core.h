// What the file-transfer window asks of the core: the peer-to-peer service
// (10010) by transfer handle, the presence (10) and user-information (21)
// services, the link state and the message history (1004). The real one
// (ui/bridge/file_transfer_core.cc) calls the services; tests may install
// their own with setCurrent, or run the real one on a core with fake
// services.
//
// Without a core object or the service a call does nothing and answers its
// default (false, nullopt, 0); names fall back to the user id.
//
// Threads: the GUI thread (the services' operations take any thread; the
// peer-to-peer service posts its work and returns).
#ifndef UI_BRIDGE_FILE_TRANSFER_CORE_H_
#define UI_BRIDGE_FILE_TRANSFER_CORE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace dfs {
class IDfsCallback;
}

// What the engine knows of a transfer.
struct PPNTransferInfo {
  std::string peer;
  bool is_sender = false;
  std::string path;   // sender: the source; receiver: the offered name, or the partial target
  uint64_t total = 0;
  uint64_t offset = 0;  // bytes already there (a broken receive)
  bool is_folder = false;
};

// An offline-file session message (kind 9) to one peer: an offer (command
// 0) or an acknowledgement (command 1, |body| the notice text).
struct OfflineFileMessage {
  int32_t command = 0;
  std::string body;       // offer: the file's URL on the file server
  std::string file_id;
  std::string file_name;  // offer only
  uint64_t file_size = 0;    // offer only
  uint64_t expire_time = 0;  // offer only
  std::string time_text;  // local "%d-%02d-%02d %02d:%02d:%02d"
};

// A completed transfer as the history keeps it (one-to-one, subtype 2).
struct FileTransferRecord {
  std::string peer;
  std::string from_uid;   // own id when sending, else the peer's
  std::string from_name;  // the peer's show name
  std::string body;       // the file's name
  std::string param;      // "%llu,%d": size, folder flag
  std::string path;       // the local path
  int64_t time = 0;       // microseconds since 1601
};

class FileTransferCore {
 public:
  virtual ~FileTransferCore() = default;

  virtual bool hasCore() = 0;
  // The peer-to-peer service is registered with the core.
  virtual bool hasPPN() = 0;
  // True when the node is registered; otherwise a registration is started
  // and the answer is false. False without the service.
  virtual bool isPPNRegistered() = 0;
  virtual void registerPPN() = 0;
  virtual std::optional<PPNTransferInfo> transferInfo(const std::string& handle) = 0;
  // |kind| 0 a file, 2 a folder. False when the node is not registered
  // (a registration is then started) or the service refuses.
  virtual bool sendFile(const std::string& peer, const std::string& handle,
                        const std::string& path, int kind) = 0;
  virtual void recvFile(const std::string& handle, const std::string& path) = 0;
  virtual void resumeBrokenFile(const std::string& handle) = 0;
  virtual void refuseRecvFile(const std::string& handle) = 0;
  virtual void ignoreRecvFile(const std::string& handle) = 0;
  virtual void cancelSendFile(const std::string& handle) = 0;
  virtual void abortTransferFile(const std::string& handle) = 0;
  virtual void sendError(const std::string& handle, int32_t code) = 0;
  virtual void sendResume(const std::string& old_handle, const std::string& new_handle) = 0;

  // A user's presence state as stored (not folded); nullopt without the
  // presence service.
  virtual std::optional<uint32_t> userPresence(const std::string& uid) = 0;
  virtual std::optional<uint32_t> myPresence() = 0;
  // A user's client kind; nullopt without the presence service.
  virtual std::optional<uint32_t> clientKind(const std::string& uid) = 0;
  // The link service's stored state is 0 (up); false without it.
  virtual bool linkUp() = 0;
  // The user's show name; |uid| itself without the user-information service.
  virtual std::string showName(const std::string& uid) = 0;
  virtual std::string ownUserId() = 0;
  // Stores |record| in the history; its serial, 0 without the core or the
  // history service or when the insert fails.
  virtual int64_t saveFileRecord(const FileTransferRecord& record) = 0;
  // The same, off the GUI thread: the insert runs on the core thread (it
  // may hold the caller tens of milliseconds). Nothing without the core.
  virtual void saveFileRecordLater(const FileTransferRecord& record) { saveFileRecord(record); }
  // ---- The file service (1052), offline files: file type 7, an empty
  // group id, |callback| told of every event (on the file service's
  // threads). Each answers the service's immediate code (0 posted), -1
  // without the service; |task_id| gets the new task's id.
  virtual int32_t dfsSendFile(const std::string& path, dfs::IDfsCallback* callback,
                              std::string* task_id) = 0;
  virtual int32_t dfsReceiveFile(const std::string& file_id, const std::string& path,
                                 dfs::IDfsCallback* callback, std::string* task_id) = 0;
  virtual int32_t dfsDeleteFile(const std::string& file_id, dfs::IDfsCallback* callback) = 0;
  virtual int32_t dfsReleaseFile(const std::string& file_id, dfs::IDfsCallback* callback) = 0;
  virtual void dfsCancelTask(const std::string& task_id) = 0;
  // Once it returns no task calls |callback| again.
  virtual void dfsCancelCallbackTasks(dfs::IDfsCallback* callback) = 0;
  // Sends |message| to |peer| through the session service (50) as a
  // one-to-one message; false without the service.
  virtual bool sayOfflineFileMsg(const std::string& peer, const OfflineFileMessage& message) = 0;

  // Releases the process-wide file-service link (its threads stop).
  virtual void stopFileServiceLink() = 0;

  // The installed one, else the core's.
  static FileTransferCore& current();
  static void setCurrent(FileTransferCore* core);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_FILE_TRANSFER_CORE_H_
