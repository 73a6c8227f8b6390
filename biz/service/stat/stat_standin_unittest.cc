// Usage statistics and the update check against the stand-in servers on
// loopback: a real login over the link, the report every 100 counts checked
// byte by byte where the server receives it, and the update file fetched
// from the stand-in's HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/network/http.h"
#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/standin_login.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/link/link_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/stat/stat_service.h"
#include "biz/service/update/update_service.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using zem_test::Bytes;

// The stand-in offers a newer build; the core object is prepared for login.
class StatStandinTest : public zem_test::StandinCoreTest {
 protected:
  standin::StandinOptions ServerOptions() override {
    standin::StandinOptions options;
    options.update_version = kDesktopBuildNumber + 1;
    options.update_url = "https://dl.test.zem/zem-1024.dmg";
    options.update_name = "1.0.24";
    return options;
  }

  bool LogIn() { return zem_test::LogInToStandin(server_, kUser, kPassword); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zem_test::StandinCoreTest::SetUp());
    PrepareCore();
  }

  zem_test::CallbackRecord<UpdateCheckParam> updates_;
};

TEST_F(StatStandinTest, HundredthCountSendsTheReportTheServerReads) {
  ASSERT_TRUE(LogIn());
  auto* stat = vela_->GetService<IStatService>();
  ASSERT_TRUE(stat);

  for (int i = 0; i < 60; ++i) stat->Count(5, false);
  for (int i = 0; i < 38; ++i) stat->Count(9, true);
  stat->Count(0x1234, false);
  // Reports travel in order on the one link: had the 99th call sent one,
  // it would arrive before, and apart from, the report of the 100th.
  EXPECT_FALSE(server_.link().stat_reports().WaitFor(1, milliseconds(300)));
  stat->Count(9, true);
  ASSERT_TRUE(server_.link().stat_reports().WaitFor(1, seconds(10)));

  const std::string expected = Bytes({
      // counted items: one row "alice@test.zem" -> {5: "60", 0x1234: "1"}
      0x01, 0x00, 0x00, 0x00,  //
      0x0E, 0x00, 'a', 'l', 'i', 'c', 'e', '@', 't', 'e', 's', 't', '.', 'z', 'e', 'm',
      0x02, 0x00, 0x00, 0x00,                        //
      0x05, 0x00, 0x00, 0x00, 0x02, 0x00, '6', '0',  //
      0x34, 0x12, 0x00, 0x00, 0x01, 0x00, '1',       //
      // once-only items: one row "alice@test.zem" -> {9: "1"}
      0x01, 0x00, 0x00, 0x00,  //
      0x0E, 0x00, 'a', 'l', 'i', 'c', 'e', '@', 't', 'e', 's', 't', '.', 'z', 'e', 'm',
      0x01, 0x00, 0x00, 0x00,  //
      0x09, 0x00, 0x00, 0x00, 0x01, 0x00, '1',
  });
  auto reports = server_.link().stat_reports().Reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(kUser, reports[0].user);
  EXPECT_EQ(expected, reports[0].body);

  // The frame around it: 41/1, result 200, no flags, empty header strings.
  bool found = false;
  for (const auto& r : server_.link().Frames()) {
    if (r.frame.service != kServiceStat) continue;
    found = true;
    EXPECT_EQ(kStatCmdReport, r.frame.command);
    EXPECT_EQ(200, r.frame.error);
    EXPECT_EQ(0, r.frame.flags);
    EXPECT_EQ("", r.frame.key);
    EXPECT_EQ(0, r.frame.extra_u8);
    EXPECT_EQ("", r.frame.extra_str);
    EXPECT_EQ(18 + expected.size(), r.wire_length);
  }
  EXPECT_TRUE(found);

  // Counting starts afresh: the next report carries only what came after.
  for (int i = 0; i < 100; ++i) stat->Count(7, false);
  ASSERT_TRUE(server_.link().stat_reports().WaitFor(2, seconds(10)));
  reports = server_.link().stat_reports().Reports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ((standin::StatRows{{kUser, {{7, "100"}}}}), reports[1].counted);
  EXPECT_EQ((standin::StatRows{{kUser, {}}}), reports[1].once);
}

TEST_F(StatStandinTest, UpdateCheckReadsTheServedFile) {
  auto* update = vela_->GetService<UpdateService>();
  ASSERT_TRUE(update);
  UpdateSettings settings;
  settings.host = "127.0.0.1:" + std::to_string(server_.lbs_port(0));
  update->SetSettings(settings);
  update->SelectPlatform(kUpdatePlatformDesktop);
  update->CheckUpdate(ParamCallback<UpdateCheckParam>(
      [this](const UpdateCheckParam& p) { updates_.Add(p); }));
  ASSERT_TRUE(updates_.WaitForAny(seconds(30)));
  UpdateCheckParam seen = updates_.Take().front();
  EXPECT_EQ(kUpdateResultChecked, seen.result_);
  EXPECT_EQ(1, seen.has_update_);
  EXPECT_EQ("https://dl.test.zem/zem-1024.dmg", seen.update_url_);
  EXPECT_EQ("1.0.24", seen.software_version_);
}

}  // namespace
