#include "ui/login/keyed_archive.h"

#include <plist/plist.h>

#include <map>
#include <set>
#include <vector>

#include <cstdlib>

namespace {

constexpr uint64_t kArchiveVersion = 100000;
constexpr char kArchiverName[] = "NSKeyedArchiver";
constexpr char kNull[] = "$null";
// Reading limits: nesting depth and objects entered in one archive (stops
// a small archive that shares one array many times from taking forever).
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxObjectsEntered = 100000;

plist_t NewString(const QString& text) { return plist_new_string(text.toUtf8().constData()); }

// A plist string node as a QString; null for any other node.
QString StringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return QString();
  // By pointer and length: plist_get_string_val asserts on a string that
  // holds a NUL byte, which an archive from outside may do.
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (!value) return QString(QLatin1String(""));
  return QString::fromUtf8(value, static_cast<qsizetype>(length));
}

// The items of an array in order, walked once.
std::vector<plist_t> Items(plist_t array) {
  std::vector<plist_t> out;
  if (!array || plist_get_node_type(array) != PLIST_ARRAY) return out;
  out.reserve(plist_array_get_size(array));
  plist_array_iter iter = nullptr;
  plist_array_new_iter(array, &iter);
  if (!iter) return out;
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, iter, &item);
    if (!item) break;
    out.push_back(item);
  }
  free(iter);
  return out;
}

std::optional<uint64_t> UidOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_UID) return std::nullopt;
  uint64_t uid = 0;
  plist_get_uid_val(node, &uid);
  return uid;
}

}  // namespace

// ---------------------------------------------------------------- archiver

struct KeyedArchiver::State {
  // The "$objects" being filled, by UID; made into the plist array at the
  // end (an array reaches its n-th item by walking the items before it).
  std::vector<plist_t> objects;
  plist_t current = nullptr;      // the dictionary of the object being encoded
  std::map<QString, uint64_t> classes;  // class name -> UID of its record
  std::map<QString, uint64_t> strings;  // text -> UID of its string object
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {
  state_->objects.push_back(plist_new_string(kNull));
}

KeyedArchiver::~KeyedArchiver() {
  for (plist_t node : state_->objects) {
    if (node) plist_free(node);
  }
}

QByteArray KeyedArchiver::archivedDataWithRootObject(const Archivable& root) {
  KeyedArchiver coder;
  return coder.Finish(coder.AddObject(root));
}

QByteArray KeyedArchiver::archivedDataWithRootArray(const std::vector<const Archivable*>& items) {
  KeyedArchiver coder;
  return coder.Finish(coder.AddArray(items));
}

QByteArray KeyedArchiver::Finish(uint64_t root_uid) {
  plist_t archive = plist_new_dict();
  plist_dict_set_item(archive, "$version", plist_new_uint(kArchiveVersion));
  plist_dict_set_item(archive, "$archiver", plist_new_string(kArchiverName));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(root_uid));
  plist_dict_set_item(archive, "$top", top);
  plist_t objects = plist_new_array();
  for (plist_t node : state_->objects) plist_array_append_item(objects, node);
  state_->objects.clear();  // owned by |archive| now
  plist_dict_set_item(archive, "$objects", objects);

  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(archive, &bytes, &length);
  QByteArray data(bytes, static_cast<qsizetype>(length));
  plist_to_bin_free(bytes);
  plist_free(archive);
  return data;
}

namespace {

// Appends |node| to |objects|; its UID.
uint64_t Append(std::vector<plist_t>& objects, plist_t node) {
  objects.push_back(node);
  return objects.size() - 1;
}

// The slot of an object, filled once its dictionary is complete.
uint64_t Reserve(std::vector<plist_t>& objects) { return Append(objects, nullptr); }

}  // namespace

uint64_t KeyedArchiver::AddObject(const Archivable& object) {
  const uint64_t uid = Reserve(state_->objects);
  plist_t dict = plist_new_dict();
  plist_t outer = state_->current;
  state_->current = dict;
  object.encodeWithCoder(*this);
  state_->current = outer;

  const QStringList chain = object.archiveClassChain();
  const QString class_name = chain.value(0);
  auto known = state_->classes.find(class_name);
  uint64_t class_uid;
  if (known != state_->classes.end()) {
    class_uid = known->second;
  } else {
    plist_t record = plist_new_dict();
    plist_t classes = plist_new_array();
    for (const QString& name : chain) plist_array_append_item(classes, NewString(name));
    plist_dict_set_item(record, "$classes", classes);
    plist_dict_set_item(record, "$classname", NewString(class_name));
    class_uid = Append(state_->objects, record);
    state_->classes[class_name] = class_uid;
  }
  plist_dict_set_item(dict, "$class", plist_new_uid(class_uid));
  state_->objects[uid] = dict;
  return uid;
}

namespace {

// The NSArray of |items| as an Archivable, so it is written like any object.
class ArrayObject : public Archivable {
 public:
  explicit ArrayObject(const std::vector<const Archivable*>& items) : items_(items) {}
  QStringList archiveClassChain() const override {
    return {QStringLiteral("NSArray"), QStringLiteral("NSObject")};
  }
  void encodeWithCoder(KeyedArchiver&) const override {}
  const std::vector<const Archivable*>& items() const { return items_; }

 private:
  const std::vector<const Archivable*>& items_;
};

}  // namespace

uint64_t KeyedArchiver::AddArray(const std::vector<const Archivable*>& items) {
  ArrayObject array(items);
  const uint64_t uid = AddObject(array);
  // The items follow the array in "$objects", as NSKeyedArchiver writes them.
  plist_t uids = plist_new_array();
  for (const Archivable* item : items) {
    plist_array_append_item(uids, plist_new_uid(item ? AddObject(*item) : 0));
  }
  plist_dict_set_item(state_->objects[uid], "NS.objects", uids);
  return uid;
}

void KeyedArchiver::encodeInt(int32_t value, const QString& key) { encodeInteger(value, key); }

void KeyedArchiver::encodeInteger(int64_t value, const QString& key) {
  // Negative numbers travel as their 64-bit two's complement, which the
  // binary writer stores as an 8-byte (signed) integer.
  plist_dict_set_item(state_->current, key.toUtf8().constData(),
                      plist_new_uint(static_cast<uint64_t>(value)));
}

void KeyedArchiver::encodeBool(bool value, const QString& key) {
  plist_dict_set_item(state_->current, key.toUtf8().constData(), plist_new_bool(value ? 1 : 0));
}

void KeyedArchiver::encodeString(const QString& value, const QString& key) {
  uint64_t uid = 0;
  if (!value.isNull()) {
    auto known = state_->strings.find(value);
    if (known != state_->strings.end()) {
      uid = known->second;
    } else {
      uid = Append(state_->objects, NewString(value));
      state_->strings[value] = uid;
    }
  }
  plist_dict_set_item(state_->current, key.toUtf8().constData(), plist_new_uid(uid));
}

void KeyedArchiver::encodeObject(const Archivable* object, const QString& key) {
  plist_t dict = state_->current;
  const uint64_t uid = object ? AddObject(*object) : 0;
  plist_dict_set_item(dict, key.toUtf8().constData(), plist_new_uid(uid));
}

void KeyedArchiver::encodeArray(const std::vector<const Archivable*>& items, const QString& key) {
  plist_t dict = state_->current;
  const uint64_t uid = AddArray(items);
  plist_dict_set_item(dict, key.toUtf8().constData(), plist_new_uid(uid));
}

// -------------------------------------------------------------- unarchiver

struct KeyedUnarchiver::State {
  plist_t archive = nullptr;
  plist_t objects = nullptr;
  uint32_t object_count = 0;
  // "$objects" by UID. A parsed array reaches its n-th item by walking the
  // items before it, so every lookup through the array would make reading
  // quadratic in the number of objects.
  std::vector<plist_t> by_uid;
  std::vector<uint64_t> stack;  // UIDs of the objects being decoded
  std::set<uint64_t> open;
  size_t entered = 0;
};

KeyedUnarchiver::KeyedUnarchiver() : state_(std::make_unique<State>()) {}

KeyedUnarchiver::~KeyedUnarchiver() {
  if (state_->archive) plist_free(state_->archive);
}

bool KeyedUnarchiver::Open(const QByteArray& data) {
  if (data.isEmpty() || data.size() > kMaxArchiveBytes) return false;
  if (!plist_is_binary(data.constData(), static_cast<uint32_t>(data.size()))) return false;
  plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &state_->archive);
  plist_t archive = state_->archive;
  if (!archive || plist_get_node_type(archive) != PLIST_DICT) return false;
  if (StringOf(plist_dict_get_item(archive, "$archiver")) != QLatin1String(kArchiverName)) {
    return false;
  }
  plist_t objects = plist_dict_get_item(archive, "$objects");
  plist_t top = plist_dict_get_item(archive, "$top");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top ||
      plist_get_node_type(top) != PLIST_DICT) {
    return false;
  }
  state_->objects = objects;
  state_->by_uid = Items(objects);
  state_->object_count = static_cast<uint32_t>(state_->by_uid.size());
  std::optional<uint64_t> root = UidOf(plist_dict_get_item(top, "root"));
  if (!root || *root == 0 || *root >= state_->object_count) return false;
  root_uid_ = *root;
  return true;
}

bool KeyedUnarchiver::Enter(uint64_t uid, const QString& class_name) {
  auto refuse = [this] {
    failed_ = true;
    return false;
  };
  if (uid == 0 || uid >= state_->object_count) return refuse();
  if (state_->open.count(uid) || state_->stack.size() >= kMaxDepth ||
      ++state_->entered > kMaxObjectsEntered) {
    return refuse();
  }
  plist_t object = state_->by_uid[uid];
  if (!object || plist_get_node_type(object) != PLIST_DICT) return refuse();
  std::optional<uint64_t> class_uid = UidOf(plist_dict_get_item(object, "$class"));
  if (!class_uid || *class_uid == 0 || *class_uid >= state_->object_count) return refuse();
  plist_t record = state_->by_uid[*class_uid];
  if (!record || plist_get_node_type(record) != PLIST_DICT) return refuse();
  // The object must be a kind of |class_name|: its own class or one of the
  // classes it descends from.
  bool kind_of = StringOf(plist_dict_get_item(record, "$classname")) == class_name;
  plist_t classes = plist_dict_get_item(record, "$classes");
  if (classes && plist_get_node_type(classes) == PLIST_ARRAY) {
    for (plist_t name : Items(classes)) {
      if (StringOf(name) == class_name) kind_of = true;
    }
  }
  if (!kind_of) return refuse();
  state_->stack.push_back(uid);
  state_->open.insert(uid);
  return true;
}

void KeyedUnarchiver::Leave() {
  if (state_->stack.empty()) return;
  state_->open.erase(state_->stack.back());
  state_->stack.pop_back();
}

std::vector<uint64_t> KeyedUnarchiver::ArrayItems() {
  std::vector<uint64_t> out;
  plist_t object = state_->by_uid[state_->stack.back()];
  plist_t items = plist_dict_get_item(object, "NS.objects");
  if (!items || plist_get_node_type(items) != PLIST_ARRAY) {
    failed_ = true;
    return out;
  }
  for (plist_t item : Items(items)) {
    std::optional<uint64_t> uid = UidOf(item);
    if (!uid || *uid >= state_->object_count) {
      failed_ = true;
      return {};
    }
    out.push_back(*uid);
  }
  return out;
}

namespace {

plist_t CurrentValue(const std::vector<plist_t>& objects, const std::vector<uint64_t>& stack,
                     const QString& key) {
  if (stack.empty()) return nullptr;
  plist_t object = objects[stack.back()];
  return plist_dict_get_item(object, key.toUtf8().constData());
}

}  // namespace

bool KeyedUnarchiver::containsValueForKey(const QString& key) const {
  return CurrentValue(state_->by_uid, state_->stack, key) != nullptr;
}

int64_t KeyedUnarchiver::decodeInteger(const QString& key) {
  plist_t value = CurrentValue(state_->by_uid, state_->stack, key);
  if (!value) return 0;
  if (plist_get_node_type(value) != PLIST_UINT) {
    failed_ = true;
    return 0;
  }
  uint64_t raw = 0;
  plist_get_uint_val(value, &raw);
  return static_cast<int64_t>(raw);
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
  plist_t value = CurrentValue(state_->by_uid, state_->stack, key);
  if (!value) return false;
  if (plist_get_node_type(value) != PLIST_BOOLEAN) {
    failed_ = true;
    return false;
  }
  uint8_t flag = 0;
  plist_get_bool_val(value, &flag);
  return flag != 0;
}

std::optional<uint64_t> KeyedUnarchiver::UidForKey(const QString& key) {
  plist_t value = CurrentValue(state_->by_uid, state_->stack, key);
  if (!value) return std::nullopt;
  std::optional<uint64_t> uid = UidOf(value);
  if (!uid || *uid >= state_->object_count) {
    failed_ = true;
    return std::nullopt;
  }
  return uid;
}

QString KeyedUnarchiver::decodeString(const QString& key) {
  std::optional<uint64_t> uid = UidForKey(key);
  if (!uid || *uid == 0) return QString();
  plist_t node = state_->by_uid[*uid];
  if (plist_get_node_type(node) == PLIST_STRING) return StringOf(node);
  // A mutable string is archived as an object holding "NS.string".
  if (plist_get_node_type(node) == PLIST_DICT && !state_->open.count(*uid)) {
    if (Enter(*uid, QStringLiteral("NSString"))) {
      plist_t text = plist_dict_get_item(node, "NS.string");
      Leave();
      if (text && plist_get_node_type(text) == PLIST_STRING) return StringOf(text);
    }
  }
  failed_ = true;
  return QString();
}
