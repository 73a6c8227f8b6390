// Wall-clock and monotonic time for the front end, and its timers, behind
// one seam so window tests can fix "now" and run time forward
// (zem_test::FakeClock in ui/testing/fakes.h).
//
// Threads: now() and monotonicMs() on any thread (the installed clock must
// be thread-safe for them). Timers are started, stopped and fired on the
// GUI thread only (the system clock's run on the Qt event loop).
#ifndef UI_PLATFORM_CLOCK_H_
#define UI_PLATFORM_CLOCK_H_

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

// A running timer; destroying it stops it. A callback may stop or destroy
// its own timer.
class ClockTimer {
 public:
  virtual ~ClockTimer() = default;
  virtual void stop() = 0;
  // False once stopped, and once a single-shot timer has fired.
  virtual bool isActive() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock time.
  virtual QDateTime now() const = 0;
  // Milliseconds of a monotonic clock (for intervals, never for dates).
  virtual int64_t monotonicMs() const = 0;

  // Calls |fire| once after |delay_ms| (negative counts as 0), or every
  // |delay_ms| when |repeating| (the interval is at least 1 ms), until the
  // returned timer is stopped or destroyed.
  virtual std::unique_ptr<ClockTimer> startTimer(int64_t delay_ms, bool repeating,
                                                 std::function<void()> fire) = 0;
  // Calls |fire| once after |delay_ms| unless |context| is destroyed first;
  // nothing to keep or stop.
  virtual void singleShot(int64_t delay_ms, QObject* context, std::function<void()> fire) = 0;

  std::unique_ptr<ClockTimer> startSingleShot(int64_t delay_ms, std::function<void()> fire) {
    return startTimer(delay_ms, false, std::move(fire));
  }
  std::unique_ptr<ClockTimer> startRepeating(int64_t interval_ms, std::function<void()> fire) {
    return startTimer(interval_ms, true, std::move(fire));
  }

  static Clock& current();
  // Installs |clock| (not owned; null restores the system clock). Install
  // before other threads read it.
  static void setCurrent(Clock* clock);
};

#endif  // UI_PLATFORM_CLOCK_H_
