// Process-wide log: one logger writes leveled lines to a per-day file (or to
// a descriptor the host hands it). Everything logs through qbase::WriteLog or
// the ZLOG macro below.
#ifndef BASE_UTIL_LOG_H_
#define BASE_UTIL_LOG_H_

#include <cstdarg>

namespace qbase {

// Levels used across the system.
enum LogLevel : unsigned {
  kLogError = 6,
  kLogWarning = 8,
  kLogLink = 10,
  kLogNormal = 12,
  kLogDetail = 14,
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
