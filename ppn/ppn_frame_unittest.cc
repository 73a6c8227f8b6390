/*
 * Checks the frame functions against bytes written by hand and, for enciphered methods, against
 * the openssl command-line tool, then covers edge cases of lengths, property bags and forged
 * counts. A second group drives a PPNTcpIO over a Unix socket pair: raw frames are written to the
 * peer end and read back through ReadPacket, and queued sends are drained through Flush to check
 * their order.
 */
#include "ppn/ppn_frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "base/framework/io_message_loop.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/link_base.h"
#include "ppn/ppn_packets.h"
#include "ppn/ppn_sys.h"

namespace ppn {
namespace {

// Each int is cut to its low byte, so the lists can mix characters and byte values.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

std::string Marshal(const qbase::Marshallable& m) {
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  m.marshal(pk);
  return std::string(pk.data(), pk.size());
}

// FileData {"h", 0x01020304, "xyz"} as written by hand.
const std::string kBody = Bytes({0x01, 0x00, 'h', 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 'x', 'y', 'z'});

// This is the same record as kBody; size must equal the length of data, since marshal writes
// exactly size bytes.
FileData SampleBody() {
  FileData data;
  data.handle = "h";
  data.tsn = 0x01020304;
  data.data = "xyz";
  data.size = 3;
  return data;
}

std::string Le32(uint32_t v) {
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>(v >> 24)});
}

// The header's bytes, written field by field.
std::string HandHeader(uint32_t length, uint16_t command, uint32_t crc, const std::string& src,
                       const std::string& dst) {
  // Integers are written low byte first, as on the wire; reserved is always 0 here.
  std::string h = Le32(length) + Bytes({command & 0xFF, command >> 8}) + Le32(crc) + Le32(0);
  h += Bytes({static_cast<int>(src.size() & 0xFF), static_cast<int>(src.size() >> 8)}) + src;
  h += Bytes({static_cast<int>(dst.size() & 0xFF), static_cast<int>(dst.size() >> 8)}) + dst;
  return h;
}

// Enciphers through temporary files with openssl enc and a raw hex key. On failure it returns a
// text that cannot equal a real ciphertext, so the test's comparison fails visibly. The legacy
// provider is loaded because rc2, cast5 and des live in it.
std::string OpensslEncrypt(const char* cipher, const std::string& key_hex, const std::string& plain) {
  char dir[] = "/tmp/zem_ppn_XXXXXX";
  if (!mkdtemp(dir)) return "mkdtemp failed";
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
  std::ofstream(in, std::ios::binary) << plain;
  const std::string command = std::string("openssl enc -") + cipher + " -K " + key_hex +
                              " -provider legacy -provider default -in " + in + " -out " + out;
  std::string result = "openssl failed: " + command;
  // The output file is read only when the command succeeds; either way, the temporary files and
  // directory are removed.
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    result.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return result;
}

TEST(PpnFrameTest, Crc32) {
  // 0xCBF43926 is the standard CRC-32 check value of "123456789"; any nonzero method computes it.
  EXPECT_EQ(0xCBF43926u, Crc32("123456789", 9, 10));
  EXPECT_EQ(0u, Crc32("123456789", 9, 0));
  EXPECT_EQ(0u, Crc32("", 0, 10));
  // This value reappears below as the expected crc of every enciphered case.
  EXPECT_EQ(0xFE8F4342u, Crc32(kBody.data(), kBody.size(), 17));
}

// Frames packed here equal frames written by hand, the enciphered bodies
// being what the openssl command line makes of the same body and key.
TEST(PpnFrameTest, PackedFramesMatchHandWrittenBytes) {
  const std::string md5_k = "8ce4b16b22b58894aa86c421e8759df3";  // MD5("k"), the normalised key
  // Method 17 (des) takes a 64-bit key, so only the first 16 hex digits of the MD5 are passed. In
  // the last case, 70000 % 65536 gives a 4464-byte dst id, which fills both bytes of its u16
  // length.
  struct Case {
    int method;
    const char* cipher;  // null: plain
    std::string key_hex;
    std::string src, dst;
  } cases[] = {
      {0, nullptr, "", "A", "BC"},
      {0, nullptr, "", std::string(300, 's'), ""},
      {10, "rc2-ecb", md5_k, "A", "BC"},
      {13, "cast5-ecb", md5_k, "node-1", "node-22"},
      {17, "des-ecb", md5_k.substr(0, 16), "A", std::string(70000 % 65536, 'd')},
  };
  Sys sys;
  for (const Case& c : cases) {
    const std::string body = c.cipher ? OpensslEncrypt(c.cipher, c.key_hex, kBody) : kBody;
    // The crc is that of the plain body for any nonzero method, and 0 for method 0.
    const uint32_t crc = c.method ? 0xFE8F4342u : 0;
    // The length word counts the 18 fixed header bytes, both ids and the enciphered body.
    const std::string expected =
        HandHeader(static_cast<uint32_t>(18 + c.src.size() + c.dst.size() + body.size()), 501, crc, c.src, c.dst) +
        body;
    Header header(kCmdFileData, c.src, c.dst);
    std::string frame;
    // Method 0 gets an empty key; the enciphered cases use "k", whose MD5 is the key openssl is
    // given.
    ASSERT_TRUE(PackPacket(&frame, sys.cipher.get(), c.method, c.method ? "k" : "", header, SampleBody()))
        << c.method;
    EXPECT_EQ(qbase::BinaryToHexString(expected), qbase::BinaryToHexString(frame)) << c.method;

    // And back: the header, then the body deciphered and checked.
    size_t size = frame.size(), body_length = 0;
    Header parsed;
    const char* parsed_body = ParsePacket(frame.data(), &size, &parsed, &body_length);
    ASSERT_NE(nullptr, parsed_body);
    EXPECT_EQ(frame.size(), size);
    EXPECT_EQ(c.src, parsed.src_id);
    EXPECT_EQ(c.dst, parsed.dst_id);
    std::string plain;
    ASSERT_TRUE(DecryptBody(&plain, sys.cipher.get(), c.method, c.method ? "k" : "", parsed_body, body_length,
                            parsed.crc));
    EXPECT_EQ(kBody, plain);
    // A wrong crc is refused, also with method 0.
    EXPECT_FALSE(DecryptBody(&plain, sys.cipher.get(), c.method, c.method ? "k" : "", parsed_body, body_length,
                             parsed.crc + 1));
  }
}

TEST(PpnFrameTest, EdgeCases) {
  Sys sys;
  std::string frame;
  // An empty body packs with crc 0 whatever the method; receipt refuses it.
  for (int method : {0, 10, 13, 17}) {
    Header header(kCmdFinish, "a", "b");
    // The test expects the empty record to give crc 0, since Crc32 returns 0 for zero length.
    ASSERT_TRUE(PackPacket(&frame, sys.cipher.get(), method, "k", header, qbase::Voidmable())) << method;
    EXPECT_EQ(0u, header.crc) << method;
  }
  std::string plain;
  EXPECT_FALSE(DecryptBody(&plain, sys.cipher.get(), 0, "", "", 0, 0));

  // A refused method fails the pack.
  Header header(kCmdFinish, "a", "b");
  EXPECT_FALSE(PackPacket(&frame, sys.cipher.get(), 9999, "k", header, SampleBody()));
  // PackPacket clears out on entry, so a refused method leaves it empty.
  EXPECT_TRUE(frame.empty());

  // Length words: incomplete, smaller than the header, ids past the frame.
  struct LengthCase {
    // whole is PeekPacketLength's answer, and parsed says whether ParsePacket returns a body.
    // Traced: a 3-byte input is too short; length 100 exceeds the 33 buffered bytes; 10 is below
    // 18; 20 is below the 21-byte header with ids "A" and "BC"; 21 is exactly that header, leaving
    // an empty body.
    std::string bytes;
    bool whole;
    bool parsed;
  } cases[] = {
      {Bytes({0x21, 0, 0}), false, false},                                     // fewer than 4 bytes
      {HandHeader(100, 501, 0, "A", "BC") + kBody, false, false},            // waits for more
      {HandHeader(10, 501, 0, "A", "BC") + kBody, true, false},              // smaller than a header
      {HandHeader(20, 501, 0, "A", "BC") + kBody, true, false},              // ids run past the length
      {HandHeader(21, 501, 0, "A", "BC"), true, true},                       // header only: empty body
  };
  for (const LengthCase& c : cases) {
    uint32_t length = 0;
    EXPECT_EQ(c.whole, PeekPacketLength(c.bytes.data(), c.bytes.size(), &length));
    size_t size = c.bytes.size(), body_length = 99;
    Header parsed;
    EXPECT_EQ(c.parsed, ParsePacket(c.bytes.data(), &size, &parsed, &body_length) != nullptr);
    // body_length starts at 99, and every case, including the header-only frame, leaves it at 0.
    EXPECT_EQ(0u, body_length);
  }

  // Property bags: ascending keys; reading clears; a forged count is refused.
  PPNProperty bag;
  bag.Set("b", "2");
  bag.Set("a", "1");
  // Set in the order b then a, the bag is written a then b, since the map keeps its keys sorted.
  EXPECT_EQ(Bytes({2, 0, 0, 0, 1, 0, 'a', 1, 0, '1', 1, 0, 'b', 1, 0, '2'}), Marshal(bag));
  PPNProperty read;
  read.Set("old", "x");
  const std::string twice = Bytes({2, 0, 0, 0, 1, 0, 'k', 1, 0, '1', 1, 0, 'k', 1, 0, '2'});
  qbase::Unpack up(twice.data(), twice.size());
  read.unmarshal(up);
  // The duplicate key "k" keeps its last value, "2", and "old" is gone.
  EXPECT_EQ(1u, read.props.size());
  EXPECT_EQ("2", read.Get("k"));
  // The count 0x0FFFFFFF meets 3 remaining bytes: 3 / 4 is 0, so the check refuses it before any
  // pair is read.
  const std::string forged = Bytes({0xFF, 0xFF, 0xFF, 0x0F, 1, 0, 'k'});
  qbase::Unpack up2(forged.data(), forged.size());
  try {
    read.unmarshal(up2);
    ADD_FAILURE() << "a count beyond the data was read";
  } catch (const qbase::NException& e) {
    EXPECT_EQ(5005, e.code());
  }
  // The same for the address list of the gate's answer.
  GetHostAddressAck ack;
  ack.peer_local_addrs = {"1.2.3.4:5:6"};
  std::string bytes = Marshal(ack);
  const size_t count_at = bytes.size() - 4 - 4 - 4 - 13;  // error bag, ninth word, one address, count
  // 0x7FFFFFFF exceeds half the remaining bytes, so the list check throws before reserving.
  bytes.replace(count_at, 4, Le32(0x7FFFFFFF));
  qbase::Unpack up3(bytes.data(), bytes.size());
  EXPECT_THROW(ack.unmarshal(up3), qbase::NException);
}

// A connected pair: our end wrapped as an accepted connection, the other a
// plain socket the test writes to and reads from.
class TcpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // The sockets are non-blocking so that reads and writes in the tests return instead of
    // waiting.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    io_ = std::make_unique<PPNTcpIO>(loop_.GetEventBase(), fds[0], nullptr);
    peer_ = fds[1];
  }
  void TearDown() override {
    io_.reset();
    close(peer_);
  }
  void Write(const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(peer_, bytes.data(), bytes.size())); }

  qbase::IOMessageLoop loop_;
  std::unique_ptr<PPNTcpIO> io_;
  int peer_ = -1;
};

TEST_F(TcpStreamTest, FramesFromTheByteStream) {
  // a is 21 header bytes plus a 12-byte body, 33 in all. b has an 18-byte header with empty ids,
  // the 12 body bytes and "z", 31 in all.
  const std::string a = HandHeader(33, 501, 0, "A", "BC") + kBody;
  const std::string b = HandHeader(31, 502, 0, "", "") + kBody + "z";
  Header header;
  std::string body;
  // Two packets in one read.
  Write(a + b);
  ASSERT_TRUE(io_->ReadPacket(&header, &body));
  EXPECT_EQ(501, header.command);
  EXPECT_EQ(kBody, body);
  ASSERT_TRUE(io_->ReadPacket(&header, &body));
  EXPECT_EQ(502, header.command);
  EXPECT_EQ(kBody + "z", body);
  EXPECT_FALSE(io_->ReadPacket(&header, &body));
  // One packet across three reads.
  Write(a.substr(0, 3));
  EXPECT_FALSE(io_->ReadPacket(&header, &body));
  Write(a.substr(3, 15));
  EXPECT_FALSE(io_->ReadPacket(&header, &body));
  Write(a.substr(18));
  ASSERT_TRUE(io_->ReadPacket(&header, &body));
  EXPECT_EQ("BC", header.dst_id);
  EXPECT_EQ(0u, io_->BufferedInput());
}

TEST_F(TcpStreamTest, LengthLimits) {
  Header header;
  std::string body;
  // The header declares exactly kMaxStreamPacketSize and only 21 bytes arrive, so the test expects
  // a wait, not an error.
  Write(HandHeader(0x400000, 501, 0, "A", "BC"));
  EXPECT_FALSE(io_->ReadPacket(&header, &body));  // 4 MiB is waited for
  // TearDown and SetUp give a fresh socket pair, since the old input still holds the partial
  // frame.
  TearDown();
  SetUp();
  Write(HandHeader(0x400001, 501, 0, "A", "BC"));
  try {
    io_->ReadPacket(&header, &body);
    ADD_FAILURE() << "no error for 4 MiB + 1";
  } catch (const qbase::NException& e) {
    // The expected message carries the declared size 0x400001 and the 21 buffered header bytes.
    EXPECT_STREQ("Invalid packet, pack_size=4194305, input_buf_size=21", e.what());
    EXPECT_EQ(1, e.code());
  }
  TearDown();
  SetUp();
  Write(HandHeader(10, 501, 0, "A", "BC"));
  EXPECT_THROW(io_->ReadPacket(&header, &body), qbase::NException);
}

TEST_F(TcpStreamTest, QueuedSendsKeepTheirOrder) {
  int small = 4096;
  // A small receive buffer on the peer soon makes Send stop taking bytes at once; the loop stops
  // at the first Send that returns false.
  setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  std::string sent;
  bool all_at_once = true;
  for (int i = 0; all_at_once && i < 10000; ++i) {
    const std::string chunk(1000, static_cast<char>('a' + i % 26));
    all_at_once = io_->Send(chunk.data(), chunk.size());
    sent += chunk;
  }
  ASSERT_FALSE(all_at_once);
  ASSERT_GT(io_->PendingOutput(), 0u);
  // Later sends go behind the pending bytes, never ahead.
  for (int i = 0; i < 5; ++i) {
    const std::string chunk(700, static_cast<char>('0' + i));
    // Once bytes are pending, every later Send is expected to return false and queue behind them.
    EXPECT_FALSE(io_->Send(chunk.data(), chunk.size()));
    sent += chunk;
  }
  std::string received;
  char buffer[65536];
  // Flush pushes pending bytes as the peer drains its buffer; the final Flush is expected to
  // return true with nothing left.
  while (received.size() < sent.size()) {
    const ssize_t n = ::read(peer_, buffer, sizeof(buffer));
    if (n > 0) received.append(buffer, n);
    io_->Flush();
  }
  EXPECT_TRUE(io_->Flush());
  EXPECT_EQ(sent, received);
}

}  // namespace
}  // namespace ppn
