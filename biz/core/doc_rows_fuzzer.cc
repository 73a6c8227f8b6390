// Feeds arbitrary bytes to the document store's row reader as a file's rows:
// the first four bytes are the row count, the rest the rows. Rows that read
// back are written again; those bytes must read back to the same rows and
// write out unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/util/marshall.h"
#include "biz/core/doc_rows.h"

namespace {

std::string Dump(const DocRows& rows) {
  std::string out;
  rows.ForEach([&out](const std::string& key, const Property& row) {
    out += key;
    out += '\0';
    for (const auto& [tag, value] : row.props()) out += std::to_string(tag) + "=" + value + '\0';
    out += '\n';
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t count = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                         (static_cast<uint32_t>(data[2]) << 16) |
                         (static_cast<uint32_t>(data[3]) << 24);
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data) + 4,
                                                   size - 4);
  DocRows rows;
  size_t pos = 0;
  try {
    rows.Read(bytes, &pos, count);
  } catch (const qbase::NException&) {
    return 0;
  }
  if (pos > bytes->size() || rows.size() > count) abort();
  std::string written;
  if (rows.AppendTo(&written, "fuzz") != rows.size() || written.size() > rows.FileBytes()) abort();
  auto again_bytes = std::make_shared<const std::string>(written);
  DocRows again;
  size_t again_pos = 0;
  try {
    again.Read(again_bytes, &again_pos, static_cast<uint32_t>(rows.size()));
  } catch (const qbase::NException&) {
    abort();
  }
  std::string rewritten;
  again.AppendTo(&rewritten, "fuzz");
  if (again_pos != written.size() || rewritten != written || Dump(again) != Dump(rows)) abort();
  return 0;
}
