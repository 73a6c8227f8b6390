// A reference-counted UDP socket that hands each datagram to its owner:
//
//   class Owner {
//    public:
//     void OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length);
//   };
//   scoped_refptr<UdpIO<Owner>> io = new UdpIO<Owner>(this, base, 0);
//
// On each readable event it reads up to kMaxReadsPerEvent datagrams (fewer
// when the socket runs dry), so a busy socket cannot starve the loop's
// timers. They are read kBatch at a time into reused buffers of kBufferSize
// bytes each, one system call per batch; what the owner writes while it
// handles a batch leaves together once the batch is handled. Like UdpSock it
// is created, used and destroyed on the loop's thread; the owner's OnPacket
// runs there and may drop the last reference to the socket.
#ifndef BASE_NETWORK_UDP_IO_H_
#define BASE_NETWORK_UDP_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/framework/ref_counted.h"
#include "base/network/nio_base.h"
#include "base/network/nio_base_udp_libevent.h"

namespace qbase {

template <class T>
class UdpIO : public UdpSock, public NIOInputAbleInterface, public RefCount {
 public:
  static constexpr int kMaxReadsPerEvent = 100;
  static constexpr size_t kBufferSize = 32768;
  static constexpr int kBatch = 32;

  // Binds like UdpSock (check IsBound()).
  UdpIO(T* owner, event_base* base, uint16_t port, const char* ip = nullptr)
      : UdpSock(base, port, ip), owner_(owner) {
    SetInputHandler(this);
  }

  // The owner stops hearing datagrams (before it goes away).
  void Detach() { owner_ = nullptr; }

  void OnInput() override {
    scoped_refptr<UdpIO> keep(this);
    if (!buffers_) {
      // Left uninitialised: a slot's pages are touched only as deep as its
      // datagrams reach.
      buffers_.reset(new char[kBatch * kBufferSize]);
      for (int i = 0; i < kBatch; ++i) {
        slots_[i].data = buffers_.get() + static_cast<size_t>(i) * kBufferSize;
        slots_[i].capacity = kBufferSize;
      }
    }
    for (int done = 0; done < kMaxReadsPerEvent && owner_;) {
      const int want = kMaxReadsPerEvent - done < kBatch ? kMaxReadsPerEvent - done : kBatch;
      const int n = ReadBatch(slots_, want);
      if (n <= 0) break;
      HoldWrites();
      for (int i = 0; i < n && owner_; ++i) {
        // An empty datagram carries nothing to hand on.
        if (slots_[i].length > 0) owner_->OnPacket(slots_[i].ip, slots_[i].port, slots_[i].data, slots_[i].length);
      }
      FlushWrites();
      done += n;
      if (n < want) break;  // ran dry
    }
  }

 private:
  T* owner_;
  std::unique_ptr<char[]> buffers_;
  Slot slots_[kBatch];
};

}  // namespace qbase

#endif  // BASE_NETWORK_UDP_IO_H_
