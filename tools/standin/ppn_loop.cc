/*
 * Runs a libevent base on a thread of its own and adds the socket and framing helpers that the
 * servers share. Create makes the base and a wake event that has no descriptor. Run dispatches the
 * base on a new thread. Post queues a task under the mutex and activates the wake event, and
 * OnWake then runs the whole queue on the loop. After creates timers only on the loop thread and
 * keeps them in timers_ by id until they fire, are cancelled or the loop stops. TakePpnFrame cuts
 * frames whose length is given by a 4-byte little-endian prefix, and PpnRecorder keeps a locked
 * list of records for waiters.
 */
#include "tools/standin/ppn_loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tools/standin/crypto.h"
#include "tools/standin/libevent_init.h"

namespace standin {

struct PpnLoop::Timer {
  PpnLoop* loop = nullptr;
  uint64_t id = 0;
  event* ev = nullptr;
  std::function<void()> fn;
};

PpnLoop::PpnLoop() = default;

PpnLoop::~PpnLoop() {
  Stop();
  Free();
}

bool PpnLoop::Create(std::string* error) {
  EnsureLibeventThreads();
  EnsureCryptoProviders();
  base_ = event_base_new();
  if (!base_) {
    if (error) *error = "cannot create the event loop";
    return false;
  }
  // With descriptor -1 and no flags, this event never fires on its own and runs only when Post
  // activates it.
  wake_ = event_new(base_, -1, 0, &PpnLoop::OnWake, this);
  return true;
}

void PpnLoop::Run(const char* name) {
  running_ = true;
  event_base* base = base_;
  std::string thread_name = name;
  // The base and the name are captured by value, so the thread does not depend on the caller's
  // |name| pointer staying valid.
  thread_ = std::thread([this, base, thread_name] {
    thread_id_.store(std::this_thread::get_id());
    // Linux limits thread names to 15 characters plus the terminator, so longer names are cut.
    pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
    event_base_dispatch(base);
  });
}

void PpnLoop::Stop() {
  // If Run was never called, there is nothing to stop, and timers and queued tasks stay.
  if (!thread_.joinable()) return;
  running_ = false;
  event_base_loopexit(base_, nullptr);
  thread_.join();
  // After the reset, OnLoop is false on every thread, so After posts again instead of creating a
  // timer directly.
  thread_id_.store(std::thread::id());
  for (auto& [id, t] : timers_) event_free(t->ev);
  timers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued tasks are dropped without running.
  posted_.clear();
}

void PpnLoop::Free() {
  if (!base_) return;
  // Events must be freed before the base they belong to, so this runs before event_base_free.
  for (auto& [id, t] : timers_) event_free(t->ev);
  timers_.clear();
  if (wake_) event_free(wake_);
  wake_ = nullptr;
  event_base_free(base_);
  base_ = nullptr;
}

void PpnLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  // When the loop is not running, the task stays queued and runs only after Run, once a later Post
  // activates the wake event.
  if (running_) event_active(wake_, EV_READ, 0);
}

void PpnLoop::OnWake(int, short, void* arg) {
  auto* self = static_cast<PpnLoop*>(arg);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Swapping lets the tasks run without the mutex held, so a task may Post again; such tasks run
    // on the next wake.
    tasks.swap(self->posted_);
  }
  for (auto& t : tasks) t();
}

uint64_t PpnLoop::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!OnLoop()) {
    // Timers are made on the loop; the id is not needed from outside.
    Post([this, delay, fn = std::move(fn)]() mutable { After(delay, std::move(fn)); });
    // Id 0 is never given to a real timer because next_timer_ starts at 1, so a Cancel(0) finds
    // nothing.
    return 0;
  }
  auto t = std::make_unique<Timer>();
  t->loop = this;
  t->id = next_timer_++;
  t->fn = std::move(fn);
  t->ev = evtimer_new(base_, &PpnLoop::OnTimer, t.get());
  // The delay is split into seconds and microseconds; for example, 1500 ms gives 1 s and 500000
  // us.
  timeval tv{static_cast<time_t>(delay.count() / 1000),
             static_cast<suseconds_t>((delay.count() % 1000) * 1000)};
  evtimer_add(t->ev, &tv);
  uint64_t id = t->id;
  timers_[id] = std::move(t);
  return id;
}

void PpnLoop::Cancel(uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  event_free(it->second->ev);
  timers_.erase(it);
}

void PpnLoop::OnTimer(int, short, void* arg) {
  auto* t = static_cast<Timer*>(arg);
  PpnLoop* loop = t->loop;
  auto it = loop->timers_.find(t->id);
  // Ownership is taken and the map entry erased before |fn| runs, so |fn| may call After or Cancel
  // freely; the callback is destroyed only after it returns.
  std::unique_ptr<Timer> own = std::move(it->second);
  loop->timers_.erase(it);
  event_free(own->ev);
  own->fn();
}

namespace {

// Only dotted numeric IPv4 is accepted, with no name lookup, and the port is stored in network
// byte order.
bool MakeAddr(const std::string& host, uint16_t port, sockaddr_in* out, std::string* error) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) != 1) {
    if (error) *error = "not a numeric IPv4 address: " + host;
    return false;
  }
  return true;
}

// This reports the port the kernel chose when 0 was asked for; if getsockname fails, the zeroed
// address makes it return 0.
uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

int BindPpnUdp(const std::string& host, uint16_t port, uint16_t* bound, std::string* error) {
  sockaddr_in a;
  if (!MakeAddr(host, port, &a, error)) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("udp socket: ") + strerror(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (error) *error = "cannot bind udp " + host + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  // Room for bursts of datagrams (Linux doubles the value).
  int size = 4 << 20;
  // Failures here are ignored; the socket works with the default buffer sizes.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  *bound = BoundPort(fd);
  return fd;
}

evconnlistener* ListenPpnTcp(PpnLoop* loop, const std::string& host, uint16_t port,
                             void (*cb)(evconnlistener*, int, sockaddr*, int, void*), void* arg,
                             uint16_t* bound, std::string* error) {
  sockaddr_in a;
  if (!MakeAddr(host, port, &a, error)) return nullptr;
  // The backlog is 1024, the address may be reused at once, and freeing the listener closes its
  // socket.
  evconnlistener* l = evconnlistener_new_bind(
      loop->base(), cb, arg, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC,
      1024, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  if (!l) {
    if (error) *error = "cannot listen on " + host + ":" + std::to_string(port);
    return nullptr;
  }
  *bound = BoundPort(evconnlistener_get_fd(l));
  return l;
}

std::string PpnAddrText(const sockaddr_in& a) {
  return PpnIpText(ntohl(a.sin_addr.s_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

PpnDecode TakePpnFrame(evbuffer* in, PpnHeader* header, std::string* body, std::string* raw) {
  size_t have = evbuffer_get_length(in);
  if (have < 4) return PpnDecode::kNeedMore;
  unsigned char len_bytes[4];
  evbuffer_copyout(in, len_bytes, 4);
  // The prefix counts the whole frame, itself included; bytes 10 00 00 00 mean a 16-byte frame.
  uint32_t len = len_bytes[0] | (len_bytes[1] << 8) | (len_bytes[2] << 16) |
                 (static_cast<uint32_t>(len_bytes[3]) << 24);
  // The limits are checked before waiting for the rest of the frame, so a bad prefix fails at once
  // instead of waiting on bytes that may never come.
  if (len > kPpnMaxFrame) return PpnDecode::kTooLong;
  if (len < kPpnHeaderMin) return PpnDecode::kBadHeader;
  if (have < len) return PpnDecode::kNeedMore;
  const unsigned char* p = evbuffer_pullup(in, len);
  size_t used = 0;
  PpnDecode d = DecodePpnStream(p, len, header, body, &used);
  // On a decode failure nothing is drained, so the frame stays at the front of |in|.
  if (d != PpnDecode::kOk) return d;
  if (raw) raw->assign(reinterpret_cast<const char*>(p), len);
  evbuffer_drain(in, len);
  return PpnDecode::kOk;
}

void PpnRecorder::Add(PpnRecord r) {
  // When recording is off, records are dropped without taking the lock.
  if (!enabled_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(r));
  cv_.notify_all();
}

void PpnRecorder::SetEnabled(bool on) { enabled_.store(on); }

std::vector<PpnRecord> PpnRecorder::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void PpnRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

bool PpnRecorder::WaitFor(const std::function<bool(const std::vector<PpnRecord>&)>& pred,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again after each Add notifies; at the timeout, the result is whatever
  // it returns last.
  return cv_.wait_for(lock, timeout, [&] { return pred(records_); });
}

bool PpnRecorder::WaitForCommand(uint16_t command, bool incoming,
                                 std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<PpnRecord>& rs) {
        for (const auto& r : rs)
          if (r.header.command == command && r.incoming == incoming) return true;
        return false;
      },
      timeout);
}

}  // namespace standin
