// The client's packer against the stand-in server's own codec, which was
// written separately: what one side writes the other must read, for plain
// and compressed bodies on both sides of the compression threshold.
#include <gtest/gtest.h>

#include <string>

#include "base/util/marshall.h"
#include "biz/protocol/linkframe.h"
#include "tools/standin/wire.h"

namespace {

// Deterministic filler where byte i is 'a' + (i * 7) % 23; it compresses without being one
// repeated byte, and both sides can rebuild the same text.
std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 23);
  return s;
}

struct Case {
  const char* name;
  std::string key;
  size_t body;
};

// The threshold cases use a one-byte key, so the frame is 18 + 1 + body: a body of 1004 gives 1023
// bytes (plain) and 1005 gives 1024 (compressed).
const Case kCases[] = {
    {"empty", "", 0},
    {"key and small body", "alice@demo.zem", 37},
    {"just below the threshold", "k", 1023 - 18 - 1},
    {"at the threshold", "k", 1024 - 18 - 1},
    {"large", "bob@demo.zem", 70000},
};

TEST(LinkFrameCrossCheck, ClientPacketsDecodeAtTheStandin) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LinkFrame frame(50, 3);
    frame.serial_ = 0x1234;
    frame.error_ = 200;
    frame.key_ = c.key;
    std::string body = Body(c.body);
    std::string packet;
    PackLinkPacket(frame, qbase::Rawmable(body.data(), body.size()), &packet);

    standin::Frame f;
    size_t used = 0;
    std::string error;
    ASSERT_EQ(standin::DecodeStatus::kOk,
              standin::DecodeFrame(packet.data(), packet.size(), &f, &used, &error))
        << error;
    EXPECT_EQ(packet.size(), used);
    EXPECT_EQ(50, f.service);
    EXPECT_EQ(3, f.command);
    EXPECT_EQ(0x1234, f.serial);
    EXPECT_EQ(c.key, f.key);
    EXPECT_EQ(body, f.body);
    // The same rule as the packer's: the body is compressed when the uncompressed frame, 18 + key
    // + body, reaches 1024 bytes.
    bool big = 18 + c.key.size() + c.body >= 1024;
    EXPECT_EQ(big, (f.flags & standin::kFlagCompressed) != 0);
  }
}

TEST(LinkFrameCrossCheck, StandinPacketsDecodeAtTheClient) {
  for (const Case& c : kCases) {
    // Each case is encoded three ways, so the client must read compressed bodies below the
    // threshold and plain bodies above it.
    for (standin::Compression mode :
         {standin::Compression::kAuto, standin::Compression::kAlways, standin::Compression::kNever}) {
      SCOPED_TRACE(c.name);
      standin::Frame f;
      f.service = 2;
      f.command = 7;
      f.serial = 0xFFFF;
      f.error = 301;
      f.key = c.key;
      f.body = Body(c.body);
      std::string packet = standin::EncodeFrame(f, mode);
      ASSERT_FALSE(packet.empty());

      uint32_t length = 0;
      ASSERT_EQ(LinkFrameCheck::kComplete, CheckLinkFrame(packet.data(), packet.size(), &length));
      EXPECT_EQ(packet.size(), length);
      LinkFrame frame;
      std::string body;
      qbase::Unpack up(packet.data(), packet.size());
      ASSERT_TRUE(UnpackLinkPacket(up, &frame, &body));
      EXPECT_EQ(2, frame.service_id_);
      EXPECT_EQ(7, frame.command_id_);
      EXPECT_EQ(0xFFFF, frame.serial_);
      EXPECT_EQ(301, frame.error_);
      EXPECT_EQ(c.key, frame.key_);
      EXPECT_EQ(f.body, body);
      EXPECT_FALSE(frame.compressed());
    }
  }
}

}  // namespace
