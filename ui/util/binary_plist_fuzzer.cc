// libFuzzer target: the property-list reader must read any input without
// crashing or reading outside it, whatever the offsets, sizes and
// references say (build with -DZEM_FUZZ=ON).
#include <QString>

#include <cstddef>
#include <cstdint>

#include "ui/util/binary_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bplist::Reader reader;
  if (!reader.Open(reinterpret_cast<const char*>(data), size)) return 0;
  using Type = bplist::Reader::Type;
  for (uint64_t i = 0; i < reader.object_count() && i < 4096; ++i) {
    const bplist::Reader::Object object = reader.Get(i);
    if (bplist::Reader::IsString(object)) (void)bplist::Reader::Text(object);
    if (object.type == Type::kArray || object.type == Type::kDict) {
      const uint64_t refs = object.type == Type::kDict ? 2 * object.count : object.count;
      for (uint64_t k = 0; k < refs && k < 256; ++k) (void)reader.Get(reader.RefAt(object, k));
    }
    if (object.type == Type::kDict) {
      uint64_t hint = i;
      (void)reader.Find(object, u"$class", &hint);
    }
  }
  return 0;
}
