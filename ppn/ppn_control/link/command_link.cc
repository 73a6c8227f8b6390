/*
 * Runs CommandLink's registration state machine. RegisterPPN sends register requests to the gate
 * over the shared UDP socket on a backoff timer and, once those tries are spent, opens a TCP
 * client that must register before tcp_register_timeout. handle_REGISTER_ACK moves to kRegistered,
 * copies the gate's addresses and cipher into Sys and starts keep-alives; KepplaliveTimeout starts
 * registration over after two silent intervals. Incoming packets are deciphered with the key
 * KeyFor picks per command and go to the handlers RegisterCommands adds. Timer and TCP callbacks
 * take the engine lock and hold a reference to the link while they run.
 */
#include "ppn/ppn_control/link/command_link.h"

#include <cstdlib>
#include <ctime>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/udp_common_io.h"
#include "ppn/ppn_control/ppn_control.h"

namespace ppn {

namespace {

// Multiplies in 64 bits, so 5,000,000 gives 5,000,000,000 without wrapping.
uint64_t Ms(uint32_t ms) { return static_cast<uint64_t>(ms) * 1000; }

// Base 10; text without leading digits gives 0, and "12ab" gives 12.
uint32_t ToU32(const std::string& text) { return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10)); }

}  // namespace

// With the shipped five tries, the tests see UDP requests at 0, 1, 2, 4, 7 and 12 intervals and
// the switch to TCP at 19.
CommandLink::CommandLink(PPNControlImpl* control, Sys* sys, UdpCommonIO* udp)
    : LinkBase(control, sys),
      udp_(udp),
      udp_register_timer_(this, &CommandLink::udp_register_timeout, Ms(sys->udp_register_interval), 1.5f,
                          sys->udp_register_tries),
      keepalive_retry_timer_(this, &CommandLink::keepalive_retry_timeout, Ms(sys->gate_keepalive_retry_interval),
                             1.2f, 5) {
  // Routes command datagrams from the shared socket to OnPacket; the destructor removes the route
  // before resetting.
  udp_->RegisterHandler(PPNEventDispatcher::kCommandHandle, this);
  RegisterCommands();
  // Leaves the link in kUnregister with every timer stopped; nothing is sent until RegisterPPN.
  Reset();
}

CommandLink::~CommandLink() {
  udp_->UnregisterHandler(PPNEventDispatcher::kCommandHandle, this);
  Reset();
}

void CommandLink::RegisterCommands() {
  AddHandler(kCmdRegisterAck, "CMD_REGISTER_ACK",
             [this](const Header& h, const std::string& b) { handle_REGISTER_ACK(h, b); });
  AddHandler(kCmdGateKeepaliveAck, "CMD_GATE_KEEPALIVE_ACK",
             [this](const Header& h, const std::string& b) { handle_KEEPALIVE_ACK(h, b); });
  AddHandler(kCmdGetProperties, "CMD_GET_PROPERTIES",
             [this](const Header& h, const std::string& b) { handle_PROPERTIES(h, b, false); });
  AddHandler(kCmdSetProperties, "CMD_SET_PROPERTIES",
             [this](const Header& h, const std::string& b) { handle_PROPERTIES(h, b, true); });
  AddHandler(kCmdStatCommand, "CMD_STAT_COMMAND",
             [this](const Header& h, const std::string& b) { handle_STAT_COMMAND(h, b); });
  // These commands get a name but no handler here.
  AddName(kCmdRegister, "CMD_REGISTER");
  AddName(kCmdUnregister, "CMD_UNREGISTER");
  AddName(kCmdUnregisterAck, "CMD_UNREGISTER_ACK");
  AddName(kCmdGateKeepalive, "CMD_GATE_KEEPALIVE");
  AddName(kCmdSetPropertiesAck, "CMD_SET_PROPERTIES_ACK");
  AddName(kCmdGetPropertiesAck, "CMD_GET_PROPERTIES_ACK");
}

std::string CommandLink::ConsoleQuery(const std::string& name) {
  // A dotted name, like any unknown name, gets the empty answer.
  if (name.find('.') != std::string::npos) return std::string();
  if (name == "help") return "type\r\nstatus\r\ngate_rtt\r\n";
  if (name == "type") return tcp_ ? "TCP" : "UDP";
  if (name == "status") {
    switch (state_.load()) {
      case kUnregister:
        return "unregister";
      case kRegistering:
        return "registering";
      case kRegistered:
        return "registered";
      default:
        return "[unknown]";
    }
  }
  if (name == "gate_rtt") return qbase::StringPrintf("%u", gate_rtt_);
  return std::string();
}

void CommandLink::Reset() {
  state_ = kUnregister;
  silent_ = false;
  refused_ = false;
  tcp_.reset();
  // Resetting last_recv_ to now means the next keep-alive check measures silence from this point.
  state_stamp_ = static_cast<uint64_t>(time(nullptr));
  last_recv_ = TickMs();
  udp_register_timer_.Stop();
  tcp_register_timer_.Stop();
  keepalive_timer_.Stop();
  keepalive_retry_timer_.Stop();
}

PPNNotify* CommandLink::Notify() const { return sys_->dispatcher.Find(PPNEventDispatcher::kCommandHandle); }

void CommandLink::ReportUnregister(uint32_t code, const std::string& text) {
  // When no notify is registered under the command handle, nothing is reported.
  if (PPNNotify* notify = Notify()) notify->OnUnregister(code, text);
}

bool CommandLink::CreateGateClient() {
  return CreateTcpClient(qbase::IPToString(sys_->gate_ip), sys_->gate_tcp_cmd_port);
}

void CommandLink::StartTcpRegisterTimer() {
  tcp_register_timer_.Start(qbase::TimeDelta::FromMilliseconds(sys_->tcp_register_timeout), this,
                            &CommandLink::tcp_register_timeout);
}

// Does not Reset: the automatic restarts call Reset first. Clearing refused_ lets a refusal in
// this new round be reported, and Configure reloads the intervals and tries from Sys.
void CommandLink::RegisterPPN() {
  state_ = kUnregister;
  silent_ = false;
  refused_ = false;
  udp_register_timer_.Configure(Ms(sys_->udp_register_interval), sys_->udp_register_tries);
  keepalive_retry_timer_.Configure(Ms(sys_->gate_keepalive_retry_interval), 5);
  if (!sys_->force_tcp_register) {
    udp_register_timer_.Start();
    // Without a local port yet, the first request waits for the first timer tick.
    if (udp_->LocalPort() != 0) sendRegisterReq();
    return;
  }
  if (CreateGateClient()) {
    StartTcpRegisterTimer();
    return;
  }
  const std::string text = "[CommandLink::RegisterPPN] create tcp client fail";
  ZLOG(qbase::kLogError, "%s", text.c_str());
  ReportUnregister(kPPNErrCreateClient, text);
}

void CommandLink::Unregister() {
  // Taken before Reset drops tcp_; afterwards the text would always be "UDP".
  const std::string type = tcp_ ? "TCP" : "UDP";
  Reset();
  ReportUnregister(kPPNOk, type);
}

void CommandLink::sendRegisterReq() {
  ZLOG(qbase::kLogDetail, "[ppn::CommandLink::sendRegisterReq]");
  Register request;
  request.props.Set("version", "65537");
  request.props.Set("method", qbase::StringPrintf("%u", sys_->register_method));
  request.props.Set("public_key", sys_->public_key);
  request.local_ips = sys_->local_ips;
  request.offered_method = sys_->offered_method;
  request.offered_key = sys_->offered_pubkey;
  // Method 0 with an empty key; the ack is later deciphered under register_method and register_key
  // (see KeyFor).
  SendPacket(0, std::string(), kCmdRegister, request);
  state_ = kRegistering;
}

void CommandLink::sendGateKeepalive() {
  ZLOG(qbase::kLogDetail, "[ppn::CommandLink::sendGateKeepalive]");
  KeepAlive keepalive;
  keepalive.time = TickMs();
  SendPacket(static_cast<int>(sys_->session_method), sys_->session_key, kCmdGateKeepalive, keepalive);
}

// Whenever a TCP client exists, every packet goes on it; otherwise it goes to
// gate_ip:gate_udp_cmd_port. A pack failure drops the packet with no retry.
void CommandLink::SendPacket(int method, const std::string& key, uint16_t command, const qbase::Marshallable& body) {
  Header header(command, sys_->ppnid, std::string());
  std::string packet;
  if (!PackPacket(&packet, sys_->cipher.get(), method, key, header, body)) {
    ZLOG(qbase::kLogError, "[ppn::CommandLink::SendPacket] exception: pack failed, command=%d", command);
    return;
  }
  if (tcp_) {
    tcp_->Send(packet.data(), packet.size());
    return;
  }
  udp_->Send(sys_->gate_ip, sys_->gate_udp_cmd_port, packet.data(), packet.size());
}

void CommandLink::KeyFor(uint16_t command, int* method, std::string* key) const {
  // The statistics server's command uses the statistics cipher, the register ack the registration
  // cipher, and everything else the session cipher.
  if (command == kCmdStatCommand) {
    *method = static_cast<int>(sys_->stat_method);
    *key = sys_->stat_key;
  } else if (command == kCmdRegisterAck) {
    *method = static_cast<int>(sys_->register_method);
    *key = sys_->register_key;
  } else {
    *method = static_cast<int>(sys_->session_method);
    *key = sys_->session_key;
  }
}

void CommandLink::udp_register_timeout() {
  // The reference keeps the link alive through Reset and the notify calls below.
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // Nothing more to try: registration succeeded, or the TCP path has taken over.
  if (state_ == kRegistered || tcp_) {
    udp_register_timer_.Stop();
    return;
  }
  // Once more ticks have passed than the configured maximum, UDP is abandoned for TCP.
  if (udp_register_timer_.count() > udp_register_timer_.maximum()) {
    udp_register_timer_.Stop();
    ZLOG(qbase::kLogWarning, "[CommandLink::udp_register_timeout] try to switch to TCP");
    if (CreateGateClient()) {
      StartTcpRegisterTimer();
      return;
    }
    const std::string text = "[CommandLink::udp_register_timeout] create tcp client fail";
    ZLOG(qbase::kLogError, "%s", text.c_str());
    ReportUnregister(kPPNErrCreateClient, text);
    return;
  }
  sendRegisterReq();
}

void CommandLink::tcp_register_timeout() {
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // Reports the timeout, then starts again from UDP. silent_ is set after RegisterPPN clears it,
  // so the later success is not reported again.
  Reset();
  const std::string text = "[CommandLink::tcp_register_timeout]";
  ZLOG(qbase::kLogError, "%s", text.c_str());
  ReportUnregister(kPPNErrTimeout, text);
  RegisterPPN();
  silent_ = true;
}

void CommandLink::OnConnect() {
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // Once connected, the request goes over TCP, because SendPacket prefers tcp_.
  udp_register_timer_.Stop();
  if (tcp_) sendRegisterReq();
}

void CommandLink::handle_REGISTER_ACK(const Header&, const std::string& body) {
  RegisterAck ack;
  // A malformed body throws; OnPacket and OnInput catch it.
  ack.unmarshal(qbase::Unpack(body.data(), body.size()));
  // Any answer, a refusal included, ends the round, so a refused node stops retrying and stays
  // kRegistering.
  udp_register_timer_.Stop();
  tcp_register_timer_.Stop();
  if (ack.result != 0) {
    if (refused_) {
      ZLOG(qbase::kLogDetail, "[CommandLink::handle_REGISTER_ACK] refusal of a repeated request, already reported");
      return;
    }
    refused_ = true;
    const std::string text = qbase::StringPrintf("[CommandLink::handle_REGISTER_ACK] %s", ack.props.Get("reason").c_str());
    ZLOG(qbase::kLogError, "%s", text.c_str());
    ReportUnregister(ack.result, text);
    return;
  }
  // A slow answer can cross a repeated request: the second answer refreshes
  // what the gate says but is not another registration to report.
  const bool already_registered = state_ == kRegistered;
  state_ = kRegistered;
  state_stamp_ = static_cast<uint64_t>(time(nullptr));
  sys_->register_second = ack.second;
  sys_->external_ip = qbase::StringToIP(ack.props.Get("extend_ip"));
  sys_->external_port = static_cast<uint16_t>(ToU32(ack.props.Get("extend_port")));
  sys_->gate_id = ack.props.Get("gate_id");
  const std::string method = ack.props.Get("session_method");
  // Without "session_method" the earlier session cipher stays.
  if (!method.empty()) {
    sys_->session_method = ToU32(method);
    sys_->session_key = ack.props.Get("session_key");
  }
  const std::string stat = ack.props.Get("ppn_stat_addr");
  const size_t colon = stat.find(':');
  if (colon != std::string::npos && colon > 0 && colon + 1 < stat.size() &&
      stat.find(':', colon + 1) == std::string::npos) {
    sys_->stat_ip = qbase::StringToIP(stat.substr(0, colon));
    sys_->stat_port = static_cast<uint16_t>(ToU32(stat.substr(colon + 1)));
    sys_->stat_addr = stat;
    sys_->stat_key = stat;
  }
  const char* type = tcp_ ? "TCP" : "UDP";
  ZLOG(qbase::kLogDetail,
       "[CommandLink::handle_REGISTER_ACK] ppnid=%s, self_external_addr=%s:%d, stat_server_addr=%s:%d, type=%s",
       sys_->ppnid.c_str(), qbase::IPToString(sys_->external_ip).c_str(), sys_->external_port,
       qbase::IPToString(sys_->stat_ip).c_str(), sys_->stat_port, type);
  // A repeated ack leaves a running keep-alive period untouched.
  if (!keepalive_timer_.IsRunning()) {
    keepalive_timer_.Start(qbase::TimeDelta::FromMilliseconds(sys_->gate_keepalive_interval), this,
                           &CommandLink::KepplaliveTimeout);
  }
  // Reported once: not after an automatic re-registration, and not for a crossing second ack.
  if (!silent_ && !already_registered) {
    if (PPNNotify* notify = Notify()) notify->OnRegister(kPPNOk, type);
  }
}

void CommandLink::KepplaliveTimeout() {
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // Unsigned subtraction stays right across tick wraparound. With a 1000 ms interval, up to 2000
  // ms of silence still counts as alive.
  const uint32_t diff = TickMs() - last_recv_;
  if (diff <= 2 * sys_->gate_keepalive_interval) {
    sendGateKeepalive();
    // Only UDP keep-alives are resent on a backoff.
    if (!tcp_) keepalive_retry_timer_.Start();
    return;
  }
  ZLOG(qbase::kLogWarning, "[CommandLink::KepplaliveTimeout] diff=%dms, link_type=%s, auto reconnect",
       static_cast<int>(diff), tcp_ ? "TCP" : "UDP");
  Reset();
  ++sys_->stat.keepalive_timeout_register;
  RegisterPPN();
  // Marks the coming re-registration as not to be reported.
  silent_ = true;
}

void CommandLink::keepalive_retry_timeout() {
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // At most five resends, and only while registered over UDP.
  if (state_ == kRegistered && !tcp_ && keepalive_retry_timer_.count() <= 5) {
    sendGateKeepalive();
  } else {
    keepalive_retry_timer_.Stop();
  }
}

void CommandLink::handle_KEEPALIVE_ACK(const Header&, const std::string& body) {
  ZLOG(qbase::kLogDetail, "[ppn::CommandLink::handle_KEEPALIVE_ACK]");
  KeepAliveAck ack;
  ack.unmarshal(qbase::Unpack(body.data(), body.size()));
  // Any answer stops the resends, even one that arrives while not registered.
  keepalive_retry_timer_.Stop();
  if (state_ != kRegistered) return;
  const uint32_t now = TickMs();
  // Falls back to 1 when now is not later than ack.second, so after an answer gate_rtt_ is never
  // 0.
  gate_rtt_ = now > ack.second ? now - ack.second : 1;
  const std::string ip = ack.props.Get("extend_ip");
  const std::string port = ack.props.Get("extend_port");
  // The external address changes only when both parts are present.
  if (!ip.empty() && !port.empty()) {
    sys_->external_ip = qbase::StringToIP(ip);
    sys_->external_port = static_cast<uint16_t>(ToU32(port));
  }
}

void CommandLink::handle_PROPERTIES(const Header&, const std::string& body, bool set) {
  if (set) ZLOG(qbase::kLogDetail, "[ppn::CommandLink::handle_SET_PROPERTIES]");
  if (state_ != kRegistered) return;
  GetProperties request;
  request.unmarshal(qbase::Unpack(body.data(), body.size()));
  // The answer echoes the request's keys and names; the control fills in or applies the values,
  // and the answer goes back under the session cipher.
  GetProperties answer(true);
  answer.props = request.props;
  answer.names = request.names;
  if (set) {
    control_->SetDebugInfo(answer.props.props);
  } else {
    control_->QueryDebugInfo(answer.props.props);
  }
  SendPacket(static_cast<int>(sys_->session_method), sys_->session_key,
             set ? kCmdSetPropertiesAck : kCmdGetPropertiesAck, answer);
}

void CommandLink::handle_STAT_COMMAND(const Header&, const std::string& body) {
  ZLOG(qbase::kLogDetail, "[ppn::CommandLink::handle_STAT_COMMAND]");
  if (state_ != kRegistered) return;
  KeepAlive command;
  command.unmarshal(qbase::Unpack(body.data(), body.size()));
}

void CommandLink::OnPacket(uint32_t ip, uint16_t, const Header& header, const char* body, size_t size) {
  // Only the gate or a known statistics server is heard; the port is not checked. A stat_ip of 0
  // means no statistics server yet.
  if (ip != sys_->gate_ip && (sys_->stat_ip == 0 || ip != sys_->stat_ip)) return;
  qbase::scoped_refptr<CommandLink> keep(this);
  // Set before decoding, so any datagram from these addresses counts as life for the keep-alive
  // check.
  last_recv_ = TickMs();
  try {
    int method = 0;
    std::string key;
    KeyFor(header.command, &method, &key);
    HandlePacket(method, key, header, body, size);
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogError, "[ppn::CommandLink::OnPacket] exception: %s", e.what());
  }
}

void CommandLink::OnInput() {
  if (!tcp_) return;
  qbase::scoped_refptr<CommandLink> keep(this);
  last_recv_ = TickMs();
  qbase::AutoLock lock(sys_->engine_lock);
  try {
    Header header;
    std::string packet;
    // tcp_ is checked again on each pass because a handler may reset the link.
    while (tcp_ && tcp_->ReadPacket(&header, &packet)) {
      int method = 0;
      std::string key;
      KeyFor(header.command, &method, &key);
      HandlePacket(method, key, header, packet.data(), packet.size());
    }
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogError, "[ppn::CommandLink::OnRead] exception: %s", e.what());
    // A packet that fails to decode closes the link as if the connection broke.
    CloseLocked();
  }
}

void CommandLink::OnOutput() {
  if (!tcp_) return;
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  tcp_->Flush();
}

void CommandLink::OnClose() {
  qbase::scoped_refptr<CommandLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  CloseLocked();
}

void CommandLink::CloseLocked() {
  // Taken before Reset. A link that never registered reports the gate unreachable and stops; a
  // registered one reports a broken link and re-registers silently.
  const uint32_t was = state_.load();
  Reset();
  if (was != kRegistered) {
    const std::string text = "[CommandLink::OnClose] connect gate fail";
    ZLOG(qbase::kLogError, "%s", text.c_str());
    ReportUnregister(kPPNErrGateUnreachable, text);
    return;
  }
  const std::string text = "[CommandLink::OnClose] connection broken";
  ZLOG(qbase::kLogError, "%s", text.c_str());
  ReportUnregister(kPPNErrBroken, text);
  RegisterPPN();
  silent_ = true;
}

void CommandLink::ReportStatistics() {
  // A port of 65535 also counts as unusable. Only the newest sample is sent, and samples are never
  // removed here.
  if (sys_->stat_ip == 0 || sys_->stat_port == 0 || sys_->stat_port == 65535 || sys_->stat.samples.empty()) return;
  std::string sample;
  try {
    qbase::PackBuffer buffer;
    qbase::Pack pk(buffer);
    sys_->stat.samples.back().marshal(pk);
    sample.assign(pk.data(), pk.size());
  } catch (const std::exception&) {
    // If marshalling throws, the report still goes out with an empty sample.
    sample.clear();
  }
  KeepAlive report;
  report.props.Set("file_stat_sample", sample);
  report.time = static_cast<uint32_t>(NowMs());
  Header header(kCmdStatReport, sys_->ppnid, std::string());
  std::string packet;
  if (!PackPacket(&packet, sys_->cipher.get(), static_cast<int>(sys_->stat_method), sys_->stat_key, header, report))
    return;
  // Sent straight over UDP to the statistics server, even while the gate link is on TCP.
  udp_->Send(sys_->stat_ip, sys_->stat_port, packet.data(), packet.size());
}

}  // namespace ppn
