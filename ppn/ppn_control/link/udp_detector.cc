/*
 * Runs local-network detection for sessions: it opens one UDP socket on each local IPv4 address,
 * sends detection requests (201) and answers them (202). Each socket is a ref-counted UdpDetectIO
 * record that owns its UdpIO and passes received datagrams to the detector under the engine lock.
 * The detector checks sender and recipient ids, finds the session by the handle in the body, and
 * compares the sender's own ip:port against the peer's announced local addresses. A match hands
 * the session to the control's onReadyForConnect. createUdpDetectSocket must run before detect,
 * because detect only sends from sockets that are already bound.
 */
#include "ppn/ppn_control/link/udp_detector.h"

#include <cerrno>
#include <cstdlib>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/ppn_control.h"
#include "ppn/ppn_packets.h"

namespace ppn {

namespace {

// Only the console reads it.
uint32_t g_session_limit = 0;

}  // namespace

// |port_| stays 0 until Attach gives the record a bound socket.
UdpDetectIO::UdpDetectIO(UdpDetector* detector, Sys* sys, uint32_t ip) : detector_(detector), sys_(sys), ip_(ip) {}

// Holds a reference to the socket and caches its local port, which Build writes into every packet
// sent from this record.
void UdpDetectIO::Attach(qbase::UdpIO<UdpDetectIO>* socket) {
  socket_ = socket;
  port_ = socket->GetLocalPort();
}

// Detaches the socket from this record before the record goes away.
UdpDetectIO::~UdpDetectIO() {
  if (socket_) socket_->Detach();
}

// The local reference keeps this record alive while the handling runs, even if the handling clears
// the detector's socket list. The engine lock serializes datagrams with other engine work.
void UdpDetectIO::OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length) {
  qbase::scoped_refptr<UdpDetectIO> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  detector_->handlePacket(this, ip, port, data, length);
}

// Returns 0 when no socket was attached; otherwise it returns the result of Write.
int UdpDetectIO::Send(uint32_t ip, uint16_t port, const std::string& bytes) {
  return socket_ ? socket_->Write(ip, port, bytes.data(), bytes.size()) : 0;
}

UdpDetector::UdpDetector(PPNControlImpl* control, Sys* sys) : control_(control), sys_(sys) {}

UdpDetector::~UdpDetector() { CloseSockets(); }

// Other names are ignored; non-numeric text stores 0.
void UdpDetector::ConsoleSet(const std::string& name, const std::string& value) {
  if (name == "session_limit") g_session_limit = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
}

std::string UdpDetector::ConsoleQuery(const std::string& name) {
  // Keys with a dot are not this object's, so the answer is empty.
  if (name.find('.') != std::string::npos) return std::string();
  if (name == "help") return "session_limit\r\n";
  if (name == "session_limit") return qbase::StringPrintf("%u", g_session_limit);
  return std::string();
}

// Dropping the list's references lets each record's destructor detach its socket once nothing else
// holds the record.
void UdpDetector::CloseSockets() { sockets_.clear(); }

// Starts by closing any existing sockets, so a second call rebinds everything. For each local IP
// it tries ports upward from the configured detection port. For example, if 40000 is taken on one
// address, that address gets 40001. It gives up at the first address that runs past 49,999.
bool UdpDetector::createUdpDetectSocket() {
  CloseSockets();
  for (uint32_t ip : sys_->local_ips) {
    const std::string address = qbase::IPToString(ip);
    for (uint32_t port = sys_->udp_detect_port;; ++port) {
      if (port > kMaxPort) {
        ZLOG(qbase::kLogError, "[UdpDetector::createUdpDetectSocket] udp port limited");
        return false;
      }
      // A bind problem is detected through errno as well as IsBound, so errno must be clear before
      // the socket is built.
      errno = 0;
      // The record exists first so the socket can report to it from the moment it is created.
      qbase::scoped_refptr<UdpDetectIO> io(new UdpDetectIO(this, sys_, ip));
      qbase::scoped_refptr<qbase::UdpIO<UdpDetectIO>> sock(
          new qbase::UdpIO<UdpDetectIO>(io.get(), control_->GetEventBase(), static_cast<uint16_t>(port),
                                        address.c_str()));
      // errno is cleared again so the next port's check starts clean, and the failed socket is
      // detached from the record before both references go.
      if (!sock->IsBound() || errno != 0) {
        errno = 0;
        sock->Detach();
        continue;
      }
      // Only a bound socket is attached and kept; the break moves on to the next local address.
      io->Attach(sock.get());
      sockets_.push_back(io);
      break;
    }
  }
  return true;
}

std::vector<std::string> UdpDetector::LocalAddresses() const {
  std::vector<std::string> out;
  for (const auto& io : sockets_) {
    for (const ListenAddress& listen : sys_->local_tcp_listen_addrs) {
      if (listen.ip != io->ip()) continue;
      out.push_back(qbase::StringPrintf("%s:%d:%d", qbase::IPToString(io->ip()).c_str(), listen.port, io->port()));
    }
  }
  return out;
}

void UdpDetector::ParsePeerAddresses(const std::vector<std::string>& texts, SessionData* session) {
  for (const std::string& text : texts) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
      const size_t colon = text.find(':', from);
      // Empty pieces are kept, so "a::b" still counts as three parts.
      parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (parts.size() != 3) continue;
    PeerLocalAddress a;
    a.ip = qbase::StringToIP(parts[0]);
    a.tcp_port = static_cast<uint16_t>(strtoul(parts[1].c_str(), nullptr, 10));
    a.udp_port = static_cast<uint16_t>(strtoul(parts[2].c_str(), nullptr, 10));
    session->peer_local_addrs.push_back(a);
  }
}

// The body carries the handle plus this socket's own ip and port, which the receiver matches
// against the addresses it was told for the peer.
bool UdpDetector::Build(std::string* out, uint16_t command, const std::string& dst_id, const std::string& handle,
                        UdpDetectIO* io) {
  UDPDetect body;
  body.handle = handle;
  body.ip = io->ip();
  body.port = io->port();
  Header header(command, sys_->ppnid, dst_id);
  return PackPacket(out, sys_->cipher.get(), 0, std::string(), header, body);
}

// A packet is built for each socket, because each carries its own ip and port, and it is sent
// twice to every peer address. A packing failure ends the whole round, including the remaining
// sockets.
void UdpDetector::detect(SessionData* session) {
  for (const auto& io : sockets_) {
    std::string packet;
    if (!Build(&packet, kCmdUdpDetect, session->peer_ppnid, session->ppnhandle, io.get())) return;
    for (const PeerLocalAddress& peer : session->peer_local_addrs) {
      io->Send(peer.ip, peer.udp_port, packet);
      io->Send(peer.ip, peer.udp_port, packet);
    }
  }
}

// Unpack errors (std::exception) are logged and the datagram is dropped. Packets sent by this
// node's own id, or not addressed to it, are ignored with a warning.
void UdpDetector::handlePacket(UdpDetectIO* io, uint32_t ip, uint16_t port, const char* data, size_t length) {
  try {
    qbase::Unpack up(data, length);
    Header header;
    header.unmarshal(up);
    // Whatever follows the header is the body for the handler.
    const std::string body(up.data(), up.size());
    if (header.src_id == sys_->ppnid || header.dst_id != sys_->ppnid) {
      ZLOG(qbase::kLogWarning, "[UdpDetector::handlePacket] invalid src_id/dst_id, ignore... %s<-%s : cmd=%d",
           header.dst_id.c_str(), header.src_id.c_str(), header.command);
      return;
    }
    if (header.command == kCmdUdpDetectAck) {
      handle_UDP_DETECT_ACK(body);
    } else if (header.command == kCmdUdpDetect) {
      handle_UDP_DETECT(io, ip, port, header.src_id, body);
    } else {
      ZLOG(qbase::kLogError, "[UdpDetector::handlePacket] invalid packet, %s<-%s : cmd=%d", header.dst_id.c_str(),
           header.src_id.c_str(), header.command);
    }
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogError, "[UdpDetector::handlePacket] exception: %s", e.what());
  }
}

// Passive side. The session must exist, belong to the sending peer, not be connected yet and not
// be relayed by host. It answers twice to the datagram's source address. It connects only when the
// request's self-reported ip and port appear in the peer's local address list; the source address
// is not compared.
void UdpDetector::handle_UDP_DETECT(UdpDetectIO* io, uint32_t ip, uint16_t port, const std::string& src_id,
                                    const std::string& body) {
  UDPDetect request;
  request.unmarshal(qbase::Unpack(body.data(), body.size()));
  auto it = sys_->sessions.find(request.handle);
  if (it == sys_->sessions.end()) return;
  // The reference keeps the session alive through onReadyForConnect even if the sessions map drops
  // it during the call.
  qbase::scoped_refptr<SessionData> session = it->second;
  // Only the peer this handle is meant for.
  if (session->peer_ppnid != src_id) return;
  if (session->peer_already_connected || session->connect_strategy == kConnectRelayByHost) return;
  ZLOG(qbase::kLogNormal, "[UdpDetector::handle_UDP_DETECT] detect ok, I'm server, peer_addr=%s:%d(%s:%d), handle=%s",
       qbase::IPToString(ip).c_str(), port, qbase::IPToString(request.ip).c_str(), request.port,
       request.handle.c_str());
  std::string answer;
  if (!Build(&answer, kCmdUdpDetectAck, src_id, request.handle, io)) return;
  io->Send(ip, port, answer);
  io->Send(ip, port, answer);
  for (const PeerLocalAddress& peer : session->peer_local_addrs) {
    if (peer.ip == request.ip && peer.udp_port == request.port) {
      control_->onReadyForConnect(session.get(), std::string());
      return;
    }
  }
}

// Active side. The answer carries the responder's own socket address, which must equal one of the
// peer's announced local addresses. The matching entry supplies the IP and the TCP port to connect
// to.
void UdpDetector::handle_UDP_DETECT_ACK(const std::string& body) {
  UDPDetect answer;
  answer.unmarshal(qbase::Unpack(body.data(), body.size()));
  auto it = sys_->sessions.find(answer.handle);
  if (it == sys_->sessions.end()) return;
  qbase::scoped_refptr<SessionData> session = it->second;
  if (session->peer_already_connected) return;
  for (const PeerLocalAddress& peer : session->peer_local_addrs) {
    if (peer.ip != answer.ip || peer.udp_port != answer.port) continue;
    ZLOG(qbase::kLogNormal,
         "[UdpDetector::handle_UDP_DETECT_ACK] detect ok, I'm client, peer_addr=%s:%d(%s:%d), handle=%s",
         qbase::IPToString(peer.ip).c_str(), peer.udp_port, qbase::IPToString(answer.ip).c_str(), answer.port,
         answer.handle.c_str());
    // The TCP port is taken because each announced entry pairs a TCP listener with the UDP socket
    // on the same IP.
    session->peer_ip = peer.ip;
    session->peer_port = peer.tcp_port;
    control_->onReadyForConnect(session.get(), std::string());
    return;
  }
}

}  // namespace ppn
