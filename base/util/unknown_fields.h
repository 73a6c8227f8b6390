// Received records and the fields the client does not read: the one bound
// every service that keeps or sends back a pushed bag holds them to, the
// reader that holds a record to it as the bytes are read, and the log of
// what it drops.
//
// Threads: the reader and the functions work on plain values on the
// caller's thread; DroppedFieldsLog may be used from any thread.
#ifndef BASE_UTIL_UNKNOWN_FIELDS_H_
#define BASE_UTIL_UNKNOWN_FIELDS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"

// A record a server pushes may carry fields no part of this client reads
// (a newer peer's, the server's own): its "unknown fields". Where the client
// keeps such a record (stores it, hands it on) or sends it back, they go
// with it as they came, up to one bound: a record whose unknown fields come
// to more than kUnknownFieldsBound bytes in all, each counted as written
// (tag, length and value), keeps none of them. The fields the client reads
// are always kept. Each reader names those with a KnownTag function.
inline constexpr size_t kUnknownFieldsBound = 64 * 1024;

// Whether the client reads |tag| in a record of one kind.
using KnownTag = bool (*)(uint32_t tag);
// For records the client reads nothing of (and keeps or sends back whole).
inline bool NoTagKnown(uint32_t) { return false; }

// Reads the bags of one received record under the bound. As the bytes are
// read, unknown values are copied only while the record's unknown fields
// stay within the bound; once past it, those kept so far (in every bag this
// reader filled) are erased and the rest are stepped over without being
// copied, so a record costs at most the bound beyond what the client reads.
// A short or malformed input throws as unmarshal does, and the reader is
// not used again. Plain value, one thread; the bags, fresh ones, must stay
// where they are while it is used.
class BoundedBagReader {
 public:
  explicit BoundedBagReader(KnownTag known, size_t bound = kUnknownFieldsBound)
      : known_(known), bound_(bound) {}

  // As Property::unmarshal into |bag| (not cleared first).
  void Read(const qbase::Unpack& up, Property* bag);
  // The same for a bag of another kind in the record, whose fields the
  // client reads are those |known| names.
  void Read(const qbase::Unpack& up, Property* bag, KnownTag known);
  // As MapProperty::unmarshal into |map|: each entry's bag, read as above,
  // replaces the whole bag under its key.
  void Read(const qbase::Unpack& up, MapProperty* map);

  // The record's unknown fields so far, in bytes as written, kept or not.
  size_t unknown_bytes() const { return unknown_bytes_; }
  // Whether they went past the bound (and none is kept).
  bool dropped() const { return unknown_bytes_ > bound_; }

 private:
  void ReadBag(const qbase::Unpack& up, Property* bag, KnownTag known);

  KnownTag known_;
  size_t bound_;
  size_t unknown_bytes_ = 0;
  // Filled so far, with the fields each reads; emptied of unknown fields
  // past the bound.
  std::vector<std::pair<Property*, KnownTag>> bags_;
};

// Erases the fields of |bag| that |known| does not name; returns the bytes
// they took as written.
size_t EraseUnknownFields(Property* bag, KnownTag known);

class DroppedFieldsLog;

// For a record merged into a stored one (Property::Merge): when the merged
// bag's unknown fields (those of |stored| that |pushed| does not replace,
// and those of |pushed|) would come to more than |bound|, erases those of
// |pushed|, so what is stored keeps within the bound however many pushes
// merge into it, and notes the drop in |log|. Returns the bytes erased.
size_t BoundMergedUnknownFields(Property* pushed, const Property& stored, KnownTag known,
                                DroppedFieldsLog& log, size_t bound = kUnknownFieldsBound);

// The log of one kind of record's dropped unknown fields: one line for the
// first drop of a burst (drops less than a second apart, on the monotonic
// clock), none for the rest of it. A line says what was dropped and what
// the unknown fields came to in all (with those of the stored row a record
// merges into, or those the record keeps beside them). Any thread; meant as
// a static of the reader's file.
class DroppedFieldsLog {
 public:
  explicit constexpr DroppedFieldsLog(const char* what) : what_(what) {}
  // |dropped| bytes of unknown fields of one record were dropped, of
  // |in_all| (at least |dropped|) that went past the bound. Nothing
  // dropped is no drop.
  void Note(size_t dropped, size_t in_all = 0);
  // The same at |now_ms| on the monotonic clock (tests).
  void NoteAt(size_t dropped, size_t in_all, int64_t now_ms);
  // Tests: a line for every drop, bursts or not.
  static void LogEveryDropForTesting(bool every);

 private:
  const char* what_;
  std::atomic<int64_t> last_ms_{INT64_MIN / 2};  // the last drop
  std::atomic<uint64_t> count_{0};  // drops so far
};

#endif  // BASE_UTIL_UNKNOWN_FIELDS_H_
