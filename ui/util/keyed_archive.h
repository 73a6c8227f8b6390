// Keyed archives in the binary property-list layout of NSKeyedArchiver
// ("bplist00"), the format of the saved-logins file "users_info", the
// recent-sessions file "session_data" and the proxy settings "im_proxy_%d".
//
// Layout written (and expected when reading):
//   { "$version": 100000, "$archiver": "NSKeyedArchiver",
//     "$top": { "root": UID(1) },
//     "$objects": [ "$null", <root>, ... ] }
// An object is a dictionary of its keys plus "$class": UID(class record);
// a class record is { "$classname": name, "$classes": [name, ..., "NSObject"] }.
// An array is { "NS.objects": [UID, ...], "$class": UID(NSArray record) }.
// Integers and booleans sit in the object's dictionary; strings and
// objects are UIDs into "$objects"; a nil string or object is UID(0).
//
// The property list itself is written and read by ui/util/binary_plist.h.
//
// Reading is defensive: more than kMaxArchiveBytes of input, a damaged
// property list, a UID out of range, a reference cycle, a wrong class or a
// value of the wrong type makes the whole unarchive give null. The cap is
// far above any real list (the recent sessions take about 110 bytes a
// record, so it holds over half a million); how many objects one unarchive
// may enter follows the archive's own object count.
//
// Threads: any; an archiver or unarchiver belongs to one thread.
#ifndef UI_UTIL_KEYED_ARCHIVE_H_
#define UI_UTIL_KEYED_ARCHIVE_H_

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be written into a keyed archive (NSCoding). A class
// that is also read back provides, besides these:
//   static QString archiveClassName();   // its "$classname"
//   bool initWithCoder(KeyedUnarchiver&); // false: the archive is refused
// and a default constructor.
class Archivable {
 public:
  virtual ~Archivable() = default;
  // "$classes": the class itself first, "NSObject" last.
  virtual QStringList archiveClassChain() const = 0;
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

class KeyedArchiver {
 public:
  // The archive bytes of one root object, or of an array of objects
  // (recorded as an NSArray).
  static QByteArray archivedDataWithRootObject(const Archivable& root);
  static QByteArray archivedDataWithRootArray(const std::vector<const Archivable*>& items);
  // The same bytes as archivedDataWithRootArray, handed to |use| straight
  // from the archiver's buffer (valid only during the call). The calling
  // thread keeps the archiver's buffers for its next archive, so saving a
  // long list again allocates nothing: their room (a few hundred bytes a
  // record) stays with the thread, sized for the largest list it archived.
  static void withArchivedRootArray(const std::vector<const Archivable*>& items,
                                    const std::function<void(const char* data, size_t size)>& use);

  // Called from Archivable::encodeWithCoder.
  void encodeInt(int32_t value, const QString& key);
  void encodeInteger(int64_t value, const QString& key);
  void encodeBool(bool value, const QString& key);
  // A null QString is encoded as nil.
  void encodeString(const QString& value, const QString& key);
  void encodeObject(const Archivable* object, const QString& key);  // null: nil
  void encodeArray(const std::vector<const Archivable*>& items, const QString& key);

  ~KeyedArchiver();
  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

 private:
  KeyedArchiver();
  struct State;
  // The calling thread's archiver state kept for its next archive.
  static std::unique_ptr<State>& Spare();
  std::string_view Finish(uint64_t root_uid);
  void ReserveForArray(size_t items);
  uint64_t AddObject(const Archivable& object);
  uint64_t AddArray(const std::vector<const Archivable*>& items);
  std::unique_ptr<State> state_;
};

class KeyedUnarchiver {
 public:
  static constexpr qsizetype kMaxArchiveBytes = qsizetype{64} << 20;

  // The root object as a T, or null.
  template <typename T>
  static std::unique_ptr<T> unarchiveRootObject(const QByteArray& data) {
    KeyedUnarchiver coder;
    if (!coder.Open(data)) return nullptr;
    auto result = coder.DecodeObjectAt<T>(coder.RootUid());
    return coder.failed_ ? nullptr : std::move(result);
  }
  // The root array of Ts, or nullopt.
  template <typename T>
  static std::optional<std::vector<std::unique_ptr<T>>> unarchiveRootArray(const QByteArray& data) {
    KeyedUnarchiver coder;
    if (!coder.Open(data)) return std::nullopt;
    auto result = coder.DecodeArrayAt<T>(coder.RootUid());
    if (coder.failed_) return std::nullopt;
    return result;
  }

  // Called from initWithCoder. A missing key gives 0, false or a null
  // string; a value of the wrong type fails the whole unarchive.
  bool containsValueForKey(const QString& key) const;
  int32_t decodeInt(const QString& key);  // a value beyond 32 bits fails
  int64_t decodeInteger(const QString& key);
  bool decodeBool(const QString& key);
  QString decodeString(const QString& key);
  template <typename T>
  std::unique_ptr<T> decodeObject(const QString& key) {
    std::optional<uint64_t> uid = UidForKey(key);
    if (!uid || *uid == 0) return nullptr;
    return DecodeObjectAt<T>(*uid);
  }
  template <typename T>
  std::vector<std::unique_ptr<T>> decodeArray(const QString& key) {
    std::optional<uint64_t> uid = UidForKey(key);
    if (!uid || *uid == 0) return {};
    return DecodeArrayAt<T>(*uid).value_or(std::vector<std::unique_ptr<T>>());
  }

  // Marks the archive as refused.
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

  ~KeyedUnarchiver();
  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

 private:
  KeyedUnarchiver();
  bool Open(const QByteArray& data);
  uint64_t RootUid() const { return root_uid_; }
  std::optional<uint64_t> UidForKey(const QString& key);
  // Enters the object at |uid| if it is an instance of |class_name| (checks
  // range, cycle, depth and budget); false (and failed) otherwise.
  bool Enter(uint64_t uid, const QString& class_name);
  void Leave();
  // The UIDs of the array entered last.
  std::vector<uint64_t> ArrayItems();

  template <typename T>
  std::unique_ptr<T> DecodeObjectAt(uint64_t uid) {
    if (failed_ || !Enter(uid, T::archiveClassName())) return nullptr;
    auto object = std::make_unique<T>();
    if (!object->initWithCoder(*this)) failed_ = true;
    Leave();
    return failed_ ? nullptr : std::move(object);
  }
  template <typename T>
  std::optional<std::vector<std::unique_ptr<T>>> DecodeArrayAt(uint64_t uid) {
    if (failed_ || !Enter(uid, QStringLiteral("NSArray"))) return std::nullopt;
    // The array stays entered while its items decode, so an item that
    // refers back to it is seen as a cycle.
    std::vector<uint64_t> items = ArrayItems();
    std::vector<std::unique_ptr<T>> out;
    for (uint64_t item : items) {
      if (item == 0) continue;  // nil cannot sit in an NSArray; skip it
      auto object = DecodeObjectAt<T>(item);
      if (!object) break;
      out.push_back(std::move(object));
    }
    Leave();
    if (failed_) return std::nullopt;
    return out;
  }

  struct State;
  std::unique_ptr<State> state_;
  uint64_t root_uid_ = 0;
  bool failed_ = false;
};

#endif  // UI_UTIL_KEYED_ARCHIVE_H_
