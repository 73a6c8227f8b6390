// The team search seam on the core with a scripted team service: the
// search and the join go out with the team bridge's callbacks, the stored
// row is read back, and without the service nothing is sent. The fake
// answers the same over the same rows.
#include "ui/bridge/team_search_core.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "biz/service/service_sets.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/team_window_fakes.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeTeamSearchCore;
using zem_test::FakeTeamService;

// The team service with searches and joins recorded, and the rows a search
// would have stored.
class SearchingTeamService : public FakeTeamService {
 public:
  std::set<std::string> valid;
  std::map<std::string, uint32_t> verify;
  void SearchTeam(const std::string& team, TeamSearchCallback callback) override {
    calls.push_back("SearchTeam " + team + (callback ? " callback" : ""));
  }
  void JoinTeam(const std::string& team, const std::string& message,
                TeamSearchCallback callback) override {
    calls.push_back("JoinTeam " + team + " [" + message + "]" + (callback ? " callback" : ""));
  }
  bool IsTeamValid(const std::string& team) override { return valid.count(team) != 0; }
  uint32_t GetTeamVerifyMethod(const std::string& team) override {
    auto it = verify.find(team);
    return it == verify.end() ? 0 : it->second;
  }
};

// The reads of T1 (valid, verification 2), T2 (neither) and T3 (valid,
// verification 1) as one line.
std::string Reads(TeamSearchCore& seam) {
  std::string line = seam.hasTeamService() ? "service" : "none";
  for (const char* team : {"T1", "T2", "T3"}) {
    line += std::string(" ") + team + (seam.isTeamValid(QString::fromLatin1(team)) ? "+" : "-") +
            std::to_string(seam.teamVerifyMethod(QString::fromLatin1(team)));
  }
  return line;
}

TEST(TeamSearchCoreTest, SearchAndJoinCarryTheBridgesCallbacksAndReadsMatchTheFake) {
  SearchingTeamService* team = nullptr;
  CoreHarness core("alice@demo.zem", [&](IVela* vela) {
    team = new SearchingTeamService();
    return vela->RegisterService(team) && RegisterPreLoginServices();
  });
  ASSERT_TRUE(core.ok());
  team->valid = {"T1", "T3"};
  team->verify = {{"T1", 2}, {"T3", 1}};
  TeamSearchCore& real = TeamSearchCore::current();
  EXPECT_TRUE(real.searchTeam(QStringLiteral("T9")));
  EXPECT_TRUE(real.joinTeam(QStringLiteral("T9"), QStringLiteral("let me in")));
  EXPECT_TRUE(real.joinTeam(QStringLiteral("T9"), QString()));
  EXPECT_EQ(team->calls, (std::vector<std::string>{"SearchTeam T9 callback",
                                                   "JoinTeam T9 [let me in] callback",
                                                   "JoinTeam T9 [] callback"}));
  EXPECT_EQ(Reads(real), "service T1+2 T2-0 T3+1");
  FakeTeamSearchCore fake;
  fake.valid = team->valid;
  fake.verify = team->verify;
  EXPECT_EQ(Reads(fake), Reads(real));
}

TEST(TeamSearchCoreTest, WithoutTheTeamServiceNothingIsSent) {
  CoreHarness core;
  ASSERT_TRUE(core.ok());
  TeamSearchCore& real = TeamSearchCore::current();
  EXPECT_FALSE(real.searchTeam(QStringLiteral("T9")));
  EXPECT_FALSE(real.joinTeam(QStringLiteral("T9"), QStringLiteral("hi")));
  EXPECT_EQ(Reads(real), "none T1--1 T2--1 T3--1");
  FakeTeamSearchCore fake;
  fake.has_team_service = false;
  fake.valid = {"T1"};
  EXPECT_FALSE(fake.searchTeam(QStringLiteral("T9")));
  EXPECT_FALSE(fake.joinTeam(QStringLiteral("T9"), QStringLiteral("hi")));
  EXPECT_EQ(Reads(fake), Reads(real));
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
