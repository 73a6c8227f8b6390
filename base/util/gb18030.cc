/*
 * Converts between GB18030 and UTF-8 with a fresh iconv converter for each call. Input is fed
 * through a fixed 4096-byte output buffer that is appended to the result in chunks. The output
 * string is cleared at once and receives the result only when the whole conversion and the final
 * flush succeed.
 */
#include "base/util/gb18030.h"

#include <errno.h>
#include <iconv.h>

namespace qbase {

namespace {

// Empty input skips the loop and still runs the flush, so "" converts to "" with true.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out) {
  out->clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buffer[4096];
  bool ok = true;
  while (src_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Appends whatever the call produced before checking its result, so output written before a
    // failure or a full buffer is kept in order.
    result.append(buffer, sizeof(buffer) - dst_left);
    // E2BIG only means the 4096-byte buffer filled up; the loop goes on, converting from where
    // |src| stopped.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;  // EILSEQ: a bad sequence; EINVAL: cut off at the end
      break;
    }
  }
  if (ok) {
    // Flush any shift state (none for these encodings, but cheap).
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) ok = false;
    result.append(buffer, sizeof(buffer) - dst_left);
  }
  iconv_close(cd);
  // On failure |out| stays cleared and the partial result is dropped.
  if (ok) out->swap(result);
  return ok;
}

}  // namespace

bool GB18030ToUTF8(const std::string& gb, std::string* out) {
  return Convert("UTF-8", "GB18030", gb, out);
}

bool UTF8ToGB18030(const std::string& utf8, std::string* out) {
  return Convert("GB18030", "UTF-8", utf8, out);
}

}  // namespace qbase
