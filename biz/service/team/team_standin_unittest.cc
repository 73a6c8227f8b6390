// The team service against the stand-in: the synchronisation after login
// brings the teams and their member lists; a search and a join report the
// server's codes; a request, its acceptance and a message between two
// core-side users are seen through the callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <string>
#include <vector>

#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/team/team_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::seconds;

// Second account: a member of T1 but the owner of T2, so the synced team list and the role checks
// can tell the two teams apart.
constexpr char kBob[] = "bob@test.zem";

class TeamStandinTest : public zem_test::StandinCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StandinCoreTest::SetUp());
    server_.accounts().AddAccount(kBob, "pb", 1000, "key-b");
    server_.teams().AddTeam("T1", {{0x3C0002, "Launch\tteam"}, {0x3C000A, "4"}, {0x3C0010, "1"}},
                            kUser, {kUser, kBob});
    server_.teams().AddTeam("T2", {{0x3C0010, "2"}}, kBob, {});
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(vela_->RegisterService(new TimetagService()));
    ASSERT_TRUE(vela_->RegisterService(new UInfoService()));
    team_ = new TeamService();
    team_->SetLeaveNotifyDelayForTesting(0);
    ASSERT_TRUE(vela_->RegisterService(team_));
    // Each command event becomes one string "<type> <team> <user>", the form the tests wait for
    // and compare.
    team_->SetCommandCallback([this](const TeamCommandParam& p) {
      events_.Add(std::to_string(p.type_) + " " + p.team_id_ + " " + p.user_id_);
    });
  }

  TeamService* team_ = nullptr;
  zem_test::CallbackRecord<std::string> events_;
};

TEST_F(TeamStandinTest, SyncSearchAndJoin) {
  team_->SyncTeamData();
  // An empty return means no "0 T1" line arrived within 30 seconds, which fails the assertion.
  ASSERT_FALSE(zem_test::WaitForLine(events_, "0 T1", std::chrono::seconds(30)).empty());
  std::list<std::string> teams;
  team_->GetAllValidTeamIds(teams);
  // T2 is owned by bob and lists no members, so it is not among the user's teams.
  EXPECT_EQ(teams, std::list<std::string>{"T1"});
  // The tab in the seeded name "Launch\tteam" is expected to be dropped.
  EXPECT_EQ(team_->GetTeamName("T1"), "Launchteam");
  EXPECT_EQ(team_->GetTeamOwner("T1"), kUser);
  // The owner reads as role 0 and a plain member as 2; the next test expects 1 after promotion.
  EXPECT_EQ(team_->GetMemberRole(kUser, "T1"), 0u);
  EXPECT_EQ(team_->GetMemberRole(kBob, "T1"), 2u);
  EXPECT_EQ(team_->GetTeamAuthType("T1"), 1u);
  EXPECT_EQ(team_->GetTeamMemberLimit("T1"), 1000u);  // level 4 of the configuration
  auto* timetag = GetService<ITimetagService>();
  // The compound key "tlist:T1" (MakeTimeTagKey) and the plain key "tinfo" both stand at 1 after
  // this first sync.
  EXPECT_EQ(timetag->GetTimeTag("tlist", "T1"), 1u);
  EXPECT_EQ(timetag->GetTimeTag("tinfo"), 1u);

  zem_test::CallbackRecord<std::string> results;
  // |what| is copied into each callback while |results| is held by reference; the WaitFor below
  // keeps the test running until all four callbacks have recorded.
  auto record = [&](const char* what) {
    return [&results, what](const TeamSearchParam& p) {
      results.Add(std::string(what) + " " + p.team_id_ + " " + std::to_string(p.result_));
    };
  };
  team_->SearchTeam("T9", record("search"));
  team_->SearchTeam("T2", record("search"));
  team_->JoinTeam("T2", "hello", record("join"));
  team_->JoinTeam("T1", "[pic]x[/pic]", record("join"));
  // Waits for all four replies; the expected vector then also ties their order to the order the
  // requests were sent.
  ASSERT_TRUE(results.WaitFor(seconds(30), [](const std::vector<std::string>& r) {
    return r.size() == 4;
  }));
  EXPECT_EQ(results.Take(), (std::vector<std::string>{"search T9 404", "search T2 200",
                                                      "join T2 803", "join T1 1100"}));
  EXPECT_TRUE(team_->IsTeamValid("T2"));  // the search stored the team's row
  // A stored row is not membership: T2 is still not the user's team.
  EXPECT_FALSE(team_->IsMyTeam("T2"));
}

// The owner makes a member an administrator; the push brings the new role
// and the events.
TEST_F(TeamStandinTest, AdministratorAddedThroughThePush) {
  team_->SyncTeamData();
  ASSERT_FALSE(zem_test::WaitForLine(events_, "0 T1", std::chrono::seconds(30)).empty());
  // Drops the sync's events so the comparison below holds only those caused by AddTeamAdmin.
  events_.Take();
  team_->AddTeamAdmin("T1", kBob);
  ASSERT_FALSE(zem_test::WaitForLine(events_, "4 T1 " + std::string(kBob), seconds(30)).empty());
  // Type 11 is expected before type 4, so waiting for the 4 line means both have arrived.
  EXPECT_EQ(events_.Take(),
            (std::vector<std::string>{"11 T1 " + std::string(kBob), "4 T1 " + std::string(kBob)}));
  EXPECT_EQ(team_->GetMemberRole(kBob, "T1"), 1u);
  EXPECT_EQ(server_.teams().Role("T1", kBob), 1u);
}

}  // namespace
