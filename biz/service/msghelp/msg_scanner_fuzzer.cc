// Scans arbitrary UTF-8 (decoded to wide text) and checks the scanner's
// promise: the segments join back to the input and none is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/util/utf_conv.h"
#include "biz/service/msghelp/msg_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u32string wide(size, U'\0');
  const uint8_t* source = data;
  char32_t* target = wide.data();
  // Malformed UTF-8 ends the text; what was decoded before it is scanned.
  qbase::ConvertUTF8toUTF32(&source, data + size, &target, wide.data() + wide.size());
  std::wstring text(wide.data(), target);

  std::vector<MsgSegment> segments;
  bool scanned = MsgScanner::GetInstance()->Scan(text, &segments);
  if (scanned == text.empty()) abort();
  std::wstring joined;
  for (const MsgSegment& segment : segments) {
    if (segment.text.empty()) abort();
    joined += segment.text;
  }
  if (joined != text) abort();
  return 0;
}
