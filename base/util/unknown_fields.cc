/*
 * Holds a received record's unknown fields to one byte bound, both while its bags are read and
 * when a pushed bag merges into a stored one, and logs drops once per burst. The reader sums
 * unknown fields across every bag it fills and erases them all at the first field past the bound.
 * DroppedFieldsLog keeps its count and last-drop time in atomics shared by all callers.
 */
#include "base/util/unknown_fields.h"

#include <algorithm>
#include <chrono>

#include "base/util/log.h"

namespace {

// A field as written: tag, length word and value.
constexpr size_t kFieldOverhead = 6;

std::atomic<bool> g_log_every_drop{false};

}  // namespace

void BoundedBagReader::ReadBag(const qbase::Unpack& up, Property* bag, KnownTag known) {
  // Registered before reading, so a field that crosses the bound erases this bag's kept unknown
  // fields too.
  bags_.emplace_back(bag, known);
  const uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t tag = up.pop_uint32();
    if (known(tag)) {
      bag->props()[tag] = up.pop_varstr();
      continue;
    }
    const uint16_t length = up.pop_uint16();
    // The value is stepped over by pointer; it is copied below only while within the bound.
    const char* value = up.pop_fetch_ptr(length);
    const bool was_over = dropped();
    unknown_bytes_ += kFieldOverhead + length;
    // Exactly at the bound the field is kept: a 65530-byte value makes 65536; one more empty field
    // makes 65542 and erases.
    if (!dropped()) {
      bag->props()[tag].assign(value, length);
    } else if (!was_over) {
      // Only the crossing field erases; later unknown fields are neither copied nor erased.
      for (const auto& [filled, its_known] : bags_) EraseUnknownFields(filled, its_known);
    }
  }
}

void BoundedBagReader::Read(const qbase::Unpack& up, Property* bag) { ReadBag(up, bag, known_); }

void BoundedBagReader::Read(const qbase::Unpack& up, Property* bag, KnownTag known) {
  ReadBag(up, bag, known);
}

void BoundedBagReader::Read(const qbase::Unpack& up, MapProperty* map) {
  const uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    std::string key = up.pop_varstr();
    Property fresh;
    ReadBag(up, &fresh, known_);
    // fresh's entry is removed before the move, since a drop during its read already erased it in
    // place; the map slot is registered in its stead.
    bags_.pop_back();
    Property& slot = map->props()[key];
    slot = std::move(fresh);
    bags_.emplace_back(&slot, known_);
  }
}

size_t EraseUnknownFields(Property* bag, KnownTag known) {
  size_t erased = 0;
  for (auto it = bag->props().begin(); it != bag->props().end();) {
    if (known(it->first)) {
      ++it;
      continue;
    }
    erased += kFieldOverhead + it->second.size();
    it = bag->props().erase(it);
  }
  return erased;
}

size_t BoundMergedUnknownFields(Property* pushed, const Property& stored, KnownTag known,
                                DroppedFieldsLog& log, size_t bound) {
  size_t merged = 0;
  for (const auto& [tag, value] : pushed->props())
    if (!known(tag)) merged += kFieldOverhead + value.size();
  // Nothing unknown pushed means nothing to drop, even when the stored bag alone is past the
  // bound.
  if (merged == 0) return 0;
  for (const auto& [tag, value] : stored.props())
    if (!known(tag) && !pushed->Has(tag)) merged += kFieldOverhead + value.size();
  // From the tests: pushed 40006 plus stored 40006 makes 80012, over 65536, so pushed's 40006
  // bytes are erased.
  if (merged <= bound) return 0;
  const size_t erased = EraseUnknownFields(pushed, known);
  log.Note(erased, merged);
  return erased;
}

void DroppedFieldsLog::Note(size_t dropped, size_t in_all) {
  NoteAt(dropped, in_all,
         std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count());
}

void DroppedFieldsLog::LogEveryDropForTesting(bool every) { g_log_every_drop.store(every); }

void DroppedFieldsLog::NoteAt(size_t dropped, size_t in_all, int64_t now_ms) {
  if (dropped == 0) return;
  // Every drop is counted, logged or not, and last_ms_ moves on each one: drops at 5000, 5400,
  // 5900, 6800 and 7799 form one burst, and 8799, 1000 later, starts the next as drop 6.
  const uint64_t count = count_.fetch_add(1) + 1;
  if (now_ms - last_ms_.exchange(now_ms) < 1000 && !g_log_every_drop.load()) return;
  ZLOG(qbase::kLogWarning,
       "%s: %zu bytes of fields this client does not read dropped, of %zu in all past the bound "
       "of %zu (drop %llu; the rest of this burst is not logged)",
       what_, dropped, std::max(dropped, in_all), kUnknownFieldsBound,
       static_cast<unsigned long long>(count));
}
