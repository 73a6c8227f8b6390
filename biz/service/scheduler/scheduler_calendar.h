// Calendar arithmetic of the scheduler: dates, the fixed UTC+8 wall clock on
// which every reminder is set, and whether an item of a cycle kind occurs on
// a given day. The machine's own time zone never enters. Pure functions:
// safe on any thread.
#ifndef BIZ_SERVICE_SCHEDULER_SCHEDULER_CALENDAR_H_
#define BIZ_SERVICE_SCHEDULER_SCHEDULER_CALENDAR_H_

#include <cstdint>
#include <string>

#include "biz/service/scheduler/scheduler_item.h"

namespace scheduler {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;
// The wall clock is UTC+8.
constexpr int64_t kWallClockOffset = 8 * kSecondsPerHour;

// Years the queries accept.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 3000;

struct WallTime {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int weekday = 0;  // 0 = Sunday .. 6 = Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;

  // 1 = Monday .. 7 = Sunday.
  int IsoWeekday() const { return weekday == 0 ? 7 : weekday; }
};

// The wall date and time of the UTC second count |t|.
WallTime ExplodeWallTime(int64_t t);
// The UTC second count of a wall date and time.
int64_t MakeWallTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Divisible by 400, or by 4 and not by 100.
bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
// Year >= 0, month 1..12, day within the month.
bool IsValidDate(int year, int month, int day);
// "2012-02-29": three non-empty runs of ASCII digits split at the first two
// "-", forming a valid date. False (outputs untouched) otherwise.
bool ParseDate(const std::string& text, int* year, int* month, int* day);
// Neither Saturday nor Sunday.
bool IsWorkDay(int year, int month, int day);

// Whether an item of cycle |kind| in a day node with |range| occurs on the
// wall day that starts at |day_start| (a wall midnight). The node counts
// only when range.start <= day_start and the range is open or its end is
// not before day_start. A frequency below 1 counts as 1.
bool OccursOnDay(int32_t kind, const SchedulerItem& item, const DayRange& range,
                 int64_t day_start);

}  // namespace scheduler

#endif  // BIZ_SERVICE_SCHEDULER_SCHEDULER_CALENDAR_H_
