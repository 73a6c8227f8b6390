/*
 * Converts scheduler items to and from property records field by field, joins and splits item keys
 * of the form kind:dayid:createid, and reads a day id into a start and end range. The create id
 * travels in the key rather than in the record, so ItemFromProperty takes it as an argument and
 * ItemToProperty never writes it. Day-id numbers pass through Leading64, which clamps them so that
 * later calendar arithmetic stays within 64 bits. The only shared data is the constant name table.
 */
#include "biz/service/scheduler/scheduler_item.h"

#include <cstdlib>

#include "base/util/string_util.h"

namespace {

// Indexed by SchedulerCycle value, so the order of the names must match the enum.
const char* const kCycleNames[kSchedulerCycleCount] = {
    "None", "SelDay", "EachDay", "WorkDay", "Hour", "Day", "Week", "Month",
};

// Day ids come from files and the server: numbers are kept within some
// 35,000 years of 1970, so that the calendar arithmetic cannot overflow.
constexpr int64_t kDayIdLimit = int64_t{1} << 40;

// strtoll reads a leading decimal number (0 when there is none) and saturates on overflow. The
// result is then clamped to +-2^40, e.g. "99999999999999999999" gives 2^40.
int64_t Leading64(const std::string& text) {
  const int64_t v = static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
  return v > kDayIdLimit ? kDayIdLimit : v < -kDayIdLimit ? -kDayIdLimit : v;
}

}  // namespace

// Both bounds are checked, so -1 and 8 give null.
const char* SchedulerCycleName(int32_t kind) {
  if (kind < 0 || kind >= kSchedulerCycleCount) return nullptr;
  return kCycleNames[kind];
}

// The key, cycle and day start and end tags are not read; those parts come from the item key.
SchedulerItem ItemFromProperty(const Property& record, const std::string& createid) {
  SchedulerItem item;
  item.createid = createid;
  item.rec = record.GetString(kSchedTagRec);
  item.paperCol = record.GetInt32(kSchedTagPaperCol);
  item.tHour = record.GetInt32(kSchedTagHour);
  item.tMin = record.GetInt32(kSchedTagMin);
  item.noticeType = record.GetInt32(kSchedTagNoticeType);
  item.content = record.GetString(kSchedTagContent);
  item.title = record.GetString(kSchedTagTitle);
  item.repAlert = record.GetInt32(kSchedTagRepAlert);
  item.noticeEndType = record.GetInt32(kSchedTagNoticeEndType);
  item.tEndHour = record.GetInt32(kSchedTagEndHour);
  item.tEndMin = record.GetInt32(kSchedTagEndMin);
  item.overTime = record.GetInt32(kSchedTagOverTime);
  item.frequency = record.GetInt32(kSchedTagFrequency);
  item.monthDay = record.GetInt32(kSchedTagMonthDay);
  item.weekDay = record.GetInt32(kSchedTagWeekDay);
  item.repeatAbs = record.GetString(kSchedTagRepeatAbs);
  item.nextHappenTime = record.GetUint32(kSchedTagNextHappenTime);
  item.originTimeHour = record.GetInt32(kSchedTagOriginTimeHour);
  return item;
}

// Writes exactly the 18 fields ItemFromProperty reads, so the two round-trip.
void ItemToProperty(const SchedulerItem& item, Property* record) {
  record->SetString(kSchedTagRec, item.rec);
  record->SetInt32(kSchedTagPaperCol, item.paperCol);
  record->SetInt32(kSchedTagHour, item.tHour);
  record->SetInt32(kSchedTagMin, item.tMin);
  record->SetInt32(kSchedTagNoticeType, item.noticeType);
  record->SetString(kSchedTagContent, item.content);
  record->SetString(kSchedTagTitle, item.title);
  record->SetInt32(kSchedTagRepAlert, item.repAlert);
  record->SetInt32(kSchedTagNoticeEndType, item.noticeEndType);
  record->SetInt32(kSchedTagEndHour, item.tEndHour);
  record->SetInt32(kSchedTagEndMin, item.tEndMin);
  record->SetInt32(kSchedTagOverTime, item.overTime);
  record->SetInt32(kSchedTagFrequency, item.frequency);
  record->SetInt32(kSchedTagMonthDay, item.monthDay);
  record->SetInt32(kSchedTagWeekDay, item.weekDay);
  record->SetString(kSchedTagRepeatAbs, item.repeatAbs);
  record->SetUint32(kSchedTagNextHappenTime, item.nextHappenTime);
  record->SetInt32(kSchedTagOriginTimeHour, item.originTimeHour);
}

std::string MakeSchedulerKey(int32_t kind, const std::string& dayid, const std::string& createid) {
  return qbase::StringPrintf("%d:%s:%s", kind, dayid.c_str(), createid.c_str());
}

// The parts are built in a local and moved into |out| only on success, so a failed split leaves
// |out| untouched. A ":" at position 0 of the create id is kept: "5:1-0::x" keeps ":x".
bool SplitSchedulerKey(const std::string& key, SchedulerKey* out) {
  const size_t first = key.find(':');
  if (first == std::string::npos) return false;
  const size_t second = key.find(':', first + 1);
  if (second == std::string::npos) return false;
  SchedulerKey parts;
  parts.kind = static_cast<int32_t>(strtol(key.substr(0, first).c_str(), nullptr, 10));
  parts.dayid = key.substr(first + 1, second - first - 1);
  parts.createid = key.substr(second + 1);
  // A server key's ":user" tail: the create id ends before its ":".
  const size_t colon = parts.createid.find(':');
  if (colon != std::string::npos && colon > 0) parts.createid.resize(colon);
  if (parts.dayid.empty() || parts.createid.empty()) return false;
  *out = std::move(parts);
  return true;
}

// Only the first "-" splits, so a leading minus sign splits too. "-99999999999999-0" gives start 0
// from the empty text, and an end clamped to 2^40.
DayRange ParseDayId(const std::string& dayid) {
  DayRange range;
  const size_t dash = dayid.find('-');
  if (dash == std::string::npos) {
    range.start = range.end = Leading64(dayid);
  } else {
    range.start = Leading64(dayid.substr(0, dash));
    range.end = Leading64(dayid.substr(dash + 1));
  }
  return range;
}
