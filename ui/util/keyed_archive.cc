#include "ui/util/keyed_archive.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ui/util/binary_plist.h"

namespace {

using Ref = bplist::Writer::Ref;
using PlistObject = bplist::Reader::Object;
using PlistType = bplist::Reader::Type;

constexpr int64_t kArchiveVersion = 100000;
constexpr char16_t kArchiverName[] = u"NSKeyedArchiver";
// Reading limits: nesting depth and objects entered in one archive (stops
// a small archive that shares one array many times from taking forever).
// A sound archive enters each of its objects about once, so the budget is
// twice the archive's object count, and at least kMinObjectsEntered.
constexpr size_t kMaxDepth = 64;
constexpr size_t kMinObjectsEntered = 100000;
constexpr Ref kUnfilled = std::numeric_limits<Ref>::max();

}  // namespace

// ---------------------------------------------------------------- archiver

namespace {

// The strings an archive holds, each once: text -> UID of its object. The
// text is compared with the object's bytes in the writer, so nothing here
// refers to the caller's strings. The slots are small (a long list's table
// stays in the cache) and their room is kept from one archive to the next.
class StringTable {
 public:
  void Start(size_t expected) {
    size_t room = 64;
    while (room * 3 < expected * 4) room *= 2;  // at most three quarters full
    if (used_ != 0) std::fill(slots_.begin(), slots_.end(), Slot());
    used_ = 0;
    if (room > slots_.size()) slots_.resize(room);
  }

  // The slot of |text|: its UID when known, else the empty slot to fill
  // with Put.
  struct Found {
    bool known;
    uint32_t uid;
    size_t slot;
    uint32_t hash;
  };
  Found Find(QStringView text, const bplist::Writer& writer, const std::vector<Ref>& objects) {
    const uint32_t hash = Hash(text);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.uid_plus_one == 0) return {false, 0, i, hash};
      if (slot.hash == hash && writer.StringEquals(objects[slot.uid_plus_one - 1], text)) {
        return {true, slot.uid_plus_one - 1, i, hash};
      }
    }
  }
  void Put(const Found& where, uint32_t uid) {
    slots_[where.slot] = Slot{where.hash, uid + 1};
    if (++used_ * 4 > slots_.size() * 3) Regrow();
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t uid_plus_one = 0;  // 0: empty
  };
  // Eight bytes of the text at a time: a unit at a time made a chain of
  // multiplications as long as the text.
  static uint32_t Hash(QStringView text) {
    const char* at = reinterpret_cast<const char*>(text.utf16());
    size_t left = static_cast<size_t>(text.size()) * 2;
    uint64_t h = 0x9e3779b97f4a7c15ull ^ left;
    for (; left >= 8; at += 8, left -= 8) {
      uint64_t word;
      std::memcpy(&word, at, 8);
      h = (h ^ word) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, at, left);
    h = (h ^ tail) * 0xff51afd7ed558ccdull;
    return static_cast<uint32_t>(h ^ (h >> 29));
  }
  void Regrow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.uid_plus_one == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].uid_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace

struct KeyedArchiver::State {
  bplist::Writer writer;
  // "$objects" by UID: the property-list object of each.
  std::vector<Ref> objects;
  // Key and value references of the objects being encoded, the innermost
  // object's last (an object's dictionary is made once it is complete).
  std::vector<Ref> pairs;
  QHash<QString, uint64_t> classes;  // class name -> UID of its record
  StringTable strings;               // text -> UID of its string object
  const QString class_key = QStringLiteral("$class");
  // The class record of the object encoded last.
  const std::type_info* last_type = nullptr;
  uint64_t last_class_uid = 0;

  // Ready for a new archive, keeping the buffers' room.
  void Reset() {
    writer.Reset();
    objects.clear();
    pairs.clear();
    classes.clear();
    strings.Start(0);
    last_type = nullptr;
    last_class_uid = 0;
  }
  void Put(const QString& key, Ref value) {
    pairs.push_back(writer.Key(key));
    pairs.push_back(value);
  }
  // The UID of the record of |chain|'s class, made on first use.
  uint64_t ClassUid(const QStringList& chain) {
    const QString name = chain.value(0);
    auto known = classes.constFind(name);
    if (known != classes.constEnd()) return *known;
    std::vector<Ref> names;
    names.reserve(static_cast<size_t>(chain.size()));
    for (const QString& link : chain) names.push_back(writer.String(link));
    const Ref record[] = {writer.Key(QStringLiteral("$classes")),
                          writer.Array(names.data(), names.size()),
                          writer.Key(QStringLiteral("$classname")), writer.String(name)};
    objects.push_back(writer.Dict(record, 2));
    const uint64_t uid = objects.size() - 1;
    classes.insert(name, uid);
    return uid;
  }
};

std::unique_ptr<KeyedArchiver::State>& KeyedArchiver::Spare() {
  thread_local std::unique_ptr<State> spare;
  return spare;
}

KeyedArchiver::KeyedArchiver() {
  // An archive made while another is being made on this thread (from an
  // encodeWithCoder) finds no spare and gets its own.
  std::unique_ptr<State>& spare = Spare();
  state_ = spare ? std::move(spare) : std::make_unique<State>();
  state_->Reset();
  state_->objects.push_back(state_->writer.String(u"$null"));
}

KeyedArchiver::~KeyedArchiver() {
  std::unique_ptr<State>& spare = Spare();
  if (!spare) spare = std::move(state_);
}

QByteArray KeyedArchiver::archivedDataWithRootObject(const Archivable& root) {
  KeyedArchiver coder;
  const std::string_view bytes = coder.Finish(coder.AddObject(root));
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void KeyedArchiver::ReserveForArray(size_t n) {
  // A record is mostly a dictionary of a few keys and strings (about 150
  // bytes of the list each, with longer texts more). Room reserved and not
  // used costs no memory pages, so the estimates are generous: regrowing
  // copies megabytes.
  state_->writer.Reserve(8 * n, 256 * n, 24 * n);
  state_->objects.reserve(5 * n);
  // Most items bring strings of their own.
  state_->strings.Start(2 * n);
}

QByteArray KeyedArchiver::archivedDataWithRootArray(const std::vector<const Archivable*>& items) {
  QByteArray out;
  withArchivedRootArray(items, [&out](const char* data, size_t size) {
    out = QByteArray(data, static_cast<qsizetype>(size));
  });
  return out;
}

void KeyedArchiver::withArchivedRootArray(
    const std::vector<const Archivable*>& items,
    const std::function<void(const char* data, size_t size)>& use) {
  KeyedArchiver coder;
  coder.ReserveForArray(items.size());
  const std::string_view bytes = coder.Finish(coder.AddArray(items));
  use(bytes.data(), bytes.size());
}

std::string_view KeyedArchiver::Finish(uint64_t root_uid) {
  bplist::Writer& w = state_->writer;
  const Ref top[] = {w.Key(QStringLiteral("root")), w.Uid(root_uid)};
  const Ref top_dict = w.Dict(top, 1);
  const Ref objects = w.Array(state_->objects.data(), state_->objects.size());
  const Ref archive[] = {w.Key(QStringLiteral("$version")),  w.Int(kArchiveVersion),
                         w.Key(QStringLiteral("$archiver")), w.String(kArchiverName),
                         w.Key(QStringLiteral("$top")),      top_dict,
                         w.Key(QStringLiteral("$objects")),  objects};
  return w.FinishInPlace(w.Dict(archive, 4));
}

uint64_t KeyedArchiver::AddObject(const Archivable& object) {
  State& s = *state_;
  const uint64_t uid = s.objects.size();
  s.objects.push_back(kUnfilled);  // filled once its dictionary is complete
  const size_t mark = s.pairs.size();
  object.encodeWithCoder(*this);
  // A class's chain is the same for all its objects: asked once per run of
  // one class (a list's records mostly are).
  if (s.last_type != &typeid(object)) {
    s.last_class_uid = s.ClassUid(object.archiveClassChain());
    s.last_type = &typeid(object);
  }
  const uint64_t class_uid = s.last_class_uid;
  s.Put(s.class_key, s.writer.Uid(class_uid));
  s.objects[uid] = s.writer.Dict(s.pairs.data() + mark, (s.pairs.size() - mark) / 2);
  s.pairs.resize(mark);
  return uid;
}

uint64_t KeyedArchiver::AddArray(const std::vector<const Archivable*>& items) {
  State& s = *state_;
  const uint64_t uid = s.objects.size();
  s.objects.push_back(kUnfilled);
  // The class record, then the items follow the array in "$objects", as
  // NSKeyedArchiver writes them.
  const uint64_t class_uid =
      s.ClassUid({QStringLiteral("NSArray"), QStringLiteral("NSObject")});
  std::vector<Ref> uids;
  uids.reserve(items.size());
  for (const Archivable* item : items) uids.push_back(s.writer.Uid(item ? AddObject(*item) : 0));
  const Ref dict[] = {s.writer.Key(QStringLiteral("NS.objects")),
                      s.writer.Array(uids.data(), uids.size()), s.writer.Key(s.class_key),
                      s.writer.Uid(class_uid)};
  s.objects[uid] = s.writer.Dict(dict, 2);
  return uid;
}

void KeyedArchiver::encodeInt(int32_t value, const QString& key) { encodeInteger(value, key); }

void KeyedArchiver::encodeInteger(int64_t value, const QString& key) {
  // Negative numbers take 8 bytes (signed), as NSKeyedArchiver stores them.
  state_->Put(key, state_->writer.Int(value));
}

void KeyedArchiver::encodeBool(bool value, const QString& key) {
  state_->Put(key, state_->writer.Bool(value));
}

void KeyedArchiver::encodeString(const QString& value, const QString& key) {
  State& s = *state_;
  uint64_t uid = 0;
  if (!value.isNull()) {
    const StringTable::Found found = s.strings.Find(value, s.writer, s.objects);
    if (found.known) {
      uid = found.uid;
    } else {
      uid = s.objects.size();
      s.objects.push_back(s.writer.String(value));
      s.strings.Put(found, static_cast<uint32_t>(uid));
    }
  }
  s.Put(key, s.writer.Uid(uid));
}

void KeyedArchiver::encodeObject(const Archivable* object, const QString& key) {
  const uint64_t uid = object ? AddObject(*object) : 0;
  state_->Put(key, state_->writer.Uid(uid));
}

void KeyedArchiver::encodeArray(const std::vector<const Archivable*>& items, const QString& key) {
  const uint64_t uid = AddArray(items);
  state_->Put(key, state_->writer.Uid(uid));
}

// -------------------------------------------------------------- unarchiver

struct KeyedUnarchiver::State {
  QByteArray data;  // the reader reads these bytes in place
  bplist::Reader reader;
  PlistObject objects;  // the "$objects" array
  uint64_t object_count = 0;
  // The objects being decoded, innermost last (a UID found here again is a
  // reference cycle).
  struct Frame {
    uint64_t uid;
    PlistObject dict;
    // Where the next key is looked for first: an object's keys are mostly
    // read in the order they were written.
    mutable uint64_t next_key = 0;
  };
  std::vector<Frame> stack;
  size_t entered = 0;
  size_t max_entered = kMinObjectsEntered;
  // (class record UID, class name) pairs already found to match, so the
  // records of an array of one class are checked once.
  std::vector<std::pair<uint64_t, QString>> kinds;
  // Texts made lately, by UID: a text many records share (one object in
  // the archive) is made once and shared by them.
  struct MadeText {
    uint64_t uid = 0;  // 0: none
    QString text;
  };
  MadeText made[64];

  QString TextOf(uint64_t uid, const PlistObject& node) {
    MadeText& slot = made[uid % std::size(made)];
    if (slot.uid != uid) {
      slot.text = bplist::Reader::Text(node);
      slot.uid = uid;
    }
    return slot.text;
  }

  PlistObject At(uint64_t uid) const { return reader.Item(objects, uid); }
  bool IsOpen(uint64_t uid) const {
    return std::any_of(stack.begin(), stack.end(), [uid](const Frame& f) { return f.uid == uid; });
  }
  // The value under |key| in the object being decoded.
  std::optional<PlistObject> Current(QStringView key) const {
    if (stack.empty()) return std::nullopt;
    return reader.Find(stack.back().dict, key, &stack.back().next_key);
  }
  // The same for a key the caller keeps: the key object found for this
  // text before is recognised by its reference, at the position where the
  // next key is looked for first, without reading and comparing its text.
  std::optional<PlistObject> Current(const QString& key) {
    if (stack.empty()) return std::nullopt;
    const Frame& frame = stack.back();
    // Each slot holds a copy of its text, so the text's data cannot be
    // freed and reused for another text while cached.
    KeyHit& hit = key_hits[(reinterpret_cast<uintptr_t>(key.constData()) >> 3) %
                           std::size(key_hits)];
    const bool same_text = !hit.text.isNull() && hit.text.constData() == key.constData() &&
                           hit.text.size() == key.size();
    const uint64_t at = frame.next_key < frame.dict.count ? frame.next_key : 0;
    if (same_text && frame.dict.count != 0 && reader.RefAt(frame.dict, at) == hit.key_ref) {
      frame.next_key = at + 1;
      return reader.Get(reader.RefAt(frame.dict, frame.dict.count + at));
    }
    std::optional<PlistObject> value = reader.Find(frame.dict, key, &frame.next_key);
    if (value) {
      hit.text = key;
      hit.key_ref = reader.RefAt(frame.dict, frame.next_key - 1);
    }
    return value;
  }
  struct KeyHit {
    QString text;
    uint64_t key_ref = 0;
  };
  KeyHit key_hits[16];
};

KeyedUnarchiver::KeyedUnarchiver() : state_(std::make_unique<State>()) {}

KeyedUnarchiver::~KeyedUnarchiver() = default;

bool KeyedUnarchiver::Open(const QByteArray& data) {
  if (data.isEmpty() || data.size() > kMaxArchiveBytes) return false;
  State& s = *state_;
  s.data = data;
  bplist::Reader& r = s.reader;
  if (!r.Open(s.data.constData(), static_cast<size_t>(s.data.size()))) return false;
  const PlistObject archive = r.Get(r.top());
  if (archive.type != PlistType::kDict) return false;
  const std::optional<PlistObject> archiver = r.Find(archive, u"$archiver");
  if (!archiver || !bplist::Reader::TextEquals(*archiver, kArchiverName)) return false;
  const std::optional<PlistObject> objects = r.Find(archive, u"$objects");
  const std::optional<PlistObject> top = r.Find(archive, u"$top");
  if (!objects || objects->type != PlistType::kArray || !top || top->type != PlistType::kDict) {
    return false;
  }
  s.objects = *objects;
  s.object_count = objects->count;
  s.max_entered = static_cast<size_t>(std::max<uint64_t>(kMinObjectsEntered, 2 * s.object_count));
  const std::optional<PlistObject> root = r.Find(*top, u"root");
  if (!root || root->type != PlistType::kUid || root->uid == 0 || root->uid >= s.object_count) {
    return false;
  }
  root_uid_ = root->uid;
  return true;
}

bool KeyedUnarchiver::Enter(uint64_t uid, const QString& class_name) {
  auto refuse = [this] {
    failed_ = true;
    return false;
  };
  State& s = *state_;
  if (uid == 0 || uid >= s.object_count) return refuse();
  if (s.IsOpen(uid) || s.stack.size() >= kMaxDepth || ++s.entered > s.max_entered) {
    return refuse();
  }
  const PlistObject object = s.At(uid);
  if (object.type != PlistType::kDict) return refuse();
  // "$class" is mostly written last.
  uint64_t last_key = object.count - 1;
  const std::optional<PlistObject> class_ref = s.reader.Find(object, u"$class", &last_key);
  if (!class_ref || class_ref->type != PlistType::kUid || class_ref->uid == 0 ||
      class_ref->uid >= s.object_count) {
    return refuse();
  }
  const uint64_t class_uid = class_ref->uid;
  const bool known = std::any_of(s.kinds.begin(), s.kinds.end(), [&](const auto& kind) {
    return kind.first == class_uid && kind.second == class_name;
  });
  if (!known) {
    const PlistObject record = s.At(class_uid);
    if (record.type != PlistType::kDict) return refuse();
    // The object must be a kind of |class_name|: its own class or one of
    // the classes it descends from.
    const std::optional<PlistObject> own = s.reader.Find(record, u"$classname");
    bool kind_of = own && bplist::Reader::TextEquals(*own, class_name);
    if (!kind_of) {
      const std::optional<PlistObject> chain = s.reader.Find(record, u"$classes");
      if (chain && chain->type == PlistType::kArray) {
        for (uint64_t i = 0; i < chain->count && !kind_of; ++i) {
          kind_of = bplist::Reader::TextEquals(s.reader.Item(*chain, i), class_name);
        }
      }
    }
    if (!kind_of) return refuse();
    if (s.kinds.size() < 16) s.kinds.emplace_back(class_uid, class_name);
  }
  s.stack.push_back({uid, object});
  return true;
}

void KeyedUnarchiver::Leave() {
  if (!state_->stack.empty()) state_->stack.pop_back();
}

std::vector<uint64_t> KeyedUnarchiver::ArrayItems() {
  State& s = *state_;
  std::vector<uint64_t> out;
  const std::optional<PlistObject> items = s.Current(u"NS.objects");
  if (!items || items->type != PlistType::kArray) {
    failed_ = true;
    return out;
  }
  out.reserve(items->count);
  for (uint64_t i = 0; i < items->count; ++i) {
    const PlistObject item = s.reader.Item(*items, i);
    if (item.type != PlistType::kUid || item.uid >= s.object_count) {
      failed_ = true;
      return {};
    }
    out.push_back(item.uid);
  }
  return out;
}

bool KeyedUnarchiver::containsValueForKey(const QString& key) const {
  return state_->Current(key).has_value();
}

int64_t KeyedUnarchiver::decodeInteger(const QString& key) {
  const std::optional<PlistObject> value = state_->Current(key);
  if (!value) return 0;
  if (value->type != PlistType::kInt) {
    failed_ = true;
    return 0;
  }
  return value->value;
}

int32_t KeyedUnarchiver::decodeInt(const QString& key) {
  const int64_t value = decodeInteger(key);
  if (value < INT32_MIN || value > INT32_MAX) {
    failed_ = true;
    return 0;
  }
  return static_cast<int32_t>(value);
}

bool KeyedUnarchiver::decodeBool(const QString& key) {
  const std::optional<PlistObject> value = state_->Current(key);
  if (!value) return false;
  if (value->type != PlistType::kBool) {
    failed_ = true;
    return false;
  }
  return value->value != 0;
}

std::optional<uint64_t> KeyedUnarchiver::UidForKey(const QString& key) {
  const std::optional<PlistObject> value = state_->Current(key);
  if (!value) return std::nullopt;
  if (value->type != PlistType::kUid || value->uid >= state_->object_count) {
    failed_ = true;
    return std::nullopt;
  }
  return value->uid;
}

QString KeyedUnarchiver::decodeString(const QString& key) {
  std::optional<uint64_t> uid = UidForKey(key);
  if (!uid || *uid == 0) return QString();
  State& s = *state_;
  const PlistObject node = s.At(*uid);
  if (bplist::Reader::IsString(node)) return s.TextOf(*uid, node);
  // A mutable string is archived as an object holding "NS.string".
  if (node.type == PlistType::kDict && !s.IsOpen(*uid)) {
    if (Enter(*uid, QStringLiteral("NSString"))) {
      const std::optional<PlistObject> text = s.Current(u"NS.string");
      Leave();
      if (text && bplist::Reader::IsString(*text)) return bplist::Reader::Text(*text);
    }
  }
  failed_ = true;
  return QString();
}
