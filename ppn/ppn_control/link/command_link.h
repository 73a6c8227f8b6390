// The node's control channel to the gate: registers the node (over the
// shared UDP socket, falling back to TCP), keeps the registration alive,
// re-registers by itself after silence or a broken TCP connection, answers
// the gate's property queries through the control's debug console and sends
// transfer statistics to the statistics server.
//
// Results go to the notify the control registered under "COMMAND_HANDLE":
// OnRegister (0, "UDP"/"TCP") and OnUnregister (code, text).
//
// Engine thread only. Timer handlers and TCP socket events hold the engine
// lock; datagrams from the shared socket (OnPacket) arrive without it.
#ifndef PPN_PPN_CONTROL_LINK_COMMAND_LINK_H_
#define PPN_PPN_CONTROL_LINK_COMMAND_LINK_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "base/framework/timer.h"
#include "ppn/ppn_control/link/link_base.h"
#include "ppn/ppn_control/link/retry_timer.h"

namespace ppn {

class UdpCommonIO;

class CommandLink : public LinkBase {
 public:
  enum State : uint32_t { kUnregister = 0, kRegistering = 1, kRegistered = 2 };

  CommandLink(PPNControlImpl* control, Sys* sys, UdpCommonIO* udp);
  ~CommandLink() override;

  const char* name() const override { return "PPN.CommandLink"; }
  void ConsoleSet(const std::string&, const std::string&) override {}
  // "help", "type", "status", "gate_rtt".
  std::string ConsoleQuery(const std::string& name) override;

  void OnPacket(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size) override;
  void CloseReport(uint32_t, const std::string&, bool) override {}
  void RegisterCommands() override;

  void OnConnect() override;
  void OnClose() override;
  void OnInput() override;
  void OnOutput() override;

  // Starts (or restarts) registration.
  void RegisterPPN();
  // Resets and reports OnUnregister (0, "UDP"/"TCP"); nothing is sent.
  void Unregister();
  // State 0, silent cleared, TCP dropped, stamps now, timers stopped.
  void Reset();
  // Sends the newest transfer sample to the statistics server (when its
  // address is known and a sample exists).
  void ReportStatistics();

  // Any thread may read the state.
  uint32_t state() const { return state_.load(); }
  // Seconds since 1970 at the last reset or registration.
  uint64_t state_stamp() const { return state_stamp_; }
  uint32_t gate_rtt() const { return gate_rtt_; }

 private:
  void sendRegisterReq();
  void sendGateKeepalive();
  // Frames and sends over TCP when there is a stream, else UDP to the gate.
  void SendPacket(int method, const std::string& key, uint16_t command, const qbase::Marshallable& body);
  // The cipher a packet from the gate or the statistics server uses.
  void KeyFor(uint16_t command, int* method, std::string* key) const;
  bool CreateGateClient();
  void StartTcpRegisterTimer();
  PPNNotify* Notify() const;
  void ReportUnregister(uint32_t code, const std::string& text);
  void CloseLocked();

  void udp_register_timeout();
  void tcp_register_timeout();
  void KepplaliveTimeout();
  void keepalive_retry_timeout();

  void handle_REGISTER_ACK(const Header& header, const std::string& body);
  void handle_KEEPALIVE_ACK(const Header& header, const std::string& body);
  void handle_PROPERTIES(const Header& header, const std::string& body, bool set);
  void handle_STAT_COMMAND(const Header& header, const std::string& body);

  UdpCommonIO* udp_;
  uint32_t last_recv_ = 0;
  std::atomic<uint32_t> state_{kUnregister};
  uint32_t gate_rtt_ = 0;
  uint64_t state_stamp_ = 0;
  bool silent_ = false;
  // The gate refused this round of register requests; a refusal of a
  // repeated request that crossed it is not reported again.
  bool refused_ = false;
  BackoffRetryTimer<CommandLink> udp_register_timer_;
  qbase::RepeatingTimer<CommandLink> tcp_register_timer_;
  qbase::RepeatingTimer<CommandLink> keepalive_timer_;
  BackoffRetryTimer<CommandLink> keepalive_retry_timer_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_COMMAND_LINK_H_
