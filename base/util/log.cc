/*
 * Implements one process-wide logger shared through a singleton and the free functions at the end.
 * Settings (flags, name, folder, descriptor) are guarded by a mutex. Each LogV call copies the
 * flags and the target under the lock, then builds the line outside it: an optional header with
 * time, file, line and errno, the "<<<<" mark, and the escaped message. The line is written whole,
 * either to the descriptor set by SetFd or to a dated file in the log folder that is opened for
 * append and closed again on every call. errno is the same after a call as before it.
 */
#include "base/util/log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "base/util/file_util.h"
#include "base/util/string_util.h"

namespace qbase {

namespace {

// Appends |length| bytes of a message with its control characters written
// out (a newline as \n, ESC as \x1b), so that values from outside can never
// start a line of their own or drive a terminal: one log call is one line.
void AppendEscaped(std::string* out, const char* data, size_t length) {
  // Each escaped byte is written as two hex digits, the high nibble first.
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; DEL (0x7F) is escaped, as
    // "\x7f".
    if (c >= 0x20 && c != 0x7F) {
      *out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        *out += "\\x";
        *out += kHex[c >> 4];
        *out += kHex[c & 0xF];
    }
  }
}

// strerror_r comes in two flavours; both end up as a C string here.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  // The int form returns 0 after filling the buffer; the other form returns its own text pointer,
  // which may not be the buffer.
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

// The fraction of a second is truncated to milliseconds, e.g. 123456 microseconds give 123.
void LocalNow(struct tm* tm, int* millis) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, tm);
  if (millis) *millis = static_cast<int>(tv.tv_usec / 1000);
}

}  // namespace

// Level 0 lets only level-0 messages through, since a message is dropped when its level is above
// level_.
Log_Impl::Log_Impl() : flags_(kLogDefaultFlags), level_(0), fd_(-1) {}

Log_Impl::~Log_Impl() = default;

Log_Impl* Log_Impl::GetInstance() {
  // Never deleted, so logging still works while other static objects are being destroyed; the
  // first call creates it exactly once even when threads race.
  static Log_Impl* instance = new Log_Impl();
  return instance;
}

const char* Log_Impl::GetVersion() { return "qbase::Log_Impl::1.0"; }

void Log_Impl::SetFlags(unsigned flags) {
  // The descriptor flag is ignored here and in ClearFlags; only SetFd sets it and only
  // SetDirectory clears it, so the flag always agrees with the target chosen.
  if (flags & kLogFlagFd) return;
  std::lock_guard<std::mutex> lock(mutex_);
  flags_ = flags_ | flags;
}

void Log_Impl::ClearFlags(unsigned flags) {
  if (flags & kLogFlagFd) return;
  std::lock_guard<std::mutex> lock(mutex_);
  flags_ = flags_ & ~flags;
}

void Log_Impl::SetLevel(unsigned level) { level_ = level; }

unsigned Log_Impl::GetLevel() { return level_; }

unsigned Log_Impl::GetFlags() const { return flags_; }

void Log_Impl::SetName(const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
}

const char* Log_Impl::GetDirectory() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer refers to directory_ and can be invalidated by a later SetDirectory or SetFd.
  if (flags_ & kLogFlagFd) return nullptr;
  return directory_.c_str();
}

void Log_Impl::SetDirectory(const char* directory) {
  if (!directory) return;
  std::lock_guard<std::mutex> lock(mutex_);
  directory_ = directory;
  // Returns to file mode; fd_ is kept but no longer used.
  flags_ = flags_ & ~kLogFlagFd;
}

void Log_Impl::SetFd(int fd) {
  // A negative descriptor is ignored, so switching to descriptor mode needs a real one.
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  flags_ = flags_ | kLogFlagFd;
  // The name is cleared too, so after a later SetDirectory the file name is just the date prefix
  // and ".log" until SetName is called again.
  directory_.clear();
  name_.clear();
  fd_ = fd;
}

int Log_Impl::GetFd() {
  std::lock_guard<std::mutex> lock(mutex_);
  return (flags_ & kLogFlagFd) ? fd_ : -1;
}

void Log_Impl::Log(unsigned level, const char* file, unsigned line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, file, line, format, args);
  va_end(args);
}

// Caller holds mutex_.
bool Log_Impl::BuildFilePath(std::string* path) const {
  // The date is taken on every call, so the output moves to a new file when the local date
  // changes.
  struct tm tm;
  LocalNow(&tm, nullptr);
  std::string file_name;
  if (!(flags_ & kLogFlagNoDate))
    StringAppendF(&file_name, "%04d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  file_name += name_;
  file_name += ".log";
  // Everything after the last separator of directory_ is replaced, so the folder must end with
  // "/": "/var/log/" with name "app" gives "/var/log/<date>_app.log", while "/var/log" would give
  // "/var/<date>_app.log". A folder with no separator fails and nothing is logged.
  return FilePathReplaceFileName(directory_, file_name, path);
}

std::string Log_Impl::CurrentFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  if (flags_ & kLogFlagFd) return path;
  if (!BuildFilePath(&path)) path.clear();
  return path;
}

void Log_Impl::LogV(unsigned level, const char* file, unsigned line, const char* format,
                    va_list args) {
  // Taken first so that nothing done here can change what the caller saw.
  const int saved_errno = errno;
  // The level test comes before the lock, so a dropped message costs no locking.
  if (level > level_) return;

  unsigned flags;
  int fd = -1;
  std::string path;
  {
    // Only the snapshot is taken under the lock; formatting and the write happen without it, so a
    // slow disk never holds up other threads' settings calls.
    std::lock_guard<std::mutex> lock(mutex_);
    flags = flags_;
    if (flags & kLogFlagFd) {
      fd = fd_;
      if (fd < 0) return;
    } else if (!BuildFilePath(&path)) {
      return;
    }
  }

  std::string text;
  // With no file given, no header is written and the line is the message alone.
  if (file) {
    if (flags & (kLogFlagDate | kLogFlagTime | kLogFlagFullTime)) {
      struct tm tm;
      int millis = 0;
      LocalNow(&tm, &millis);
      // The full form with milliseconds takes precedence over the separate date and time flags.
      if (flags & kLogFlagFullTime) {
        StringAppendF(&text, "[%04d-%02d-%02d %02d:%02d:%02d:%03d]", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
      } else {
        text += '[';
        if (flags & kLogFlagDate)
          StringAppendF(&text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        if ((flags & kLogFlagDate) && (flags & kLogFlagTime)) text += ' ';
        if (flags & kLogFlagTime)
          StringAppendF(&text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        text += ']';
      }
    }
    if (flags & kLogFlagFile) {
      // Only the part after the last "/" of the source path is shown.
      const char* slash = strrchr(file, '/');
      text += " file:";
      text += slash ? slash + 1 : file;
    }
    if (flags & kLogFlagLine) StringAppendF(&text, " line: %d", static_cast<int>(line));
    text += ')';
    if (flags & kLogFlagErrnoText) {
      char buffer[256];
      buffer[0] = '\0';
      const char* what = ErrorText(strerror_r(saved_errno, buffer, sizeof(buffer)), buffer);
      StringAppendF(&text, " {%d:%s}%s", saved_errno, what, "\n");
    } else if (flags & kLogFlagErrno) {
      StringAppendF(&text, " {%d}%s", saved_errno, "\n");
    }
    text += "<<<<";
  }

  if (format) {
    char message[kLogMaxMessage + 1];
    // vsnprintf returns the length the whole message would need, so a longer message is cut to
    // kLogMaxMessage bytes; a result of 0 or less adds nothing.
    int n = vsnprintf(message, sizeof(message), format, args);
    if (n > 0)
      AppendEscaped(&text, message,
                    static_cast<size_t>(n) < sizeof(message) ? n : kLogMaxMessage);
  }
  // Line and newline leave in one write so lines from different threads never
  // interleave on an append descriptor.
  text += '\n';

  if (flags & kLogFlagFd) {
    WriteAll(fd, text.data(), text.size());
  } else {
    // Log files are private to the user.
    int file_fd;
    do {
      // O_APPEND puts each write at the current end even with several writers, and the 0600 mode
      // applies only when the file is created.
      file_fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (file_fd < 0 && errno == EINTR);
    if (file_fd < 0) {
      errno = saved_errno;
      return;
    }
    WriteAll(file_fd, text.data(), text.size());
    close(file_fd);
  }
  errno = saved_errno;
}

void WriteLog(unsigned level, const char* file, unsigned line, const char* format, ...) {
  Log_Impl* log = Log_Impl::GetInstance();
  // This check skips the argument setup for dropped messages; LogV tests the level again.
  if (level > log->GetLevel()) return;
  va_list args;
  va_start(args, format);
  log->LogV(level, file, line, format, args);
  va_end(args);
}

void SetLogLevel(unsigned level) { Log_Impl::GetInstance()->SetLevel(level); }
void SetLogFlags(unsigned flags) { Log_Impl::GetInstance()->SetFlags(flags); }
void ClearLogFlags(unsigned flags) { Log_Impl::GetInstance()->ClearFlags(flags); }
void SetLogName(const char* name) { Log_Impl::GetInstance()->SetName(name); }
void SetLogDirectory(const char* directory) { Log_Impl::GetInstance()->SetDirectory(directory); }
void SetLogFd(int fd) { Log_Impl::GetInstance()->SetFd(fd); }

}  // namespace qbase
