/*
 * Exercises LocalService against a fresh core object in each test, with the user set to "me@corp"
 * and a private temporary folder for saved data. The tests cover types derived from ids, stored
 * times and the per-user number, the change reports the store sends, and reloading both datasets
 * from the saved file on a later login.
 */
#include "biz/service/local/local_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/core/doc_store.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/core/zem_task.h"

namespace {

namespace fs = std::filesystem;

// Returns once every task posted before has run on the core thread.
void DrainCoreThread() { zem_test::RunOnCore(GetVela(), [] {}, std::chrono::seconds(10)); }

class LocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "localsvc.XXXXXX";
    // mkdtemp fills in the XXXXXX suffix in place, so afterwards the buffer holds the folder name.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser("me@corp");
  }
  void TearDown() override {
    DestroyVela();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ILocalService* Register() {
    // The core object owns the registered service, so the test never deletes it.
    auto* service = new LocalService();
    EXPECT_TRUE(vela_->RegisterService(service));
    return service;
  }

  std::string dir_;
  IVela* vela_ = nullptr;
};

TEST_F(LocalServiceTest, RecentTypeStoredOrTakenFromTheId) {
  ILocalService* local = Register();
  struct Case {
    const char* id;
    uint32_t expected;
  } const kCases[] = {
      {"42@session", kRecentSession},
      {"bob@corp", kRecentContact},
      {"bob@corp@session", kRecentSession},
      {"10086", kRecentTeam},
      {"", kRecentTeam},
  };
  // An id holding both "@" and "@session" counts as a session, and an empty id falls through to
  // team.
  for (const Case& c : kCases) EXPECT_EQ(c.expected, local->GetRecentType(c.id)) << c.id;
  // A stored type wins over the id, whatever its value.
  local->AddRecent("bob@corp", 7, kRecentTeam);
  EXPECT_EQ(static_cast<uint32_t>(kRecentTeam), local->GetRecentType("bob@corp"));
  local->AddRecent("99", 7, kRecentContact);
  EXPECT_EQ(static_cast<uint32_t>(kRecentContact), local->GetRecentType("99"));
}

TEST_F(LocalServiceTest, RecentTimesAndTheLocalNumber) {
  ILocalService* local = Register();
  EXPECT_EQ(0, local->GetRecentTime("bob@corp"));
  local->UpdateRecentTime("bob@corp", 5);  // no row: creates nothing
  EXPECT_FALSE(vela_->HasDocItem(kRecentDataset, "bob@corp"));

  local->SetRecentTime("bob@corp", 4000000000u);
  // 4000000000 exceeds the signed 32-bit range, so this checks the 64-bit read path.
  EXPECT_EQ(4000000000LL, local->GetRecentTime("bob@corp"));
  local->UpdateRecentTime("bob@corp", 6);
  EXPECT_EQ(6, local->GetRecentTime("bob@corp"));
  local->RemoveRecent("bob@corp", false);
  EXPECT_FALSE(vela_->HasDocItem(kRecentDataset, "bob@corp"));

  EXPECT_EQ(0u, local->GetLocalUInt());
  local->SetLocalUInt(3000000000u);
  EXPECT_EQ(3000000000u, local->GetLocalUInt());
  std::string text;
  vela_->GetDocValue(kLocalDataset, "me@corp", kLocalUIntTag, text);
  // The raw row shows that the number is stored as decimal text under the own user id.
  EXPECT_EQ("3000000000", text);
}

TEST_F(LocalServiceTest, ReportsWhatItWrites) {
  ILocalService* local = Register();
  std::mutex mu;
  std::vector<std::string> seen;
  vela_->AddDocObserver(
      this,
      [&](const std::string& d, const std::string& k, const std::set<uint32_t>& tags,
          int32_t kind) {
        std::string text = d + "/" + k + "/" + std::to_string(kind) + "/";
        for (uint32_t t : tags) text += std::to_string(t) + ",";
        // Reports arrive on the core thread, so the vector is shared with the test thread under
        // the mutex.
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(text);
      },
      kRecentDataset, kDocKeyAll, kDocTagAll);
  // The time goes in silently, so the row is already there for the type.
  local->AddRecent("bob@corp", 1, kRecentContact);
  local->SetRecentTime("t1", 2);
  local->RemoveRecent("t1", true);
  local->RemoveRecent("bob@corp", false);
  // Waiting for the core thread makes every report from the calls above arrive before the vector
  // is compared.
  DrainCoreThread();
  std::lock_guard<std::mutex> lock(mu);
  // The test expects three reports in order: only the type tag for the AddRecent row, then the new
  // t1 row from SetRecentTime, then its removal. The silent removal of bob@corp adds none.
  EXPECT_EQ((std::vector<std::string>{"recent/bob@corp/0/3,", "recent/t1/3/0,1,", "recent/t1/1/"}),
            seen);
}

TEST_F(LocalServiceTest, KeptAcrossLogins) {
  ILocalService* local = Register();
  vela_->SetDataDir(dir_.c_str());
  local->AddRecent("bob@corp", 1234, kRecentContact);
  local->SetLocalUInt(2147483648u);
  DestroyVela();  // uninitialises the service, then saves

  struct stat st;
  ASSERT_EQ(0, stat((dir_ + "/user.dat").c_str(), &st));
  // The saved file must be readable and writable only by its owner.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Next login: the service registers before the data folder is known.
  ASSERT_TRUE(CreateVela());
  vela_ = GetVela();
  vela_->SetUser("me@corp");
  local = Register();
  // Without a data folder nothing has been loaded yet, so the time reads as absent.
  EXPECT_EQ(0, local->GetRecentTime("bob@corp"));
  vela_->SetDataDir(dir_.c_str());
  EXPECT_EQ(1234, local->GetRecentTime("bob@corp"));
  EXPECT_EQ(static_cast<uint32_t>(kRecentContact), local->GetRecentType("bob@corp"));
  // 2147483648 is one above the signed 32-bit maximum, which checks that all 32 bits survive the
  // reload.
  EXPECT_EQ(2147483648u, local->GetLocalUInt());
  bool persistent = false, second = false, is_local = true;
  // The call returns the service that registered the dataset, and its flags match the values
  // OnInit passed.
  EXPECT_EQ(local, vela_->GetDatasetFlags(kRecentDataset, &persistent, &second, &is_local));
  EXPECT_TRUE(persistent);
  EXPECT_TRUE(second);
  EXPECT_FALSE(is_local);
}

}  // namespace
