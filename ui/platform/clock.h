// Wall-clock and monotonic time for the front end, behind one seam so
// window tests can fix "now" (ui/testing/fake_clock.h).
//
// Threads: any; the installed clock must be thread-safe.
#ifndef UI_PLATFORM_CLOCK_H_
#define UI_PLATFORM_CLOCK_H_

#include <QDateTime>

#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock time.
  virtual QDateTime now() const = 0;
  // Milliseconds of a monotonic clock (for intervals, never for dates).
  virtual int64_t monotonicMs() const = 0;

  static Clock& current();
  // Installs |clock| (not owned; null restores the system clock). Install
  // before other threads read it.
  static void setCurrent(Clock* clock);
};

#endif  // UI_PLATFORM_CLOCK_H_
