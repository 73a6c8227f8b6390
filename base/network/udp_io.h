// A reference-counted UDP socket that hands each datagram to its owner:
//
//   class Owner {
//    public:
//     void OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length);
//   };
//   scoped_refptr<UdpIO<Owner>> io = new UdpIO<Owner>(this, base, 0);
//
// On each readable event it reads up to kMaxReadsPerEvent datagrams (fewer
// when the socket runs dry) into one reused buffer, so a busy socket cannot
// starve the loop's timers. Like UdpSock it is created, used and destroyed on
// the loop's thread; the owner's OnPacket runs there and may drop the last
// reference to the socket.
#ifndef BASE_NETWORK_UDP_IO_H_
#define BASE_NETWORK_UDP_IO_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/framework/ref_counted.h"
#include "base/network/nio_base.h"
#include "base/network/nio_base_udp_libevent.h"

namespace qbase {

template <class T>
class UdpIO : public UdpSock, public NIOInputAbleInterface, public RefCount {
 public:
  static constexpr int kMaxReadsPerEvent = 100;
  static constexpr size_t kBufferSize = 32768;

  // Binds like UdpSock (check IsBound()).
  UdpIO(T* owner, event_base* base, uint16_t port, const char* ip = nullptr)
      : UdpSock(base, port, ip), owner_(owner), buffer_(kBufferSize) {
    SetInputHandler(this);
  }

  // The owner stops hearing datagrams (before it goes away).
  void Detach() { owner_ = nullptr; }

  void OnInput() override {
    scoped_refptr<const UdpIO> keep(this);
    for (int i = 0; i < kMaxReadsPerEvent && owner_; ++i) {
      uint32_t ip = 0;
      uint16_t port = 0;
      const int n = Read(&ip, &port, buffer_.data(), buffer_.size());
      if (n <= 0) break;
      owner_->OnPacket(ip, port, buffer_.data(), static_cast<size_t>(n));
    }
  }

 private:
  T* owner_;
  std::vector<char> buffer_;
};

}  // namespace qbase

#endif  // BASE_NETWORK_UDP_IO_H_
