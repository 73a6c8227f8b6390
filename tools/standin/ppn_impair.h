// A UDP forwarder that spoils traffic on purpose, so loss tests need no
// root: it stands in for a node's NAT. Its own port is what the gate
// advertises as the node's external address (PpnGate::AdvertiseExternal);
// every datagram that arrives there from some sender X goes on to the node
// (the target) from a socket kept for X, and what the node sends back to
// that socket returns to X from the forwarder's port, as a full-cone NAT
// would do. Both directions pass the same impairment, drawn from a seeded
// generator per direction so a run can be repeated: loss, duplication, reordering (a
// datagram held back until the next one in its direction has gone, or
// 50 ms), and a fixed delay plus random jitter.
//
// Start and Stop from one thread; SetImpairment and stats from any.
#ifndef TOOLS_STANDIN_PPN_IMPAIR_H_
#define TOOLS_STANDIN_PPN_IMPAIR_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "tools/standin/ppn_loop.h"

namespace standin {

struct PpnImpairment {
  double loss = 0;       // fraction of datagrams dropped (0..1)
  double duplicate = 0;  // fraction sent twice
  double reorder = 0;    // fraction held back behind the next datagram
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds jitter{0};  // extra delay, uniform in [0, jitter]
  uint32_t seed = 1;
};

struct PpnImpairOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // the advertised port; 0 = ephemeral
  std::string target_host = "127.0.0.1";
  uint16_t target_port = 0;  // the node's real UDP port
  size_t max_senders = 256;  // senders beyond this are dropped
  PpnImpairment impairment;
};

struct PpnImpairStats {
  uint64_t received = 0;
  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
};

class PpnImpairForwarder {
 public:
  PpnImpairForwarder();
  ~PpnImpairForwarder();
  PpnImpairForwarder(const PpnImpairForwarder&) = delete;
  PpnImpairForwarder& operator=(const PpnImpairForwarder&) = delete;

  bool Start(const PpnImpairOptions& options, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  // Replaces the impairment (and reseeds the generator).
  void SetImpairment(const PpnImpairment& impairment);
  PpnImpairStats stats() const;
  // Waits until |count| datagrams (both directions) have come in.
  bool WaitForReceived(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Mapping;
  struct Held;
  static void OnFront(int fd, short, void* arg);
  static void OnBack(int fd, short, void* arg);
  // Passes one datagram through the impairment; |out_fd| sends it to |to|.
  void Pass(int direction, int out_fd, const sockaddr_in& to, std::string data);
  void Emit(int out_fd, const sockaddr_in& to, const std::string& data,
            std::chrono::milliseconds delay);
  void FlushHeld(int direction);

  PpnImpairOptions options_;
  PpnLoop loop_;
  int front_fd_ = -1;
  event* front_event_ = nullptr;
  uint16_t port_ = 0;
  sockaddr_in target_{};

  // Loop thread.
  std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<Mapping>> by_sender_;
  std::unique_ptr<Held> held_[2];  // per direction: 0 towards the node, 1 back
  uint64_t held_timer_[2] = {0, 0};

  mutable std::mutex mutex_;
  mutable std::condition_variable received_cv_;
  PpnImpairment impairment_;
  std::mt19937 rng_[2];  // per direction, so one direction repeats whatever the other does
  PpnImpairStats stats_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_IMPAIR_H_
