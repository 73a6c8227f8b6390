/*
 * Reads a size-capped regular file through ReadRegularFile, parses it with tinyxml2 and reports
 * each refusal as "path: reason".
 */
#include "base/util/xml_file.h"

#include <string.h>
#include <tinyxml2.h>

#include "base/util/file_util.h"
#include "base/util/string_util.h"

namespace qbase {

namespace {

// "ENOENT (No such file or directory)".
std::string ErrnoText(int error) {
  // glibc returns null for an errno that has no name, hence the "errno" fallback.
  const char* name = strerrorname_np(error);
  return StringPrintf("%s (%s)", name ? name : "errno", strerrordesc_np(error));
}

bool Fail(std::string* error, const std::string& path, const std::string& why) {
  if (error) *error = path + ": " + why;
  return false;
}

}  // namespace

bool ReadXmlFile(const std::string& path, int64_t max_bytes, tinyxml2::XMLDocument* doc,
                 std::string* error) {
  std::string text;
  // A max_bytes of zero or less becomes a cap of 0.
  const size_t cap = max_bytes > 0 ? static_cast<size_t>(max_bytes) : 0;
  int err = 0;
  switch (ReadRegularFile(path, cap, &text, &err)) {
    case FileReadStatus::kRead:
      break;
    case FileReadStatus::kNotRegular:
      return Fail(error, path, "not a regular file");
    case FileReadStatus::kTooBig:
      return Fail(error, path, StringPrintf("too large (at most %zu bytes)", cap));
    // Both cases report the errno that ReadRegularFile left in err.
    case FileReadStatus::kMissing:
    case FileReadStatus::kFailed:
      return Fail(error, path, ErrnoText(err));
  }
  // The length is passed explicitly, so the text needs no terminating NUL.
  if (doc->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    return Fail(error, path, std::string("not well-formed XML (") + doc->ErrorStr() + ")");
  }
  // A document that parses but holds no element is also refused.
  if (!doc->RootElement()) return Fail(error, path, "no root element");
  return true;
}

}  // namespace qbase
