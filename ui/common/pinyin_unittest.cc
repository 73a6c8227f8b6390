/*
 * Checks the mapping from GB2312 codes to pinyin syllables and the search built on it. Single
 * codes are checked across level 1, the gap after it, level 2 and out-of-range values. GB byte
 * strings are converted under every combination of options, and each of the 397 level-1 runs is
 * checked to start at its first character, with codes taken from zem_text::ToGb18030 rather than
 * from the table under test. The SearchHelper tests then trace substring, initials and
 * syllable-boundary matching, and the per-unit table.
 */
#include "ui/common/pinyin.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "ui/common/gb_text.h"
#include "ui/common/search_helper.h"

namespace {

// GB2312 bytes written by hand: 张 D5C5 (code 5337, zhang), 三 C8FD (4093,
// san), 安 B0B2 (1618, an), full-width comma A3AC (312).
constexpr char kZhang[] = "\xD5\xC5";
constexpr char kSan[] = "\xC8\xFD";

// Level 1 ends at 5589, level 2 spans 5601 to 8794, and every code outside both is "?". The
// largest uint32_t is included to show that a huge code still gives "?". 5695 and 5700 fall inside
// the level-2 range but have positions 95 and 0 within a row, outside the 1 to 94 a row holds, so
// they give "?" too.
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
  // Codes inside level 2 whose own entry is "?" rather than a syllable.
  const uint32_t no_reading[] = {5613, 5615, 5628, 5646, 5654, 5673, 5691, 5772, 5779, 5791,
                                 5802, 5805, 5864, 5866, 5940, 5941, 6019, 6248, 6574, 6575,
                                 6626, 6627, 6664, 6760, 6763, 6783, 6918, 6933, 6970, 6988,
                                 7089, 7522, 7665, 7674, 7717, 7776, 7836, 8058, 8134, 8215,
                                 8344};
  for (uint32_t code : no_reading) EXPECT_STREQ("?", PinyinFromGbCode(code)) << code;

  // Level 2 draws on 376 values, six syllables of which level 1 never uses.
  std::set<std::string> level1, level2;
  // Sets keep each distinct syllable once, so their sizes count distinct readings, not characters.
  for (uint32_t code = 1601; code <= 5589; ++code) level1.insert(PinyinFromGbCode(code));
  for (uint32_t code = 5601; code <= 8794; ++code) level2.insert(PinyinFromGbCode(code));
  // The 376 values include "?".
  EXPECT_EQ(376u, level2.size());
  std::set<std::string> only2;
  for (const std::string& s : level2) {
    // "?" is excluded, so only real syllables that never occur in level 1 remain.
    if (!level1.count(s) && s != "?") only2.insert(s);
  }
  EXPECT_EQ((std::set<std::string>{"CEN", "DIA", "EI", "M", "N", "NOU"}), only2);
}

TEST(PinyinTest, BytesToPinyinWithOptions) {
  // One ASCII letter followed by two GB2312 characters shows how the options treat ASCII and
  // Chinese alike.
  const std::string text = std::string("a") + kZhang + kSan;
  struct Case {
    bool separator, first_upper, rest_upper, initials;
    const char* pinyin;
  };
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
    // For the rest_upper case: "a" keeps its case, "zhang" becomes "zHANG" (first letter lower,
    // the rest upper), then "sAN", giving "azHANGsAN". With the separator, a quote follows every
    // unit, including the ASCII one.
    EXPECT_EQ(c.pinyin, GbkToPinyin(options, text.c_str()));
  }
  const PinyinOptions plain;
  EXPECT_EQ("A-?", GbkToPinyin(plain, "A-\xA3\xAC"));       // ASCII as is; a symbol is "?"
  EXPECT_EQ("xy", GbkToPinyin(plain, "x\x81\x30\x81\x30y"));  // four-byte character: nothing
  EXPECT_EQ("xy", GbkToPinyin(plain, "x\x81\x40y"));          // two-byte, outside GB2312
  EXPECT_EQ("x", GbkToPinyin(plain, "x\x81\x30"));            // cut short: stops at the end
  EXPECT_EQ("x", GbkToPinyin(plain, "x\xD5"));
  EXPECT_EQ("", GbkToPinyin(plain, nullptr));
}

QString Zh(const char* utf8) { return QString::fromUtf8(utf8); }

// The first character of each of the 397 level-1 runs, in code order, with
// its syllable (every one checked against its Unihan readings). GB2312
// orders level 1 by pinyin, so each run must start exactly at its first
// character: a start one code late gives that character the run before's
// syllable, one code early gives the run before's last character this one.
struct RunStart {
  // The character as UTF-8, converted to GB bytes in the test.
  const char* first;
  // The expected upper-case syllable of that character.
  const char* syllable;
};
constexpr RunStart kRunStarts[] = {
    {"啊", "A"}, {"埃", "AI"}, {"鞍", "AN"}, {"肮", "ANG"}, {"凹", "AO"}, {"芭", "BA"}, {"白", "BAI"},
    {"斑", "BAN"}, {"邦", "BANG"}, {"苞", "BAO"}, {"杯", "BEI"}, {"奔", "BEN"}, {"崩", "BENG"},
    {"逼", "BI"}, {"鞭", "BIAN"}, {"标", "BIAO"}, {"鳖", "BIE"}, {"彬", "BIN"}, {"兵", "BING"},
    {"玻", "BO"}, {"捕", "BU"}, {"擦", "CA"}, {"猜", "CAI"}, {"餐", "CAN"}, {"苍", "CANG"},
    {"操", "CAO"}, {"厕", "CE"}, {"层", "CENG"}, {"插", "CHA"}, {"拆", "CHAI"}, {"搀", "CHAN"},
    {"昌", "CHANG"}, {"超", "CHAO"}, {"车", "CHE"}, {"郴", "CHEN"}, {"撑", "CHENG"}, {"吃", "CHI"},
    {"充", "CHONG"}, {"抽", "CHOU"}, {"初", "CHU"}, {"揣", "CHUAI"}, {"川", "CHUAN"},
    {"疮", "CHUANG"}, {"吹", "CHUI"}, {"春", "CHUN"}, {"戳", "CHUO"}, {"疵", "CI"}, {"聪", "CONG"},
    {"凑", "COU"}, {"粗", "CU"}, {"蹿", "CUAN"}, {"摧", "CUI"}, {"村", "CUN"}, {"磋", "CUO"},
    {"搭", "DA"}, {"呆", "DAI"}, {"耽", "DAN"}, {"当", "DANG"}, {"刀", "DAO"}, {"德", "DE"},
    {"蹬", "DENG"}, {"堤", "DI"}, {"颠", "DIAN"}, {"碉", "DIAO"}, {"跌", "DIE"}, {"丁", "DING"},
    {"丢", "DIU"}, {"东", "DONG"}, {"兜", "DOU"}, {"都", "DU"}, {"端", "DUAN"}, {"堆", "DUI"},
    {"墩", "DUN"}, {"掇", "DUO"}, {"蛾", "E"}, {"恩", "EN"}, {"而", "ER"}, {"发", "FA"}, {"藩", "FAN"},
    {"坊", "FANG"}, {"菲", "FEI"}, {"芬", "FEN"}, {"丰", "FENG"}, {"佛", "FO"}, {"否", "FOU"},
    {"夫", "FU"}, {"噶", "GA"}, {"该", "GAI"}, {"干", "GAN"}, {"冈", "GANG"}, {"篙", "GAO"},
    {"哥", "GE"}, {"给", "GEI"}, {"根", "GEN"}, {"耕", "GENG"}, {"工", "GONG"}, {"钩", "GOU"},
    {"辜", "GU"}, {"刮", "GUA"}, {"乖", "GUAI"}, {"棺", "GUAN"}, {"光", "GUANG"}, {"瑰", "GUI"},
    {"辊", "GUN"}, {"锅", "GUO"}, {"哈", "HA"}, {"骸", "HAI"}, {"酣", "HAN"}, {"夯", "HANG"},
    {"壕", "HAO"}, {"呵", "HE"}, {"嘿", "HEI"}, {"痕", "HEN"}, {"哼", "HENG"}, {"轰", "HONG"},
    {"喉", "HOU"}, {"呼", "HU"}, {"花", "HUA"}, {"槐", "HUAI"}, {"欢", "HUAN"}, {"荒", "HUANG"},
    {"灰", "HUI"}, {"荤", "HUN"}, {"豁", "HUO"}, {"击", "JI"}, {"嘉", "JIA"}, {"歼", "JIAN"},
    {"僵", "JIANG"}, {"蕉", "JIAO"}, {"揭", "JIE"}, {"巾", "JIN"}, {"荆", "JING"}, {"炯", "JIONG"},
    {"揪", "JIU"}, {"鞠", "JU"}, {"捐", "JUAN"}, {"撅", "JUE"}, {"均", "JUN"}, {"喀", "KA"},
    {"开", "KAI"}, {"刊", "KAN"}, {"康", "KANG"}, {"考", "KAO"}, {"坷", "KE"}, {"肯", "KEN"},
    {"坑", "KENG"}, {"空", "KONG"}, {"抠", "KOU"}, {"枯", "KU"}, {"夸", "KUA"}, {"块", "KUAI"},
    {"宽", "KUAN"}, {"匡", "KUANG"}, {"亏", "KUI"}, {"坤", "KUN"}, {"括", "KUO"}, {"垃", "LA"},
    {"莱", "LAI"}, {"蓝", "LAN"}, {"琅", "LANG"}, {"捞", "LAO"}, {"勒", "LE"}, {"雷", "LEI"},
    {"棱", "LENG"}, {"厘", "LI"}, {"俩", "LIA"}, {"联", "LIAN"}, {"粮", "LIANG"}, {"撩", "LIAO"},
    {"列", "LIE"}, {"琳", "LIN"}, {"拎", "LING"}, {"溜", "LIU"}, {"龙", "LONG"}, {"楼", "LOU"},
    {"芦", "LU"}, {"驴", "LV"}, {"峦", "LUAN"}, {"掠", "LVE"}, {"抡", "LUN"}, {"萝", "LUO"},
    {"妈", "MA"}, {"埋", "MAI"}, {"瞒", "MAN"}, {"芒", "MANG"}, {"猫", "MAO"}, {"么", "ME"},
    {"玫", "MEI"}, {"门", "MEN"}, {"萌", "MENG"}, {"眯", "MI"}, {"棉", "MIAN"}, {"苗", "MIAO"},
    {"蔑", "MIE"}, {"民", "MIN"}, {"明", "MING"}, {"谬", "MIU"}, {"摸", "MO"}, {"谋", "MOU"},
    {"拇", "MU"}, {"拿", "NA"}, {"氖", "NAI"}, {"南", "NAN"}, {"囊", "NANG"}, {"挠", "NAO"},
    {"呢", "NE"}, {"馁", "NEI"}, {"嫩", "NEN"}, {"能", "NENG"}, {"妮", "NI"}, {"蔫", "NIAN"},
    {"娘", "NIANG"}, {"鸟", "NIAO"}, {"捏", "NIE"}, {"您", "NIN"}, {"柠", "NING"}, {"牛", "NIU"},
    {"脓", "NONG"}, {"奴", "NU"}, {"女", "NV"}, {"暖", "NUAN"}, {"虐", "NVE"}, {"挪", "NUO"},
    {"哦", "O"}, {"欧", "OU"}, {"啪", "PA"}, {"拍", "PAI"}, {"攀", "PAN"}, {"乓", "PANG"},
    {"抛", "PAO"}, {"呸", "PEI"}, {"喷", "PEN"}, {"砰", "PENG"}, {"坯", "PI"}, {"篇", "PIAN"},
    {"飘", "PIAO"}, {"撇", "PIE"}, {"拼", "PIN"}, {"乒", "PING"}, {"坡", "PO"}, {"剖", "POU"},
    {"扑", "PU"}, {"期", "QI"}, {"掐", "QIA"}, {"牵", "QIAN"}, {"枪", "QIANG"}, {"橇", "QIAO"},
    {"切", "QIE"}, {"钦", "QIN"}, {"青", "QING"}, {"琼", "QIONG"}, {"秋", "QIU"}, {"趋", "QU"},
    {"圈", "QUAN"}, {"缺", "QUE"}, {"裙", "QUN"}, {"然", "RAN"}, {"瓤", "RANG"}, {"饶", "RAO"},
    {"惹", "RE"}, {"壬", "REN"}, {"扔", "RENG"}, {"日", "RI"}, {"戎", "RONG"}, {"揉", "ROU"},
    {"茹", "RU"}, {"软", "RUAN"}, {"蕊", "RUI"}, {"闰", "RUN"}, {"若", "RUO"}, {"撒", "SA"},
    {"腮", "SAI"}, {"三", "SAN"}, {"桑", "SANG"}, {"搔", "SAO"}, {"瑟", "SE"}, {"森", "SEN"},
    {"僧", "SENG"}, {"莎", "SHA"}, {"筛", "SHAI"}, {"珊", "SHAN"}, {"墒", "SHANG"}, {"梢", "SHAO"},
    {"奢", "SHE"}, {"砷", "SHEN"}, {"声", "SHENG"}, {"师", "SHI"}, {"收", "SHOU"}, {"蔬", "SHU"},
    {"刷", "SHUA"}, {"摔", "SHUAI"}, {"栓", "SHUAN"}, {"霜", "SHUANG"}, {"谁", "SHUI"},
    {"吮", "SHUN"}, {"说", "SHUO"}, {"斯", "SI"}, {"松", "SONG"}, {"搜", "SOU"}, {"苏", "SU"},
    {"酸", "SUAN"}, {"虽", "SUI"}, {"孙", "SUN"}, {"蓑", "SUO"}, {"塌", "TA"}, {"胎", "TAI"},
    {"坍", "TAN"}, {"汤", "TANG"}, {"掏", "TAO"}, {"特", "TE"}, {"藤", "TENG"}, {"梯", "TI"},
    {"天", "TIAN"}, {"挑", "TIAO"}, {"贴", "TIE"}, {"厅", "TING"}, {"通", "TONG"}, {"偷", "TOU"},
    {"凸", "TU"}, {"湍", "TUAN"}, {"推", "TUI"}, {"吞", "TUN"}, {"拖", "TUO"}, {"挖", "WA"},
    {"歪", "WAI"}, {"豌", "WAN"}, {"汪", "WANG"}, {"威", "WEI"}, {"瘟", "WEN"}, {"嗡", "WENG"},
    {"挝", "WO"}, {"巫", "WU"}, {"昔", "XI"}, {"瞎", "XIA"}, {"掀", "XIAN"}, {"相", "XIANG"},
    {"萧", "XIAO"}, {"楔", "XIE"}, {"薪", "XIN"}, {"星", "XING"}, {"兄", "XIONG"}, {"休", "XIU"},
    {"墟", "XU"}, {"轩", "XUAN"}, {"靴", "XUE"}, {"勋", "XUN"}, {"压", "YA"}, {"焉", "YAN"},
    {"殃", "YANG"}, {"邀", "YAO"}, {"椰", "YE"}, {"一", "YI"}, {"茵", "YIN"}, {"英", "YING"},
    {"哟", "YO"}, {"拥", "YONG"}, {"幽", "YOU"}, {"迂", "YU"}, {"鸳", "YUAN"}, {"曰", "YUE"},
    {"耘", "YUN"}, {"匝", "ZA"}, {"栽", "ZAI"}, {"咱", "ZAN"}, {"赃", "ZANG"}, {"遭", "ZAO"},
    {"责", "ZE"}, {"贼", "ZEI"}, {"怎", "ZEN"}, {"增", "ZENG"}, {"扎", "ZHA"}, {"摘", "ZHAI"},
    {"瞻", "ZHAN"}, {"樟", "ZHANG"}, {"招", "ZHAO"}, {"遮", "ZHE"}, {"珍", "ZHEN"}, {"蒸", "ZHENG"},
    {"芝", "ZHI"}, {"中", "ZHONG"}, {"舟", "ZHOU"}, {"珠", "ZHU"}, {"抓", "ZHUA"}, {"拽", "ZHUAI"},
    {"专", "ZHUAN"}, {"桩", "ZHUANG"}, {"椎", "ZHUI"}, {"谆", "ZHUN"}, {"捉", "ZHUO"}, {"兹", "ZI"},
    {"鬃", "ZONG"}, {"邹", "ZOU"}, {"租", "ZU"}, {"钻", "ZUAN"}, {"嘴", "ZUI"}, {"尊", "ZUN"},
    {"昨", "ZUO"},
};

TEST(PinyinTest, EveryLevel1RunStartsAtItsFirstCharacter) {
  // A missing or extra entry would shift every later run's expected predecessor, so the count is
  // fixed first.
  ASSERT_EQ(397u, std::size(kRunStarts));
  uint32_t last = 0;
  for (size_t i = 0; i < std::size(kRunStarts); ++i) {
    const RunStart& run = kRunStarts[i];
    SCOPED_TRACE(testing::Message() << run.first << " " << run.syllable);
    // The code from the character's GB 18030 bytes, not from our table.
    const std::optional<QByteArray> gb = zem_text::ToGb18030(QString::fromUtf8(run.first));
    ASSERT_TRUE(gb && gb->size() == 2);
    // Each byte minus 0xA0 gives the row and the position, and 16160 is 0xA0 * 100 + 0xA0. For
    // example, bytes 0xB0 0xA1 give 17600 + 161 - 16160 = 1601, row 16 position 1.
    const uint32_t code = static_cast<uint8_t>(gb->at(0)) * 100u +
                          static_cast<uint8_t>(gb->at(1)) - 16160u;
    // Codes must strictly increase, which checks that the list is in code order and has no
    // duplicate.
    ASSERT_GT(code, last);
    last = code;
    EXPECT_STREQ(run.syllable, PinyinFromGbCode(code)) << code;
    // The code before: the previous position, or the last (94) of the area
    // before.
    const uint32_t before = code % 100 == 1 ? code - 7 : code - 1;
    // For the first run, 1601 steps back to 1594, which lies before level 1 and so must be "?".
    EXPECT_STREQ(i == 0 ? "?" : kRunStarts[i - 1].syllable, PinyinFromGbCode(before)) << before;
  }
  // A colleague named with the first character of a run is found by it.
  EXPECT_TRUE(SearchHelper::canMatch(Zh("wang"), {Zh("汪洋")}));
  EXPECT_TRUE(SearchHelper::canMatch(Zh("wy"), {Zh("汪洋")}));
}

// Queries are lower-cased and split by canMatch, and items are lower-cased before matching. So
// "hang" fails on 张三: it occurs in "zhangsan" only at offset 1, which is not a syllable boundary.
TEST(SearchHelperTest, Matching) {
  const QString zhangsan = Zh("张三");
  struct Case {
    const char* query;
    QString item;
    bool match;
  };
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
    // An empty first item is always present, to show that empty items are skipped rather than
    // ending the search.
    EXPECT_EQ(c.match, SearchHelper::canMatch(Zh(c.query), {QString(), c.item}));
  }
  // Both entry points refuse an empty key directly, without a query to split.
  EXPECT_FALSE(SearchHelper::canKeyMatchOneItem(QString(), zhangsan));
  EXPECT_FALSE(SearchHelper::canKeyMatchOneItemByPinyin(QString(), zhangsan));
}

TEST(SearchHelperTest, UnitTable) {
  EXPECT_EQ("zhang", SearchHelper::unitPinyin(u'张'));
  EXPECT_EQ("A", SearchHelper::unitPinyin(u'A'));
  EXPECT_EQ("?", SearchHelper::unitPinyin(u'，'));
  // Each surrogate half maps to the empty text.
  EXPECT_EQ("", SearchHelper::unitPinyin(0xD83D));  // half of a surrogate pair
  EXPECT_EQ("", SearchHelper::unitPinyin(0xDE00));
  EXPECT_EQ("", SearchHelper::unitPinyin(u'\u00C0'));  // À: four bytes in GB 18030
  // Unit 0 is skipped when the table is built, so it keeps index 0, the empty text.
  EXPECT_EQ("", SearchHelper::unitPinyin(0));
}

}  // namespace
