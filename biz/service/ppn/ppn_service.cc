/*
 * Implements the peer-to-peer service and the router for file commands that arrive in session
 * messages. FileCommandRouter reassembles multi-part commands within per-sender and global bounds
 * and dispatches whole ones to the FileTransferManager. Each drop schedules a malloc_trim task on
 * the core thread through a shared Trim state that the task holds only weakly. PPNService creates
 * the engine holder, then the manager and router, then posts the first registration; connection
 * and data events from the engine are ignored until the manager exists. The destructor destroys
 * the holder before the manager and router.
 */
#include "biz/service/ppn/ppn_service.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/ppn/file_transfer_messages.h"

using namespace ppn_file;

namespace {

// The allocator keeps the pages of freed memory for reuse. After a flood of
// parts dropped by the bounds below (and of the frames that brought them,
// made on the link thread and freed on the core thread, so in another
// arena) that is a lot of memory held and unused. Once drops have stopped
// for the quiet delay (or have gone on for the longer one), a task on the
// core thread hands the free pages back to the system.

}  // namespace

// State shared by the router and its posted trim tasks, all under |mutex|: |posted| keeps a second
// task from being queued, first_drop and last_drop decide whether a due task trims or posts itself
// again, and |done| counts the trims for trims().
struct FileCommandRouter::Trim {
  explicit Trim(TrimDelays delays) : delays(delays) {}
  const TrimDelays delays;
  std::mutex mutex;
  std::chrono::steady_clock::time_point first_drop, last_drop;
  bool posted = false;  // a trim task is on its way
  size_t done = 0;
};

namespace {

// Posts |trim|'s task to the core thread; false when there is no core object
// (or no trimming allocator), so the next drop tries again.
bool PostTrim(const std::shared_ptr<FileCommandRouter::Trim>& trim, std::chrono::milliseconds delay);

// Runs on the core thread and does nothing once the Trim has gone with its router. While the last
// drop is under |quiet| old and the burst is younger than at_least_every, it posts itself again
// for the rest of the quiet time. For example, with quiet 500 ms, last drop 200 ms ago and first
// drop 1 s ago, it comes back in 300 ms. Otherwise it clears |posted|, counts the trim and trims.
void RunTrim(const std::weak_ptr<FileCommandRouter::Trim>& weak) {
  std::shared_ptr<FileCommandRouter::Trim> trim = weak.lock();
  if (!trim) return;
  {
    std::lock_guard<std::mutex> lock(trim->mutex);
    const auto now = std::chrono::steady_clock::now();
    const auto quiet = now - trim->last_drop;
    if (quiet < trim->delays.quiet && now - trim->first_drop < trim->delays.at_least_every) {
      // Drops go on: the trim waits until they stop.
      trim->posted =
          PostTrim(trim, std::chrono::ceil<std::chrono::milliseconds>(trim->delays.quiet - quiet));
      return;
    }
    trim->posted = false;
    ++trim->done;
  }
#if defined(__GLIBC__)
  // Called after the lock is released, so drops on other threads are not held up while the
  // allocator walks its heap.
  malloc_trim(0);
#endif
}

// The task captures only a weak pointer, so a queued task does not keep the Trim alive after the
// router is destroyed. Without glibc nothing is posted, and false leaves |posted| unset.
bool PostTrim(const std::shared_ptr<FileCommandRouter::Trim>& trim, std::chrono::milliseconds delay) {
#if defined(__GLIBC__)
  IVela* vela = GetVela();
  if (!vela) return false;
  vela->PostDelayedTask([weak = std::weak_ptr<FileCommandRouter::Trim>(trim)] { RunTrim(weak); },
                        delay.count());
  return true;
#else
  (void)trim;
  (void)delay;
  return false;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// FileCommandRouter

void FileCommandRouter::OnSessionMessage(const std::string& peer, const Property& message) {
  // A message without the part flag is dispatched at once. A part is filed under its sender and
  // message id; once every index below the count is held, the parts are joined in index order,
  // each cut at its first NUL, and the joined text is dispatched after the lock is released.
  std::string text = message.GetString(kTagText);
  const uint32_t command = message.GetUint32(kTagCommand);
  if (message.GetUint32(kTagPartFlag) != 0) {
    const uint32_t index = message.GetUint32(kTagPartIndex);
    const uint32_t count = message.GetUint32(kTagPartCount);
    // Bad parts are ignored without a log line or any change of state, for example a count of 0 or
    // above kMaxParts, or index 3 with count 3.
    if (count == 0 || count > kMaxParts || index >= count) return;
    const std::string key = peer + "\n" + message.GetString(kTagMessageId);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Expiry runs on every part, so aged messages give up their room before the bounds below are
    // checked.
    for (auto it = partial_.begin(); it != partial_.end();) {
      it = now - it->second.started > kMaxAge ? Drop(it, "too old") : std::next(it);
    }
    auto found = partial_.find(key);
    if (found == partial_.end()) {
      // Room for one more of this sender's, and for one more in all.
      for (auto old = Oldest(peer, key); old != partial_.end() && senders_[peer].first >= kMaxPendingPerSender;
           old = Oldest(peer, key))
        Drop(old, "too many from one sender");
      for (auto old = Oldest("", key); old != partial_.end() && partial_.size() >= kMaxPending; old = Oldest("", key))
        Drop(old, "too many unfinished");
      Partial fresh;
      fresh.peer = peer;
      // |order| is a counter, not a time, so Oldest always has a strict order even for messages
      // started in the same clock tick.
      fresh.order = next_order_++;
      fresh.started = now;
      found = partial_.emplace(key, std::move(fresh)).first;
      ++senders_[peer].first;
    }
    Partial& partial = found->second;
    Property& entry = partial.parts;
    // A repeated index replaces the earlier part, so only the difference is added. For example,
    // 100 bytes replaced by 40 adds 40 - 100; this wraps in size_t and, by unsigned arithmetic,
    // lowers both totals by 60.
    const size_t replaced = entry.Has(index) ? entry.GetString(index).size() : 0;
    entry.SetString(index, text);
    partial.bytes += text.size() - replaced;
    senders_[peer].second += text.size() - replaced;
    // Over the sender's byte budget: its oldest go first, this one last.
    while (senders_[peer].second > kMaxBytesPerSender) {
      auto old = Oldest(peer, key);
      if (old == partial_.end()) {
        Drop(found, "larger than a sender may hold");
        return;
      }
      Drop(old, "a sender's unfinished bytes over the limit");
    }
    // Slot |count| lies outside 0..count-1 and holds the completion value, so a whole message
    // holds count + 1 entries. Once a part has set it to "1", later parts leave it alone;
    // otherwise it takes this part's completion tag, or "-1" without one.
    if (entry.GetString(count) != "1") entry.SetString(count, message.Has(kTagCompletion) ? message.GetString(kTagCompletion) : "-1");
    if (entry.size() != count + 1) return;
    // Every index below the count is there (no other tag can be).
    text.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const std::string part = entry.GetString(i);
      text += part.substr(0, part.find('\0'));
    }
    // With no reason given, a completed message is not logged and does not trigger a trim, but the
    // sender's count and bytes are still settled.
    Drop(found, nullptr);
  }
  Dispatch(peer, command, text);
}

size_t FileCommandRouter::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return partial_.size();
}

size_t FileCommandRouter::pending_bytes(const std::string& peer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = senders_.find(peer);
  return it == senders_.end() ? 0 : it->second.second;
}

// Returns the next iterator so the expiry loop can drop while it walks the map. A sender's account
// is erased with its last message, so senders_ holds only senders with something pending.
FileCommandRouter::PartialMap::iterator FileCommandRouter::Drop(PartialMap::iterator it, const char* why) {
  if (why) {
    ZLOG(qbase::kLogNormal, "file command from %s: unfinished message dropped (%s)", it->second.peer.c_str(),
         why);
    TrimSoon();
  }
  auto sender = senders_.find(it->second.peer);
  if (sender != senders_.end()) {
    sender->second.first -= 1;
    sender->second.second -= it->second.bytes;
    if (sender->second.first == 0) senders_.erase(sender);
  }
  return partial_.erase(it);
}

FileCommandRouter::FileCommandRouter(FileTransferManager* manager)
    : FileCommandRouter(manager, TrimDelays()) {}

FileCommandRouter::FileCommandRouter(FileTransferManager* manager, TrimDelays delays)
    : manager_(manager), trim_(std::make_shared<Trim>(delays)) {}

FileCommandRouter::~FileCommandRouter() = default;

// Every drop moves last_drop, but only a drop with no task posted sets first_drop and posts, so a
// burst of drops leads to one task. The caller holds mutex_ here; RunTrim takes only the trim
// mutex, so the locks are always taken in the same order.
void FileCommandRouter::TrimSoon() {
  std::lock_guard<std::mutex> lock(trim_->mutex);
  trim_->last_drop = std::chrono::steady_clock::now();
  if (trim_->posted) return;
  trim_->first_drop = trim_->last_drop;
  trim_->posted = PostTrim(trim_, trim_->delays.quiet);
}

size_t FileCommandRouter::trims() const {
  std::lock_guard<std::mutex> lock(trim_->mutex);
  return trim_->done;
}

// A linear scan for the lowest order, skipping |keep| and, when |peer| is not empty, other
// senders' messages.
FileCommandRouter::PartialMap::iterator FileCommandRouter::Oldest(const std::string& peer, const std::string& keep) {
  auto oldest = partial_.end();
  for (auto it = partial_.begin(); it != partial_.end(); ++it) {
    if (it->first == keep || (!peer.empty() && it->second.peer != peer)) continue;
    if (oldest == partial_.end() || it->second.order < oldest->second.order) oldest = it;
  }
  return oldest;
}

// Splits the text into fields and calls the manager operation for the command; unknown commands
// are ignored. It runs on the caller's thread with the router lock released.
void FileCommandRouter::Dispatch(const std::string& peer, uint32_t command, const std::string& text) {
  const std::vector<std::string> fields = SplitFields(text);
  switch (command) {
    case kCmdOffer:
      manager_->Notify_OnInvite(peer, fields);
      break;
    case kCmdAccept:
      manager_->OnAccept(peer, fields);
      break;
    case kCmdCancel:
      manager_->OnCancel(peer, fields);
      break;
    case kCmdAbort:
      manager_->OnAbort(peer, fields);
      break;
    case kCmdRefuse:
      manager_->OnRefuse(peer, fields);
      break;
    case kCmdIgnore:
      manager_->OnIgnore(peer, fields);
      break;
    case kCmdResume:
      manager_->onNotifyResume(peer, fields);
      break;
    case kCmdError:
      manager_->OnError(peer, fields);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// PPNService

PPNService::PPNService() = default;

PPNService::~PPNService() {
  // The engine goes first: no event reaches the manager after this.
  holder_.reset();
  router_.reset();
  manager_.reset();
  // The callback taken by Start or StartEngine is released last, after the manager that was given
  // it is gone.
  if (callback_) callback_->Release();
}

void PPNService::Release() { delete this; }

void PPNService::OnUninit() {
  if (!holder_) return;
  if (holder_->IsRegistered()) holder_->PostUnregister();
  // The engine thread ends here (after the unregistration it was given), not
  // when the service is deleted: the core releases the other services before
  // this one, and an engine event must never reach a service already freed.
  holder_->Stop();
}

// Each callback looks up its service at call time, not now, so no service pointer is kept; |say|
// returns false when there is no session service. |presence| is set only if a presence service
// exists now, and data_dir stays empty when the core gives no directory.
FileTransferEnvironment PPNService::CoreEnvironment() {
  FileTransferEnvironment env;
  env.say = [](const std::string& peer, const Property& message) {
    ISessionService* session = GetService<ISessionService>();
    if (!session) return false;
    session->SayMsg(peer, std::string(), message);
    return true;
  };
  if (GetService<IPresService>()) {
    env.presence = [](const std::string& peer) -> uint32_t {
      IPresService* pres = GetService<IPresService>();
      return pres ? pres->GetUserPres(peer, false) : 0;
    };
  }
  if (IVela* vela = GetVela()) {
    if (const char* dir = vela->GetDataDir()) env.data_dir = dir;
  }
  return env;
}

// Only the first call builds anything. The manager gets the holder and the callback, and the
// router wraps that manager, so the two always exist together.
void PPNService::CreateManager(FileTransferEnvironment env) {
  if (manager_) return;
  manager_ = std::make_unique<FileTransferManager>(holder_.get(), callback_, std::move(env));
  router_ = std::make_unique<FileCommandRouter>(manager_.get());
}

// Without the core or the location service, or when the server list does not split into exactly
// five ':'-separated fields, it keeps the callback and an unstarted holder and returns false; that
// holder makes every later Start return false. For a list "a:b:c:d:e", gate_ip is b and the three
// ports are c, d and e.
bool PPNService::Start(IPPNCallback* callback) {
  if (holder_) return false;
  IVela* vela = GetVela();
  ILbsService* lbs = GetService<ILbsService>();
  if (!vela || !lbs) {
    callback_ = callback;
    holder_ = std::make_unique<PPNEngineHolder>();
    return false;
  }
  std::list<std::string> tokens;
  qbase::StringTokenize(lbs->GetPpnServerList(), ":", &tokens);
  ppn::PPNProperty config;
  if (tokens.size() == 5) {
    auto it = std::next(tokens.begin());
    for (const char* key : {"gate_ip", "gate_udp_cmd_port", "gate_tcp_cmd_port", "gate_tcp_fetch_port"})
      config.Set(key, *it++);
  }
  const char* user = vela->GetUser();
  if (tokens.size() != 5) {
    callback_ = callback;
    holder_ = std::make_unique<PPNEngineHolder>();
    return false;
  }
  return StartEngine(callback, user ? user : "", config, CoreEnvironment());
}

// With a null callback it leaves an empty holder and returns false. The service is its own notify
// and progress sink. If the first registration cannot be posted, the manager and router are
// removed but the started holder stays, so a second call also returns false.
bool PPNService::StartEngine(IPPNCallback* callback, const std::string& ppnid, const ppn::PPNProperty& config,
                             FileTransferEnvironment env) {
  if (holder_) return false;
  callback_ = callback;
  holder_ = std::make_unique<PPNEngineHolder>();
  if (!callback_) return false;
  if (prepare_) holder_->SetPrepareForTesting(prepare_);
  if (!holder_->Start(ppnid, config, this, this)) return false;
  // The manager is there before any engine event can come.
  CreateManager(std::move(env));
  if (holder_->PostRegister()) return true;
  router_.reset();
  manager_.reset();
  return false;
}

// Every false answer also posts a registration, so polling keeps retrying it.
bool PPNService::IsRegistered() {
  if (!holder_) return false;
  if (holder_->IsRegistered()) return true;
  holder_->PostRegister();
  return false;
}

// Also builds the manager with the core's environment when StartEngine did not leave one, for
// example after its first registration failed to post.
void PPNService::Register() {
  if (!holder_) return;
  if (!holder_->IsRegistered()) holder_->PostRegister();
  CreateManager(CoreEnvironment());
}

bool PPNService::GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender, std::string* path,
                                 uint64_t* total, uint64_t* offset, bool* is_folder) {
  // This and every front-end operation below return false while there is no manager.
  return manager_ && manager_->GetTransferInfo(handle, peer, is_sender, path, total, offset, is_folder);
}

bool PPNService::SendFile(const std::string& peer, const std::string& handle, const std::string& path, int kind) {
  return manager_ && manager_->SendFile(peer, handle, path, kind);
}

bool PPNService::RecvFile(const std::string& handle, const std::string& path) {
  return manager_ && manager_->RecvFile(handle, path, false);
}

bool PPNService::ResumeBrokenFile(const std::string& handle) {
  return manager_ && manager_->RecvFile(handle, std::string(), true);
}

bool PPNService::RefuseRecvFile(const std::string& handle) { return manager_ && manager_->RefuseRecvFile(handle); }
bool PPNService::IgnoreRecvFile(const std::string& handle) { return manager_ && manager_->IgnoreRecvFile(handle); }
bool PPNService::CancelSendFile(const std::string& handle) { return manager_ && manager_->CancelSendFile(handle); }
bool PPNService::AbortTransferFile(const std::string& handle) {
  return manager_ && manager_->AbortTransferFile(handle);
}
bool PPNService::SendError(const std::string& handle, int32_t code) {
  return manager_ && manager_->SendError(handle, code);
}
bool PPNService::SendResume(const std::string& old_handle, const std::string& new_handle) {
  return manager_ && manager_->SendResume(old_handle, new_handle);
}

// Before the router exists, session messages are dropped, not queued.
void PPNService::OnSessionMessage(const std::string& peer_uid, const Property& message) {
  if (router_) router_->OnSessionMessage(peer_uid, message);
}

// Registration results go straight to the front end; the connection and data events below reach it
// only through the manager.
void PPNService::OnRegister(uint32_t code, const std::string& text) {
  if (callback_) callback_->OnRegister(code, text.c_str());
}

void PPNService::OnUnregister(uint32_t code, const std::string& text) {
  if (callback_) callback_->OnUnregister(code, text.c_str());
}

void PPNService::OnConnect(uint32_t code, const std::string& text, const std::string& handle) {
  if (manager_) manager_->OnConnect(code, text, handle);
}

void PPNService::OnClose(uint32_t code, const std::string& text, const std::string& handle) {
  if (manager_) manager_->OnClose(code, text, handle);
}

void PPNService::OnNotifyRecv(const std::string& handle) {
  if (manager_) manager_->OnNotifyRecv(handle);
}

void PPNService::OnNotifySend(const std::string& handle) {
  if (manager_) manager_->OnNotifySend(handle);
}

void PPNService::OnProgress(const std::string& handle, uint64_t bytes) {
  if (manager_) manager_->OnProgress(handle, bytes);
}

void PPNService::OnDataSended(const std::string& handle, uint64_t bytes) {
  if (manager_) manager_->OnDataSended(handle, bytes);
}

void PPNService::OnDataReceived(const std::string& handle, const char* data, uint64_t length) {
  if (manager_) manager_->OnDataReceived(handle, data, length);
}
