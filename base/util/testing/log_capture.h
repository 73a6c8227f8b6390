// Collects the log lines written while it lives, for tests that check what
// was logged. One at a time per process (the log has one destination).
#ifndef BASE_UTIL_TESTING_LOG_CAPTURE_H_
#define BASE_UTIL_TESTING_LOG_CAPTURE_H_

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/util/log.h"

namespace qbase {
namespace testing {

class LogCapture {
 public:
  LogCapture() {
    char path[] = "/tmp/zem_log_capture_XXXXXX";
    fd_ = mkstemp(path);
    path_ = path;
    qbase::SetLogFd(fd_);
    qbase::SetLogLevel(qbase::kLogDetail);
  }
  ~LogCapture() {
    qbase::SetLogLevel(0);
    qbase::SetLogDirectory("");
    close(fd_);
    unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::ifstream file(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  size_t Count(const std::string& needle) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace testing
}  // namespace qbase

#endif  // BASE_UTIL_TESTING_LOG_CAPTURE_H_
