// Wire bytes written by hand in tests, and the frames a fake link saw sent:
//
//   EXPECT_EQ(Marshal(request), VarStr("me") + LeU32(0) + PropertyBytes({{0x1910001, "hi"}}));
//   for (const SentFrame& f : DecodePackets(link_->TakePackets())) ...
//
// All helpers are plain functions, safe on any thread.
#ifndef BIZ_CORE_TESTING_WIRE_BYTES_H_
#define BIZ_CORE_TESTING_WIRE_BYTES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "biz/protocol/linkframe.h"

namespace zem_test {

// Little-endian u32.
inline std::string LeU32(uint32_t v) {
  return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}
// A u16 length, then the bytes.
inline std::string VarStr(const std::string& s) {
  return std::string{char(s.size() & 0xFF), char(s.size() >> 8 & 0xFF)} + s;
}
// Bytes from a readable hex text ("06 00 'recent' 01"): pairs of hex digits,
// and quoted text taken as it is; spaces, newlines and '|' only help the eye.
inline std::string HexBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '|') continue;
    if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      out += text.substr(i + 1, end - i - 1);
      i = end;
      continue;
    }
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    ++i;
  }
  return out;
}
// A property bag: u32 count, then (u32 tag, varstr value) in tag order (the
// caller lists them so).
inline std::string PropertyBytes(std::initializer_list<std::pair<uint32_t, std::string>> fields) {
  std::string out = LeU32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) out += LeU32(tag) + VarStr(value);
  return out;
}

// One frame as sent: its header fields of interest and its body bytes.
struct SentFrame {
  uint16_t service = 0;
  uint16_t command = 0;
  std::string key;
  std::string body;
  bool operator==(const SentFrame& o) const {
    return service == o.service && command == o.command && key == o.key && body == o.body;
  }
};
inline std::ostream& operator<<(std::ostream& os, const SentFrame& f) {
  os << "{" << f.service << "/" << f.command << " key \"" << f.key << "\" body";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : f.body) os << ' ' << kHex[c >> 4] << kHex[c & 15];
  return os << "}";
}

// The packets of FakeLinkService::TakePackets as frames, the bodies of
// compressed ones inflated (a body that does not inflate fails the test).
inline std::vector<SentFrame> DecodePackets(const std::vector<std::string>& packets) {
  std::vector<SentFrame> out;
  for (const std::string& packet : packets) {
    qbase::Unpack up(packet.data(), packet.size());
    LinkFrame frame;
    frame.unmarshal(up);
    std::string body(up.data(), up.size());
    if (frame.compressed()) {
      std::string inflated;
      EXPECT_TRUE(InflateFrameBody(up, &inflated)) << "a sent body that does not inflate";
      body.swap(inflated);
    }
    out.push_back({frame.service_id_, frame.command_id_, frame.key_, std::move(body)});
  }
  return out;
}

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_WIRE_BYTES_H_
