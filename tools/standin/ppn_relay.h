// The stand-in relay (file host): carries a transfer when the two nodes of a
// handle cannot reach each other. Both ends connect over TCP and send a
// handshake:
//
//   401 {props, source ppn id, handle} -> 402 {{"ppnhandle": handle}, 0}
//   303 keep-alive                     -> 304 {{"ppnhandle"}, 0, echoed time}
//   501, 502, 403, 404 from one end are passed to the other end unchanged.
//
// All packets use cipher method 0. Data from an end whose partner has not
// arrived is held, up to a cap; beyond it the relay stops reading that end
// until the partner comes. Forwarding stops reading an end while its
// partner's output is long, so a slow receiver slows the sender instead of
// filling memory. When one end closes, the other is flushed and closed.
//
// Faults (a length over 4 MiB, a short handshake, an unknown command, data
// before the handshake, a third end for one handle) close that connection
// with a log line. Thread-safe public calls.
#ifndef TOOLS_STANDIN_PPN_RELAY_H_
#define TOOLS_STANDIN_PPN_RELAY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/ppn_loop.h"

struct bufferevent;
struct ev_token_bucket_cfg;

namespace standin {

struct PpnRelayOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;                   // 0 = ephemeral
  size_t wait_buffer_cap = 4u << 20;   // held for an end whose partner is missing
  size_t output_high_water = 8u << 20; // stop reading the sender above this
};

// Test controls; all off by default.
struct PpnRelayControls {
  bool refuse = false;           // close every connection at its handshake
  bool silent = false;           // accept and read, answer and forward nothing
  uint64_t cut_after_bytes = 0;  // != 0: close both ends of a pair once the
                                 // next frame would take its forwarded bytes past this
  uint64_t bytes_per_second = 0; // != 0: each connection accepted from now on is
                                 // read at most this fast (a slow path)
};

struct PpnRelayStats {
  uint64_t accepted = 0;
  uint64_t pairs = 0;
  uint64_t forwarded_frames = 0;
  uint64_t forwarded_bytes = 0;
  uint64_t closed_for_faults = 0;
};

class PpnRelay {
 public:
  PpnRelay();
  ~PpnRelay();
  PpnRelay(const PpnRelay&) = delete;
  PpnRelay& operator=(const PpnRelay&) = delete;

  bool Start(const PpnRelayOptions& options, std::string* error);
  void Stop();
  bool running() const { return loop_.running(); }
  uint16_t port() const { return port_; }

  void SetControls(const PpnRelayControls& controls);
  PpnRelayStats stats() const;
  // Records every packet; forwarded 501 frames too (switch off for bulk runs).
  PpnRecorder& recorder() { return recorder_; }

 private:
  struct Conn;
  static void OnAccept(evconnlistener*, int fd, sockaddr* addr, int, void* arg);
  static void OnRead(bufferevent* bev, void* arg);
  static void OnWrite(bufferevent* bev, void* arg);
  static void OnEvent(bufferevent* bev, short what, void* arg);

  void Process(Conn* c);
  bool Forward(Conn* c, uint32_t len);
  void HandleControl(Conn* c, const PpnHeader& h, const std::string& body);
  void Join(Conn* c);
  void Send(Conn* c, uint16_t command, const std::string& plain);
  void Close(Conn* c, const char* fault);
  void CloseAfterFlush(Conn* c);
  void Record(Conn* c, bool incoming, const PpnHeader& h, const std::string& body);
  Conn* Find(uint64_t id);
  void Pause(Conn* c, bool pause);

  PpnRelayOptions options_;
  PpnLoop loop_;
  evconnlistener* listener_ = nullptr;
  uint16_t port_ = 0;

  // Loop thread.
  std::map<uint64_t, std::unique_ptr<Conn>> conns_;
  std::map<std::string, std::vector<uint64_t>> handles_;  // handle -> ends
  uint64_t next_conn_ = 1;

  mutable std::mutex mutex_;
  PpnRelayControls controls_;
  PpnRelayStats stats_;
  // Loop thread: the rate limits given to connections, freed at Stop.
  std::vector<ev_token_bucket_cfg*> rate_limits_;

  PpnRecorder recorder_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_RELAY_H_
