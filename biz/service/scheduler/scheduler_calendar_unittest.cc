// Dates and the occurrence rules of every cycle kind, walked day by day over
// a leap year and a common year. The expected tables come from the standard
// calendar (std::chrono), and every table runs under several machine time
// zones: the scheduler's clock is UTC+8 whatever the zone.
#include "biz/service/scheduler/scheduler_calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/util/string_util.h"
#include "biz/service/scheduler/scheduler_store.h"
#include "biz/service/scheduler/testing/scheduler_test_util.h"

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::weekday;
using std::chrono::year_month_day;
using scheduler_test::DayId;
using scheduler_test::MakeItem;
using scheduler_test::MakeRecord;
using scheduler_test::ScopedTimeZone;
using scheduler_test::WallMidnight;

// Builds a std::chrono day from a civil date; the tables below use std::chrono as the reference
// calendar that the scheduler's own arithmetic is checked against.
sys_days Date(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// Passes the civil year, month and day of |d| to WallMidnight; every day id and expected day start
// below is built from this value.
int64_t Wall(sys_days d) {
  const year_month_day ymd{d};
  return WallMidnight(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

// Formats |d| as "YYYY-MM-DD", e.g. 29 February 2012 gives "2012-02-29". This is the text the
// store's day and month queries take, and its first seven characters serve below as the month key.
std::string DateText(sys_days d) {
  const year_month_day ymd{d};
  return qbase::StringPrintf("%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                             unsigned(ymd.day()));
}

// Last day of |d|'s month from year_month_day_last: 29 for February 2012, 28 for February 2013.
// The last-day Month cases compare against it.
unsigned LastDay(sys_days d) {
  const year_month_day ymd{d};
  return unsigned(std::chrono::year_month_day_last(ymd.year(), std::chrono::month_day_last(ymd.month())).day());
}

// Machine time zones the tables run under: UTC, two with daylight saving on
// either side of UTC+8's date line.
class SchedulerCalendarTest : public ::testing::TestWithParam<const char*> {
 protected:
  // zone_ is built from the test parameter before each body runs, so every check in the body runs
  // under that machine zone string.
  SchedulerCalendarTest() : zone_(GetParam()) {}
  ScopedTimeZone zone_;
};

// The cases are named by index because the zone strings hold ",", "/" and "-", which gtest does
// not allow in parameter names.
INSTANTIATE_TEST_SUITE_P(Zones, SchedulerCalendarTest,
                         ::testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3"),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_P(SchedulerCalendarTest, Dates) {
  struct Case {
    std::string text;
    bool valid;
  };
  // "12-1-1" and "0-1-1" pass because the digit runs need no fixed width and year 0 is a valid
  // date. A sign or a leading space fails because only ASCII digits are taken.
  const std::vector<Case> cases = {
      {"2012-02-29", true},  {"2000-02-29", true},  {"1900-02-29", false},
      {"2013-02-29", false}, {"2013-02-28", true},  {"2012-04-31", false},
      {"2012-04-30", true},  {"2012-12-31", true},  {"2012-13-01", false},
      {"2012-00-10", false}, {"2012-01-00", false}, {"12-1-1", true},
      {"0-1-1", true},       {"2012-02-", false},   {"2012--02", false},
      {"2012-02-2x", false}, {"+2012-01-01", false}, {" 2012-01-01", false},
      {"2012-01", false},    {"", false},           {"99999999999-01-01", false},
  };
  for (const Case& c : cases) {
    // The -7 sentinels show whether a failed parse wrote its outputs; only the year is checked.
    int y = -7, m = -7, d = -7;
    EXPECT_EQ(c.valid, scheduler::ParseDate(c.text, &y, &m, &d)) << c.text;
    if (!c.valid) {
      EXPECT_EQ(-7, y) << c.text;
    }
  }
  // 2000 is divisible by 400 and so is leap. 2100 is divisible by 100 but not by 400, so its
  // February has 28 days. Month 13 gives 0.
  EXPECT_EQ(29, scheduler::DaysInMonth(2000, 2));
  EXPECT_EQ(28, scheduler::DaysInMonth(2100, 2));
  EXPECT_EQ(0, scheduler::DaysInMonth(2012, 13));

  // The wall clock against the standard calendar, far from 1970 too.
  for (sys_days d : {Date(1, 1, 1), Date(1970, 1, 1), Date(2012, 2, 29), Date(2038, 1, 20),
                     Date(2100, 3, 1), Date(3000, 12, 31)}) {
    // The dates run from the first to the last accepted year. They include 2038-01-20, just past
    // the end of a signed 32-bit second count, so both directions of the conversion must work in
    // 64 bits.
    SCOPED_TRACE(DateText(d));
    const year_month_day ymd{d};
    const int64_t t = scheduler::MakeWallTime(int(ymd.year()), unsigned(ymd.month()),
                                              unsigned(ymd.day()), 13, 14, 15);
    // 13:14:15 adds 13*3600 + 14*60 + 15 = 47655 seconds to the wall midnight.
    EXPECT_EQ(Wall(d) + 13 * 3600 + 14 * 60 + 15, t);
    const scheduler::WallTime wall = scheduler::ExplodeWallTime(t);
    EXPECT_EQ(int(ymd.year()), wall.year);
    EXPECT_EQ(int(unsigned(ymd.month())), wall.month);
    EXPECT_EQ(int(unsigned(ymd.day())), wall.day);
    // c_encoding numbers Sunday 0 .. Saturday 6, the same numbering as WallTime::weekday.
    EXPECT_EQ(int(weekday(d).c_encoding()), wall.weekday);
    EXPECT_EQ(13, wall.hour);
    EXPECT_EQ(14, wall.minute);
    EXPECT_EQ(15, wall.second);
  }
  EXPECT_TRUE(scheduler::IsWorkDay(2012, 2, 29));   // Wednesday
  EXPECT_FALSE(scheduler::IsWorkDay(2012, 3, 3));   // Saturday
  EXPECT_FALSE(scheduler::IsWorkDay(2012, 3, 4));   // Sunday
  EXPECT_TRUE(scheduler::IsWorkDay(2012, 3, 5));    // Monday
}

// One item per case, walked over 2012 (leap) and 2013.
struct OccurrenceCase {
  const char* name;
  int32_t kind;
  sys_days start;
  std::optional<sys_days> end;  // nullopt: open; equal to start for one day
  SchedulerItem item;
  // Reference rule for the case: true on each civil day the item should occur, written with
  // std::chrono rather than with the scheduler's calendar.
  std::function<bool(sys_days)> expected;
};

std::vector<OccurrenceCase> OccurrenceCases() {
  std::vector<OccurrenceCase> cases;
  // Calls MakeItem with the fixed name "i"; the three arguments are the reminder's hour, minute
  // and frequency.
  auto item = [](int hour, int minute, int frequency) {
    return MakeItem("i", hour, minute, frequency);
  };
  // Whole days from |s| to |d|, negative before |s|. The predicates exclude those days by testing
  // d >= start first.
  auto since = [](sys_days d, sys_days s) { return (d - s).count(); };

  const sys_days jan1 = Date(2012, 1, 1);
  // Counts every even day from 1 January: 3 January (2 days on) occurs, 2 January does not.
  cases.push_back({"Day every 2 days from 1 January 09:00", kCycleDay, jan1, std::nullopt,
                   item(9, 0, 2),
                   [=](sys_days d) { return d >= jan1 && since(d, jan1) % 2 == 0; }});
  const sys_days feb27 = Date(2012, 2, 27);
  // 27 February + 3 days is 1 March in 2012 because 29 February is counted; skipping it would give
  // 2 March. 23:30 on the UTC+8 clock is already the next day in the NZ zone, so any use of
  // machine local time would shift the days.
  cases.push_back({"Day every 3 days across 29 February", kCycleDay, feb27, std::nullopt,
                   item(23, 30, 3),
                   [=](sys_days d) { return d >= feb27 && since(d, feb27) % 3 == 0; }});
  const sys_days mar10 = Date(2012, 3, 10);
  // The end date counts: 10 March itself occurs.
  cases.push_back({"Day daily until 10 March", kCycleDay, jan1, mar10, item(9, 0, 1),
                   [=](sys_days d) { return d >= jan1 && d <= mar10; }});
  // The expected set is the same as in the case above, so frequency 0 must behave exactly as 1.
  cases.push_back({"Day with frequency 0 counts as daily", kCycleDay, jan1, mar10, item(9, 0, 0),
                   [=](sys_days d) { return d >= jan1 && d <= mar10; }});
  // 30 days on from 1 January lands on 31 January; 60 days on lands on 1 March in the leap year.
  cases.push_back({"Day every 30 days", kCycleDay, jan1, std::nullopt, item(9, 0, 30),
                   [=](sys_days d) { return d >= jan1 && since(d, jan1) % 30 == 0; }});

  // tMin 15 with originTimeHour 9 puts the first reminder at 09:15 on 1 January, then one every 30
  // hours. Offsets of 0, 30, 60, 90 and 120 hours fall on days 0, 1, 2, 4 and 5, so 4 January (day
  // 3) has none.
  SchedulerItem hourly = item(0, 15, 30);
  hourly.originTimeHour = 9;
  cases.push_back({"Hour every 30 hours from 09:15", kCycleHour, jan1, std::nullopt, hourly,
                   [=](sys_days d) {
                     if (d < jan1) return false;
                     // Some 9:15 + 30k h falls in [24n, 24n + 24) hours.
                     const int64_t n = since(d, jan1);
                     // Tries only the k whose times can land in day n, plus one on each side, and
                     // drops negative k. For n = 3 it tries k = 1..4, at 39:15, 69:15, 99:15 and
                     // 129:15 hours, and none lies inside hours 72..96.
                     for (int64_t k = (24 * n - 9) / 30 - 1; k <= (24 * n + 24) / 30 + 1; ++k) {
                       const int64_t minutes = 9 * 60 + 15 + k * 30 * 60;
                       if (k >= 0 && minutes >= 24 * 60 * n && minutes < 24 * 60 * (n + 1))
                         return true;
                     }
                     return false;
                   }});

  const sys_days jan4 = Date(2012, 1, 4);  // a Wednesday
  SchedulerItem mondays = item(10, 0, 1);
  // Bit 0 is Monday. The predicate also counts the start day itself, though 4 January 2012 is a
  // Wednesday.
  mondays.weekDay = 0x01;
  cases.push_back({"Week on Mondays from a Wednesday", kCycleWeek, jan4, std::nullopt, mondays,
                   [=](sys_days d) {
                     return d == jan4 || (d > jan4 && weekday(d) == std::chrono::Monday);
                   }});
  const sys_days jan2 = Date(2012, 1, 2);  // a Monday
  // Frequency 2 means every other week.
  SchedulerItem fortnight = item(0, 0, 2);
  fortnight.weekDay = 0x41;  // Monday and Sunday
  cases.push_back({"Week on Mondays and Sundays every 2 weeks, at midnight", kCycleWeek, jan2,
                   std::nullopt, fortnight, [=](sys_days d) {
                     // Weeks run Sunday to Saturday from the Sunday before the start.
                     const int64_t weeks = since(d, jan2 - days(1)) / 7;
                     const weekday w(d);
                     // Weeks count from Sunday 1 January. 2 January is in week 0 and occurs;
                     // Sunday 8 and Monday 9 January are in week 1 and do not; Sunday 15 January
                     // is in week 2 and does.
                     return d >= jan2 && weeks % 2 == 0 &&
                            (w == std::chrono::Monday || w == std::chrono::Sunday);
                   }});

  SchedulerItem last = item(9, 0, 1);
  // monthDay 31 stands for the last day: 29 February 2012 and 28 February 2013.
  last.monthDay = 31;
  cases.push_back({"Month on the last day", kCycleMonth, jan1, std::nullopt, last,
                   [=](sys_days d) { return unsigned(year_month_day(d).day()) == LastDay(d); }});
  SchedulerItem before_last = item(9, 0, 1);
  // monthDay 32 is the day before the last: 28 February 2012 and 27 February 2013.
  before_last.monthDay = 32;
  cases.push_back({"Month on the day before the last", kCycleMonth, jan1, std::nullopt,
                   before_last, [=](sys_days d) {
                     return unsigned(year_month_day(d).day()) == LastDay(d) - 1;
                   }});
  SchedulerItem third_last = item(9, 0, 1);
  // monthDay 33 is two days before the last, e.g. 26 February 2013 and 28 April.
  third_last.monthDay = 33;
  cases.push_back({"Month two days before the last", kCycleMonth, jan1, std::nullopt, third_last,
                   [=](sys_days d) {
                     return unsigned(year_month_day(d).day()) == LastDay(d) - 2;
                   }});
  SchedulerItem fifteenth = item(9, 0, 2);
  // monthDay 14 is the 15th, because the day field counts from 0.
  fifteenth.monthDay = 14;
  const sys_days mar1 = Date(2012, 3, 1);
  cases.push_back({"Month on the 15th every 2 months from March", kCycleMonth, mar1,
                   std::nullopt, fifteenth, [=](sys_days d) {
                     // Every 2012 month from March counts. In 2013 the sign of C++ % decides:
                     // February gives (2 - 3) % 2 == -1 and is left out, while March gives 0 and
                     // counts.
                     const year_month_day ymd(d);
                     if (d < mar1 || unsigned(ymd.day()) != 15) return false;
                     // Every month of the first year; later, an even distance from March.
                     return ymd.year() == std::chrono::year(2012) ||
                            (int(unsigned(ymd.month())) - 3) % 2 == 0;
                   }});
  SchedulerItem twenty_ninth = item(9, 0, 1);
  // monthDay 28 is the 29th. February 2012 has one; February 2013 has none and is expected empty,
  // with the day not moved elsewhere.
  twenty_ninth.monthDay = 28;
  cases.push_back({"Month on the 29th", kCycleMonth, jan1, std::nullopt, twenty_ninth,
                   [=](sys_days d) { return unsigned(year_month_day(d).day()) == 29; }});

  const sys_days feb20 = Date(2012, 2, 20);
  const sys_days mar5 = Date(2012, 3, 5);
  // Both ends count, and the range crosses 29 February.
  cases.push_back({"EachDay over a range", kCycleEachDay, feb20, mar5, item(9, 0, 0),
                   [=](sys_days d) { return d >= feb20 && d <= mar5; }});
  // Expected on every weekday from 20 February. The table loop expects such items from
  // HasItemsOnDate and in the month view, but not from the day query.
  cases.push_back({"WorkDay from 20 February", kCycleWorkDay, feb20, std::nullopt, item(9, 0, 0),
                   [=](sys_days d) {
                     const weekday w(d);
                     return d >= feb20 && w != std::chrono::Saturday && w != std::chrono::Sunday;
                   }});
  const sys_days feb29 = Date(2012, 2, 29);
  // A start equal to the end becomes a day id with a start alone.
  cases.push_back({"SelDay on 29 February", kCycleSelDay, feb29, feb29, item(9, 0, 0),
                   [=](sys_days d) { return d == feb29; }});
  // kCycleNone is walked like SelDay: a one-day node on 1 December 2013, near the end of the
  // walked span.
  cases.push_back({"None on 1 December 2013", kCycleNone, Date(2013, 12, 1), Date(2013, 12, 1),
                   item(9, 0, 0), [=](sys_days d) { return d == Date(2013, 12, 1); }});
  return cases;
}

TEST_P(SchedulerCalendarTest, OccurrenceTables) {
  for (const OccurrenceCase& c : OccurrenceCases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh store, so each table sees one item only.
    SchedulerStore store;
    store.Load();
    std::string dayid;
    // Picks the day-id shape. No end gives an end of 0 (open), an end equal to the start gives a
    // start alone, and otherwise both wall midnights are used.
    if (!c.end)
      dayid = DayId(Wall(c.start), 0);
    else if (*c.end == c.start)
      dayid = DayId(Wall(c.start), std::nullopt);
    else
      dayid = DayId(Wall(c.start), Wall(*c.end));
    ASSERT_TRUE(store.AddOrUpdateItem(MakeRecord(c.kind, dayid, c.item)));
    // The key the store should report, built the same way so the listed item can be matched.
    const std::string key = MakeSchedulerKey(c.kind, dayid, c.item.createid);

    int occurrences = 0;
    std::map<std::string, std::set<uint32_t>> expected_months;
    // Walks 731 days: all of 2012 and 2013.
    for (sys_days d = Date(2012, 1, 1); d <= Date(2013, 12, 31); d += days(1)) {
      const year_month_day ymd(d);
      const std::string date = DateText(d);
      const bool expected = c.expected(d);
      occurrences += expected;
      std::vector<Property> items;
      ASSERT_TRUE(store.GetItemsOfDay(date, &items));
      // Work-day items are not listed by the day query.
      const bool listed_expected = expected && c.kind != kCycleWorkDay;
      // An expected day lists exactly one item; every other day lists none.
      ASSERT_EQ(listed_expected ? 1u : 0u, items.size()) << date;
      if (listed_expected) {
        EXPECT_EQ(key, items[0].GetString(kSchedTagKey));
      }
      // HasItemsOnDate counts work-day items too, so it follows |expected| directly.
      ASSERT_EQ(expected, store.HasItemsOnDate(int(ymd.year()), unsigned(ymd.month()),
                                               unsigned(ymd.day())))
          << date;
      // operator[] adds the month even on days with no occurrence, so every month of both years is
      // queried below, including those that must come back empty.
      std::set<uint32_t>& month = expected_months[date.substr(0, 7)];
      if (expected) month.insert(unsigned(ymd.day()));
    }
    // Guards against a predicate that never fires and would pass every check trivially.
    EXPECT_GT(occurrences, 0);
    // The month view shows the same days.
    for (const auto& [month, expected] : expected_months) {
      std::vector<uint32_t> found;
      ASSERT_TRUE(store.GetItemsOfMonth(month + "-01", &found));
      EXPECT_EQ(expected, std::set<uint32_t>(found.begin(), found.end())) << month;
      // The set comparison alone would hide a day listed twice; the size check catches it.
      EXPECT_EQ(expected.size(), found.size()) << month << ": each day once";
    }
  }
}

TEST_P(SchedulerCalendarTest, QueryOrderAndEdges) {
  SchedulerStore store;
  store.Load();
  const int64_t mar = Wall(Date(2012, 3, 1));
  SchedulerItem fifth = MakeItem("m");
  // monthDay 4 is the 5th of each month, from March, open-ended.
  fifth.monthDay = 4;
  ASSERT_TRUE(store.AddOrUpdateItem(MakeRecord(kCycleMonth, DayId(mar, 0), fifth)));
  ASSERT_TRUE(store.AddOrUpdateItem(
      MakeRecord(kCycleSelDay, DayId(Wall(Date(2012, 3, 20)), std::nullopt), MakeItem("s"))));
  ASSERT_TRUE(store.AddOrUpdateItem(MakeRecord(
      kCycleEachDay, DayId(Wall(Date(2012, 3, 10)), Wall(Date(2012, 3, 12))), MakeItem("e"))));
  // The WorkDay and Day nodes both start on 5 March, a Monday, and both day ids carry a start
  // alone.
  ASSERT_TRUE(store.AddOrUpdateItem(
      MakeRecord(kCycleWorkDay, DayId(Wall(Date(2012, 3, 5)), std::nullopt), MakeItem("w"))));
  ASSERT_TRUE(store.AddOrUpdateItem(
      MakeRecord(kCycleDay, DayId(Wall(Date(2012, 3, 5)), std::nullopt), MakeItem("d"))));

  // Days in the order the kinds are walked: ranges, work days, single
  // days, then the repeating kinds (each day once).
  std::vector<uint32_t> days;
  // The 17th in the date plays no part; only its month selects. The Day and Month items both fall
  // on the 5th, which is already listed through the WorkDay item, so they add nothing.
  ASSERT_TRUE(store.GetItemsOfMonth("2012-03-17", &days));
  EXPECT_EQ((std::vector<uint32_t>{10, 11, 12, 5, 20}), days);

  // The day query walks None, SelDay, EachDay, then Hour .. Month, without
  // work-day items.
  ASSERT_TRUE(store.AddOrUpdateItem(
      MakeRecord(kCycleSelDay, DayId(Wall(Date(2012, 3, 5)), std::nullopt), MakeItem("s5"))));
  // This open EachDay node from 1 March covers 5 March as well.
  ASSERT_TRUE(store.AddOrUpdateItem(MakeRecord(kCycleEachDay, DayId(Wall(Date(2012, 3, 1)), 0),
                                               MakeItem("e5"))));
  std::vector<Property> items;
  ASSERT_TRUE(store.GetItemsOfDay("2012-03-05", &items));
  std::vector<std::string> keys;
  // The key's first character is the kind (every kind is one digit). The title is "t-" followed by
  // the name given to MakeItem, as the expectation shows.
  for (const Property& p : items) keys.push_back(p.GetString(kSchedTagKey).substr(0, 1) + "/" +
                                                 p.GetString(kSchedTagTitle));
  // The WorkDay item "w" is absent. The SelDay "s" on the 20th and the EachDay "e" ending on the
  // 12th do not reach the 5th.
  EXPECT_EQ((std::vector<std::string>{"1/t-s5", "2/t-e5", "5/t-d", "7/t-m"}), keys);
  // items[2] is the Day item. Its day id held a start alone, so both day start and day end report
  // 5 March.
  EXPECT_EQ("5", items[2].GetString(kSchedTagCycle));
  EXPECT_EQ(std::to_string(Wall(Date(2012, 3, 5))), items[2].GetString(kSchedTagDayStart));
  EXPECT_EQ(std::to_string(Wall(Date(2012, 3, 5))), items[2].GetString(kSchedTagDayEnd));

  // Dates outside the calendar or the years the queries take.
  EXPECT_FALSE(store.GetItemsOfDay("2012-02-30", &items));
  // "0-01-01" parses as a date, but year 0 is below kFirstYear. 3001 is above kLastYear, while the
  // last day of 3000 is still taken.
  EXPECT_FALSE(store.GetItemsOfDay("0-01-01", &items));
  EXPECT_FALSE(store.GetItemsOfDay("3001-01-01", &items));
  EXPECT_FALSE(store.GetItemsOfMonth("2012-13-01", &days));
  EXPECT_FALSE(store.GetItemsOfMonth("3001-01-01", &days));
  // 2013 is not a leap year.
  EXPECT_FALSE(store.HasItemsOnDate(2013, 2, 29));
  EXPECT_TRUE(store.GetItemsOfDay("3000-12-31", &items));

  // A Month item covering the whole month keeps the days found before it.
  SchedulerStore whole;
  whole.Load();
  // Sets up EachDay on 2 and 3 April, then a Month item with monthDay 0 (the 1st) open from March.
  ASSERT_TRUE(whole.AddOrUpdateItem(MakeRecord(
      kCycleEachDay, DayId(Wall(Date(2012, 4, 2)), Wall(Date(2012, 4, 3))), MakeItem("e"))));
  SchedulerItem first = MakeItem("m");
  first.monthDay = 0;
  ASSERT_TRUE(whole.AddOrUpdateItem(MakeRecord(kCycleMonth, DayId(mar, 0), first)));
  days.clear();
  ASSERT_TRUE(whole.GetItemsOfMonth("2012-04-01", &days));
  // The range days come first, and the Month item's 1st is appended after them rather than sorted
  // in.
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), days);
}

}  // namespace
