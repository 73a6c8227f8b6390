/*
 * Tests the free page functions, the page-field rule, the toolbar state, the hit search, the
 * highlight cursor, the calendar month and MsgLogPager over a FakeChatHistory. The pager tests
 * build conversations row by row, hand in the count and the (serial, time) list in the order open,
 * setCount, setTimes, and compare each page with an offset read done directly on the fake, the
 * reference every range read must equal. Tests that depend on local days pin the zone with
 * PinnedZone.
 */
#include "ui/msglog/msg_log_pager.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <string>
#include <vector>

#include "ui/testing/seam_fakes.h"
#include "ui/util/vela_util.h"

namespace {

using namespace msglog;
using zem_test::FakeChatHistory;

// Sets the app's zone for a scope and on destruction restores a default QTimeZone, not any zone
// pinned outside it.
class PinnedZone {
 public:
  explicit PinnedZone(const char* iana) { VELAUtil::setTimeZone(QTimeZone(iana)); }
  ~PinnedZone() { VELAUtil::setTimeZone(QTimeZone()); }
};

// A local wall-clock time in the pinned zone as a core time, built as StartOfLocalDay builds
// midnight.
int64_t At(int y, int mo, int d, int h, int mi, int s = 0) {
  const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), VELAUtil::timeZone());
  return VELAUtil::fromDateTime(t).ToInternalValue();
}

// Counts one above a multiple of twenty show page 0 shrinking to a single message while the newest
// page stays full.
TEST(MsgLogPagesTest, PagesOffsetsAndRangesByCount) {
  const struct {
    uint64_t count, pages;
    uint64_t oldest_first, oldest_last;  // index range of page 0
    uint64_t newest_first, newest_last;  // of the last page
  } cases[] = {
      {1, 1, 0, 0, 0, 0},
      {20, 1, 0, 19, 0, 19},
      {21, 2, 0, 0, 1, 20},  // the oldest page holds the remainder
      {40, 2, 0, 19, 20, 39},
      {200000, 10000, 0, 19, 199980, 199999},
      {200001, 10001, 0, 0, 199981, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(PageCount(c.count), c.pages);
    // The newest page reads from offset 0; page 0 skips twenty for every other page.
    EXPECT_EQ(OffsetOfPage(c.count, c.pages - 1), 0u);
    EXPECT_EQ(OffsetOfPage(c.count, 0), (c.pages - 1) * kPageSize);
    const auto oldest = IndexRangeOfPage(c.count, 0);
    const auto newest = IndexRangeOfPage(c.count, c.pages - 1);
    ASSERT_TRUE(oldest && newest);
    EXPECT_EQ(*oldest, std::make_pair(c.oldest_first, c.oldest_last));
    EXPECT_EQ(*newest, std::make_pair(c.newest_first, c.newest_last));
    // Every message is on the page its index names, and on no other.
    for (uint64_t i : {uint64_t{0}, c.count / 2, c.count - 1}) {
      const auto range = IndexRangeOfPage(c.count, PageOfIndex(c.count, i));
      ASSERT_TRUE(range);
      EXPECT_LE(range->first, i);
      EXPECT_GE(range->second, i);
    }
    // A page equal to the page count lies past the end.
    EXPECT_FALSE(IndexRangeOfPage(c.count, c.pages));
  }
  // Zero messages still give one page, but that page has no index range.
  EXPECT_EQ(PageCount(0), 1u);
  EXPECT_FALSE(IndexRangeOfPage(0, 0));
}

TEST(MsgLogPagesTest, IndexOfMomentAndSerial) {
  const std::vector<MsgLogItem> times = {{5, 100}, {7, 200}, {9, 200}, {12, 300}};
  const struct {
    int64_t moment;
    uint64_t index;
  } moments[] = {
      {50, 0},   // before the first
      {100, 0},  // on the first
      {150, 1},  // an empty stretch: the next message
      {200, 1},  // the first of two at that moment
      {250, 3},
      {300, 3},  // on the last
      {999, 3},  // after the last
  };
  for (const auto& m : moments) EXPECT_EQ(IndexOfMoment(times, m.moment), m.index) << m.moment;
  EXPECT_EQ(IndexOfMoment({}, 100), 0u);

  const struct {
    int64_t serial;
    uint64_t index;
  } serials[] = {{5, 0}, {9, 2}, {12, 3}, {1, 0}, {8, 2}, {99, 3}};
  for (const auto& s : serials) EXPECT_EQ(IndexOfSerial(times, s.serial), s.index) << s.serial;
  EXPECT_EQ(IndexOfSerial({}, 5), 0u);
}

// Lines follow the local day, so an hour skipped or repeated by daylight saving must neither add
// nor drop one.
TEST(MsgLogPagesTest, DateLinesFollowTheLocalDayAcrossMidnightAndDaylightSaving) {
  PinnedZone zone("Europe/Berlin");
  // 2026-03-29: clocks go from 02:00 to 03:00; 2026-10-25: from 03:00 to
  // 02:00, so 02:30 happens twice on the same day.
  const std::vector<int64_t> times = {
      At(2026, 3, 28, 23, 59, 59), At(2026, 3, 29, 0, 0, 0), At(2026, 3, 29, 1, 59),
      At(2026, 3, 29, 3, 0),       At(2026, 10, 25, 2, 30),  At(2026, 10, 25, 2, 30) + 3600LL * 1000000,
      At(2026, 10, 25, 23, 59),    At(2026, 10, 26, 0, 0),
  };
  // Lines fall on the first row, the midnight row, the first row of the autumn day and the next
  // midnight; the repeated hour stays on its day.
  EXPECT_EQ(DateLines(times),
            (std::vector<bool>{true, true, false, false, true, false, false, true}));
  EXPECT_TRUE(DateLines({}).empty());
  // The same instant is another day in another zone.
  const int64_t late = At(2026, 3, 28, 23, 30);
  // One hour after |late| crosses local midnight here; in a zone far enough ahead both instants
  // share a day.
  EXPECT_EQ(DateLines({late, late + 3600LL * 1000000}), (std::vector<bool>{true, true}));
  {
    PinnedZone shanghai("Asia/Shanghai");
    EXPECT_EQ(DateLines({late, late + 3600LL * 1000000}), (std::vector<bool>{true, false}));
  }
}

TEST(MsgLogPagesTest, StartOfLocalDayOnADaySkippingMidnight) {
  // Santiago skipped 2022-09-11 00:00-01:00.
  PinnedZone zone("America/Santiago");
  // The day's first hour does not exist, so its start is the first moment that does.
  const int64_t start = StartOfLocalDay(2022, 9, 11);
  const QDateTime shown = VELAUtil::toDateTime(qbase::Time::FromInternalValue(start));
  EXPECT_EQ(shown.date(), QDate(2022, 9, 11));
  EXPECT_EQ(shown.time(), QTime(1, 0));
  // The gap to the next day's start is the day's length: 23 hours, because an hour is skipped.
  EXPECT_EQ(StartOfLocalDay(2022, 9, 12) - start, 23LL * 3600 * 1000000);
}

TEST(MsgLogPagesTest, PageFieldRule) {
  const struct {
    const char* text;
    bool accepted;
    std::optional<uint64_t> index;  // with 30 pages
  } cases[] = {
      {"", true, std::nullopt},
      {"0", true, std::nullopt},
      {"1", true, 0},
      {"30", true, 29},
      {"31", true, std::nullopt},  // beyond the last page
      {"12a", false, std::nullopt},
      {"012", false, std::nullopt},
      {"00", false, std::nullopt},
      {"-1", false, std::nullopt},
      {" 1", false, std::nullopt},
      {"\xEF\xBC\x91", false, std::nullopt},  // full-width digit one
      {"1234567890123456789012345", true, std::nullopt},  // 25 digits
  };
  // Each text is checked as typed (kept or put back) and on return with 30 pages; the 25 digits
  // pass the pattern but are too big to read.
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(IsAcceptedPageText(text), c.accepted) << c.text;
    EXPECT_EQ(PageIndexOfFieldText(text, 30), c.index) << c.text;
  }
}

// Each state lists the page field, then calendar, first, previous, next and last.
TEST(MsgLogPagesTest, ToolbarState) {
  const struct {
    uint64_t count;
    int type;
    uint64_t page, pages;
    ToolbarState state;
  } cases[] = {
      // No messages: one page, nothing to press, no calendar.
      {0, MsgLogPager::kPerson, 0, 1, {"1", false, false, false, false, false}},
      {20, MsgLogPager::kPerson, 0, 1, {"1", true, false, false, false, false}},
      {21, MsgLogPager::kTeam, 1, 2, {"2", true, true, true, false, false}},
      {21, MsgLogPager::kTeam, 0, 2, {"1", true, false, false, true, true}},
      {100, MsgLogPager::kFiles, 2, 5, {"3", true, true, true, true, true}},
      // A notice: one page, no calendar.
      {1, MsgLogPager::kBroadcast, 0, 1, {"1", false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToolbarFor(c.count, c.type, c.page, c.pages), c.state) << c.count << " " << c.page;
  }
}

TEST(MsgLogPagesTest, HitsAndMarker) {
  const struct {
    const char* text;
    const char* word;
    std::vector<std::pair<int, int>> hits;
  } cases[] = {
      {"ab AB aB", "AB", {{0, 2}, {3, 2}, {6, 2}}},
      {"aaaa", "aa", {{0, 2}, {2, 2}}},  // each search starts after the previous hit
      {"nothing", "zz", {}},
      {"any", "", {}},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0", "\xE4\xBD\xA0", {{0, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindHits(QString::fromUtf8(c.text), QString::fromUtf8(c.word)), c.hits) << c.text;
  }

  // The marker must not move until setIndex picks a range and must stop at both ends without
  // wrapping.
  HighLightedMarker marker;
  EXPECT_FALSE(marker.next());
  marker.addHighLightRange(0, 2);
  marker.addHighLightRange(5, 2);
  EXPECT_FALSE(marker.next()) << "no current hit";
  marker.setIndex(0);
  EXPECT_FALSE(marker.previous());
  EXPECT_TRUE(marker.next());
  EXPECT_EQ(marker.index(), 1);
  EXPECT_FALSE(marker.next()) << "the last hit of the page does not move";
  EXPECT_TRUE(marker.previous());
  marker.clearHighLightedData();
  EXPECT_EQ(marker.index(), -1);
  EXPECT_TRUE(marker.highLighted().empty());
}

TEST(MsgLogCalendarMonthTest, MonthsAndLimits) {
  const struct {
    int year, month;
    int days, first_column;  // 0 Sunday
  } cases[] = {
      {2024, 2, 29, 4},  // leap February starts on a Thursday
      {2023, 2, 28, 3},
      {2000, 2, 29, 2},
      {2100, 2, 28, 1},  // not a leap year
      {1901, 1, 31, 2},
      {2100, 12, 31, 3},
      {2026, 11, 30, 0},
      {2026, 13, 31, 2},  // 13 is December
      {2026, 0, 31, 4},   // 0 is January
  };
  for (const auto& c : cases) {
    MsgLogCalendarMonth month;
    ASSERT_TRUE(month.load(c.year, c.month)) << c.year;
    EXPECT_EQ(month.days(), c.days) << c.year << "-" << c.month;
    EXPECT_EQ(month.firstColumn(), c.first_column) << c.year << "-" << c.month;
    EXPECT_EQ(month.cellOfDay(1), std::make_pair(0, c.first_column));
    const auto [row, column] = month.cellOfDay(month.days());
    EXPECT_LT(row, 6);
    EXPECT_EQ(column, (c.first_column + month.days() - 1) % 7);
  }

  MsgLogCalendarMonth month;
  EXPECT_FALSE(month.load(1900, 12));
  EXPECT_FALSE(month.load(2101, 1));
  ASSERT_TRUE(month.load(2100, 12));
  EXPECT_FALSE(month.nextMonth()) << "December 2100 is the last month";
  EXPECT_EQ(month.year(), 2100);
  EXPECT_EQ(month.month(), 12);
  ASSERT_TRUE(month.load(1901, 1));
  EXPECT_FALSE(month.previousMonth());
  ASSERT_TRUE(month.load(2025, 12));
  EXPECT_TRUE(month.nextMonth());
  EXPECT_EQ(std::make_pair(month.year(), month.month()), std::make_pair(2026, 1));
  EXPECT_TRUE(month.previousMonth());
  EXPECT_EQ(std::make_pair(month.year(), month.month()), std::make_pair(2025, 12));
}

// ---------------------------------------------------------------- pager

class MsgLogPagerTest : public ::testing::Test {
 protected:
  // |n| messages with bob, one a minute from |start|, with other rows
  // (another peer, a team) between them.
  void AddChat(int n, int64_t start = 13300000000000000) {
    // Every seventh message is copied to another peer and to a team, so reads for this peer must
    // filter by id and type; senders alternate and body "m<i>" names index i.
    for (int i = 0; i < n; ++i) {
      HistoryRecord row;
      row.id = "bob";
      row.msg_from_uid = i % 2 ? "bob" : "me";
      row.msg_body = "m" + std::to_string(i);
      row.msg_time = start + int64_t{i} * 60 * 1000000;
      history_.Add(row);
      if (i % 7 == 0) {
        HistoryRecord other = row;
        other.id = "carol";
        history_.Add(other);
        other.id = "team1";
        other.msg_type = kHistoryTypeTeam;
        history_.Add(other);
      }
    }
  }
  // The fake's (serial, time) pairs as the list setTimes takes.
  std::vector<MsgLogItem> Times(const std::string& id, uint32_t type, bool files) {
    std::vector<MsgLogItem> out;
    for (auto [s, t] : history_.times(id, type, files)) out.push_back({s, t});
    return out;
  }
  std::vector<std::string> Bodies(const MsgLogPager& pager) {
    std::vector<std::string> out;
    for (const auto& row : pager.rows()) out.push_back(row.msg_body);
    return out;
  }
  // The page as read by offset, newest first, turned oldest first.
  std::vector<HistoryRecord> OffsetPage(const std::string& id, uint32_t type, uint64_t count,
                                        uint64_t page) {
    // The reference page: the newest-first offset read, reversed to oldest first like pager rows.
    auto rows = history_.page(id, type, 20, static_cast<int>(OffsetOfPage(count, page)),
                              ChatHistory::Order::kNewestFirst);
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  // Declared before pager_, so the history the pager refers to is constructed first.
  FakeChatHistory history_;
  MsgLogPager pager_{history_};
};

TEST_F(MsgLogPagerTest, OpensOnTheNewestTwentyBeforeTheListComes) {
  // For every size, one page until setCount, then the newest page, which stays shown after the
  // list.
  for (int n : {0, 1, 20, 21, 45}) {
    SCOPED_TRACE(n);
    history_.rows.clear();
    AddChat(n);
    pager_.open(MsgLogPager::kPerson, "bob");
    EXPECT_FALSE(pager_.countKnown());
    EXPECT_EQ(pager_.pages(), 1u) << "the newest page stands alone until the count comes";
    // Page 1 does not exist while there is one page, so it is refused outright, not parked.
    EXPECT_FALSE(pager_.jumpToPage(1));
    // No jump is parked, so the count reads nothing.
    EXPECT_FALSE(pager_.setCount(history_.count("bob", kHistoryTypeChat)));
    EXPECT_EQ(pager_.count(), static_cast<uint64_t>(n));
    EXPECT_EQ(pager_.page(), pager_.pages() - 1);
    const size_t shown = std::min(n, 20);
    ASSERT_EQ(pager_.rows().size(), shown);
    if (n > 0) {
      EXPECT_EQ(pager_.rows().back().msg_body, "m" + std::to_string(n - 1));
      EXPECT_EQ(pager_.maxSerial(), pager_.rows().back().serial);
      EXPECT_EQ(pager_.minSerial(), pager_.rows().front().serial);
    }
    EXPECT_FALSE(pager_.setTimes(Times("bob", kHistoryTypeChat, false)));
    EXPECT_EQ(pager_.page(), pager_.pages() - 1);
    // With 21 messages the oldest page holds the single remainder.
    if (n == 21) {
      ASSERT_TRUE(pager_.jumpToPage(0));
      EXPECT_EQ(Bodies(pager_), std::vector<std::string>{"m0"}) << "the oldest page holds one";
    }
  }
}

TEST_F(MsgLogPagerTest, PagesByRangeEqualTheOffsetRead) {
  // 205 messages make eleven pages, the oldest holding five; every range read must match the
  // offset read row for row.
  AddChat(205);
  pager_.open(MsgLogPager::kPerson, "bob");
  pager_.setTimes(Times("bob", kHistoryTypeChat, false));
  ASSERT_EQ(pager_.pages(), 11u);
  for (uint64_t page = 0; page < pager_.pages(); ++page) {
    ASSERT_TRUE(pager_.jumpToPage(page));
    EXPECT_EQ(pager_.rows(), OffsetPage("bob", kHistoryTypeChat, 205, page)) << page;
  }
  // A page past the end is refused and the shown page stays.
  EXPECT_FALSE(pager_.jumpToPage(11));
  EXPECT_EQ(pager_.page(), 10u);
}

TEST_F(MsgLogPagerTest, AFarPageOrADayWaitsForTheList) {
  AddChat(3000);
  pager_.open(MsgLogPager::kPerson, "bob");
  // Before the count, any other page waits; the count lets a near one go.
  EXPECT_FALSE(pager_.jumpToPage(0));
  EXPECT_FALSE(pager_.setCount(3000));
  const uint64_t far = 0;
  // 149 - 2000 / 20 = 49, whose offset is exactly 2000, the farthest page read by offset.
  const uint64_t near = pager_.pages() - 1 - MsgLogPager::kOffsetReadRows / kPageSize;
  EXPECT_TRUE(pager_.jumpToPage(near)) << "near the newest: read by offset";
  EXPECT_EQ(pager_.rows(), OffsetPage("bob", kHistoryTypeChat, 3000, near));
  // Parking the far page leaves the near page shown until setTimes replays the jump.
  EXPECT_FALSE(pager_.jumpToPage(far));
  EXPECT_TRUE(pager_.pending());
  EXPECT_EQ(pager_.page(), near);
  EXPECT_TRUE(pager_.setTimes(Times("bob", kHistoryTypeChat, false)));
  EXPECT_FALSE(pager_.pending());
  EXPECT_EQ(pager_.page(), far);
  EXPECT_EQ(pager_.rows(), OffsetPage("bob", kHistoryTypeChat, 3000, far));

  // A day asked for before the list comes is shown when it does.
  PinnedZone zone("UTC");
  // Reopening drops the list, so the day jump has to wait again.
  pager_.open(MsgLogPager::kPerson, "bob");
  // The local day of message 1500, one a minute from the start, well inside the conversation.
  const QDate day = VELAUtil::toDateTime(qbase::Time::FromInternalValue(13300000000000000 + 1500LL * 60 * 1000000)).date();
  EXPECT_FALSE(pager_.jumpToDay(day.year(), day.month(), day.day()));
  EXPECT_TRUE(pager_.pending());
  EXPECT_TRUE(pager_.setTimes(Times("bob", kHistoryTypeChat, false)));
  // The expected page follows the pager's own path: moment, then index, then page.
  const uint64_t index = IndexOfMoment(pager_.times(), StartOfLocalDay(day.year(), day.month(), day.day()));
  EXPECT_EQ(pager_.page(), PageOfIndex(3000, index));
  EXPECT_EQ(pager_.rows(), OffsetPage("bob", kHistoryTypeChat, 3000, pager_.page()));
}

// Three days of 3, 3 and 40 messages with one empty day between the first two: 46 rows in pages of
// 6, 20 and 20, so page 1 starts at index 6 and page 2 at 13/20.
TEST_F(MsgLogPagerTest, DayJumps) {
  PinnedZone zone("Asia/Shanghai");
  // Three messages a day on 2026-05-10 and 2026-05-12 (none on the 11th),
  // then 40 on the 13th.
  auto add = [this](int day, int n) {
    for (int i = 0; i < n; ++i) {
      HistoryRecord row;
      row.id = "bob";
      row.msg_from_uid = "bob";
      row.msg_body = std::to_string(day) + "/" + std::to_string(i);
      row.msg_time = At(2026, 5, day, 9, i);
      history_.Add(row);
    }
  };
  add(10, 3);
  add(12, 3);
  add(13, 40);
  pager_.open(MsgLogPager::kPerson, "bob");
  pager_.setTimes(Times("bob", kHistoryTypeChat, false));
  ASSERT_EQ(pager_.pages(), 3u);
  const struct {
    int month, day;
    uint64_t page;
    const char* first_body;
  } cases[] = {
      {4, 1, 0, "10/0"},   // before the first message: the oldest page
      {5, 11, 0, "10/0"},  // an empty day: the page of the next message (12/0)
      {5, 13, 1, "13/0"},  // index 6 starts page 1
      {6, 1, 2, "13/20"},  // after the last: the newest page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    ASSERT_TRUE(pager_.jumpToDay(2026, c.month, c.day));
    EXPECT_EQ(pager_.page(), c.page);
    EXPECT_EQ(pager_.rows().front().msg_body, c.first_body);
  }
  // An empty conversation has nothing to jump to.
  pager_.open(MsgLogPager::kPerson, "nobody");
  // An empty list leaves nothing to jump to and still one page.
  pager_.setTimes({});
  EXPECT_FALSE(pager_.jumpToDay(2026, 5, 10));
  EXPECT_EQ(pager_.pages(), 1u);
}

// Only odd rows are file transfers, so of 25 rows twelve are files, the newest f23; file pages
// read by offset even after the list.
TEST_F(MsgLogPagerTest, FileTransfersAndResets) {
  for (int i = 0; i < 25; ++i) {
    HistoryRecord row;
    row.id = "bob";
    row.msg_from_uid = "me";
    row.msg_subtype = i % 2 ? kHistorySubtypeFile : 0;
    row.msg_body = "f" + std::to_string(i);
    row.msg_param = "10,0";
    row.msg_time = 13300000000000000 + i;
    history_.Add(row);
  }
  pager_.open(MsgLogPager::kFiles, "bob");
  EXPECT_EQ(pager_.rows().size(), 12u) << "the file rows only";
  EXPECT_EQ(pager_.rows().back().msg_body, "f23");
  pager_.setTimes(Times("bob", kHistoryTypeChat, true));
  EXPECT_EQ(pager_.count(), 12u);
  EXPECT_EQ(pager_.pages(), 1u);

  // reset returns to the empty state with the widest serial bounds.
  pager_.reset();
  EXPECT_EQ(pager_.type(), MsgLogPager::kNothing);
  EXPECT_EQ(pager_.count(), 0u);
  EXPECT_EQ(pager_.pages(), 1u);
  EXPECT_EQ(pager_.minSerial(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(pager_.maxSerial(), std::numeric_limits<int64_t>::max());

  // A notice counts as one message with its list loaded, but that list is empty, so a day jump
  // fails.
  pager_.showSingle(MsgLogPager::kBroadcast);
  EXPECT_EQ(pager_.count(), 1u);
  EXPECT_EQ(pager_.pages(), 1u);
  EXPECT_FALSE(pager_.jumpToDay(2026, 1, 1));
}

}  // namespace
