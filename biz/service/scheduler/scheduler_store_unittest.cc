// The scheduler store's three files (read from hand-written documents,
// written and read back), its load rules and its item keys.
#include "biz/service/scheduler/scheduler_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/util/file_util.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/scheduler/testing/scheduler_test_util.h"

namespace {

using scheduler_test::CanonicalXml;
using scheduler_test::DayId;
using scheduler_test::MakeItem;
using scheduler_test::MakeRecord;
using scheduler_test::WallMidnight;
using zem_test::TempDir;

// 2012-01-01 and 2012-02-29 at wall midnight (UTC+8).
constexpr int64_t kJan1 = 1325347200;
// A leap day, so a date query on 2012-02-29 is valid; both constants also serve as day id starts
// in item keys.
constexpr int64_t kFeb29 = 1330444800;

// The names the store gives its three files under the base path; tests build full paths with
// dir_.File.
const char kSyncFile[] = "scheduler_synctime.xml";
const char kSetFile[] = "scheduler_set.xml";
const char kDbFile[] = "scheduler_db.xml";

// c1 fills every attribute, c2 only a title so the rest must read as 0 or "", and the SelDay item
// has a day id with no "-end", a negative hour and character references in its title.
const char kHandDb[] = R"(<scheduler>
  <cycle cycleid="Day">
    <day dayid="1325347200-0">
      <create createid="c1" rec="r1" paperCol="2" tHour="9" tMin="30" noticeType="1"
              content="Stand-up &amp; &quot;coffee&quot;" title="Daily" repAlert="5"
              noticeEndType="0" tEndHour="0" tEndMin="0" overTime="7" frequency="2"
              monthDay="0" weekDay="0" repeatAbs="x" nextHappenTime="4000000000"
              originTimeHour="0"/>
      <create createid="c2" title="only a title"/>
    </day>
  </cycle>
  <cycle cycleid="SelDay">
    <day dayid="1330444800"><create createid="leap" tHour="-1" title="&#x95F0;&#x65E5;"/></day>
  </cycle>
</scheduler>
)";

// EXPECT rather than ASSERT: a missing file fails the test but yields "" so the comparison that
// follows still runs.
std::string Read(const std::string& path) {
  std::string text;
  EXPECT_TRUE(qbase::ReadFileToString(path, &text)) << path;
  return text;
}

class SchedulerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // SetBasePath keeps only the directory part of its argument, so the trailing "/" makes the
    // temporary directory itself the base.
    store_.SetBasePath(dir_.path() + "/");
  }

  // The default tag 77 is nonzero; a tag of 0 would make Load delete the item file and start
  // empty.
  void WriteHandFiles(const std::string& timetag = "77") {
    dir_.Write(kSyncFile, "<synctime timetag=\"" + timetag + "\"/>");
    dir_.Write(kSetFile,
               "<schedulerset acceptnoticetype=\"1\" noticefriendbirthday=\"2\" "
               "updatetime=\"3000000000\" soundalert=\"4\" popuframealert=\"5\"/>\n");
    dir_.Write(kDbFile, kHandDb);
  }

  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    std::vector<Property> items;
    for (int d = 1; d <= 31; ++d) {
      items.clear();
      store_.GetItemsOfDay("2012-03-" + std::to_string(d), &items);
      for (const Property& p : items) keys.push_back(p.GetString(kSchedTagKey));
    }
    return keys;
  }

  TempDir dir_;
  SchedulerStore store_;
};

TEST_F(SchedulerStoreTest, ReadsHandWrittenFiles) {
  WriteHandFiles();
  store_.Load();
  ASSERT_TRUE(store_.IsLoaded());
  // The tag comes from the sync time file; a missing or zero tag would have emptied the items.
  EXPECT_EQ(77u, store_.GetSyncTimeTag());
  const SchedulerSettings settings = store_.GetSettings();
  EXPECT_EQ(1u, settings.acceptnoticetype);
  EXPECT_EQ(2u, settings.noticefriendbirthday);
  // 3000000000 is above the signed 32-bit range, so this checks the settings are read as unsigned.
  EXPECT_EQ(3000000000u, settings.updatetime);
  EXPECT_EQ(4u, settings.soundalert);
  EXPECT_EQ(5u, settings.popuframealert);

  StrProperty c1;
  // Keys are kind, day id and create id joined by ':'; the "Day" cycle answers to kind 5.
  ASSERT_TRUE(store_.GetItem("5:1325347200-0:c1", &c1));
  // The record's leading text is the key itself.
  EXPECT_EQ("5:1325347200-0:c1", c1.str());
  const Property::PropertyMap expected = {
      {0x014A0001, "5:1325347200-0:c1"},
      {0x014A0003, "r1"},
      {0x014A0004, "2"},
      {0x014A0005, "5"},
      {0x014A0006, "1325347200"},
      {0x014A0007, "0"},
      {0x014A0008, "9"},
      {0x014A0009, "30"},
      {0x014A000A, "1"},
      {0x014A000B, "Stand-up & \"coffee\""},
      {0x014A0014, "0"},
      {0x014A0015, "0"},
      {0x014A0016, "0"},
      {0x014A0017, "7"},
      {0x014A0018, "2"},
      {0x014A0019, "0"},
      {0x014A001A, "0"},
      {0x014A001B, "Daily"},
      {0x014A001C, "5"},
      {0x014A001D, "x"},
      {0x014A001F, "4000000000"},
      {0x014A0020, "0"},
  };
  // Whole-map equality: every listed field must be there with exactly this text, and no other
  // field; the content shows &amp; and &quot; turned back into plain characters.
  EXPECT_EQ(expected, c1.props());

  // Missing attributes read as 0 and "".
  StrProperty c2;
  ASSERT_TRUE(store_.GetItem("5:1325347200-0:c2", &c2));
  EXPECT_EQ("only a title", c2.GetString(kSchedTagTitle));
  EXPECT_EQ("0", c2.GetString(kSchedTagHour));
  EXPECT_EQ("0", c2.GetString(kSchedTagNextHappenTime));
  // Numeric fields default to "0" but text fields to "".
  EXPECT_EQ("", c2.GetString(kSchedTagContent));

  StrProperty leap;
  // The "SelDay" cycle answers to kind 1.
  ASSERT_TRUE(store_.GetItem("1:1330444800:leap", &leap));
  // The character references in the file must come back as these UTF-8 bytes.
  EXPECT_EQ("\xE9\x97\xB0\xE6\x97\xA5", leap.GetString(kSchedTagTitle));
  // A negative hour survives reading, so hours are parsed as signed.
  EXPECT_EQ("-1", leap.GetString(kSchedTagHour));
  // With no "-end" in the day id, the range end equals the start, 1330444800.
  EXPECT_EQ("1330444800", leap.GetString(kSchedTagDayEnd));

  EXPECT_FALSE(store_.GetItem("5:1325347200-0:c3", &c2));
  // The right day and create id under the wrong kind: kind 6 has no cycle node here.
  EXPECT_FALSE(store_.GetItem("6:1325347200-0:c1", &c2));
  // Kind 9 lies outside 0..7, so the lookup fails whatever the nodes hold.
  EXPECT_FALSE(store_.GetItem("9:1325347200-0:c1", &c2));
}

TEST_F(SchedulerStoreTest, WritesTheDocumentsByName) {
  WriteHandFiles();
  store_.Load();
  ASSERT_TRUE(store_.SaveAll());

  const std::string db = Read(dir_.File(kDbFile));
  // The item file starts straight with its root element, with no XML declaration before it.
  EXPECT_EQ('<', db[0]);
  EXPECT_EQ(std::string::npos, db.find("<?xml")) << "no declaration";
  const char kExpectedDb[] = R"(<scheduler>
  <cycle cycleid="Day">
    <day dayid="1325347200-0">
      <create createid="c1" rec="r1" paperCol="2" tHour="9" tMin="30" noticeType="1"
              content="Stand-up &amp; &quot;coffee&quot;" title="Daily" repAlert="5"
              noticeEndType="0" tEndHour="0" tEndMin="0" overTime="7" frequency="2"
              monthDay="0" weekDay="0" repeatAbs="x" nextHappenTime="4000000000"
              originTimeHour="0"/>
      <create createid="c2" rec="" paperCol="0" tHour="0" tMin="0" noticeType="0"
              content="" title="only a title" repAlert="0" noticeEndType="0" tEndHour="0"
              tEndMin="0" overTime="0" frequency="0" monthDay="0" weekDay="0" repeatAbs=""
              nextHappenTime="0" originTimeHour="0"/>
    </day>
  </cycle>
  <cycle cycleid="SelDay">
    <day dayid="1330444800">
      <create createid="leap" rec="" paperCol="0" tHour="-1" tMin="0" noticeType="0"
              content="" title="&#x95F0;&#x65E5;" repAlert="0" noticeEndType="0" tEndHour="0"
              tEndMin="0" overTime="0" frequency="0" monthDay="0" weekDay="0" repeatAbs=""
              nextHappenTime="0" originTimeHour="0"/>
    </day>
  </cycle>
</scheduler>)";
  // Compared as canonical forms, so whitespace between elements may differ, but element order,
  // attribute order and values must match; c2 is now written with every attribute at its 0 or ""
  // default.
  EXPECT_EQ(CanonicalXml(kExpectedDb), CanonicalXml(db));
  EXPECT_EQ(CanonicalXml("<schedulerset acceptnoticetype=\"1\" noticefriendbirthday=\"2\" "
                         "updatetime=\"3000000000\" soundalert=\"4\" popuframealert=\"5\"/>"),
            CanonicalXml(Read(dir_.File(kSetFile))));
  EXPECT_EQ(CanonicalXml("<synctime timetag=\"77\"/>"), CanonicalXml(Read(dir_.File(kSyncFile))));

  // Private files, and no temporary left beside them.
  for (const char* name : {kDbFile, kSetFile, kSyncFile}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir_.File(name).c_str(), &st)) << name;
    EXPECT_EQ(0600u, st.st_mode & 0777) << name;
  }
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  // Exactly the three files: any temporary left behind by the replace-and-rename would make this
  // count larger.
  EXPECT_EQ(3, entries);
}

TEST_F(SchedulerStoreTest, WriteThenReadKeepsEveryField) {
  WriteHandFiles();
  store_.Load();
  // The title holds every character XML must escape; hour 23 and minute 59 are the top of their
  // ranges, and the frequency is 3.
  SchedulerItem odd = MakeItem("odd <&>\"'", 23, 59, 3);
  odd.content = "line one\nline two\ttab \xE4\xBD\xA0\xE5\xA5\xBD";
  odd.repeatAbs = "  spaced  ";
  // Extremes of each field type: the largest unsigned value, a negative month day, and the largest
  // signed 32-bit value.
  odd.nextHappenTime = 0xFFFFFFFFu;
  odd.monthDay = -1;
  odd.weekDay = 0x7F;
  odd.originTimeHour = 2147483647;
  ASSERT_TRUE(store_.AddOrUpdateItem(MakeRecord(kCycleWeek, DayId(kFeb29, 0), odd)));
  // Aggregate order follows the struct: updatetime 9, soundalert 8, popuframealert 7,
  // acceptnoticetype 6, noticefriendbirthday 5.
  store_.SetSettings({9, 8, 7, 6, 5});
  // Nonzero, so the second store's Load keeps the items; it also checks the unsigned range near
  // its top.
  store_.SetSyncTimeTag(0xFFFFFFFEu);
  ASSERT_TRUE(store_.SaveAll());

  SchedulerStore again;
  again.SetBasePath(dir_.path() + "/");
  again.Load();
  EXPECT_EQ(0xFFFFFFFEu, again.GetSyncTimeTag());
  EXPECT_EQ((SchedulerSettings{9, 8, 7, 6, 5}), again.GetSettings());
  // The three hand-written keys plus the new one must read back as equal records from both stores.
  for (const std::string& key :
       {std::string("5:1325347200-0:c1"), std::string("5:1325347200-0:c2"),
        std::string("1:1330444800:leap"), MakeSchedulerKey(kCycleWeek, DayId(kFeb29, 0), odd.createid)}) {
    StrProperty a, b;
    ASSERT_TRUE(store_.GetItem(key, &a)) << key;
    ASSERT_TRUE(again.GetItem(key, &b)) << key;
    EXPECT_EQ(a, b) << key;
  }
  // The second store writes the same documents.
  const std::string db = Read(dir_.File(kDbFile));
  const std::string set = Read(dir_.File(kSetFile));
  // A fresh store saving what it loaded must produce the same canonical documents as the first
  // store did.
  ASSERT_TRUE(again.SaveAll());
  EXPECT_EQ(CanonicalXml(db), CanonicalXml(Read(dir_.File(kDbFile))));
  EXPECT_EQ(CanonicalXml(set), CanonicalXml(Read(dir_.File(kSetFile))));
}

TEST_F(SchedulerStoreTest, LoadRules) {
  struct Case {
    const char* name;
    const char* sync;  // null: no file
    bool settings;
    const char* db;
    uint32_t tag;
    // 47 is the count the hand-written items give over March 2012; 0 means the store came up
    // empty.
    size_t items;      // items listed in March 2012
    bool db_kept;      // the item file still exists after Load
  };
  const std::vector<Case> cases = {
      {"synced", "<synctime timetag=\"77\"/>", true, kHandDb, 77, 47, true},
      {"no sync time file: items deleted", nullptr, true, kHandDb, 0, 0, false},
      {"sync time 0: items deleted", "<synctime timetag=\"0\"/>", true, kHandDb, 0, 0, false},
      {"sync time without its attribute", "<synctime/>", true, kHandDb, 0, 0, false},
      {"damaged sync time keeps the items", "<synctime timetag=", true, kHandDb, 0, 47, true},
      {"no settings file resets the tag", "<synctime timetag=\"77\"/>", false, kHandDb, 0, 47,
       true},
      {"damaged items: empty, tag 0, file left", "<synctime timetag=\"77\"/>", true,
       "<scheduler><cycle", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.sync) dir.Write(kSyncFile, c.sync);
    if (c.settings) dir.Write(kSetFile, "<schedulerset updatetime=\"3\"/>");
    // Every case writes an item file, so db_kept tells whether Load deleted it.
    dir.Write(kDbFile, c.db);
    SchedulerStore store;
    store.SetBasePath(dir.path() + "/");
    store.Load();
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(c.tag, store.GetSyncTimeTag());
    EXPECT_EQ(c.settings ? 3u : 0u, store.GetSettings().updatetime);
    size_t listed = 0;
    std::vector<Property> items;
    for (int d = 1; d <= 31; ++d) {
      items.clear();
      store.GetItemsOfDay("2012-03-" + std::to_string(d), &items);
      listed += items.size();
    }
    // A damaged sync time file still yields tag 0 but keeps the 47 items, whereas a missing or
    // zero tag empties the store.
    EXPECT_EQ(c.items, listed);
    EXPECT_EQ(c.db_kept, qbase::FilePathExists(dir.File(kDbFile), false));
  }
}

TEST_F(SchedulerStoreTest, NothingWorksBeforeLoad) {
  // The files exist on disk but Load has not run, so every call below must refuse or do nothing.
  WriteHandFiles();
  const StrProperty record = MakeRecord(kCycleDay, DayId(kJan1), MakeItem("a"));
  EXPECT_FALSE(store_.AddOrUpdateItem(record));
  StrProperty out;
  EXPECT_FALSE(store_.GetItem("5:1325347200-0:c1", &out));
  std::vector<Property> items;
  std::vector<uint32_t> days;
  EXPECT_FALSE(store_.GetItemsOfDay("2012-03-01", &items));
  EXPECT_FALSE(store_.GetItemsOfMonth("2012-03-01", &days));
  EXPECT_FALSE(store_.HasItemsOnDate(2012, 3, 1));
  store_.RemoveItemByKey("5:1325347200-0:c1");
  store_.Load();
  // The earlier remove did nothing because the store was not loaded, so after Load c1 is still
  // there.
  EXPECT_TRUE(store_.GetItem("5:1325347200-0:c1", &out)) << "the early remove did nothing";
}

TEST_F(SchedulerStoreTest, KeyRewrites) {
  // With no files there is no sync time tag, so Load starts empty; deleting the absent item file
  // does no harm.
  store_.Load();  // no files: empty
  struct Case {
    const char* name;
    std::string key;
    int kind;                    // field 5; -1: absent
    const char* notice_end_type;  // field 20; null: absent
    std::string stored;          // "" = refused
  };
  // The decimal start of 2012-01-01, used to build each key below.
  const std::string s = std::to_string(kJan1);
  const std::vector<Case> cases = {
      {"kept", "5:" + s + "-0:a", 5, "1", "5:" + s + "-0:a"},
      {"an end is kept while noticeEndType is set", "5:" + s + "-1330444800:a", 5, "2",
       "5:" + s + "-1330444800:a"},
      {"absent noticeEndType keeps the key", "5:" + s + "-7:a", 5, nullptr, "5:" + s + "-7:a"},
      {"noticeEndType 0: one-digit end becomes 0", "5:" + s + "-7:a", 5, "0", "5:" + s + "-0:a"},
      {"noticeEndType 0: a long end becomes 0", "5:" + s + "-1330444800:a", 5, "0",
       "5:" + s + "-0:a"},
      {"noticeEndType 0: a lone start gets an open end", "1:" + s + ":a", 1, "0",
       "1:" + s + "-0:a"},
      {"the server key's user is cut", "6:" + s + "-0:b:alice@demo.zem", 6, "1", "6:" + s + "-0:b"},
      {"the kind comes from field 5", "5:" + s + "-0:c", 7, "1", "7:" + s + "-0:c"},
      {"kind 8 refused", "5:" + s + "-0:a", 8, "1", ""},
      {"kind -1 refused", "5:" + s + "-0:a", -1, "1", ""},
      {"empty key refused", "", 5, "1", ""},
      {"empty day id refused", "5::a", 5, "1", ""},
      {"empty create id refused", "5:" + s + ":", 5, "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Property fields;
    // The create id in these fields is ignored: the stored key takes its create id from the
    // record's leading text.
    ItemToProperty(MakeItem("ignored"), &fields);
    // Field 5 sets the kind, and it wins over the kind written in the key, as the case that turns
    // 5 into 7 shows.
    if (c.kind >= 0) fields.SetInt32(kSchedTagCycle, c.kind);
    if (c.notice_end_type)
      fields.SetString(kSchedTagNoticeEndType, c.notice_end_type);
    else
      fields.Erase(kSchedTagNoticeEndType);
    std::string stored;
    // The add succeeds exactly when a stored key is expected, and an empty expected key marks a
    // refusal.
    EXPECT_EQ(!c.stored.empty(), store_.AddOrUpdateItem(StrProperty(c.key, fields), &stored));
    if (c.stored.empty()) continue;
    EXPECT_EQ(c.stored, stored);
    StrProperty out;
    EXPECT_TRUE(store_.GetItem(c.stored, &out));
    // The key the store reports is the one GetItem finds and writes into field 1.
    EXPECT_EQ(c.stored, out.GetString(kSchedTagKey));
  }
}

TEST_F(SchedulerStoreTest, UpdateOverwritesAndRemovePrunesEmptyNodes) {
  store_.Load();
  const std::string day = DayId(kJan1, 0);
  SchedulerItem a = MakeItem("a");
  ASSERT_TRUE(store_.AddOrUpdateItem(MakeRecord(kCycleDay, day, a)));
  ASSERT_TRUE(store_.AddOrUpdateItem(MakeRecord(kCycleDay, day, MakeItem("b"))));
  ASSERT_TRUE(store_.AddOrUpdateItem(MakeRecord(kCycleWeek, day, MakeItem("w"))));
  a.title = "renamed";
  // Same kind, day and create id as the first add, so this overwrites the existing item instead of
  // adding a second one.
  ASSERT_TRUE(store_.AddOrUpdateItem(MakeRecord(kCycleDay, day, a)));
  ASSERT_TRUE(store_.SaveItems());
  // MakeItem titles are "t-" plus the create id; no "t-a" in the file shows the old title was
  // replaced.
  EXPECT_EQ(CanonicalXml(Read(dir_.File(kDbFile))).find("t-a"), std::string::npos);
  StrProperty out;
  ASSERT_TRUE(store_.GetItem(MakeSchedulerKey(kCycleDay, day, "a"), &out));
  EXPECT_EQ("renamed", out.GetString(kSchedTagTitle));

  // Removing a missing key, or one in a missing node, does nothing.
  store_.RemoveItemByKey(MakeSchedulerKey(kCycleDay, day, "zz"));
  store_.RemoveItemByKey(MakeSchedulerKey(kCycleMonth, day, "a"));
  store_.RemoveItemByKey("nonsense");
  // RemoveItem goes only by the leading text; the empty field set does not matter.
  store_.RemoveItem(StrProperty(MakeSchedulerKey(kCycleDay, day, "a"), Property()));
  // The trailing ":"-separated segment is cut as in AddOrUpdateItem, so this removes b, the Day
  // cycle's last item.
  store_.RemoveItemByKey(MakeSchedulerKey(kCycleDay, day, "b") + ":alice@demo.zem");
  ASSERT_TRUE(store_.SaveItems());
  // The Day cycle is gone with its last item; the Week cycle stays.
  std::string written = CanonicalXml(Read(dir_.File(kDbFile)));
  // The document must begin with the Week cycle, proving the emptied Day cycle and its day node
  // were pruned.
  EXPECT_EQ(0u, written.find("<scheduler><cycle cycleid=[Week]><day dayid=[" + day +
                             "]><create createid=[w]"))
      << written;
  EXPECT_EQ(std::string::npos, written.find("cycleid=[Day]"));
  store_.RemoveItemByKey(MakeSchedulerKey(kCycleWeek, day, "w"));
  ASSERT_TRUE(store_.SaveItems());
  // Removing the last item prunes every node, leaving only the root element.
  EXPECT_EQ("<scheduler></scheduler>", CanonicalXml(Read(dir_.File(kDbFile))));
}

TEST_F(SchedulerStoreTest, NoBasePathKeepsEverythingInMemory) {
  SchedulerStore store;
  EXPECT_EQ("", store.FilePath(SchedulerStore::kItemsFile));
  store.Load();
  // nullopt gives a day id with no "-end": just "1325347200".
  ASSERT_TRUE(store.AddOrUpdateItem(MakeRecord(kCycleSelDay, DayId(kJan1, std::nullopt),
                                               MakeItem("m"))));
  EXPECT_FALSE(store.SaveAll());
  EXPECT_TRUE(store.HasItemsOnDate(2012, 1, 1));
  // The fixture's store, which has a base path, joins its directory with the settings file's name.
  EXPECT_EQ(dir_.File(kSetFile), store_.FilePath(SchedulerStore::kSettingsFile));
  // Ties the kJan1 constant to the independently computed UTC+8 midnight.
  EXPECT_EQ(WallMidnight(2012, 1, 1), kJan1);
}

}  // namespace
