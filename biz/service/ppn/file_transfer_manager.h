// The file layer on top of the peer-to-peer engine: one transfer record per
// handle, the file commands exchanged with the peer in chat messages, the
// engine driven through the holder (connect, close, send, receive, finish),
// bytes moved between local files and the engine, the resume records of
// broken receives, and every step reported through IPPNCallback.
//
// Threads: the front end's operations (main thread), the peer's commands
// (core thread) and the engine's events (engine thread) may all arrive at
// once; one plain lock guards the records. IPPNCallback is called from all
// three threads, sometimes while the lock is held, so its implementation
// must never call back into the manager synchronously.
#ifndef BIZ_SERVICE_PPN_FILE_TRANSFER_MANAGER_H_
#define BIZ_SERVICE_PPN_FILE_TRANSFER_MANAGER_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/framework/lock.h"
#include "base/util/property.h"

class PPNEngineHolder;

// The front end's receiver of peer-to-peer file events.
class IPPNCallback {
 public:
  // The service releases the callback it was given.
  virtual void Release() { delete this; }
  virtual void OnRegister(uint32_t result, const char* message) = 0;
  virtual void OnUnregister(uint32_t result, const char* message) = 0;
  // A transfer's link closed; 0 = finished.
  virtual void OnClose(const std::string& handle, uint32_t result, const char* message) = 0;
  virtual void OnConnect(const std::string& handle, uint32_t result, const char* message) = 0;
  // 1000 offer sent, 1001 offer received, 1002 accepted, 1003 cancelled,
  // 1004 aborted, 1005 refused, 1008 resumed ("old:new"), 1011 error.
  virtual void OnSessionCmd(const std::string& handle, uint32_t command) = 0;
  virtual void OnProgress(const std::string& handle, uint64_t transferred, uint64_t total) = 0;
  // 0 sent; 5004 a file cannot be opened; 5026 a read error, or a file
  // that shrank while it was sent (the transfer ends, the peer is told
  // with 1011 and the same code).
  virtual void OnSendFile(const std::string& handle, uint32_t result) = 0;
  // 0 received; 5004 the next file cannot be created; 5030 a write failed;
  // 5026 the sender could not read its file (files already received stay
  // whole, the one under way keeps what arrived).
  virtual void OnRecvFile(const std::string& handle, uint32_t result) = 0;

 protected:
  virtual ~IPPNCallback() = default;
};

// What the manager needs of the rest of the client.
struct FileTransferEnvironment {
  // Sends one command message to the peer's user id; false (or unset) when
  // the session service is missing.
  std::function<bool(const std::string& peer, const Property& message)> say;
  // The peer's presence state; unset when the presence service is missing.
  std::function<uint32_t(const std::string& peer)> presence;
  // The user's data folder ("broken_files" lives there); empty: no records.
  std::string data_dir;
  // The wall clock the ids of an offer read (once per offer); unset: the
  // system's.
  std::function<std::chrono::system_clock::time_point()> now;
};

struct PPNFileRecord {
  std::string path;     // sender: local path; receiver: offered path, then local
  std::string file_id;
  uint64_t size = 0;
  uint64_t offset = 0;  // bytes already there
  // Receiver of a folder: the checked parts below the target folder.
  std::vector<std::string> parts;
};

struct PPNTransferEntry {
  std::string handle;
  std::string group_id;
  std::string peer;
  bool is_sender = false;
  bool is_folder = false;
  std::string path;
  std::string empty_folders;
  uint64_t total = 0;
  uint64_t transferred = 0;
  std::list<PPNFileRecord> pending;
  std::list<PPNFileRecord> done;
  FILE* current_file = nullptr;
  uint64_t current_offset = 0;
  // Receiver: the offer was accepted (files are open for writing).
  bool accepted = false;
  // Sender: a send task is on its way to the engine.
  bool send_in_flight = false;
  uint64_t send_posted = 0;
  // Receiver of a folder: the checked empty folders (parts below the target).
  std::vector<std::vector<std::string>> empty_parts;
  // The peer ended the transfer (cancel, refuse, abort, error): it is being
  // reported and goes next; nothing may act on it meanwhile.
  bool ended = false;
};

class FileTransferManager {
 public:
  FileTransferManager(PPNEngineHolder* holder, IPPNCallback* callback, FileTransferEnvironment env);
  ~FileTransferManager();
  FileTransferManager(const FileTransferManager&) = delete;
  FileTransferManager& operator=(const FileTransferManager&) = delete;

  // Front end. |kind| 0 file, 2 folder.
  bool SendFile(const std::string& peer, const std::string& handle, const std::string& local_path, int kind);
  // Accepts an offer. Without |resume| the target is created or truncated
  // and the transfer starts at offset 0, also for an offer a resume record
  // matched: a window that finds the transfer's offset (GetTransferInfo)
  // not 0 must call ResumeBrokenFile instead (|resume| true, into the
  // recorded partial file), or the bytes already received are lost. An
  // accepted single file gets its resume record at once (naming the whole
  // size, bounded by the partial file when read), so a receive cut off by
  // a killed program still resumes; the record goes when the file is whole.
  bool RecvFile(const std::string& handle, const std::string& local_path, bool resume);
  bool RefuseRecvFile(const std::string& handle);
  bool IgnoreRecvFile(const std::string& handle);
  bool CancelSendFile(const std::string& handle);
  bool AbortTransferFile(const std::string& handle);
  bool SendError(const std::string& handle, int32_t code);
  bool SendResume(const std::string& old_handle, const std::string& new_handle);
  bool GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender, std::string* path,
                       uint64_t* total, uint64_t* offset, bool* is_folder);

  // Peer commands (sender's user id and the text's fields).
  void Notify_OnInvite(const std::string& peer, const std::vector<std::string>& fields);
  void OnAccept(const std::string& peer, const std::vector<std::string>& fields);
  void OnCancel(const std::string& peer, const std::vector<std::string>& fields);
  void OnAbort(const std::string& peer, const std::vector<std::string>& fields);
  void OnRefuse(const std::string& peer, const std::vector<std::string>& fields);
  void OnIgnore(const std::string& peer, const std::vector<std::string>& fields);
  bool onNotifyResume(const std::string& peer, const std::vector<std::string>& fields);
  void OnError(const std::string& peer, const std::vector<std::string>& fields);

  // Engine events.
  void OnConnect(uint32_t code, const std::string& message, const std::string& handle);
  void OnClose(uint32_t code, const std::string& message, const std::string& handle);
  void OnNotifySend(const std::string& handle);
  void OnNotifyRecv(const std::string& handle);
  void OnProgress(const std::string& handle, uint64_t bytes);
  void OnDataSended(const std::string& handle, uint64_t bytes);
  void OnDataReceived(const std::string& handle, const char* data, uint64_t length);

  // Tests: a copy of the resume records.
  MapProperty BrokenFilesForTesting();

 private:
  using Entry = PPNTransferEntry;

  Entry* Find(const std::string& handle);
  // The entry of |fields[index]| when |peer| is its peer.
  Entry* FindForPeer(const std::string& peer, const std::vector<std::string>& fields, size_t index);
  std::string IdPairOf(const Entry& e) const;
  bool Say(const std::string& peer, uint32_t command, const std::string& text);
  bool SendFileCommand(const std::string& handle, uint32_t command, const std::string& extra_after_handle = "");
  void RemoveTransferLocked(const std::string& handle);
  void RemoveTransfer(const std::string& handle);
  void CloseTransfer(const std::string& handle, bool close_link);
  void AddBrokenFileLocked(const Entry& e);
  // The record of |e| with |offset| bytes (at most; the partial file's size
  // bounds it when it is read).
  void AddBrokenFileLocked(const Entry& e, uint64_t offset);
  void SaveBrokenFilesLocked();
  // Single-file offer: the resume record of peer + name with that size.
  bool TakeBrokenFileLocked(const std::string& key, uint64_t size, std::string* local, uint64_t* offset);
  void AddSingleOffer(const std::string& peer, const std::string& handle, const std::string& file_id,
                      const std::string& name, uint64_t size, bool check_registered);
  // Sender: fills the buffer from the current offset and posts a send task.
  void FillAndSend(const std::string& handle);
  bool OpenNextToReceiveLocked(Entry* e);
  // Gives the whole file |r| of |e| its own name (from the partial file).
  bool FinishLocked(const Entry& e, const PPNFileRecord& r);
  void CompleteReceive(const std::string& handle);

  PPNEngineHolder* holder_;
  IPPNCallback* callback_;
  FileTransferEnvironment env_;
  qbase::Lock lock_;
  std::map<std::string, Entry*> transfers_;
  MapProperty broken_files_;
};

#endif  // BIZ_SERVICE_PPN_FILE_TRANSFER_MANAGER_H_
