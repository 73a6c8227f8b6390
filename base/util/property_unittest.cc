/*
 * Checks the property wire forms against bytes written by hand and reads them back. It then covers
 * reading over existing data, truncated input, refused oversize values, Merge and EraseMatching,
 * the typed getters and setters, and trace. Each test builds bags with Bag and encodes them with
 * Marshal, so the expected byte arrays follow the layouts given in the header.
 */
#include "base/util/property.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

template <typename T>
Bytes Marshal(const T& m) {
  // A fresh buffer on each call, so the returned bytes hold exactly one record.
  qbase::PackBuffer buffer;
  qbase::Pack pack(buffer);
  m.marshal(pack);
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

Property Bag(std::initializer_list<std::pair<const uint32_t, std::string>> pairs) {
  Property p;
  // The map orders the tags, so the order of the initializer list does not matter.
  p.props() = Property::PropertyMap(pairs);
  return p;
}

// Bytes written by hand from the wire layouts.
const Bytes kTwoTags = {0x02, 0x00, 0x00, 0x00,                          // count 2
                        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'a',         // 1: "a"
                        0x6D, 0x00, 0x3C, 0x00, 0x02, 0x00, 'b', 'c'};   // 0x3C006D: "bc"

TEST(PropertyTest, WireFormsWrittenByHand) {
  StrProperty sp("id", Bag({{5, "xy"}}));
  MapProperty mp;
  mp.SetProperty("b", Bag({{1, "z"}}));
  mp.SetProperty("a", Property());
  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  // "tags ascending" passes its tags out of order, and mp had "b" set before "a". The expected
  // bytes therefore show the maps' ordering, not the order of insertion.
  const Case cases[] = {
      {"empty bag", Marshal(Property()), {0, 0, 0, 0}},
      {"empty map", Marshal(MapProperty()), {0, 0, 0, 0}},
      {"one tag", Marshal(Bag({{0x3C006D, "1"}})),
       {0x01, 0x00, 0x00, 0x00, 0x6D, 0x00, 0x3C, 0x00, 0x01, 0x00, 0x31}},
      {"tags ascending", Marshal(Bag({{0x3C006D, "bc"}, {1, "a"}})), kTwoTags},
      {"empty value", Marshal(Bag({{0xFFFFFFFF, ""}})),
       {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {"str, empty bag", Marshal(StrProperty("k", Property())),
       {0x01, 0x00, 0x6B, 0x00, 0x00, 0x00, 0x00}},
      {"str and bag", Marshal(sp),
       {0x02, 0x00, 'i', 'd', 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 'x',
        'y'}},
      {"map, keys ascending", Marshal(mp),
       {0x02, 0x00, 0x00, 0x00,                          // count 2
        0x01, 0x00, 'a', 0x00, 0x00, 0x00, 0x00,         // "a": {}
        0x01, 0x00, 'b', 0x01, 0x00, 0x00, 0x00,         // "b": count 1
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'z'}},       //   1: "z"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.actual);
  }

  // And back from the same hand-written bytes.
  Property read;
  qbase::Unpack up(kTwoTags.data(), kTwoTags.size());
  read.unmarshal(up);
  EXPECT_EQ(Bag({{1, "a"}, {0x3C006D, "bc"}}), read);
  // Every byte was consumed: a count of 2 read exactly two pairs.
  EXPECT_TRUE(up.empty());

  const Bytes sp_wire = Marshal(sp);
  StrProperty sp_read;
  // A prior string that must be replaced, not kept or appended to, for the equality below to hold.
  sp_read.set_str("old");
  qbase::Unpack up2(sp_wire.data(), sp_wire.size());
  sp_read.unmarshal(up2);
  EXPECT_EQ(sp, sp_read);

  const Bytes mp_wire = Marshal(mp);
  MapProperty mp_read;
  qbase::Unpack up3(mp_wire.data(), mp_wire.size());
  mp_read.unmarshal(up3);
  EXPECT_EQ(mp, mp_read);
  EXPECT_TRUE(up3.empty());
}

TEST(PropertyTest, ReadingOverwritesWithoutClearing) {
  const Bytes one = {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 'a'};
  Property p = Bag({{1, "x"}, {2, "y"}});
  qbase::Unpack up(one.data(), one.size());
  p.unmarshal(up);
  EXPECT_EQ(Bag({{1, "a"}, {2, "y"}}), p);

  // A tag repeated in the input keeps the last value.
  const Bytes repeated = {0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0x00, 'a',
                          0x07, 0, 0, 0, 0x01, 0x00, 'b'};
  Property q;
  qbase::Unpack up2(repeated.data(), repeated.size());
  q.unmarshal(up2);
  EXPECT_EQ(Bag({{7, "b"}}), q);

  // A map entry is replaced whole; other keys stay.
  MapProperty map;
  map.SetProperty("k", Bag({{1, "x"}, {2, "y"}}));
  map.SetProperty("other", Bag({{3, "z"}}));
  const Bytes entry = {0x01, 0, 0, 0, 0x01, 0x00, 'k', 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00,
                       'a'};
  qbase::Unpack up3(entry.data(), entry.size());
  map.unmarshal(up3);
  EXPECT_EQ(Bag({{1, "a"}}), map.GetProperty("k"));
  EXPECT_EQ(Bag({{3, "z"}}), map.GetProperty("other"));
  EXPECT_TRUE(map.GetProperty("absent").empty());
}

TEST(PropertyTest, TruncatedBagKeepsWholePairs) {
  // Pair 1 ends at offset 11, pair 2 at 19.
  for (size_t cut = 0; cut < kTwoTags.size(); ++cut) {
    SCOPED_TRACE(cut);
    Property p = Bag({{9, "kept"}});
    qbase::Unpack up(kTwoTags.data(), cut);
    try {
      p.unmarshal(up);
      ADD_FAILURE() << "no exception";
    } catch (const qbase::NException& e) {
      EXPECT_EQ(5005, e.code());
    }
    Property expected = Bag({{9, "kept"}});
    if (cut >= 11) expected.SetString(1, "a");
    EXPECT_EQ(expected, p);
  }

  // A map keeps the entries read before the short one.
  const Bytes map_wire = {0x02, 0, 0, 0, 0x01, 0x00, 'a', 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x00, 'b', 0x01, 0x00, 0x00, 0x00, 0x01};
  // map_wire holds a whole entry "a", then an entry "b" whose bag claims one pair but stops after
  // one byte of its tag. So only "a" is stored.
  MapProperty map;
  qbase::Unpack up(map_wire.data(), map_wire.size());
  EXPECT_THROW(map.unmarshal(up), qbase::NException);
  EXPECT_EQ(1u, map.size());
  EXPECT_TRUE(map.Has("a"));
}

TEST(PropertyTest, MarshalRefusesLongValueAndLeavesBuffer) {
  // One byte over the 65535 limit of the uint16 varstr length. Tag 1 comes first, so its pair is
  // already in the buffer when the throw happens.
  const Property big = Bag({{1, "a"}, {2, std::string(65536, 'v')}});
  StrProperty big_str("s", big);
  MapProperty big_map;
  big_map.SetProperty("k", big);
  const qbase::Marshallable* records[] = {&big, &big_str, &big_map};
  for (const qbase::Marshallable* r : records) {
    qbase::PackBuffer buffer;
    qbase::Pack pack(buffer);
    // A byte written before the record. A size of 1 afterwards shows the buffer was cut back to
    // this mark, not emptied.
    pack.push_uint8(0x55);
    try {
      r->marshal(pack);
      ADD_FAILURE() << "no exception";
    } catch (const qbase::NException& e) {
      EXPECT_STREQ("push_varstr: varstr too big", e.what());
      EXPECT_EQ(5005, e.code());
    }
    EXPECT_EQ(1u, buffer.size());
  }
  // 65535 bytes still go; the longest value tells which side a bag is on.
  EXPECT_EQ(4u + 4u + 2u + 65535u, Marshal(Bag({{1, std::string(65535, 'v')}})).size());
  EXPECT_EQ(65536u, big.LongestValue());
  EXPECT_EQ(0u, Property().LongestValue());
}

TEST(PropertyTest, MergeAndEraseMatching) {
  Property p = Bag({{1, "a"}, {2, "b"}, {3, "c"}});
  p.EraseMatching(Bag({{1, "a"}, {3, "z"}, {4, "a"}}));
  EXPECT_EQ(Bag({{2, "b"}, {3, "c"}}), p);
  p.EraseMatching(Bag({{2, std::string("b\0", 2)}}));  // not byte-equal
  EXPECT_EQ(Bag({{2, "b"}, {3, "c"}}), p);

  p.Merge(Bag({{3, "new"}, {5, "e"}}));
  EXPECT_EQ(Bag({{2, "b"}, {3, "new"}, {5, "e"}}), p);

  StrProperty s("lead", Bag({{1, "a"}}));
  s.Merge(Bag({{2, "b"}}));
  s.EraseMatching(Bag({{1, "a"}}));
  EXPECT_EQ(StrProperty("lead", Bag({{2, "b"}})), s);
}

TEST(PropertyTest, TypedAccessors) {
  Property p;
  EXPECT_EQ(-1, p.GetInt32(1));
  EXPECT_EQ(0u, p.GetUint32(1));
  EXPECT_EQ("", p.GetString(1));
  EXPECT_EQ(0, p.GetInt64(1));
  EXPECT_EQ(0u, p.GetUint64(1));

  struct Case {
    std::string text;
    int32_t as_int;
    uint32_t as_uint;
    int64_t as_int64;
  };
  // The 32-bit getters keep only the low 32 bits of the parsed number, so 4294967296 becomes 0
  // while GetInt64 keeps it whole. Text with no leading digits, including the empty string, parses
  // to 0 rather than the absent-tag value.
  const Case cases[] = {
      {"abc", 0, 0, 0},
      {"42xyz", 42, 42, 42},
      {"-5", -5, 4294967291u, -5},
      {"4294967295", -1, 4294967295u, 4294967295},
      {"4294967296", 0, 0, 4294967296},
      {" 7", 7, 7, 7},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    p.SetString(1, c.text);
    EXPECT_EQ(c.as_int, p.GetInt32(1));
    EXPECT_EQ(c.as_uint, p.GetUint32(1));
    EXPECT_EQ(c.as_int64, p.GetInt64(1));
  }

  p.SetUint32(2, 4294967295u);
  EXPECT_EQ("4294967295", p.GetString(2));
  // Written as -2147483647 - 1 because 2147483648 does not fit in an int, so negating that literal
  // would not give an int32_t.
  p.SetInt32(3, -2147483647 - 1);
  EXPECT_EQ("-2147483648", p.GetString(3));
  p.SetUint64(4, 18446744073709551615ull);
  EXPECT_EQ("18446744073709551615", p.GetString(4));
  EXPECT_EQ(18446744073709551615ull, p.GetUint64(4));
  p.SetInt64(5, -9000000000);
  EXPECT_EQ(-9000000000, p.GetInt64(5));
  // A value with an embedded NUL and a high byte round-trips, since std::string keeps its length.
  p.SetString(6, std::string("\0\xff", 2));
  EXPECT_EQ(std::string("\0\xff", 2), p.GetString(6));
}

TEST(PropertyTest, Trace) {
  std::ostringstream a, b;
  Bag({{1, "a"}}).trace(a);
  // The base Marshallable::trace text, spelled as it prints. StrProperty only puts its string and
  // a line feed in front of it.
  EXPECT_EQ("trace Marshallable [ not immplement ]", a.str());
  StrProperty("k", Property()).trace(b);
  EXPECT_EQ("k\ntrace Marshallable [ not immplement ]", b.str());
}

}  // namespace
