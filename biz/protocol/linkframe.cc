#include "biz/protocol/linkframe.h"

#include <zlib.h>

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

// Marshals |frame| and then |body_size| raw bytes into a fresh packer and
// copies the finished packet to |out|.
void WritePacket(const LinkFrame& frame, const char* body, size_t body_size, std::string* out) {
  qbase::PackBuffer buffer;
  LinkPacker pk(buffer);
  frame.marshal(pk);
  pk.push(body, body_size);
  pk.End();
  out->assign(buffer.data(), buffer.size());
}

bool Compress(const char* data, size_t size, std::string* out) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  out->resize(4 + bound);
  uint32_t raw = static_cast<uint32_t>(size);
  for (int i = 0; i < 4; ++i)
    (*out)[i] = static_cast<char>((raw >> (8 * i)) & 0xff);
  int rc = compress(reinterpret_cast<Bytef*>(&(*out)[4]), &bound,
                    reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size));
  if (rc != Z_OK) return false;
  out->resize(4 + bound);
  return true;
}

}  // namespace

void PackLinkPacket(const LinkFrame& frame, const qbase::Marshallable& body, std::string* out) {
  qbase::PackBuffer buffer;
  LinkPacker pk(buffer);
  frame.marshal(pk);
  size_t header_size = buffer.size();
  body.marshal(pk);
  if (buffer.size() < kLinkCompressThreshold) {
    pk.End();
    out->assign(buffer.data(), buffer.size());
    return;
  }
  const char* body_bytes = buffer.data() + header_size;
  size_t body_size = buffer.size() - header_size;
  if (frame.compressed()) {
    // The caller compressed the body itself: send it as it is.
    pk.End();
    out->assign(buffer.data(), buffer.size());
    return;
  }
  std::string packed;
  LinkFrame sent = frame;
  if (body_size <= kLinkMaxInflatedBody &&
      Compress(body_bytes, body_size, &packed)) {
    sent.flags_ |= kLinkFlagCompressed;
    WritePacket(sent, packed.data(), packed.size(), out);
  } else {
    WritePacket(sent, body_bytes, body_size, out);
  }
}

bool InflateFrameBody(const qbase::Unpack& body, std::string* out) {
  out->clear();
  uint32_t raw = body.pop_uint32();
  size_t rest = body.size();
  const char* src = body.pop_fetch_ptr(rest);
  if (raw > kLinkMaxInflatedBody) return false;
  // uncompress() wants a non-empty destination even for an empty result.
  std::string inflated(raw == 0 ? 1 : raw, '\0');
  uLongf produced = static_cast<uLongf>(inflated.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &produced,
                      reinterpret_cast<const Bytef*>(src), static_cast<uLong>(rest));
  if (rc != Z_OK || produced != raw) return false;
  inflated.resize(raw);
  out->swap(inflated);
  return true;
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
