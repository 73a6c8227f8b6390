/*
 * Checks the packet codec against hand-written bytes. DecodeFrame splits a length-prefixed packet
 * into a Frame and inflates the body when the compressed flag is set. EncodeFrame builds the same
 * bytes back, compressing the body once the whole packet would reach 1024 bytes. Reader, Writer
 * and the property helpers read and write the pieces nested inside bodies. The golden strings are
 * shared between decode and encode tests, so each direction checks the other. Broken inputs pin
 * which DecodeStatus each fault yields, and short-input cases check that a failed read leaves the
 * Reader's cursor unmoved.
 */
#include "tools/standin/wire.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace standin {
namespace {

// Each value is narrowed to char and appended in order, so only values 0 to 255 are meant.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Sizes the buffer with compressBound, then trims it to the length compress wrote back through n.
std::string Zlib(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  z.resize(n);
  return z;
}

// Deterministic filler in which character i is 'a' + (7 * i) % 26: i=0 gives 'a', i=1 'h', i=4 'c'
// (28 % 26 = 2). It repeats every 26 bytes, so zlib shrinks it well.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7) % 26));
  return s;
}

// Bytes written by hand from the header table: length, service, command,
// serial, error, flags, key varstr, second u8, second varstr, body.
const std::string kEmptyPing = Bytes({0x12, 0, 0, 0, 0x01, 0, 0x02, 0, 0, 0, 0xC8, 0, 0x00,
                                      0, 0, 0x00, 0, 0});
// 32 bytes in all: the header as in kEmptyPing but with service 2, command 7 and serial 5, a
// 2-byte length and the 3-byte key "a@b" (header now 21 bytes), then an 11-byte property body of 4
// + 4 + 2 + 1.
const std::string kPasswordCheckish =
    Bytes({0x20, 0, 0, 0, 0x02, 0, 0x07, 0, 0x05, 0, 0xC8, 0, 0x00, 0x03, 0, 'a', '@', 'b',
           0x00, 0, 0,
           // property: count 1, tag 0x000A0001, varstr "1"
           0x01, 0, 0, 0, 0x01, 0, 0x0A, 0, 0x01, 0, '1'});

// DecodeFrame reports in |used| the length read from the packet's 4 little-endian leading bytes,
// not the size of the buffer it was given.
TEST(WireTest, DecodesGoldenFrames) {
  Frame f;
  size_t used = 0;
  ASSERT_EQ(DecodeFrame(kEmptyPing.data(), kEmptyPing.size(), &f, &used), DecodeStatus::kOk);
  EXPECT_EQ(used, 18u);
  EXPECT_EQ(f.service, 1);
  EXPECT_EQ(f.command, 2);
  EXPECT_EQ(f.error, 200);
  EXPECT_TRUE(f.key.empty());
  EXPECT_TRUE(f.body.empty());

  ASSERT_EQ(DecodeFrame(kPasswordCheckish.data(), kPasswordCheckish.size(), &f, &used),
            DecodeStatus::kOk);
  EXPECT_EQ(used, 32u);
  EXPECT_EQ(f.service, 2);
  EXPECT_EQ(f.command, 7);
  EXPECT_EQ(f.serial, 5);
  EXPECT_EQ(f.key, "a@b");
  // The body stays in its wire form; ReadProperty parses a u32 count, then pairs of a u32 tag and
  // a varstr value.
  Reader r(f.body);
  Property p;
  ASSERT_TRUE(ReadProperty(&r, &p));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].first, 0xA0001u);
  EXPECT_EQ(p[0].second, "1");

  // Compressed: flags 0x02, u32 raw length, zlib stream.
  std::string body = Pattern(2000);
  std::string z = Zlib(body);
  // Header with the length left at zero, flags 0x02 at offset 12 and no key; the real length is
  // patched in once the zlib stream's size is known.
  std::string packet = Bytes({0, 0, 0, 0, 0x0A, 0, 0x03, 0, 0x09, 0, 0xC8, 0, 0x02, 0, 0, 0x00,
                              0, 0});
  packet += Bytes({0xD0, 0x07, 0, 0}) + z;  // 2000 = 0x07D0
  // Only the two low length bytes are patched, because this packet stays under 65536 bytes and
  // bytes 2 and 3 stay zero.
  uint32_t len = static_cast<uint32_t>(packet.size());
  packet[0] = static_cast<char>(len & 0xFF);
  packet[1] = static_cast<char>(len >> 8);
  // Decoding inflates into f.body but keeps the flag, so the Frame carries the raw body together
  // with kFlagCompressed.
  ASSERT_EQ(DecodeFrame(packet.data(), packet.size(), &f, &used), DecodeStatus::kOk);
  EXPECT_EQ(f.flags, kFlagCompressed);
  EXPECT_EQ(f.body, body);

  // Two packets back to back: the first is taken alone.
  std::string two = kEmptyPing + kPasswordCheckish;
  // The buffer holds 18 + 32 bytes, but only the first packet is consumed; a caller steps forward
  // by |used| to reach the next one.
  ASSERT_EQ(DecodeFrame(two.data(), two.size(), &f, &used), DecodeStatus::kOk);
  EXPECT_EQ(used, 18u);
}

// The client's own golden packets (written by hand from the same header
// table on the client side) decode here to the same fields.
TEST(WireTest, DecodesTheClientsGoldenPackets) {
  // Each case is decoded and then re-encoded. Serial 0x0102 in the first case comes from the bytes
  // 0x02, 0x01, which pins the little-endian byte order.
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t service, command, serial;
    std::string key, body;
  } cases[] = {
      {"empty frame", Bytes({0x12, 0, 0, 0, 0x02, 0, 0x07, 0, 0x02, 0x01, 0xC8, 0, 0x00, 0, 0,
                             0x00, 0, 0}),
       2, 7, 0x0102, "", ""},
      {"key and bag", Bytes({0x1F, 0, 0, 0, 0x3C, 0, 0x03, 0, 0x05, 0, 0xC8, 0, 0x00, 0x02, 0,
                             'a', 'b', 0x00, 0, 0, 0x01, 0, 0, 0, 0x6D, 0, 0x3C, 0, 0x01, 0, '1'}),
       60, 3, 5, "ab", Bytes({0x01, 0, 0, 0, 0x6D, 0, 0x3C, 0, 0x01, 0, '1'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    size_t used = 0;
    ASSERT_EQ(DecodeFrame(c.bytes.data(), c.bytes.size(), &f, &used), DecodeStatus::kOk);
    // Each string is exactly one packet, so the whole of it is consumed.
    EXPECT_EQ(used, c.bytes.size());
    EXPECT_EQ(f.service, c.service);
    EXPECT_EQ(f.command, c.command);
    EXPECT_EQ(f.serial, c.serial);
    EXPECT_EQ(f.key, c.key);
    EXPECT_EQ(f.body, c.body);
    // Re-encoding must give the original bytes back, which holds because both cases stay far below
    // the 1024-byte compression threshold.
    EXPECT_EQ(EncodeFrame(f), c.bytes);  // and back to the same bytes
  }
}

// The threshold applies to the whole encoded packet: an 18-byte header plus a 1005-byte body makes
// 1023 and stays plain, while a 1006-byte body makes 1024 and is compressed.
TEST(WireTest, EncodesGoldenFramesAndCompressesFrom1024) {
  Frame ping;
  ping.service = 1;
  ping.command = 2;
  EXPECT_EQ(EncodeFrame(ping), kEmptyPing);

  Frame check;
  check.service = 2;
  check.command = 7;
  check.serial = 5;
  check.key = "a@b";
  Writer w(&check.body);
  // |w| appends into check.body, so the property becomes the frame's body.
  WriteProperty(&w, {{0xA0001, "1"}});
  EXPECT_EQ(EncodeFrame(check), kPasswordCheckish);

  Frame big;
  big.service = 10;
  big.command = 3;
  big.body = Pattern(1023 - 18);
  std::string plain = EncodeFrame(big);
  EXPECT_EQ(plain.size(), 1023u);
  // Offset 12 is the flags byte; 0 means the body follows unchanged from offset 18.
  EXPECT_EQ(plain[12], 0);
  EXPECT_EQ(plain.substr(18), big.body);

  big.body = Pattern(1024 - 18);
  std::string packed = EncodeFrame(big);
  EXPECT_EQ(packed[12], kFlagCompressed);
  // After compression, the length field holds the real packet size; it is read here from its two
  // low bytes.
  EXPECT_EQ(static_cast<uint8_t>(packed[0]) | (static_cast<uint8_t>(packed[1]) << 8),
            static_cast<int>(packed.size()));
  EXPECT_EQ(packed.substr(18, 4), Bytes({0xEE, 0x03, 0, 0}));  // 1006
  // The zlib stream starts at offset 22, after the header and the u32 raw length, and is inflated
  // into exactly the 1006 bytes announced.
  std::string out(1006, '\0');
  uLongf n = out.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                       reinterpret_cast<const Bytef*>(packed.data() + 22), packed.size() - 22),
            Z_OK);
  EXPECT_EQ(out, big.body);

  // A caller-set flag means the body is already in its wire form.
  Frame preset;
  preset.service = 1;
  preset.command = 2;
  preset.flags = kFlagCompressed;
  preset.body = Pattern(3000);
  // A flag already set stops EncodeFrame from compressing again, even though 3018 bytes is past
  // the threshold.
  std::string as_is = EncodeFrame(preset);
  EXPECT_EQ(as_is.size(), 3018u);
  EXPECT_EQ(as_is.substr(18), preset.body);

  Frame too_long_key;
  // The key's length field is 2 bytes, so a 65536-byte key cannot be written and EncodeFrame
  // returns an empty string instead of a packet.
  too_long_key.key.assign(65536, 'k');
  EXPECT_EQ(EncodeFrame(too_long_key), "");
}

// Each case pins one DecodeStatus. kNeedMore is for a buffer shorter than its length field says.
// kBadLength is for a length below the 18-byte header, zero, or past the cap. kBadHeader is for a
// field that runs past the packet. kBadBody is for inflation that fails or disagrees with the raw
// length.
TEST(WireTest, RefusesBrokenPackets) {
  std::string bad_inflate = kEmptyPing;
  bad_inflate[12] = 0x02;
  bad_inflate += Bytes({0x10, 0, 0, 0, 'n', 'o', 't', 'z'});
  // Only the low length byte is patched; these packets stay under 256 bytes.
  bad_inflate[0] = static_cast<char>(bad_inflate.size());

  std::string z = Zlib("hello");
  std::string wrong_raw = kEmptyPing;
  wrong_raw[12] = 0x02;
  wrong_raw += Bytes({0x06, 0, 0, 0}) + z;  // says 6, inflates to 5
  wrong_raw[0] = static_cast<char>(wrong_raw.size());

  std::string huge_raw = kEmptyPing;
  huge_raw[12] = 0x02;
  // 0x40 in the top byte announces 0x40000000 raw bytes, which is refused as kBadBody even though
  // the stream behind it holds five.
  huge_raw += Bytes({0, 0, 0, 0x40}) + z;  // 1 GiB
  huge_raw[0] = static_cast<char>(huge_raw.size());

  std::string key_past_end = kEmptyPing;
  key_past_end[13] = 0x10;  // key of 16 bytes in an 18-byte packet

  struct Case {
    const char* name;
    std::string bytes;
    DecodeStatus want;
  } cases[] = {
      {"three bytes", kEmptyPing.substr(0, 3), DecodeStatus::kNeedMore},
      {"truncated", kPasswordCheckish.substr(0, 25), DecodeStatus::kNeedMore},
      {"length 17", Bytes({0x11, 0, 0, 0}) + std::string(13, '\0'), DecodeStatus::kBadLength},
      {"length 0", Bytes({0, 0, 0, 0}), DecodeStatus::kBadLength},
      {"length above cap", Bytes({0x01, 0, 0, 0x01}), DecodeStatus::kBadLength},
      {"key past end", key_past_end, DecodeStatus::kBadHeader},
      {"not zlib", bad_inflate, DecodeStatus::kBadBody},
      {"raw length mismatch", wrong_raw, DecodeStatus::kBadBody},
      {"raw length above cap", huge_raw, DecodeStatus::kBadBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    size_t used = 0;
    EXPECT_EQ(DecodeFrame(c.bytes.data(), c.bytes.size(), &f, &used), c.want);
  }
}

TEST(WireTest, ReaderStopsAtShortData) {
  Property p;
  // A count of 0x7FFFFFFF with only one partial entry behind it must fail.
  std::string claims_many = Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0});
  Reader r(claims_many);
  EXPECT_FALSE(ReadProperty(&r, &p));

  Reader r2(Bytes({0x05, 0, 'a', 'b'}));
  std::string s;
  // Five bytes are wanted but two remain, so VarStr fails and consumes nothing; as left() shows,
  // the same length bytes can then be read as a plain u16.
  EXPECT_FALSE(r2.VarStr(&s));
  EXPECT_EQ(r2.left(), 4u);
  uint16_t v = 0;
  EXPECT_TRUE(r2.U16(&v));
  EXPECT_EQ(v, 5);
}


// Bodies the directory and messaging services nest, written by hand from
// their layouts: string property, map property, 32-bit-length string and a
// frame header inside a body.
TEST(WireTest, NestedBodyPiecesMatchHandWrittenBytes) {
  // Each case writes a piece and compares it with hand-written bytes, reads it back, and then
  // tries every shorter prefix.
  struct Case {
    const char* name;
    std::function<void(Writer*)> write;
    std::string bytes;
    std::function<bool(Reader*)> read_back;  // true when it reads the same value
  };
  const StrProperty str_prop{"k", {{0x3C006D, "1"}}};
  // The second row has an empty name and an empty bag, so it covers a zero-length string and a
  // zero count inside a map.
  const MapProperty map_prop = {{"bob", {{0xA0001, "1"}}}, {"", {}}};
  Frame header;
  header.service = 50;
  header.command = 1;
  header.serial = 7;
  header.key = "a";
  const Case cases[] = {
      {"empty string property", [](Writer* w) { WriteStrProperty(w, StrProperty{"k", {}}); },
       Bytes({0x01, 0, 'k', 0, 0, 0, 0}),
       [](Reader* r) {
         StrProperty p;
         return ReadStrProperty(r, &p) && p.text == "k" && p.property.empty();
       }},
      {"string property", [&](Writer* w) { WriteStrProperty(w, str_prop); },
       Bytes({0x01, 0, 'k', 0x01, 0, 0, 0, 0x6D, 0x00, 0x3C, 0x00, 0x01, 0, '1'}),
       [&](Reader* r) {
         StrProperty p;
         return ReadStrProperty(r, &p) && p.text == "k" && p.property == str_prop.property;
       }},
      {"empty map property", [](Writer* w) { WriteMapProperty(w, {}); }, Bytes({0, 0, 0, 0}),
       [](Reader* r) {
         MapProperty m;
         return ReadMapProperty(r, &m) && m.empty();
       }},
      {"map property", [&](Writer* w) { WriteMapProperty(w, map_prop); },
       Bytes({0x02, 0, 0, 0,                                       // two rows
              0x03, 0, 'b', 'o', 'b', 0x01, 0, 0, 0, 0x01, 0, 0x0A, 0, 0x01, 0, '1',
              0x00, 0, 0, 0, 0, 0}),                               // "" -> empty bag
       [&](Reader* r) {
         MapProperty m;
         return ReadMapProperty(r, &m) && m == map_prop;
       }},
      {"32-bit-length string", [](Writer* w) { w->VarStr32("xyz"); },
       Bytes({0x03, 0, 0, 0, 'x', 'y', 'z'}),
       [](Reader* r) {
         std::string s;
         return r->VarStr32(&s) && s == "xyz";
       }},
      {"frame header in a body", [&](Writer* w) { WriteFrameHeader(w, header, 0x20); },
       Bytes({0x20, 0, 0, 0, 0x32, 0, 0x01, 0, 0x07, 0, 0xC8, 0, 0x00, 0x01, 0, 'a', 0x00, 0, 0}),
       [&](Reader* r) {
         Frame f;
         uint32_t len = 0;
         // ReadFrameHeader returns the length field apart from the Frame. WriteFrameHeader wrote
         // the 0x20 it was given, not a length computed from the header. Error 200 is what a
         // default Frame carries.
         return ReadFrameHeader(r, &f, &len) && len == 0x20 && f.service == 50 &&
                f.command == 1 && f.serial == 7 && f.error == 200 && f.key == "a";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Writer w(&out);
    c.write(&w);
    EXPECT_EQ(out, c.bytes);
    Reader r(c.bytes);
    EXPECT_TRUE(c.read_back(&r));
    EXPECT_EQ(r.left(), 0u);
    // Every proper prefix is refused and leaves the cursor where it was.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      // A Reader over only the first |cut| bytes of the same data.
      Reader shortr(c.bytes.data(), cut);
      EXPECT_FALSE(c.read_back(&shortr)) << "prefix " << cut;
      EXPECT_EQ(shortr.left(), cut) << "prefix " << cut;
    }
  }
  // A count no body could hold is refused before anything is reserved.
  Reader huge(Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0}));
  MapProperty m;
  EXPECT_FALSE(ReadMapProperty(&huge, &m));
  // A 32-bit string length of 0xFFFFFFFF with one byte behind it.
  Reader huge32(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}));
  std::string s;
  EXPECT_FALSE(huge32.VarStr32(&s));
  // The row is 2 + 3 for the name, 4 for the count, 4 for the tag and 2 + 1 for the value "1": 16
  // bytes.
  EXPECT_EQ(MapRowSize("bob", {{0xA0001, "1"}}), 16u);  // the row above
}

}  // namespace
}  // namespace standin
