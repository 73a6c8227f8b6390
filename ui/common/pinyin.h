// Hanyu pinyin of GB 18030 text: the syllable of a GB2312 character code and
// the conversion of a whole byte string. Pure functions without state; any
// thread.
#ifndef UI_UTIL_PINYIN_H_
#define UI_UTIL_PINYIN_H_

#include <cstdint>
#include <string>

struct PinyinOptions {
  bool withSeparator = false;   // "'" after every converted unit
  bool keepFirstUpper = false;  // a syllable's first letter stays upper-case
  bool keepRestUpper = false;   // its other letters stay upper-case
  bool initialsOnly = false;    // only a syllable's first letter
};

// The upper-case syllable (u-umlaut as V) of GB2312 code |code| (area × 100
// + position), or "?" for a code without reading: symbols below 1601,
// 5590-5600, the 41 level-2 codes without reading and everything above 8794.
const char* PinyinFromGbCode(uint32_t code);

// The pinyin of the NUL-terminated GB 18030 bytes |gb|: ASCII bytes as they
// are, each GB2312 character as its syllable shaped by |options|, any other
// character (two or four bytes) nothing.
std::string GbkToPinyin(const PinyinOptions& options, const char* gb);

#endif  // UI_UTIL_PINYIN_H_
