// The peer-to-peer service (10010): starts the engine after login with the
// gate named by the location service, keeps the node registered, forwards
// the front end's file operations to the file-transfer manager, takes the
// file commands peers send in chat messages (type 8, from the session
// service) and hands the engine's events to the manager and the front end.
//
// Threads: the IPPNService operations from the front end's thread; session
// messages on the core thread; engine and data events on the engine thread.
// IPPNCallback is called on all three (see FileTransferManager).
//
// OnUninit unregisters the node and stops the engine thread, so no engine
// event runs once the core starts freeing services.
#ifndef BIZ_SERVICE_PPN_PPN_SERVICE_H_
#define BIZ_SERVICE_PPN_PPN_SERVICE_H_

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/service/ppn/file_transfer_manager.h"
#include "biz/service/ppn/ppn_engine_holder.h"
#include "biz/service/session/session_service.h"

// Puts multi-part file commands back together and hands every command to
// the manager's operation for it. Any thread (it takes its own lock).
//
// What is held is bounded per sender: at most kMaxPendingPerSender
// unfinished messages and kMaxBytesPerSender bytes of their parts; past
// either, that sender's oldest unfinished messages are dropped (with a log
// line), so one peer cannot take the room everyone else's offers need.
// Drops also have the freed memory handed back to the system (malloc_trim,
// in a task on the core thread) once they have stopped for half a second,
// or every 5 s while they go on, so a flood of parts does not leave the
// process large. That state is the router's own: a drop while no core
// object exists trims nothing and delays no later trim.
class FileCommandRouter {
 public:
  // Parts of one message beyond this many, and unfinished messages older
  // than kMaxAge, are dropped. When kMaxPending messages are unfinished the
  // oldest goes.
  static constexpr uint32_t kMaxParts = 256;
  static constexpr size_t kMaxPending = 64;
  static constexpr size_t kMaxPendingPerSender = 8;
  static constexpr size_t kMaxBytesPerSender = 8u << 20;
  static constexpr std::chrono::minutes kMaxAge{10};

  // When the freed memory goes back: |quiet| after the last drop, or
  // |at_least_every| after the first while drops go on.
  struct TrimDelays {
    std::chrono::milliseconds quiet{500};
    std::chrono::milliseconds at_least_every{5000};
  };

  explicit FileCommandRouter(FileTransferManager* manager);
  FileCommandRouter(FileTransferManager* manager, TrimDelays delays);
  ~FileCommandRouter();
  void OnSessionMessage(const std::string& peer, const Property& message);
  size_t pending() const;
  // Bytes of unfinished messages held for |peer|.
  size_t pending_bytes(const std::string& peer) const;
  // How many times the freed memory was handed back so far.
  size_t trims() const;

  // The pending trim, shared with its task (which may outlive the router).
  struct Trim;

 private:
  struct Partial {
    std::string peer;
    Property parts;
    size_t bytes = 0;
    uint64_t order = 0;  // arrival of the first part
    std::chrono::steady_clock::time_point started;
  };
  using PartialMap = std::map<std::string, Partial>;
  void Dispatch(const std::string& peer, uint32_t command, const std::string& text);
  // Drops |it| and its bytes from the sender's account. Under mutex_.
  PartialMap::iterator Drop(PartialMap::iterator it, const char* why);
  // A drop happened: the trim follows once drops stop.
  void TrimSoon();
  // The oldest unfinished message, of |peer| or (empty) of anyone, other
  // than |keep|; end() when none. Under mutex_.
  PartialMap::iterator Oldest(const std::string& peer, const std::string& keep);

  FileTransferManager* manager_;
  mutable std::mutex mutex_;
  PartialMap partial_;  // sender + "\n" + message id
  std::map<std::string, std::pair<size_t, size_t>> senders_;  // sender: messages, bytes
  uint64_t next_order_ = 0;
  std::shared_ptr<Trim> trim_;
};

class IPPNService : public IService, public ISessionFileCommandSink {
 public:
  static constexpr uint16_t kServiceId = kServicePpn;
  IPPNService() : IService(kServiceId) {}

  // Takes |callback| (released with the service).
  virtual bool Start(IPPNCallback* callback) = 0;
  // True when registered; otherwise asks for a registration and says false.
  virtual bool IsRegistered() = 0;
  virtual void Register() = 0;
  virtual bool GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender, std::string* path,
                               uint64_t* total, uint64_t* offset, bool* is_folder) = 0;
  virtual bool SendFile(const std::string& peer, const std::string& handle, const std::string& path, int kind) = 0;
  // |path|: the file to write, or a folder ending in "/" that takes the
  // offered name (for a folder offer, a folder of the offered folder's own
  // name). The data goes to a partial file beside it (ppn_file::
  // kPartialSuffix) that takes |path|'s name, replacing what has it, only
  // once it is whole; choosing a free name is the caller's part.
  virtual bool RecvFile(const std::string& handle, const std::string& path) = 0;
  virtual bool ResumeBrokenFile(const std::string& handle) = 0;
  virtual bool RefuseRecvFile(const std::string& handle) = 0;
  virtual bool IgnoreRecvFile(const std::string& handle) = 0;
  virtual bool CancelSendFile(const std::string& handle) = 0;
  virtual bool AbortTransferFile(const std::string& handle) = 0;
  virtual bool SendError(const std::string& handle, int32_t code) = 0;
  virtual bool SendResume(const std::string& old_handle, const std::string& new_handle) = 0;
};

class PPNService : public ppn::PPNNotify, public ppn::IDataTransferProgressCallback, public IPPNService {
 public:
  PPNService();

  // IService
  void Release() override;
  bool OnInit() override { return true; }
  void OnUninit() override;

  // IPPNService
  bool Start(IPPNCallback* callback) override;
  bool IsRegistered() override;
  void Register() override;
  bool GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender, std::string* path,
                       uint64_t* total, uint64_t* offset, bool* is_folder) override;
  bool SendFile(const std::string& peer, const std::string& handle, const std::string& path, int kind) override;
  bool RecvFile(const std::string& handle, const std::string& path) override;
  bool ResumeBrokenFile(const std::string& handle) override;
  bool RefuseRecvFile(const std::string& handle) override;
  bool IgnoreRecvFile(const std::string& handle) override;
  bool CancelSendFile(const std::string& handle) override;
  bool AbortTransferFile(const std::string& handle) override;
  bool SendError(const std::string& handle, int32_t code) override;
  bool SendResume(const std::string& old_handle, const std::string& new_handle) override;
  void OnSessionMessage(const std::string& peer_uid, const Property& message) override;

  // ppn::PPNNotify (engine thread)
  void OnRegister(uint32_t code, const std::string& text) override;
  void OnUnregister(uint32_t code, const std::string& text) override;
  void OnUlpExtendMessage(const std::string&, const ppn::PPNProperty&) override {}
  void OnConnect(uint32_t code, const std::string& text, const std::string& handle) override;
  void OnClose(uint32_t code, const std::string& text, const std::string& handle) override;
  void OnNotifyRecv(const std::string& handle) override;
  void OnNotifySend(const std::string& handle) override;
  // ppn::IDataTransferProgressCallback (engine thread)
  void OnProgress(const std::string& handle, uint64_t bytes) override;
  void OnDataSended(const std::string& handle, uint64_t bytes) override;
  void OnDataReceived(const std::string& handle, const char* data, uint64_t length) override;

  // Start's second half: the engine for |ppnid| at the gate |config| names,
  // the manager with |env|, and the first registration. Start calls it with
  // the core's user, location, session and presence services; tests give
  // their own.
  bool StartEngine(IPPNCallback* callback, const std::string& ppnid, const ppn::PPNProperty& config,
                   FileTransferEnvironment env);

  // Tests: runs on the starting thread after the engine's Initialize.
  void SetPrepareForTesting(std::function<void(ppn::PPNControlImpl*)> prepare) { prepare_ = std::move(prepare); }
  PPNEngineHolder* holder() { return holder_.get(); }
  FileTransferManager* manager() { return manager_.get(); }

 private:
  ~PPNService() override;
  void CreateManager(FileTransferEnvironment env);
  static FileTransferEnvironment CoreEnvironment();

  std::unique_ptr<PPNEngineHolder> holder_;
  IPPNCallback* callback_ = nullptr;
  std::unique_ptr<FileTransferManager> manager_;
  std::unique_ptr<FileCommandRouter> router_;
  std::function<void(ppn::PPNControlImpl*)> prepare_;
};

#endif  // BIZ_SERVICE_PPN_PPN_SERVICE_H_
