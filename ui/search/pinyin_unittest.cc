/*
 * Checks the pinyin lookup from GB2312 codes, the conversion of GBK byte strings under each
 * combination of PinyinOptions, and SearchHelper's key-to-item matching and per-unit pinyin table.
 * The code tables pin the range edges: codes below 1601, the gap from 5590 to 5600, and codes past
 * 8794 all give "?", as do the listed second-range codes without a reading. The matching cases fix
 * which queries must hit or miss a Chinese name, including spaced keys, mixed Chinese and ASCII,
 * full-width symbols and emoji split into surrogate pairs.
 */
#include "ui/search/pinyin.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/search/search_helper.h"

namespace {

// GB2312 bytes written by hand: 张 D5C5 (code 5337, zhang), 三 C8FD (4093,
// san), 安 B0B2 (1618, an), full-width comma A3AC (312).
constexpr char kZhang[] = "\xD5\xC5";
constexpr char kSan[] = "\xC8\xFD";

// Each case pairs a code with its expected upper-case syllable, and the table walks both edges of
// each range: 5589 is the last code of the first range with a reading, and 5601 starts the second.
TEST(PinyinTest, CodesToSyllables) {
  struct Case {
    uint32_t code;
    const char* syllable;
  };
  const Case cases[] = {
      {0, "?"},       {312, "?"},      {1600, "?"},     {1601, "A"},      {1602, "A"},
      {1603, "AI"},   {3431, "LV"},    {3444, "LV"},    {3445, "LUAN"},   {3451, "LVE"},
      {5337, "ZHANG"}, {5589, "ZUO"},  {5590, "?"},     {5600, "?"},      {5601, "CHU"},
      {5602, "JI"},   {5603, "WU"},    {5604, "GAI"},   {5695, "?"},      {5700, "?"},
      {5704, "GA"},   {6328, "M"},     {6439, "DIA"},   {8793, "HAN"},    {8794, "ZHA"},
      {8795, "?"},    {9999, "?"},     {0xFFFFFFFF, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(c.syllable, PinyinFromGbCode(c.code));
  }
  // These codes lie inside the second range but still map to "?"; a reading added for any of them
  // would fail here.
  const uint32_t no_reading[] = {5613, 5615, 5628, 5646, 5654, 5673, 5691, 5772, 5779, 5791,
                                 5802, 5805, 5864, 5866, 5940, 5941, 6019, 6248, 6574, 6575,
                                 6626, 6627, 6664, 6760, 6763, 6783, 6918, 6933, 6970, 6988,
                                 7089, 7522, 7665, 7674, 7717, 7776, 7836, 8058, 8134, 8215,
                                 8344};
  for (uint32_t code : no_reading) EXPECT_STREQ("?", PinyinFromGbCode(code)) << code;

  // Level 2 draws on 376 values, six syllables of which level 1 never uses.
  std::set<std::string> level1, level2;
  // Collecting every syllable of each range into a set lets the test fix the size of the second
  // range's vocabulary, "?" included among the 376, and which syllables only it produces.
  for (uint32_t code = 1601; code <= 5589; ++code) level1.insert(PinyinFromGbCode(code));
  for (uint32_t code = 5601; code <= 8794; ++code) level2.insert(PinyinFromGbCode(code));
  EXPECT_EQ(376u, level2.size());
  std::set<std::string> only2;
  for (const std::string& s : level2) {
    if (!level1.count(s) && s != "?") only2.insert(s);
  }
  EXPECT_EQ((std::set<std::string>{"CEN", "DIA", "EI", "M", "N", "NOU"}), only2);
}

// The input is ASCII "a" followed by the two characters. In every expected output the "a" stays
// lower case and is kept whole even with initialsOnly, and a separator follows each unit, the last
// one included, as in "a'zhang'san'".
TEST(PinyinTest, BytesToPinyinWithOptions) {
  const std::string text = std::string("a") + kZhang + kSan;
  struct Case {
    bool separator, first_upper, rest_upper, initials;
    const char* pinyin;
  };
  // keepFirstUpper and keepRestUpper act independently on a syllable's first letter and on the
  // rest: rest alone gives "zHANG", and both give "ZHANG".
  const Case cases[] = {
      {false, false, false, false, "azhangsan"}, {true, false, false, false, "a'zhang'san'"},
      {true, true, false, false, "a'Zhang'San'"}, {true, false, false, true, "a'z's'"},
      {false, true, true, false, "aZHANGSAN"},    {false, false, true, false, "azHANGsAN"},
      {false, true, false, true, "aZS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pinyin);
    PinyinOptions options;
    options.withSeparator = c.separator;
    options.keepFirstUpper = c.first_upper;
    options.keepRestUpper = c.rest_upper;
    options.initialsOnly = c.initials;
    EXPECT_EQ(c.pinyin, GbkToPinyin(options, text.c_str()));
  }
  const PinyinOptions plain;
  EXPECT_EQ("A-?", GbkToPinyin(plain, "A-\xA3\xAC"));       // ASCII as is; a symbol is "?"
  EXPECT_EQ("xy", GbkToPinyin(plain, "x\x81\x30\x81\x30y"));  // four-byte character: nothing
  EXPECT_EQ("xy", GbkToPinyin(plain, "x\x81\x40y"));          // two-byte, outside GB2312
  EXPECT_EQ("x", GbkToPinyin(plain, "x\x81\x30"));            // cut short: stops at the end
  EXPECT_EQ("x", GbkToPinyin(plain, "x\xD5"));
  // A null input yields an empty string.
  EXPECT_EQ("", GbkToPinyin(plain, nullptr));
}

// The test sources are UTF-8, so Chinese literals go through fromUtf8 to become QStrings.
QString Zh(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(SearchHelperTest, Matching) {
  const QString zhangsan = Zh("张三");
  struct Case {
    const char* query;
    QString item;
    bool match;
  };
  // Expected hits follow whole syllables, their starts and initials: "zhangs" and "zs" hit 张三,
  // "hang" and "an" miss it, "ba" misses "ab", and "s a" hits as two keys.
  const Case cases[] = {
      {"  ", zhangsan, false},        {"", zhangsan, false},
      {"Zhang", Zh("zhang"), true},   {"Zhang", Zh("张"), true},
      {"ab", Zh("ab"), true},         {"ba", Zh("ab"), false},
      {"zs", zhangsan, true},         {"z", zhangsan, true},
      {"zhang", zhangsan, true},      {"san", zhangsan, true},
      {"zhangsan", zhangsan, true},   {"zhangs", zhangsan, true},
      {"hang", zhangsan, false},      {"an", zhangsan, false},
      {"s a", zhangsan, true},        {"x  y", zhangsan, false},
      {"an", Zh("张安"), false},     {"za", Zh("张安"), true},
      {"zs", Zh("张三ab"), true},    {"sab", Zh("张三ab"), true},
      {"zhangsa", Zh("张三ab"), true}, {"b", Zh("张三ab"), true},
      {"ang", Zh("张三ab"), false},   {"?", Zh("张，"), true},
      {"ab", Zh("a😀b"), true},       {"zs", Zh("张😀三"), true},
      {"zs", QString(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.query << "' in " << c.item.toStdString());
    EXPECT_EQ(c.match, SearchHelper::canMatch(Zh(c.query), {QString(), c.item}));
  }
  // An empty key matches nothing, by either the plain or the pinyin route.
  EXPECT_FALSE(SearchHelper::canKeyMatchOneItem(QString(), zhangsan));
  EXPECT_FALSE(SearchHelper::canKeyMatchOneItemByPinyin(QString(), zhangsan));
}

// unitPinyin takes one UTF-16 unit. A Chinese character gives its lower-case syllable, ASCII gives
// itself with case kept, and a GB2312 symbol gives "?"; surrogate halves, À and zero give an empty
// string.
TEST(SearchHelperTest, UnitTable) {
  EXPECT_EQ("zhang", SearchHelper::unitPinyin(u'张'));
  EXPECT_EQ("A", SearchHelper::unitPinyin(u'A'));
  EXPECT_EQ("?", SearchHelper::unitPinyin(u'，'));
  EXPECT_EQ("", SearchHelper::unitPinyin(0xD83D));  // half of a surrogate pair
  EXPECT_EQ("", SearchHelper::unitPinyin(0xDE00));
  EXPECT_EQ("", SearchHelper::unitPinyin(u'\u00C0'));  // À: four bytes in GB 18030
  EXPECT_EQ("", SearchHelper::unitPinyin(0));
}

}  // namespace
