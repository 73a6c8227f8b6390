// The one test clock: while a FakeClock lives, TimeTicks::Now() (and so
// every message loop, delayed task and timer) reads its value instead of the
// monotonic clock, and the test moves it by hand. Loops run delayed work only
// when the test advances the clock and runs them (RunAllPending).
//
// Threads: construct and destroy on the test's thread, one FakeClock at a
// time; Now() may be read on any thread, Advance from any thread.
#ifndef BASE_FRAMEWORK_TESTING_FAKE_CLOCK_H_
#define BASE_FRAMEWORK_TESTING_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "base/util/time.h"

namespace qbase {
namespace testing {

class FakeClock {
 public:
  // Starts at |start_us| microseconds of TimeTicks.
  explicit FakeClock(int64_t start_us = 1000000) {
    now_us().store(start_us);
    TimeTicks::SetNowFunctionForTesting(&Now);
  }
  ~FakeClock() { TimeTicks::SetNowFunctionForTesting(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Advance(TimeDelta delta) { now_us() += delta.InMicroseconds(); }
  void AdvanceMs(int64_t ms) { now_us() += ms * 1000; }
  void AdvanceUs(int64_t us) { now_us() += us; }

  static TimeTicks Now() { return TimeTicks::FromInternalValue(now_us().load()); }

 private:
  static std::atomic<int64_t>& now_us() {
    static std::atomic<int64_t> us{0};
    return us;
  }
};

}  // namespace testing
}  // namespace qbase

#endif  // BASE_FRAMEWORK_TESTING_FAKE_CLOCK_H_
