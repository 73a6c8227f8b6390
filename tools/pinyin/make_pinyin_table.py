#!/usr/bin/env python3
"""Writes the pinyin of the GB2312 characters of level 2 (codes 5601-8794) as
a C++ table, from the Unihan database of Debian's unicode-data package.

GB2312 orders level 1 (codes 1601-5589) by pinyin, so that level is a run
table written by hand in pinyin.cc; this tool checks every level-1 character
against its Unihan readings. Level 2 is ordered by radical, so each of its
characters gets its own entry: the first kMandarin reading without tones, in
upper case, with u-umlaut written V. A few characters take another of their
Unihan readings (OVERRIDES), and the codes of NO_READING have none ("?").

Usage: make_pinyin_table.py [--unihan DIR] [--check-only] OUTPUT.cc
"""
import argparse
import bz2
import os
import re
import sys
import unicodedata

LEVEL1_RUNS = """
A 1601 AI 1603 AN 1616 ANG 1625 AO 1628 BA 1637 BAI 1655 BAN 1663 BANG 1678 BAO 1690
BEI 1713 BEN 1728 BENG 1732 BI 1738 BIAN 1762 BIAO 1774 BIE 1778 BIN 1782 BING 1788
BO 1803 BU 1822 CA 1833 CAI 1834 CAN 1845 CANG 1852 CAO 1857 CE 1862 CENG 1867 CHA 1869
CHAI 1880 CHAN 1883 CHANG 1893 CHAO 1912 CHE 1921 CHEN 1927 CHENG 1937 CHI 1952
CHONG 1968 CHOU 1973 CHU 1985 CHUAI 2007 CHUAN 2008 CHUANG 2015 CHUI 2021 CHUN 2026
CHUO 2033 CI 2035 CONG 2047 COU 2053 CU 2054 CUAN 2058 CUI 2061 CUN 2069 CUO 2072
DA 2078 DAI 2084 DAN 2102 DANG 2117 DAO 2122 DE 2134 DENG 2137 DI 2144 DIAN 2163
DIAO 2179 DIE 2188 DING 2201 DIU 2210 DONG 2211 DOU 2221 DU 2228 DUAN 2243 DUI 2249
DUN 2253 DUO 2262 E 2274 EN 2287 ER 2288 FA 2302 FAN 2310 FANG 2327 FEI 2338 FEN 2350
FENG 2365 FO 2380 FOU 2381 FU 2382 GA 2433 GAI 2435 GAN 2441 GANG 2452 GAO 2461 GE 2471
GEI 2488 GEN 2489 GENG 2491 GONG 2504 GOU 2519 GU 2528 GUA 2546 GUAI 2552 GUAN 2555
GUANG 2566 GUI 2569 GUN 2585 GUO 2588 HA 2594 HAI 2601 HAN 2608 HANG 2627 HAO 2630
HE 2639 HEI 2657 HEN 2659 HENG 2663 HONG 2668 HOU 2677 HU 2684 HUA 2708 HUAI 2717
HUAN 2722 HUANG 2736 HUI 2750 HUN 2771 HUO 2777 JI 2787 JIA 2846 JIAN 2863 JIANG 2909
JIAO 2922 JIE 2950 JIN 2977 JING 3003 JIONG 3028 JIU 3030 JU 3047 JUAN 3072 JUE 3079
JUN 3089 KA 3106 KAI 3110 KAN 3115 KANG 3121 KAO 3128 KE 3132 KEN 3147 KENG 3151
KONG 3153 KOU 3157 KU 3161 KUA 3168 KUAI 3173 KUAN 3177 KUANG 3179 KUI 3187 KUN 3204
KUO 3208 LA 3212 LAI 3219 LAN 3222 LANG 3237 LAO 3244 LE 3253 LEI 3255 LENG 3266
LI 3269 LIA 3309 LIAN 3310 LIANG 3324 LIAO 3335 LIE 3348 LIN 3353 LING 3364 LIU 3379
LONG 3390 LOU 3405 LU 3411 LV 3431 LUAN 3445 LVE 3451 LUN 3453 LUO 3460 MA 3472
MAI 3481 MAN 3487 MANG 3502 MAO 3508 ME 3520 MEI 3521 MEN 3537 MENG 3540 MI 3548
MIAN 3562 MIAO 3571 MIE 3579 MIN 3581 MING 3587 MIU 3593 MO 3594 MOU 3617 MU 3620
NA 3635 NAI 3642 NAN 3647 NANG 3650 NAO 3651 NE 3656 NEI 3657 NEN 3659 NENG 3660
NI 3661 NIAN 3672 NIANG 3679 NIAO 3681 NIE 3683 NIN 3690 NING 3691 NIU 3703 NONG 3707
NU 3711 NV 3714 NUAN 3715 NVE 3716 NUO 3718 O 3722 OU 3723 PA 3730 PAI 3736 PAN 3742
PANG 3750 PAO 3755 PEI 3762 PEN 3771 PENG 3773 PI 3787 PIAN 3810 PIAO 3814 PIE 3818
PIN 3820 PING 3825 PO 3834 POU 3842 PU 3843 QI 3858 QIA 3894 QIAN 3903 QIANG 3925
QIAO 3933 QIE 3948 QIN 3953 QING 3964 QIONG 3977 QIU 3979 QU 3987 QUAN 4006 QUE 4017
QUN 4025 RAN 4027 RANG 4031 RAO 4036 RE 4039 REN 4041 RENG 4051 RI 4053 RONG 4054
ROU 4064 RU 4067 RUAN 4077 RUI 4079 RUN 4082 RUO 4084 SA 4086 SAI 4089 SAN 4093
SANG 4103 SAO 4106 SE 4110 SEN 4113 SENG 4114 SHA 4115 SHAI 4124 SHAN 4126 SHANG 4142
SHAO 4150 SHE 4161 SHEN 4173 SHENG 4189 SHI 4206 SHOU 4253 SHU 4263 SHUA 4302
SHUAI 4304 SHUAN 4308 SHUANG 4310 SHUI 4313 SHUN 4317 SHUO 4321 SI 4325 SONG 4341
SOU 4349 SU 4353 SUAN 4365 SUI 4368 SUN 4379 SUO 4382 TA 4390 TAI 4405 TAN 4414
TANG 4432 TAO 4445 TE 4456 TENG 4457 TI 4461 TIAN 4476 TIAO 4484 TIE 4489 TING 4492
TONG 4508 TOU 4521 TU 4525 TUAN 4536 TUI 4538 TUN 4544 TUO 4547 WA 4558 WAI 4565
WAN 4567 WANG 4584 WEI 4594 WEN 4633 WENG 4643 WO 4646 WU 4655 XI 4684 XIA 4725
XIAN 4738 XIANG 4764 XIAO 4784 XIE 4808 XIN 4829 XING 4839 XIONG 4854 XIU 4861 XU 4870
XUAN 4889 XUE 4905 XUN 4911 YA 4925 YAN 4941 YANG 4974 YAO 4991 YE 5012 YI 5027
YIN 5080 YING 5102 YO 5120 YONG 5121 YOU 5136 YU 5156 YUAN 5207 YUE 5227 YUN 5237
ZA 5249 ZAI 5252 ZAN 5259 ZANG 5263 ZAO 5266 ZE 5280 ZEI 5284 ZEN 5285 ZENG 5286
ZHA 5290 ZHAI 5310 ZHAN 5316 ZHANG 5333 ZHAO 5348 ZHE 5358 ZHEN 5368 ZHENG 5384
ZHI 5405 ZHONG 5448 ZHOU 5459 ZHU 5473 ZHUA 5505 ZHUAI 5507 ZHUAN 5508 ZHUANG 5514
ZHUI 5521 ZHUN 5527 ZHUO 5529 ZI 5540 ZONG 5555 ZOU 5562 ZU 5566 ZUAN 5574 ZUI 5576
ZUN 5580 ZUO 5582
"""

# Codes of level 2 without a reading (mostly radical forms).
NO_READING = {
    5613, 5615, 5628, 5646, 5654, 5673, 5691, 5772, 5779, 5791, 5802, 5805, 5864, 5866,
    5940, 5941, 6019, 6248, 6574, 6575, 6626, 6627, 6664, 6760, 6763, 6783, 6918, 6933,
    6970, 6988, 7089, 7522, 7665, 7674, 7717, 7776, 7836, 8058, 8134, 8215, 8344,
}

# Characters whose table reading is another of their Unihan readings than
# the first kMandarin one.
OVERRIDES = {5704: "GA", 6439: "DIA", 6328: "M"}

# Readings the table is known to give.
EXPECTED = {5601: "CHU", 5602: "JI", 5603: "WU", 5604: "GAI", 5704: "GA", 8793: "HAN",
            8794: "ZHA"}
ONLY_IN_LEVEL2 = {"CEN", "DIA", "EI", "M", "N", "NOU"}

LEVEL2_FIRST, LEVEL2_LAST = 5601, 8794


def plain(reading):
    """A tone-marked reading as an upper-case syllable, u-umlaut as V."""
    reading = reading.replace("ü", "v").replace("Ü", "V")
    text = unicodedata.normalize("NFD", reading)
    text = text.replace("u\u0308", "v").replace("U\u0308", "V")
    text = "".join(c for c in text if not unicodedata.combining(c))
    text = re.sub(r"[^A-Za-z]", "", text)
    return text.upper()


def load(unihan_dir):
    gb0 = {}
    readings = {}
    mandarin = {}
    def lines(name):
        with bz2.open(os.path.join(unihan_dir, name), "rt", encoding="utf-8") as f:
            for line in f:
                if line.startswith("U+"):
                    yield line.rstrip("\n").split("\t")
    for cp, field, value in lines("Unihan_OtherMappings.txt.bz2"):
        if field == "kGB0":
            gb0[int(value)] = chr(int(cp[2:], 16))
    for cp, field, value in lines("Unihan_Readings.txt.bz2"):
        ch = chr(int(cp[2:], 16))
        if field == "kMandarin":
            mandarin[ch] = plain(value.split()[0])
        if field in ("kMandarin", "kHanyuPinyin", "kXHC1983", "kTGHZ2013", "kHanyuPinlu"):
            for token in re.split(r"[\s,:]+", value):
                token = re.sub(r"\(\d+\)", "", token)
                if token and not re.match(r"^[\d.*]+$", token):
                    readings.setdefault(ch, set()).add(plain(token))
    return gb0, mandarin, readings


def level1():
    tokens = LEVEL1_RUNS.split()
    runs = [(tokens[i], int(tokens[i + 1])) for i in range(0, len(tokens), 2)]
    return runs


def valid_position(code):
    return 1 <= code % 100 <= 94


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unihan", default="/usr/share/unicode")
    parser.add_argument("--check-only", action="store_true")
    parser.add_argument("output", nargs="?")
    args = parser.parse_args()
    gb0, mandarin, readings = load(args.unihan)
    errors = []

    runs = level1()
    if len(runs) != 397:
        errors.append("level 1 has %d runs" % len(runs))
    level1_syllables = {s for s, _ in runs}
    checked = 0
    for i, (syllable, first) in enumerate(runs):
        end = runs[i + 1][1] if i + 1 < len(runs) else 5590
        for code in range(first, end):
            if not valid_position(code):
                continue
            ch = gb0.get(code)
            checked += 1
            if ch is None or syllable not in readings.get(ch, set()):
                errors.append("level 1 code %d (%s) is not read %s" % (code, ch, syllable))
    if checked != 3755:
        errors.append("level 1 holds %d characters" % checked)

    table = []
    for code in range(LEVEL2_FIRST, LEVEL2_LAST + 1):
        if not valid_position(code) or code in NO_READING:
            table.append("?")
            continue
        ch = gb0.get(code)
        if ch is None:
            errors.append("level 2 code %d has no character" % code)
            table.append("?")
            continue
        if code in OVERRIDES:
            syllable = OVERRIDES[code]
            if syllable not in readings.get(ch, set()):
                errors.append("code %d (%s) is never read %s" % (code, ch, syllable))
        elif ch in mandarin:
            syllable = mandarin[ch]
        else:
            errors.append("level 2 code %d (%s) has no reading" % (code, ch))
            syllable = "?"
        table.append(syllable)
    for code, syllable in EXPECTED.items():
        if table[code - LEVEL2_FIRST] != syllable:
            errors.append("code %d gives %s, not %s" % (code, table[code - LEVEL2_FIRST], syllable))
    distinct = set(table)
    if len(distinct) != 376 or "?" not in distinct:
        errors.append("level 2 uses %d distinct values" % len(distinct))
    if (distinct - level1_syllables - {"?"}) != ONLY_IN_LEVEL2:
        errors.append("syllables only in level 2: %s" % sorted(distinct - level1_syllables - {"?"}))
    if errors:
        sys.stderr.write("\n".join(errors[:50]) + "\n")
        return 1
    if args.check_only or not args.output:
        return 0

    syllables = sorted(distinct)
    index = {s: i for i, s in enumerate(syllables)}
    out = []
    out.append("// Made by tools/pinyin/make_pinyin_table.py from Unihan (unicode-data 15.0);")
    out.append("// do not edit.")
    out.append('#include "ui/common/pinyin_tables.h"')
    out.append("")
    out.append("namespace pinyin_tables {")
    out.append("")
    out.append("const char* const kLevel2Syllables[] = {")
    for i in range(0, len(syllables), 10):
        out.append("    " + " ".join('"%s",' % s for s in syllables[i:i + 10]))
    out.append("};")
    out.append("const int kLevel2SyllableCount = %d;" % len(syllables))
    out.append("")
    out.append("// Code - 5601 -> index into kLevel2Syllables.")
    out.append("const unsigned short kLevel2[%d] = {" % len(table))
    for i in range(0, len(table), 16):
        out.append("    " + " ".join("%d," % index[s] for s in table[i:i + 16]))
    out.append("};")
    out.append("")
    out.append("}  // namespace pinyin_tables")
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
