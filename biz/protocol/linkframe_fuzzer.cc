// Feeds arbitrary bytes to the frame decoder the way the link reads them:
// split a stream by length words, read each frame, inflate compressed
// bodies. Every frame that reads back is packed again and must read back to
// the same header and body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "biz/protocol/linkframe.h"

namespace {

bool Decode(const char* data, size_t size, LinkFrame* frame, std::string* body) {
  try {
    qbase::Unpack up(data, size);
    return UnpackLinkPacket(up, frame, body);
  } catch (const qbase::NException&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    uint32_t length = 0;
    if (CheckLinkFrame(p, left, &length) != LinkFrameCheck::kComplete) break;
    LinkFrame frame;
    std::string body;
    if (Decode(p, length, &frame, &body)) {
      std::string again;
      PackLinkPacket(frame, qbase::Rawmable(body.data(), body.size()), &again);
      LinkFrame back;
      std::string back_body;
      if (!Decode(again.data(), again.size(), &back, &back_body) || back_body != body ||
          back.service_id_ != frame.service_id_ || back.command_id_ != frame.command_id_ ||
          back.serial_ != frame.serial_ || back.error_ != frame.error_ ||
          back.flags_ != frame.flags_ || back.key_ != frame.key_ ||
          back.reserved_ != frame.reserved_ || back.extra_ != frame.extra_ ||
          back.length_ != again.size())
        abort();
    }
    p += length;
    left -= length;
  }
  return 0;
}
