// The message flood of bench/message_flood_bench.cc and
// bench/ui/link_message_flood_bench.cc: 40 chat messages "from bob", each a
// compressed frame as a hostile server sends it. Large: each about 17 KB on
// the wire that inflates to 16 MB (250 fields no client reads, of 65,500
// bytes each, under the 16 MiB frame bound); small: the same messages
// without those fields (a few hundred bytes each).
//
// For the link's bounds: the large messages uncompressed (16.4 MB each on
// the wire), and bulky frames of 15 MiB that declare either their true
// inflated size or none at all.
#ifndef BENCH_MESSAGE_FLOOD_FRAMES_H_
#define BENCH_MESSAGE_FLOOD_FRAMES_H_

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/core/testing/test_util.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/session/session_records.h"
#include "tools/standin/wire.h"

namespace zem_bench {

inline constexpr char kFloodSender[] = "bob@demo.zem";
inline constexpr size_t kFloodMessages = 40, kFloodFields = 250, kFloodFieldBytes = 65500;

inline std::string FloodCompressed(const std::string& body) {
  uLongf size = compressBound(body.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(body.data()), body.size(),
            Z_BEST_COMPRESSION);
  z.resize(size);
  return z;
}

// Message |i| from bob, its body compressed as the server sends it (or not
// at all, |compressed| false); its text |text|, or "flood <i>" when empty.
inline standin::Frame FloodMessageFrame(size_t i, bool large, bool compressed = true,
                                        const std::string& text = std::string()) {
  Property m;
  m.SetUint32(kMsgTagType, kMsgTypeText);
  m.SetString(kMsgTagText, text.empty() ? "flood " + std::to_string(i) : text);
  m.SetString(kMsgTagTime, "2024-05-01 10:00:00");
  if (large) {
    const std::string filler(kFloodFieldBytes, 'u');
    for (uint32_t f = 0; f < kFloodFields; ++f)
      m.SetString(MakeTag(kServiceSession, static_cast<uint16_t>(1000 + f)), filler);
  }
  standin::Frame frame;
  frame.service = kServiceSession;
  frame.command = kSessionCmdPeerMsg;
  frame.serial = static_cast<uint16_t>(i + 1);  // numbered: the client acknowledges each
  frame.key = kFloodSender;
  const std::string body = zem_test::Marshal(SessionMsgRequest(kFloodSender, m));
  if (!compressed) {
    frame.body = body;
    return frame;
  }
  standin::Writer(&frame.body).U32(static_cast<uint32_t>(body.size())).Raw(FloodCompressed(body));
  frame.flags = standin::kFlagCompressed;
  return frame;
}

inline constexpr size_t kBulkyFrameBytes = 15u << 20;
inline constexpr uint16_t kBulkyFrameCommand = 0x7F01;  // no service's

// A compressed frame of service 50 carrying about 15 MiB. |declared|: a
// zlib stream of stored blocks that inflates to 15 MiB and says so (handed
// to the session service, which does not know its command); otherwise it
// declares 0 bytes and carries 15 MiB that do not inflate (dropped when its
// turn comes).
inline standin::Frame BulkyFrame(bool declared) {
  standin::Frame frame;
  frame.service = kServiceSession;
  frame.command = kBulkyFrameCommand;
  frame.flags = standin::kFlagCompressed;
  if (!declared) {
    standin::Writer(&frame.body).U32(0);
    frame.body.resize(4 + kBulkyFrameBytes, 'j');
    return frame;
  }
  const std::string raw(kBulkyFrameBytes, 'j');
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 0);
  z.resize(size);
  standin::Writer(&frame.body).U32(static_cast<uint32_t>(raw.size())).Raw(z);
  return frame;
}

// The whole flood, made once.
inline const std::vector<standin::Frame>& FloodFrames(bool large) {
  static const auto make = [](bool big) {
    std::vector<standin::Frame> all;
    for (size_t i = 0; i < kFloodMessages; ++i) all.push_back(FloodMessageFrame(i, big));
    return all;
  };
  static const std::vector<standin::Frame> small_frames = make(false);
  static const std::vector<standin::Frame> large_frames = make(true);
  return large ? large_frames : small_frames;
}

}  // namespace zem_bench

#endif  // BENCH_MESSAGE_FLOOD_FRAMES_H_
