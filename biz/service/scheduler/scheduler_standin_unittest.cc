// The scheduler service against the stand-in on loopback: a logged-in
// client adds a day item, the server keeps it, a due-reminder push reaches
// the callback, and after a new login with an emptied data folder the notice
// list brings the item back for the day query.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "biz/core/testing/standin_login.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/scheduler/scheduler_service.h"
#include "biz/service/scheduler/testing/scheduler_test_util.h"
#include "biz/service/service_sets.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::seconds;

constexpr char kUser[] = "alice@test.zem";
constexpr char kPassword[] = "s3cret";

struct Seen {
  int32_t type;
  std::string data;
  uint16_t command;
  int32_t result;
};

class SchedulerStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(standin::StandinOptions(), &error)) << error;
    server_.accounts().AddAccount(kUser, kPassword, 1000, "key-of-alice");
  }

  void TearDown() override {
    DestroyVela();
    server_.Stop();
  }

  // A fresh core object, logged in, with the scheduler service registered
  // and given |folder|; returns once the first notice list was answered.
  SchedulerService* LogIn(const std::string& folder) {
    DestroyVela();
    EXPECT_TRUE(CreateVela());
    IVela* vela = GetVela();
    vela->SetUser(kUser);
    EXPECT_TRUE(RegisterPreLoginServices());
    auto* service = new SchedulerService();
    EXPECT_TRUE(vela->RegisterService(service));
    if (!zem_test::LogInToStandin(server_, kUser, kPassword)) {
      ADD_FAILURE() << "login failed";
      return nullptr;
    }
    seen_.Clear();
    service->SetCallback([this](const SchedulerCallbackParam& p) {
      seen_.Add({p.type_, p.data_, p.command_, p.result_});
    });
    service->SetDataDir(folder);
    EXPECT_TRUE(WaitFor(kSchedulerDataChanged, kSchedCmdGetNoticeList));
    return service;
  }

  // Waits for a callback of |type| (and |command|); true when it came with
  // result 200.
  bool WaitFor(int32_t type, uint16_t command) {
    Seen found{};
    const bool came = seen_.WaitFor(seconds(20), [&](const std::vector<Seen>& all) {
      for (const Seen& s : all) {
        if (s.type == type && s.command == command) {
          found = s;
          return true;
        }
      }
      return false;
    });
    seen_.Clear();
    return came && found.result == 200;
  }

  standin::Standin server_;
  zem_test::TempDir dir_;
  zem_test::CallbackRecord<Seen> seen_;
};

TEST_F(SchedulerStandinTest, DayItemSurvivesAnEmptiedFolder) {
  const std::string folder = dir_.File("scheduler");
  SchedulerService* service = LogIn(folder);
  ASSERT_TRUE(service);

  // A one-day item on 13 December 2026 at 14:30 (UTC+8).
  const std::string dayid = std::to_string(scheduler_test::WallMidnight(2026, 12, 13));
  SchedulerItem item = scheduler_test::MakeItem("review", 14, 30);
  item.content = "Quarterly review";
  ASSERT_TRUE(service->AddItem(scheduler_test::MakeRecord(kCycleSelDay, dayid, item)));
  ASSERT_TRUE(WaitFor(kSchedulerDataChanged, kSchedCmdCreate));
  const std::string key = "1:" + dayid + ":review";
  auto kept = server_.scheduler().Items(kUser);
  ASSERT_EQ(1u, kept.size());
  ASSERT_TRUE(kept.count(key + ":" + kUser));

  // The server says the reminder is due: the callback gets the item key.
  ASSERT_EQ(1u, standin::PushSchedulerNotice(&server_.link(), kUser, key));
  ASSERT_TRUE(seen_.WaitForAny(seconds(20)));
  std::vector<Seen> seen = seen_.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(kSchedulerReminderDue, seen[0].type);
  EXPECT_EQ(key, seen[0].data);

  // Log out, empty the folder, log in again: the item comes back.
  DestroyVela();
  ASSERT_TRUE(std::filesystem::exists(folder + "/scheduler_db.xml"));
  std::filesystem::remove_all(folder);
  service = LogIn(folder);
  ASSERT_TRUE(service);
  std::vector<Property> items;
  ASSERT_TRUE(service->GetItemsOfDay("2026-12-13", &items));
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(key, items[0].GetString(kSchedTagKey));
  EXPECT_EQ("Quarterly review", items[0].GetString(kSchedTagContent));
  EXPECT_EQ("14", items[0].GetString(kSchedTagHour));
  items.clear();
  ASSERT_TRUE(service->GetItemsOfDay("2026-12-14", &items));
  EXPECT_TRUE(items.empty());

  // Deleting it goes to the server as well.
  service->RemoveItem(key);
  ASSERT_TRUE(WaitFor(kSchedulerDataChanged, kSchedCmdDelete));
  EXPECT_TRUE(server_.scheduler().Items(kUser).empty());
}

}  // namespace
