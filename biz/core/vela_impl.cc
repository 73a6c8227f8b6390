#include "biz/core/vela_impl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/util/cpu.h"
#include "base/util/log.h"
#include "base/util/time.h"
#include "biz/core/service.h"

namespace {

// The live core object, as every thread finds it.
std::atomic<Vela_Impl*> g_vela{nullptr};

// A core object being released. From the moment its release begins only its
// own threads reach it: the thread releasing it (services look it up in
// OnUninit) and the core thread (a task still running finishes against it).
// Every other thread gets null, so nobody new takes hold of an object that
// is about to be deleted; both are cleared before the delete.
std::atomic<Vela_Impl*> g_releasing{nullptr};
thread_local Vela_Impl* t_releasing = nullptr;
// CreateVela waits here while another thread releases a core object, so
// there is never more than one.
std::mutex g_release_mutex;
std::condition_variable g_release_done;

// Longest single wait of SendFrameAndWait before it looks at the core's
// state again.
constexpr int64_t kWaitSliceUs = 50000;

// Frames kept for services that are not registered yet.
constexpr size_t kMaxHeldFrames = 4096;
constexpr size_t kMaxHeldBytes = 16u * 1024 * 1024;

// " (N times)" after the first of a kind.
std::string Times(uint64_t count) {
  return count > 1 ? " (" + std::to_string(count) + " times)" : std::string();
}

bool IsPowerOfTen(uint64_t n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

}  // namespace

bool CreateVela() {
  if (g_vela.load()) return true;
  if (t_releasing) return false;  // called from a service's OnUninit
  {
    std::unique_lock<std::mutex> lock(g_release_mutex);
    g_release_done.wait(lock, [] { return g_releasing.load() == nullptr; });
  }
  Vela_Impl* vela = nullptr;
  try {
    vela = new Vela_Impl();
    if (!vela->StartCore()) {
      vela->Release();
      return false;
    }
  } catch (...) {
    return false;
  }
  g_vela.store(vela);
  qbase::SetLogLevel(qbase::kLogNormal);
  return true;
}

IVela* GetVela() {
  if (Vela_Impl* vela = g_vela.load()) return vela;
  if (t_releasing) return t_releasing;
  Vela_Impl* releasing = g_releasing.load();
  if (releasing) {
    const qbase::FrameworkThreadRecord* record = qbase::CurrentFrameworkThreadRecord();
    if (record && record->thread == static_cast<qbase::FrameworkThread*>(releasing))
      return releasing;
  }
  return nullptr;
}

namespace {

// Moves |vela| (null: the global one) from the global to the releasing
// slot, the releasing slot first so its core thread never sees a gap. Null
// when there is nothing to release or another caller already took it.
Vela_Impl* TakeForRelease(Vela_Impl* vela) {
  std::lock_guard<std::mutex> lock(g_release_mutex);
  if (!vela) vela = g_vela.load();
  if (!vela || g_releasing.load() == vela) return nullptr;
  g_releasing.store(vela);
  Vela_Impl* expected = vela;
  g_vela.compare_exchange_strong(expected, nullptr);
  return vela;
}

}  // namespace

bool DestroyVela() {
  if (Vela_Impl* vela = TakeForRelease(nullptr)) vela->ReleaseTaken();
  return true;
}

namespace {
const std::string kNoUser;

// Inflates the body of a compressed |frame| into |out| and clears the
// frame's flag; false when the body does not inflate (the frame is dropped).
bool InflateBody(LinkFrame* frame, const std::string& body, std::string* out) {
  try {
    qbase::Unpack compressed(body.data(), body.size());
    if (!InflateFrameBody(compressed, out)) return false;
  } catch (const qbase::NException&) {
    return false;
  }
  frame->flags_ &= static_cast<uint8_t>(~kLinkFlagCompressed);
  return true;
}

// Whether a compressed |body| inflates, found without keeping what it
// inflates to.
bool BodyInflates(const std::string& body) {
  try {
    qbase::Unpack compressed(body.data(), body.size());
    return FrameBodyInflates(compressed);
  } catch (const qbase::NException&) {
    return false;
  }
}
}  // namespace

Vela_Impl::Vela_Impl()
    : qbase::FrameworkThread("vela"), user_(&kNoUser), response_event_(false, false) {}

Vela_Impl::~Vela_Impl() = default;

bool Vela_Impl::StartCore() {
  if (!Start()) return false;
  {
    qbase::AutoLock lock(post_lock_);
    accepting_ = true;
  }
  running_core_.store(true);
  return true;
}

void Vela_Impl::Release() {
  // From here no other thread obtains this object; a second, racing release
  // leaves it to the first.
  if (TakeForRelease(this)) ReleaseTaken();
}

void Vela_Impl::ReleaseTaken() {
  Vela_Impl* outer = t_releasing;
  t_releasing = this;
  Shutdown();
  t_releasing = outer;
  {
    std::lock_guard<std::mutex> lock(g_release_mutex);
    g_releasing.store(nullptr);
  }
  g_release_done.notify_all();
  delete this;
}

void Vela_Impl::Shutdown() {
  if (ILinkService* link = link_.load()) link->Abort();
  {
    qbase::AutoLock lock(post_lock_);
    accepting_ = false;
  }
  // A request waiting in SendFrameAndWait sees the stop and returns.
  running_core_.store(false);
  response_event_.Signal();
  Stop();
  ReleaseAllServices();
}

bool Vela_Impl::RegisterService(IService* service) {
  if (!service) return false;
  uint16_t id = service->service_id();
  bool refused = false;
  {
    qbase::AutoLock lock(registry_lock_);
    auto [it, inserted] = services_.emplace(id, service);
    if (!inserted) {
      if (it->second == service) return false;
      refused = true;
    }
  }
  if (refused) {
    // The first service keeps the id. The second still runs its OnInit (the
    // post-login set relies on that for its second statistics service); it
    // is owned by nobody else, so it is uninitialised and released at once.
    ZLOG(qbase::kLogWarning, "service %u already registered, kept the first", static_cast<unsigned>(id));
    service->OnInit();
    service->OnUninit();
    service->Release();
    return false;
  }
  bool ok = service->OnInit();
  // Frames that came for this service before it was registered.
  PostTask(new HeldFramesTask(this, id));
  return ok;
}

void Vela_Impl::UnregisterService(IService* service) {
  if (!service) return;
  service->OnUninit();
  qbase::AutoLock lock(registry_lock_);
  auto it = services_.find(service->service_id());
  if (it != services_.end() && it->second == service) services_.erase(it);
}

IService* Vela_Impl::GetService(uint16_t id) {
  qbase::AutoLock lock(registry_lock_);
  auto it = services_.find(id);
  return it == services_.end() ? nullptr : it->second;
}

void Vela_Impl::Post(ZemTaskBase* task, int64_t delay_ms) {
  if (!task) return;
  {
    qbase::AutoLock lock(post_lock_);
    qbase::MessageLoop* loop = accepting_ ? message_loop() : nullptr;
    if (loop) {
      if (delay_ms > 0)
        loop->PostNonNestableDelayedTask(task->real_task(), delay_ms);
      else
        loop->PostNonNestableTask(task->real_task());
      return;
    }
  }
  task->Discard();
}

void Vela_Impl::PostTask(ZemTaskBase* task) {
  Post(task, 0);
}

void Vela_Impl::PostDelayedTask(ZemTaskBase* task, int64_t delay_ms) {
  Post(task, delay_ms);
}

bool Vela_Impl::IsLoggedIn() {
  return logged_in_.load();
}

void Vela_Impl::SetLoggedIn(bool logged_in) {
  // Frames kept for services that registered while logged out go to them
  // now (held_ belongs to the core thread).
  const bool was_logged_in = logged_in_.exchange(logged_in);
  if (logged_in && !was_logged_in) PostTask(new HeldFramesTask(this, kAllHeldServices));
}

void Vela_Impl::CloseLink() {
  // A request waiting for its reply is left alone here; the link's OnClosed
  // ends it.
  if (ILinkService* link = link_.load()) link->Close();
}

bool Vela_Impl::IsStopped() {
  return !running_core_.load();
}

void Vela_Impl::ReleaseAllServices() {
  if (ILinkService* link = link_.exchange(nullptr)) {
    link->ClearCallback();
    link->Disconnect();
  }
  std::vector<IService*> services;
  {
    qbase::AutoLock lock(registry_lock_);
    for (const auto& entry : services_) services.push_back(entry.second);
  }
  for (IService* service : services) service->OnUninit();
  SaveDoc();
  {
    qbase::AutoLock lock(registry_lock_);
    services_.clear();
  }
  for (IService* service : services) service->Release();
  SetLoggedIn(false);
  SetUser(nullptr);
  SetPassword(nullptr);
}

void Vela_Impl::SetProxy(const ProxyInfo* proxy) {
  if (!proxy) return;
  proxy_ = *proxy;
}

void Vela_Impl::InitLink(const char* user) {
  std::string name = user ? user : "";
  if (ILinkService* link = link_.load()) {
    link->SetSocketName(name.c_str());
    return;
  }
  ILinkService* link = link_factory_ ? link_factory_() : CreateLinkService();
  if (!link) {
    ZLOG(qbase::kLogError, "InitLink: no link service");
    return;
  }
  link->CreateSocket(name, proxy_.type_ != kProxyNone ? &proxy_ : nullptr);
  RegisterService(link);
  if (GetService(kServiceLink) != link) return;  // refused (and released)
  link_.store(link);
  link->SetCallback(this);
}

const char* Vela_Impl::GetUser() {
  return user_.load()->c_str();
}

void Vela_Impl::SetUser(const char* user) {
  if (!user) {
    user_.store(&kNoUser);
    qbase::AutoLock lock(doc_lock_);
    doc_.reset();
    return;
  }
  {
    qbase::AutoLock lock(user_lock_);
    if (*user_.load() == user) return;
    auto it = std::find(users_.begin(), users_.end(), user);
    if (it == users_.end()) it = users_.insert(users_.end(), user);
    user_.store(&*it);
  }
  auto store = std::make_shared<DocStore>();
  qbase::AutoLock lock(doc_lock_);
  doc_ = std::move(store);
}

const char* Vela_Impl::GetPassword() {
  return password_.c_str();
}

void Vela_Impl::SetPassword(const char* password) {
  if (password)
    password_ = password;
  else
    password_.clear();
}

const char* Vela_Impl::GetDataDir() {
  return data_dir_.c_str();
}

void Vela_Impl::SetDataDir(const char* dir) {
  data_dir_.clear();
  if (dir) {
    data_dir_ = dir;
    struct stat st;
    if (!data_dir_.empty() && stat(data_dir_.c_str(), &st) != 0 &&
        mkdir(data_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
      ZLOG(qbase::kLogError, "SetDataDir: cannot create the data folder, errno %d", errno);
    }
  }
  if (auto doc = Doc()) {
    std::vector<DocTask*> changes;
    doc->Load(data_dir_, &changes);
    for (DocTask* task : changes) PostDocChange(task);
  }
}

std::shared_ptr<DocStore> Vela_Impl::Doc() {
  qbase::AutoLock lock(doc_lock_);
  return doc_;
}

void Vela_Impl::PostDocChange(DocTask* task) {
  if (!task) return;
  if (task->targets().empty()) {
    task->Discard();
    return;
  }
  PostTask(task);
}

DocObserverToken Vela_Impl::AddDocObserver(void* owner, const DocChangeCallback& callback,
                                           const std::string& dataset, const std::string& key,
                                           uint32_t tag) {
  auto doc = Doc();
  return doc ? doc->AddDocObserver(owner, callback, dataset, key, tag) : kNoDocObserver;
}

void Vela_Impl::RemoveDocObserver(DocObserverToken token) {
  if (auto doc = Doc()) doc->RemoveDocObserver(token);
}

void Vela_Impl::RemoveDocObservers(void* owner) {
  if (auto doc = Doc()) doc->RemoveDocObservers(owner);
}

void Vela_Impl::ClearDocObservers() {
  if (auto doc = Doc()) doc->ClearDocObservers();
}

bool Vela_Impl::HasDocObserver(DocObserverToken token) {
  auto doc = Doc();
  return doc && doc->HasDocObserver(token);
}

void Vela_Impl::SaveDoc() {
  if (auto doc = Doc()) doc->SaveDoc(data_dir_);
}

void Vela_Impl::RegisterDataset(void* owner, const std::string& name, bool persistent,
                                bool second, bool local) {
  if (auto doc = Doc()) doc->RegisterDataset(owner, name, persistent, second, local);
}

void Vela_Impl::GetObservedDatasets(std::list<std::string>& names) {
  if (auto doc = Doc()) doc->GetObservedDatasets(names);
}

void* Vela_Impl::GetDatasetFlags(const std::string& name, bool* persistent, bool* second,
                                 bool* local) {
  if (auto doc = Doc()) return doc->GetDatasetFlags(name, persistent, second, local);
  if (persistent) *persistent = false;
  if (second) *second = false;
  if (local) *local = false;
  return nullptr;
}

void Vela_Impl::UnregisterDataset(const std::string& name) {
  if (auto doc = Doc()) doc->UnregisterDataset(name);
}

void Vela_Impl::DeleteDataset(const std::string& name) {
  if (auto doc = Doc()) PostDocChange(doc->DeleteDataset(name));
}

void Vela_Impl::ClearDataset(const std::string& name) {
  if (auto doc = Doc()) PostDocChange(doc->ClearDataset(name));
}

void Vela_Impl::SetDataset(const std::string& name, const MapProperty& rows) {
  if (auto doc = Doc()) PostDocChange(doc->SetDataset(name, rows));
}

void Vela_Impl::GetDocKeys(const std::string& name, std::list<std::string>& keys) {
  if (auto doc = Doc()) doc->GetDocKeys(name, keys);
}

bool Vela_Impl::HasDocItem(const std::string& name, const std::string& key) {
  auto doc = Doc();
  return doc && doc->HasDocItem(name, key);
}

bool Vela_Impl::GetDocItem(const std::string& name, const std::string& key, Property& item) {
  if (auto doc = Doc()) return doc->GetDocItem(name, key, item);
  item.Clear();
  return false;
}

void Vela_Impl::ForEachDocItem(
    const std::string& name,
    const std::function<void(const std::string& key, const Property& row)>& fn) {
  if (auto doc = Doc()) doc->ForEachDocItem(name, fn);
}

void Vela_Impl::SetDocItem(const std::string& name, const std::string& key, const Property& item,
                           bool notify) {
  if (auto doc = Doc()) PostDocChange(doc->SetDocItem(name, key, item, notify));
}

void Vela_Impl::SetDocItem(const std::string& name, const std::string& key, Property&& item,
                           bool notify) {
  if (auto doc = Doc()) PostDocChange(doc->SetDocItem(name, key, std::move(item), notify));
}

void Vela_Impl::RemoveDocItem(const std::string& name, const std::string& key, bool notify) {
  if (auto doc = Doc()) PostDocChange(doc->RemoveDocItem(name, key, notify));
}

void Vela_Impl::GetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                            std::string& value, bool* found) {
  if (auto doc = Doc()) {
    doc->GetDocValue(name, key, tag, value, found);
    return;
  }
  value.clear();
  if (found) *found = false;
}

void Vela_Impl::SetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                            const std::string& value, bool notify) {
  if (auto doc = Doc()) PostDocChange(doc->SetDocValue(name, key, tag, value, notify));
}

void Vela_Impl::GetDocUInt(const std::string& name, const std::string& key, uint32_t tag,
                           uint32_t& value) {
  value = 0;
  std::string text;
  GetDocValue(name, key, tag, text);
  // strtoul, not atoi: values of 2^31 and above must read back unchanged.
  if (!text.empty()) value = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

void Vela_Impl::SetDocUInt(const std::string& name, const std::string& key, uint32_t tag,
                           uint32_t value, bool notify) {
  char text[16];
  snprintf(text, sizeof(text), "%u", value);
  SetDocValue(name, key, tag, text, notify);
}

uint16_t Vela_Impl::NextSerial() {
  return static_cast<uint16_t>(serial_.fetch_add(1) + 1);
}

void Vela_Impl::SendFrame(LinkFrame& frame, const qbase::Marshallable& body) {
  frame.serial_ = NextSerial();
  if (ILinkService* link = link_.load()) link->Send(frame, body);
}

qbase::Unpack* Vela_Impl::SendFrameAndWait(LinkFrame& frame, const qbase::Marshallable& body,
                                           uint32_t timeout_s) {
  uint16_t serial = NextSerial();
  frame.serial_ = serial;
  // The reader handed out by the previous call ends here.
  taken_.reset();
  // Reset before the wait is armed, so no end signalled after arming is lost.
  response_event_.Reset();
  bool resume = false;
  {
    qbase::AutoLock lock(reply_lock_);
    pending_.reset();
    awaiting_ = true;
    // A link held back for the frames waiting here reads on: the reply may
    // be behind them.
    resume = reading_held_;
    reading_held_ = false;
    awaited_.service_id_ = frame.service_id_;
    awaited_.command_id_ = frame.command_id_;
    awaited_.serial_ = serial;
    pending_error_ = kResSuccess;
    wait_end_ = kResTimeout;
    checks_moot_ = false;
    checks_stopped_ = false;
  }

  // Threads of this wait's own that check frames beside it.
  std::vector<std::thread> helpers;
  auto stop_waiting = [this, &helpers]() {
    bool unchecked = false;
    {
      qbase::AutoLock lock(reply_lock_);
      awaiting_ = false;
      // Frames not checked by now (the wait ended otherwise, or the core
      // stops) are read in their turn as any other; the checks running stop.
      unchecked = !unchecked_.empty() || checks_running_ > 0;
      DropUnchecked();
      checks_moot_ = true;
      checks_over_ = true;
      check_cv_.Broadcast();
    }
    for (std::thread& helper : helpers) helper.join();
    qbase::AutoLock lock(reply_lock_);
    checks_over_ = false;
    pending_late_.reset();
    // A reply is never handed over ahead of a frame read before it that
    // was not checked.
    if (unchecked || checks_stopped_) pending_.reset();
    taken_ = std::move(pending_);
    return taken_ ? pending_error_ : wait_end_;
  };

  ILinkService* link = link_.load();
  if (link && resume) link->ResumeReading();
  if (!link) {
    stop_waiting();
    taken_.reset();
    frame.error_ = kResTimeout;
    return nullptr;
  }
  try {
    link->Send(frame, body);
  } catch (...) {
    stop_waiting();
    taken_.reset();
    throw;
  }

  // The time-out is measured on the monotonic clock, so a loaded machine
  // (slow wake-ups) does not stretch it. The wait still wakes in short
  // slices to notice a stopping core. It ends when something ended it or
  // the reply came and every frame read before it is checked (each
  // signals); a signal also tells of a compressed frame read meanwhile,
  // which this thread checks while it would sit idle. A reply that came in
  // time waits for those checks past the time-out: its outcome follows the
  // bytes read before it, not how soon they were checked. Without it the
  // wait ends at the time-out, the checks running stopping where they are.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // The threads beside this one, found once they are first wanted.
  std::optional<size_t> max_helpers;
  while (!IsStopped()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    size_t help = 0;
    {
      qbase::AutoLock lock(reply_lock_);
      if (awaiting_ && left <= 0) EndAwaiting(kResTimeout);
      if (!awaiting_ && !(pending_ && (!unchecked_.empty() || checks_running_ > 0))) break;
      // Large frames listed beyond the one this thread takes next: more
      // threads check them, a frame each, so the reply behind them waits
      // less.
      if (unchecked_.size() > 1 &&
          unchecked_cost_bytes_ - unchecked_.front()->cost >= kHelpCheckAbove)
        help = unchecked_.size() - 1;
    }
    // As many as the processors this thread may run on leave room for
    // beside it (its affinity mask and quota, inherited by the threads it
    // starts; not the machine's processors), so that it is not kept
    // waiting for a processor by its own helpers.
    if (help > helpers.size() && !max_helpers)
      max_helpers = CheckHelpers(qbase::UsableProcessors());
    while (helpers.size() < std::min(help, max_helpers.value_or(0))) {
      try {
        helpers.emplace_back([this, serial, deadline] { HelpCheck(serial, deadline); });
      } catch (const std::exception&) {
        // No thread to be had: those there are check them all.
        break;
      }
    }
    if (CheckAFrameReadWhileWaiting(serial, deadline)) continue;
    // Past the time-out only a reply's checks are waited for.
    response_event_.TimedWait(qbase::TimeDelta::FromMicroseconds(
        left > 0 ? std::min<int64_t>(left, kWaitSliceUs) : kWaitSliceUs));
  }

  frame.error_ = stop_waiting();
  return taken_ ? &taken_->reader : nullptr;
}

void Vela_Impl::OnConnected(int error) {
  if (error != 0) return;
  // The auth service hears of the connect on the core thread, like of every
  // other link event.
  PostTask(new ConnectResultTask(this));
}

void Vela_Impl::OnClosed(int reason) {
  // End a waiting request now: the disconnection task below queues behind
  // the task that waits.
  EndWait(kResLinkClosed);
  FlushFaults();
  PostTask(new DisConnectTask(this, reason));
}

void Vela_Impl::OnPacket(const qbase::Unpack& packet) {
  LinkFrame frame;
  try {
    frame.unmarshal(packet);
  } catch (const qbase::NException& e) {
    if (uint64_t n = CountFault("unreadable"))
      ZLOG(qbase::kLogWarning, "unreadable frame dropped: %s%s", e.what(), Times(n).c_str());
    OnPacketError();
    return;
  }
  // Servers push under serial 0 too, which is also the serial of the first
  // request: only the awaited service and command make a frame its reply.
  auto awaited = [&] {
    return awaiting_ && frame.serial_ == awaited_.serial_ &&
           frame.service_id_ == awaited_.service_id_ && frame.command_id_ == awaited_.command_id_;
  };
  bool reply = false;
  std::optional<uint16_t> waiting;  // the serial of the request that waits
  {
    qbase::AutoLock lock(reply_lock_);
    reply = awaited();
    if (awaiting_) waiting = awaited_.serial_;
  }
  size_t rest = packet.size();
  std::string body(packet.pop_fetch_ptr(rest), rest);
  if (reply && frame.compressed()) {
    // The reply is read here, so that its waiter gets it ready to read.
    std::string inflated;
    if (!InflateBody(&frame, body, &inflated)) {
      NoteUninflatedFrame(frame);
      OnPacketError();
      return;
    }
    body.swap(inflated);
  }
  // Any other frame waits in its wire form, compressed as it came, and is
  // inflated when its turn comes on the core thread: it holds its wire bytes
  // until then. Toward the usual bound it counts as its declared inflated
  // size (its handler's work and the copies it posts are in proportion), or
  // as its wire bytes when they are more (a declared size is only a claim:
  // a frame that declares little holds what it carries all the same); toward
  // the ceiling that holds while a request waits, as its wire bytes.
  const size_t wire = body.size() + kQueuedFrameOverhead;
  size_t cost = wire;
  size_t declared_size = 0;
  if (frame.compressed() && body.size() >= 4) {
    qbase::Unpack declared(body.data(), 4);
    declared_size = declared.pop_uint32();
    cost = std::max(wire,
                    std::min<size_t>(declared_size, kLinkMaxInflatedBody) + kQueuedFrameOverhead);
  }
  const bool expands = frame.compressed() && declared_size > body.size();
  // A compressed frame that does not inflate ends the request waiting, as
  // one that cannot be read does (it may have been the reply, spoilt). One
  // that declares no more than it carries is checked here as it comes (the
  // check costs about what reading it did, and one that does not inflate is
  // dropped at once); one that declares more, by the waiting thread (below).
  if (waiting && frame.compressed() && !expands && !BodyInflates(body)) {
    NoteUninflatedFrame(frame);
    EndWait(kResBadReply, waiting);
    return;
  }
  std::shared_ptr<QueuedFrame> queued;
  if (!reply) queued = std::make_shared<QueuedFrame>(frame, std::move(body), cost, wire);
  bool check = false;
  std::shared_ptr<QueuedFrame> late_reply;
  {
    qbase::AutoLock lock(reply_lock_);
    if (reply && awaited()) {
      awaiting_ = false;
      pending_error_ = frame.error_;
      pending_ = std::make_unique<Reply>(std::move(body));
      // It is handed over once the frames read before it are checked. One
      // that does not inflate ends the wait as if it came first: the reply
      // then goes as a frame read after the wait, in its place among them.
      if (!unchecked_.empty() || checks_running_ > 0) {
        late_reply = std::make_shared<QueuedFrame>(frame, std::string(), cost, wire);
        late_reply->dropped = true;  // unless a check hands the body over
        pending_late_ = late_reply;
        queued_frame_bytes_ += cost;
        queued_wire_bytes_ += wire;
      }
      response_event_.Signal();
    } else {
      // A reply whose wait ended meanwhile goes as any other frame.
      if (!queued) queued = std::make_shared<QueuedFrame>(frame, std::move(body), cost, wire);
      queued_frame_bytes_ += cost;
      queued_wire_bytes_ += wire;
      // The waiting thread checks a frame that declares more than it carries
      // while this one reads on: a reply behind it is not held back by the
      // check, which costs in proportion to what the frame inflates to.
      if (awaiting_ && expands) {
        unchecked_.push_back(queued);
        unchecked_wire_bytes_ += wire;
        unchecked_cost_bytes_ += cost;
        check = true;
        check_cv_.Signal();
      }
    }
  }
  if (late_reply) PostTask(new PacketDispatchTask(this, std::move(late_reply)));
  if (!queued) return;
  PostTask(new PacketDispatchTask(this, std::move(queued)));
  if (check) response_event_.Signal();
}

bool Vela_Impl::CheckAFrameReadWhileWaiting(uint16_t serial,
                                            std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<QueuedFrame> next;
  {
    qbase::AutoLock lock(reply_lock_);
    if (!CheckWanted()) return false;
    next = std::move(unchecked_.front());
    unchecked_.pop_front();
    unchecked_cost_bytes_ -= next->cost;
    ++checks_running_;
  }
  if (check_hook_) check_hook_();
  // Asked between pieces of the check: whether its answer is still wanted.
  // Past the deadline it is only if the reply came in time; if not, the
  // wait ends here as timed out.
  bool answered = false;
  auto go_on = [&] {
    if (checks_moot_.load(std::memory_order_relaxed)) return false;
    if (answered || std::chrono::steady_clock::now() < deadline) return true;
    qbase::AutoLock lock(reply_lock_);
    if (awaiting_ && awaited_.serial_ == serial) {
      EndAwaiting(kResTimeout);
      response_event_.Signal();
    }
    answered = !checks_moot_.load(std::memory_order_relaxed);
    return answered;
  };
  // Through a small buffer, what it inflates to dropped: the frame waits
  // compressed all the same, inflated in its turn.
  std::optional<bool> checked;
  try {
    qbase::Unpack compressed(next->body.data(), next->body.size());
    checked = FrameBodyInflates(compressed, go_on);
  } catch (const qbase::NException&) {
    checked = false;
  }
  const bool inflates = checked.value_or(true);
  bool resume = false;
  {
    qbase::AutoLock lock(reply_lock_);
    --checks_running_;
    unchecked_wire_bytes_ -= next->wire;
    // Stopped: the frame is read in its turn as any other.
    if (!checked) checks_stopped_ = true;
    if (!inflates) {
      // Read before the reply: it ends the wait as if it came first.
      if (awaiting_ && awaited_.serial_ == serial) {
        EndAwaiting(kResBadReply);
      } else if (pending_) {
        // The reply read after it goes in its place as a frame.
        if (pending_late_) {
          pending_late_->body = std::move(pending_->body);
          pending_late_->dropped = false;
        }
        pending_.reset();
        wait_end_ = kResBadReply;
        checks_moot_ = true;
      }
      // The outcome is known: the rest go in their turn unchecked, the
      // checks running stop.
      DropUnchecked();
      // Dropped now, as it would be in its turn; its task only gives back
      // what it counted.
      next->dropped = true;
    }
    // A link held back for the checks reads on once they have caught up.
    if (inflates && awaiting_ && reading_held_ && unchecked_wire_bytes_ <= resume_reading_at_ &&
        queued_wire_bytes_ <= hold_while_awaiting_above_) {
      reading_held_ = false;
      resume = true;
    }
  }
  // The waiting thread may wait for this check.
  response_event_.Signal();
  if (!inflates) {
    NoteUninflatedFrame(next->frame);
    std::string().swap(next->body);
  }
  if (resume) {
    if (ILinkService* link = link_.load()) link->ResumeReading();
  }
  return true;
}

void Vela_Impl::DropUnchecked() {
  for (const std::shared_ptr<QueuedFrame>& queued : unchecked_) unchecked_wire_bytes_ -= queued->wire;
  unchecked_.clear();
  unchecked_cost_bytes_ = 0;
}

void Vela_Impl::HelpCheck(uint16_t serial, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    {
      qbase::AutoLock lock(reply_lock_);
      while (!checks_over_ && !CheckWanted()) check_cv_.Wait();
      if (checks_over_) return;
    }
    CheckAFrameReadWhileWaiting(serial, deadline);
  }
}

void Vela_Impl::EndAwaiting(uint16_t code) {
  awaiting_ = false;
  wait_end_ = code;
  checks_moot_ = true;
}

bool Vela_Impl::IsBacklogged() {
  bool end_wait = false, held = false;
  {
    qbase::AutoLock lock(reply_lock_);
    // The awaited reply comes only by reading on, past the usual bound; past
    // the ceiling the reading stops all the same. The reply cannot come
    // then until the core thread takes frames, which it does not while it
    // waits: the wait ends at once as timed out, and the frames are handled.
    if (awaiting_) {
      if (queued_wire_bytes_ > hold_while_awaiting_above_) {
        reading_held_ = true;
        EndAwaiting(kResTimeout);
        end_wait = true;
      } else if (unchecked_wire_bytes_ > hold_reading_above_) {
        // The waiting thread has not checked these yet: the link waits for
        // it (it reads on once they are down to the usual resume mark).
        reading_held_ = true;
      }
    } else if (queued_frame_bytes_ > hold_reading_above_) {
      reading_held_ = true;
    }
    held = reading_held_;
  }
  if (end_wait) response_event_.Signal();
  return held;
}

void Vela_Impl::FrameHandled(size_t cost, size_t wire) {
  bool resume = false;
  {
    qbase::AutoLock lock(reply_lock_);
    queued_frame_bytes_ -= cost;
    queued_wire_bytes_ -= wire;
    if (reading_held_ && queued_frame_bytes_ <= resume_reading_at_) {
      reading_held_ = false;
      resume = true;
    }
  }
  if (!resume) return;
  if (ILinkService* link = link_.load()) link->ResumeReading();
}

void Vela_Impl::LargeFrameHandled(size_t bytes) {
#if defined(__GLIBC__)
  // The freed body goes back to the system soon after the last large frame
  // (and about every delay while they go on), not kept by the allocator.
  if (bytes < kTrimAfterFrameBytes || trim_posted_) return;
  trim_posted_ = true;
  static_cast<IVela*>(this)->PostDelayedTask(
      [this] {
        trim_posted_ = false;
        malloc_trim(0);
        trims_.fetch_add(1);
      },
      kTrimDelayMs);
#else
  (void)bytes;
#endif
}

void Vela_Impl::SetReadingLimitsForTesting(size_t hold_above, size_t resume_at,
                                           size_t awaiting_ceiling, size_t largest_frame,
                                           size_t largest_body) {
  qbase::AutoLock lock(reply_lock_);
  hold_reading_above_ = hold_above;
  resume_reading_at_ = resume_at;
  hold_while_awaiting_above_ = AwaitingHoldAbove(awaiting_ceiling, largest_frame, largest_body);
}

void Vela_Impl::OnPacketError() {
  // A request still waiting for its reply ends now: the bad frame may well
  // have been the reply. A reply that has already arrived stays with its
  // waiter: the bad frame was another one.
  EndWait(kResBadReply);
}

void Vela_Impl::EndWait(uint16_t code, std::optional<uint16_t> serial) {
  {
    qbase::AutoLock lock(reply_lock_);
    if (!awaiting_ || (serial && *serial != awaited_.serial_)) return;
    EndAwaiting(code);
  }
  response_event_.Signal();
}

void Vela_Impl::DispatchFrame(ZemTaskBase* task, const LinkFrame& frame, const std::string& body) {
  IService* service = GetService(frame.service_id_);
  if (!service) {
    // A body too big to keep at all must not push out the frames already kept.
    if (body.size() > kMaxHeldBytes) {
      if (uint64_t n = CountFault("unregistered"))
        ZLOG(qbase::kLogWarning, "frame %u:%u for an unregistered service dropped%s",
             static_cast<unsigned>(frame.service_id_), static_cast<unsigned>(frame.command_id_),
             Times(n).c_str());
      return;
    }
    while (!held_.empty() &&
           (held_.size() >= kMaxHeldFrames || held_bytes_ + body.size() > kMaxHeldBytes)) {
      if (uint64_t n = CountFault("unregistered"))
        ZLOG(qbase::kLogWarning, "frame %u:%u for an unregistered service dropped%s",
             static_cast<unsigned>(held_.front().frame.service_id_),
             static_cast<unsigned>(held_.front().frame.command_id_), Times(n).c_str());
      held_bytes_ -= held_.front().body.size();
      held_.pop_front();
    }
    held_.push_back({frame, body});
    held_bytes_ += body.size();
    return;
  }
  // Frames kept for this service go first, so that it sees them in order.
  DispatchHeldFrames(task, frame.service_id_);
  qbase::Unpack reader(body.data(), body.size());
  service->OnPacket(task, frame, reader);
}

void Vela_Impl::DispatchHeldFrames(ZemTaskBase* task, uint16_t service_id) {
  if (held_.empty()) return;
  if (service_id == kAllHeldServices) {
    std::vector<uint16_t> ids;
    for (const HeldFrame& held : held_)
      if (std::find(ids.begin(), ids.end(), held.frame.service_id_) == ids.end())
        ids.push_back(held.frame.service_id_);
    for (uint16_t id : ids)
      if (id != kAllHeldServices) DispatchHeldFrames(task, id);  // no service has that id
    return;
  }
  IService* service = GetService(service_id);
  if (!service) return;
  std::deque<HeldFrame> mine;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->frame.service_id_ == service_id) {
      held_bytes_ -= it->body.size();
      mine.push_back(std::move(*it));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (const HeldFrame& held : mine) {
    // One frame the service cannot read must not cost it the others.
    try {
      qbase::Unpack reader(held.body.data(), held.body.size());
      service->OnPacket(task, held.frame, reader);
    } catch (const std::exception& e) {
      NoteUnreadFrame(held.frame, e.what());
    }
  }
}

void Vela_Impl::NoteUninflatedFrame(const LinkFrame& frame) {
  if (uint64_t n = CountFault("inflate"))
    ZLOG(qbase::kLogWarning, "frame %u:%u: compressed body does not inflate, dropped%s",
         static_cast<unsigned>(frame.service_id_), static_cast<unsigned>(frame.command_id_),
         Times(n).c_str());
}

void Vela_Impl::NoteUnreadFrame(const LinkFrame& frame, const char* what) {
  if (uint64_t n = CountFault("not read"))
    ZLOG(qbase::kLogWarning, "frame %u:%u not read: %s%s",
         static_cast<unsigned>(frame.service_id_), static_cast<unsigned>(frame.command_id_), what,
         Times(n).c_str());
}

uint64_t Vela_Impl::CountFault(const char* kind) {
  qbase::AutoLock lock(fault_lock_);
  uint64_t n = ++faults_[kind];
  return IsPowerOfTen(n) ? n : 0;
}

void Vela_Impl::FlushFaults() {
  std::map<std::string, uint64_t> faults;
  {
    qbase::AutoLock lock(fault_lock_);
    faults.swap(faults_);
  }
  for (const auto& [kind, count] : faults)
    if (!IsPowerOfTen(count))
      ZLOG(qbase::kLogWarning, "bad frames on the link (%s): %llu in all", kind.c_str(),
           static_cast<unsigned long long>(count));
}

PacketDispatchTask::~PacketDispatchTask() {
  vela_->FrameHandled(queued_->cost, queued_->wire);
}

void PacketDispatchTask::Run() {
  if (queued_->dropped || !vela_->IsLoggedIn()) return;
  const LinkFrame& frame = queued_->frame;
  if (!frame.compressed()) {
    vela_->DispatchFrame(this, frame, queued_->body);
    return;
  }
  // Inflated only now, and freed when the handler returns.
  LinkFrame inflated_frame = frame;
  std::string inflated;
  if (!InflateBody(&inflated_frame, queued_->body, &inflated)) {
    vela_->NoteUninflatedFrame(frame);
    return;
  }
  vela_->DispatchFrame(this, inflated_frame, inflated);
  vela_->LargeFrameHandled(inflated.size());
}

void PacketDispatchTask::OnException(const qbase::NException& e) {
  vela_->NoteUnreadFrame(queued_->frame, e.what());
}

void HeldFramesTask::Run() {
  if (!vela_->IsLoggedIn()) return;
  vela_->DispatchHeldFrames(this, service_id_);
}

void ConnectResultTask::Run() {
  if (ILinkService* link = vela_->link_service()) link->OnConnectResult(true);
}

void DisConnectTask::Run() {
  ZLOG(qbase::kLogDetail, "Disconnected from server, error: %s",
       reason_ == kLinkClosedNotConnected ? "kConnectFailed" : "kNetError");
  if (ILinkService* link = vela_->link_service()) {
    link->StopKeepAlive();
    link->SetLinkState(1);
    if (reason_ == kLinkClosedNotConnected) link->OnConnectResult(false);
  }
  vela_->SetLoggedIn(false);
  vela_->SignalResponse();
}
