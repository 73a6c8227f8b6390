// Feeds arbitrary bytes to the reader and the property bags. The first byte
// picks the target; the rest is the input. Whatever is read must write back
// and read again to the same value, and a failed read must leave the cursor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/util/marshall.h"
#include "base/util/property.h"

namespace {

template <typename T>
void RoundTrip(const uint8_t* data, size_t size) {
  T first;
  qbase::Unpack up(data, size);
  try {
    first.unmarshal(up);
  } catch (const qbase::NException& e) {
    if (e.code() != qbase::kMarshallErrorCode) abort();
    return;
  }
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  first.marshal(pk);
  T second;
  qbase::Unpack again(buffer.data(), buffer.size());
  second.unmarshal(again);
  if (!(first == second) || !again.empty()) abort();
}

// Each byte taken is an operation code for the next read.
void Pops(const uint8_t* data, size_t size) {
  qbase::Unpack up(data, size);
  while (!up.empty()) {
    const uint8_t op = up.pop_uint8();
    const size_t left = up.size();
    const char* cursor = up.data();
    try {
      switch (op % 8) {
        case 0: up.pop_bool(); break;
        case 1: up.pop_uint16(); break;
        case 2: up.pop_uint32(); break;
        case 3: up.pop_uint64(); break;
        case 4: {
          std::string s = up.pop_varstr();
          if (s.size() + 2 != left - up.size()) abort();
          break;
        }
        case 5: {
          std::string s = up.pop_varstr32();
          if (s.size() + 4 != left - up.size()) abort();
          break;
        }
        case 6: up.pop_fetch_ptr(op / 8); break;
        default: {
          Property p;
          up.pop(p);
          break;
        }
      }
    } catch (const qbase::NException& e) {
      if (e.code() != qbase::kMarshallErrorCode) abort();
      // Only a bag may have consumed part of its input before failing.
      if (op % 8 != 7 && (up.size() != left || up.data() != cursor)) abort();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* input = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0: RoundTrip<Property>(input, length); break;
    case 1: RoundTrip<StrProperty>(input, length); break;
    case 2: RoundTrip<MapProperty>(input, length); break;
    default: Pops(input, length); break;
  }
  return 0;
}
