/*
 * Checks the peer-to-peer frame codec against hex frames written out by hand and against the
 * openssl command line. Each cipher method must decode, open and re-pack to the same bytes, and
 * CRC and key fitting must give known values. Malformed frames, a changed CRC, an empty body, the
 * wrong key and counts larger than the bytes left must all be refused. The Hex, kBody and Header
 * helpers build the expected bytes. One test needs an openssl binary with the legacy provider and
 * a writable /tmp.
 */
#include "tools/standin/ppn_wire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace standin {
namespace {

// A bad hex string is reported as a test failure rather than aborting the test, so the caller
// still gets a string back.
std::string Hex(const std::string& hex) {
  std::string out;
  EXPECT_TRUE(HexDecode(hex, &out)) << hex;
  return out;
}

// props {"hello": "world"}, u32 42: a keep-alive layout.
const char kBody[] = "01000000" "0500" "68656c6c6f" "0500" "776f726c64" "2a000000";
// Header of command 301 from "node-1" to "": length, command, crc, reserved, ids.
std::string Header(const char* length, const char* crc) {
  // "2d01" is 301 little-endian. The ids are varstrs (u16 length, then the bytes), so the header
  // is 4+2+4+4+(2+6)+2 = 24 bytes.
  return Hex(std::string(length) + "2d01" + crc + "00000000" + "0600" + "6e6f64652d31" + "0000");
}

// kBody is 22 bytes, so the plain frame is 24+22 = 46 (0x2e). Each cipher pads 22 up to the next
// multiple of 8, 24, giving 48 (0x30). Method 0 carries CRC 0, and the three ciphers share one CRC
// because it is taken over the plain body.
TEST(PpnWireTest, FramesWrittenByHandDecodeForEachMethod) {
  // Cipher texts from `openssl enc -<name> -K <MD5("secret-key")> -provider legacy
  // -provider default` (DES takes the first 8 bytes of the digest).
  struct Case {
    int method;
    const char* length;
    const char* crc;
    const char* cipher;
  } cases[] = {
      {0, "2e000000", "00000000", kBody},
      {10, "30000000", "02f31543", "d1e2db23b0f5449140ef83223e7d3cef329b59d15ee14140"},
      {13, "30000000", "02f31543", "ad73e73483c9bb1dcdf8c5f5895c21fceef93d7b80017472"},
      {17, "30000000", "02f31543", "9a7b01438ab6a55f20f7425bd130a824c30cb97fe0b03df6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string frame = Header(c.length, c.crc) + Hex(c.cipher);
    PpnHeader h;
    std::string body, plain, error;
    size_t used = 0;
    ASSERT_EQ(DecodePpnStream(frame.data(), frame.size(), &h, &body, &used), PpnDecode::kOk);
    // used covering the whole frame shows the decoder consumed the ids and body exactly, with no
    // bytes left over.
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(h.command, kPpnGateKeepAlive);
    EXPECT_EQ(h.source, "node-1");
    EXPECT_EQ(h.destination, "");
    // OpenPpnBody deciphers with the same key text and compares the CRC of the result against the
    // header's crc word.
    ASSERT_TRUE(OpenPpnBody(c.method, "secret-key", h, body, &plain, &error)) << error;
    EXPECT_EQ(plain, Hex(kBody));
    PpnKeepAlive k;
    ASSERT_TRUE(ParsePpnKeepAlive(plain, &k));
    EXPECT_EQ(k.props["hello"], "world");
    EXPECT_EQ(k.time, 42u);
    // And the packer writes the same bytes.
    EXPECT_EQ(HexLower(PackPpn(kPpnGateKeepAlive, "node-1", "", c.method, "secret-key", plain)),
              HexLower(frame));
  }
}

TEST(PpnWireTest, CrcAndKeyFitting) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(PpnCrc(kPpnRc2, "123456789"), 0xCBF43926u);
  EXPECT_EQ(PpnCrc(kPpnPlain, "123456789"), 0u);
  // Both the plain method and an empty body give 0, matching the header rule.
  EXPECT_EQ(PpnCrc(kPpnRc2, ""), 0u);
  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72.
  EXPECT_EQ(HexLower(FitPpnKey("abc", 16)), "900150983cd24fb0d6963f7d28e17f72");
  // A length of 8, as DES uses, keeps the first 8 bytes of the digest.
  EXPECT_EQ(HexLower(FitPpnKey("abc", 8)), "900150983cd24fb0");
  // At 32 the 16-byte digest is still too short, so it becomes its 32-character hex, which needs
  // no cut.
  EXPECT_EQ(FitPpnKey("abc", 32), "900150983cd24fb0d6963f7d28e17f72");
  // A key of 16 bytes or more is not hashed, only cut: here 19 bytes become the first 16.
  EXPECT_EQ(FitPpnKey("0123456789abcdefXYZ", 16), "0123456789abcdef");
}

// Our block ciphers against the openssl command line on a longer body.
TEST(PpnWireTest, BodiesMatchOpensslCommandLine) {
  std::string body;
  // 1000 bytes is not a multiple of 8, so padding is exercised (1000 becomes 1008 after
  // encryption). The values wrap through char.
  for (int i = 0; i < 1000; ++i) body.push_back(static_cast<char>(i * 7 + 3));
  char path[] = "/tmp/ppn_wire_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  // 14 bytes, below 16, so every method's key is its MD5, cut to 16 or 8.
  const std::string key = "127.0.0.1:5000";  // short: used through its MD5
  struct Case {
    int method;
    const char* name;
    size_t key_len;
  } cases[] = {{kPpnRc2, "rc2-ecb", 16}, {kPpnCast5, "cast5-ecb", 16}, {kPpnDes, "des-ecb", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // openssl gets the fitted key as hex, while PpnEncrypt gets the raw text and fits it itself,
    // so a match also checks the fitting.
    std::string cmd = std::string("openssl enc -") + c.name + " -K " +
                      HexLower(FitPpnKey(key, c.key_len)) +
                      " -provider legacy -provider default -in " + path + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) expected.append(buf, n);
    // A nonzero status, for example when openssl or its legacy provider is absent, fails the case
    // before any comparison.
    ASSERT_EQ(pclose(pipe), 0);
    std::string ours, back;
    ASSERT_TRUE(PpnEncrypt(c.method, key, body, &ours));
    EXPECT_EQ(HexLower(ours), HexLower(expected));
    ASSERT_TRUE(PpnDecrypt(c.method, key, ours, &back));
    EXPECT_EQ(back, body);
  }
  unlink(path);
}

// 0x00400000 is exactly kPpnMaxFrame, so it is accepted but waits for more bytes; one more is
// kTooLong. 0x11 = 17 is below kPpnHeaderMin (18). The last case's frame is 20 bytes, but its
// source varstr claims 9 bytes with only 4 following.
TEST(PpnWireTest, MalformedFramesAreRefused) {
  PpnHeader h;
  std::string body;
  size_t used = 0;
  struct Case {
    const char* name;
    std::string bytes;
    PpnDecode want;
  } cases[] = {
      {"three bytes", Hex("100000"), PpnDecode::kNeedMore},
      {"4 MiB awaited", Hex("00004000") + std::string(100, '\0'), PpnDecode::kNeedMore},
      {"4 MiB + 1", Hex("01004000") + std::string(100, '\0'), PpnDecode::kTooLong},
      {"below the header", Hex("11000000") + std::string(20, '\0'), PpnDecode::kBadHeader},
      {"id past the frame", Hex("14000000" "2d01" "00000000" "00000000" "0900" "6161" "6262"),
       PpnDecode::kBadHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodePpnStream(c.bytes.data(), c.bytes.size(), &h, &body, &used), c.want);
  }
  // A datagram whose header runs short.
  std::string short_dgram = Hex("14000000" "2d01" "0000");
  // Only 10 bytes, fewer than the header needs, so the datagram decoder reports kBadHeader.
  EXPECT_EQ(DecodePpnDatagram(short_dgram.data(), short_dgram.size(), &h, &body),
            PpnDecode::kBadHeader);

  // A CRC that does not match, an empty body, the wrong key.
  std::string frame = PackPpn(kPpnGateKeepAlive, "n", "", kPpnRc2, "k", Hex(kBody));
  // Byte 6 is the first byte of the crc word (after the 4-byte length and 2-byte command), so
  // flipping one bit makes the CRC mismatch.
  frame[6] ^= 1;
  ASSERT_EQ(DecodePpnDatagram(frame.data(), frame.size(), &h, &body), PpnDecode::kOk);
  std::string plain, error;
  EXPECT_FALSE(OpenPpnBody(kPpnRc2, "k", h, body, &plain, &error));
  EXPECT_FALSE(OpenPpnBody(kPpnRc2, "k", h, "", &plain, &error));
  // Flipping the bit back restores the packed frame, so the same body must now open.
  frame[6] ^= 1;
  DecodePpnDatagram(frame.data(), frame.size(), &h, &body);
  EXPECT_TRUE(OpenPpnBody(kPpnRc2, "k", h, body, &plain, &error)) << error;
  // A different key either fails the padding check or yields text whose CRC does not match.
  EXPECT_FALSE(OpenPpnBody(kPpnRc2, "other", h, body, &plain, &error));
}

TEST(PpnWireTest, CountsAreCheckedAgainstTheBytesLeft) {
  PpnProps props;
  std::vector<std::string> list;
  // The count 0xffffffff faces only 10 remaining bytes, so both readers must refuse it before
  // reading any entries.
  std::string huge = Hex("ffffffff" "0100" "61" "0100" "62");
  Reader r1(huge);
  EXPECT_FALSE(ReadPpnProps(&r1, &props));
  Reader r2(huge);
  EXPECT_FALSE(ReadPpnStrings(&r2, &list));
  // 0x40000000 addresses at 4 bytes each could never fit in the nothing that follows, so the count
  // check must reject it.
  PpnRegister reg;
  // Empty props, empty varstr, 0x40000000 local addresses and nothing else.
  EXPECT_FALSE(ParsePpnRegister(Hex("00000000" "0000" "00000040"), &reg));
  // Keys come out ascending; a repeated key keeps its last value.
  std::string out;
  Writer w(&out);
  // Given out of order; PpnProps is a std::map, so "a" is written before "b".
  WritePpnProps(&w, {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(HexLower(out), "02000000" "0100" "61" "0100" "31" "0100" "62" "0100" "32");
  std::string twice = Hex("02000000" "0100" "61" "0100" "31" "0100" "61" "0100" "32");
  Reader r3(twice);
  ASSERT_TRUE(ReadPpnProps(&r3, &props));
  EXPECT_EQ(props.size(), 1u);
  EXPECT_EQ(props["a"], "2");
}

}  // namespace
}  // namespace standin
