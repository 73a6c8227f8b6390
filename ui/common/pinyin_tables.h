// The level-2 table of GB2312 pinyin (codes 5601-8794, ordered by radical),
// made by tools/pinyin/make_pinyin_table.py into pinyin_level2_table.cc.
// Data only: constant tables, read from any thread.
#ifndef UI_UTIL_PINYIN_TABLES_H_
#define UI_UTIL_PINYIN_TABLES_H_

namespace pinyin_tables {

inline constexpr unsigned kLevel2First = 5601;
inline constexpr unsigned kLevel2Last = 8794;

// Upper-case syllables, sorted; "?" is one of them.
extern const char* const kLevel2Syllables[];
extern const int kLevel2SyllableCount;
// Code - kLevel2First -> index into kLevel2Syllables.
extern const unsigned short kLevel2[kLevel2Last - kLevel2First + 1];

}  // namespace pinyin_tables

#endif  // UI_UTIL_PINYIN_TABLES_H_
