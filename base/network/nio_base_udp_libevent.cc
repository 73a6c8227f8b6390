/*
 * Drives a non-blocking IPv4 UDP socket bound in the constructor, with a persistent libevent read
 * event that calls the input handler's OnInput. Read and ReadBatch pull datagrams together with
 * their senders. Write either sends at once or, between HoldWrites and FlushWrites, copies each
 * datagram into held_ and held_bytes_. SendHeld sends those copies in order with sendmmsg, or with
 * one sendto each once the kernel has answered ENOSYS. The no_mmsg flags remember that answer for
 * the socket's whole life.
 */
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

// If socket() fails, sock_ stays negative and the destructor does nothing. If bind fails,
// including when |ip| is not a dotted IPv4 address, the socket stays open with bound_ false and no
// read event, and the destructor closes it.
UdpSock::UdpSock(event_base* base, uint16_t port, const char* ip) : base_(base) {
  sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) {
    ZLOG(kLogError, "qbase::UdpSock: socket() error");
    return;
  }
  const int flags = fcntl(sock_, F_GETFL);
  // When F_GETFL fails (-1), O_NONBLOCK is set on top of no flags rather than on top of -1.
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
  // The buffer sizes are set only on a bound socket, and a failing setsockopt is ignored.
  const int send_buffer = 8195;
  const int receive_buffer = 32768;
  setsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  if (base_) {
    // EV_PERSIST keeps the event armed after each callback. Without a base there is no event, so
    // OnInput is never reported.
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

// Returns |length| when the datagram is held, otherwise sendto's byte count, or 0 when the send
// would block or failed.
int UdpSock::Write(uint32_t ip, uint16_t port, const void* buffer, size_t length) {
  if (holding_) {
    // Flushing when held_ is full keeps it at kMaxHeld entries at most, which SendHeld's
    // fixed-size arrays rely on; holding_ stays true afterwards.
    if (held_.size() == kMaxHeld) SendHeld();
    // An offset is stored rather than a pointer because resize may move the buffer. For example,
    // holding 10 then 20 bytes gives offsets 0 and 10 and a 30-byte held_bytes_.
    const size_t offset = held_bytes_.size();
    held_bytes_.resize(offset + length);
    if (length) std::memcpy(held_bytes_.data() + offset, buffer, length);
    held_.push_back(Held{ip, port, offset, length});
    return static_cast<int>(length);
  }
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
  // Would-block and real errors both return 0; only errors that WouldBlock does not accept are
  // logged.
  if (n >= 0) return static_cast<int>(n);
  if (!WouldBlock(errno)) ZLOG(kLogError, "qbase::UdpSock: Write(): sendto() error");
  return 0;
}

int UdpSock::Read(uint32_t* ip, uint16_t* port, void* buffer, size_t length) {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  ssize_t n;
  do {
    // recvfrom overwrites len, so it is reset before every retry after EINTR.
    len = sizeof(addr);
    n = recvfrom(sock_, buffer, length, 0, reinterpret_cast<sockaddr*>(&addr), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (!WouldBlock(errno)) ZLOG(kLogError, "qbase::UdpSock: Read(): recvfrom() error");
    return 0;
  }
  // The sender is stored only when a datagram was read, and either pointer may be null.
  if (ip) *ip = ntohl(addr.sin_addr.s_addr);
  if (port) *port = ntohs(addr.sin_port);
  return static_cast<int>(n);
}

int UdpSock::ReadBatch(Slot* slots, int count) {
  if (count <= 0) return 0;
  if (!no_mmsg_read_) {
    constexpr int kMax = 64;
    // At most 64 datagrams per call, the size of the stack arrays, so the caller sees at most 64
    // even when |count| is larger.
    if (count > kMax) count = kMax;
    mmsghdr messages[kMax];
    iovec vectors[kMax];
    sockaddr_in addresses[kMax];
    std::memset(messages, 0, sizeof(mmsghdr) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      vectors[i].iov_base = slots[i].data;
      vectors[i].iov_len = slots[i].capacity;
      messages[i].msg_hdr.msg_name = &addresses[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
      // MSG_DONTWAIT with a null timeout returns as soon as the queue is empty, so n may be below
      // |count|.
      n = recvmmsg(sock_, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      for (int i = 0; i < n; ++i) {
        const size_t got = messages[i].msg_len;
        // With a single iovec the kernel stores no more than capacity bytes, so the clamp keeps
        // length within the slot.
        slots[i].length = got < slots[i].capacity ? got : slots[i].capacity;
        slots[i].ip = ntohl(addresses[i].sin_addr.s_addr);
        slots[i].port = ntohs(addresses[i].sin_port);
      }
      return n;
    }
    // Only ENOSYS falls through. It switches this call and every later one to one Read per
    // datagram; every other error returns 0.
    if (errno != ENOSYS) {
      if (!WouldBlock(errno)) ZLOG(kLogError, "qbase::UdpSock: ReadBatch(): recvmmsg() error");
      return 0;
    }
    no_mmsg_read_ = true;
  }
  int got = 0;
  // The fallback loop stops at the first Read that returns 0 and reports how many slots were
  // filled before it.
  for (; got < count; ++got) {
    Slot& slot = slots[got];
    const int n = Read(&slot.ip, &slot.port, slot.data, slot.capacity);
    if (n <= 0) break;
    slot.length = static_cast<size_t>(n);
  }
  return got;
}

void UdpSock::FlushWrites() {
  // holding_ is cleared first, so Writes made after the flush go straight to the kernel.
  holding_ = false;
  SendHeld();
}

void UdpSock::SendHeld() {
  size_t next = 0;
  const size_t total = held_.size();
  if (!no_mmsg_write_) {
    mmsghdr messages[kMaxHeld];
    iovec vectors[kMaxHeld];
    sockaddr_in addresses[kMaxHeld];
    // total is at most kMaxHeld (Write flushes at that size), so the arrays are large enough, and
    // only the used entries are zeroed.
    std::memset(messages, 0, sizeof(mmsghdr) * total);
    std::memset(addresses, 0, sizeof(sockaddr_in) * total);
    for (size_t i = 0; i < total; ++i) {
      const Held& h = held_[i];
      addresses[i].sin_family = AF_INET;
      addresses[i].sin_port = htons(h.port);
      addresses[i].sin_addr.s_addr = htonl(h.ip);
      vectors[i].iov_base = held_bytes_.data() + h.offset;
      vectors[i].iov_len = h.length;
      messages[i].msg_hdr.msg_name = &addresses[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg may send only part of the batch. Each pass resumes at |next|, and an EINTR retries
    // the same position.
    while (next < total) {
      const int n = sendmmsg(sock_, messages + next, static_cast<unsigned>(total - next), MSG_NOSIGNAL);
      if (n > 0) {
        next += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == ENOSYS) {
        no_mmsg_write_ = true;
        break;
      } else {
        // The first one was refused: dropped, as sendto would drop it.
        if (n < 0 && !WouldBlock(errno)) ZLOG(kLogError, "qbase::UdpSock: FlushWrites(): sendmmsg() error");
        // A zero return, or an error other than EINTR or ENOSYS, drops the datagram at |next|. For
        // example, if 5 are held and the third is refused, the first two are sent, the third is
        // skipped and the loop resumes at the fourth.
        ++next;
      }
    }
  }
  // Here only datagrams left by an ENOSYS remain. holding_ is cleared so that Write sends them
  // instead of holding them again, and then restored, so a flush started from a held Write keeps
  // holding.
  const bool holding = holding_;
  holding_ = false;
  for (; next < total; ++next) {
    const Held& h = held_[next];
    Write(h.ip, h.port, held_bytes_.data() + h.offset, h.length);
  }
  holding_ = holding;
  held_.clear();
  held_bytes_.clear();
}

uint16_t UdpSock::GetLocalPort() const {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  // Returns 0 when the socket never bound or getsockname fails.
  if (!bound_ || getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void UdpSock::OnEvent(int, short, void* context) {
  auto* sock = static_cast<UdpSock*>(context);
  // Nothing is read here. With no handler the datagram stays queued and the level-triggered event
  // fires again on the next loop pass.
  if (sock->input_handler_) sock->input_handler_->OnInput();
}

}  // namespace qbase
