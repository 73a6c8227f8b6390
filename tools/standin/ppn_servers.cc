/*
 * Starts the statistics server, the relay and the gate as one set, passing the relay's port and
 * the statistics address into the gate's options. ServerList names the gate's three ports, and
 * SetRecording switches all three recorders together.
 */
#include "tools/standin/ppn_servers.h"

namespace standin {

bool PpnServers::Start(const std::string& host, const PpnServerOptions& options,
                       std::string* error) {
  host_ = host;
  if (!stat_.Start(host, options.stat_port, error)) return false;
  PpnRelayOptions relay;
  relay.host = host;
  relay.port = options.relay_port;
  // On any failure, Stop is called on all three parts, including those not yet started, before
  // false is returned.
  if (!relay_.Start(relay, error)) {
    Stop();
    return false;
  }
  PpnGateOptions gate;
  gate.host = host;
  gate.udp_port = options.gate_udp_port;
  gate.tcp_port = options.gate_tcp_port;
  gate.fetch_port = options.gate_fetch_port;
  gate.relay_host = host;
  // Read after the relay has started, so an ephemeral relay_port of 0 reaches the gate as the real
  // bound port.
  gate.relay_port = relay_.port();
  gate.stat_addr = stat_.address();
  if (!gate_.Start(gate, error)) {
    Stop();
    return false;
  }
  return true;
}

void PpnServers::Stop() {
  gate_.Stop();
  relay_.Stop();
  stat_.Stop();
}

std::string PpnServers::ServerList() const {
  return "0:" + host_ + ":" + std::to_string(gate_.udp_port()) + ":" +
         std::to_string(gate_.tcp_port()) + ":" + std::to_string(gate_.fetch_port());
}

void PpnServers::SetRecording(bool on) {
  gate_.recorder().SetEnabled(on);
  relay_.recorder().SetEnabled(on);
  stat_.recorder().SetEnabled(on);
}

}  // namespace standin
