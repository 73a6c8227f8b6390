/*
 * Keeps the scheduler items, settings and sync time tag in memory under lock_ and mirrors them to
 * three XML files in the folder of base_path_. Items form a tree: cycles named after their kind,
 * each with day nodes keyed by dayid, each holding items keyed by createid; the items file has the
 * same shape as scheduler, cycle, day and create elements. SetBasePath must come before Load, and
 * Load before the item calls: every add, remove, get and query returns false or nothing until
 * loaded_ is set. Item changes reach disk only through SaveItems or SaveAll, while SetSyncTimeTag
 * and SetSettings write their own file at once.
 */
#include "biz/service/scheduler/scheduler_store.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/service/scheduler/scheduler_calendar.h"

namespace {

// FilePathLocked puts each of these names in place of the file name of base_path_, so all three
// files sit in the same folder.
const char kItemsFileName[] = "scheduler_db.xml";
const char kSettingsFileName[] = "scheduler_set.xml";
const char kSyncTimeFileName[] = "scheduler_synctime.xml";

// The order in which the day query walks the kinds; work-day items are
// left out of it.
constexpr int32_t kDayQueryKinds[] = {kCycleNone, kCycleSelDay, kCycleEachDay, kCycleHour,
                                      kCycleDay,  kCycleWeek,   kCycleMonth};
// Each-day and work-day come first because they mark whole runs of days without looking at items,
// and GetItemsOfMonth stops walking kinds once every day of the month is listed.
constexpr int32_t kMonthQueryKinds[] = {kCycleEachDay, kCycleWorkDay, kCycleNone, kCycleSelDay,
                                        kCycleHour,    kCycleDay,     kCycleWeek, kCycleMonth};
// The presence check includes work-day items as well, but HasItemsOnDayLocked skips that kind on
// days that are not work days.
constexpr int32_t kDateQueryKinds[] = {kCycleNone, kCycleSelDay, kCycleEachDay, kCycleWorkDay,
                                       kCycleHour, kCycleDay,    kCycleWeek,    kCycleMonth};

// kMissing means no path or no file; kDamaged covers read errors, oversized or non-regular files,
// and text that does not parse or has no root; only kRead leaves a usable document.
enum class FileState { kMissing, kDamaged, kRead };

// The largest reminder file read.
constexpr size_t kMaxXmlBytes = 16u * 1024 * 1024;

// Reads and parses an XML file; a file without a root element is damaged,
// and so is one that is not a regular file or is too big.
FileState ReadXml(const std::string& path, tinyxml2::XMLDocument* doc) {
  // FilePathLocked gives an empty path when no base path is set, and that counts as no file rather
  // than a damaged one.
  if (path.empty()) return FileState::kMissing;
  std::string text;
  int err = 0;
  qbase::FileReadStatus status = qbase::ReadRegularFile(path, kMaxXmlBytes, &text, &err);
  if (status == qbase::FileReadStatus::kMissing) return FileState::kMissing;
  if (status != qbase::FileReadStatus::kRead) {
    ZLOG(qbase::kLogError, "scheduler: cannot read %s: %s", path.c_str(),
         qbase::FileReadStatusText(status, err, kMaxXmlBytes).c_str());
    return FileState::kDamaged;
  }
  // The root is checked here so that every caller of a kRead result may use RootElement without
  // testing it.
  if (doc->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc->RootElement()) {
    ZLOG(qbase::kLogError, "scheduler: %s does not parse: %s", path.c_str(), doc->ErrorStr());
    return FileState::kDamaged;
  }
  return FileState::kRead;
}

bool WriteXml(const std::string& path, const tinyxml2::XMLDocument& doc) {
  if (path.empty()) return false;
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the trailing NUL, so one is taken off; the guard keeps an empty printer from
  // giving a length of -1, which would wrap to a huge size.
  const std::string text(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
  if (qbase::WriteFile(path, text) < 0) {
    ZLOG(qbase::kLogError, "scheduler: cannot write %s", path.c_str());
    return false;
  }
  return true;
}

// Attribute readers: a missing attribute reads as 0 or "".
std::string TextAttr(const tinyxml2::XMLElement* e, const char* name) {
  const char* value = e->Attribute(name);
  return value ? value : "";
}

int32_t IntAttr(const tinyxml2::XMLElement* e, const char* name) {
  const char* value = e->Attribute(name);
  // strtol stops at the first non-digit, so "12abc" reads as 12 and text with no leading digits
  // reads as 0.
  return value ? static_cast<int32_t>(strtol(value, nullptr, 10)) : 0;
}

// Unsigned values are also read back from their signed form ("-1").
uint32_t UintAttr(const tinyxml2::XMLElement* e, const char* name) {
  const char* value = e->Attribute(name);
  // strtoll reads "-1" as -1, and the cast wraps it to 4294967295, the value a uint32 had before
  // it was written in signed form.
  return value ? static_cast<uint32_t>(strtoll(value, nullptr, 10)) : 0;
}

// ReadItem and WriteItem must name the same attributes; a field left out of either one is lost on
// the next save and load.
SchedulerItem ReadItem(const tinyxml2::XMLElement* e) {
  SchedulerItem item;
  item.createid = TextAttr(e, "createid");
  item.rec = TextAttr(e, "rec");
  item.paperCol = IntAttr(e, "paperCol");
  item.tHour = IntAttr(e, "tHour");
  item.tMin = IntAttr(e, "tMin");
  item.noticeType = IntAttr(e, "noticeType");
  item.content = TextAttr(e, "content");
  item.title = TextAttr(e, "title");
  item.repAlert = IntAttr(e, "repAlert");
  item.noticeEndType = IntAttr(e, "noticeEndType");
  item.tEndHour = IntAttr(e, "tEndHour");
  item.tEndMin = IntAttr(e, "tEndMin");
  item.overTime = IntAttr(e, "overTime");
  item.frequency = IntAttr(e, "frequency");
  item.monthDay = IntAttr(e, "monthDay");
  item.weekDay = IntAttr(e, "weekDay");
  item.repeatAbs = TextAttr(e, "repeatAbs");
  item.nextHappenTime = UintAttr(e, "nextHappenTime");
  item.originTimeHour = IntAttr(e, "originTimeHour");
  return item;
}

void WriteItem(const SchedulerItem& item, tinyxml2::XMLElement* e) {
  e->SetAttribute("createid", item.createid.c_str());
  e->SetAttribute("rec", item.rec.c_str());
  e->SetAttribute("paperCol", item.paperCol);
  e->SetAttribute("tHour", item.tHour);
  e->SetAttribute("tMin", item.tMin);
  e->SetAttribute("noticeType", item.noticeType);
  e->SetAttribute("content", item.content.c_str());
  e->SetAttribute("title", item.title.c_str());
  e->SetAttribute("repAlert", item.repAlert);
  e->SetAttribute("noticeEndType", item.noticeEndType);
  e->SetAttribute("tEndHour", item.tEndHour);
  e->SetAttribute("tEndMin", item.tEndMin);
  e->SetAttribute("overTime", item.overTime);
  e->SetAttribute("frequency", item.frequency);
  e->SetAttribute("monthDay", item.monthDay);
  e->SetAttribute("weekDay", item.weekDay);
  e->SetAttribute("repeatAbs", item.repeatAbs.c_str());
  e->SetAttribute("nextHappenTime", item.nextHappenTime);
  e->SetAttribute("originTimeHour", item.originTimeHour);
}

// The record of one item as the queries and GetItem give it.
void FillRecord(int32_t kind, const std::string& dayid, const SchedulerItem& item,
                Property* record) {
  // Besides the item fields, the record gets the kind, the day range parsed from dayid and a key
  // rebuilt from kind, dayid and createid, the same three parts that GetItem and RemoveLocked look
  // up.
  ItemToProperty(item, record);
  const DayRange range = ParseDayId(dayid);
  record->SetInt32(kSchedTagCycle, kind);
  record->SetInt64(kSchedTagDayEnd, range.end);
  record->SetInt64(kSchedTagDayStart, range.start);
  record->SetString(kSchedTagKey, MakeSchedulerKey(kind, dayid, item.createid));
}

// The tag of a sync time file; 0 unless it was read.
FileState ReadSyncTag(const std::string& path, uint32_t* tag) {
  tinyxml2::XMLDocument doc;
  const FileState state = ReadXml(path, &doc);
  *tag = state == FileState::kRead ? UintAttr(doc.RootElement(), "timetag") : 0;
  return state;
}

void AddDay(uint32_t day, std::vector<uint32_t>* days) {
  // Keeps the list free of duplicates; in this file the list holds days of a single month, so the
  // linear search stays short.
  if (std::find(days->begin(), days->end(), day) == days->end()) days->push_back(day);
}

bool QueryYear(int year) {
  // Dates outside kFirstYear to kLastYear are refused before any wall time is built for them.
  return year >= scheduler::kFirstYear && year <= scheduler::kLastYear;
}

}  // namespace

void SchedulerStore::SetBasePath(const std::string& path) {
  qbase::AutoLock lock(lock_);
  base_path_ = path;
}

std::string SchedulerStore::FilePath(FileKind kind) const {
  qbase::AutoLock lock(lock_);
  // Code already holding lock_ calls FilePathLocked instead.
  return FilePathLocked(kind);
}

std::string SchedulerStore::FilePathLocked(FileKind kind) const {
  const char* name = kind == kItemsFile      ? kItemsFileName
                     : kind == kSettingsFile ? kSettingsFileName
                                             : kSyncTimeFileName;
  std::string path;
  // Returns "" when no base path is set or its file name cannot be replaced; writers then fail and
  // readers see a missing file.
  if (base_path_.empty() || !qbase::FilePathReplaceFileName(base_path_, name, &path)) return "";
  return path;
}

void SchedulerStore::Load() {
  // Load runs once; later calls return at once, and SetBasePath does not clear loaded_, so a new
  // base path set afterwards is not read.
  if (IsLoaded()) return;
  uint32_t tag = 0;
  const FileState sync_state = ReadSyncTag(FilePath(kSyncTimeFile), &tag);
  {
    qbase::AutoLock lock(lock_);
    sync_time_tag_ = tag;
  }
  // The items file is read back only when the tag is nonzero or the sync time file is damaged; a
  // missing sync time file or a tag of 0 deletes the items file and starts with no items.
  if (tag != 0 || sync_state == FileState::kDamaged) {
    // A damaged sync time file asks the server for everything again but
    // keeps what is here.
    LoadItems(FilePath(kItemsFile));
  } else {
    const std::string items_path = FilePath(kItemsFile);
    if (!items_path.empty()) qbase::DeleteFile(items_path);
    qbase::AutoLock lock(lock_);
    cycles_.clear();
  }
  // LoadSettings sets the tag to 0 when the settings file cannot be read: with tag 5 and a missing
  // settings file, the items are loaded, yet the tag ends as 0.
  LoadSettings(FilePath(kSettingsFile));
  qbase::AutoLock lock(lock_);
  // loaded_ is set last, after items and settings are in place, so item calls made before this
  // point return false.
  loaded_ = true;
}

bool SchedulerStore::IsLoaded() const {
  qbase::AutoLock lock(lock_);
  return loaded_;
}

// Reads a tag from any path and stores it; a missing or damaged file replaces the current tag with
// 0.
uint32_t SchedulerStore::LoadSyncTime(const std::string& path) {
  uint32_t tag = 0;
  ReadSyncTag(path, &tag);
  qbase::AutoLock lock(lock_);
  sync_time_tag_ = tag;
  return tag;
}

bool SchedulerStore::LoadItems(const std::string& path) {
  tinyxml2::XMLDocument doc;
  const FileState state = ReadXml(path, &doc);
  // A missing file leaves cycles_ as they are and returns false; a damaged one empties them and
  // drops the tag below.
  if (state == FileState::kMissing) return false;
  qbase::AutoLock lock(lock_);
  cycles_.clear();
  if (state == FileState::kDamaged) {
    // Start empty and let the next notice list bring everything back.
    sync_time_tag_ = 0;
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  for (const tinyxml2::XMLElement* c = root->FirstChildElement("cycle"); c;
       c = c->NextSiblingElement("cycle")) {
    // Cycles, days and items are appended in file order; nothing here merges repeated cycleid,
    // dayid or createid values.
    CycleNode& cycle = cycles_.emplace_back();
    cycle.name = TextAttr(c, "cycleid");
    for (const tinyxml2::XMLElement* d = c->FirstChildElement("day"); d;
         d = d->NextSiblingElement("day")) {
      DayNode& day = cycle.days.emplace_back();
      day.dayid = TextAttr(d, "dayid");
      for (const tinyxml2::XMLElement* i = d->FirstChildElement("create"); i;
           i = i->NextSiblingElement("create"))
        day.items.push_back(ReadItem(i));
    }
  }
  return true;
}

bool SchedulerStore::LoadSettings(const std::string& path) {
  tinyxml2::XMLDocument doc;
  // When the file is not read, the settings keep their current values and only the tag is reset.
  const bool read = ReadXml(path, &doc) == FileState::kRead;
  qbase::AutoLock lock(lock_);
  if (!read) {
    sync_time_tag_ = 0;
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  settings_.acceptnoticetype = UintAttr(root, "acceptnoticetype");
  settings_.noticefriendbirthday = UintAttr(root, "noticefriendbirthday");
  settings_.updatetime = UintAttr(root, "updatetime");
  settings_.soundalert = UintAttr(root, "soundalert");
  settings_.popuframealert = UintAttr(root, "popuframealert");
  return true;
}

bool SchedulerStore::SaveAll() {
  qbase::AutoLock lock(lock_);
  bool ok = SaveItemsLocked();
  // Each writer runs even after an earlier one failed; the result is true only if all three files
  // were written.
  ok = SaveSettingsLocked() && ok;
  return SaveSyncTimeLocked() && ok;
}

bool SchedulerStore::SaveItems() {
  qbase::AutoLock lock(lock_);
  return SaveItemsLocked();
}

bool SchedulerStore::SaveSettings() {
  qbase::AutoLock lock(lock_);
  return SaveSettingsLocked();
}

bool SchedulerStore::SaveSyncTime() {
  qbase::AutoLock lock(lock_);
  return SaveSyncTimeLocked();
}

// The writers run under the lock so that two saves cannot land out of order.
bool SchedulerStore::SaveItemsLocked() const {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("scheduler");
  doc.InsertEndChild(root);
  for (const CycleNode& cycle : cycles_) {
    tinyxml2::XMLElement* c = root->InsertNewChildElement("cycle");
    c->SetAttribute("cycleid", cycle.name.c_str());
    for (const DayNode& day : cycle.days) {
      tinyxml2::XMLElement* d = c->InsertNewChildElement("day");
      d->SetAttribute("dayid", day.dayid.c_str());
      for (const SchedulerItem& item : day.items) WriteItem(item, d->InsertNewChildElement("create"));
    }
  }
  // The items file is rewritten whole on each save.
  return WriteXml(FilePathLocked(kItemsFile), doc);
}

bool SchedulerStore::SaveSettingsLocked() const {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("schedulerset");
  doc.InsertEndChild(root);
  root->SetAttribute("acceptnoticetype", settings_.acceptnoticetype);
  root->SetAttribute("noticefriendbirthday", settings_.noticefriendbirthday);
  root->SetAttribute("updatetime", settings_.updatetime);
  root->SetAttribute("soundalert", settings_.soundalert);
  root->SetAttribute("popuframealert", settings_.popuframealert);
  return WriteXml(FilePathLocked(kSettingsFile), doc);
}

bool SchedulerStore::SaveSyncTimeLocked() const {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("synctime");
  doc.InsertEndChild(root);
  root->SetAttribute("timetag", sync_time_tag_);
  return WriteXml(FilePathLocked(kSyncTimeFile), doc);
}

void SchedulerStore::SetSyncTimeTag(uint32_t tag) {
  qbase::AutoLock lock(lock_);
  sync_time_tag_ = tag;
  // The tag changes in memory even when the file cannot be written; the write result is dropped.
  SaveSyncTimeLocked();
}

uint32_t SchedulerStore::GetSyncTimeTag() const {
  qbase::AutoLock lock(lock_);
  return sync_time_tag_;
}

void SchedulerStore::SetSettings(const SchedulerSettings& settings) {
  qbase::AutoLock lock(lock_);
  settings_ = settings;
  // As with the tag, settings_ is replaced even if the file write fails.
  SaveSettingsLocked();
}

SchedulerSettings SchedulerStore::GetSettings() const {
  qbase::AutoLock lock(lock_);
  return settings_;
}

SchedulerStore::CycleNode* SchedulerStore::FindCycle(int32_t kind) {
  // Cycles match by the name SchedulerCycleName gives for the kind, so a kind without a name never
  // matches, and a cycle read from the file under an unknown cycleid is kept and saved but never
  // found.
  const char* name = SchedulerCycleName(kind);
  if (!name) return nullptr;
  for (CycleNode& cycle : cycles_) {
    if (cycle.name == name) return &cycle;
  }
  return nullptr;
}

const SchedulerStore::CycleNode* SchedulerStore::FindCycle(int32_t kind) const {
  // The const form reuses the non-const search, which changes nothing.
  return const_cast<SchedulerStore*>(this)->FindCycle(kind);
}

bool SchedulerStore::AddOrUpdateItem(const StrProperty& record, std::string* stored_key) {
  const int32_t kind = record.GetInt32(kSchedTagCycle);
  const char* name = SchedulerCycleName(kind);
  SchedulerKey key;
  // The key comes from record.str() and the kind from the cycle tag; both must be usable or
  // nothing is stored.
  if (!name || !SplitSchedulerKey(record.str(), &key)) return false;
  // The rewritten dayid goes into the tree and into stored_key, so the stored key can differ from
  // the key the caller passed in.
  if (record.GetInt32(kSchedTagNoticeEndType) == 0) {
    // A reminder that never ends: its range stays open.
    key.dayid = qbase::StringPrintf("%lld-0", static_cast<long long>(ParseDayId(key.dayid).start));
  }
  const SchedulerItem item = ItemFromProperty(record, key.createid);

  qbase::AutoLock lock(lock_);
  // Adds are refused until Load has run.
  if (!loaded_) return false;
  CycleNode* cycle = FindCycle(kind);
  if (!cycle) {
    cycle = &cycles_.emplace_back();
    cycle->name = name;
  }
  auto day = std::find_if(cycle->days.begin(), cycle->days.end(),
                          [&](const DayNode& d) { return d.dayid == key.dayid; });
  if (day == cycle->days.end()) {
    day = cycle->days.insert(cycle->days.end(), DayNode{key.dayid, {}});
  }
  auto it = std::find_if(day->items.begin(), day->items.end(),
                         [&](const SchedulerItem& i) { return i.createid == key.createid; });
  // The same createid under the same kind and dayid replaces the item in place; under another
  // dayid or kind it is a separate item.
  if (it == day->items.end())
    day->items.push_back(item);
  else
    *it = item;
  if (stored_key) *stored_key = MakeSchedulerKey(kind, key.dayid, key.createid);
  return true;
}

void SchedulerStore::RemoveItem(const StrProperty& record) {
  RemoveItemByKey(record.str());
}

void SchedulerStore::RemoveItemByKey(const std::string& key) {
  qbase::AutoLock lock(lock_);
  RemoveLocked(key);
}

bool SchedulerStore::RemoveLocked(const std::string& key) {
  SchedulerKey parts;
  if (!loaded_ || !SplitSchedulerKey(key, &parts)) return false;
  CycleNode* cycle = FindCycle(parts.kind);
  if (!cycle) return false;
  auto day = std::find_if(cycle->days.begin(), cycle->days.end(),
                          [&](const DayNode& d) { return d.dayid == parts.dayid; });
  if (day == cycle->days.end()) return false;
  auto it = std::find_if(day->items.begin(), day->items.end(),
                         [&](const SchedulerItem& i) { return i.createid == parts.createid; });
  if (it == day->items.end()) return false;
  day->items.erase(it);
  // Empty day nodes and cycles are pruned so that SaveItemsLocked never writes empty branches.
  if (day->items.empty()) cycle->days.erase(day);
  if (cycle->days.empty()) {
    // cycle points into cycles_, so its index is its distance from data(); this relies on cycles_
    // being contiguous storage.
    cycles_.erase(cycles_.begin() + (cycle - cycles_.data()));
  }
  return true;
}

bool SchedulerStore::GetItem(const std::string& key, StrProperty* out) const {
  SchedulerKey parts;
  if (!SplitSchedulerKey(key, &parts)) return false;
  qbase::AutoLock lock(lock_);
  if (!loaded_) return false;
  const CycleNode* cycle = FindCycle(parts.kind);
  if (!cycle) return false;
  for (const DayNode& day : cycle->days) {
    if (day.dayid != parts.dayid) continue;
    for (const SchedulerItem& item : day.items) {
      if (item.createid != parts.createid) continue;
      StrProperty record;
      FillRecord(parts.kind, day.dayid, item, &record);
      // The rebuilt key goes into str(), where AddOrUpdateItem reads its key, so the result can be
      // passed back to it.
      record.set_str(record.GetString(kSchedTagKey));
      *out = std::move(record);
      return true;
    }
  }
  return false;
}

bool SchedulerStore::GetItemsOfDay(const std::string& date, std::vector<Property>* items) const {
  int year, month, day;
  // A date such as "2026-12-13" gives year 2026, month 12, day 13; a date that does not parse or
  // falls outside the query years returns false.
  if (!scheduler::ParseDate(date, &year, &month, &day) || !QueryYear(year)) return false;
  const int64_t t = scheduler::MakeWallTime(year, month, day);
  qbase::AutoLock lock(lock_);
  if (!loaded_) return false;
  // Results are appended to *items, kind by kind in kDayQueryKinds order and then in file order;
  // work-day items never appear here.
  for (int32_t kind : kDayQueryKinds) {
    const CycleNode* cycle = FindCycle(kind);
    if (!cycle) continue;
    for (const DayNode& node : cycle->days) {
      const DayRange range = ParseDayId(node.dayid);
      for (const SchedulerItem& item : node.items) {
        if (!scheduler::OccursOnDay(kind, item, range, t)) continue;
        Property record;
        FillRecord(kind, node.dayid, item, &record);
        items->push_back(std::move(record));
      }
    }
  }
  return true;
}

bool SchedulerStore::HasItemsOnDate(int year, int month, int day) const {
  // Dates that fail IsValidDate return false rather than being checked.
  if (!QueryYear(year) || !scheduler::IsValidDate(year, month, day)) return false;
  qbase::AutoLock lock(lock_);
  return loaded_ && HasItemsOnDayLocked(year, month, day);
}

bool SchedulerStore::HasItemsOnDayLocked(int year, int month, int day) const {
  const int64_t t = scheduler::MakeWallTime(year, month, day);
  const bool work_day = scheduler::IsWorkDay(year, month, day);
  for (int32_t kind : kDateQueryKinds) {
    if (kind == kCycleWorkDay && !work_day) continue;
    const CycleNode* cycle = FindCycle(kind);
    if (!cycle) continue;
    for (const DayNode& node : cycle->days) {
      const DayRange range = ParseDayId(node.dayid);
      for (const SchedulerItem& item : node.items) {
        // The first matching item ends the search.
        if (scheduler::OccursOnDay(kind, item, range, t)) return true;
      }
    }
  }
  return false;
}

bool SchedulerStore::GetItemsOfMonth(const std::string& date, std::vector<uint32_t>* days) const {
  int year, month, day;
  // Only year and month count; the day part of the date is parsed but ignored.
  if (!scheduler::ParseDate(date, &year, &month, &day) || !QueryYear(year)) return false;
  // The month on the wall clock: [midnight of the 1st, midnight of the next 1st).
  const int64_t month_start = scheduler::MakeWallTime(year, month, 1);
  // December rolls over: for 2026-12 the end is midnight of 1 January 2027.
  const int64_t next_month_start =
      month == 12 ? scheduler::MakeWallTime(year + 1, 1, 1) : scheduler::MakeWallTime(year, month + 1, 1);
  const size_t month_days = static_cast<size_t>(scheduler::DaysInMonth(year, month));
  qbase::AutoLock lock(lock_);
  if (!loaded_) return false;
  for (int32_t kind : kMonthQueryKinds) {
    // Once days holds as many entries as the month has days, every day is listed and the rest of
    // the kinds are skipped; days is not cleared, so entries the caller passed in count as well.
    if (days->size() >= month_days) break;
    MonthDaysOfKind(kind, year, month, month_start, next_month_start, days);
  }
  return true;
}

void SchedulerStore::MonthDaysOfKind(int32_t kind, int year, int month, int64_t month_start,
                                     int64_t next_month_start, std::vector<uint32_t>* days) const {
  const CycleNode* cycle = FindCycle(kind);
  if (!cycle) return;
  const int last = scheduler::DaysInMonth(year, month);
  for (const DayNode& node : cycle->days) {
    const DayRange range = ParseDayId(node.dayid);
    // One-off and selected-day items count only when their whole range lies inside the month, and
    // only their start day is marked.
    if (kind == kCycleNone || kind == kCycleSelDay) {
      if (range.start >= month_start && range.end < next_month_start)
        AddDay(static_cast<uint32_t>(scheduler::ExplodeWallTime(range.start).day), days);
      continue;
    }
    // An end of 0 is an open range that meets every month from its start onward.
    const bool meets = range.start < next_month_start && (range.end == 0 || range.end >= month_start);
    if (!meets) continue;
    // The day loop is clipped to the part of the range inside the month: a range from 20 November
    // to 5 December gives days 1 to 5 for December.
    const int first_day =
        range.start >= month_start ? scheduler::ExplodeWallTime(range.start).day : 1;
    const int last_day = range.end == 0 || range.end >= next_month_start
                             ? last
                             : scheduler::ExplodeWallTime(range.end).day;
    for (int d = first_day; d <= last_day; ++d) {
      // Each-day marks every clipped day without looking at items; work-day marks only the work
      // days among them.
      if (kind == kCycleEachDay) {
        AddDay(static_cast<uint32_t>(d), days);
      } else if (kind == kCycleWorkDay) {
        if (scheduler::IsWorkDay(year, month, d)) AddDay(static_cast<uint32_t>(d), days);
      } else if (std::find(days->begin(), days->end(), static_cast<uint32_t>(d)) == days->end()) {
        const int64_t t = scheduler::MakeWallTime(year, month, d);
        for (const SchedulerItem& item : node.items) {
          if (scheduler::OccursOnDay(kind, item, range, t)) {
            days->push_back(static_cast<uint32_t>(d));
            break;
          }
        }
      }
    }
  }
}
