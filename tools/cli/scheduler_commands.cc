#include "tools/cli/scheduler_commands.h"

#include <cstdlib>

#include "base/util/string_util.h"
#include "base/util/time.h"
#include "biz/core/vela.h"
#include "biz/service/scheduler/scheduler_calendar.h"
#include "biz/service/scheduler/scheduler_service.h"

namespace {

// "HH:MM" with hour 0-23 and minute 0-59.
bool ParseClock(const std::string& text, int* hour, int* minute) {
  if (text.size() != 5 || text[2] != ':') return false;
  for (size_t i : {0, 1, 3, 4})
    if (text[i] < '0' || text[i] > '9') return false;
  *hour = (text[0] - '0') * 10 + (text[1] - '0');
  *minute = (text[3] - '0') * 10 + (text[4] - '0');
  return *hour < 24 && *minute < 60;
}

}  // namespace

const char* SchedulerCommands::Usage() {
  return "scheduler add DATE HH:MM TITLE... | scheduler day DATE | scheduler month DATE|YYYY-MM";
}

ISchedulerService* SchedulerCommands::Service() {
  return GetService<ISchedulerService>();
}

bool SchedulerCommands::Start(const std::string& folder) {
  IVela* vela = GetVela();
  if (!vela) return false;
  if (!Service()) vela->RegisterService(new SchedulerService());
  ISchedulerService* service = Service();
  if (!service) return false;
  Print print = print_;
  service->SetCallback([print](const SchedulerCallbackParam& p) {
    if (p.type_ == kSchedulerReminderDue) {
      print("scheduler due " + p.data_);
    } else if (p.result_ == 200) {
      print(qbase::StringPrintf("scheduler answer %u ok", static_cast<unsigned>(p.command_)));
    } else {
      print(qbase::StringPrintf("scheduler answer %u failed %d", static_cast<unsigned>(p.command_),
                                p.result_));
    }
  });
  service->SetDataDir(folder);
  return true;
}

bool SchedulerCommands::Fail(const std::string& text) {
  print_("error scheduler: " + text);
  return false;
}

bool SchedulerCommands::Run(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(Usage());
  if (!Service()) return Fail("not started (log in first)");
  if (args[0] == "add" && args.size() >= 4) return Add(args);
  if (args[0] == "day" && args.size() == 2) return Day(args[1]);
  if (args[0] == "month" && args.size() == 2) return Month(args[1]);
  return Fail(Usage());
}

bool SchedulerCommands::Add(const std::vector<std::string>& args) {
  int year, month, day, hour, minute;
  if (!scheduler::ParseDate(args[1], &year, &month, &day)) return Fail("not a date: " + args[1]);
  if (!ParseClock(args[2], &hour, &minute)) return Fail("not a time (HH:MM): " + args[2]);
  std::string title = args[3];
  for (size_t i = 4; i < args.size(); ++i) title += " " + args[i];

  SchedulerItem item;
  // Unique enough for one user's reminders typed by hand.
  item.createid = qbase::StringPrintf(
      "cli%lld", static_cast<long long>(qbase::Time::Now().ToInternalValue() / 1000));
  item.title = title;
  item.tHour = hour;
  item.tMin = minute;
  item.frequency = 1;
  item.noticeEndType = 1;
  const int64_t start = scheduler::MakeWallTime(year, month, day);
  const std::string dayid = std::to_string(start);
  Property fields;
  ItemToProperty(item, &fields);
  fields.SetInt32(kSchedTagCycle, kCycleSelDay);
  fields.SetInt64(kSchedTagDayStart, start);
  fields.SetInt64(kSchedTagDayEnd, start);
  const std::string key = MakeSchedulerKey(kCycleSelDay, dayid, item.createid);
  if (!Service()->AddItem(StrProperty(key, fields))) return Fail("refused: " + key);
  print_("scheduler added " + key);
  return true;
}

bool SchedulerCommands::Day(const std::string& date) {
  std::vector<Property> items;
  if (!Service()->GetItemsOfDay(date, &items)) return Fail("not a date: " + date);
  for (const Property& p : items) {
    print_(qbase::StringPrintf("scheduler item %s %02d:%02d %s",
                               p.GetString(kSchedTagKey).c_str(), p.GetInt32(kSchedTagHour),
                               p.GetInt32(kSchedTagMin), p.GetString(kSchedTagTitle).c_str()));
  }
  print_(qbase::StringPrintf("scheduler day %s: %zu item(s)", date.c_str(), items.size()));
  return true;
}

bool SchedulerCommands::Month(const std::string& date) {
  const std::string full = date.size() == 7 ? date + "-01" : date;
  std::vector<uint32_t> days;
  if (!Service()->GetItemsOfMonth(full, &days)) return Fail("not a date: " + date);
  std::string line = "scheduler month " + full.substr(0, full.rfind('-')) + ":";
  for (uint32_t d : days) line += " " + std::to_string(d);
  print_(line);
  return true;
}
