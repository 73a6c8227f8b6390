/*
 * Keeps one dataset's rows as byte records in file form, each held by a Slot that points at a
 * slice of a loaded buffer, a row allocated here, or a WideRow whose key or a value is too long
 * for a 16-bit length. Lookups go through Find, which binary-searches sorted_ and then checks the
 * map extra_, where Insert parks any key that does not sort after the last one. Compact merges the
 * two and drops the dead slots that Erase leaves. Walk visits both in key order for Keys, ForEach
 * and the save paths. Read checks the bytes and keeps the buffer in buffers_ so that its slices
 * stay valid.
 */
#include "biz/core/doc_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/util/log.h"
#include "base/util/marshall.h"

namespace {

// The largest length a uint16 varstr can hold; a longer key or value makes MakeRow build a
// WideRow.
constexpr size_t kMaxVarstr = 0xFFFF;
// The smallest row in file form: an empty key and no fields.
constexpr size_t kMinRowBytes = 2 + 4;
// A field's head: a 4-byte tag, then a 2-byte value length.
constexpr size_t kFieldHeadBytes = 4 + 2;
// New keys out of order wait in the map until it holds more than this, or
// more than half as many as the sorted rows.
constexpr size_t kMinExtra = 1024;

// Reads the bytes one at a time, so neither alignment nor host byte order matters: bytes 0x34 0x12
// give 0x1234.
uint16_t LoadU16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Returns the position past the bytes written, so MakeRow can chain its stores.
char* StoreU16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
  return p + 2;
}

char* StoreU32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>(v >> 24);
  return p + 4;
}

void AppendU16(std::string* out, uint16_t v) {
  char b[2];
  StoreU16(b, v);
  out->append(b, 2);
}

void AppendU32(std::string* out, uint32_t v) {
  char b[4];
  StoreU32(b, v);
  out->append(b, 4);
}

// Read's single error path, carrying the marshalling error code.
[[noreturn]] void Damaged(const char* what) {
  throw qbase::NException(std::string("doc rows: ") + what, qbase::kMarshallErrorCode);
}

// Walks the fields of a row in file form (validated when it was made).
template <typename F>
void ForFields(const char* row, F&& f) {
  // The field count follows the key: for key "ab" it sits at offset 4 and the first field at 8.
  // There are no bounds checks, because a row comes only from Read's checks or from MakeRow. A
  // callback that returns false ends the walk.
  size_t q = 2 + LoadU16(row);
  uint32_t count = LoadU32(row + q);
  q += 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = LoadU32(row + q);
    uint16_t len = LoadU16(row + q + 4);
    q += kFieldHeadBytes;
    if (!f(tag, std::string_view(row + q, len))) return;
    q += len;
  }
}

}  // namespace

// The explicit clears ensure that other's destructor frees none of the slots that now belong here.
DocRows::DocRows(DocRows&& other) noexcept
    : sorted_(std::move(other.sorted_)),
      extra_(std::move(other.extra_)),
      live_(other.live_),
      dead_(other.dead_),
      buffers_(std::move(other.buffers_)) {
  other.sorted_.clear();
  other.extra_.clear();
  other.buffers_.clear();
  other.live_ = other.dead_ = 0;
}

DocRows& DocRows::operator=(DocRows&& other) noexcept {
  if (this == &other) return *this;
  // This frees this instance's own rows first; the swaps then leave other holding empty
  // containers.
  Clear();
  sorted_.swap(other.sorted_);
  extra_.swap(other.extra_);
  buffers_.swap(other.buffers_);
  std::swap(live_, other.live_);
  std::swap(dead_, other.dead_);
  return *this;
}

DocRows::~DocRows() { Clear(); }

// Only kOwned and kWide slots release memory. Dropping buffers_ afterwards releases the buffers
// that the shared slices pointed into.
void DocRows::Clear() {
  for (Slot& s : sorted_) Free(&s);
  for (auto& entry : extra_) Free(&entry.second);
  sorted_.clear();
  extra_.clear();
  buffers_.clear();
  live_ = dead_ = 0;
}

std::string_view DocRows::KeyOf(const Slot& s) {
  if (s.kind == kWide) return static_cast<const WideRow*>(s.p)->key;
  const char* p = static_cast<const char*>(s.p);
  return std::string_view(p + 2, LoadU16(p));
}

// Resetting to kShared with a null pointer means a second Free of the same slot deletes nothing.
void DocRows::Free(Slot* s) {
  if (s->kind == kOwned) delete[] static_cast<const char*>(s->p);
  if (s->kind == kWide) delete static_cast<const WideRow*>(s->p);
  s->kind = kShared;
  s->p = nullptr;
}

// The views point into the slot's storage and stay valid only until that slot is freed or
// replaced.
void DocRows::FieldsOf(const Slot& s, std::vector<FieldView>* fields) {
  fields->clear();
  if (s.kind == kWide) {
    for (const auto& [tag, value] : static_cast<const WideRow*>(s.p)->fields.props())
      fields->push_back({tag, value});
    return;
  }
  ForFields(static_cast<const char*>(s.p), [fields](uint32_t tag, std::string_view value) {
    fields->push_back({tag, value});
    return true;
  });
}

// A first pass sums the file size and checks every length against 16 bits. Key "k" with one value
// "xyz" gives 2+1+4+6+3 = 16 bytes. Any overlong length, or a total beyond Slot::len's 32 bits,
// yields a WideRow. Because fields must ascend, each map insert is hinted at the end.
DocRows::Slot DocRows::MakeRow(std::string_view key, const std::vector<FieldView>& fields) {
  bool fits = key.size() <= kMaxVarstr;
  size_t len = 2 + key.size() + 4;
  for (const FieldView& f : fields) {
    if (f.value.size() > kMaxVarstr) fits = false;
    len += kFieldHeadBytes + f.value.size();
  }
  Slot s;
  if (!fits || len > std::numeric_limits<uint32_t>::max()) {
    auto* wide = new WideRow{std::string(key), Property()};
    auto& map = wide->fields.props();
    for (const FieldView& f : fields) map.emplace_hint(map.end(), f.tag, std::string(f.value));
    s.p = wide;
    s.kind = kWide;
    return s;
  }
  char* row = new char[len];
  char* q = StoreU16(row, static_cast<uint16_t>(key.size()));
  // An empty key is skipped, since its data() may be null, and memcpy must not receive null.
  if (!key.empty()) memcpy(q, key.data(), key.size());
  q = StoreU32(q + key.size(), static_cast<uint32_t>(fields.size()));
  for (const FieldView& f : fields) {
    q = StoreU32(q, f.tag);
    q = StoreU16(q, static_cast<uint16_t>(f.value.size()));
    if (!f.value.empty()) memcpy(q, f.value.data(), f.value.size());
    q += f.value.size();
  }
  s.p = row;
  s.len = static_cast<uint32_t>(len);
  s.kind = kOwned;
  return s;
}

DocRows::Slot* DocRows::Find(std::string_view key) {
  return const_cast<Slot*>(static_cast<const DocRows*>(this)->Find(key));
}

const DocRows::Slot* DocRows::Find(std::string_view key) const {
  // A key after the last sorted one is nowhere (waiting keys sort before
  // it): rows arriving in key order are looked up without a search.
  if (sorted_.empty() || KeyOf(sorted_.back()) < key) return nullptr;
  // A key not found in sorted_ may still be waiting in extra_, so the map is searched only after
  // the binary search fails.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const Slot& s, std::string_view k) { return KeyOf(s) < k; });
  if (it != sorted_.end() && KeyOf(*it) == key) return &*it;
  if (extra_.empty()) return nullptr;
  auto e = extra_.find(key);
  return e == extra_.end() ? nullptr : &e->second;
}

// Only slots in sorted_ can be dead; Erase removes an entry from extra_ at once.
const DocRows::Slot* DocRows::FindLive(std::string_view key) const {
  const Slot* s = Find(key);
  return s && !s->dead ? s : nullptr;
}

// live_ counts up on both paths. The merge trigger scales with the vector: 10,000 sorted rows
// compact once extra_ exceeds 5,000, while 100 sorted rows wait for the floor of 1024.
void DocRows::Insert(Slot row) {
  ++live_;
  std::string_view key = KeyOf(row);
  if (sorted_.empty() || KeyOf(sorted_.back()) < key) {
    // Every waiting key sorts before the last sorted one, so this one goes
    // at the end.
    sorted_.push_back(row);
    return;
  }
  extra_.emplace(std::string(key), row);
  if (extra_.size() > std::max(kMinExtra, sorted_.size() / 2)) Compact();
}

// Returns true only when the row is new or revives a dead slot. Otherwise it merges two
// tag-ascending lists (|fields| must ascend and be unique). Old {1:a,3:c} with {2:x,3:y} gives
// {1:a,2:x,3:y} when overwriting and {1:a,2:x,3:c} when not.
bool DocRows::Write(std::string_view key, const std::vector<FieldView>& fields, bool overwrite) {
  Slot* s = Find(key);
  if (!s || s->dead) {
    Slot row = MakeRow(key, fields);
    if (s) {
      // A removed row's place is taken again: no shifting.
      Free(s);
      *s = row;
      --dead_;
      ++live_;
    } else {
      Insert(row);
    }
    return true;
  }
  std::vector<FieldView> old;
  FieldsOf(*s, &old);
  std::vector<FieldView> merged;
  merged.reserve(old.size() + fields.size());
  size_t i = 0, j = 0;
  while (i < old.size() || j < fields.size()) {
    if (j == fields.size() || (i < old.size() && old[i].tag < fields[j].tag)) {
      merged.push_back(old[i++]);
    } else if (i == old.size() || fields[j].tag < old[i].tag) {
      merged.push_back(fields[j++]);
    } else {
      merged.push_back(overwrite ? fields[j] : old[i]);
      ++i;
      ++j;
    }
  }
  // The views point into the old row until it is replaced.
  Slot row = MakeRow(key, merged);
  Free(s);
  *s = row;
  return false;
}

bool DocRows::Has(std::string_view key) const { return FindLive(key) != nullptr; }

// Tags come out ascending, so each value is appended at the map's end with a hint.
bool DocRows::Get(std::string_view key, Property* out) const {
  out->Clear();
  const Slot* s = FindLive(key);
  if (!s) return false;
  if (s->kind == kWide) {
    *out = static_cast<const WideRow*>(s->p)->fields;
    return true;
  }
  auto& map = out->props();
  ForFields(static_cast<const char*>(s->p), [&map](uint32_t tag, std::string_view value) {
    map.emplace_hint(map.end(), tag, std::string(value));
    return true;
  });
  return true;
}

// The walk stops at the first tag not below |tag|, because tags ascend within a row.
bool DocRows::GetValue(std::string_view key, uint32_t tag, std::string* value) const {
  value->clear();
  const Slot* s = FindLive(key);
  if (!s) return false;
  if (s->kind == kWide) {
    const auto& map = static_cast<const WideRow*>(s->p)->fields.props();
    auto it = map.find(tag);
    if (it == map.end()) return false;
    *value = it->second;
    return true;
  }
  bool found = false;
  ForFields(static_cast<const char*>(s->p), [&](uint32_t t, std::string_view v) {
    if (t < tag) return true;
    if (t == tag) {
      value->assign(v);
      found = true;
    }
    return false;  // tags ascend: nothing further can match
  });
  return found;
}

// Write's merge needs ascending tags, which it takes in the order item's props() yields them.
bool DocRows::Set(std::string_view key, const Property& item) {
  // One list per thread, refilled: a push of many rows allocates none.
  thread_local std::vector<FieldView> fields;
  fields.clear();
  for (const auto& [tag, value] : item.props()) fields.push_back({tag, value});
  return Write(key, fields, true);
}

// Other fields of the row are kept; only |tag| is replaced or added.
bool DocRows::SetValue(std::string_view key, uint32_t tag, std::string_view value) {
  return Write(key, {FieldView{tag, value}}, true);
}

// This searches sorted_ directly rather than through Find, because the two places are handled
// differently. A sorted slot is only marked dead, so the binary search still holds. A map entry is
// freed and erased at once.
bool DocRows::Erase(std::string_view key) {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const Slot& s, std::string_view k) { return KeyOf(s) < k; });
  if (it != sorted_.end() && KeyOf(*it) == key) {
    if (it->dead) return false;
    // The slot keeps its key (and bytes) so the order still holds.
    it->dead = true;
    --live_;
    ++dead_;
    if (dead_ > std::max(kMinExtra, sorted_.size() / 2)) Compact();
    return true;
  }
  auto e = extra_.find(key);
  if (e == extra_.end()) return false;
  Free(&e->second);
  extra_.erase(e);
  --live_;
  return true;
}

// Rows go straight into sorted_ unsorted, so Find's binary search relies on rows iterating each
// key once in ascending order.
void DocRows::Assign(const MapProperty& rows) {
  Clear();
  sorted_.reserve(rows.size());
  std::vector<FieldView> fields;
  for (const auto& [key, row] : rows.props()) {
    fields.clear();
    for (const auto& [tag, value] : row.props()) fields.push_back({tag, value});
    sorted_.push_back(MakeRow(key, fields));
  }
  live_ = sorted_.size();
}

// The other instance's buffers are shared first, so shared slices taken from it stay valid after
// from.Clear(). A row missing here changes owner without copying. A row present here is written
// with overwrite false, so only its missing tags are filled.
void DocRows::FillFrom(DocRows&& from) {
  for (auto& b : from.buffers_) {
    if (std::find(buffers_.begin(), buffers_.end(), b) == buffers_.end()) buffers_.push_back(b);
  }
  std::vector<FieldView> fields;
  auto take = [&](Slot& theirs) {
    if (theirs.dead) return;
    std::string_view key = KeyOf(theirs);
    Slot* mine = Find(key);
    if (mine && !mine->dead) {
      FieldsOf(theirs, &fields);
      Write(key, fields, false);
      return;
    }
    Slot row = theirs;
    row.dead = false;
    // Without this, from.Clear() would delete an owned row that now belongs here.
    theirs.kind = kShared;  // no longer theirs to free
    theirs.p = nullptr;
    if (mine) {
      Free(mine);
      *mine = row;
      --dead_;
      ++live_;
    } else {
      Insert(row);
    }
  };
  for (Slot& s : from.sorted_) take(s);
  for (auto& entry : from.extra_) take(entry.second);
  from.Clear();
}

// This merges two ascending sequences: sorted {b,d} with waiting {a,c} is visited as a, b, c, d.
// Dead slots are skipped.
template <typename F>
void DocRows::Walk(F&& f) const {
  auto e = extra_.begin();
  for (const Slot& s : sorted_) {
    if (s.dead) continue;
    std::string_view key = KeyOf(s);
    for (; e != extra_.end() && std::string_view(e->first) < key; ++e) f(e->second);
    f(s);
  }
  for (; e != extra_.end(); ++e) f(e->second);
}

// Reserving live_ is exact, since every live row ends up in merged. Afterwards extra_ is empty and
// dead_ is 0, while live_ is unchanged.
void DocRows::Compact() {
  std::vector<Slot> merged;
  merged.reserve(live_);
  auto e = extra_.begin();
  for (Slot& s : sorted_) {
    if (s.dead) {
      Free(&s);
      continue;
    }
    std::string_view key = KeyOf(s);
    for (; e != extra_.end() && std::string_view(e->first) < key; ++e) merged.push_back(e->second);
    merged.push_back(s);
  }
  for (; e != extra_.end(); ++e) merged.push_back(e->second);
  sorted_ = std::move(merged);
  extra_.clear();
  dead_ = 0;
}

void DocRows::Keys(std::list<std::string>* keys) const {
  Walk([keys](const Slot& s) { keys->emplace_back(KeyOf(s)); });
}

void DocRows::ForEach(
    const std::function<void(const std::string& key, const Property& row)>& fn) const {
  std::string key;
  Property row;
  auto& map = row.props();
  Walk([&](const Slot& s) {
    key.assign(KeyOf(s));
    if (s.kind == kWide) {
      fn(key, static_cast<const WideRow*>(s.p)->fields);
      return;
    }
    // Rows mostly share their tags: the bag's entries are reused in place.
    auto it = map.begin();
    ForFields(static_cast<const char*>(s.p), [&](uint32_t tag, std::string_view value) {
      while (it != map.end() && it->first < tag) it = map.erase(it);
      if (it != map.end() && it->first == tag) {
        it->second.assign(value);
        ++it;
      } else {
        map.emplace_hint(it, tag, std::string(value));
      }
      return true;
    });
    map.erase(it, map.end());
    fn(key, row);
  });
}

uint32_t DocRows::AppendTo(std::string* out, const std::string& dataset) const {
  return AppendTo(out, dataset, std::numeric_limits<size_t>::max(), nullptr);
}

// This must match AppendTo's count: a wide row is dropped only for its key, never for its overlong
// values.
uint32_t DocRows::FileRowCount() const {
  uint32_t rows = 0;
  Walk([&rows](const Slot& s) {
    if (s.kind != kWide || static_cast<const WideRow*>(s.p)->key.size() <= kMaxVarstr) ++rows;
  });
  return rows;
}

// The spill check runs before each row, so |out| can exceed |spill_at| by up to one row. For a
// wide row the field count is written as 0 and patched at fields_at, because overlong values are
// skipped.
uint32_t DocRows::AppendTo(std::string* out, const std::string& dataset, size_t spill_at,
                           const std::function<void(std::string* out)>& spill) const {
  uint32_t rows = 0;
  Walk([&](const Slot& s) {
    if (spill && out->size() >= spill_at) spill(out);
    if (s.kind != kWide) {
      out->append(static_cast<const char*>(s.p), s.len);
      ++rows;
      return;
    }
    const auto* wide = static_cast<const WideRow*>(s.p);
    if (wide->key.size() > kMaxVarstr) {
      ZLOG(qbase::kLogError, "doc save: %s: row key of %zu bytes left out", dataset.c_str(),
           wide->key.size());
      return;
    }
    AppendU16(out, static_cast<uint16_t>(wide->key.size()));
    out->append(wide->key);
    size_t fields_at = out->size();
    AppendU32(out, 0);
    uint32_t fields = 0;
    for (const auto& [tag, value] : wide->fields.props()) {
      if (value.size() > kMaxVarstr) {
        ZLOG(qbase::kLogError, "doc save: %s: value of tag 0x%X (%zu bytes) left out",
             dataset.c_str(), tag, value.size());
        continue;
      }
      AppendU32(out, tag);
      AppendU16(out, static_cast<uint16_t>(value.size()));
      out->append(value);
      ++fields;
    }
    StoreU32(out->data() + fields_at, fields);
    ++rows;
  });
  return rows;
}

// This is an upper bound: overlong wide values are counted at kMaxVarstr although AppendTo leaves
// them out, and rows with overlong keys are counted too.
size_t DocRows::FileBytes() const {
  size_t bytes = 0;
  Walk([&bytes](const Slot& s) {
    if (s.kind != kWide) {
      bytes += s.len;
      return;
    }
    const auto* wide = static_cast<const WideRow*>(s.p);
    bytes += 2 + wide->key.size() + 4;
    for (const auto& field : wide->fields.props())
      bytes += kFieldHeadBytes + std::min(field.second.size(), kMaxVarstr);
  });
  return bytes;
}

void DocRows::Read(const std::shared_ptr<const std::string>& buffer, size_t* pos, uint32_t count) {
  Clear();
  buffers_.push_back(buffer);
  const char* data = buffer->data();
  const size_t size = buffer->size();
  size_t q = *pos;
  // Comparing size - q with n cannot overflow, whereas q + n could wrap.
  auto need = [&](size_t n, const char* what) {
    if (size - q < n) Damaged(what);
  };
  // A count is not trusted for allocation: it cannot exceed what the bytes
  // left could hold.
  if (count > (size - q) / kMinRowBytes) Damaged("row count larger than the bytes left");
  sorted_.reserve(count);
  bool in_order = true;
  std::vector<FieldView> fields;
  for (uint32_t r = 0; r < count; ++r) {
    const size_t start = q;
    need(2, "row key length");
    const uint16_t key_len = LoadU16(data + q);
    q += 2;
    need(key_len, "row key");
    std::string_view key(data + q, key_len);
    q += key_len;
    need(4, "field count");
    const uint32_t field_count = LoadU32(data + q);
    q += 4;
    if (field_count > (size - q) / kFieldHeadBytes)
      Damaged("field count larger than the bytes left");
    bool tags_ascend = true;
    uint32_t last_tag = 0;
    for (uint32_t f = 0; f < field_count; ++f) {
      need(kFieldHeadBytes, "field");
      const uint32_t tag = LoadU32(data + q);
      const uint16_t len = LoadU16(data + q + 4);
      q += kFieldHeadBytes;
      need(len, "field value");
      q += len;
      // A repeated or descending tag sends the row to the rebuild below, which makes it an owned
      // row.
      if (f > 0 && tag <= last_tag) tags_ascend = false;
      last_tag = tag;
    }
    Slot row;
    if (tags_ascend) {
      row.p = data + start;
      row.len = static_cast<uint32_t>(q - start);
      row.kind = kShared;
    } else {
      // Put in tag order, the last of a repeated tag winning.
      Property bag;
      auto& map = bag.props();
      ForFields(data + start, [&map](uint32_t tag, std::string_view value) {
        map.insert_or_assign(tag, std::string(value));
        return true;
      });
      fields.clear();
      for (const auto& [tag, value] : map) fields.push_back({tag, value});
      row = MakeRow(key, fields);
    }
    // An equal key also clears in_order, so the duplicate pass runs.
    if (!sorted_.empty() && !(KeyOf(sorted_.back()) < key)) in_order = false;
    sorted_.push_back(row);
  }
  *pos = q;
  if (!in_order) {
    // The stable sort keeps read order among equal keys. Keys b, a, b' become a, b, b', and the
    // pass below keeps a and b'.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const Slot& a, const Slot& b) { return KeyOf(a) < KeyOf(b); });
    // Of a repeated key the last row read wins.
    std::vector<Slot> unique;
    unique.reserve(sorted_.size());
    for (size_t i = 0; i < sorted_.size(); ++i) {
      if (i + 1 < sorted_.size() && KeyOf(sorted_[i]) == KeyOf(sorted_[i + 1])) {
        Free(&sorted_[i]);
        continue;
      }
      unique.push_back(sorted_[i]);
    }
    sorted_ = std::move(unique);
  }
  // dead_ is still 0 from Clear, because Read marks no slot dead.
  live_ = sorted_.size();
}
