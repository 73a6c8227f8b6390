// The core object's document operations: forwarding to the current user's
// store, change notes on the core thread, and the store's life with the user.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/util/property.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/core/zem_task.h"

namespace {


// Each test gets a new core object whose user is set, so a document store exists; without a user
// every document operation would do nothing.
class VelaDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser("me@corp");
  }
  // DestroyVela releases the services, saves the document store and deletes the object, so no
  // store or observer outlives a test.
  void TearDown() override { DestroyVela(); }

  // Returns once every task posted before has run on the core thread.
  void Drain() { zem_test::RunOnCore(vela_, [] {}, std::chrono::seconds(10)); }

  // Registers under the owner this, so RemoveDocObservers(this) drops every observer a test added;
  // returns kNoDocObserver when there is no store.
  DocObserverToken Observe(const std::string& dataset, const std::string& key, uint32_t tag) {
    return vela_->AddDocObserver(
        this,
        [this](const std::string& d, const std::string& k, const std::set<uint32_t>&,
               int32_t kind) {
          // The callback runs on the core thread while the test thread reads Seen, so both sides
          // take mu_.
          std::lock_guard<std::mutex> lock(mu_);
          seen_.push_back(d + "/" + k + "/" + std::to_string(kind));
          threads_.push_back(std::this_thread::get_id());
        },
        dataset, key, tag);
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  IVela* vela_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::vector<std::thread::id> threads_;
};

// GetDocUInt parses with strtoul after setting 0: "2147483648" and "4294967295" read back whole,
// "12abc" stops at the first non-digit and gives 12, and "" skips the parse and gives 0. The 77
// shows the value is always overwritten.
TEST_F(VelaDocTest, UnsignedFieldsReadBackWhole) {
  struct Case {
    const char* text;
    uint32_t expected;
  } const kCases[] = {
      {"0", 0},
      {"2147483647", 2147483647u},
      {"2147483648", 2147483648u},
      {"4294967295", 4294967295u},
      {"12abc", 12},
      {"", 0},
  };
  for (const Case& c : kCases) {
    vela_->SetDocValue("d", "k", 1, c.text, false);
    uint32_t value = 77;
    vela_->GetDocUInt("d", "k", 1, value);
    EXPECT_EQ(c.expected, value) << c.text;
  }
  // SetDocUInt writes "%u" into a 16-byte buffer; the largest value has 10 digits.
  vela_->SetDocUInt("d", "k", 2, 4294967295u, false);
  std::string text;
  vela_->GetDocValue("d", "k", 2, text);
  EXPECT_EQ("4294967295", text);
  uint32_t value = 77;
  vela_->GetDocUInt("d", "absent", 2, value);
  EXPECT_EQ(0u, value);
}

// Each call with notify true, and each dataset-wide call, posts one note; the call with notify
// false posts none, so seven notes arrive in call order.
TEST_F(VelaDocTest, ChangesReachObserversOnTheCoreThread) {
  Observe("d", "*", kDocTagAll);
  Property item;
  item.SetString(1, "a");
  vela_->SetDocItem("d", "k", item, true);
  vela_->SetDocValue("d", "k", 1, "b", true);
  vela_->SetDocValue("d", "k", 1, "c", false);  // no report
  vela_->SetDocUInt("d", "k", 2, 5, true);
  vela_->RemoveDocItem("d", "k", true);
  vela_->SetDataset("d", MapProperty());
  vela_->ClearDataset("d");
  vela_->DeleteDataset("d");
  // The empty function queues behind every note posted above, so when it returns all of them have
  // run.
  Drain();
  EXPECT_EQ((std::vector<std::string>{"d/k/3", "d/k/0", "d/k/0", "d/k/1", "d/*/2", "d//1", "d//1"}),
            Seen());
  std::lock_guard<std::mutex> lock(mu_);
  // Every callback ran on a thread other than the test's.
  for (auto id : threads_) EXPECT_NE(std::this_thread::get_id(), id);
}

TEST_F(VelaDocTest, RemovedObserverMissesQueuedChanges) {
  DocObserverToken token = Observe("d", "*", kDocTagAll);
  DocObserverToken other = Observe("e", "*", kDocTagAll);
  EXPECT_TRUE(vela_->HasDocObserver(token));
  // Hold the core thread so the notes queue up behind it.
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  // This task blocks the core thread until go is set, so both notes queue behind it before the
  // observer is removed.
  vela_->PostTask([go_future] { go_future.wait(); });
  vela_->SetDocValue("d", "k", 1, "v", true);
  vela_->SetDocValue("e", "k", 1, "v", true);
  vela_->RemoveDocObserver(token);
  go.set_value();
  Drain();
  EXPECT_EQ(std::vector<std::string>{"e/k/3"}, Seen());
  EXPECT_FALSE(vela_->HasDocObserver(token));

  std::list<std::string> observed;
  // With the "d" observer gone, only "e" is still observed.
  vela_->GetObservedDatasets(observed);
  EXPECT_EQ(std::list<std::string>{"e"}, observed);
  vela_->RemoveDocObservers(this);
  EXPECT_FALSE(vela_->HasDocObserver(other));
}

TEST_F(VelaDocTest, StoreLivesWithTheUser) {
  vela_->SetDocValue("d", "k", 1, "v", false);
  // An unchanged user returns early and keeps the store; any other user gets a new, empty store.
  vela_->SetUser("me@corp");  // same user: same store
  EXPECT_TRUE(vela_->HasDocItem("d", "k"));
  vela_->SetUser("other@corp");  // another user: a new, empty store
  EXPECT_FALSE(vela_->HasDocItem("d", "k"));

  // A null user drops the store, so each call below takes its no-store path.
  vela_->SetUser(nullptr);  // no store: every operation is empty
  EXPECT_EQ(kNoDocObserver, Observe("d", "*", kDocTagAll));
  vela_->RegisterDataset(this, "d", true, false, false);
  vela_->SetDocValue("d", "k", 1, "v", true);
  EXPECT_FALSE(vela_->HasDocItem("d", "k"));
  Property item;
  item.SetString(1, "stale");
  // Without a store GetDocItem clears the item, so the "stale" field is gone.
  EXPECT_FALSE(vela_->GetDocItem("d", "k", item));
  EXPECT_TRUE(item.empty());
  bool persistent = true;
  // Flags behind non-null pointers are set false; the null ones are skipped.
  EXPECT_EQ(nullptr, vela_->GetDatasetFlags("d", &persistent, nullptr, nullptr));
  EXPECT_FALSE(persistent);
  std::string text = "stale";
  vela_->GetDocValue("d", "k", 1, text);
  EXPECT_EQ("", text);
  // SaveDoc does nothing without a store; the drain shows no note was posted.
  vela_->SaveDoc();
  Drain();
  EXPECT_TRUE(Seen().empty());
}

}  // namespace
