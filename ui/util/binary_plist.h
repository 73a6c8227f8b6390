// Binary property lists ("bplist00"), the container of the keyed archives
// (ui/util/keyed_archive.h): a writer and a reader of our own, made for
// archives of thousands of records (no tree of nodes is built either way).
//
// Layout (all integers big-endian):
//   "bplist00"
//   objects, each a marker byte (high nibble the type, low nibble a size)
//     0x08 false, 0x09 true
//     0x1n integer of 2^n bytes (1, 2, 4 unsigned; 8 signed; 16 bytes:
//          read only when it fits 64 bits)
//     0x2n real of 2^n bytes, 0x33 date       (read as "other")
//     0x4n data, n bytes                      (read as "other")
//     0x5n ASCII string, n bytes
//     0x6n UTF-16BE string, n code units
//     0x8n UID of n + 1 bytes (at most 8)
//     0xAn array of n object references
//     0xCn set (read as "other")
//     0xDn dictionary: n key references, then n value references
//   a size nibble of 0xF means the size follows as an integer object
//   offset table: the file offset of each object, offset_size bytes each
//   trailer (32 bytes): 6 unused, offset_size, ref_size, object count (8),
//                       top object (8), offset table's offset (8).
//
// Reading is defensive: the trailer, every offset, marker, size and
// reference is checked against the bytes before use; an object is decoded
// only when asked for, so a reference cycle cannot make it loop. Any fault
// gives an invalid object or false, never a read outside the input.
//
// Threads: any; a writer or reader belongs to one thread. The reader keeps
// a pointer to the bytes it was opened on; they must outlive it.
#ifndef UI_UTIL_BINARY_PLIST_H_
#define UI_UTIL_BINARY_PLIST_H_

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bplist {

inline constexpr char kMagic[] = "bplist00";
inline constexpr size_t kTrailerSize = 32;

// Bytes that grow without being zeroed first and keep their room when
// cleared: a buffer used again and again stops asking the allocator for
// (and the kernel for fresh pages of) megabytes each time.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  // Room for |total| bytes; what is there stays.
  void reserve(size_t total) {
    if (total > capacity_) Regrow(total);
  }
  // Appends |count| bytes, left as they are, and gives where they start.
  char* Grow(size_t count) {
    if (count > capacity_ - size_) Regrow(size_ + count);
    char* at = data_.get() + size_;
    size_ += count;
    return at;
  }
  // Sets the size (new bytes are left as they are).
  void resize(size_t total) {
    reserve(total);
    size_ = total;
  }

 private:
  void Regrow(size_t at_least);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Builds one property list. Objects are added bottom-up (a container after
// the objects it refers to) and referred to by the Ref each add returns.
class Writer {
 public:
  using Ref = uint32_t;

  Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Forgets every object, keeping the room of the buffers for the next
  // list (a writer reused this way allocates nothing once warm).
  void Reset();

  // Equal keys share one object. The same key text passed again (the
  // same QString data, as a literal gives) is found without hashing.
  Ref Key(const QString& text);
  // A string of its own (ASCII when it is, else UTF-16BE).
  Ref String(QStringView text);
  // Negative numbers take 8 bytes, others the fewest of 1, 2, 4, 8. Equal
  // integers share one object.
  Ref Int(int64_t value);
  Ref Bool(bool value);
  // Equal UIDs share one object.
  Ref Uid(uint64_t value);
  Ref Array(const Ref* items, size_t count);
  // |pairs| holds key, value, key, value, ...
  Ref Dict(const Ref* pairs, size_t pair_count);

  // Room for about this much, to spare regrowing on large lists.
  // |total_bytes| is for the whole list Finish gives; room never used
  // costs no memory pages.
  void Reserve(size_t objects, size_t total_bytes, size_t refs);

  // The whole list with |top| as its root object. The scalars come first,
  // in one block, then the containers; readers go by the offset table.
  // The list is built in the scalars' own buffer: call it once, last
  // (Reset starts the next list). The view stays valid until then.
  std::string_view FinishInPlace(Ref top);
  // The same list, copied out.
  QByteArray Finish(Ref top);

  size_t object_count() const { return objects_.size(); }

  // Whether string object |ref| holds exactly |text|.
  bool StringEquals(Ref ref, QStringView text) const;

 private:
  struct Entry {
    uint32_t begin;      // into scalars_ or refs_
    uint32_t count;      // container: entries; scalar: bytes
    uint8_t marker;      // container marker (type nibble); 0 for a scalar
  };
  Ref AddScalar(size_t begin);
  Ref AddContainer(uint8_t type, const Ref* refs, size_t ref_count, size_t entries);

  // "bplist00", then the encoded scalar objects back to back (a scalar's
  // Entry::begin is its offset in the list).
  ByteBuffer out_;
  std::vector<Ref> refs_;        // containers' references
  std::vector<Entry> objects_;   // by Ref
  QHash<QString, Ref> keys_;
  // Keys by where their text lies; each slot holds a copy of the text, so
  // its data cannot be freed and reused by another text while cached.
  struct KeySlot {
    QString text;
    Ref ref = 0;
  };
  KeySlot key_slots_[64];
  QHash<int64_t, Ref> ints_;
  std::vector<Ref> uids_;        // by small UID value; kNone when not made
  Ref bools_[2];
};

// Reads a property list in place.
class Reader {
 public:
  enum class Type : uint8_t {
    kInvalid,  // out of range, damaged, or an unknown marker
    kBool,
    kInt,
    kAsciiString,
    kUtf16String,
    kUid,
    kArray,
    kDict,
    kOther,    // real, date, data, set, null, fill: well formed, never used here
  };
  struct Object {
    Type type = Type::kInvalid;
    uint64_t count = 0;            // strings: units; array: items; dict: pairs
    const uint8_t* data = nullptr; // strings: the text; containers: references
    int64_t value = 0;             // bool, int
    uint64_t uid = 0;              // UID
  };

  // Checks the header, trailer and offset table of |size| bytes at |data|.
  bool Open(const char* data, size_t size);

  uint64_t object_count() const { return object_count_; }
  uint64_t top() const { return top_; }

  // Object |index|, decoded from its marker; kInvalid on any fault.
  Object Get(uint64_t index) const;
  // The |i|-th reference of an array (i < count) or of a dictionary
  // (keys 0..count-1, values count..2*count-1).
  uint64_t RefAt(const Object& container, uint64_t i) const;
  // The i-th item of an array.
  Object Item(const Object& array, uint64_t i) const { return Get(RefAt(array, i)); }
  // The value under |key| in a dictionary (the first match); nullopt when
  // there is none, an object of type kInvalid when the value is damaged.
  // With |hint|, the search starts at the key position *hint (wrapping
  // round) and leaves the position after the match there: reading keys in
  // the order they were written then finds each at the first try.
  std::optional<Object> Find(const Object& dict, QStringView key,
                             uint64_t* hint = nullptr) const;

  static bool IsString(const Object& object) {
    return object.type == Type::kAsciiString || object.type == Type::kUtf16String;
  }
  // The text of a string object; a null QString for anything else. ASCII
  // strings are read as UTF-8, as older writers of these files did.
  static QString Text(const Object& object);
  static bool TextEquals(const Object& object, QStringView text);

 private:
  // TextEquals with |ascii| telling whether |text| is all ASCII.
  static bool TextEquals(const Object& object, QStringView text, bool ascii);
  // An unsigned big-endian integer of |bytes| bytes (1..8).
  static uint64_t ReadUnsigned(const uint8_t* at, size_t bytes);

  const uint8_t* bytes_ = nullptr;
  uint64_t table_offset_ = 0;  // objects lie in [8, table_offset_)
  uint64_t object_count_ = 0;
  uint64_t top_ = 0;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
};

}  // namespace bplist

#endif  // UI_UTIL_BINARY_PLIST_H_
