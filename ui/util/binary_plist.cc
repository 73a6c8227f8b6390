#include "ui/util/binary_plist.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace bplist {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// UIDs below this share objects through a table; larger ones (never in our
// archives) get objects of their own.
constexpr uint64_t kUidTableLimit = 1u << 24;

constexpr uint8_t kArrayType = 0xA0;
constexpr uint8_t kDictType = 0xD0;

// Bytes of an unsigned value as the format stores sizes and UIDs: 1, 2, 4, 8.
unsigned UnsignedWidth(uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

// log2 of a width of 1, 2, 4 or 8.
uint8_t WidthLog(unsigned width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

void PutBig(char* out, uint64_t value, unsigned width) {
  switch (width) {  // the widths of offsets and references, unrolled
    case 1:
      out[0] = static_cast<char>(value);
      return;
    case 2:
      out[0] = static_cast<char>(value >> 8);
      out[1] = static_cast<char>(value);
      return;
    case 3:
      out[0] = static_cast<char>(value >> 16);
      out[1] = static_cast<char>(value >> 8);
      out[2] = static_cast<char>(value);
      return;
    case 4:
      qToBigEndian<quint32>(static_cast<quint32>(value), out);
      return;
    default:
      for (unsigned i = 0; i < width; ++i)
        out[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
  }
}

// A marker with its size: in the low nibble below 15, else 0xF and an
// integer object. MarkerSize(count) bytes; gives the end.
char* PutMarker(char* out, uint8_t type, uint64_t count) {
  if (count < 15) {
    *out++ = static_cast<char>(type | count);
    return out;
  }
  *out++ = static_cast<char>(type | 0x0F);
  const unsigned width = UnsignedWidth(count);
  *out++ = static_cast<char>(0x10 | WidthLog(width));
  PutBig(out, count, width);
  return out + width;
}

size_t MarkerSize(uint64_t count) { return count < 15 ? 1 : 2 + UnsignedWidth(count); }

}  // namespace

// ------------------------------------------------------------------ writer

void ByteBuffer::Regrow(size_t at_least) {
  // Doubling keeps appends linear; the old bytes are moved over.
  const size_t room = std::max(at_least, capacity_ + capacity_ / 2);
  std::unique_ptr<char[]> grown(new char[room]);
  if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = room;
}

Writer::Writer() : bools_{kNone, kNone} { std::memcpy(out_.Grow(8), kMagic, 8); }

void Writer::Reset() {
  out_.clear();
  std::memcpy(out_.Grow(8), kMagic, 8);
  refs_.clear();
  objects_.clear();
  keys_.clear();
  for (KeySlot& slot : key_slots_) slot = KeySlot();
  ints_.clear();
  uids_.clear();
  bools_[0] = bools_[1] = kNone;
}

Writer::Ref Writer::AddScalar(size_t begin) {
  objects_.push_back(
      Entry{static_cast<uint32_t>(begin), static_cast<uint32_t>(out_.size() - begin), 0});
  return static_cast<Ref>(objects_.size() - 1);
}

Writer::Ref Writer::AddContainer(uint8_t type, const Ref* refs, size_t ref_count,
                                 size_t entries) {
  const size_t begin = refs_.size();
  refs_.insert(refs_.end(), refs, refs + ref_count);
  objects_.push_back(
      Entry{static_cast<uint32_t>(begin), static_cast<uint32_t>(entries), type});
  return static_cast<Ref>(objects_.size() - 1);
}

Writer::Ref Writer::Key(const QString& text) {
  KeySlot& slot = key_slots_[(reinterpret_cast<uintptr_t>(text.constData()) >> 3) & 63];
  if (!slot.text.isNull() && slot.text.constData() == text.constData() &&
      slot.text.size() == text.size()) {
    return slot.ref;
  }
  Ref ref;
  auto known = keys_.constFind(text);
  if (known != keys_.constEnd()) {
    ref = *known;
  } else {
    ref = String(text);
    keys_.insert(text, ref);
  }
  slot.text = text;
  slot.ref = ref;
  return ref;
}

Writer::Ref Writer::String(QStringView text) {
  const size_t begin = out_.size();
  const char16_t* units = text.utf16();
  const size_t count = static_cast<size_t>(text.size());
  bool ascii = true;
  for (size_t i = 0; i < count; ++i) {
    if (units[i] >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    char* out = PutMarker(out_.Grow(MarkerSize(count) + count), 0x50, count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(units[i]);
  } else {
    char* out = PutMarker(out_.Grow(MarkerSize(count) + 2 * count), 0x60, count);
    qToBigEndian<char16_t>(units, static_cast<qsizetype>(count), out);
  }
  return AddScalar(begin);
}

Writer::Ref Writer::Int(int64_t value) {
  auto known = ints_.constFind(value);
  if (known != ints_.constEnd()) return *known;
  const size_t begin = out_.size();
  const unsigned width = value < 0 ? 8 : UnsignedWidth(static_cast<uint64_t>(value));
  char* out = out_.Grow(1 + width);
  out[0] = static_cast<char>(0x10 | WidthLog(width));
  PutBig(out + 1, static_cast<uint64_t>(value), width);
  const Ref ref = AddScalar(begin);
  ints_.insert(value, ref);
  return ref;
}

Writer::Ref Writer::Bool(bool value) {
  Ref& slot = bools_[value ? 1 : 0];
  if (slot == kNone) {
    const size_t begin = out_.size();
    *out_.Grow(1) = static_cast<char>(value ? 0x09 : 0x08);
    slot = AddScalar(begin);
  }
  return slot;
}

Writer::Ref Writer::Uid(uint64_t value) {
  const bool tabled = value < kUidTableLimit;
  if (tabled && value < uids_.size() && uids_[value] != kNone) return uids_[value];
  const size_t begin = out_.size();
  const unsigned width = UnsignedWidth(value);
  char* out = out_.Grow(1 + width);
  out[0] = static_cast<char>(0x80 | (width - 1));
  PutBig(out + 1, value, width);
  const Ref ref = AddScalar(begin);
  if (tabled) {
    if (value >= uids_.size()) uids_.resize(value + 1 + uids_.size() / 2, kNone);
    uids_[value] = ref;
  }
  return ref;
}

Writer::Ref Writer::Array(const Ref* items, size_t count) {
  return AddContainer(kArrayType, items, count, count);
}

Writer::Ref Writer::Dict(const Ref* pairs, size_t pair_count) {
  // Stored as all keys, then all values.
  const size_t begin = refs_.size();
  refs_.resize(begin + 2 * pair_count);
  for (size_t i = 0; i < pair_count; ++i) {
    refs_[begin + i] = pairs[2 * i];
    refs_[begin + pair_count + i] = pairs[2 * i + 1];
  }
  objects_.push_back(
      Entry{static_cast<uint32_t>(begin), static_cast<uint32_t>(pair_count), kDictType});
  return static_cast<Ref>(objects_.size() - 1);
}

void Writer::Reserve(size_t objects, size_t total_bytes, size_t refs) {
  objects_.reserve(objects_.size() + objects);
  out_.reserve(out_.size() + total_bytes);
  refs_.reserve(refs_.size() + refs);
  // UIDs are mostly those of the objects, each made once.
  uids_.reserve(objects);
}

namespace {

// |count| references of |width| bytes each.
char* PutRefs(char* at, const Writer::Ref* refs, size_t count, unsigned width) {
  switch (width) {
    case 1:
      for (size_t i = 0; i < count; ++i) *at++ = static_cast<char>(refs[i]);
      return at;
    case 2:
      for (size_t i = 0; i < count; ++i, at += 2) qToBigEndian<quint16>(refs[i], at);
      return at;
    case 3:
      for (size_t i = 0; i < count; ++i, at += 3) {
        at[0] = static_cast<char>(refs[i] >> 16);
        at[1] = static_cast<char>(refs[i] >> 8);
        at[2] = static_cast<char>(refs[i]);
      }
      return at;
    default:
      for (size_t i = 0; i < count; ++i, at += width) PutBig(at, refs[i], width);
      return at;
  }
}

}  // namespace

QByteArray Writer::Finish(Ref top) {
  const std::string_view list = FinishInPlace(top);
  return QByteArray(list.data(), static_cast<qsizetype>(list.size()));
}

std::string_view Writer::FinishInPlace(Ref top) {
  const uint64_t count = objects_.size();
  const unsigned ref_size = UnsignedWidth(count == 0 ? 0 : count - 1);
  // The objects' bytes, to choose the offset width before writing.
  const uint64_t scalars_end = out_.size();
  uint64_t table_offset = scalars_end;
  for (const Entry& entry : objects_) {
    if (entry.marker == 0) continue;
    const uint64_t refs = entry.marker == kDictType ? 2ull * entry.count : entry.count;
    table_offset += MarkerSize(entry.count) + refs * ref_size;
  }
  const unsigned offset_size = UnsignedWidth(table_offset);
  const uint64_t total = table_offset + count * offset_size + kTrailerSize;

  // The rest goes after the scalars, in place.
  out_.resize(static_cast<size_t>(total));
  char* const base = out_.data();
  char* at = base + scalars_end;
  char* table = base + table_offset;
  for (const Entry& entry : objects_) {
    if (entry.marker == 0) {
      PutBig(table, entry.begin, offset_size);
      table += offset_size;
      continue;
    }
    PutBig(table, static_cast<uint64_t>(at - base), offset_size);
    table += offset_size;
    at = PutMarker(at, entry.marker, entry.count);
    const size_t refs = entry.marker == kDictType ? 2 * size_t{entry.count} : entry.count;
    at = PutRefs(at, refs_.data() + entry.begin, refs, ref_size);
  }
  char* trailer = table;
  std::memset(trailer, 0, 6);
  trailer[6] = static_cast<char>(offset_size);
  trailer[7] = static_cast<char>(ref_size);
  PutBig(trailer + 8, count, 8);
  PutBig(trailer + 16, top, 8);
  PutBig(trailer + 24, table_offset, 8);
  return std::string_view(out_.data(), out_.size());
}

bool Writer::StringEquals(Ref ref, QStringView text) const {
  if (ref >= objects_.size() || objects_[ref].marker != 0) return false;
  const Entry& entry = objects_[ref];
  const auto* at = reinterpret_cast<const uint8_t*>(out_.data()) + entry.begin;
  const size_t count = static_cast<size_t>(text.size());
  const uint8_t type = at[0] & 0xF0;
  if (type != 0x50 && type != 0x60) return false;
  // The marker and its size take what the text does not.
  const size_t unit = type == 0x50 ? 1 : 2;
  const size_t header = MarkerSize(count);
  if (entry.count != header + unit * count) return false;
  const uint8_t* units = at + header;
  const char16_t* chars = text.utf16();
  if (unit == 1) {
    for (size_t i = 0; i < count; ++i)
      if (units[i] != chars[i]) return false;
  } else {
    for (size_t i = 0; i < count; ++i)
      if (((units[2 * i] << 8) | units[2 * i + 1]) != chars[i]) return false;
  }
  return true;
}

// ------------------------------------------------------------------ reader

uint64_t Reader::ReadUnsigned(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  return value;
}

bool Reader::Open(const char* data, size_t size) {
  bytes_ = nullptr;
  if (!data || size < 8 + 1 + 1 + kTrailerSize || std::memcmp(data, kMagic, 8) != 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* trailer = bytes + size - kTrailerSize;
  const unsigned offset_size = trailer[6];
  const unsigned ref_size = trailer[7];
  const uint64_t count = ReadUnsigned(trailer + 8, 8);
  const uint64_t top = ReadUnsigned(trailer + 16, 8);
  const uint64_t table_offset = ReadUnsigned(trailer + 24, 8);
  const uint64_t table_end = size - kTrailerSize;
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return false;
  if (count == 0 || top >= count) return false;
  // At least one object's byte before the table; the table ends at the
  // trailer at the latest.
  if (table_offset < 9 || table_offset > table_end) return false;
  if (count > (table_end - table_offset) / offset_size) return false;
  bytes_ = bytes;
  table_offset_ = table_offset;
  object_count_ = count;
  top_ = top;
  offset_size_ = offset_size;
  ref_size_ = ref_size;
  return true;
}

Reader::Object Reader::Get(uint64_t index) const {
  Object object;
  if (!bytes_ || index >= object_count_) return object;
  const uint64_t offset = ReadUnsigned(bytes_ + table_offset_ + index * offset_size_, offset_size_);
  if (offset < 8 || offset >= table_offset_) return object;
  const uint8_t* at = bytes_ + offset;
  uint64_t left = table_offset_ - offset - 1;  // bytes after the marker
  const uint8_t marker = at[0];
  const uint8_t type = marker >> 4;
  const uint8_t low = marker & 0x0F;

  // The size of a string, data or container: the low nibble, or an
  // integer object after the marker.
  uint64_t count = low;
  const uint8_t* payload = at + 1;
  auto sized = [&]() {
    if (low != 0x0F) return true;
    if (left < 1 || (payload[0] >> 4) != 0x1 || (payload[0] & 0x0F) > 3) return false;
    const unsigned width = 1u << (payload[0] & 0x0F);
    if (left - 1 < width) return false;
    count = ReadUnsigned(payload + 1, width);
    payload += 1 + width;
    left -= 1 + width;
    return true;
  };
  // |count| units of |unit| bytes fit before the offset table.
  auto fits = [&](uint64_t unit) { return count <= left / unit; };

  switch (type) {
    case 0x0:
      if (marker == 0x08 || marker == 0x09) {
        object.type = Type::kBool;
        object.value = marker == 0x09;
      } else if (marker == 0x00 || marker == 0x0F) {
        object.type = Type::kOther;
      }
      return object;
    case 0x1: {
      if (low > 4) return object;
      const unsigned width = 1u << low;
      if (left < width) return object;
      if (width <= 8) {
        object.value = static_cast<int64_t>(ReadUnsigned(payload, width));
      } else {
        // 16 bytes: kept when the value fits 64 bits, signed or not.
        const uint64_t high = ReadUnsigned(payload, 8);
        const uint64_t low_half = ReadUnsigned(payload + 8, 8);
        const bool negative = (low_half >> 63) != 0;
        if (high != 0 && !(high == ~uint64_t{0} && negative)) return object;
        object.value = static_cast<int64_t>(low_half);
      }
      object.type = Type::kInt;
      return object;
    }
    case 0x2:
      if (low > 3 || left < (1u << low)) return object;
      object.type = Type::kOther;
      return object;
    case 0x3:
      if (marker != 0x33 || left < 8) return object;
      object.type = Type::kOther;
      return object;
    case 0x4:
      if (!sized() || !fits(1)) return object;
      object.type = Type::kOther;
      return object;
    case 0x5:
    case 0x6:
      if (!sized() || !fits(type == 0x5 ? 1 : 2)) return object;
      object.type = type == 0x5 ? Type::kAsciiString : Type::kUtf16String;
      object.count = count;
      object.data = payload;
      return object;
    case 0x8: {
      const unsigned width = low + 1u;
      if (width > 8 || left < width) return object;
      object.type = Type::kUid;
      object.uid = ReadUnsigned(payload, width);
      return object;
    }
    case 0xA:
    case 0xC:
      if (!sized() || !fits(ref_size_)) return object;
      object.type = type == 0xA ? Type::kArray : Type::kOther;
      object.count = count;
      object.data = payload;
      return object;
    case 0xD:
      if (!sized() || count > left / 2 || !fits(2ull * ref_size_)) return object;
      object.type = Type::kDict;
      object.count = count;
      object.data = payload;
      return object;
    default:
      return object;
  }
}

uint64_t Reader::RefAt(const Object& container, uint64_t i) const {
  const uint64_t entries = container.type == Type::kDict ? 2 * container.count : container.count;
  if ((container.type != Type::kArray && container.type != Type::kDict) || i >= entries) {
    return std::numeric_limits<uint64_t>::max();
  }
  return ReadUnsigned(container.data + i * ref_size_, ref_size_);
}

std::optional<Reader::Object> Reader::Find(const Object& dict, QStringView key,
                                           uint64_t* hint) const {
  if (dict.type != Type::kDict || dict.count == 0) return std::nullopt;
  bool ascii = true;
  for (QChar c : key) ascii = ascii && c.unicode() < 0x80;
  const uint64_t start = hint && *hint < dict.count ? *hint : 0;
  for (uint64_t n = 0, i = start; n < dict.count; ++n, i = i + 1 == dict.count ? 0 : i + 1) {
    if (TextEquals(Get(RefAt(dict, i)), key, ascii)) {
      if (hint) *hint = i + 1;
      return Get(RefAt(dict, dict.count + i));
    }
  }
  return std::nullopt;
}

QString Reader::Text(const Object& object) {
  if (object.type == Type::kAsciiString) {
    return QString::fromUtf8(reinterpret_cast<const char*>(object.data),
                             static_cast<qsizetype>(object.count));
  }
  if (object.type == Type::kUtf16String) {
    QString text(static_cast<qsizetype>(object.count), Qt::Uninitialized);
    qFromBigEndian<char16_t>(object.data, static_cast<qsizetype>(object.count), text.data());
    return text;
  }
  return QString();
}

bool Reader::TextEquals(const Object& object, QStringView text) {
  bool ascii = true;
  for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  return TextEquals(object, text, ascii);
}

bool Reader::TextEquals(const Object& object, QStringView text, bool ascii) {
  const uint8_t* s = object.data;
  const uint64_t size = static_cast<uint64_t>(text.size());
  if (object.type == Type::kAsciiString) {
    // Read as UTF-8, these bytes give at most one unit each, and an ASCII
    // unit only from an ASCII byte.
    if (object.count < size || (ascii && object.count != size)) return false;
    if (!ascii) return Text(object) == text;
    // ASCII |text|: a byte from 0x80 up differs from every unit anyway.
    return QLatin1StringView(reinterpret_cast<const char*>(s), static_cast<qsizetype>(size)) ==
           text;
  }
  if (object.type == Type::kUtf16String) {
    if (object.count != size) return false;
    for (uint64_t i = 0; i < size; ++i) {
      const char16_t unit = static_cast<char16_t>((s[2 * i] << 8) | s[2 * i + 1]);
      if (unit != text[static_cast<qsizetype>(i)].unicode()) return false;
    }
    return true;
  }
  return false;
}

}  // namespace bplist
