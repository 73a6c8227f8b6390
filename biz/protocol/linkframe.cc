#include "biz/protocol/linkframe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/util/log.h"

void LinkFrame::marshal(qbase::Pack& pk) const {
  if (key_.size() >= 256)
    ZLOG(qbase::kLogNormal, "Link Frame marshal, key too big");
  pk.push_uint32(length_);
  pk.push_uint16(service_id_);
  pk.push_uint16(command_id_);
  pk.push_uint16(serial_);
  pk.push_uint16(error_);
  pk.push_uint8(flags_);
  pk.push_varstr(key_);
  pk.push_uint8(reserved_);
  pk.push_varstr(extra_);
}

void LinkFrame::unmarshal(const qbase::Unpack& up) {
  length_ = up.pop_uint32();
  service_id_ = up.pop_uint16();
  command_id_ = up.pop_uint16();
  serial_ = up.pop_uint16();
  error_ = up.pop_uint16();
  flags_ = up.pop_uint8();
  key_ = up.pop_varstr();
  reserved_ = up.pop_uint8();
  extra_ = up.pop_varstr();
}

LinkPacker::LinkPacker(qbase::PackBuffer& buffer) : qbase::Pack(buffer) {}

uint32_t LinkPacker::End() {
  size_t length = size();
  if (length >= 0x80000000u)
    ZLOG(qbase::kLogNormal, "LinkPacker, package too big");
  replace_uint32(start(), static_cast<uint32_t>(length));
  return static_cast<uint32_t>(length);
}

namespace {

void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Writes |frame| with the compressed flag, the raw length and the zlib
// stream of |body| to |out|. False when zlib fails.
bool WriteCompressed(const LinkFrame& frame, const char* body, size_t body_size, std::string* out) {
  LinkFrame sent = frame;
  sent.flags_ |= kLinkFlagCompressed;
  qbase::PackBuffer head;
  LinkPacker pk(head);
  sent.marshal(pk);
  const size_t head_size = head.size();
  uLongf bound = compressBound(static_cast<uLong>(body_size));
  out->resize(head_size + 4 + bound);
  char* dst = out->data();
  std::memcpy(dst, head.data(), head_size);
  PutLe32(dst + head_size, static_cast<uint32_t>(body_size));
  int rc = compress(reinterpret_cast<Bytef*>(dst + head_size + 4), &bound,
                    reinterpret_cast<const Bytef*>(body), static_cast<uLong>(body_size));
  if (rc != Z_OK) return false;
  out->resize(head_size + 4 + bound);
  PutLe32(out->data(), static_cast<uint32_t>(out->size()));  // the packer's end
  return true;
}

// Each thread keeps one packing buffer, so packets of a few blocks do not
// allocate and free their storage every time.
constexpr size_t kKeptBufferBytes = 256 * 1024;

class ScratchBuffer {
 public:
  ScratchBuffer() {
    Slot& slot = GetSlot();
    if (!slot.in_use) {
      slot.in_use = true;
      kept_ = &slot;
      buffer_ = &slot.buffer;
    } else {
      // A body that packs a packet of its own while being marshalled.
      buffer_ = &local_;
    }
  }
  ~ScratchBuffer() {
    if (!kept_) return;
    if (buffer_->capacity() > kKeptBufferBytes)
      buffer_->free();
    else
      buffer_->resize(0);
    kept_->in_use = false;
  }
  qbase::PackBuffer& get() { return *buffer_; }

 private:
  struct Slot {
    qbase::PackBuffer buffer;
    bool in_use = false;
  };
  static Slot& GetSlot() {
    thread_local Slot slot;
    return slot;
  }
  Slot* kept_ = nullptr;
  qbase::PackBuffer* buffer_ = nullptr;
  qbase::PackBuffer local_;
};

}  // namespace

void PackLinkPacket(const LinkFrame& frame, const qbase::Marshallable& body, std::string* out) {
  ScratchBuffer scratch;
  qbase::PackBuffer& buffer = scratch.get();
  LinkPacker pk(buffer);
  frame.marshal(pk);
  const size_t header_size = buffer.size();
  body.marshal(pk);
  // Small packets, and bodies the caller compressed itself, go out as built.
  if (buffer.size() >= kLinkCompressThreshold && !frame.compressed()) {
    const char* body_bytes = buffer.data() + header_size;
    size_t body_size = buffer.size() - header_size;
    if (body_size <= kLinkMaxInflatedBody && WriteCompressed(frame, body_bytes, body_size, out))
      return;
  }
  pk.End();
  out->assign(buffer.data(), buffer.size());
}

namespace {

// Inflates the zlib stream |src| of |size| bytes, which must yield exactly
// |raw| bytes and end there: into |out| when given (grown with what actually
// inflates, doubling, never past the claim, so a few bytes claiming 16 MiB
// cost a few bytes), otherwise through a small buffer and dropped, so that
// a check costs the same few KiB whatever the size. |go_on|, when given, is
// asked before each piece; once it says no the answer is nullopt.
std::optional<bool> InflateExactly(const char* src, size_t size, size_t raw, std::string* out,
                                   const std::function<bool()>* go_on = nullptr) {
  constexpr size_t kFirstChunk = 4096;
  char scratch[32 * 1024];
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
  zs.avail_in = static_cast<uInt>(size);
  size_t produced = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == raw) {
      // Full: the stream must end here, with no byte beyond the claim.
      char extra;
      zs.next_out = reinterpret_cast<Bytef*>(&extra);
      zs.avail_out = 1;
      rc = inflate(&zs, Z_FINISH);
      if (zs.avail_out == 0) rc = Z_DATA_ERROR;  // more than declared
      break;
    }
    char* to = scratch;
    size_t room = std::min(sizeof(scratch), raw - produced);
    if (out) {
      if (produced == out->size()) out->resize(std::min(raw, std::max(kFirstChunk, out->size() * 2)));
      to = out->data() + produced;
      room = out->size() - produced;
    }
    if (go_on && !(*go_on)()) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    zs.next_out = reinterpret_cast<Bytef*>(to);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END && produced == raw;
}

}  // namespace

bool InflateFrameBody(const qbase::Unpack& body, std::string* out) {
  out->clear();
  uint32_t raw = body.pop_uint32();
  size_t rest = body.size();
  const char* src = body.pop_fetch_ptr(rest);
  if (raw > kLinkMaxInflatedBody || !*InflateExactly(src, rest, raw, out)) {
    out->clear();
    return false;
  }
  return true;
}

bool FrameBodyInflates(const qbase::Unpack& body) {
  uint32_t raw = body.pop_uint32();
  size_t rest = body.size();
  const char* src = body.pop_fetch_ptr(rest);
  return raw <= kLinkMaxInflatedBody && *InflateExactly(src, rest, raw, nullptr);
}

std::optional<bool> FrameBodyInflates(const qbase::Unpack& body,
                                      const std::function<bool()>& go_on) {
  uint32_t raw = body.pop_uint32();
  size_t rest = body.size();
  const char* src = body.pop_fetch_ptr(rest);
  if (raw > kLinkMaxInflatedBody) return false;
  return InflateExactly(src, rest, raw, nullptr, &go_on);
}

bool UnpackLinkPacket(const qbase::Unpack& packet, LinkFrame* frame, std::string* body) {
  frame->unmarshal(packet);
  if (frame->compressed()) {
    if (!InflateFrameBody(packet, body)) return false;
    frame->flags_ &= static_cast<uint8_t>(~kLinkFlagCompressed);
    return true;
  }
  size_t rest = packet.size();
  const char* src = packet.pop_fetch_ptr(rest);
  body->assign(src, rest);
  return true;
}

LinkFrameCheck CheckLinkFrame(const void* data, size_t available, uint32_t* length) {
  if (available < 4) return LinkFrameCheck::kNeedMore;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t n = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (n < kLinkFrameMinLength || n > kLinkMaxFrameLength) return LinkFrameCheck::kBad;
  *length = n;
  return n <= available ? LinkFrameCheck::kComplete : LinkFrameCheck::kNeedMore;
}
