// The history seam against a real core logged in to the stand-in, its
// history opened with the account's user key: pages, serial ranges, ten
// thousand unread rows read in bounded slices, marking read (written on the
// history's own thread), picture states,
// team notices, deletes and the viewer's time lists; and without a core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "base/db/sqlite_db.h"
#include "biz/core/testing/standin_core_test.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/uconf/uconf_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/chat_history_core.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"

namespace {

constexpr int64_t kBase = 13400000000000000LL;  // 2025, µs since 1601

HistoryRecord Chat(const std::string& peer, const std::string& body, int n, bool read = true) {
  HistoryRecord r;
  r.id = peer;
  r.msg_type = kHistoryTypeChat;
  r.msg_from_uid = peer;
  r.msg_from = "From " + peer;
  r.msg_body = body;
  r.msg_font = "Lucida Grande|14";
  r.msg_time = kBase + n * 1000000LL;
  r.read = read;
  return r;
}

std::vector<int64_t> Serials(const std::vector<HistoryRecord>& rows) {
  std::vector<int64_t> out;
  for (const HistoryRecord& r : rows) out.push_back(r.serial);
  return out;
}

class ChatHistoryStandinTest : public zem_test::StandinCoreTest {
 protected:
  void SetUp() override {
    StandinCoreTest::SetUp();
    ASSERT_TRUE(LogIn());
    LoginCore::current().finishLogin(data_dir_.path() + "/");
    ASSERT_TRUE(history().available());
  }
  void TearDown() override {
    StandinCoreTest::TearDown();
    MainThreadHop::instance().Drain();
  }
  ChatHistory& history() { return ChatHistory::current(); }

  zem_test::TempDir data_dir_;
};

TEST_F(ChatHistoryStandinTest, PagesRangesAndWrites) {
  ChatHistory& h = history();
  // bob: 1..5 read, 6..8 unread; carol's and a team row in between.
  std::vector<int64_t> bob;
  int64_t carol = 0;
  for (int i = 1; i <= 8; ++i) {
    bob.push_back(h.insert(Chat("bob@test.zem", "line " + std::to_string(i), i, i <= 5)));
    if (i == 4) carol = h.insert(Chat("carol@test.zem", "other", 40));
  }
  ASSERT_EQ(8u, bob.size());
  for (int64_t serial : bob) ASSERT_GT(serial, 0);
  const HistoryRecord first = *h.bySerial(bob[0]);
  HistoryRecord want = Chat("bob@test.zem", "line 1", 1);
  want.serial = bob[0];
  EXPECT_EQ(want, first);

  using Order = ChatHistory::Order;
  struct Read {
    const char* name;
    std::vector<HistoryRecord> rows;
    std::vector<int64_t> serials;
  } reads[] = {
      {"oldest first", h.page("bob@test.zem", 1, 3, 2, Order::kOldestFirst),
       {bob[2], bob[3], bob[4]}},
      {"newest first", h.page("bob@test.zem", 0, 2, 0, Order::kNewestFirst), {bob[7], bob[6]}},
      {"range", h.serialRange("bob@test.zem", 1, bob[3], bob[5], 10), {bob[3], bob[4], bob[5]}},
      {"range, limited", h.serialRange("bob@test.zem", 0, bob[0], bob[7], 2), {bob[0], bob[1]}},
      {"range of another", h.serialRange("carol@test.zem", 0, bob[0], bob[7], 10), {carol}},
      {"unread", h.unreadBefore("bob@test.zem", 1, std::numeric_limits<int64_t>::max(), 10),
       {bob[7], bob[6], bob[5]}},
  };
  for (const Read& r : reads) EXPECT_EQ(r.serials, Serials(r.rows)) << r.name;
  EXPECT_EQ(8u, h.count("bob@test.zem", 0));
  EXPECT_EQ(3u, h.unreadCount("bob@test.zem", 1));
  EXPECT_EQ(5u, h.readCount("bob@test.zem", 1));
  EXPECT_EQ(bob[7], h.last("bob@test.zem", 0)->serial);

  // The calendar's lists.
  const auto times = h.times("bob@test.zem", 1, false);
  ASSERT_EQ(8u, times.size());
  EXPECT_EQ((std::pair<int64_t, int64_t>{bob[0], kBase + 1000000LL}), times.front());
  EXPECT_TRUE(h.times("bob@test.zem", 1, true).empty());
  EXPECT_EQ(31u, h.daysOfMonth("bob@test.zem", 2025, 8, 31, false).size());

  // Marking read, the picture states, a deleted row and a deleted
  // conversation.
  EXPECT_TRUE(h.markRead("bob@test.zem", 1));
  EXPECT_EQ(0u, h.unreadCount("bob@test.zem", 0));
  EXPECT_TRUE(h.setParam(bob[2], "md5a:3|md5b:1"));
  EXPECT_EQ("md5a:3|md5b:1", h.bySerial(bob[2])->msg_param);
  EXPECT_TRUE(h.remove(bob[7]));
  EXPECT_FALSE(h.bySerial(bob[7]).has_value());
  EXPECT_EQ(bob[6], h.last("bob@test.zem", 0)->serial);
  EXPECT_TRUE(h.removeConversation("bob@test.zem", 1));
  EXPECT_EQ(0u, h.count("bob@test.zem", 0));
  EXPECT_EQ(1u, h.count("carol@test.zem", 0));
}

TEST_F(ChatHistoryStandinTest, TeamNoticeIsAnUnreadTeamRowOfItsText) {
  const int64_t serial = history().insertTeamNotice("T7", "Board: meet at 10", kBase + 5);
  ASSERT_GT(serial, 0);
  HistoryRecord want;
  want.serial = serial;
  want.id = "T7";
  want.msg_type = 3;
  want.msg_subtype = 5;
  want.msg_from = "Board: meet at 10";
  want.msg_body = "Board: meet at 10";
  want.msg_time = kBase + 5;
  want.read = false;
  EXPECT_EQ(want, *history().bySerial(serial));
  EXPECT_EQ(1u, history().unreadCount("T7", 3));
}

// Ten thousand unread rows come back newest first in reads of at most the
// asked size, every row once, and are all read afterwards. The rows are
// written beside the service in one transaction (one by one through the
// service each would wait for the disk).
TEST_F(ChatHistoryStandinTest, TenThousandUnreadInBoundedSlices) {
  constexpr int kRows = 10000, kFirst = 20, kSlice = 500;
  ChatHistory& h = history();
  std::vector<int64_t> serials;
  // The service opens its file in the background; a read waits for that.
  // (Not a count: the service keeps a conversation's counts once read, and
  // the rows below are written beside it.)
  ASSERT_FALSE(h.bySerial(1).has_value());
  {
    auto* uconf = vela_->GetService<IUConfService>();
    ASSERT_NE(nullptr, uconf);
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open((data_dir_.path() + "/msg.db").c_str(), qdb::kSQLiteOpenFlags,
                        uconf->GetUserKey()));
    qdb::SQLiteStatement insert;
    ASSERT_EQ(SQLITE_OK,
              db.Compile(insert,
                         "INSERT INTO msglog(serial, id, msg_type, msg_from_uid, msg_from, "
                         "msg_body, msg_font, msg_time, multi_count, multi_uids, msg_param, "
                         "msg_subtype, msg_format, readed, deleted) VALUES "
                         "(NULL, 'bob@test.zem', 1, 'bob@test.zem', 'Bob', ?, '', ?, 1, '', '', "
                         "0, '', ?, 0);"));
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    auto add = [&](const std::string& body, int n, bool read) {
      insert.Reset();
      insert.BindText(1, body.c_str());
      insert.BindInt64(2, kBase + n);
      insert.BindInt(3, read ? 1 : 0);
      EXPECT_EQ(SQLITE_DONE, insert.Step());
      return db.LastInsertRowId();
    };
    for (int i = 0; i < kRows; ++i) {
      serials.push_back(add("unread " + std::to_string(i), i, false));
      if (i % 1000 == 0) add("read", i, true);  // read rows in between
    }
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }
  ASSERT_EQ(static_cast<uint32_t>(kRows), h.unreadCount("bob@test.zem", 1));

  UnreadSlices slices(h, "bob@test.zem", 1, kFirst, kSlice);
  std::vector<int64_t> seen;
  std::vector<size_t> sizes;
  while (!slices.done()) {
    const auto rows = slices.next();
    sizes.push_back(rows.size());
    for (const HistoryRecord& r : rows) {
      EXPECT_FALSE(r.read);
      seen.push_back(r.serial);
    }
  }
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(static_cast<size_t>(kFirst), sizes.front());
  for (size_t n : sizes) EXPECT_LE(n, static_cast<size_t>(kSlice));
  const std::vector<int64_t> newest_first(serials.rbegin(), serials.rend());
  EXPECT_EQ(newest_first, seen);
  EXPECT_TRUE(slices.next().empty());

  EXPECT_TRUE(h.markRead("bob@test.zem", 1));
  EXPECT_EQ(0u, h.unreadCount("bob@test.zem", 0));
}

// Marking read (at the open, and twice for each message arriving in the
// open conversation, as the right pane and the page do) never writes on
// the caller's thread, which would wait for the commit and its sync: the
// history's own thread writes, while the counts and rows answer read at
// once. A message stored after the last mark stays unread; a read by read
// state sees every mark.
TEST_F(ChatHistoryStandinTest, MarkingReadLeavesTheWriteToTheHistorysThread) {
  ChatHistory& h = history();
  const std::string bob = "bob@test.zem";
  for (int i = 1; i <= 4; ++i) ASSERT_GT(h.insert(Chat(bob, "line", i, false)), 0);
  auto* service = dynamic_cast<MsgLogService*>(vela_->GetService<IMsgLogService>());
  ASSERT_NE(nullptr, service);
  std::mutex mutex;
  std::vector<std::thread::id> writers;
  service->SetWriteHookForTesting([&] {
    std::lock_guard<std::mutex> lock(mutex);
    writers.push_back(std::this_thread::get_id());
  });
  // As the core stores a message: on a thread of its own.
  auto arrive = [&](int n) {
    MsgLog log = HistoryRecordToCore(Chat(bob, "arriving", n, false));
    std::thread([&] { service->InsertMsgLog(log); }).join();
    return log.serial;
  };

  EXPECT_TRUE(h.markRead(bob, kHistoryTypeChat));
  EXPECT_EQ(0u, h.unreadCount(bob, 0));
  for (int n = 10; n < 13; ++n) {
    const int64_t serial = arrive(n);
    ASSERT_GT(serial, 0);
    ASSERT_TRUE(h.bySerial(serial).has_value());
    EXPECT_TRUE(h.markRead(bob, kHistoryTypeChat));
    EXPECT_TRUE(h.markRead(bob, kHistoryTypeChat));
    EXPECT_EQ(0u, h.unreadCount(bob, 0));
    EXPECT_TRUE(h.bySerial(serial)->read);
  }
  const int64_t later = arrive(20);
  EXPECT_EQ(1u, h.unreadCount(bob, 0));
  EXPECT_EQ(std::vector<int64_t>{later}, Serials(h.unreadBefore(bob, 0, INT64_MAX, 10)));
  EXPECT_EQ(7u, h.readCount(bob, kHistoryTypeChat));
  service->SetWriteHookForTesting(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(0, std::count(writers.begin(), writers.end(), std::this_thread::get_id()));
  EXPECT_GT(writers.size(), 4u);  // the arrivals, and at least one round of marks
}

TEST(ChatHistoryWithoutCoreTest, AnswersNothing) {
  ChatHistory& h = ChatHistory::current();
  EXPECT_FALSE(h.available());
  EXPECT_EQ(0, h.insert(HistoryRecord()));
  EXPECT_EQ(-1, h.insertTeamNotice("T1", "x", 1));
  EXPECT_FALSE(h.bySerial(1).has_value());
  EXPECT_TRUE(h.page("bob", 0, 10, 0, ChatHistory::Order::kNewestFirst).empty());
  EXPECT_TRUE(h.unreadBefore("bob", 0, 100, 10).empty());
  EXPECT_TRUE(h.newest("bob", 0, 10).empty());
  EXPECT_FALSE(h.markRead("bob", 0));
  EXPECT_FALSE(h.setParam(1, "x"));
  EXPECT_FALSE(h.remove(1));
}

}  // namespace
