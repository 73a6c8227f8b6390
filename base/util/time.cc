#include "base/util/time.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace qbase {

namespace {

std::atomic<TimeTicks::NowFunction> g_ticks_now{nullptr};

// Floor division, so instants before 1970 explode to the right second.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Instants are exploded within 0000-12-30 .. 9999-12-30 (UTC), so every
// field stays in range in any time zone and the first day of year 1 (the
// scheduler's calendar starts there) explodes as itself; values beyond come
// out as the nearest end.
constexpr int64_t kMinExplodedSeconds = -62135769600LL;  // 0000-12-30 00:00:00
constexpr int64_t kMaxExplodedSeconds = 253402214399LL;  // 9999-12-30 23:59:59

int64_t Saturated(bool overflow, int64_t value, bool negative) {
  if (!overflow) return value;
  return negative ? INT64_MIN : INT64_MAX;
}

}  // namespace

struct timespec TimeDelta::ToTimeSpec() const {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(delta_ / kMicrosecondsPerSecond);
  ts.tv_nsec = static_cast<long>((delta_ % kMicrosecondsPerSecond) * 1000);
  return ts;
}

bool Time::Exploded::HasValidValues() const {
  return year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day_of_week >= 0 &&
         day_of_week <= 6 && day_of_month >= 1 && day_of_month <= 31 && hour >= 0 &&
         hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60 &&
         millisecond >= 0 && millisecond <= 999;
}

Time Time::Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return Time(static_cast<int64_t>(tv.tv_sec) * TimeDelta::kMicrosecondsPerSecond + tv.tv_usec +
              kTimeTToMicrosecondsOffset);
}

// Both conversions saturate (0 still maps to 0): a time_t or a stored value
// out of the other's range becomes the farthest value it can hold.
Time Time::FromTimeT(time_t t) {
  if (t == 0) return Time();
  int64_t us = 0;
  bool overflow = __builtin_mul_overflow(static_cast<int64_t>(t), TimeDelta::kMicrosecondsPerSecond, &us);
  if (!overflow) overflow = __builtin_add_overflow(us, kTimeTToMicrosecondsOffset, &us);
  return Time(Saturated(overflow, us, t < 0));
}

time_t Time::ToTimeT() const {
  if (us_ == 0) return 0;
  // us_ / 10^6 - offset / 10^6, rounded toward zero as before, cannot overflow.
  const int64_t offset_seconds = kTimeTToMicrosecondsOffset / TimeDelta::kMicrosecondsPerSecond;
  int64_t seconds = us_ / TimeDelta::kMicrosecondsPerSecond - offset_seconds;
  const int64_t rest = us_ % TimeDelta::kMicrosecondsPerSecond;
  if (seconds < 0 && rest > 0) ++seconds;
  return static_cast<time_t>(seconds);
}

Time Time::FromExploded(bool is_local, const Exploded& exploded) {
  struct tm timestruct = {};
  timestruct.tm_sec = exploded.second;
  timestruct.tm_min = exploded.minute;
  timestruct.tm_hour = exploded.hour;
  timestruct.tm_mday = exploded.day_of_month;
  timestruct.tm_mon = exploded.month - 1;
  timestruct.tm_year = exploded.year < INT_MIN + 1900 ? INT_MIN : exploded.year - 1900;
  timestruct.tm_wday = exploded.day_of_week;
  timestruct.tm_yday = 0;
  timestruct.tm_isdst = -1;  // let the system decide about summer time
  time_t seconds = is_local ? mktime(&timestruct) : timegm(&timestruct);

  if (seconds == -1) {
    if (exploded.year < 1969) return Time(kTimeTToMicrosecondsOffset);
    if (exploded.year > 1970) return Time(kTimeTToMicrosecondsOffset - 1000);
    return Time(kTimeTToMicrosecondsOffset +
                (static_cast<int64_t>(exploded.millisecond) - 1000) * 1000);
  }
  // A year far beyond the explodable range is taken as that range's end.
  const int64_t clamped = std::clamp<int64_t>(seconds, kMinExplodedSeconds, kMaxExplodedSeconds);
  return Time(kTimeTToMicrosecondsOffset + (clamped * 1000 + exploded.millisecond) * 1000);
}

Time Time::FromDateTime(bool is_local, int year, int month, int day, int hour, int minute,
                        int second, int millisecond) {
  Exploded e{year, month, 0, day, hour, minute, second, millisecond};
  return FromExploded(is_local, e);
}

// Instants before 0000-12-30 or after 9999-12-30 explode as those days, so
// any stored value (say -2^63 from a damaged row) gives fields in range.
void Time::Explode(bool is_local, Exploded* exploded) const {
  int64_t unix_us = 0;
  if (__builtin_sub_overflow(us_, kTimeTToMicrosecondsOffset, &unix_us)) unix_us = INT64_MIN;
  int64_t unix_seconds = FloorDiv(unix_us, TimeDelta::kMicrosecondsPerSecond);
  if (unix_seconds < kMinExplodedSeconds || unix_seconds > kMaxExplodedSeconds) {
    unix_seconds = std::clamp(unix_seconds, kMinExplodedSeconds, kMaxExplodedSeconds);
    unix_us = unix_seconds * TimeDelta::kMicrosecondsPerSecond;
  }
  time_t seconds = static_cast<time_t>(unix_seconds);
  struct tm timestruct = {};
  if (is_local)
    localtime_r(&seconds, &timestruct);
  else
    gmtime_r(&seconds, &timestruct);

  exploded->year = timestruct.tm_year + 1900;
  exploded->month = timestruct.tm_mon + 1;
  exploded->day_of_week = timestruct.tm_wday;
  exploded->day_of_month = timestruct.tm_mday;
  exploded->hour = timestruct.tm_hour;
  exploded->minute = timestruct.tm_min;
  exploded->second = timestruct.tm_sec;
  exploded->millisecond = static_cast<int>(
      FloorDiv(unix_us, TimeDelta::kMicrosecondsPerMillisecond) - static_cast<int64_t>(seconds) * 1000);
}

void TimeTicks::SetNowFunctionForTesting(NowFunction now) {
  g_ticks_now.store(now, std::memory_order_release);
}

TimeTicks TimeTicks::SystemNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TimeTicks(static_cast<int64_t>(ts.tv_sec) * TimeDelta::kMicrosecondsPerSecond +
                   ts.tv_nsec / 1000);
}

TimeTicks TimeTicks::Now() {
  NowFunction now = g_ticks_now.load(std::memory_order_acquire);
  return now ? now() : SystemNow();
}

}  // namespace qbase
