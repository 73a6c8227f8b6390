// Non-blocking IPv4 UDP socket on an I/O message loop's libevent base.
// Created, used and destroyed on the loop's thread.
#ifndef BASE_NETWORK_NIO_BASE_UDP_LIBEVENT_H_
#define BASE_NETWORK_NIO_BASE_UDP_LIBEVENT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/network/nio_base.h"

struct event;
struct event_base;

namespace qbase {

// Binds to |ip| (any address when null) and |port| (0: an ephemeral port) and
// reports each readable event to the input handler's OnInput. Addresses and
// ports are in host order (see base/network/net_address.h).
class UdpSock {
 public:
  UdpSock(event_base* base, uint16_t port, const char* ip = nullptr);
  virtual ~UdpSock();
  UdpSock(const UdpSock&) = delete;
  UdpSock& operator=(const UdpSock&) = delete;

  // Who hears OnInput (null: nobody; datagrams stay queued).
  void SetInputHandler(NIOInputAbleInterface* handler) { input_handler_ = handler; }

  // sendto(): bytes sent, 0 when it would block or failed (logged). While
  // writes are held (below) the datagram is copied, |length| is returned and
  // the kernel sees it at the next FlushWrites.
  int Write(uint32_t ip, uint16_t port, const void* buffer, size_t length);
  // recvfrom(): bytes read (a datagram longer than |length| is cut), 0 when
  // nothing is waiting or on error; the sender's address and port go to
  // |ip| and |port|.
  int Read(uint32_t* ip, uint16_t* port, void* buffer, size_t length);

  // One datagram of a batched read: |data| holds |capacity| bytes; after
  // ReadBatch |length| is the datagram's size (cut to |capacity|) and
  // |ip|, |port| its sender.
  struct Slot {
    char* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
  };
  // Reads up to |count| waiting datagrams in one call (recvmmsg; one
  // recvfrom each where the kernel lacks it). The number read: fewer than
  // |count| means the socket ran dry; 0 when nothing waits or on error.
  int ReadBatch(Slot* slots, int count);

  // From HoldWrites until FlushWrites, Write keeps each datagram; FlushWrites
  // sends them in order, many per call (sendmmsg; one sendto each where the
  // kernel lacks it). A datagram the kernel refuses is dropped as an
  // unheld Write would drop it. Used around a batch of reads, so the answers
  // to a batch leave in one call.
  void HoldWrites() { holding_ = true; }
  void FlushWrites();

  int GetSocket() const { return sock_; }
  bool IsBound() const { return bound_; }
  // The bound port (host order), 0 when not bound.
  uint16_t GetLocalPort() const;

 private:
  static void OnEvent(int fd, short what, void* context);
  // Held datagrams sent at most this many per call.
  static constexpr size_t kMaxHeld = 64;
  struct Held {
    uint32_t ip;
    uint16_t port;
    size_t offset;
    size_t length;
  };
  void SendHeld();

  event_base* base_;
  int sock_ = -1;
  event* read_event_ = nullptr;
  NIOInputAbleInterface* input_handler_ = nullptr;
  bool bound_ = false;
  bool holding_ = false;
  // Where the kernel has no recvmmsg / sendmmsg (ENOSYS): single calls.
  bool no_mmsg_read_ = false;
  bool no_mmsg_write_ = false;
  std::vector<Held> held_;
  std::vector<char> held_bytes_;
};

}  // namespace qbase

#endif  // BASE_NETWORK_NIO_BASE_UDP_LIBEVENT_H_
