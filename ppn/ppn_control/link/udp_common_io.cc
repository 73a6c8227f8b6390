/*
 * Owns the one UDP socket the engine's links share and hands each arriving datagram to a link by
 * handle. createUdpSocket binds the first free port from the configured setting upward and records
 * it in sys_. Links register under their handle, and the command handle goes to the single
 * command_link_ slot. OnPacket sends a fixed set of commands to that slot and otherwise reads the
 * handle from the body according to the command. Close forgets every link and detaches the socket.
 */
#include "ppn/ppn_control/link/udp_common_io.h"

#include <cerrno>

#include "base/util/log.h"
#include "ppn/ppn_control/link/link_base.h"
#include "ppn/ppn_control/ppn_control.h"
#include "ppn/ppn_packets.h"

namespace ppn {

UdpCommonIO::UdpCommonIO(PPNControlImpl* control, Sys* sys) : control_(control), sys_(sys) {}

UdpCommonIO::~UdpCommonIO() { Close(); }

bool UdpCommonIO::createUdpSocket() {
  if (socket_) return true;
  // Example: if the setting is 5000 and 5000 is taken, 5001 is tried next, and so on until
  // kMaxPort is passed.
  for (uint32_t port = sys_->local_udp_common_port_setting;; ++port) {
    if (port > kMaxPort) {
      ZLOG(qbase::kLogError, "[UdpCommonIO::createUdpSocket] udp port limited");
      socket_.reset();
      return false;
    }
    // errno is cleared so that the bind check sees only this attempt's error.
    errno = 0;
    qbase::scoped_refptr<qbase::UdpIO<UdpCommonIO>> sock(
        new qbase::UdpIO<UdpCommonIO>(this, control_->GetEventBase(), static_cast<uint16_t>(port)));
    if (!sock->IsBound() || errno != 0) {
      errno = 0;
      sock->Detach();
      continue;
    }
    socket_ = sock;
    // The bound port is recorded, and it can differ from the setting when that port was busy.
    sys_->local_udp_common_port = socket_->GetLocalPort();
    return true;
  }
}

void UdpCommonIO::RegisterHandler(const std::string& handle, LinkBase* link) {
  if (handle == PPNEventDispatcher::kCommandHandle) {
    command_link_ = link;
    return;
  }
  handlers_[handle] = link;
}

void UdpCommonIO::UnregisterHandler(const std::string& handle, LinkBase* link) {
  if (handle == PPNEventDispatcher::kCommandHandle) {
    command_link_ = nullptr;
    return;
  }
  auto it = handlers_.find(handle);
  // A null link removes whatever is registered; otherwise the entry goes only if it is this link,
  // so a newer link under the same handle stays.
  if (it != handlers_.end() && (!link || it->second == link)) handlers_.erase(it);
}

int UdpCommonIO::Send(uint32_t ip, uint16_t port, const char* data, size_t length) {
  if (!socket_) return 0;
  const int n = socket_->Write(ip, port, data, length);
  // Write failures are reported as 0 bytes sent.
  return n > 0 ? n : 0;
}

uint16_t UdpCommonIO::LocalPort() const { return socket_ ? socket_->GetLocalPort() : 0; }

void UdpCommonIO::OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length) {
  try {
    Header header;
    qbase::Unpack up(data, length);
    header.unmarshal(up);
    const char* body = up.data();
    const size_t body_size = up.size();
    const uint16_t cmd = header.command;
    // These commands go to the command link only when one is registered; otherwise they fall
    // through to the handle lookup.
    if (command_link_ && (cmd == kCmdRegisterAck || cmd == kCmdGetProperties ||
                          cmd == kCmdSetProperties || cmd == kCmdStatCommand ||
                          cmd == kCmdGateKeepaliveAck)) {
      command_link_->OnPacket(ip, port, header, body, body_size);
      return;
    }
    std::string handle;
    qbase::Unpack bu(body, body_size);
    if (cmd == kCmdGetHostAddrAck) {
      GetHostAddressAck ack;
      ack.unmarshal(bu);
      handle = ack.handle;
    } else if (cmd == kCmdHandshakeAck) {
      HandShakeAck ack;
      ack.unmarshal(bu);
      handle = ack.props.Get("ppnhandle");
    } else if (cmd == kCmdHostKeepaliveAck) {
      KeepAliveAck ack;
      ack.unmarshal(bu);
      handle = ack.props.Get("ppnhandle");
    } else {
      // Every other command carries the handle as the body's leading varstr.
      handle = bu.pop_varstr();
    }
    auto it = handlers_.find(handle);
    if (it == handlers_.end()) return;
    // The reference keeps the link alive even if its OnPacket unregisters it.
    qbase::scoped_refptr<LinkBase> keep(it->second);
    keep->OnPacket(ip, port, header, body, body_size);
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogError, "[UdpCommonIO::OnPacket] exception: %s", e.what());
  }
}

void UdpCommonIO::Close() {
  // Registered links are forgotten without being told.
  handlers_.clear();
  command_link_ = nullptr;
  if (socket_) {
    socket_->Detach();
    socket_.reset();
  }
}

}  // namespace ppn
