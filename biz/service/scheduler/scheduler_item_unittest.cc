// Item keys, day ids and the item record's tags.
#include "biz/service/scheduler/scheduler_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Failing cases check only the return value; their expected fields are not compared.
TEST(SchedulerItemTest, SplitKeys) {
  struct Case {
    std::string key;
    bool ok;
    int32_t kind;
    std::string dayid, createid;
  };
  const std::vector<Case> cases = {
      {"5:1325347200-0:c1", true, 5, "1325347200-0", "c1"},
      {"1:1325347200:c1", true, 1, "1325347200", "c1"},
      // A server key's ":user" tail is cut off at its ":".
      {"5:1325347200-0:c1:alice@demo.zem", true, 5, "1325347200-0", "c1"},
      {"5:1325347200-0:c1:a:b", true, 5, "1325347200-0", "c1"},
      // A ":" at the very start of the create id is part of it.
      {"5:1325347200-0::x", true, 5, "1325347200-0", ":x"},
      {"x:1:c", true, 0, "1", "c"},  // kind by leading number
      {"5::c1", false, 0, "", ""},
      {"5:1325347200:", false, 0, "", ""},
      {"5:1325347200", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SchedulerKey parts;
    ASSERT_EQ(c.ok, SplitSchedulerKey(c.key, &parts));
    if (!c.ok) continue;
    EXPECT_EQ(c.kind, parts.kind);
    EXPECT_EQ(c.dayid, parts.dayid);
    EXPECT_EQ(c.createid, parts.createid);
  }
  // MakeSchedulerKey joins the three parts with ":" exactly as given.
  EXPECT_EQ("7:1-2:abc", MakeSchedulerKey(7, "1-2", "abc"));
}

// "12x-" reads 12 from its leading digits and 0 from the empty end. "abc" has no digits and reads
// 0 for both.
TEST(SchedulerItemTest, DayIds) {
  struct Case {
    std::string dayid;
    int64_t start, end;
  };
  const std::vector<Case> cases = {
      {"1325347200", 1325347200, 1325347200},
      {"1325347200-0", 1325347200, 0},
      {"1325347200-1330000000", 1325347200, 1330000000},
      // Past 2038: the range is 64-bit.
      {"4102416000-4133952000", 4102416000LL, 4133952000LL},
      {"abc", 0, 0},
      {"12x-", 12, 0},
      {"99999999999999999999-1", int64_t{1} << 40, 1},
      {"-99999999999999-0", 0, int64_t{1} << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dayid);
    const DayRange range = ParseDayId(c.dayid);
    EXPECT_EQ(c.start, range.start);
    EXPECT_EQ(c.end, range.end);
  }
}

// Numeric fields take their own tag field number as value where possible (paperCol 4, repAlert
// 28), so a swapped tag shows in the map. nextHappenTime above INT32_MAX checks the unsigned path,
// and originTimeHour -3 checks the sign.
TEST(SchedulerItemTest, RecordTagsAndAbsentFields) {
  SchedulerItem item;
  item.createid = "c1";
  item.rec = "r";
  item.paperCol = 4;
  item.tHour = 8;
  item.tMin = 9;
  item.noticeType = 10;
  item.content = "body";
  item.title = "title";
  item.repAlert = 28;
  item.noticeEndType = 20;
  item.tEndHour = 21;
  item.tEndMin = 22;
  item.overTime = 23;
  item.frequency = 24;
  item.monthDay = 25;
  item.weekDay = 26;
  item.repeatAbs = "abs";
  item.nextHappenTime = 4000000000u;
  item.originTimeHour = -3;
  Property record;
  ItemToProperty(item, &record);
  // Keys follow the header's (330 << 16) | field layout. There is no key, cycle or day tag, and no
  // create id.
  const Property::PropertyMap expected = {
      {0x014A0003, "r"},     {0x014A0004, "4"},          {0x014A0008, "8"},
      {0x014A0009, "9"},     {0x014A000A, "10"},         {0x014A000B, "body"},
      {0x014A0014, "20"},    {0x014A0015, "21"},         {0x014A0016, "22"},
      {0x014A0017, "23"},    {0x014A0018, "24"},         {0x014A0019, "25"},
      {0x014A001A, "26"},    {0x014A001B, "title"},      {0x014A001C, "28"},
      {0x014A001D, "abs"},   {0x014A001F, "4000000000"}, {0x014A0020, "-3"},
  };
  EXPECT_EQ(expected, record.props());
  // The round trip gives back an equal item, create id included, since the same id is passed in.
  EXPECT_EQ(item, ItemFromProperty(record, "c1"));

  // From an empty record only the create id comes back set, taken from the argument.
  const SchedulerItem empty = ItemFromProperty(Property(), "c2");
  EXPECT_EQ("c2", empty.createid);
  EXPECT_EQ(-1, empty.tHour);
  EXPECT_EQ(-1, empty.frequency);
  EXPECT_EQ(0u, empty.nextHappenTime);
  EXPECT_EQ("", empty.title);

  // Checks both ends of the name table and one step past each.
  EXPECT_STREQ("None", SchedulerCycleName(0));
  EXPECT_STREQ("WorkDay", SchedulerCycleName(3));
  EXPECT_STREQ("Month", SchedulerCycleName(7));
  EXPECT_EQ(nullptr, SchedulerCycleName(8));
  EXPECT_EQ(nullptr, SchedulerCycleName(-1));
}

}  // namespace
