/*
 * Maps GB2312 character codes to upper-case pinyin syllables and converts NUL-terminated GB 18030
 * byte strings into pinyin. Level-1 codes are found by binary search in the ordered run table
 * below. Level-2 codes index the per-code tables in pinyin_tables.h, and anything else reads as
 * "?". GbkToPinyin walks the bytes, turns each two-byte GB2312 pair into an area × 100 + position
 * code for PinyinFromGbCode, and shapes the syllable by PinyinOptions. Neither function keeps
 * state.
 */
#include "ui/common/pinyin.h"

#include <algorithm>
#include <iterator>

#include "ui/common/pinyin_tables.h"

namespace {

// GB2312 level 1 is ordered by pinyin: each syllable owns one run of codes,
// from its first code to the next run's.
struct Run {
  // The run's lowest code; the run ends just before the next entry's first.
  uint16_t first;
  const char* syllable;
};

// The firsts must stay strictly ascending, because upper_bound in PinyinFromGbCode relies on that
// order.
constexpr Run kLevel1[] = {
    {1601, "A"}, {1603, "AI"}, {1616, "AN"}, {1625, "ANG"}, {1628, "AO"}, {1637, "BA"},
    {1655, "BAI"}, {1663, "BAN"}, {1678, "BANG"}, {1690, "BAO"}, {1713, "BEI"}, {1728, "BEN"},
    {1732, "BENG"}, {1738, "BI"}, {1762, "BIAN"}, {1774, "BIAO"}, {1778, "BIE"}, {1782, "BIN"},
    {1788, "BING"}, {1803, "BO"}, {1822, "BU"}, {1833, "CA"}, {1834, "CAI"}, {1845, "CAN"},
    {1852, "CANG"}, {1857, "CAO"}, {1862, "CE"}, {1867, "CENG"}, {1869, "CHA"}, {1880, "CHAI"},
    {1883, "CHAN"}, {1893, "CHANG"}, {1912, "CHAO"}, {1921, "CHE"}, {1927, "CHEN"},
    {1937, "CHENG"}, {1952, "CHI"}, {1968, "CHONG"}, {1973, "CHOU"}, {1985, "CHU"},
    {2007, "CHUAI"}, {2008, "CHUAN"}, {2015, "CHUANG"}, {2021, "CHUI"}, {2026, "CHUN"},
    {2033, "CHUO"}, {2035, "CI"}, {2047, "CONG"}, {2053, "COU"}, {2054, "CU"}, {2058, "CUAN"},
    {2061, "CUI"}, {2069, "CUN"}, {2072, "CUO"}, {2078, "DA"}, {2084, "DAI"}, {2102, "DAN"},
    {2117, "DANG"}, {2122, "DAO"}, {2134, "DE"}, {2137, "DENG"}, {2144, "DI"}, {2163, "DIAN"},
    {2179, "DIAO"}, {2188, "DIE"}, {2201, "DING"}, {2210, "DIU"}, {2211, "DONG"}, {2221, "DOU"},
    {2228, "DU"}, {2243, "DUAN"}, {2249, "DUI"}, {2253, "DUN"}, {2262, "DUO"}, {2274, "E"},
    {2287, "EN"}, {2288, "ER"}, {2302, "FA"}, {2310, "FAN"}, {2327, "FANG"}, {2338, "FEI"},
    {2350, "FEN"}, {2365, "FENG"}, {2380, "FO"}, {2381, "FOU"}, {2382, "FU"}, {2433, "GA"},
    {2435, "GAI"}, {2441, "GAN"}, {2452, "GANG"}, {2461, "GAO"}, {2471, "GE"}, {2488, "GEI"},
    {2489, "GEN"}, {2491, "GENG"}, {2504, "GONG"}, {2519, "GOU"}, {2528, "GU"}, {2546, "GUA"},
    {2552, "GUAI"}, {2555, "GUAN"}, {2566, "GUANG"}, {2569, "GUI"}, {2585, "GUN"}, {2588, "GUO"},
    {2594, "HA"}, {2601, "HAI"}, {2608, "HAN"}, {2627, "HANG"}, {2630, "HAO"}, {2639, "HE"},
    {2657, "HEI"}, {2659, "HEN"}, {2663, "HENG"}, {2668, "HONG"}, {2677, "HOU"}, {2684, "HU"},
    {2708, "HUA"}, {2717, "HUAI"}, {2722, "HUAN"}, {2736, "HUANG"}, {2750, "HUI"}, {2771, "HUN"},
    {2777, "HUO"}, {2787, "JI"}, {2846, "JIA"}, {2863, "JIAN"}, {2909, "JIANG"}, {2922, "JIAO"},
    {2950, "JIE"}, {2977, "JIN"}, {3003, "JING"}, {3028, "JIONG"}, {3030, "JIU"}, {3047, "JU"},
    {3072, "JUAN"}, {3079, "JUE"}, {3089, "JUN"}, {3106, "KA"}, {3110, "KAI"}, {3115, "KAN"},
    {3121, "KANG"}, {3128, "KAO"}, {3132, "KE"}, {3147, "KEN"}, {3151, "KENG"}, {3153, "KONG"},
    {3157, "KOU"}, {3161, "KU"}, {3168, "KUA"}, {3173, "KUAI"}, {3177, "KUAN"}, {3179, "KUANG"},
    {3187, "KUI"}, {3204, "KUN"}, {3208, "KUO"}, {3212, "LA"}, {3219, "LAI"}, {3222, "LAN"},
    {3237, "LANG"}, {3244, "LAO"}, {3253, "LE"}, {3255, "LEI"}, {3266, "LENG"}, {3269, "LI"},
    {3309, "LIA"}, {3310, "LIAN"}, {3324, "LIANG"}, {3335, "LIAO"}, {3348, "LIE"}, {3353, "LIN"},
    {3364, "LING"}, {3379, "LIU"}, {3390, "LONG"}, {3405, "LOU"}, {3411, "LU"}, {3431, "LV"},
    {3445, "LUAN"}, {3451, "LVE"}, {3453, "LUN"}, {3460, "LUO"}, {3472, "MA"}, {3481, "MAI"},
    {3487, "MAN"}, {3502, "MANG"}, {3508, "MAO"}, {3520, "ME"}, {3521, "MEI"}, {3537, "MEN"},
    {3540, "MENG"}, {3548, "MI"}, {3562, "MIAN"}, {3571, "MIAO"}, {3579, "MIE"}, {3581, "MIN"},
    {3587, "MING"}, {3593, "MIU"}, {3594, "MO"}, {3617, "MOU"}, {3620, "MU"}, {3635, "NA"},
    {3642, "NAI"}, {3647, "NAN"}, {3650, "NANG"}, {3651, "NAO"}, {3656, "NE"}, {3657, "NEI"},
    {3659, "NEN"}, {3660, "NENG"}, {3661, "NI"}, {3672, "NIAN"}, {3679, "NIANG"}, {3681, "NIAO"},
    {3683, "NIE"}, {3690, "NIN"}, {3691, "NING"}, {3703, "NIU"}, {3707, "NONG"}, {3711, "NU"},
    {3714, "NV"}, {3715, "NUAN"}, {3716, "NVE"}, {3718, "NUO"}, {3722, "O"}, {3723, "OU"},
    {3730, "PA"}, {3736, "PAI"}, {3742, "PAN"}, {3750, "PANG"}, {3755, "PAO"}, {3762, "PEI"},
    {3771, "PEN"}, {3773, "PENG"}, {3787, "PI"}, {3810, "PIAN"}, {3814, "PIAO"}, {3818, "PIE"},
    {3820, "PIN"}, {3825, "PING"}, {3834, "PO"}, {3842, "POU"}, {3843, "PU"}, {3858, "QI"},
    {3894, "QIA"}, {3903, "QIAN"}, {3925, "QIANG"}, {3933, "QIAO"}, {3948, "QIE"}, {3953, "QIN"},
    {3964, "QING"}, {3977, "QIONG"}, {3979, "QIU"}, {3987, "QU"}, {4006, "QUAN"}, {4017, "QUE"},
    {4025, "QUN"}, {4027, "RAN"}, {4031, "RANG"}, {4036, "RAO"}, {4039, "RE"}, {4041, "REN"},
    {4051, "RENG"}, {4053, "RI"}, {4054, "RONG"}, {4064, "ROU"}, {4067, "RU"}, {4077, "RUAN"},
    {4079, "RUI"}, {4082, "RUN"}, {4084, "RUO"}, {4086, "SA"}, {4089, "SAI"}, {4093, "SAN"},
    {4103, "SANG"}, {4106, "SAO"}, {4110, "SE"}, {4113, "SEN"}, {4114, "SENG"}, {4115, "SHA"},
    {4124, "SHAI"}, {4126, "SHAN"}, {4142, "SHANG"}, {4150, "SHAO"}, {4161, "SHE"},
    {4173, "SHEN"}, {4189, "SHENG"}, {4206, "SHI"}, {4253, "SHOU"}, {4263, "SHU"},
    {4302, "SHUA"}, {4304, "SHUAI"}, {4308, "SHUAN"}, {4310, "SHUANG"}, {4313, "SHUI"},
    {4317, "SHUN"}, {4321, "SHUO"}, {4325, "SI"}, {4341, "SONG"}, {4349, "SOU"}, {4353, "SU"},
    {4365, "SUAN"}, {4368, "SUI"}, {4379, "SUN"}, {4382, "SUO"}, {4390, "TA"}, {4405, "TAI"},
    {4414, "TAN"}, {4432, "TANG"}, {4445, "TAO"}, {4456, "TE"}, {4457, "TENG"}, {4461, "TI"},
    {4476, "TIAN"}, {4484, "TIAO"}, {4489, "TIE"}, {4492, "TING"}, {4508, "TONG"}, {4521, "TOU"},
    {4525, "TU"}, {4536, "TUAN"}, {4538, "TUI"}, {4544, "TUN"}, {4547, "TUO"}, {4558, "WA"},
    {4565, "WAI"}, {4567, "WAN"}, {4584, "WANG"}, {4594, "WEI"}, {4633, "WEN"}, {4643, "WENG"},
    {4646, "WO"}, {4655, "WU"}, {4684, "XI"}, {4725, "XIA"}, {4738, "XIAN"}, {4764, "XIANG"},
    {4784, "XIAO"}, {4808, "XIE"}, {4829, "XIN"}, {4839, "XING"}, {4854, "XIONG"}, {4861, "XIU"},
    {4870, "XU"}, {4889, "XUAN"}, {4905, "XUE"}, {4911, "XUN"}, {4925, "YA"}, {4941, "YAN"},
    {4974, "YANG"}, {4991, "YAO"}, {5012, "YE"}, {5027, "YI"}, {5080, "YIN"}, {5102, "YING"},
    {5120, "YO"}, {5121, "YONG"}, {5136, "YOU"}, {5156, "YU"}, {5207, "YUAN"}, {5227, "YUE"},
    {5237, "YUN"}, {5249, "ZA"}, {5252, "ZAI"}, {5259, "ZAN"}, {5263, "ZANG"}, {5266, "ZAO"},
    {5280, "ZE"}, {5284, "ZEI"}, {5285, "ZEN"}, {5286, "ZENG"}, {5290, "ZHA"}, {5310, "ZHAI"},
    {5316, "ZHAN"}, {5333, "ZHANG"}, {5348, "ZHAO"}, {5358, "ZHE"}, {5368, "ZHEN"},
    {5384, "ZHENG"}, {5405, "ZHI"}, {5448, "ZHONG"}, {5459, "ZHOU"}, {5473, "ZHU"},
    {5505, "ZHUA"}, {5507, "ZHUAI"}, {5508, "ZHUAN"}, {5514, "ZHUANG"}, {5521, "ZHUI"},
    {5527, "ZHUN"}, {5529, "ZHUO"}, {5540, "ZI"}, {5555, "ZONG"}, {5562, "ZOU"}, {5566, "ZU"},
    {5574, "ZUAN"}, {5576, "ZUI"}, {5580, "ZUN"}, {5582, "ZUO"},
};
// Catches an entry added or dropped by an edit of the table.
static_assert(std::size(kLevel1) == 397);

// kLevel1First equals the first run's start, which keeps next - 1 in PinyinFromGbCode inside the
// array.
constexpr uint32_t kLevel1First = 1601;
// The last run starts at 5582, so ZUO covers 5582 to 5589, and any code past this falls to the
// later checks.
constexpr uint32_t kLevel1Last = 5589;
constexpr char kNoReading[] = "?";

// Only A-Z change, so "?" passes through any case option untouched.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const char* PinyinFromGbCode(uint32_t code) {
  if (code >= kLevel1First && code <= kLevel1Last) {
    // upper_bound returns the first run starting after code. Since code is at least the first
    // run's start, that run is never the first, and next - 1 holds code. For example, 1602 gives
    // {1603, "AI"}, so the result is "A".
    const Run* next = std::upper_bound(std::begin(kLevel1), std::end(kLevel1), code,
                                       [](uint32_t c, const Run& run) { return c < run.first; });
    return (next - 1)->syllable;
  }
  if (code >= pinyin_tables::kLevel2First && code <= pinyin_tables::kLevel2Last) {
    // The code's offset from kLevel2First indexes kLevel2, and that value selects the syllable
    // from kLevel2Syllables.
    return pinyin_tables::kLevel2Syllables[pinyin_tables::kLevel2[code - pinyin_tables::kLevel2First]];
  }
  // Codes from the symbol areas also land here: bytes 0xA1 0xA1 give 101, below 1601 and below
  // level 1.
  return kNoReading;
}

std::string GbkToPinyin(const PinyinOptions& options, const char* gb) {
  std::string out;
  // A null pointer gives an empty string.
  if (!gb) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(gb);
  while (*p) {
    // ASCII bytes are copied singly, and with withSeparator each gets its own "'", so "ab" becomes
    // "a'b'".
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      if (options.withSeparator) out.push_back('\'');
      continue;
    }
    // A NUL second byte fails this test, so a lead byte at the end of the string never steps past
    // the terminator here.
    if (*p >= 0xA1 && p[1] >= 0xA1) {
      // Each byte minus 0xA0 is the area or the position, and 16160 is 0xA0 × 100 + 0xA0. Bytes
      // 0xB0 0xA1 give 176 × 100 + 161 − 16160 = 1601, which is area 16, position 1.
      const uint32_t code = p[0] * 100u + p[1] - 16160u;
      std::string s = PinyinFromGbCode(code);
      // resize(1) keeps only the syllable's first character before any lowering.
      if (options.initialsOnly) s.resize(1);
      for (size_t i = 0; i < s.size(); ++i) {
        // Index 0 is lowered unless keepFirstUpper is set, and the rest unless keepRestUpper is
        // set. By default "ZHANG" gives "zhang", with keepFirstUpper it gives "Zhang", and with
        // initialsOnly plus keepFirstUpper it gives "Z".
        if (i == 0 ? !options.keepFirstUpper : !options.keepRestUpper) s[i] = Lower(s[i]);
      }
      out += s;
      if (options.withSeparator) out.push_back('\'');
      p += 2;
      continue;
    }
    // A GB 18030 character outside GB2312: four bytes when its second byte
    // is a digit, else two. A NUL inside it ends the text.
    const int length = p[1] >= 0x30 && p[1] <= 0x39 ? 4 : 2;
    // Characters skipped here add nothing to out, not even a separator.
    for (int i = 0; i < length && *p; ++i) ++p;
  }
  return out;
}
