// The history search without widgets: grouping and its progress values, the
// pages and notifications as the GUI thread hears them, stale searches, and workers
// that the release of the core object waits for.
#include "ui/msglog/msg_log_search.h"

#include <gtest/gtest.h>

#include <QTest>

#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "biz/service/msghelp/msghelp_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/seam_fakes.h"

namespace {

using Hits = WorkerReads::HitTimes;

bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

HistoryRecord Hit(int64_t serial, int64_t time) {
  HistoryRecord r;
  r.serial = serial;
  r.msg_time = time;
  return r;
}

// What the GUI thread hears of the searches.
struct SearchesHeard {
  SearchesHeard() {
    auto& center = NotificationCenter::defaultCenter();
    progress_token = center.addObserver(
        zem_notify::vela_notification_msg_log_search_progress, nullptr,
        [this](const Notification& n) {
          EXPECT_TRUE(zem_notify::CheckUserInfo(n.name, n.user_info).isEmpty());
          progress.push_back(
              {n.user_info.value(zem_notify::msg_log_search_event_id).toString(),
               n.user_info.value(zem_notify::msg_log_search_progress).toDouble()});
        });
    completed_token = center.addObserver(
        zem_notify::vela_notification_msg_log_search_completed, nullptr,
        [this](const Notification& n) {
          EXPECT_TRUE(zem_notify::CheckUserInfo(n.name, n.user_info).isEmpty());
          completed.push_back({n.user_info.value(zem_notify::msg_log_search_event_id).toString(),
                               SearchResultFromInfo(n.user_info)});
        });
  }
  ~SearchesHeard() {
    NotificationCenter::defaultCenter().removeObserver(progress_token);
    NotificationCenter::defaultCenter().removeObserver(completed_token);
  }
  std::vector<std::pair<QString, double>> progress;
  std::vector<std::pair<QString, MsgLogSearchResult>> completed;
  ObserverToken progress_token, completed_token;
};

class MsgLogSearchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    WorkerReads::waitForWorkers();
    MainThreadHop::instance().Drain();
  }
  zem_test::ScriptedWorkerReads reads_;
};

// Rows of a result as text: "H:<header>", then "C:", "O:" (another
// person) or "T:" with "<id>:<serials>".
std::vector<std::string> Describe(const MsgLogSearchResult& result) {
  std::vector<std::string> out;
  for (const MsgLogSearchItem& item : result) {
    using Kind = MsgLogSearchItem::Kind;
    std::string line = item.isHeader()                 ? "H:"
                       : item.kind == Kind::kContact   ? "C:"
                       : item.kind == Kind::kOtherPerson ? "O:"
                                                         : "T:";
    line += item.text.toStdString();
    if (item.msgLogs) {
      line += ":";
      for (const MsgLogItem& hit : *item.msgLogs) line += std::to_string(hit.serial) + ",";
    }
    out.push_back(line);
  }
  return out;
}

// Only personal contacts go under the contacts' header: anybody else the
// user wrote with (here the ids starting "o.") goes under a header of
// their own, before the teams.
TEST_F(MsgLogSearchTest, GroupsContactsOtherPeopleThenTeamsWithTheirProgress) {
  const std::string contact_header =
      "H:" + LocalizedString("MSGLOG_CONTACT_HEADER").toStdString();
  const std::string other_header = "H:" + LocalizedString("MSGLOG_OTHER_HEADER").toStdString();
  const std::string team_header = "H:" + LocalizedString("MSGLOG_TEAM_HEADER").toStdString();
  ASSERT_NE("H:", contact_header);
  ASSERT_NE("H:", other_header);
  ASSERT_NE(contact_header, other_header);
  ASSERT_NE("H:", team_header);
  auto is_contact = [](const std::string& id) { return id.rfind("o.", 0) != 0; };
  struct Case {
    const char* name;
    Hits people, teams;
    std::vector<std::string> rows;
    std::vector<double> progress;
  } cases[] = {
      {"nothing", {}, {}, {}, {}},
      {"teams only", {}, {{"T2", {{7, 70}}}}, {team_header, "T:T2:7,"}, {100}},
      {"one of each",
       {{"bob", {{3, 30}, {9, 90}}}},
       {{"T1", {{5, 50}}}},
       {contact_header, "C:bob:3,9,", team_header, "T:T1:5,"},
       {75, 100}},
      {"contacts in byte order",
       {{"carol", {{2, 20}}}, {"Bob", {{1, 10}}}, {"bob", {{4, 40}}}, {"dave", {{6, 60}}}},
       {},
       {contact_header, "C:Bob:1,", "C:bob:4,", "C:carol:2,", "C:dave:6,"},
       {62.5, 75, 87.5, 100}},
      {"other people apart",
       {{"o.erin", {{8, 80}}}, {"bob", {{3, 30}}}, {"o.dave", {{6, 60}}}},
       {{"T1", {{5, 50}}}},
       {contact_header, "C:bob:3,", other_header, "O:o.dave:6,", "O:o.erin:8,", team_header,
        "T:T1:5,"},
       {62.5, 75, 87.5, 100}},
      {"other people only", {{"o.dave", {{6, 60}}}}, {}, {other_header, "O:o.dave:6,"}, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> progress;
    MsgLogSearchResult result =
        GroupSearchHits(c.people, c.teams, is_contact, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(c.rows, Describe(result));
    EXPECT_EQ(c.progress, progress);
    int hits = 0;
    for (const auto& [id, list] : c.people) hits += static_cast<int>(list.size());
    for (const auto& [id, list] : c.teams) hits += static_cast<int>(list.size());
    EXPECT_EQ(hits, TotalSearchHits(result));
  }
}

// The worker's hand-overs as the GUI thread hears them: the pages of hits in
// the order found (the times kept with the serials), progress from 50 up to
// 100 and the completion, empty, after the last page. Queued progress values
// merge, the last one (100) always shows.
TEST_F(MsgLogSearchTest, HandsPagesThenTheCompletionToTheGuiThread) {
  SearchesHeard heard;
  // bob is a contact, dave is not.
  reads_.contacts = {"alice", "bob"};
  reads_.history_contacts = {{"bob", {Hit(3, 30), Hit(9, 90)}}, {"dave", {Hit(11, 110)}}};
  reads_.history_teams = {{"T1", {Hit(5, 50)}}};
  reads_.history_page_hits = 2;
  std::string keyword;
  int64_t after = -1;
  reads_.on_search = [&](const std::string& k, int64_t a) {
    keyword = k;
    after = a;
  };
  MsgLogSearcher searcher;
  std::vector<std::pair<QString, MsgLogSearchResult>> pages;
  size_t completed_before_pages = 0;
  searcher.setPageSink([&](const QString& id, const MsgLogSearchResult& page) {
    pages.push_back({id, page});
    completed_before_pages += heard.completed.size();
  });
  const SearchParam param = searcher.start(QString::fromUtf8("\xe5\xae\xa1\xe6\x89\xb9"), 1234);
  ASSERT_FALSE(param.searchEventID.isEmpty());
  WorkerReads::waitForWorkers();  // every post is queued now, none ran
  EXPECT_TRUE(heard.progress.empty());
  EXPECT_TRUE(pages.empty());
  MainThreadHop::instance().Drain();
  EXPECT_EQ("\xe5\xae\xa1\xe6\x89\xb9", keyword);
  EXPECT_EQ(1234, after);
  const std::string contact_header =
      "H:" + LocalizedString("MSGLOG_CONTACT_HEADER").toStdString();
  const std::string other_header = "H:" + LocalizedString("MSGLOG_OTHER_HEADER").toStdString();
  const std::string team_header = "H:" + LocalizedString("MSGLOG_TEAM_HEADER").toStdString();
  ASSERT_EQ(2u, pages.size());
  EXPECT_EQ(param.searchEventID, pages[0].first);
  EXPECT_EQ(param.searchEventID, pages[1].first);
  EXPECT_EQ((std::vector<std::string>{contact_header, "C:bob:3,", team_header, "T:T1:5,"}),
            Describe(pages[0].second));
  EXPECT_EQ((std::vector<std::string>{contact_header, "C:bob:9,", other_header, "O:dave:11,"}),
            Describe(pages[1].second));
  EXPECT_EQ((MsgLogHits{{9, 90}}), *pages[1].second[1].msgLogs);
  EXPECT_EQ(0u, completed_before_pages);
  ASSERT_FALSE(heard.progress.empty());
  double last = 50;
  for (const auto& [id, value] : heard.progress) {
    EXPECT_EQ(param.searchEventID, id);
    EXPECT_GE(value, last);
    last = value;
  }
  EXPECT_EQ(100.0, heard.progress.back().second);
  ASSERT_EQ(1u, heard.completed.size());
  EXPECT_EQ(param.searchEventID, heard.completed[0].first);
  EXPECT_TRUE(heard.completed[0].second.isEmpty());

  // A search without hits hands no page and completes at 100; an empty key
  // starts nothing.
  reads_.history_contacts.clear();
  reads_.history_teams.clear();
  const SearchParam none = searcher.start("zzz", 0);
  EXPECT_TRUE(searcher.start("", 0).searchEventID.isEmpty());
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  EXPECT_EQ(2u, pages.size());
  EXPECT_EQ(std::make_pair(none.searchEventID, 100.0), heard.progress.back());
  ASSERT_EQ(2u, heard.completed.size());
  EXPECT_TRUE(heard.completed[1].second.isEmpty());
}

// Pages found while the GUI thread is busy wait in one hand-over: however
// many pages a search finds meanwhile, the hop holds one call for them (and
// the merged progress and the completion), and the GUI thread takes them
// in one turn, each page as found, before the completion.
TEST_F(MsgLogSearchTest, PagesFoundMeanwhileWaitInOneHandOver) {
  SearchesHeard heard;
  for (int64_t serial = 1; serial <= 60; ++serial)
    (serial % 4 ? reads_.history_contacts : reads_.history_teams)[serial % 3 ? "bob" : "T1"]
        .push_back(Hit(serial, serial * 10));
  reads_.history_page_hits = 1;
  MsgLogSearcher searcher;
  std::vector<int64_t> serials;
  size_t pages = 0, completed_before_pages = 0;
  searcher.setPageSink([&](const QString&, const MsgLogSearchResult& page) {
    ++pages;
    completed_before_pages += heard.completed.size();
    for (const MsgLogSearchItem& item : page)
      if (item.msgLogs)
        for (const MsgLogItem& hit : *item.msgLogs) serials.push_back(hit.serial);
  });
  searcher.start("lunch", 0);
  WorkerReads::waitForWorkers();
  EXPECT_EQ(3u, MainThreadHop::instance().Pending());
  MainThreadHop::instance().Drain();
  EXPECT_EQ(60u, pages);
  EXPECT_EQ(0u, completed_before_pages);
  ASSERT_EQ(1u, heard.completed.size());
  // The pages in the order found: every hit once, in serial order.
  std::vector<int64_t> expected(60);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(expected, serials);
}

// Holds searches in the history until released, in any order.
class Gate {
 public:
  void Hold(const std::string& keyword) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_.count(keyword) > 0; });
  }
  void Release(const std::string& keyword) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(keyword);
    changed_.notify_all();
  }
  void WaitForHeld(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  std::set<std::string> released_;
};

// Two searches racing: the older one's store answers last. It is stale by
// then and posts nothing; only the newer one is heard.
TEST_F(MsgLogSearchTest, AnOlderSearchAnsweringLastPostsNothing) {
  SearchesHeard heard;
  Gate gate;
  reads_.history_contacts = {{"bob", {Hit(1, 10)}}};
  reads_.on_search = [&](const std::string& k, int64_t) { gate.Hold(k); };
  MsgLogSearcher searcher;
  const SearchParam older = searcher.start("older", 0);
  gate.WaitForHeld(1);
  const SearchParam newer = searcher.start("newer", 0);
  gate.WaitForHeld(2);
  gate.Release("newer");
  ASSERT_TRUE(WaitFor([&] { return heard.completed.size() == 1; }));
  gate.Release("older");
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  ASSERT_EQ(1u, heard.completed.size());
  EXPECT_EQ(newer.searchEventID, heard.completed[0].first);
  for (const auto& [id, value] : heard.progress) EXPECT_EQ(newer.searchEventID, id);
  EXPECT_NE(older.searchEventID, newer.searchEventID);

  // A searcher that goes away makes its running search stale too; its
  // worker is not waited for.
  {
    MsgLogSearcher gone;
    gone.start("gone", 0);
    gate.WaitForHeld(3);
  }
  gate.Release("gone");
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  EXPECT_EQ(1u, heard.completed.size());
}

// Run with ThreadSanitizer: searches on the real history store, started and
// superseded, then the logout releases the core object. The release waits
// for every worker started before it (none outlives the store); searches
// begun after it find nothing; the GUI thread never joins one.
class MsgLogSearchReleaseTest : public zem_test::BridgeTest {};

TEST_F(MsgLogSearchReleaseTest, NoWorkerOutlivesTheStore) {
  RegisterMessagingServices();
  vela_->RegisterService(new MsgHelpService());
  for (int i = 0; i < 200; ++i) {
    HistoryRecord r;
    r.id = i % 3 ? "bob@demo.zem" : "T1";
    r.msg_type = i % 3 ? 1 : 3;
    r.msg_body = "lunch " + std::to_string(i);
    ASSERT_NE(0, ChatHistory::current().insert(r));
  }
  SearchesHeard heard;
  std::map<QString, int> hits;  // by search
  {
    MsgLogSearcher searcher;
    searcher.setPageSink([&](const QString& id, const MsgLogSearchResult& page) {
      hits[id] += TotalSearchHits(page);
    });
    for (int i = 0; i < 20; ++i) searcher.start("lunch", 0);
    ASSERT_TRUE(WaitFor([&] { return !heard.completed.empty(); }));
    for (int i = 0; i < 20; ++i) searcher.start("lunch", 0);
    LoginCore::current().destroyCore();
    LoginCore::waitForReleasedCores();
    EXPECT_EQ(0u, WorkerReads::workersNotJoined());
    link_ = nullptr;  // went with the core
    // Searches started once the core is gone answer empty; the release
    // joined only those started before it, so these are joined here (a
    // batch started while the release ran could land after its join).
    for (int i = 0; i < 20; ++i) searcher.start("lunch", 0);
    WorkerReads::waitForWorkers();
  }
  MainThreadHop::instance().Drain();
  // The first search found every row: 133 of bob's, 67 of the team's.
  EXPECT_EQ(200, hits[heard.completed.front().first]);
}

}  // namespace
