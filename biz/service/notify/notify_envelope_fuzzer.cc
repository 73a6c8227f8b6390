// Reads arbitrary bytes as a pushed notification envelope: a short one must
// throw qbase::NException and nothing else; one that reads must write back
// to exactly the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "biz/service/notify/notify_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NotifyEnvelope envelope;
  qbase::Unpack up(data, size);
  try {
    envelope.unmarshal(up);
  } catch (const qbase::NException&) {
    return 0;
  }
  if (!up.empty()) abort();
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  envelope.marshal(pk);
  if (std::string(pk.data(), pk.size()) != std::string(reinterpret_cast<const char*>(data), size))
    abort();
  return 0;
}
