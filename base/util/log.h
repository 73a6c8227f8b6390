// Process-wide log: one logger writes leveled lines to a per-day file (or to
// a descriptor the host hands it). Everything logs through qbase::WriteLog or
// the ZLOG macro below.
//
// Line layout with the default flags (0x1B):
//   [2024-03-05 14:07:09] file:source_name line: 812)<<<<message text\n
// Control characters in the message are written escaped (a newline as the
// two characters \n, ESC as \x1b), so one call is always one line.
// File name: "<directory part of the directory setting>YYYYMMDD_<name>.log",
// or "<name>.log" with kLogFlagNoDate.
#ifndef BASE_UTIL_LOG_H_
#define BASE_UTIL_LOG_H_

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>

namespace qbase {

// Levels used across the system.
enum LogLevel : unsigned {
  kLogError = 6,
  kLogWarning = 8,
  kLogLink = 10,
  kLogNormal = 12,
  kLogDetail = 14,
};

// Flag bits of the logger.
enum LogFlag : unsigned {
  kLogFlagDate = 0x001,        // "[YYYY-MM-DD]"
  kLogFlagTime = 0x002,        // "[hh:mm:ss]"
  kLogFlagFullTime = 0x004,    // "[YYYY-MM-DD hh:mm:ss:mmm]", replaces date/time
  kLogFlagFile = 0x008,        // " file:<base name>"
  kLogFlagLine = 0x010,        // " line: <n>"
  kLogFlagErrno = 0x020,       // " {errno}\n"
  kLogFlagErrnoText = 0x040,   // " {errno:text}\n", replaces kLogFlagErrno
  kLogFlagFd = 0x100,          // write to the descriptor instead of a file
  kLogFlagNoDate = 0x200,      // file name without the date prefix
};

constexpr unsigned kLogDefaultFlags = 0x1B;
// Longest message part of one line; longer messages are cut.
constexpr size_t kLogMaxMessage = 2047;

class LogInterface {
 public:
  virtual ~LogInterface() = default;

  virtual const char* GetVersion() = 0;
  virtual void SetFlags(unsigned flags) = 0;
  virtual void ClearFlags(unsigned flags) = 0;
  virtual void SetLevel(unsigned level) = 0;
  virtual unsigned GetLevel() = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetDirectory() = 0;
  virtual void SetDirectory(const char* directory) = 0;
  virtual void SetFd(int fd) = 0;
  virtual int GetFd() = 0;
  virtual void Log(unsigned level, const char* file, unsigned line, const char* format, ...)
      __attribute__((format(printf, 5, 6))) = 0;
  virtual void LogV(unsigned level, const char* file, unsigned line, const char* format,
                    va_list args) __attribute__((format(printf, 5, 0))) = 0;
};

class Log_Impl : public LogInterface {
 public:
  Log_Impl();
  ~Log_Impl() override;

  // The process-wide logger; created on first use and never destroyed.
  static Log_Impl* GetInstance();

  const char* GetVersion() override;
  void SetFlags(unsigned flags) override;
  void ClearFlags(unsigned flags) override;
  void SetLevel(unsigned level) override;
  unsigned GetLevel() override;
  void SetName(const char* name) override;
  const char* GetDirectory() override;
  void SetDirectory(const char* directory) override;
  void SetFd(int fd) override;
  int GetFd() override;
  void Log(unsigned level, const char* file, unsigned line, const char* format, ...) override
      __attribute__((format(printf, 5, 6)));
  void LogV(unsigned level, const char* file, unsigned line, const char* format,
            va_list args) override __attribute__((format(printf, 5, 0)));

  unsigned GetFlags() const;

  // The file the next line would go to (empty in descriptor mode or when the
  // directory setting has no directory part).
  std::string CurrentFilePath() const;

 private:
  bool BuildFilePath(std::string* path) const;

  // Configuration is meant to be set at start-up and login; the mutex only
  // keeps a late change from tearing a line being written on another thread.
  mutable std::mutex mutex_;
  std::atomic<unsigned> flags_;
  std::atomic<unsigned> level_;
  std::string directory_;
  std::string name_;
  int fd_;
};

// Writes one line when |level| is at or below the configured level.
void WriteLog(unsigned level, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void SetLogLevel(unsigned level);
void SetLogFlags(unsigned flags);
void ClearLogFlags(unsigned flags);
void SetLogName(const char* name);
void SetLogDirectory(const char* directory);
void SetLogFd(int fd);

}  // namespace qbase

#define ZLOG(level, ...) ::qbase::WriteLog((level), __FILE__, __LINE__, __VA_ARGS__)

#endif  // BASE_UTIL_LOG_H_
