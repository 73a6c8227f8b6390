// libFuzzer target: the keyed-archive reader must refuse any input without
// crashing, hanging or leaking (build with -DZEM_FUZZ=ON).
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/util/keyed_archive.h"

namespace {

// Shares the saved-login class name, so inputs shaped like saved logins reach its decoder. It adds
// a child object and an array of its own type, so fuzz input also drives nested decoding, cycle
// checks and depth checks.
struct Item : Archivable {
  static QString archiveClassName() { return QStringLiteral("UserLoginInfo"); }
  QStringList archiveClassChain() const override { return {archiveClassName(), "NSObject"}; }
  void encodeWithCoder(KeyedArchiver&) const override {}
  // Each decoded value is dropped. Asking for a text, an int and a bool reaches the coder's type
  // checks, and returning true leaves every refusal to the coder.
  bool initWithCoder(KeyedUnarchiver& c) {
    c.decodeString("username");
    c.decodeInt("portrait");
    c.decodeBool("is_hidden");
    child = c.decodeObject<Item>("child");
    kids = c.decodeArray<Item>("kids");
    return true;
  }
  std::unique_ptr<Item> child;
  std::vector<std::unique_ptr<Item>> kids;
};

}  // namespace

// Tries each input first as a root array and then as a root object. Both results are discarded:
// only refusing without a fault is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  KeyedUnarchiver::unarchiveRootArray<Item>(bytes);
  KeyedUnarchiver::unarchiveRootObject<Item>(bytes);
  return 0;
}
