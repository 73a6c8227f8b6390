/*
 * Checks the wire format against hand-written byte vectors in both byte orders. It also checks the
 * exact NException message and code of each failing operation, and that failures leave the
 * reader's cursor and the buffer's contents unchanged. The BlockBuffer tests pin down
 * DefaultBlockBuffer's 16384-byte blocks and 65536-block limit, its process-wide block counters,
 * and the rules of replace and resize. The last test drives the helper records Mulmable, Rawmable
 * and Voidmable through Pack and Unpack.
 */
#include "base/util/marshall.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qbase {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the buffer's current bytes so they can be compared with a Bytes literal.
Bytes Of(const PackBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

template <typename F>
void ExpectThrows(F f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, wanted " << message;
  } catch (const NException& e) {
    EXPECT_EQ(message, e.what());
    EXPECT_EQ(5005, e.code());
  }
}

TEST(MarshallTest, IntegersAreLittleEndianAndSwapIsBigEndian) {
  struct Case {
    std::function<void(Pack&)> push;
    Bytes plain;
    Bytes swapped;
  };
  // Each push runs on a fresh buffer twice, once per byte order. One-byte values and the empty
  // varstr encode the same either way.
  const Case cases[] = {
      {[](Pack& p) { p.push_uint8(0xAB); }, {0xAB}, {0xAB}},
      {[](Pack& p) { p.push_uint16(0x0102); }, {0x02, 0x01}, {0x01, 0x02}},
      {[](Pack& p) { p.push_uint32(258); }, {0x02, 0x01, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x02}},
      {[](Pack& p) { p.push_uint32(0xFFFFFFFEu); }, {0xFE, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFE}},
      {[](Pack& p) { p.push_uint64(0x0102030405060708ull); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {[](Pack& p) { p.push_varstr(std::string()); }, {0x00, 0x00}, {0x00, 0x00}},
      {[](Pack& p) { p.push_varstr(std::string("abc")); }, {0x03, 0x00, 'a', 'b', 'c'},
       {0x00, 0x03, 'a', 'b', 'c'}},
      {[](Pack& p) { p.push_varstr32("ab", 2); }, {0x02, 0x00, 0x00, 0x00, 'a', 'b'},
       {0x00, 0x00, 0x00, 0x02, 'a', 'b'}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    for (bool swap : {false, true}) {
      PackBuffer buffer;
      Pack pack(buffer, swap);
      cases[i].push(pack);
      EXPECT_EQ(swap ? cases[i].swapped : cases[i].plain, Of(buffer));
    }
  }
}

TEST(MarshallTest, ReaderTakesHandWrittenBytes) {
  // These are the plain-order encodings of the values popped below, in order, ending with two bool
  // bytes.
  const Bytes wire = {0xAB, 0x02, 0x01, 0x02, 0x01, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05,
                      0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 'x', 'y', 'z', 0x00, 0x00,
                      0x02, 0x00, 0x00, 0x00, 'h', 'i', 0x02, 0x00};
  Unpack up(wire.data(), wire.size());
  EXPECT_EQ(0xAB, up.pop_uint8());
  EXPECT_EQ(0x0102, up.pop_uint16());
  EXPECT_EQ(258u, up.pop_uint32());
  EXPECT_EQ(0x0102030405060708ull, up.pop_uint64());
  EXPECT_EQ("xyz", up.pop_varstr());
  EXPECT_EQ("", up.pop_varstr());
  EXPECT_EQ("hi", up.pop_varstr32());
  EXPECT_TRUE(up.pop_bool());    // 0x02
  EXPECT_FALSE(up.pop_bool());   // 0x00
  EXPECT_TRUE(up.empty());

  // Big-endian input. The uint64 is six zero bytes followed by 01 02, which reads as 258.
  const Bytes be = {0x01, 0x02, 0x00, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
  Unpack swapped(be.data(), be.size(), true);
  EXPECT_EQ(0x0102, swapped.pop_uint16());
  EXPECT_EQ(258u, swapped.pop_uint32());
  EXPECT_EQ(258u, swapped.pop_uint64());
}

TEST(MarshallTest, ShortReadThrowsAndLeavesCursor) {
  struct Case {
    std::function<void(const Unpack&)> pop;
    Bytes input;
    const char* message;
  };
  // Each input is either too short for the op or carries a varstr prefix that claims more bytes
  // than follow. pop_bool reports pop_uint8's message, and a varstr reports whichever inner pop
  // ran short.
  const Case cases[] = {
      {[](const Unpack& u) { u.pop_uint8(); }, {}, "pop_uint8: not enough data"},
      {[](const Unpack& u) { u.pop_bool(); }, {}, "pop_uint8: not enough data"},
      {[](const Unpack& u) { u.pop_uint16(); }, {1}, "pop_uint16: not enough data"},
      {[](const Unpack& u) { u.pop_uint32(); }, {1, 2, 3}, "pop_uint32: not enough data"},
      {[](const Unpack& u) { u.pop_uint64(); }, {1, 2, 3, 4, 5, 6, 7},
       "pop_uint64: not enough data"},
      {[](const Unpack& u) { u.pop_fetch_ptr(4); }, {1, 2, 3}, "pop_fetch_ptr: not enough data"},
      {[](const Unpack& u) { u.pop_varstr(); }, {5}, "pop_uint16: not enough data"},
      {[](const Unpack& u) { u.pop_varstr(); }, {5, 0, 'a', 'b', 'c'},
       "pop_fetch_ptr: not enough data"},
      {[](const Unpack& u) { u.pop_varstr(); }, {0xFF, 0xFF}, "pop_fetch_ptr: not enough data"},
      {[](const Unpack& u) { u.pop_varstr32(); }, {0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       "pop_fetch_ptr: not enough data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Unpack up(c.input.data(), c.input.size());
    ExpectThrows([&] { c.pop(up); }, c.message);
    // Even when a varstr's length was already read, the cursor ends up back at the start with
    // nothing consumed.
    EXPECT_EQ(c.input.size(), up.size());
    EXPECT_EQ(reinterpret_cast<const char*>(c.input.data()), up.data());
  }
}

TEST(MarshallTest, VarstrLimitIsSixteenBits) {
  PackBuffer buffer;
  Pack pack(buffer);
  pack.push_uint8(0x7E);
  std::string max(65535, 'q');
  pack.push_varstr(max);
  // One marker byte, the two prefix bytes FF FF and 65535 payload bytes.
  ASSERT_EQ(1u + 2u + 65535u, buffer.size());
  EXPECT_EQ(0xFF, static_cast<unsigned char>(buffer.data()[1]));
  EXPECT_EQ(0xFF, static_cast<unsigned char>(buffer.data()[2]));
  EXPECT_EQ(max, std::string(buffer.data() + 3, 65535));

  std::string too_big(65536, 'q');
  ExpectThrows([&] { pack.push_varstr(too_big); }, "push_varstr: varstr too big");
  // The size is unchanged, so not even the prefix of the refused string was written.
  EXPECT_EQ(1u + 2u + 65535u, buffer.size());

  // Starting at offset 1 skips the marker byte.
  Unpack up(buffer.data() + 1, buffer.size() - 1);
  EXPECT_EQ(max, up.pop_varstr());
  EXPECT_TRUE(up.empty());
}

TEST(MarshallTest, LengthPatchingFromWriterStart) {
  PackBuffer buffer;
  Pack head(buffer);
  head.push_uint16(0xBEEF);
  // body is made after head wrote two bytes, so its start() is 2. replace_uint32 at start()
  // therefore overwrites the placeholder uint32 that body wrote first.
  Pack body(buffer);
  EXPECT_EQ(2u, body.start());
  body.push_uint32(0).push_uint8(9).push_varstr(std::string("k"));
  // body.size() is 4 + 1 + 3 = 8: the placeholder, the uint8 9 and the varstr "k" (prefix 01 00,
  // then 'k'). The patch returns 2 + 4.
  EXPECT_EQ(2u + 4u, body.replace_uint32(body.start(), static_cast<uint32_t>(body.size())));
  const Bytes expected = {0xEF, 0xBE, 0x08, 0x00, 0x00, 0x00, 0x09, 0x01, 0x00, 'k'};
  EXPECT_EQ(expected, Of(buffer));
  EXPECT_EQ(8u, body.size());
}

TEST(BlockBufferTest, GrowsInWholeBlocksWithinTheLimit) {
  DefaultBlockBuffer buffer;
  EXPECT_EQ(0u, buffer.blocks());
  EXPECT_TRUE(buffer.grow(0));
  EXPECT_EQ(0u, buffer.blocks());
  std::string one_block(16384, 'a');
  // Exactly 16384 bytes fill one block, and one more byte takes a second.
  ASSERT_TRUE(buffer.append(one_block.data(), one_block.size()));
  EXPECT_EQ(1u, buffer.blocks());
  ASSERT_TRUE(buffer.append("b", 1));
  EXPECT_EQ(2u, buffer.blocks());
  EXPECT_EQ(16385u, buffer.size());

  // Over 65536 blocks: refused before any allocation, contents intact.
  EXPECT_FALSE(buffer.grow(size_t{65536} * 16384));
  EXPECT_FALSE(buffer.grow(SIZE_MAX));
  EXPECT_FALSE(buffer.reserve(size_t{65536} * 16384 + 1));
  EXPECT_EQ(2u, buffer.blocks());
  EXPECT_EQ(16385u, buffer.size());
  EXPECT_EQ('b', buffer.data()[16384]);

  // reserve counts total bytes, so 3 * 16384 means three blocks. The size stays 16385 and the
  // earlier bytes are kept.
  EXPECT_TRUE(buffer.reserve(3 * 16384));
  EXPECT_EQ(3u, buffer.blocks());
  EXPECT_EQ(16385u, buffer.size());
  EXPECT_EQ(0, memcmp(buffer.data(), one_block.data(), one_block.size()));

  EXPECT_EQ(0u, buffer.spare_length());
  // free() drops every block and resets the size to zero.
  buffer.free();
  EXPECT_EQ(0u, buffer.blocks());
  EXPECT_EQ(0u, buffer.size());
}

TEST(BlockBufferTest, BlockStatistics) {
  size_t before = DefaultBlockBuffer::current_total_blocks();
  {
    DefaultBlockBuffer a, b;
    ASSERT_TRUE(a.resize(16385));
    ASSERT_TRUE(b.resize(1));
    // a needs two blocks for 16385 bytes and b needs one for a single byte. The process-wide count
    // therefore rises by three, then falls back once both leave scope.
    EXPECT_EQ(before + 3, DefaultBlockBuffer::current_total_blocks());
    EXPECT_GE(DefaultBlockBuffer::peak_total_blocks(), before + 3);
  }
  EXPECT_EQ(before, DefaultBlockBuffer::current_total_blocks());
}

TEST(BlockBufferTest, ReplaceAndResize) {
  struct Case {
    size_t pos;
    const char* data;
    const char* expected;
  };
  // replace overwrites in place up to the current size and appends whatever runs past it. A
  // position at or beyond the size appends at the end, so pos 9 on six bytes gives the same result
  // as pos 6.
  const Case cases[] = {
      {0, "XY", "XYcdef"},   // in place
      {4, "X", "abcdXf"},    // in place, last byte kept
      {4, "XY", "abcdXY"},   // reaches the end: tail replaced
      {5, "XYZ", "abcdeXYZ"},  // runs past the end: grows
      {6, "XY", "abcdefXY"},   // at the size: append
      {9, "XY", "abcdefXY"},   // beyond the size: append at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    PackBuffer buffer;
    buffer.append("abcdef", 6);
    buffer.replace(c.pos, c.data, strlen(c.data));
    EXPECT_EQ(c.expected, std::string(buffer.data(), buffer.size()));
  }

  PackBuffer buffer;
  buffer.append("abc", 3);
  // Growing with resize fills the new bytes with zeros, and shrinking to one byte leaves a single
  // block.
  buffer.resize(5);
  EXPECT_EQ(std::string("abc\0\0", 5), std::string(buffer.data(), buffer.size()));
  buffer.resize(1);
  EXPECT_EQ("a", std::string(buffer.data(), buffer.size()));
  EXPECT_EQ(1u, buffer.blocks());
}

TEST(BlockBufferTest, ThrowingFormsKeepContents) {
  // One byte more than 65536 blocks of 16384 bytes, so every growing form is refused.
  const size_t huge = size_t{65536} * 16384 + 1;
  char byte = 'z';
  struct Case {
    std::function<void(PackBuffer&)> op;
    const char* message;
  };
  const Case cases[] = {
      {[&](PackBuffer& b) { b.append(&byte, huge); }, "append buffer overflow"},
      {[&](PackBuffer& b) { b.resize(huge); }, "resize buffer overflow"},
      {[&](PackBuffer& b) { b.replace(1, &byte, huge); }, "replace buffer overflow"},
      {[&](PackBuffer& b) { b.reserve(huge); }, "reserve buffer overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PackBuffer buffer;
    buffer.append("keep", 4);
    ExpectThrows([&] { c.op(buffer); }, c.message);
    // Each form throws its own message and leaves "keep" and its single block untouched.
    EXPECT_EQ("keep", std::string(buffer.data(), buffer.size()));
    EXPECT_EQ(1u, buffer.blocks());
  }
}

// Writes name as a varstr and stores what it reads in name_read, apart from name, so the test can
// see what was read.
struct Named : Marshallable {
  explicit Named(const char* n) : name(n) {}
  void marshal(Pack& pk) const override { pk.push_varstr(std::string(name)); }
  void unmarshal(const Unpack& up) override { name_read = up.pop_varstr(); }
  std::ostream& trace(std::ostream& os) const override { return os << name; }
  const char* name;
  std::string name_read;
};

// Overrides no trace, so it shows the base class text.
struct Plain : Marshallable {
  void marshal(Pack&) const override {}
  void unmarshal(const Unpack&) override {}
};

TEST(MarshallTest, HelperRecordsAndTrace) {
  std::ostringstream os;
  Plain().trace(os);
  EXPECT_EQ("trace Marshallable [ not immplement ]", os.str());

  Named a("A"), b("B");
  Mulmable both(a, b);
  std::ostringstream os2;
  both.trace(os2);
  EXPECT_EQ("AB", os2.str());

  PackBuffer buffer;
  Pack pack(buffer);
  // both writes "A" then "B" as varstrs, Rawmable adds its two bytes with no prefix, and Voidmable
  // adds nothing.
  pack.push(both).push(Rawmable("\x01\x02", 2)).push(Voidmable());
  const Bytes expected = {0x01, 0x00, 'A', 0x01, 0x00, 'B', 0x01, 0x02};
  EXPECT_EQ(expected, Of(buffer));

  Unpack up(buffer.data(), buffer.size());
  Named c("");
  up.pop(c);
  both.unmarshal(up);  // reads nothing
  Rawmable("", 0).unmarshal(up);
  EXPECT_EQ("A", c.name_read);
  // Only c consumes input: 8 bytes minus the 3 of varstr "A" leaves 5, because the Mulmable and
  // Rawmable unmarshal calls read nothing.
  EXPECT_EQ(5u, up.size());
}

}  // namespace
}  // namespace qbase
