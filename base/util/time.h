// Time values used throughout the core.
//
//   Time       wall-clock instant, microseconds since 1601-01-01 00:00:00 UTC
//   TimeTicks  monotonic instant, microseconds from an arbitrary origin; used
//              for delayed tasks, timers and every timed wait
//   TimeDelta  signed span in microseconds
//
// All three are plain 64-bit values and safe to use from any thread.
#ifndef BASE_UTIL_TIME_H_
#define BASE_UTIL_TIME_H_

#include <cstdint>
#include <compare>
#include <ctime>

namespace qbase {

// A signed span of time in microseconds.
class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  static constexpr TimeDelta FromDays(int64_t d) { return TimeDelta(d * kMicrosecondsPerDay); }
  static constexpr TimeDelta FromHours(int64_t h) { return TimeDelta(h * kMicrosecondsPerHour); }
  static constexpr TimeDelta FromMinutes(int64_t m) { return TimeDelta(m * kMicrosecondsPerMinute); }
  static constexpr TimeDelta FromSeconds(int64_t s) { return TimeDelta(s * kMicrosecondsPerSecond); }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) {
    return TimeDelta(ms * kMicrosecondsPerMillisecond);
  }
  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  static constexpr TimeDelta FromInternalValue(int64_t us) { return TimeDelta(us); }

  constexpr int64_t ToInternalValue() const { return delta_; }

  // Conversions truncate toward zero unless their name says otherwise.
  int InDays() const { return static_cast<int>(delta_ / kMicrosecondsPerDay); }
  int InHours() const { return static_cast<int>(delta_ / kMicrosecondsPerHour); }
  int InMinutes() const { return static_cast<int>(delta_ / kMicrosecondsPerMinute); }
  double InSecondsF() const { return static_cast<double>(delta_) / kMicrosecondsPerSecond; }
  int64_t InSeconds() const { return delta_ / kMicrosecondsPerSecond; }
  double InMillisecondsF() const {
    return static_cast<double>(delta_) / kMicrosecondsPerMillisecond;
  }
  int64_t InMilliseconds() const { return delta_ / kMicrosecondsPerMillisecond; }
  // (us + 999) / 1000: one microsecond waits a whole millisecond.
  int64_t InMillisecondsRoundedUp() const {
    return (delta_ + kMicrosecondsPerMillisecond - 1) / kMicrosecondsPerMillisecond;
  }
  constexpr int64_t InMicroseconds() const { return delta_; }
  // Whole seconds and the rest in nanoseconds.
  struct timespec ToTimeSpec() const;

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(delta_ + o.delta_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(delta_ - o.delta_); }
  constexpr TimeDelta operator-() const { return TimeDelta(-delta_); }
  TimeDelta& operator+=(TimeDelta o) { delta_ += o.delta_; return *this; }
  TimeDelta& operator-=(TimeDelta o) { delta_ -= o.delta_; return *this; }
  constexpr TimeDelta operator*(int64_t a) const { return TimeDelta(delta_ * a); }
  constexpr TimeDelta operator/(int64_t a) const { return TimeDelta(delta_ / a); }
  constexpr auto operator<=>(const TimeDelta&) const = default;

  static constexpr int64_t kMicrosecondsPerMillisecond = 1000;
  static constexpr int64_t kMicrosecondsPerSecond = 1000 * kMicrosecondsPerMillisecond;
  static constexpr int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
  static constexpr int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
  static constexpr int64_t kMicrosecondsPerDay = 24 * kMicrosecondsPerHour;

 private:
  constexpr explicit TimeDelta(int64_t us) : delta_(us) {}
  int64_t delta_ = 0;
};

// A wall-clock instant: microseconds since 1601-01-01 00:00:00 UTC. The value
// 0 means "no time".
class Time {
 public:
  // Microseconds between 1601-01-01 and 1970-01-01.
  static constexpr int64_t kTimeTToMicrosecondsOffset = 11644473600LL * 1000000LL;

  // A broken-down date and time.
  struct Exploded {
    int year;          // four digits
    int month;         // 1-12
    int day_of_week;   // 0 = Sunday
    int day_of_month;  // 1-31
    int hour;          // 0-23
    int minute;        // 0-59
    int second;        // 0-60 (leap second)
    int millisecond;   // 0-999

    // True when every field is within its range.
    bool HasValidValues() const;
  };

  constexpr Time() = default;

  static Time Now();
  static constexpr Time FromInternalValue(int64_t us) { return Time(us); }
  constexpr int64_t ToInternalValue() const { return us_; }
  constexpr bool is_null() const { return us_ == 0; }

  // 0 maps to 0 in both directions.
  static Time FromTimeT(time_t t);
  time_t ToTimeT() const;

  static Time FromExploded(bool is_local, const Exploded& exploded);
  static Time FromDateTime(bool is_local, int year, int month, int day, int hour, int minute,
                           int second, int millisecond);
  static Time FromLocalExploded(const Exploded& e) { return FromExploded(true, e); }
  static Time FromUTCExploded(const Exploded& e) { return FromExploded(false, e); }

  void Explode(bool is_local, Exploded* exploded) const;
  void LocalExplode(Exploded* e) const { Explode(true, e); }
  void UTCExplode(Exploded* e) const { Explode(false, e); }

  constexpr Time operator+(TimeDelta d) const { return Time(us_ + d.InMicroseconds()); }
  constexpr Time operator-(TimeDelta d) const { return Time(us_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(Time o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  Time& operator+=(TimeDelta d) { us_ += d.InMicroseconds(); return *this; }
  Time& operator-=(TimeDelta d) { us_ -= d.InMicroseconds(); return *this; }
  constexpr auto operator<=>(const Time&) const = default;

 private:
  constexpr explicit Time(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// A monotonic instant in microseconds (CLOCK_MONOTONIC); never goes backwards
// when the wall clock is changed.
class TimeTicks {
 public:
  // Replaces the clock behind Now() (null restores the real one). Tests only.
  using NowFunction = TimeTicks (*)();
  static void SetNowFunctionForTesting(NowFunction now);

  constexpr TimeTicks() = default;

  static TimeTicks Now();
  static TimeTicks HighResNow() { return Now(); }
  // The real monotonic clock, ignoring any test clock.
  static TimeTicks SystemNow();

  static constexpr TimeTicks FromInternalValue(int64_t us) { return TimeTicks(us); }
  constexpr int64_t ToInternalValue() const { return ticks_; }
  constexpr bool is_null() const { return ticks_ == 0; }

  constexpr TimeTicks operator+(TimeDelta d) const { return TimeTicks(ticks_ + d.InMicroseconds()); }
  constexpr TimeTicks operator-(TimeDelta d) const { return TimeTicks(ticks_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(TimeTicks o) const {
    return TimeDelta::FromMicroseconds(ticks_ - o.ticks_);
  }
  TimeTicks& operator+=(TimeDelta d) { ticks_ += d.InMicroseconds(); return *this; }
  TimeTicks& operator-=(TimeDelta d) { ticks_ -= d.InMicroseconds(); return *this; }
  constexpr auto operator<=>(const TimeTicks&) const = default;

 private:
  constexpr explicit TimeTicks(int64_t us) : ticks_(us) {}
  int64_t ticks_ = 0;
};

}  // namespace qbase

#endif  // BASE_UTIL_TIME_H_
