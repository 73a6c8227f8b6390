// What the stand-in's peer-to-peer servers (gate, relay, statistics server,
// UDP impairment forwarder) share: an event loop on its own thread, sockets
// bound on it, frames taken from a TCP stream, and the packet recorder.
#ifndef TOOLS_STANDIN_PPN_LOOP_H_
#define TOOLS_STANDIN_PPN_LOOP_H_

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/ppn_wire.h"

struct event_base;
struct event;
struct evbuffer;
struct evconnlistener;

namespace standin {

// A libevent loop on its own thread. Start and Stop from one controlling
// thread; Post, Call and After from any thread (Call from the loop itself
// runs at once). Objects that live on the loop are freed by their owner
// after Stop, before the loop object goes away.
class PpnLoop {
 public:
  PpnLoop();
  ~PpnLoop();
  PpnLoop(const PpnLoop&) = delete;
  PpnLoop& operator=(const PpnLoop&) = delete;

  bool Create(std::string* error);  // the base, not yet running
  void Run(const char* name);       // starts the thread
  void Stop();                      // stops and joins; drops pending tasks and timers
  void Free();                      // frees the base (after the owner freed its events)
  event_base* base() const { return base_; }
  bool running() const { return running_.load(); }
  bool OnLoop() const { return std::this_thread::get_id() == thread_id_.load(); }

  void Post(std::function<void()> fn);
  // Runs |fn| on the loop and waits for its result; T() when not running.
  template <typename T>
  T Call(std::function<T()> fn) {
    if (!running()) return T();
    if (OnLoop()) return fn();
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> result = task->get_future();
    Post([task] { (*task)(); });
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (!running()) return T();
    return result.get();
  }
  // Runs |fn| on the loop after |delay|; returns an id for Cancel.
  uint64_t After(std::chrono::milliseconds delay, std::function<void()> fn);
  void Cancel(uint64_t id);  // loop thread only

 private:
  struct Timer;
  static void OnWake(int, short, void* arg);
  static void OnTimer(int, short, void* arg);

  event_base* base_ = nullptr;
  event* wake_ = nullptr;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<uint64_t, std::unique_ptr<Timer>> timers_;  // loop thread (or stopped)
  uint64_t next_timer_ = 1;
};

// Binds a non-blocking UDP socket on |host|:|port| (no SO_REUSEADDR);
// returns the descriptor or -1 with |error| set. |*bound| = the port.
int BindPpnUdp(const std::string& host, uint16_t port, uint16_t* bound, std::string* error);
// Listens on |host|:|port| on |loop|; |*bound| = the port.
evconnlistener* ListenPpnTcp(PpnLoop* loop, const std::string& host, uint16_t port,
                             void (*cb)(evconnlistener*, int, sockaddr*, int, void*),
                             void* arg, uint16_t* bound, std::string* error);
std::string PpnAddrText(const sockaddr_in& a);

// Takes one frame from the front of |in|. kOk: |*header|, |*body| (as sent)
// and, when |raw| is given, the frame's bytes. kNeedMore leaves |in| alone.
// kTooLong / kBadHeader: the caller closes the connection.
PpnDecode TakePpnFrame(evbuffer* in, PpnHeader* header, std::string* body, std::string* raw);

// One packet seen or sent by a server, decoded.
struct PpnRecord {
  std::string where;    // "gate-udp", "gate-tcp", "fetch", "relay", "stat"
  bool incoming = true;
  std::string peer;     // "ip:port" of the other side
  PpnHeader header;
  bool deciphered = false;  // |body| is the plain body (else as on the wire)
  std::string body;
};

// Thread-safe list of records with waits.
class PpnRecorder {
 public:
  void Add(PpnRecord r);
  void SetEnabled(bool on);
  bool enabled() const { return enabled_.load(); }
  std::vector<PpnRecord> Records() const;
  void Clear();
  bool WaitFor(const std::function<bool(const std::vector<PpnRecord>&)>& pred,
               std::chrono::milliseconds timeout) const;
  // Waits for a record of |command| in the given direction.
  bool WaitForCommand(uint16_t command, bool incoming, std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> enabled_{true};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<PpnRecord> records_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_LOOP_H_
