// The stand-in peer-to-peer gate: registers nodes and pairs them for a
// transfer handle. One loop thread serves three ports:
//
//   UDP and TCP command ports
//     100 register (plain) -> 101 under the request's "method" and
//         "public_key" (the MD5 of the node's ppn id): result, "reason",
//         "extend_ip"/"extend_port" (the source seen), "gate_id",
//         "session_method" (the method the node offered), a random
//         "session_key" per node, "ppn_stat_addr"
//     301 keep-alive (session cipher) -> 302 {"extend_ip", "extend_port"}
//     107 / 109 answers to the gate's own 106 / 108 are recorded
//     102 unregister: the node is forgotten (no answer)
//   TCP fetch port
//     114 (the node's session cipher) -> 115. Two ppn ids asking for one
//     handle are paired: the first waits up to 25 s, then both get the
//     relay address, complementary strategies (first 1, second 2 unless
//     forced), and the other node's id, offered cipher, external and local
//     addresses. A first asker nobody joins gets result 1.
//
// Faults (a length over 4 MiB, a CRC or cipher failure, an unknown command,
// a short body) drop the datagram or close that connection with a log line;
// serving goes on. Thread-safe public calls; callbacks none.
#ifndef TOOLS_STANDIN_PPN_GATE_H_
#define TOOLS_STANDIN_PPN_GATE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/ppn_loop.h"

struct bufferevent;

namespace standin {

struct PpnGateOptions {
  std::string host = "127.0.0.1";
  uint16_t udp_port = 0;  // 0 = ephemeral
  uint16_t tcp_port = 0;
  uint16_t fetch_port = 0;
  std::string relay_host = "127.0.0.1";  // named in every 115
  uint16_t relay_port = 0;
  std::string stat_addr;  // "ip:port", sent as "ppn_stat_addr"
  std::string gate_id = "standin-gate";
  std::chrono::milliseconds pair_wait{25000};
};

// Test controls; all off by default. Change with SetControls at any time.
struct PpnGateControls {
  uint32_t refuse_result = 0;  // != 0: every register answered with it
  std::string refuse_reason = "refused by the stand-in";
  bool silent_udp = false;     // UDP 100 and 301 get no answer (TCP still does)
  bool force_strategy = false; // 115 strategies: first asker, second asker
  uint32_t first_strategy = 1;
  uint32_t second_strategy = 2;
  bool hide_local_addrs = false;     // 115 names no local address of the peer
  uint16_t wrong_external_port = 0;  // != 0: 115 names this as every peer's external port
  std::chrono::milliseconds delay_115{0};
  bool self_as_peer = false;  // 115 at once, naming the asker as its own peer
};

struct PpnGateNode {
  std::string ppnid;
  bool via_tcp = false;
  uint32_t offered_method = 0;
  std::string offered_key;
  uint32_t session_method = 0;
  std::string session_key;
  std::vector<uint32_t> local_ips;        // from the register request
  std::vector<std::string> local_addrs;   // from the last 114 ("ip:tcp:udp")
  std::string external_ip;                // the source seen
  uint16_t external_port = 0;
};

class PpnGate {
 public:
  PpnGate();
  ~PpnGate();
  PpnGate(const PpnGate&) = delete;
  PpnGate& operator=(const PpnGate&) = delete;

  bool Start(const PpnGateOptions& options, std::string* error);
  void Stop();
  bool running() const { return loop_.running(); }
  uint16_t udp_port() const { return udp_port_; }
  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t fetch_port() const { return fetch_port_; }

  void SetControls(const PpnGateControls& controls);
  PpnGateControls controls() const;
  // From now on the gate names ip:port as the external address of |ppnid|
  // ("" = every node) in 101, 302 and 115: point it at an impairment
  // forwarder. An empty |ip| removes the entry.
  void AdvertiseExternal(const std::string& ppnid, const std::string& ip, uint16_t port);

  // Sends 106 (|set| false) or 108 to a registered node over the path it
  // registered on, under its session cipher. False when unknown.
  bool SendProperties(const std::string& ppnid, bool set, const PpnProps& props,
                      const std::vector<std::string>& names);

  std::vector<PpnGateNode> Nodes();
  bool WaitForNode(const std::string& ppnid, std::chrono::milliseconds timeout);
  PpnRecorder& recorder() { return recorder_; }

 private:
  struct Conn;
  struct Waiting;
  static void OnUdp(int fd, short, void* arg);
  static void OnAcceptCmd(evconnlistener*, int fd, sockaddr* addr, int, void* arg);
  static void OnAcceptFetch(evconnlistener*, int fd, sockaddr* addr, int, void* arg);
  static void OnRead(bufferevent* bev, void* arg);
  static void OnEvent(bufferevent* bev, short what, void* arg);

  void Accept(int fd, const sockaddr* addr, bool fetch);
  void HandleCommand(Conn* conn, const std::string& from, uint32_t from_ip, uint16_t from_port,
                     const PpnHeader& h, const std::string& body);
  void HandleRegister(Conn* conn, uint32_t from_ip, uint16_t from_port, const std::string& from,
                      const PpnHeader& h, const std::string& body);
  void HandleFetch(Conn* conn, const PpnHeader& h, const std::string& body);
  void Pair(Waiting first, Waiting second);
  void Answer115(uint64_t conn_id, const std::string& ppnid, const std::string& handle,
                 uint32_t result, const std::string& reason, uint32_t strategy,
                 const PpnGateNode* peer, uint32_t service_type);
  void SendTo(Conn* conn, uint32_t ip, uint16_t port, const std::string& where,
              const std::string& peer, uint16_t command, const std::string& destination,
              int method, const std::string& key, const std::string& plain);
  void CloseConn(Conn* conn, const char* fault);
  void Record(const std::string& where, bool incoming, const std::string& peer,
              const PpnHeader& h, bool deciphered, const std::string& body);
  void ExternalOf(const PpnGateNode& n, std::string* ip, uint16_t* port) const;

  PpnGateOptions options_;
  PpnLoop loop_;
  int udp_fd_ = -1;
  event* udp_event_ = nullptr;
  evconnlistener* cmd_listener_ = nullptr;
  evconnlistener* fetch_listener_ = nullptr;
  uint16_t udp_port_ = 0, tcp_port_ = 0, fetch_port_ = 0;

  // Loop thread.
  std::map<uint64_t, std::unique_ptr<Conn>> conns_;
  uint64_t next_conn_ = 1;
  std::map<std::string, PpnGateNode> nodes_;
  std::map<std::string, uint64_t> node_conn_;  // ppnid -> TCP command connection
  std::map<std::string, std::unique_ptr<Waiting>> waiting_;  // handle -> first asker

  mutable std::mutex mutex_;  // controls, advertised addresses, node copies
  PpnGateControls controls_;
  std::map<std::string, std::pair<std::string, uint16_t>> advertised_;
  std::condition_variable nodes_cv_;
  std::map<std::string, PpnGateNode> node_copies_;

  PpnRecorder recorder_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_GATE_H_
