/*
 * Checks the link frame codec byte for byte: golden plain frames, compression from a frame size of
 * 1024 bytes, refusal of short headers and bad compressed bodies, the inflate check that can be
 * stopped, over-long strings, nested packing and the length check on a stream. S, Zlib and Le32
 * build expected bytes, and Header50 gives a fixed header with a chosen length word and flags.
 * Where the bytes are a real frame, each case packs with PackLinkPacket and reads the result back
 * with UnpackLinkPacket, so both directions must agree. Read errors are expected as NException
 * code 5005.
 */
#include "biz/protocol/linkframe.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "base/util/property.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Turns a byte list into a string, so expected wire bytes can be written as hex.
std::string S(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Builds a reference zlib stream of |raw| with zlib's compress; the compressed cases expect the
// packer's stream to equal it byte for byte.
std::string Zlib(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(out.data()), &n,
                           reinterpret_cast<const Bytef*>(raw.data()), raw.size()));
  out.resize(n);
  return out;
}

// Writes a little-endian 32-bit word, the byte order of the length word and of every integer in
// the header.
std::string Le32(uint32_t v) {
  return S({static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)});
}

// Header layout: the length word, then service, command, serial and error as little-endian 16-bit
// words, one flags byte, the key with a 16-bit length, one more byte and two zero bytes, which is
// 18 bytes with an empty key. Serial 0x0102 goes out as 02 01, and the error, never set here, is
// written as 200.
TEST(LinkFrameTest, PacksGoldenPlainFrames) {
  LinkFrame empty(2, 7);
  empty.serial_ = 0x0102;
  LinkFrame keyed(60, 3);
  keyed.serial_ = 5;
  keyed.key_ = "ab";
  qbase::Voidmable nothing;
  Property bag;
  bag.SetString(0x3C006D, "1");

  // For the keyed case, 0x1F = 31 is the 20 header bytes with key "ab" plus an 11-byte bag: a
  // count of 1, the 4-byte tag, a 2-byte length and "1".
  struct Case {
    const char* name;
    const LinkFrame& frame;
    const qbase::Marshallable& body;
    Bytes wire;
  } cases[] = {
      {"empty frame", empty, nothing,
       {0x12, 0, 0, 0, 0x02, 0, 0x07, 0, 0x02, 0x01, 0xC8, 0, 0x00, 0, 0, 0x00, 0, 0}},
      {"key and bag", keyed, bag,
       {0x1F, 0, 0, 0, 0x3C, 0, 0x03, 0, 0x05, 0, 0xC8, 0, 0x00, 0x02, 0, 'a', 'b', 0x00, 0, 0,
        0x01, 0, 0, 0, 0x6D, 0, 0x3C, 0, 0x01, 0, '1'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    PackLinkPacket(c.frame, c.body, &out);
    EXPECT_EQ(S(c.wire), out);

    LinkFrame back;
    std::string body;
    qbase::Unpack up(out.data(), out.size());
    ASSERT_TRUE(UnpackLinkPacket(up, &back, &body));
    EXPECT_EQ(out.size(), back.length_);
    EXPECT_EQ(c.frame.service_id_, back.service_id_);
    EXPECT_EQ(c.frame.command_id_, back.command_id_);
    EXPECT_EQ(c.frame.serial_, back.serial_);
    EXPECT_EQ(kResSuccess, back.error_);
    EXPECT_EQ(0, back.flags_);
    EXPECT_EQ(c.frame.key_, back.key_);
    // The body handed back is the tail of the packet after the header and key, unchanged for a
    // plain frame.
    EXPECT_EQ(out.substr(out.size() - body.size()), body);
    EXPECT_EQ(out.size(), body.size() + 18 + c.frame.key_.size());
    Property read;
    qbase::Unpack body_reader(body.data(), body.size());
    // An empty body is not unmarshalled, so the empty-frame case reads "" for the tag.
    if (!body.empty()) read.unmarshal(body_reader);
    EXPECT_EQ(&c.body == &bag ? "1" : "", read.GetString(0x3C006D));
  }
}

// Header bytes of a frame {service 50, command 3, serial 9, error 200,
// flags}, empty strings, with the given length word.
std::string Header50(uint32_t length, uint8_t flags) {
  // These are the 14 bytes after the length word when the key is empty; Header50(18, 0) is the
  // whole header of a plain frame with no body.
  return Le32(length) + S({0x32, 0, 0x03, 0, 0x09, 0, 0xC8, 0, flags, 0, 0, 0, 0, 0});
}

// The threshold is on the whole frame: 18 + 1005 = 1023 stays plain and 18 + 1006 = 1024 is
// compressed. A compressed body is a 4-byte raw length followed by the zlib stream, and the length
// word counts the wire bytes, 18 + 4 + stream.
TEST(LinkFrameTest, CompressesFromTheThreshold) {
  struct Case {
    const char* name;
    size_t body_size;   // header is 18 bytes
    uint8_t caller_flags;
    bool compressed;
  } cases[] = {
      {"1,023 bytes stay plain", 1005, 0, false},
      {"1,024 bytes are compressed", 1006, 0, true},
      {"64 KiB body is compressed", 65536, 0, true},
      {"caller-set flag: body sent as given", 1006, kLinkFlagCompressed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is mostly 'A' with a letter every seventh byte, so it still shrinks under zlib
    // but is not a single repeated byte.
    std::string raw(c.body_size, 'A');
    for (size_t i = 0; i < raw.size(); i += 7) raw[i] = static_cast<char>('a' + i % 26);
    LinkFrame frame(50, 3);
    frame.serial_ = 9;
    frame.flags_ = c.caller_flags;
    qbase::Rawmable body(raw.data(), raw.size());
    std::string out;
    PackLinkPacket(frame, body, &out);
    EXPECT_EQ(c.caller_flags, frame.flags_);  // the caller's frame is not touched

    std::string expected;
    if (c.compressed) {
      std::string z = Zlib(raw);
      expected = Header50(18 + 4 + z.size(), kLinkFlagCompressed) + Le32(raw.size()) + z;
    } else {
      // A flag set by the caller is sent as given, over the raw body, with no compression added.
      expected = Header50(18 + raw.size(), c.caller_flags) + raw;
    }
    EXPECT_EQ(expected, out);

    if (c.caller_flags) continue;  // not a real zlib body
    LinkFrame back;
    std::string got;
    qbase::Unpack up(out.data(), out.size());
    ASSERT_TRUE(UnpackLinkPacket(up, &back, &got));
    // Reading inflates the body and clears the flag, so the caller sees a plain frame.
    EXPECT_EQ(0, back.flags_);
    EXPECT_EQ(raw, got);
    if (c.compressed) {
      // With an empty key, the body starts right after the 18 header bytes.
      qbase::Unpack compressed(out.data() + 18, out.size() - 18);
      EXPECT_TRUE(FrameBodyInflates(compressed));
    }
  }
}

// Every prefix of the 20-byte header with key "ab", from 0 to 19 bytes, must throw code 5005
// rather than return false.
TEST(LinkFrameTest, ShortOrOverlongHeadersThrow) {
  const Bytes keyed = {0x1F, 0, 0, 0, 0x3C, 0, 0x03, 0, 0x05, 0, 0xC8, 0, 0x00, 0x02, 0, 'a', 'b', 0x00, 0, 0};
  std::vector<std::string> inputs;
  for (size_t n = 0; n < keyed.size(); ++n) inputs.push_back(S(keyed).substr(0, n));
  // A key length word that runs past the end of the packet.
  inputs.push_back(Header50(18, 0).substr(0, 13) + S({0xFF, 0xFF, 'x', 0, 0, 0}));
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.size());
    LinkFrame frame;
    std::string body;
    qbase::Unpack up(in.data(), in.size());
    try {
      UnpackLinkPacket(up, &frame, &body);
      ADD_FAILURE() << "no exception";
    } catch (const qbase::NException& e) {
      EXPECT_EQ(5005, e.code());
    }
  }
}

// Each case must be refused, either by returning false or by throwing code 5005; both count as a
// refusal here.
TEST(LinkFrameTest, BadCompressedBodiesAreRefused) {
  std::string raw(2000, 'q');
  std::string z = Zlib(raw);
  std::string corrupt = z;
  // One byte in the middle and the last byte are flipped, so zlib meets a broken stream.
  corrupt[corrupt.size() / 2] ^= 0x5A;
  corrupt[corrupt.size() - 1] ^= 0x5A;
  struct Case {
    const char* name;
    std::string body;  // after the header
  } cases[] = {
      {"declared length too large", Le32(2001) + z},
      {"declared length too small", Le32(1999) + z},
      {"declared length above the cap", Le32(kLinkMaxInflatedBody + 1) + z},
      {"corrupt stream", Le32(2000) + corrupt},
      {"no stream", Le32(2000)},
      {"raw length cut", std::string("\x10\x00", 2)},
      {"16 MiB claimed, five bytes inflate", Le32(kLinkMaxInflatedBody) + Zlib("hello")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packet = Header50(18 + c.body.size(), kLinkFlagCompressed) + c.body;
    LinkFrame frame;
    // The buffer is seeded with "stale" so the test can watch its capacity: a refused body must
    // not grow it to the declared size.
    std::string body = "stale";
    qbase::Unpack up(packet.data(), packet.size());
    bool ok = true;
    try {
      ok = UnpackLinkPacket(up, &frame, &body);
    } catch (const qbase::NException& e) {
      ok = false;
      EXPECT_EQ(5005, e.code());
    }
    EXPECT_FALSE(ok);
    // Nothing is allocated on the strength of the claim alone.
    EXPECT_LT(body.capacity(), 64u * 1024);
    // The check without the inflated bytes says the same.
    qbase::Unpack again(c.body.data(), c.body.size());
    try {
      EXPECT_FALSE(FrameBodyInflates(again));
    } catch (const qbase::NException& e) {
      EXPECT_EQ(5005, e.code());
    }
  }
}

// The check that can be stopped asks before each piece of 32 KiB it
// inflates: stopped, it has no answer; never stopped, the plain check's.
TEST(LinkFrameTest, ACheckStopsWhenToldBetweenPieces) {
  // 100 KiB in pieces of 32 KiB is 32 + 32 + 32 + 4, hence four questions when the check is never
  // stopped.
  const std::string raw(100 * 1024, 'r');  // four pieces
  const std::string good = Le32(raw.size()) + Zlib(raw);
  std::string spoilt = good;
  spoilt.back() = static_cast<char>(spoilt.back() ^ 1);  // its check word
  struct Case {
    const char* name;
    const std::string* body;
    int stop_at;  // the question answered no (0: none)
    std::optional<bool> want;
    int asked;
  } cases[] = {
      {"inflates", &good, 0, true, 4},
      {"fails at its end", &spoilt, 0, false, 4},
      {"stopped at once", &good, 1, std::nullopt, 1},
      {"stopped at the third piece", &spoilt, 3, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    qbase::Unpack body(c.body->data(), c.body->size());
    // The lambda answers no on question number stop_at; with stop_at 0 it never does, because the
    // count starts at 1.
    EXPECT_EQ(c.want, FrameBodyInflates(body, [&] { return ++asked != c.stop_at; }));
    EXPECT_EQ(c.asked, asked);
  }
}

// A 300-byte key is written, with 300 = 0x012C in the key length at offset 13. A 65536-byte key
// does not fit the 16-bit length, so push_varstr throws.
TEST(LinkFrameTest, StringsTooLongForTheHeaderThrow) {
  LinkFrame frame(2, 7);
  frame.key_.assign(300, 'k');  // logged, still written
  qbase::Voidmable nothing;
  std::string out;
  PackLinkPacket(frame, nothing, &out);
  EXPECT_EQ(Le32(18 + 300), out.substr(0, 4));
  EXPECT_EQ(S({0x2C, 0x01}), out.substr(13, 2));

  frame.key_.assign(65536, 'k');
  try {
    PackLinkPacket(frame, nothing, &out);
    ADD_FAILURE() << "no exception";
  } catch (const qbase::NException& e) {
    EXPECT_EQ(5005, e.code());
    EXPECT_STREQ("push_varstr: varstr too big", e.what());
  }
}

// A body that carries a whole inner packet, packed while the outer one is.
class WrappedPacket : public qbase::Marshallable {
 public:
  // Packing a whole packet inside marshal checks that PackLinkPacket can run while another packing
  // is under way.
  void marshal(qbase::Pack& pk) const override {
    LinkFrame inner(50, 3);
    std::string bytes;
    PackLinkPacket(inner, qbase::Rawmable("hi", 2), &bytes);
    pk.push_varstr(bytes);
  }
  void unmarshal(const qbase::Unpack&) override {}
};

TEST(LinkFrameTest, BodyMayPackAnInnerPacket) {
  std::string inner;
  PackLinkPacket(LinkFrame(50, 3), qbase::Rawmable("hi", 2), &inner);
  std::string out;
  PackLinkPacket(LinkFrame(12, 2), WrappedPacket(), &out);
  // The outer body is the inner packet as a string with a 16-bit length, so the frame is 18 + 2 +
  // inner size; the inner packet is 18 + 2 ("hi") = 20 bytes.
  EXPECT_EQ(Le32(18 + 2 + inner.size()) + S({12, 0, 2, 0, 0, 0, 0xC8, 0, 0, 0, 0, 0, 0, 0}) +
                S({static_cast<unsigned char>(inner.size()), 0}) + inner,
            out);
}

TEST(LinkFrameTest, ChecksTheLengthWordOfAStream) {
  // Pads a length word with zeros up to |size| bytes, standing for a buffer that holds that much
  // of the stream.
  auto with_tail = [](Bytes head, size_t size) {
    head.resize(size, 0);
    return head;
  };
  // Lengths under 18 (0 and 17) are bad, as is anything above 0x01040000. Exactly 0x01040000 is
  // allowed and only waits for more bytes. With 30 bytes buffered and a length of 18, the frame is
  // complete and the remaining bytes are left for the next frame.
  struct Case {
    Bytes data;
    LinkFrameCheck want;
    uint32_t length;  // checked when complete
  } cases[] = {
      {{}, LinkFrameCheck::kNeedMore, 0},
      {{0x12, 0, 0}, LinkFrameCheck::kNeedMore, 0},
      {{0x12, 0, 0, 0}, LinkFrameCheck::kNeedMore, 0},
      {with_tail({0x12, 0, 0, 0}, 17), LinkFrameCheck::kNeedMore, 0},
      {with_tail({0x12, 0, 0, 0}, 18), LinkFrameCheck::kComplete, 18},
      {with_tail({0x12, 0, 0, 0}, 30), LinkFrameCheck::kComplete, 18},
      {{0x00, 0, 0, 0}, LinkFrameCheck::kBad, 0},
      {{0x11, 0, 0, 0}, LinkFrameCheck::kBad, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, LinkFrameCheck::kBad, 0},
      {{0x01, 0x00, 0x04, 0x01}, LinkFrameCheck::kBad, 0},      // one above the cap
      {{0x00, 0x00, 0x04, 0x01}, LinkFrameCheck::kNeedMore, 0},  // the cap itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    uint32_t length = 0;
    EXPECT_EQ(c.want, CheckLinkFrame(c.data.data(), c.data.size(), &length));
    if (c.want == LinkFrameCheck::kComplete) {
      EXPECT_EQ(c.length, length);
    }
  }
}

}  // namespace
