// Link frame: the header in front of every packet on the link to the
// messaging server, and the packer that turns a header plus a body record into
// the bytes of one packet (compressing large bodies with zlib) and back.
//
// Threads: frames and packers are plain values, used by one thread at a time
// (the sender's thread on the way out, the link I/O thread on the way in).
//
// Wire layout, all integers little-endian, strings as uint16 length + bytes:
//   uint32 length (whole packet, itself included)
//   uint16 service id, uint16 command id, uint16 serial, uint16 result code
//   uint8  flags (0x02: body compressed)
//   varstr key, uint8 reserved, varstr extra
//   body (or: uint32 raw body length + zlib stream of the body)
#ifndef BIZ_PROTOCOL_LINKFRAME_H_
#define BIZ_PROTOCOL_LINKFRAME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/util/marshall.h"

// Result codes carried in a frame's error_ field and reported by the core.
enum : uint16_t {
  kResSuccess = 200,
  kResTimeout = 408,         // no answer within the request's time
  kResConnectFailed = 415,   // host not found, connect failed, or a login task failed
  kResBadReply = 5005,       // the reply (or a frame while waiting) could not be read
  kResLinkClosed = 5007,     // the link closed while the request waited
};

enum : uint8_t {
  kLinkFlagCompressed = 0x02,
};

// A packet of this many bytes or more (header and body, before compression)
// has its body compressed.
constexpr size_t kLinkCompressThreshold = 1024;
// Smallest packet: the header with empty strings.
constexpr uint32_t kLinkFrameMinLength = 18;
// Largest body a compressed packet may declare.
constexpr uint32_t kLinkMaxInflatedBody = 16u * 1024 * 1024;
// Largest length word accepted from the stream.
constexpr uint32_t kLinkMaxFrameLength = kLinkMaxInflatedBody + 256u * 1024;

class LinkFrame : public qbase::Marshallable {
 public:
  LinkFrame() = default;
  LinkFrame(uint16_t service_id, uint16_t command_id)
      : service_id_(service_id), command_id_(command_id) {}

  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  bool compressed() const { return (flags_ & kLinkFlagCompressed) != 0; }

  uint32_t length_ = 0;
  uint16_t service_id_ = 0;
  uint16_t command_id_ = 0;
  uint16_t serial_ = 0;
  uint16_t error_ = kResSuccess;
  uint8_t flags_ = 0;
  std::string key_;
  uint8_t reserved_ = 0;
  std::string extra_;
};

// A writer that remembers where its packet starts; End() patches the packet
// length into the first four bytes and returns it.
class LinkPacker : public qbase::Pack {
 public:
  explicit LinkPacker(qbase::PackBuffer& buffer);
  uint32_t End();
};

// Builds the bytes of one packet from |frame| and |body| into |out|
// (replacing its contents). Packets of kLinkCompressThreshold bytes or more
// get a compressed body unless the caller already set kLinkFlagCompressed;
// when compression fails the body goes out as it is with the flag clear.
// |frame| itself is left unchanged. Throws qbase::NException (5005) when a
// string or the body is too large to marshal.
void PackLinkPacket(const LinkFrame& frame, const qbase::Marshallable& body, std::string* out);

// Inflates a compressed body: pops the declared raw length from |body| and
// uncompresses all remaining bytes into |out|. Fails (false, |out| cleared)
// when the length is above kLinkMaxInflatedBody, the stream is corrupt, or it
// does not yield exactly the declared number of bytes. The reader is
// consumed either way.
bool InflateFrameBody(const qbase::Unpack& body, std::string* out);
// Whether InflateFrameBody takes |body|, found without keeping what it
// inflates: a few KiB of memory whatever the size. The reader is consumed.
bool FrameBodyInflates(const qbase::Unpack& body);
// The same, asking |go_on| before each piece of what it inflates (32 KiB)
// whether the answer is still wanted: nullopt once it says no.
std::optional<bool> FrameBodyInflates(const qbase::Unpack& body,
                                      const std::function<bool()>& go_on);

// Reads one whole received packet: the header into |frame| (throws
// qbase::NException 5005 when the packet is too short), then the body bytes
// into |body|, inflated when the packet came compressed (the flag is then
// cleared on |frame|). Returns false when a compressed body fails to inflate;
// such a body must be dropped.
bool UnpackLinkPacket(const qbase::Unpack& packet, LinkFrame* frame, std::string* body);

// Looks at the front of a received byte stream.
enum class LinkFrameCheck {
  kNeedMore,  // fewer than four bytes, or the frame is not complete yet
  kComplete,  // a whole frame of *length bytes is at the front
  kBad,       // the length word is below the header size or above the cap:
              // the stream cannot be resynchronised, close the link
};
LinkFrameCheck CheckLinkFrame(const void* data, size_t available, uint32_t* length);

#endif  // BIZ_PROTOCOL_LINKFRAME_H_
