#include "base/util/unknown_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/util/testing/log_capture.h"

namespace {

using Fields = std::vector<std::pair<uint32_t, std::string>>;

// Bytes written by hand: a bag is u32 count, then (u32 tag, u16 length,
// value) in the order listed.
std::string Le32(uint32_t v) {
  return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}
std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string BagBytes(const Fields& fields) {
  std::string out = Le32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) out += Le32(tag) + Le16(static_cast<uint16_t>(value.size())) + value;
  return out;
}
Property Bag(const Fields& fields) {
  Property bag;
  for (const auto& [tag, value] : fields) bag.SetString(tag, value);
  return bag;
}

// Tag 1 and tag 0x10005 are read; anything else is unknown.
bool Known(uint32_t tag) { return tag == 1 || tag == 0x10005; }

// As written, an unknown field of |value_bytes| takes 6 more bytes: a value
// of kAtBound bytes fills the bound exactly.
constexpr size_t kAtBound = kUnknownFieldsBound - 6;

// One bag: unknown fields kept as they came while the bound holds, none of
// them past it; the known ones always, wherever they stand.
TEST(UnknownFieldsTest, OneBagKeepsItsUnknownFieldsUpToTheBound) {
  const std::string at_bound(kAtBound, 'u');
  struct Case {
    const char* name;
    Fields wire;
    Fields kept;
    size_t unknown_bytes;
  };
  const Case cases[] = {
      {"only known", {{1, "a"}, {0x10005, "f"}}, {{1, "a"}, {0x10005, "f"}}, 0},
      {"small unknown ones kept", {{1, "a"}, {2, "b"}, {0x510004, std::string(4000, 'x')}},
       {{1, "a"}, {2, "b"}, {0x510004, std::string(4000, 'x')}}, 7 + 4006},
      {"exactly the bound", {{7, at_bound}, {1, "a"}}, {{1, "a"}, {7, at_bound}}, kUnknownFieldsBound},
      {"one empty field past it", {{7, at_bound}, {8, ""}, {1, "a"}}, {{1, "a"}}, kUnknownFieldsBound + 6},
      {"past it, later ones stepped over", {{9, at_bound}, {3, "b"}, {0x10005, "f"}, {4, "c"}},
       {{0x10005, "f"}}, kUnknownFieldsBound + 7 + 7},
      {"empty bag", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = BagBytes(c.wire) + "rest";
    qbase::Unpack up(bytes.data(), bytes.size());
    BoundedBagReader reader(Known);
    Property bag;
    reader.Read(up, &bag);
    EXPECT_EQ(bag, Bag(c.kept));
    EXPECT_EQ(reader.unknown_bytes(), c.unknown_bytes);
    EXPECT_EQ(reader.dropped(), c.unknown_bytes > kUnknownFieldsBound);
    EXPECT_EQ(std::string(up.data(), up.size()), "rest");  // read to the bag's end
  }
}

// Every bag of a record counts toward one bound: past it, the unknown fields
// of the bags read before are erased too, each bag's by its own kind. A
// map's repeated key replaces the whole bag, as MapProperty::unmarshal does.
TEST(UnknownFieldsTest, TheBagsOfOneRecordShareTheBound) {
  const std::string half(40000, 'h');
  const std::string map = Le32(3) + Le16(1) + "a" + BagBytes({{1, "x"}, {2, half}}) +  //
                          Le16(1) + "b" + BagBytes({{3, "y"}}) +                       //
                          Le16(1) + "b" + BagBytes({{1, "z"}, {4, "w"}});
  {
    const std::string bytes = map + BagBytes({{5, "s"}});
    qbase::Unpack up(bytes.data(), bytes.size());
    BoundedBagReader reader(Known);
    MapProperty rows;
    Property setting;
    reader.Read(up, &rows);
    reader.Read(up, &setting);
    EXPECT_FALSE(reader.dropped());
    EXPECT_EQ(rows.GetProperty("a"), Bag({{1, "x"}, {2, half}}));
    EXPECT_EQ(rows.GetProperty("b"), Bag({{1, "z"}, {4, "w"}}));
    EXPECT_EQ(setting, Bag({{5, "s"}}));
  }
  {
    const std::string bytes = map + BagBytes({{5, half}, {1, "k"}});
    qbase::Unpack up(bytes.data(), bytes.size());
    BoundedBagReader reader(Known);
    MapProperty rows;
    Property setting;
    reader.Read(up, &rows);
    reader.Read(up, &setting);
    EXPECT_TRUE(reader.dropped());
    EXPECT_EQ(rows.GetProperty("a"), Bag({{1, "x"}}));
    EXPECT_EQ(rows.GetProperty("b"), Bag({{1, "z"}}));
    EXPECT_EQ(setting, Bag({{1, "k"}}));
  }
  {
    // A bag of another kind in the same record: each keeps the fields its
    // kind reads.
    const std::string bytes = BagBytes({{1, "x"}, {2, half}}) + BagBytes({{2, "f"}, {3, half}});
    qbase::Unpack up(bytes.data(), bytes.size());
    BoundedBagReader reader(Known);
    Property first, second;
    reader.Read(up, &first);
    reader.Read(up, &second, [](uint32_t tag) { return tag == 2; });
    EXPECT_TRUE(reader.dropped());
    EXPECT_EQ(first, Bag({{1, "x"}}));
    EXPECT_EQ(second, Bag({{2, "f"}}));
  }
  // A short input throws, as unmarshal does.
  const std::string cut = BagBytes({{2, "abc"}}).substr(0, 10);
  qbase::Unpack up(cut.data(), cut.size());
  Property bag;
  EXPECT_THROW(BoundedBagReader(Known).Read(up, &bag), qbase::NException);
}

// A pushed bag merged into a stored one keeps its unknown fields only while
// the merged bag's stay within the bound; the log says what was dropped and
// what they came to in all.
TEST(UnknownFieldsTest, MergedBagsKeepWithinTheBound) {
  const std::string big(40000, 'b');
  struct Case {
    const char* name;
    Fields pushed, stored;
    Fields left;
    size_t erased;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {"nothing unknown pushed", {{1, big}}, {{9, big}, {8, big}}, {{1, big}}, 0, nullptr},
      {"room beside the stored ones", {{1, "a"}, {2, "b"}}, {{9, big}}, {{1, "a"}, {2, "b"}}, 0, nullptr},
      {"no room beside them", {{1, "a"}, {2, big}}, {{9, big}}, {{1, "a"}}, 40006,
       "merged: 40006 bytes of fields this client does not read dropped, of 80012 in all past the bound "
       "of 65536 (drop 1;"},
      {"past the bound alone", {{2, big}, {3, big}}, {}, {}, 80012,
       "merged: 80012 bytes of fields this client does not read dropped, of 80012 in all past the bound "
       "of 65536 (drop 1;"},
      {"a stored one replaced", {{9, big}, {2, "b"}}, {{9, big}}, {{2, "b"}, {9, big}}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qbase::testing::LogCapture log;
    DroppedFieldsLog dropped("merged");
    Property pushed = Bag(c.pushed);
    EXPECT_EQ(BoundMergedUnknownFields(&pushed, Bag(c.stored), Known, dropped), c.erased);
    EXPECT_EQ(pushed, Bag(c.left));
    EXPECT_EQ(log.Count("merged: "), c.logged ? 1u : 0u) << log.Text();
    if (c.logged) {
      EXPECT_EQ(log.Count(c.logged), 1u) << log.Text();
    }
  }
}

// One line for the first drop of a burst; a drop a second or more after the
// last one starts the next burst. Nothing dropped is no drop.
TEST(UnknownFieldsTest, OneLogLinePerBurst) {
  qbase::testing::LogCapture log;
  DroppedFieldsLog dropped("test record");
  dropped.NoteAt(0, 70000, 3000);
  for (int64_t ms : {5000, 5400, 5900, 6800, 7799, 8799, 8800})
    dropped.NoteAt(70000, 0, ms);
  dropped.NoteAt(0, 70000, 9900);
  EXPECT_EQ(log.Count("test record: 70000 bytes of fields this client does not read dropped, of 70000 in "
                      "all past the bound of 65536"),
            2u)
      << log.Text();
  EXPECT_EQ(log.Count("(drop "), 2u);
  EXPECT_EQ(log.Count("(drop 1;"), 1u);
  EXPECT_EQ(log.Count("(drop 6;"), 1u);
}

}  // namespace
