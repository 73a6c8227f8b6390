#include "base/network/nio_base_udp_libevent.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/util/log.h"

namespace qbase {

UdpSock::UdpSock(event_base* base, uint16_t port, const char* ip) : base_(base) {
  sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) {
    ZLOG(kLogError, "qbase::UdpSock: socket() error");
    return;
  }
  const int flags = fcntl(sock_, F_GETFL);
  fcntl(sock_, F_SETFL, (flags == -1 ? 0 : flags) | O_NONBLOCK);
  // No SO_REUSEADDR: on Linux a second UDP socket could then bind the same
  // port and take this one's datagrams.

  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if ((ip && inet_pton(AF_INET, ip, &addr.sin_addr) != 1) ||
      bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ZLOG(kLogError, "qbase::UdpSock: bind() error");
    return;
  }
  bound_ = true;
  const int send_buffer = 8195;
  const int receive_buffer = 32768;
  setsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  if (base_) {
    read_event_ = event_new(base_, sock_, EV_READ | EV_PERSIST, OnEvent, this);
    if (read_event_) event_add(read_event_, nullptr);
  }
}

UdpSock::~UdpSock() {
  if (sock_ < 0) return;
  if (read_event_) {
    event_del(read_event_);
    event_free(read_event_);
  }
  close(sock_);
}

int UdpSock::Write(uint32_t ip, uint16_t port, const void* buffer, size_t length) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(ip);
  ssize_t n;
  do {
    n = sendto(sock_, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
               sizeof(addr));
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  if (!WouldBlock(errno)) ZLOG(kLogError, "qbase::UdpSock: Write(): sendto() error");
  return 0;
}

int UdpSock::Read(uint32_t* ip, uint16_t* port, void* buffer, size_t length) {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  ssize_t n;
  do {
    len = sizeof(addr);
    n = recvfrom(sock_, buffer, length, 0, reinterpret_cast<sockaddr*>(&addr), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (!WouldBlock(errno)) ZLOG(kLogError, "qbase::UdpSock: Read(): recvfrom() error");
    return 0;
  }
  if (ip) *ip = ntohl(addr.sin_addr.s_addr);
  if (port) *port = ntohs(addr.sin_port);
  return static_cast<int>(n);
}

uint16_t UdpSock::GetLocalPort() const {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  if (!bound_ || getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void UdpSock::OnEvent(int, short, void* context) {
  auto* sock = static_cast<UdpSock*>(context);
  if (sock->input_handler_) sock->input_handler_->OnInput();
}

}  // namespace qbase
