// zem-cli's scheduler commands against the stand-in: a logged-in core, the
// lines a user types and the lines printed back.
#include "tools/cli/scheduler_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "biz/core/testing/standin_login.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/scheduler/scheduler_calendar.h"
#include "biz/service/service_sets.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::seconds;

constexpr char kUser[] = "carol@test.zem";
constexpr char kPassword[] = "pw-carol";

class SchedulerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(standin::StandinOptions(), &error)) << error;
    server_.accounts().AddAccount(kUser, kPassword, 1000, "key-of-carol");
    ASSERT_TRUE(CreateVela());
    GetVela()->SetUser(kUser);
    ASSERT_TRUE(RegisterPreLoginServices());
    ASSERT_TRUE(zem_test::LogInToStandin(server_, kUser, kPassword));
  }
  void TearDown() override {
    DestroyVela();
    server_.Stop();
  }

  // Waits for a printed line starting with |prefix|; the line, or "".
  std::string WaitForLine(const std::string& prefix) { return zem_test::WaitForLine(lines_, prefix); }

  standin::Standin server_;
  zem_test::TempDir dir_;
  zem_test::CallbackRecord<std::string> lines_;
};

TEST_F(SchedulerCommandsTest, AddDayMonthAndDue) {
  SchedulerCommands commands([this](const std::string& line) { lines_.Add(line); });
  EXPECT_FALSE(commands.Run({"day", "2026-12-13"})) << "not started";
  ASSERT_TRUE(commands.Start(dir_.File("scheduler")));
  ASSERT_EQ("scheduler answer 4 ok", WaitForLine("scheduler answer 4"));
  lines_.Clear();

  ASSERT_TRUE(commands.Run({"add", "2026-12-13", "14:30", "Quarterly", "review"}));
  const std::string prefix =
      "scheduler added 1:" + std::to_string(scheduler::MakeWallTime(2026, 12, 13)) + ":cli";
  const std::string added = WaitForLine(prefix);
  ASSERT_FALSE(added.empty());
  const std::string key = added.substr(std::string("scheduler added ").size());
  ASSERT_EQ("scheduler answer 1 ok", WaitForLine("scheduler answer 1"));
  EXPECT_EQ(1u, server_.scheduler().Items(kUser).count(key + ":" + kUser));
  lines_.Clear();

  ASSERT_TRUE(commands.Run({"day", "2026-12-13"}));
  ASSERT_TRUE(commands.Run({"day", "2026-12-14"}));
  ASSERT_TRUE(commands.Run({"month", "2026-12"}));
  EXPECT_EQ((std::vector<std::string>{
                "scheduler item " + key + " 14:30 Quarterly review",
                "scheduler day 2026-12-13: 1 item(s)",
                "scheduler day 2026-12-14: 0 item(s)",
                "scheduler month 2026-12: 13",
            }),
            lines_.Take());

  ASSERT_EQ(1u, standin::PushSchedulerNotice(&server_.link(), kUser, key));
  EXPECT_EQ("scheduler due " + key, WaitForLine("scheduler due"));
  lines_.Clear();

  EXPECT_FALSE(commands.Run({"add", "2026-02-30", "14:30", "x"}));
  EXPECT_FALSE(commands.Run({"add", "2026-12-13", "24:00", "x"}));
  EXPECT_FALSE(commands.Run({"day"}));
  EXPECT_FALSE(commands.Run({"week", "2026-12-13"}));
  EXPECT_EQ((std::vector<std::string>{
                "error scheduler: not a date: 2026-02-30",
                "error scheduler: not a time (HH:MM): 24:00",
                std::string("error scheduler: ") + SchedulerCommands::Usage(),
                std::string("error scheduler: ") + SchedulerCommands::Usage(),
            }),
            lines_.Take());
}

}  // namespace
