// The peer-to-peer servers of the stand-in together: the statistics server,
// the relay and the gate, started in that order so the gate can name the
// other two. Start and Stop from one controlling thread; the parts'
// own calls are thread-safe.
#ifndef TOOLS_STANDIN_PPN_SERVERS_H_
#define TOOLS_STANDIN_PPN_SERVERS_H_

#include <cstdint>
#include <string>

#include "tools/standin/ppn_gate.h"
#include "tools/standin/ppn_relay.h"
#include "tools/standin/ppn_stat_server.h"

namespace standin {

struct PpnServerOptions {
  uint16_t gate_udp_port = 0;  // 0 = ephemeral
  uint16_t gate_tcp_port = 0;
  uint16_t gate_fetch_port = 0;
  uint16_t relay_port = 0;
  uint16_t stat_port = 0;
};

class PpnServers {
 public:
  bool Start(const std::string& host, const PpnServerOptions& options, std::string* error);
  void Stop();

  PpnGate& gate() { return gate_; }
  PpnRelay& relay() { return relay_; }
  PpnStatServer& stat() { return stat_; }
  // The transfer-server list naming this gate: "0:host:udp:tcp:fetch".
  std::string ServerList() const;
  // Every recorder on or off (the program keeps them off).
  void SetRecording(bool on);

 private:
  std::string host_;
  PpnStatServer stat_;
  PpnRelay relay_;
  PpnGate gate_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_SERVERS_H_
