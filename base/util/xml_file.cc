#include "base/util/xml_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "base/util/string_util.h"

namespace qbase {

namespace {

// "ENOENT (No such file or directory)".
std::string ErrnoText(int error) {
  const char* name = strerrorname_np(error);
  return StringPrintf("%s (%s)", name ? name : "errno", strerrordesc_np(error));
}

bool Fail(std::string* error, const std::string& path, const std::string& why) {
  if (error) *error = path + ": " + why;
  return false;
}

}  // namespace

bool ReadRegularFile(const std::string& path, int64_t max_bytes, std::string* out,
                     std::string* error) {
  // O_NONBLOCK: opening a FIFO must not hang; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(error, path, ErrnoText(errno));
  struct stat st;
  bool ok = false;
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = ErrnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_size > max_bytes) {
    why = StringPrintf("too large (%lld bytes, at most %lld)", static_cast<long long>(st.st_size),
                       static_cast<long long>(max_bytes));
  } else {
    std::string data;
    char chunk[16384];
    ssize_t n;
    // The cap holds even for a file that grows while it is read.
    while ((n = read(fd, chunk, sizeof(chunk))) > 0 &&
           static_cast<int64_t>(data.size()) + n <= max_bytes) {
      data.append(chunk, static_cast<size_t>(n));
    }
    if (n < 0) {
      why = ErrnoText(errno);
    } else if (n > 0) {
      why = "too large";
    } else {
      out->append(data);
      ok = true;
    }
  }
  close(fd);
  return ok || Fail(error, path, why);
}

bool ReadXmlFile(const std::string& path, int64_t max_bytes, tinyxml2::XMLDocument* doc,
                 std::string* error) {
  std::string text;
  if (!ReadRegularFile(path, max_bytes, &text, error)) return false;
  if (doc->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    return Fail(error, path, std::string("not well-formed XML (") + doc->ErrorStr() + ")");
  }
  if (!doc->RootElement()) return Fail(error, path, "no root element");
  return true;
}

}  // namespace qbase
