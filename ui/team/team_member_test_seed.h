// Test seed of the team windows' tests: team "T1" with an owner, two
// administrators, plain members, one muted member and one whose messages
// the own user (alice) hid; the own contact groups "0" and "1" (Pals), bob
// a contact in "0". TeamSeedOnFakesTest holds it in the seams' fakes (team,
// contacts, core session); TeamSeedTest on the real core (CoreHarness) with
// a scripted team service, the real user-information and presence
// services, and scripted contact-list and contact-group services, for the
// windows that also send through the core.
//
// Threads: the test's (GUI) thread.
#ifndef UI_TEAM_TEAM_MEMBER_TEST_SEED_H_
#define UI_TEAM_TEAM_MEMBER_TEST_SEED_H_

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <map>
#include <string>

#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fake_directory_services.h"

namespace zem_test {

inline constexpr char kSeedTeam[] = "T1";
inline constexpr char kSeedAlice[] = "alice@demo.zem";  // the own user
inline constexpr char kSeedBob[] = "bob@demo.zem";
inline constexpr char kSeedCarol[] = "carol@demo.zem";
inline constexpr char kSeedDave[] = "dave@demo.zem";
inline constexpr char kSeedErin[] = "erin@demo.zem";
inline constexpr char kSeedFrank[] = "frank@demo.zem";
inline constexpr char kSeedGina[] = "gina@demo.zem";

// Fills T1 into |teams|; |set_presence| gets each member's presence.
template <typename SetPresence>
void SeedTeamT1(std::map<std::string, FakeTeamService::Team>& teams, SetPresence set_presence) {
  FakeTeamService::Team& team = teams[kSeedTeam];
  team.name = "Builders";
  team.description = "We build things.";
  team.board = "Stand-up at ten.";
  team.owner = kSeedAlice;
  team.member_limit = 100;
  team.auth_type = 1;
  team.msg_mode = 1;
  // user, display name, role, presence, gender
  const struct {
    const char* user;
    const char* name;
    uint32_t role;
    uint32_t presence;
    uint32_t gender;
  } members[] = {
      {kSeedAlice, "Alice", 0, 1, 2}, {kSeedBob, "Bob", 1, 1, 1},
      {kSeedCarol, "Carol", 1, 0, 2}, {kSeedDave, "Dave", 2, 257, 1},
      {kSeedErin, "Erin", 2, 1, 2},   {kSeedFrank, "Frank", 2, 258, 1},
      {kSeedGina, "Gina", 2, 0, 0},
  };
  for (const auto& m : members) {
    FakeTeamService::Member& row = team.members[m.user];
    row.role = m.role;
    row.display_name = m.name;
    row.gender = m.gender;
    set_presence(m.user, m.presence);
  }
  team.members[kSeedErin].blocked_in_team = true;
  team.members[kSeedFrank].blocked_by_me = true;
  FakeTeamService::Member& me = team.members[kSeedAlice];
  me.card_name = "Ally";
  me.card_gender = 2;
  me.card_telephone = "555-0100";
  me.card_email = "ally@demo.zem";
  me.card_address = "Main Street 1";
  me.card_memo = "first line";
}

// |TeamService| stands for the team service (FakeTeamService or a class
// derived from it).
template <typename TeamService = FakeTeamService>
class TeamSeedTest : public ::testing::Test {
 protected:
  TeamSeedTest()
      : core_(kSeedAlice, [this](IVela* vela) {
          team_ = new TeamService();
          fc_ = new FakeFcListService();
          groups_ = new FakeUGroupService();
          return vela->RegisterService(team_) && vela->RegisterService(fc_) &&
                 vela->RegisterService(groups_) && vela->RegisterService(new UInfoService()) &&
                 RegisterPreLoginServices();
        }) {}

  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    SeedTeamT1(team_->teams, SetPresence);
    groups_->names = {{"1", "Pals"}};
    fc_->groups = {{kSeedBob, {"0"}}};
  }

  static void SetPresence(const char* user, uint32_t state) {
    GetService<IPresService>()->SetUserPres(user, state);
  }
  // The own role in T1.
  void SetOwnRole(uint32_t role) { team_->teams[kSeedTeam].members[kSeedAlice].role = role; }
  FakeTeamService::Member& Member(const char* user) {
    return team_->teams[kSeedTeam].members[user];
  }

  static QString Q(const char* text) { return QString::fromUtf8(text); }

  // Set by the hook, so declared before the harness.
  TeamService* team_ = nullptr;
  FakeFcListService* fc_ = nullptr;
  FakeUGroupService* groups_ = nullptr;
  CoreHarness core_;
};

// T1 in the seams' fakes: nothing of the core is set up. The own user is
// logged in.
class TeamSeedOnFakesTest : public ::testing::Test {
 protected:
  TeamSeedOnFakesTest() {
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = kSeedAlice;
    SeedTeamT1(team_.teams, [this](const char* user, uint32_t state) { SetPresence(user, state); });
    contacts_.group_names = {{"1", "Pals"}};
    contacts_.groups = {{kSeedBob, {"0"}}};
  }

  void SetPresence(const char* user, uint32_t state) { team_.presences[user] = state; }
  void SetOwnRole(uint32_t role) { team_.teams[kSeedTeam].members[kSeedAlice].role = role; }
  FakeTeamAccess::Member& Member(const char* user) {
    return team_.teams[kSeedTeam].members[user];
  }

  static QString Q(const char* text) { return QString::fromUtf8(text); }

  FakeCoreSession session_;
  FakeTeamAccess team_;
  FakeContactAccess contacts_;
};

}  // namespace zem_test

#endif  // UI_TEAM_TEAM_MEMBER_TEST_SEED_H_
