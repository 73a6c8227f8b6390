// Helpers the scheduler tests share: item records, wall dates, XML files
// reduced to their element and attribute structure, and a time zone set for
// one test.
#ifndef BIZ_SERVICE_SCHEDULER_TESTING_SCHEDULER_TEST_UTIL_H_
#define BIZ_SERVICE_SCHEDULER_TESTING_SCHEDULER_TEST_UTIL_H_

#include <stdlib.h>
#include <time.h>
#include <tinyxml2.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/util/property.h"
#include "base/util/string_util.h"
#include "biz/service/scheduler/scheduler_item.h"

namespace scheduler_test {

// Wall midnight (UTC+8) of a date, computed with the standard calendar so
// that it does not share code with the scheduler.
inline int64_t WallMidnight(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const sys_days d{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return d.time_since_epoch().count() * int64_t{86400} - 8 * 3600;
}

inline std::string DayId(int64_t start, std::optional<int64_t> end = 0) {
  if (!end) return std::to_string(start);
  return std::to_string(start) + "-" + std::to_string(*end);
}

// A record for SchedulerStore::AddOrUpdateItem: key, kind in field 5, the
// item's fields.
inline StrProperty MakeRecord(int32_t kind, const std::string& dayid, const SchedulerItem& item) {
  Property fields;
  ItemToProperty(item, &fields);
  fields.SetInt32(kSchedTagCycle, kind);
  return StrProperty(MakeSchedulerKey(kind, dayid, item.createid), fields);
}

// An item with the fields the calendar reads; the rest zero.
inline SchedulerItem MakeItem(const std::string& createid, int hour = 9, int minute = 0,
                              int frequency = 1) {
  SchedulerItem item;
  item.createid = createid;
  item.title = "t-" + createid;
  item.tHour = hour;
  item.tMin = minute;
  item.frequency = frequency;
  item.noticeEndType = 1;
  return item;
}

namespace internal {
inline void Canon(const tinyxml2::XMLElement* e, std::string* out) {
  *out += "<";
  *out += e->Name();
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    *out += " ";
    *out += a->Name();
    *out += "=[";
    *out += a->Value();
    *out += "]";
  }
  *out += ">";
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    Canon(c, out);
  *out += "</" + std::string(e->Name()) + ">";
}
}  // namespace internal

// An XML text as its elements and attributes in document order (values as
// read, whitespace between elements dropped); "PARSE ERROR" when it does not
// parse. Two files are the same document when their forms are equal.
inline std::string CanonicalXml(const std::string& text) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
    return "PARSE ERROR";
  std::string out;
  int roots = 0;
  for (const tinyxml2::XMLNode* n = doc.FirstChild(); n; n = n->NextSibling()) {
    if (n->ToDeclaration()) out += "<?declaration?>";
    if (const tinyxml2::XMLElement* e = n->ToElement()) {
      ++roots;
      internal::Canon(e, &out);
    }
  }
  if (roots != 1) out += "[roots=" + std::to_string(roots) + "]";
  return out;
}

// Sets TZ for the lifetime of the object (each test runs in its own
// process, so no other thread reads the environment meanwhile).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace scheduler_test

#endif  // BIZ_SERVICE_SCHEDULER_TESTING_SCHEDULER_TEST_UTIL_H_
