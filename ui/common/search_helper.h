// Whether a typed query matches a person or a team: as a plain substring, or
// through the Hanyu pinyin of the item's Chinese characters, by the initials
// of its syllables ("zs" finds the name read zhang san) or by a piece of its
// full pinyin that starts on a syllable boundary ("san", "zhangs").
//
// Each UTF-16 unit's pinyin comes from a table of all 65,536 units, filled
// once (on first use, from the unit's GB 18030 form through GbkToPinyin), so
// a match converts nothing. Half of a surrogate pair has no GB 18030 form and
// contributes nothing.
//
// Threads: any thread (the table is filled once, thread-safely).
#ifndef UI_UTIL_SEARCH_HELPER_H_
#define UI_UTIL_SEARCH_HELPER_H_

#include <QString>
#include <QStringList>

#include <string>

class SearchHelper {
 public:
  // The query lower-cased and split at blanks into keys; true when some key
  // matches some non-empty item. An empty or blank query matches nothing.
  static bool canMatch(const QString& query, const QStringList& items);
  // Some key matches some non-empty item, the item lower-cased first.
  static bool canKeysMatchItems(const QStringList& keys, const QStringList& items);
  static bool canKeysMatchOneItem(const QStringList& keys, const QString& item);
  // A substring of |item| (case-sensitive), else the pinyin test.
  static bool canKeyMatchOneItem(const QString& key, const QString& item);
  // |key| occurs in the initials of |item|'s pinyin, or its first occurrence
  // in the full pinyin starts a unit's pinyin.
  static bool canKeyMatchOneItemByPinyin(const QString& key, const QString& item);

  // What one UTF-16 unit adds to the full pinyin: its lower-case syllable,
  // "?" for a symbol or a character without reading, an ASCII character
  // itself, or nothing.
  static const std::string& unitPinyin(char16_t unit);
};

#endif  // UI_UTIL_SEARCH_HELPER_H_
