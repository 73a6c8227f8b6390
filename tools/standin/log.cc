/*
 * Writes timestamped lines to a chosen descriptor, dropping any whose level is above a
 * process-wide threshold. The level and the descriptor are atomics, so the setters may run on any
 * thread while other threads log.
 */
#include "tools/standin/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace standin {
namespace {
std::atomic<int> g_level{kStandinError};
std::atomic<int> g_fd{2};
}  // namespace

void SetStandinLogLevel(int level) { g_level.store(level); }
int StandinLogLevel() { return g_level.load(); }
void SetStandinLogFd(int fd) { g_fd.store(fd); }

void StandinLog(int level, const char* format, ...) {
  if (level > g_level.load()) return;
  int fd = g_fd.load();
  if (fd < 0) return;
  char line[1024];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm_local;
  localtime_r(&tv.tv_sec, &tm_local);
  int n = snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d standin: ", tm_local.tm_hour,
                   tm_local.tm_min, tm_local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  va_list ap;
  va_start(ap, format);
  // vsnprintf gets one byte less than what remains, keeping room for the newline, and m is the
  // untruncated length. A 2000-character message after the 22-byte prefix gives 2022, which is
  // clamped below to 1022; the newline then makes a 1023-byte write.
  int m = vsnprintf(line + n, sizeof(line) - n - 1, format, ap);
  va_end(ap);
  size_t len = static_cast<size_t>(n) + (m < 0 ? 0 : static_cast<size_t>(m));
  if (len > sizeof(line) - 2) len = sizeof(line) - 2;
  line[len++] = '\n';
  // One write per line keeps lines from different threads whole.
  ssize_t w = write(fd, line, len);
  (void)w;
}

}  // namespace standin
