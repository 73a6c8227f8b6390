/*
 * Runs one handle's search for a way to its peer as a chain of callbacks, all working on the
 * shared SessionData and on `closed_`. The chain goes constructor, then gate TCP connect, then
 * OnConnect sends the address request, then handle_GET_HOST_ADDR_ACK fills the session and picks a
 * strategy. Detection ticks give way to punch ticks, and a received punch or punch exhaustion
 * settles the strategy before onReadyForConnect. Every failure funnels into CloseReport, which
 * acts only once and always records a statistics sample. Timer and socket handlers hold a
 * self-reference so a callback that drops the link cannot destroy it mid-call.
 */
#include "ppn/ppn_control/link/fetch_link.h"

#include <cstdlib>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/udp_common_io.h"
#include "ppn/ppn_control/link/udp_detector.h"
#include "ppn/ppn_control/ppn_control.h"

namespace ppn {

namespace {

// Widens to 64 bits before multiplying, so settings of 4,294,967 ms or more do not wrap; for
// example, 20 gives 20000.
uint64_t Ms(uint32_t ms) { return static_cast<uint64_t>(ms) * 1000; }

}  // namespace

// The timers only take their intervals here. The UDP handler is registered before connectGate, so
// punches for this handle can be dispatched as soon as the gate answers.
FetchLink::FetchLink(PPNControlImpl* control, Sys* sys, SessionData* session, UdpDetector* detector,
                     UdpCommonIO* udp)
    : LinkBase(control, sys),
      session_(session),
      detector_(detector),
      udp_(udp),
      detect_timer_(this, &FetchLink::udp_detect_timeout, Ms(sys->udp_detect_interval), kMaxDetectTries),
      punch_timer_(this, &FetchLink::udp_punch_timeout, Ms(sys->udp_punch_interval), kMaxPunchTries) {
  udp_->RegisterHandler(session->ppnhandle, this);
  RegisterCommands();
  connectGate();
}

// Unregisters under the same handle the constructor used. When `session_` is null nothing was
// looked up by it.
FetchLink::~FetchLink() {
  if (session_) udp_->UnregisterHandler(session_->ppnhandle, this);
  StopTimers();
}

// Only the acknowledgement is dispatched. The request gets a name only so that SendPacket can log
// it by name.
void FetchLink::RegisterCommands() {
  AddHandler(kCmdGetHostAddrAck, "CMD_GET_HOST_ADDR_ACK",
             [this](const Header& h, const std::string& b) { handle_GET_HOST_ADDR_ACK(h, b); });
  AddName(kCmdGetHostAddr, "CMD_GET_HOST_ADDR");
}

std::string FetchLink::Description() const { return session_ ? TransferTypeName(session_->service_type) : "NULL"; }

void FetchLink::StopTimers() {
  gate_ack_timer_.Stop();
  detect_timer_.Stop();
  punch_timer_.Stop();
}

// The acknowledgement timer starts before the client is created, so a connection that never
// completes or never answers ends with kPPNErrTimeout. If creation fails outright, CloseReport
// stops that timer again.
void FetchLink::connectGate() {
  gate_ack_timer_.Start(qbase::TimeDelta::FromMilliseconds(sys_->gate_ack_timeout), this,
                        &FetchLink::gate_ack_timeout);
  if (CreateTcpClient(qbase::IPToString(sys_->gate_ip), sys_->gate_tcp_fetch_port)) return;
  const std::string text =
      qbase::StringPrintf("[FetchLink::connectGate] create tcp client fail, host=%s", session_->FileHostText().c_str());
  ZLOG(qbase::kLogError, "%s", text.c_str());
  CloseReport(kPPNErrCreateClient, text, false);
}

// Local addresses are sent only for FILE transfers, because only those use UDP detection on the
// local network.
void FetchLink::OnConnect() {
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_ || !session_) return;
  GetHostAddress request;
  request.ppnid = sys_->ppnid;
  request.handle = session_->ppnhandle;
  request.service_type = session_->service_type;
  if (session_->service_type == FILE) request.local_addrs = detector_->LocalAddresses();
  SendPacket(kCmdGetHostAddr, request);
}

// Does nothing without a TCP connection. A packing failure is logged and nothing goes out. The
// header's destination id is empty because the gate itself is addressed.
void FetchLink::SendPacket(uint16_t command, const qbase::Marshallable& body) {
  if (!tcp_) return;
  auto name = names_.find(command);
  ZLOG(qbase::kLogDetail, "[ppn::FetchLink::SendPacket]: (%d)%s", command,
       name == names_.end() ? "" : name->second.c_str());
  Header header(command, sys_->ppnid, std::string());
  std::string packet;
  if (!PackPacket(&packet, sys_->cipher.get(), static_cast<int>(sys_->session_method), sys_->session_key, header,
                  body)) {
    ZLOG(qbase::kLogError, "[ppn::FetchLink::SendPacket] exception: pack failed");
    return;
  }
  tcp_->Send(packet.data(), packet.size());
}

// The repeating timer is stopped first, so the gate's silence is reported once.
void FetchLink::gate_ack_timeout() {
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  gate_ack_timer_.Stop();
  const std::string text = "[FetchLink::gate_ack_timeout]";
  ZLOG(qbase::kLogError, "%s", text.c_str());
  CloseReport(kPPNErrTimeout, text, false);
}

std::string FetchLink::PeerLocalText() const {
  std::string text = "[";
  bool first = true;
  for (const PeerLocalAddress& a : session_->peer_local_addrs) {
    if (!first) text += " ";
    first = false;
    text += qbase::StringPrintf("%s:T%u:U%u", qbase::IPToString(a.ip).c_str(), a.tcp_port, a.udp_port);
    if (a.ip == session_->peer_ip && a.tcp_port == session_->peer_port) text += "*";
  }
  return text + "]";
}

// A nonzero result closes with the gate's own code as the error code. The reason text comes from
// error_props if present, otherwise from peer_props.
void FetchLink::handle_GET_HOST_ADDR_ACK(const Header&, const std::string& body) {
  GetHostAddressAck ack;
  ack.unmarshal(qbase::Unpack(body.data(), body.size()));
  if (ack.result != 0) {
    const std::string reason = ack.error_props.Has("reason") ? ack.error_props.Get("reason") : ack.peer_props.Get("reason");
    ZLOG(qbase::kLogError, "[FetchLink::handle_GET_HOST_ADDR_ACK] %s", reason.c_str());
    CloseReport(ack.result, reason, false);
    return;
  }
  gate_ack_timer_.Stop();
  // Set before any of the checks below, so the gate closing its connection afterwards is not
  // treated as a broken link by OnClose.
  answered_ = true;
  session_->host_ip = qbase::StringToIP(ack.host);
  session_->host_port = ack.host_port;
  session_->host_text = session_->service_type == FILE ? ack.host + ":" + std::to_string(ack.host_port) : ack.host;
  if (session_->service_type == FILE) {
    session_->peer_props = ack.peer_props;
    session_->peer_ppnid = ack.peer_props.Get("ppnid");
    // strtoul yields 0 for a missing or non-numeric value, and that 0 becomes the peer's method.
    session_->peer_method = static_cast<uint32_t>(strtoul(ack.peer_props.Get("client_em").c_str(), nullptr, 10));
    session_->peer_pubkey = ack.peer_props.Get("client_pubkey");
    session_->peer_udp_ip = qbase::StringToIP(ack.peer_props.Get("extend_ip"));
    session_->peer_udp_port =
        static_cast<uint16_t>(strtoul(ack.peer_props.Get("extend_port").c_str(), nullptr, 10));
    session_->peer_local_addrs.clear();
    UdpDetector::ParsePeerAddresses(ack.peer_local_addrs, session_.get());
  }
  if (session_->peer_ppnid == sys_->ppnid) {
    const std::string text = qbase::StringPrintf("[FetchLink::handle_GET_HOST_ADDR_ACK] cannot connect self, ppnid=%s",
                                                 sys_->ppnid.c_str());
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrSelf, text, false);
    return;
  }
  // The peer's offered key is shown by fingerprint only.
  ZLOG(qbase::kLogNormal,
       "[FetchLink::handle_GET_HOST_ADDR_ACK] strategy=%d, host=%s, peer_external_addr=%s, peer_local_addr=%s, "
       "handle=%s, peer_em=%d, peer_pubkey=%s",
       static_cast<int>(ack.strategy), session_->FileHostText().c_str(),
       AddressText(session_->peer_udp_ip, session_->peer_udp_port).c_str(), PeerLocalText().c_str(),
       session_->ppnhandle.c_str(), static_cast<int>(session_->peer_method),
       KeyFingerprint(session_->peer_pubkey).c_str());
  // The peer reached this engine before the gate's answer, so this attempt is abandoned through
  // onLinkClose with true instead of CloseReport.
  if (session_->peer_already_connected) {
    ZLOG(qbase::kLogError, "[FetchLink::handle_GET_HOST_ADDR_ACK] peer is faster than gate, handle=%s",
         session_->ppnhandle.c_str());
    control_->onLinkClose(session_->ppnhandle, true);
    return;
  }
  // A peer in timeout_peers already failed punching once, so it goes straight to the relay. Odd
  // strategies 1, 3 and 5 make this side active, meaning it detects. Any other nonzero value, such
  // as 2 or 4, makes it passive: it only waits on the same timer. Strategy 0 means the relay.
  if (ack.strategy != 0 && !sys_->timeout_peers.count(session_->peer_ppnid)) {
    const uint32_t s = ack.strategy;
    session_->connect_strategy = (s == 1 || s == 3 || s == 5) ? kDirectActive : kDirectPassive;
    detect_timer_.Configure(Ms(sys_->udp_detect_interval), kMaxDetectTries);
    detect_timer_.Start();
    if (session_->connect_strategy == kDirectActive) detector_->detect(session_.get());
    return;
  }
  session_->connect_strategy = kConnectRelayByHost;
  qbase::scoped_refptr<SessionData> session = session_;
  control_->onReadyForConnect(session.get(), std::string());
}

// Ticks 1 to 10 repeat detection, on the active side only. Tick 11 (count 11 > 10) switches both
// roles to punching and sends the first burst at once. For that reason udp_punch_try rises once
// per handle.
void FetchLink::udp_detect_timeout() {
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_) return;
  if (detect_timer_.count() > kMaxDetectTries) {
    detect_timer_.Stop();
    ZLOG(qbase::kLogWarning, "[FetchLink::udp_detect_timeout] strategy=%s, peer_local_addr=%s, handle=%s",
         ConnectModeName(session_->connect_strategy), PeerLocalText().c_str(), session_->ppnhandle.c_str());
    punch_timer_.Configure(Ms(sys_->udp_punch_interval), kMaxPunchTries);
    punch_timer_.Start();
    SendPunch(session_->peer_udp_ip, session_->peer_udp_port, session_->peer_ppnid, session_->ppnhandle);
    ++sys_->stat.udp_punch_try;
    session_->sample.is_udp_punch_try = true;
    return;
  }
  if (session_->connect_strategy == kDirectActive) detector_->detect(session_.get());
}

// Punches are packed with method 0 rather than the session's method. Each one goes out kPunchBurst
// (5) times back to back, so a single lost datagram does not lose the round. A packing failure
// sends nothing.
void FetchLink::SendPunch(uint32_t ip, uint16_t port, const std::string& dst_id, const std::string& handle) {
  UDPPunch punch;
  punch.handle = handle;
  Header header(kCmdUdpPunch, sys_->ppnid, dst_id);
  std::string packet;
  if (!PackPacket(&packet, sys_->cipher.get(), 0, std::string(), header, punch)) return;
  for (int i = 0; i < kPunchBurst; ++i) udp_->Send(ip, port, packet.data(), packet.size());
}

// Ticks 1 to 20 send a burst each, and tick 21 gives up. With 20 ms intervals, detection and
// punching together take about 32 ticks, roughly 0.64 s.
void FetchLink::udp_punch_timeout() {
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_) return;
  if (punch_timer_.count() <= kMaxPunchTries) {
    SendPunch(session_->peer_udp_ip, session_->peer_udp_port, session_->peer_ppnid, session_->ppnhandle);
    return;
  }
  punch_timer_.Stop();
  ZLOG(qbase::kLogWarning, "[FetchLink::udp_punch_timeout] peer_external_addr=%s, handle=%s",
       AddressText(session_->peer_udp_ip, session_->peer_udp_port).c_str(), session_->ppnhandle.c_str());
  if (session_->peer_already_connected) {
    ZLOG(qbase::kLogError, "[FetchLink::udp_punch_timeout] peer is faster than gate, handle=%s",
         session_->ppnhandle.c_str());
    control_->onLinkClose(session_->ppnhandle, true);
    return;
  }
  session_->connect_strategy = kConnectRelayByHost;
  // Remembering the peer makes later handles to it skip detection and punching (see the check in
  // handle_GET_HOST_ADDR_ACK).
  sys_->timeout_peers.insert(session_->peer_ppnid);
  qbase::scoped_refptr<SessionData> session = session_;
  control_->onReadyForConnect(session.get(), std::string());
}

// Only punches are expected on this handle's UDP registration; any other command is logged and
// dropped.
void FetchLink::OnPacket(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size) {
  if (header.command != kCmdUdpPunch) {
    ZLOG(qbase::kLogError, "[FetchLink::OnPacket] invalid packet from %s:%d, cmd=%d", qbase::IPToString(ip).c_str(),
         port, header.command);
    return;
  }
  handle_UDP_PUNCH(ip, port, header, body, size);
}

// Filters run in order: closed link, self, ids, source IP, relay already chosen, handle. Only a
// punch passing all of them can change the way. It runs without the engine lock, as the header
// notes.
void FetchLink::handle_UDP_PUNCH(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size) {
  if (closed_ || !session_) return;
  qbase::scoped_refptr<FetchLink> keep(this);
  if (header.src_id == sys_->ppnid) {
    ZLOG(qbase::kLogError, "[FetchLink::handle_UDP_PUNCH] cannot connect self, ppnid=%s", sys_->ppnid.c_str());
    return;
  }
  if (header.src_id != session_->peer_ppnid || header.dst_id != sys_->ppnid) return;
  // Only the peer's own address counts (its port may change on the way).
  if (ip != session_->peer_udp_ip) return;
  // After falling back to the relay, late punches are ignored. The peer may still have taken UDP
  // on hearing this side's punches.
  if (session_->connect_strategy == kConnectRelayByHost) {
    ZLOG(qbase::kLogWarning, "HandleUDPDetect, peer is in timeout_peer_set, peer: %s", header.src_id.c_str());
    return;
  }
  UDPPunch punch;
  punch.unmarshal(qbase::Unpack(body, size));
  if (punch.handle != session_->ppnhandle) return;
  if (port != session_->peer_udp_port) {
    ZLOG(qbase::kLogWarning, "[FetchLink::OnPacket] peer_external_addr changed from %s to %s:%d, ppnhandle=%s",
         AddressText(session_->peer_udp_ip, session_->peer_udp_port).c_str(), qbase::IPToString(ip).c_str(), port,
         session_->ppnhandle.c_str());
    session_->peer_udp_port = port;
    session_->peer_props.Set("extend_ip", qbase::IPToString(ip));
    session_->peer_props.Set("extend_port", qbase::StringPrintf("%u", port));
  }
  // Only the first punch moves the path and is answered (five times); the
  // rest of the peer's burst changes nothing more.
  if (session_->connect_strategy == kDirectUDP) return;
  // Answers before switching, so the peer also hears punches. StopTimers ends both detection and
  // punching, since either may be running when a punch arrives.
  SendPunch(ip, port, header.src_id, punch.handle);
  ZLOG(qbase::kLogNormal, "[FetchLink::handle_UDP_PUNCH] udp punch ok, peer_external_addr=%s:%d",
       qbase::IPToString(ip).c_str(), port);
  session_->connect_strategy = kDirectUDP;
  StopTimers();
  ++sys_->stat.udp_punch_success;
  session_->sample.is_udp_punch_success = true;
  qbase::scoped_refptr<SessionData> session = session_;
  control_->onReadyForConnect(session.get(), std::string());
}

// Reads whole packets until none is complete or the link closed during handling. Any exception
// from reading or handling drops the connection and reports kPPNErrBroken, unless already closed.
void FetchLink::OnInput() {
  if (!tcp_) return;
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  try {
    Header header;
    std::string packet;
    while (tcp_ && !closed_ && tcp_->ReadPacket(&header, &packet)) {
      HandlePacket(static_cast<int>(sys_->session_method), sys_->session_key, header, packet.data(), packet.size());
    }
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogError, "[ppn::FetchLink::OnRead] exception: %s", e.what());
    gate_ack_timer_.Stop();
    tcp_.reset();
    if (!closed_) CloseReport(kPPNErrBroken, "[FetchLink::OnClose]", false);
  }
}

void FetchLink::OnOutput() {
  if (!tcp_) return;
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  tcp_->Flush();
}

// The connection is released in every case. A close counts as failure only before the gate has
// answered.
void FetchLink::OnClose() {
  qbase::scoped_refptr<FetchLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  gate_ack_timer_.Stop();
  tcp_.reset();
  // Once the gate has answered, its connection is no longer needed.
  if (closed_ || answered_) return;
  const std::string text = "[FetchLink::OnClose]";
  ZLOG(qbase::kLogError, "%s", text.c_str());
  CloseReport(kPPNErrBroken, text, false);
}

// Acts once: `closed_` is set before any callback, so re-entrant calls from onLinkClose return at
// the first check.
void FetchLink::CloseReport(uint32_t code, const std::string& text, bool quiet) {
  if (!session_ || closed_) return;
  // A reference is taken only when one already exists. During construction (connectGate failing)
  // the count is zero, and a temporary reference would release it back to zero.
  qbase::scoped_refptr<FetchLink> keep(ref_count() > 0 ? this : nullptr);
  // Holds the session while the control drops the handle, because the sample below is written into
  // it.
  qbase::scoped_refptr<SessionData> session = session_;
  closed_ = true;
  StopTimers();
  if (!quiet) {
    sys_->dispatcher.OnClose(code, text, session->ppnhandle);
    control_->onLinkClose(session->ppnhandle, false);
  }
  FileStatSample& sample = session->sample;
  sample.ppnhandle = session->ppnhandle;
  sample.is_use_proxy = sys_->tcp_proxy != nullptr;
  sample.error_code = code;
  sample.error_msg = text;
  sample.connect_strategy = session->connect_strategy;
  sample.sender_ppnid = sys_->ppnid;
  sample.receiver_ppnid = session->peer_ppnid;
  sample.sender_addr = AddressText(sys_->external_ip, sys_->external_port);
  sample.receiver_addr = AddressText(session->peer_udp_ip, session->peer_udp_port);
  sample.filehost_addr = session->FileHostText();
  sample.finish_time = LocalTimeText();
  sys_->stat.samples.push_back(sample);
  control_->ReportStatistics();
}

}  // namespace ppn
