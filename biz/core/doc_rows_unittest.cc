#include "biz/core/doc_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "base/util/marshall.h"
#include "biz/core/testing/wire_bytes.h"

namespace {

using zem_test::HexBytes;

using Model = std::map<std::string, std::map<uint32_t, std::string>>;

// "key{tag=value,...} " for every row, in order.
std::string Dump(const DocRows& rows) {
  std::string out;
  rows.ForEach([&out](const std::string& key, const Property& row) {
    out += key + "{";
    for (const auto& [tag, value] : row.props()) out += std::to_string(tag) + "=" + value + ",";
    out += "} ";
  });
  return out;
}

std::string Dump(const Model& model) {
  std::string out;
  for (const auto& [key, row] : model) {
    out += key + "{";
    for (const auto& [tag, value] : row) out += std::to_string(tag) + "=" + value + ",";
    out += "} ";
  }
  return out;
}

size_t ReadAll(DocRows* rows, const std::string& bytes, uint32_t count) {
  auto buffer = std::make_shared<const std::string>(bytes);
  size_t pos = 0;
  rows->Read(buffer, &pos, count);
  return pos;
}

// Keys in random order, rewritten, removed and added again, against a map:
// every read and the saved bytes agree at each step (the sorted rows, the
// waiting ones and the removed slots all take part).
TEST(DocRowsTest, RandomWritesMatchAMap) {
  std::mt19937 rng(19);
  DocRows rows;
  Model model;
  auto key_of = [](uint32_t n) { return "user" + std::to_string(n) + "@corp"; };
  for (int step = 0; step < 30000; ++step) {
    const std::string key = key_of(rng() % 4000);
    const uint32_t tag = rng() % 6;
    const std::string value = std::to_string(rng() % 1000);
    switch (rng() % 5) {
      case 0:
      case 1: {
        Property item;
        item.SetString(tag, value);
        item.SetString(tag + 7, "x");
        bool added = model.count(key) == 0;
        EXPECT_EQ(added, rows.Set(key, item));
        model[key][tag] = value;
        model[key][tag + 7] = "x";
        break;
      }
      case 2: {
        bool added = model.count(key) == 0;
        EXPECT_EQ(added, rows.SetValue(key, tag, value));
        model[key][tag] = value;
        break;
      }
      case 3:
        EXPECT_EQ(model.erase(key) == 1, rows.Erase(key));
        break;
      default: {
        std::string got;
        auto row = model.find(key);
        bool has = row != model.end() && row->second.count(tag);
        EXPECT_EQ(has, rows.GetValue(key, tag, &got));
        EXPECT_EQ(has ? row->second.at(tag) : "", got);
        EXPECT_EQ(row != model.end(), rows.Has(key));
      }
    }
    ASSERT_EQ(model.size(), rows.size());
    if (step % 5000 == 4999) {
      ASSERT_EQ(Dump(model), Dump(rows));
      // Saved and read back, the rows are the same.
      std::string saved;
      ASSERT_EQ(model.size(), rows.AppendTo(&saved, "d"));
      EXPECT_GE(rows.FileBytes(), saved.size());
      DocRows again;
      EXPECT_EQ(saved.size(), ReadAll(&again, saved, static_cast<uint32_t>(model.size())));
      EXPECT_EQ(Dump(model), Dump(again));
    }
  }
}

TEST(DocRowsTest, ReadKeepsTheBytesAndOrdersWhatIsOutOfOrder) {
  // Canonical rows are written back byte for byte.
  const std::string good = HexBytes(
      "01 00 'a' 02 00 00 00 | 01 00 00 00 01 00 '5' | 03 00 1A 04 02 00 'hi'"
      "02 00 'bc' 00 00 00 00");
  DocRows rows;
  EXPECT_EQ(good.size(), ReadAll(&rows, good + "trailing", 2));
  EXPECT_EQ("a{1=5,68812803=hi,} bc{} ", Dump(rows));
  std::string saved;
  EXPECT_EQ(2u, rows.AppendTo(&saved, "d"));
  EXPECT_EQ(good, saved);

  // Keys out of order (the last of a repeated key wins whole) and tags out
  // of order (the last of a repeated tag wins), as reading into maps gives.
  const std::string odd = HexBytes(
      "01 00 'b' 01 00 00 00 | 01 00 00 00 01 00 'x'"
      "01 00 'a' 03 00 00 00 | 03 00 00 00 01 00 'c' | 01 00 00 00 01 00 'p' |"
      "                        03 00 00 00 01 00 'C'"
      "01 00 'b' 01 00 00 00 | 02 00 00 00 01 00 'y'");
  DocRows sorted;
  ReadAll(&sorted, odd, 3);
  EXPECT_EQ(2u, sorted.size());
  EXPECT_EQ("a{1=p,3=C,} b{2=y,} ", Dump(sorted));
  saved.clear();
  sorted.AppendTo(&saved, "d");
  EXPECT_EQ(HexBytes("01 00 'a' 02 00 00 00 | 01 00 00 00 01 00 'p' | 03 00 00 00 01 00 'C'"
                  "01 00 'b' 01 00 00 00 | 02 00 00 00 01 00 'y'"),
            saved);
}

TEST(DocRowsTest, DamagedBytesThrow) {
  const std::string row = HexBytes("01 00 'k' 01 00 00 00 | 01 00 00 00 01 00 'v'");
  const struct {
    const char* what;
    std::string bytes;
    uint32_t count;
  } kCases[] = {
      {"cut in a value", row.substr(0, row.size() - 1), 1},
      {"cut in a key", row.substr(0, 2), 1},
      {"a row missing", row, 2},
      {"huge row count", row, 0xFFFFFFFF},
      {"huge field count", HexBytes("01 00 'k' FF FF FF FF"), 1},
      {"huge value length", HexBytes("01 00 'k' 01 00 00 00 | 01 00 00 00 FF FF 'v'"), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DocRows rows;
    EXPECT_THROW(ReadAll(&rows, c.bytes, c.count), qbase::NException);
  }
}

// A key or value too long for the file form stays readable and is left out
// of the saved bytes (the row, or the field).
TEST(DocRowsTest, TooLongForTheFileIsKeptButNotSaved) {
  const std::string long_value(70000, 'v');
  const std::string long_key(70000, 'k');
  DocRows rows;
  rows.SetValue("a", 1, "one");
  rows.SetValue("a", 2, long_value);
  rows.SetValue(long_key, 1, "x");
  std::string got;
  EXPECT_TRUE(rows.GetValue("a", 2, &got));
  EXPECT_EQ(long_value, got);
  Property row;
  EXPECT_TRUE(rows.Get(long_key, &row));
  EXPECT_EQ("x", row.GetString(1));
  std::string saved;
  EXPECT_EQ(1u, rows.AppendTo(&saved, "d"));
  EXPECT_EQ(HexBytes("01 00 'a' 01 00 00 00 | 01 00 00 00 03 00 'one'"), saved);
  // Shortened again, the value goes back into the file form.
  rows.SetValue("a", 2, "two");
  saved.clear();
  rows.AppendTo(&saved, "d");
  EXPECT_EQ(HexBytes("01 00 'a' 02 00 00 00 | 01 00 00 00 03 00 'one' | 02 00 00 00 03 00 'two'"),
            saved);
}

// Rows read from a file fill rows written before: missing rows are taken
// whole, present ones only get the fields they lack; the slices stay valid
// after the file's own holder is gone.
TEST(DocRowsTest, FillFromKeepsWhatWasWritten) {
  DocRows mine;
  mine.SetValue("b", 1, "mine");
  mine.SetValue("d", 1, "gone");
  mine.Erase("d");
  {
    DocRows file;
    ReadAll(&file,
            HexBytes("01 00 'a' 01 00 00 00 | 01 00 00 00 01 00 'x'"
                  "01 00 'b' 02 00 00 00 | 01 00 00 00 01 00 'y' | 02 00 00 00 01 00 'z'"
                  "01 00 'd' 01 00 00 00 | 01 00 00 00 01 00 'w'"),
            3);
    mine.FillFrom(std::move(file));
    EXPECT_TRUE(file.empty());
  }
  EXPECT_EQ("a{1=x,} b{1=mine,2=z,} d{1=w,} ", Dump(mine));
  DocRows moved = std::move(mine);
  EXPECT_EQ(3u, moved.size());
  EXPECT_TRUE(mine.empty());
  EXPECT_EQ("a{1=x,} b{1=mine,2=z,} d{1=w,} ", Dump(moved));

  MapProperty replacement;
  Property p;
  p.SetString(4, "v");
  replacement.SetProperty("z", p);
  moved.Assign(replacement);
  EXPECT_EQ("z{4=v,} ", Dump(moved));
}

}  // namespace
