/*
 * Calendar arithmetic for scheduled items. It converts seconds to and from wall-clock fields
 * shifted by kWallClockOffset and read in UTC, and it parses and validates Y-M-D dates.
 * OccursOnDay first checks that a day's start lies inside the item's range, then hands the check
 * to the hourly/daily, weekly or monthly rule according to the cycle kind.
 */
#include "biz/service/scheduler/scheduler_calendar.h"

#include <climits>
#include <cstdlib>

#include "base/util/time.h"

namespace scheduler {

namespace {

// Scales seconds to the microsecond values qbase::Time uses.
constexpr int64_t kMicrosPerSecond = qbase::TimeDelta::kMicrosecondsPerSecond;

// Reads a run of ASCII digits (at least one) into |value|; false for
// anything else or a value beyond INT_MAX.
bool ParseDigits(const std::string& text, int* value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checking after each digit keeps v small enough that v * 10 + 9 cannot overflow, so
    // "2147483648" is rejected. Leading zeros are accepted: "007" gives 7.
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

int64_t Frequency(const SchedulerItem& item) {
  // A frequency below 1 counts as 1, so the period and the modulo below are never zero.
  return item.frequency < 1 ? 1 : item.frequency;
}

// Hour (4) and Day (5): every |frequency| hours or days from the base time.
bool OccursHourOrDay(int32_t kind, const SchedulerItem& item, const DayRange& range, int64_t t) {
  const bool by_day = kind == kCycleDay;
  const int64_t base_hour = by_day ? item.tHour : item.originTimeHour;
  const int64_t base = range.start + base_hour * kSecondsPerHour + int64_t{item.tMin} * 60;
  const int64_t limit_hour = by_day ? item.tHour : item.tEndHour;
  const int64_t limit_min = by_day ? item.tMin : item.tEndMin;
  const int64_t limit =
      range.end == 0 ? 0 : range.end + limit_hour * kSecondsPerHour + limit_min * 60;
  const int64_t period = Frequency(item) * (by_day ? kSecondsPerDay : kSecondsPerHour);
  if (limit != 0 && t > limit) return false;
  // A day that starts before the base occurs only if the base falls within 24 hours of its start.
  if (t < base) return base - t < kSecondsPerDay;
  if (t == base) return true;
  // The first occurrence at or after the day's start must fall on that day.
  const int64_t next = base + ((t - base - 1) / period + 1) * period;
  return next < t + kSecondsPerDay;
}

// Week (6): on the weekdays of |weekDay|, every |frequency| weeks counted in
// Sunday-to-Saturday weeks from the range start.
bool OccursWeekly(const SchedulerItem& item, const DayRange& range, int64_t t) {
  const int64_t base = range.start + int64_t{item.tHour} * kSecondsPerHour + int64_t{item.tMin} * 60;
  if (t < base) return base - t < kSecondsPerDay;
  const int base_weekday = ExplodeWallTime(base).IsoWeekday();
  const int day_weekday = ExplodeWallTime(t).IsoWeekday();
  // Adding the start's ISO weekday in days counts weeks from the Sunday on or before it; for a
  // Wednesday start the shift is 3 days. A Sunday start needs no shift.
  const int64_t shift = base_weekday == 7 ? 0 : base_weekday * kSecondsPerDay;
  const int64_t weeks = (t - range.start + shift) / kSecondsPerWeek;
  if (weeks % Frequency(item) != 0) return false;
  // Bit 0 of weekDay is Monday and bit 6 is Sunday.
  return (item.weekDay & (1 << (day_weekday - 1))) != 0;
}

// Month (7): on the day of month |monthDay| picks, every |frequency| months
// from the start's month in later years; every month in the start's year.
bool OccursMonthly(const SchedulerItem& item, const DayRange& range, int64_t t) {
  const WallTime day = ExplodeWallTime(t);
  // Any day before the calendar day of the range start is excluded.
  if (MakeWallTime(day.year, day.month, day.day) < range.start) return false;
  const WallTime start = ExplodeWallTime(range.start);
  // Only later years apply the frequency, by month distance: with a March start and frequency 2,
  // next year's January passes and February fails.
  if (start.year < day.year && std::abs(day.month - start.month) % Frequency(item) != 0)
    return false;
  const int last = DaysInMonth(day.year, day.month);
  int target;
  // monthDay 0 to 30 picks day 1 to 31, so a 31 never matches in a shorter month. 31 to 33 pick
  // the last day, the one before it and the one before that.
  if (item.monthDay <= 30)
    target = item.monthDay + 1;
  else if (item.monthDay <= 33)
    target = last - (item.monthDay - 31);
  else
    return false;
  return target == day.day;
}

}  // namespace

WallTime ExplodeWallTime(int64_t t) {
  qbase::Time::Exploded e{};
  // The offset-shifted seconds become microseconds since qbase's epoch, which UTCExplode then
  // splits into fields.
  qbase::Time::FromInternalValue((t + kWallClockOffset) * kMicrosPerSecond +
                                 qbase::Time::kTimeTToMicrosecondsOffset)
      .UTCExplode(&e);
  WallTime wall;
  wall.year = e.year;
  wall.month = e.month;
  wall.day = e.day_of_month;
  wall.weekday = e.day_of_week;
  wall.hour = e.hour;
  wall.minute = e.minute;
  wall.second = e.second;
  return wall;
}

int64_t MakeWallTime(int year, int month, int day, int hour, int minute, int second) {
  const qbase::Time utc = qbase::Time::FromDateTime(false, year, month, day, hour, minute, second, 0);
  // Inverse of ExplodeWallTime: it turns the UTC time back into seconds and removes the offset.
  return (utc.ToInternalValue() - qbase::Time::kTimeTToMicrosecondsOffset) / kMicrosPerSecond -
         kWallClockOffset;
}

bool IsLeapYear(int year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int DaysInMonth(int year, int month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      // A month outside 1 to 12 has 0 days, so IsValidDate rejects any day in it.
      return 0;
  }
}

bool IsValidDate(int year, int month, int day) {
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool ParseDate(const std::string& text, int* year, int* month, int* day) {
  // The text must be year-month-day separated by '-'. A third dash makes the day fail to parse,
  // and on any failure the outputs are left untouched.
  const size_t first = text.find('-');
  if (first == std::string::npos) return false;
  const size_t second = text.find('-', first + 1);
  if (second == std::string::npos) return false;
  int y, m, d;
  if (!ParseDigits(text.substr(0, first), &y) ||
      !ParseDigits(text.substr(first + 1, second - first - 1), &m) ||
      !ParseDigits(text.substr(second + 1), &d) || !IsValidDate(y, m, d))
    return false;
  *year = y;
  *month = m;
  *day = d;
  return true;
}

bool IsWorkDay(int year, int month, int day) {
  const int weekday = ExplodeWallTime(MakeWallTime(year, month, day)).weekday;
  // day_of_week counts from Sunday as 0, so 0 and 6 are the weekend.
  return weekday != 0 && weekday != 6;
}

bool OccursOnDay(int32_t kind, const SchedulerItem& item, const DayRange& range,
                 int64_t day_start) {
  // A day must start inside [start, end]; an end of 0 leaves the range open.
  if (range.start > day_start || (range.end != 0 && range.end < day_start)) return false;
  switch (kind) {
    case kCycleNone:
    case kCycleSelDay:
    case kCycleEachDay:
    case kCycleWorkDay:
      // These kinds occur on every day inside the range.
      return true;
    case kCycleHour:
    case kCycleDay:
      return OccursHourOrDay(kind, item, range, day_start);
    case kCycleWeek:
      return OccursWeekly(item, range, day_start);
    case kCycleMonth:
      return OccursMonthly(item, range, day_start);
    default:
      return false;
  }
}

}  // namespace scheduler
