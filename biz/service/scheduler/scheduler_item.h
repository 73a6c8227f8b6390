// A scheduler reminder as the store keeps it, its cycle kinds, its key and
// the property record in which it travels between the service, the server
// and the caller. Plain values and pure functions: safe on any thread.
//
// Item key: "%d:%s:%s" of cycle kind, day id and create id. A day id is a
// start alone ("1700000000") or a start, "-" and an end ("1700000000-0"):
// UTC second counts of the first and the last day on which the items of the
// day node may occur; an end of 0 leaves the range open.
//
// Record tags are (330 << 16) | field; numbers travel as decimal text.
#ifndef BIZ_SERVICE_SCHEDULER_SCHEDULER_ITEM_H_
#define BIZ_SERVICE_SCHEDULER_SCHEDULER_ITEM_H_

#include <cstdint>
#include <string>

#include "base/util/property.h"
#include "biz/core/service_ids.h"

// Cycle kinds, numbered by their place in the name table.
enum SchedulerCycle : int32_t {
  kCycleNone = 0,
  kCycleSelDay = 1,
  kCycleEachDay = 2,
  kCycleWorkDay = 3,
  kCycleHour = 4,
  kCycleDay = 5,
  kCycleWeek = 6,
  kCycleMonth = 7,
};
constexpr int32_t kSchedulerCycleCount = 8;

// "None", "SelDay", ... "Month"; null for a kind outside 0..7.
const char* SchedulerCycleName(int32_t kind);

// Fields of the item record.
enum : uint32_t {
  kSchedTagKey = MakeTag(kServiceScheduler, 1),
  kSchedTagRec = MakeTag(kServiceScheduler, 3),
  kSchedTagPaperCol = MakeTag(kServiceScheduler, 4),
  kSchedTagCycle = MakeTag(kServiceScheduler, 5),
  kSchedTagDayStart = MakeTag(kServiceScheduler, 6),
  kSchedTagDayEnd = MakeTag(kServiceScheduler, 7),
  kSchedTagHour = MakeTag(kServiceScheduler, 8),
  kSchedTagMin = MakeTag(kServiceScheduler, 9),
  kSchedTagNoticeType = MakeTag(kServiceScheduler, 10),
  kSchedTagContent = MakeTag(kServiceScheduler, 11),
  kSchedTagSoundAlert = MakeTag(kServiceScheduler, 14),  // in the settings answer
  kSchedTagNoticeEndType = MakeTag(kServiceScheduler, 20),
  kSchedTagEndHour = MakeTag(kServiceScheduler, 21),
  kSchedTagEndMin = MakeTag(kServiceScheduler, 22),
  kSchedTagOverTime = MakeTag(kServiceScheduler, 23),
  kSchedTagFrequency = MakeTag(kServiceScheduler, 24),
  kSchedTagMonthDay = MakeTag(kServiceScheduler, 25),
  kSchedTagWeekDay = MakeTag(kServiceScheduler, 26),
  kSchedTagTitle = MakeTag(kServiceScheduler, 27),
  kSchedTagRepAlert = MakeTag(kServiceScheduler, 28),
  kSchedTagRepeatAbs = MakeTag(kServiceScheduler, 29),
  kSchedTagNextHappenTime = MakeTag(kServiceScheduler, 31),
  kSchedTagOriginTimeHour = MakeTag(kServiceScheduler, 32),
  kSchedTagPresent = MakeTag(kServiceScheduler, 34),  // notice list: 0 = removed
};

struct SchedulerItem {
  std::string createid;  // identity within its day node
  std::string rec;
  int32_t paperCol = 0;
  int32_t tHour = 0;  // reminder time of day, UTC+8 wall clock
  int32_t tMin = 0;
  int32_t noticeType = 0;
  std::string content;
  std::string title;
  int32_t repAlert = 0;
  int32_t noticeEndType = 0;
  int32_t tEndHour = 0;  // end of the Hour cycle's last day
  int32_t tEndMin = 0;
  int32_t overTime = 0;
  int32_t frequency = 0;  // repeat interval in hours, days, weeks or months
  int32_t monthDay = 0;   // Month cycle: 0..30 = day 1..31, 31..33 = last, last-1, last-2
  int32_t weekDay = 0;    // Week cycle: bit 0 Monday .. bit 6 Sunday
  std::string repeatAbs;
  uint32_t nextHappenTime = 0;
  int32_t originTimeHour = 0;  // Hour cycle: first hour of the day

  bool operator==(const SchedulerItem&) const = default;
};

// The item's fields from a record (the create id is not one of them). An
// absent number reads -1 (nextHappenTime 0), an absent text "".
SchedulerItem ItemFromProperty(const Property& record, const std::string& createid);
// Writes the item's fields into |record| (numbers as "%d", nextHappenTime "%u").
void ItemToProperty(const SchedulerItem& item, Property* record);

// The three parts of an item key.
struct SchedulerKey {
  int32_t kind = -1;
  std::string dayid;
  std::string createid;
};

// "%d:%s:%s".
std::string MakeSchedulerKey(int32_t kind, const std::string& dayid, const std::string& createid);

// Splits |key| at its first two ":" (the kind by leading decimal number). A
// create id that still holds a ":" is a server key's ":user" tail: it is cut
// there. False when the key lacks two ":" or the day id or create id is
// empty; the kind is not checked.
bool SplitSchedulerKey(const std::string& key, SchedulerKey* out);

// The range of a day id: the text before the first "-" is the start, the
// rest the end; without "-" both take the one value. Numbers are read as a
// leading decimal number (none: 0), 64-bit, held within +-2^40.
struct DayRange {
  int64_t start = 0;
  int64_t end = 0;  // 0 = open
};
DayRange ParseDayId(const std::string& dayid);

#endif  // BIZ_SERVICE_SCHEDULER_SCHEDULER_ITEM_H_
