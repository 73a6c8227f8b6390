/*
 * Builds, once, a table from every UTF-16 unit to its plain pinyin, stored as a 16-bit index into
 * a list of distinct texts, and matches queries against it. canMatch lower-cases and splits the
 * query into keys, canKeysMatchItems lower-cases each non-empty item, and a key matches an item as
 * a substring or through the pinyin test. That test joins the units' pinyin, records each unit's
 * initial and start offset, and accepts a hit anywhere in the initials or a first hit in the full
 * pinyin that begins on a recorded offset.
 */
#include "ui/common/search_helper.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/common/gb_text.h"
#include "ui/common/pinyin.h"

namespace {

// Every UTF-16 unit's pinyin as an index into a list of the distinct texts.
struct UnitTable {
  // Zero-initialised, so any unit never assigned keeps index 0, the empty text.
  std::array<uint16_t, 65536> index{};
  std::vector<std::string> texts;

  UnitTable() {
    texts.emplace_back();  // index 0: nothing
    // Seeding the empty string at 0 makes units whose conversion yields no pinyin share the
    // "nothing" entry. Texts stay below 65,536, since at most one is added per unit.
    std::unordered_map<std::string, uint16_t> known{{std::string(), 0}};
    const PinyinOptions plain;
    for (uint32_t unit = 0; unit < index.size(); ++unit) {
      const QChar c(static_cast<char16_t>(unit));
      // Surrogate halves have no GB 18030 form of their own.
      if (c.isSurrogate() || unit == 0) continue;
      const std::optional<QByteArray> gb = zem_text::ToGb18030(QString(c));
      if (!gb) continue;
      const std::string pinyin = GbkToPinyin(plain, gb->constData());
      // emplace leaves an existing text's index unchanged; a new text takes the next index, which
      // is the list size just before push_back.
      auto [it, added] = known.emplace(pinyin, static_cast<uint16_t>(texts.size()));
      if (added) texts.push_back(pinyin);
      index[unit] = it->second;
    }
  }
};

const UnitTable& Units() {
  // A function-local static is constructed once, even under concurrent first calls; the first
  // caller pays for converting all 65,536 units.
  static const UnitTable table;
  return table;
}

}  // namespace

const std::string& SearchHelper::unitPinyin(char16_t unit) {
  const UnitTable& table = Units();
  return table.texts[table.index[unit]];
}

bool SearchHelper::canMatch(const QString& query, const QStringList& items) {
  const QString lowered = query.toLower();
  if (lowered.isEmpty()) return false;
  QStringList keys;
  for (const QString& piece : lowered.split(QLatin1Char(' '))) {
    if (!piece.isEmpty()) keys << piece;
  }
  // A query made only of blanks leaves no keys and matches nothing.
  return !keys.isEmpty() && canKeysMatchItems(keys, items);
}

bool SearchHelper::canKeysMatchItems(const QStringList& keys, const QStringList& items) {
  for (const QString& item : items) {
    if (item.isEmpty()) continue;
    if (canKeysMatchOneItem(keys, item.toLower())) return true;
  }
  return false;
}

bool SearchHelper::canKeysMatchOneItem(const QStringList& keys, const QString& item) {
  return std::any_of(keys.begin(), keys.end(),
                     [&item](const QString& key) { return canKeyMatchOneItem(key, item); });
}

bool SearchHelper::canKeyMatchOneItem(const QString& key, const QString& item) {
  if (key.isEmpty() || item.isEmpty()) return false;
  // The cheap substring test runs first; the pinyin is built only when it fails.
  return item.contains(key) || canKeyMatchOneItemByPinyin(key, item);
}

bool SearchHelper::canKeyMatchOneItemByPinyin(const QString& key, const QString& item) {
  const QByteArray k = key.toUtf8();
  if (k.isEmpty() || item.isEmpty()) return false;
  const std::string_view needle(k.constData(), static_cast<size_t>(k.size()));
  std::string full;
  std::string initials;
  std::vector<size_t> boundaries;
  // Sized on the guess of about three bytes of pinyin per unit.
  full.reserve(static_cast<size_t>(item.size()) * 3);
  initials.reserve(static_cast<size_t>(item.size()));
  boundaries.reserve(static_cast<size_t>(item.size()));
  for (const QChar c : item) {
    const std::string& p = unitPinyin(c.unicode());
    // Units without pinyin add no initial and no boundary, so their neighbours join as if
    // adjacent.
    if (p.empty()) continue;
    initials.push_back(p.front());
    // Offsets are pushed in increasing order, which binary_search below relies on.
    boundaries.push_back(full.size());
    full += p;
  }
  if (initials.find(needle) != std::string::npos) return true;
  // Only the first occurrence is tried: for "an" in "zhangan", offset 2 is not a boundary, so the
  // match fails.
  const size_t first = full.find(needle);
  return first != std::string::npos &&
         std::binary_search(boundaries.begin(), boundaries.end(), first);
}
