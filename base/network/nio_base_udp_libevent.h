// Non-blocking IPv4 UDP socket on an I/O message loop's libevent base.
// Created, used and destroyed on the loop's thread.
#ifndef BASE_NETWORK_NIO_BASE_UDP_LIBEVENT_H_
#define BASE_NETWORK_NIO_BASE_UDP_LIBEVENT_H_

#include <cstddef>
#include <cstdint>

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

  // sendto(): bytes sent, 0 when it would block or failed (logged).
  int Write(uint32_t ip, uint16_t port, const void* buffer, size_t length);
  // recvfrom(): bytes read (a datagram longer than |length| is cut), 0 when
  // nothing is waiting or on error; the sender's address and port go to
  // |ip| and |port|.
  int Read(uint32_t* ip, uint16_t* port, void* buffer, size_t length);

  int GetSocket() const { return sock_; }
  bool IsBound() const { return bound_; }
  // The bound port (host order), 0 when not bound.
  uint16_t GetLocalPort() const;

 private:
  static void OnEvent(int fd, short what, void* context);

  event_base* base_;
  int sock_ = -1;
  event* read_event_ = nullptr;
  NIOInputAbleInterface* input_handler_ = nullptr;
  bool bound_ = false;
};

}  // namespace qbase

#endif  // BASE_NETWORK_NIO_BASE_UDP_LIBEVENT_H_
