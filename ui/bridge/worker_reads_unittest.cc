// The worker threads' reads: the history search and the directory getters
// from threads of their own, and threads still reading while the logout
// releases the core object (they finish, then answer empty).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/util/property.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/seam_fakes.h"

namespace {

class WorkerReadsTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    vela_->RegisterService(new MsgHelpService());
    auto chat = [](const std::string& id, uint32_t type, const std::string& body) {
      HistoryRecord r;
      r.id = id;
      r.msg_type = type;
      r.msg_body = body;
      return ChatHistory::current().insert(r);
    };
    serials_ = {chat("bob@demo.zem", 1, "lunch at noon?"), chat("T1", 3, "Lunch: pizza"),
                chat("bob@demo.zem", 1, "[emts]1\r\nlunch\r\n[/emts]"),
                chat("carol@demo.zem", 1, "no")};
    Property employee, info;
    employee.SetString(kEntTagName, "Bob Stone");
    employee.SetString(kEntTagDepartment, "D7");
    vela_->SetDocItem(kEmployeesDataset, "bob@demo.zem", employee, false);
    info.SetString(kUInfoNickname, "Bobby");
    vela_->SetDocItem(kUInfoDataset, "bob@demo.zem", info, false);
  }
  std::vector<int64_t> serials_;
};

TEST_F(WorkerReadsTest, HistorySearchNamesAndDepartmentsFromAWorkerThread) {
  WorkerReads::Hits contacts, teams;
  std::string name, bob_department, carol_department = "unread";
  std::thread worker([&] {
    WorkerReads& reads = WorkerReads::current();
    reads.searchHistory("LUNCH", 0, contacts, teams);
    name = reads.showName("bob@demo.zem");
    bob_department = reads.employeeDepartment("bob@demo.zem");
    carol_department = reads.employeeDepartment("carol@demo.zem");  // not in the directory
  });
  worker.join();
  ASSERT_EQ(1u, contacts.size());
  ASSERT_EQ(1u, contacts["bob@demo.zem"].size());  // the emoticon's text is markup
  EXPECT_EQ(serials_[0], contacts["bob@demo.zem"][0].serial);
  EXPECT_EQ("lunch at noon?", contacts["bob@demo.zem"][0].msg_body);
  ASSERT_EQ(1u, teams.size());
  EXPECT_EQ(serials_[1], teams["T1"].at(0).serial);
  EXPECT_EQ("Bob Stone|Bobby", name);
  EXPECT_EQ("D7", bob_department);
  EXPECT_EQ("", carol_department);
}

// Run with ThreadSanitizer: readers racing the release never touch a
// service that is going away.
TEST_F(WorkerReadsTest, ReadersRacingTheReleaseFinishThenAnswerEmpty) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads_done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      WorkerReads& reads = WorkerReads::current();
      while (!stop.load()) {
        WorkerReads::Hits contacts, teams;
        reads.searchHistory("lunch", 0, contacts, teams);
        reads.showName("bob@demo.zem");
        reads.contactIds();
        reads.presence("bob@demo.zem");
        ++reads_done;
      }
    });
  }
  while (reads_done.load() < 10) std::this_thread::yield();
  LoginCore::current().destroyCore();
  LoginCore::waitForReleasedCores();
  const int before = reads_done.load();
  while (reads_done.load() < before + 10) std::this_thread::yield();
  WorkerReads::Hits contacts, teams;
  WorkerReads::current().searchHistory("lunch", 0, contacts, teams);
  EXPECT_TRUE(contacts.empty());
  EXPECT_EQ("", WorkerReads::current().showName("bob@demo.zem"));
  stop = true;
  for (std::thread& t : workers) t.join();
  link_ = nullptr;  // went with the core
}

// The conversation view's long rows: every open of a conversation over a
// row of megabytes asks for its head, and reading one walks the row's whole
// body. The reads go one at a time; one whose load is gone when its turn
// comes (the view opened a conversation again meanwhile) is not made, nor
// is its answer given; the release of the core object drops the reads
// queued and waits for the one running only.
TEST_F(WorkerReadsTest, LongRowHeadsAreReadOneAtATimeForTheLoadStillThere) {
  WorkerReads& core_reads = WorkerReads::current();
  zem_test::ScriptedWorkerReads scripted;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> read;  // the serials read, in order
  int running = 0, most_running = 0;
  bool held = true;  // reads wait until the test lets them go
  scripted.history_heads = [&](const std::vector<int64_t>& serials) {
    std::unique_lock<std::mutex> lock(mutex);
    most_running = std::max(most_running, ++running);
    read.push_back(serials.at(0));
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
    --running;
    HistoryRecord row;
    row.serial = serials.at(0);
    return std::vector<HistoryRecord>{row};
  };
  auto let_go = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
  };
  struct LetGo {  // also when an assertion ends the test
    std::function<void()> let_go;
    ~LetGo() { let_go(); }
  } let_go_at_end{let_go};
  auto wait_for_reads = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return read.size() >= n; });
  };
  std::vector<int64_t> answered;
  auto ask = [&](int64_t serial, const std::shared_ptr<int>& load) {
    ChatHistory::current().readPendingHeads(
        {serial}, load, [&answered](std::vector<HistoryRecord> rows) { answered.push_back(rows.at(0).serial); });
  };

  // 40 opens, each load dropping the last, the first read still running.
  std::shared_ptr<int> load;
  for (int open = 0; open < 40; ++open) {
    load = std::make_shared<int>(open);
    ask(1000 + open, load);
    if (open == 0) ASSERT_TRUE(wait_for_reads(1));
  }
  let_go();
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  EXPECT_EQ((std::vector<int64_t>{1000, 1039}), read);
  EXPECT_EQ(1, most_running);
  EXPECT_EQ(std::vector<int64_t>{1039}, answered);

  // The logout with 40 reads of the load shown queued, the first running.
  {
    std::lock_guard<std::mutex> lock(mutex);
    read.clear();
    answered.clear();
    held = true;
  }
  for (int n = 0; n < 40; ++n) {
    ask(2000 + n, load);
    if (n == 0) ASSERT_TRUE(wait_for_reads(1));
  }
  LoginCore::current().destroyCore();
  // The release has begun once the core's reads answer empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (core_reads.historyCount("bob@demo.zem", kHistoryTypeChat) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  let_go();
  LoginCore::waitForReleasedCores();
  link_ = nullptr;  // went with the core
  MainThreadHop::instance().Drain();
  EXPECT_EQ(std::vector<int64_t>{2000}, read);
  EXPECT_EQ(std::vector<int64_t>{2000}, answered);
}

// The scripted reads answer every thread with what the test set.
TEST(ScriptedWorkerReadsTest, AnswersFromItsFields) {
  zem_test::ScriptedWorkerReads scripted;
  scripted.contacts = {"bob"};
  scripted.show_names["bob"] = "Bob";
  scripted.presences["bob"] = 258;
  HistoryRecord hit;
  hit.serial = 4;
  scripted.history_teams["T1"] = {hit};
  std::vector<std::string> ids;
  std::string name;
  uint32_t presence = 0;
  WorkerReads::Hits contacts, teams;
  std::thread worker([&] {
    WorkerReads& reads = WorkerReads::current();
    ids = reads.contactIds();
    name = reads.showName("bob");
    presence = reads.presence("bob");
    reads.searchHistory("x", 0, contacts, teams);
  });
  worker.join();
  EXPECT_EQ(std::vector<std::string>{"bob"}, ids);
  EXPECT_EQ("Bob", name);
  EXPECT_EQ(258u, presence);
  EXPECT_TRUE(contacts.empty());
  EXPECT_EQ(4, teams["T1"].at(0).serial);
}

}  // namespace
