// The core object: owns the core thread "vela", the service registry, the
// link service and the rendezvous for synchronous requests.
//
// Frames read by the link thread wait as tasks for the core thread. What
// waits is bounded: past kHoldReadingAbove bytes the core object tells the
// link socket it is backlogged, and the socket reads no more (TCP holds the
// server, and the peer flooding through it, back) until the core thread has
// handled them down to kResumeReadingAt. Nothing is dropped. While a request
// waits for its reply (SendFrameAndWait) reading goes on, since the reply
// may be behind the frames waiting in the socket; a frame read then that
// cannot be read or does not inflate ends the wait (it may have been the
// reply). Whether a compressed frame that declares more than it carries
// inflates is found by the waiting thread, which would sit idle otherwise,
// so the link reads on to the reply meanwhile; the reply is handed over
// only once every frame read before it is found to inflate (one that does
// not ends the wait as if it came first), with threads of the wait's own
// beside it when those frames are large.
#ifndef BIZ_CORE_VELA_IMPL_H_
#define BIZ_CORE_VELA_IMPL_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/framework/condition_variable.h"
#include "base/framework/framework_thread.h"
#include "base/framework/lock.h"
#include "base/framework/waitable_event.h"
#include "base/network/proxy_info.h"
#include "base/util/marshall.h"
#include "biz/core/doc_store.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/link_socket_callback.h"
#include "biz/core/vela.h"
#include "biz/core/zem_task.h"
#include "biz/protocol/linkframe.h"

class Vela_Impl : public IVela, public ILinkSocketCallback, public qbase::FrameworkThread {
 public:
  Vela_Impl();

  // Starts the core thread. False when it could not be started.
  bool StartCore();

  // IVela
  using IVela::GetService;
  using IVela::PostDelayedTask;
  using IVela::PostTask;
  void Release() override;
  bool RegisterService(IService* service) override;
  void UnregisterService(IService* service) override;
  IService* GetService(uint16_t id) override;
  void PostTask(ZemTaskBase* task) override;
  void PostDelayedTask(ZemTaskBase* task, int64_t delay_ms) override;
  bool IsLoggedIn() override;
  void SetLoggedIn(bool logged_in) override;
  void CloseLink() override;
  bool IsStopped() override;
  void ReleaseAllServices() override;
  void SetProxy(const ProxyInfo* proxy) override;
  void InitLink(const char* user) override;
  const char* GetUser() override;
  void SetUser(const char* user) override;
  const char* GetPassword() override;
  void SetPassword(const char* password) override;
  const char* GetDataDir() override;
  void SetDataDir(const char* dir) override;
  void SendFrame(LinkFrame& frame, const qbase::Marshallable& body) override;
  qbase::Unpack* SendFrameAndWait(LinkFrame& frame, const qbase::Marshallable& body,
                                  uint32_t timeout_s) override;
  DocObserverToken AddDocObserver(void* owner, const DocChangeCallback& callback,
                                  const std::string& dataset, const std::string& key,
                                  uint32_t tag) override;
  void RemoveDocObserver(DocObserverToken token) override;
  void RemoveDocObservers(void* owner) override;
  void ClearDocObservers() override;
  bool HasDocObserver(DocObserverToken token) override;
  void SaveDoc() override;
  void RegisterDataset(void* owner, const std::string& name, bool persistent, bool second,
                       bool local) override;
  void GetObservedDatasets(std::list<std::string>& names) override;
  void* GetDatasetFlags(const std::string& name, bool* persistent, bool* second,
                        bool* local) override;
  void UnregisterDataset(const std::string& name) override;
  void DeleteDataset(const std::string& name) override;
  void ClearDataset(const std::string& name) override;
  void SetDataset(const std::string& name, const MapProperty& rows) override;
  void GetDocKeys(const std::string& name, std::list<std::string>& keys) override;
  bool HasDocItem(const std::string& name, const std::string& key) override;
  bool GetDocItem(const std::string& name, const std::string& key, Property& item) override;
  void ForEachDocItem(
      const std::string& name,
      const std::function<void(const std::string& key, const Property& row)>& fn) override;
  void SetDocItem(const std::string& name, const std::string& key, const Property& item,
                  bool notify) override;
  void SetDocItem(const std::string& name, const std::string& key, Property&& item,
                  bool notify) override;
  void RemoveDocItem(const std::string& name, const std::string& key, bool notify) override;
  void GetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                   std::string& value, bool* found = nullptr) override;
  void SetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                   const std::string& value, bool notify) override;
  void GetDocUInt(const std::string& name, const std::string& key, uint32_t tag,
                  uint32_t& value) override;
  void SetDocUInt(const std::string& name, const std::string& key, uint32_t tag, uint32_t value,
                  bool notify) override;

  // ILinkSocketCallback (link thread)
  void OnConnected(int error) override;
  void OnClosed(int reason) override;
  void OnPacket(const qbase::Unpack& packet) override;
  void OnPacketError() override;
  bool IsBacklogged() override;

  // Bytes of frames waiting for the core thread at which the link socket is
  // held back, and at which it reads again.
  static constexpr size_t kHoldReadingAbove = 16u << 20;
  static constexpr size_t kResumeReadingAt = 8u << 20;
  // What a frame counts beside its body (its task), so that a flood of
  // small frames is held back too.
  static constexpr size_t kQueuedFrameOverhead = 256;
  // While a request waits for its reply the socket reads on past the bound
  // above, since the reply may be behind the frames, until the frames
  // waiting hold more than AwaitingHoldAbove bytes as they came
  // (compressed): far more than any real burst of pushes, and more than the
  // bound plus what the kernel's buffers hold ahead of a reply (up to
  // 32 MiB of receive window with Linux's defaults). Past it the wait ends
  // at once as timed out. That is the ceiling less room for the frame read
  // last, of the link's largest size, and for the first frame the core
  // thread takes once the wait is over: its body inflated, of the largest
  // size, and what its handler reads out of it, as much again. So what the
  // link holds for the core thread stays within the ceiling.
  static constexpr size_t kAwaitingCeiling = 128u << 20;
  static constexpr size_t AwaitingHoldAbove(size_t ceiling, size_t largest_frame,
                                            size_t largest_body) {
    const size_t room = largest_frame + kQueuedFrameOverhead + 2 * largest_body;
    return ceiling > room ? ceiling - room : 0;
  }
  // A handled frame whose body inflated to this much or more has the heap
  // trimmed after kTrimDelayMs (one trim pending at a time).
  static constexpr size_t kTrimAfterFrameBytes = 1u << 20;
  static constexpr int64_t kTrimDelayMs = 500;
  // While a request waits, frames listed for the check that declare this
  // much in all beyond the one being checked are checked by threads of the
  // wait's own too, each taking the oldest listed: CheckHelpers of the
  // processors the core thread may run on (qbase::UsableProcessors), the
  // waiting thread checking beside them.
  static constexpr size_t kHelpCheckAbove = 1u << 20;
  static constexpr unsigned kMaxCheckHelpers = 7;
  static constexpr unsigned CheckHelpers(unsigned processors) {
    return processors > 1 ? std::min(kMaxCheckHelpers, processors - 1) : 0;
  }
  // A frame read by the link thread, waiting for the core thread: its body
  // as it came and what it counts among the frames waiting. Its dispatch
  // task holds it; while a request waits, a compressed one that declares
  // more than it carries is also listed for the waiting thread's check that
  // it inflates.
  struct QueuedFrame {
    QueuedFrame(const LinkFrame& f, std::string b, size_t c, size_t w)
        : frame(f), body(std::move(b)), cost(c), wire(w) {}
    const LinkFrame frame;
    std::string body;
    const size_t cost;  // as declared inflated, or as held when more
    const size_t wire;  // as held
    // The check found that it does not inflate: dropped, its body freed.
    // Set by the check (the waiting thread or a thread of its wait's),
    // read by the core thread once the wait is over.
    bool dropped = false;
  };
  // Any thread: a frame of |cost| and |wire| bytes (as OnPacket counted it)
  // was handled or dropped; resumes the link's reading when it has come down
  // far enough.
  void FrameHandled(size_t cost, size_t wire);
  // Tests and benchmarks: other limits for the frames waiting (SIZE_MAX:
  // never held); the ceiling while a request waits and the link's largest
  // frame and inflated body it keeps room for, as in AwaitingHoldAbove.
  void SetReadingLimitsForTesting(size_t hold_above, size_t resume_at,
                                  size_t awaiting_ceiling = kAwaitingCeiling,
                                  size_t largest_frame = kLinkMaxFrameLength,
                                  size_t largest_body = kLinkMaxInflatedBody);
  // Any thread: a compressed frame's body that did not inflate (counted).
  void NoteUninflatedFrame(const LinkFrame& frame);
  // Core thread: a frame whose body inflated to |bytes| was handled.
  void LargeFrameHandled(size_t bytes);
  // Heap trims run so far (any thread; for tests).
  uint64_t trims() const { return trims_.load(); }
  // Tests: |hook| runs on the checking thread as each check of a frame read
  // while a request waits begins (empty: none). Set while no request waits.
  void SetCheckHookForTesting(std::function<void()> hook) { check_hook_ = std::move(hook); }

  // Replaces CreateLinkService() as the maker of the link service.
  void set_link_service_factory(std::function<ILinkService*()> factory) {
    link_factory_ = std::move(factory);
  }

  // Core thread, logged in: runs |frame| through its service. A frame for a
  // service that is not registered yet (the services that need a logged-in
  // user are registered after the login reply) is kept, up to a limit, and
  // handed over when the service registers.
  void DispatchFrame(ZemTaskBase* task, const LinkFrame& frame, const std::string& body);
  // Core thread: hands the kept frames of |service_id| to its service;
  // kAllHeldServices: of every registered service, each in arrival order.
  static constexpr uint16_t kAllHeldServices = 0xFFFF;
  void DispatchHeldFrames(ZemTaskBase* task, uint16_t service_id);
  // Core thread: logs a service's failure to read |frame| (counted per kind).
  void NoteUnreadFrame(const LinkFrame& frame, const char* what);

  // Wakes a request waiting in SendFrameAndWait.
  void SignalResponse() { response_event_.Signal(); }
  ILinkService* link_service() const { return link_.load(); }

 private:
  // A reply body with the reader over it.
  struct Reply {
    explicit Reply(std::string bytes) : body(std::move(bytes)), reader(body.data(), body.size()) {}
    std::string body;
    qbase::Unpack reader;
  };

  ~Vela_Impl() override;

  friend bool DestroyVela();
  // Release of an object already out of the global: Shutdown, then delete.
  void ReleaseTaken();
  // Release's work before the delete: marks the link closed, stops the core
  // thread, uninitialises and releases every service.
  void Shutdown();

  uint16_t NextSerial();
  // The thread waiting for the reply to |serial| until |deadline|, or a
  // thread of its wait's: checks that the oldest frame listed meanwhile and
  // not checked yet inflates. One that does not is dropped and ends the wait
  // with 5005, or takes back the reply read after it. The check stops where
  // it is once the wait's outcome no longer waits for it (it ended
  // otherwise, or the deadline passed before the reply came: then it ends
  // the wait as timed out), its frame left to its turn. False when there
  // was none to check or the wait is over.
  bool CheckAFrameReadWhileWaiting(uint16_t serial, std::chrono::steady_clock::time_point deadline);
  // Under reply_lock_: a frame listed is to be checked (the request waits,
  // or its reply came and waits for the checks of the frames before it).
  bool CheckWanted() const { return (awaiting_ || pending_) && !unchecked_.empty(); }
  // Under reply_lock_: the frames listed and not taken by a check are not
  // to be checked; what they counted is given back.
  void DropUnchecked();
  // A thread of the wait for |serial|: checks frames as they are listed
  // until the wait is over.
  void HelpCheck(uint16_t serial, std::chrono::steady_clock::time_point deadline);
  // Under reply_lock_: the request still waiting ends with |code| (no reply
  // came), and the checks running stop.
  void EndAwaiting(uint16_t code);
  // Ends a wait still running (only the one for |serial| when given), with
  // |code| as its outcome (any thread).
  void EndWait(uint16_t code, std::optional<uint16_t> serial = std::nullopt);
  // Faults of incoming frames, counted per kind (any thread). Returns the
  // count when this one is to be logged (the 1st, 10th, 100th, ... of its
  // kind), 0 otherwise, so a flood of bad frames costs a few log lines.
  uint64_t CountFault(const char* kind);
  // Logs the totals not logged yet and starts counting afresh (a link closed).
  void FlushFaults();
  // The current store (null without a user); callers keep it alive while
  // they use it, so a SetUser on another thread cannot pull it away.
  std::shared_ptr<DocStore> Doc();
  // Posts a change note, or discards it when nobody is to be told.
  void PostDocChange(DocTask* task);
  void Post(ZemTaskBase* task, int64_t delay_ms);

  // Every user id set so far, kept for the life of the object, so that the
  // text GetUser returned stays valid after SetUser replaces it; user_
  // points at the current one (or at an empty text).
  qbase::Lock user_lock_;
  std::list<std::string> users_;
  std::atomic<const std::string*> user_;
  std::string password_;
  std::string data_dir_;

  qbase::Lock registry_lock_;
  std::map<uint16_t, IService*> services_;

  std::atomic<bool> logged_in_{false};
  // Starts at 0xFFFF so that the first frame carries serial 0.
  std::atomic<uint16_t> serial_{0xFFFF};

  // Synchronous request rendezvous. The link thread fills pending_ under
  // reply_lock_ and signals; the waiter takes it into taken_ under the same
  // lock, so a reply is either handed to its waiter or not at all, and the
  // reader the caller uses is never touched by the link thread.
  qbase::WaitableEvent response_event_;
  qbase::Lock reply_lock_;
  // A request waits for the reply to awaited_: the frame with its serial,
  // service and command. Any other frame, whatever its serial, is a push.
  bool awaiting_ = false;
  LinkFrame awaited_;
  uint16_t pending_error_ = kResSuccess;
  // Why a wait ended without a reply: 408, or what ended it early.
  uint16_t wait_end_ = kResTimeout;
  std::unique_ptr<Reply> pending_;
  // A reply read while frames read before it were still to be checked: its
  // place among the frames waiting for the core thread, empty and dropped
  // unless a check takes the reply back (then it goes as a late frame).
  std::shared_ptr<QueuedFrame> pending_late_;
  std::unique_ptr<Reply> taken_;  // core thread only
  // Frames posted to the core thread and not handled yet (under reply_lock_,
  // as awaiting_: while a reply is awaited the link is held only past the
  // ceiling on the bytes held).
  size_t queued_frame_bytes_ = 0;  // as declared inflated, or as held when more
  size_t queued_wire_bytes_ = 0;   // as held
  // The frames listed while the request waits that no check has taken yet,
  // oldest first, their bytes as held (a frame counts until its check is
  // over, or until the wait drops it unchecked) and as declared (until a
  // check takes it), and the checks running. Past the usual bound of them
  // the link waits for the checks, so what it reads ahead of them stays in
  // proportion. Listed only while a request waits; the wait ends with none
  // listed and none counted.
  std::deque<std::shared_ptr<QueuedFrame>> unchecked_;
  size_t unchecked_wire_bytes_ = 0;
  size_t unchecked_cost_bytes_ = 0;
  int checks_running_ = 0;
  // The wait's outcome no longer waits for the checks: those running stop
  // where they are (set under reply_lock_, read between pieces of a check).
  std::atomic<bool> checks_moot_{false};
  // A check of this wait's stopped before its end: a reply is never handed
  // over ahead of its frame.
  bool checks_stopped_ = false;
  // The threads of a wait's checks leave (set as the wait ends).
  bool checks_over_ = false;
  // Wakes them when a frame is listed or the wait ends.
  qbase::ConditionVariable check_cv_{&reply_lock_};
  bool reading_held_ = false;
  size_t hold_reading_above_ = kHoldReadingAbove;
  size_t resume_reading_at_ = kResumeReadingAt;
  size_t hold_while_awaiting_above_ =
      AwaitingHoldAbove(kAwaitingCeiling, kLinkMaxFrameLength, kLinkMaxInflatedBody);
  bool trim_posted_ = false;  // core thread only
  std::atomic<uint64_t> trims_{0};
  std::function<void()> check_hook_;

  std::atomic<ILinkService*> link_{nullptr};
  std::function<ILinkService*()> link_factory_;

  ProxyInfo proxy_;

  // Posting stops before the thread is stopped, so nothing is posted to a
  // loop that is going away.
  qbase::Lock post_lock_;
  bool accepting_ = false;
  std::atomic<bool> running_core_{false};

  qbase::Lock doc_lock_;
  std::shared_ptr<DocStore> doc_;

  // Frames that arrived for services not registered yet (core thread only).
  struct HeldFrame {
    LinkFrame frame;
    std::string body;
  };
  std::deque<HeldFrame> held_;

  qbase::Lock fault_lock_;
  std::map<std::string, uint64_t> faults_;  // kind -> count since the last flush
  size_t held_bytes_ = 0;
};

// Runs an incoming frame's handler on the core thread. What the frame
// counts is given back to the core object's count of waiting frames when
// the task goes.
class PacketDispatchTask : public ZemTaskBase {
 public:
  PacketDispatchTask(Vela_Impl* vela, std::shared_ptr<Vela_Impl::QueuedFrame> queued)
      : vela_(vela), queued_(std::move(queued)) {}
  ~PacketDispatchTask() override;
  void Run() override;
  // A service that cannot read the frame: counted, not logged every time.
  void OnException(const qbase::NException& e) override;

 private:
  Vela_Impl* vela_;
  std::shared_ptr<Vela_Impl::QueuedFrame> queued_;
};

// Hands the frames kept for a service to it once it is registered.
class HeldFramesTask : public ZemTaskBase {
 public:
  HeldFramesTask(Vela_Impl* vela, uint16_t service_id) : vela_(vela), service_id_(service_id) {}
  void Run() override;

 private:
  Vela_Impl* vela_;
  uint16_t service_id_;
};

// Tells the link service, on the core thread, that the link is up.
class ConnectResultTask : public ZemTaskBase {
 public:
  explicit ConnectResultTask(Vela_Impl* vela) : vela_(vela) {}
  void Run() override;

 private:
  Vela_Impl* vela_;
};

// Handles the loss of the link on the core thread.
class DisConnectTask : public ZemTaskBase {
 public:
  DisConnectTask(Vela_Impl* vela, int reason) : vela_(vela), reason_(reason) {}
  void Run() override;

 private:
  Vela_Impl* vela_;
  int reason_;
};

#endif  // BIZ_CORE_VELA_IMPL_H_
