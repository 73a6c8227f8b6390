// What the link socket reports to its owner. Every call arrives on the link
// thread.
#ifndef BIZ_CORE_LINK_SOCKET_CALLBACK_H_
#define BIZ_CORE_LINK_SOCKET_CALLBACK_H_

namespace qbase {
class Unpack;
}

// Reasons given to OnClosed.
enum : int {
  kLinkClosedBroken = 1,      // the link broke after it was connected
  kLinkClosedNotConnected = 3,  // the connection was never made
};

class ILinkSocketCallback {
 public:
  // 0 when the connection (and any proxy negotiation) succeeded.
  virtual void OnConnected(int error) = 0;
  virtual void OnClosed(int reason) = 0;
  // One whole decrypted frame, length word included.
  virtual void OnPacket(const qbase::Unpack& packet) = 0;
  // A frame could not be read.
  virtual void OnPacketError() = 0;
  // Asked after each OnPacket: true while the frames handed over wait for
  // another thread beyond what the owner lets queue. The socket then reads
  // no more (TCP holds the server back) until its owner calls
  // ResumeReading; frames already read wait in the socket, in order.
  virtual bool IsBacklogged() { return false; }

 protected:
  virtual ~ILinkSocketCallback() = default;
};

#endif  // BIZ_CORE_LINK_SOCKET_CALLBACK_H_
