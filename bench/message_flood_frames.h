// The message flood of bench/message_flood_bench.cc and
// bench/ui/link_message_flood_bench.cc: 40 chat messages "from bob", each a
// compressed frame as a hostile server sends it. Large: each about 17 KB on
// the wire that inflates to 16 MB (250 fields no client reads, of 65,500
// bytes each, under the 16 MiB frame bound); small: the same messages
// without those fields (a few hundred bytes each).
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

// Message |i| from bob, its body compressed as the server sends it.
inline standin::Frame FloodMessageFrame(size_t i, bool large) {
  Property m;
  m.SetUint32(kMsgTagType, kMsgTypeText);
  m.SetString(kMsgTagText, "flood " + std::to_string(i));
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
  standin::Writer(&frame.body).U32(static_cast<uint32_t>(body.size())).Raw(FloodCompressed(body));
  frame.flags = standin::kFlagCompressed;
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
