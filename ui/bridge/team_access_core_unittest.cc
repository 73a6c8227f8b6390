// The team seam on the core with a scripted team service (and the real
// user-information and presence services): what it asks of the service, in
// the service's argument order, and the bytes of the own message mode.
#include "ui/bridge/team_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "biz/service/service_sets.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeTeamService;

constexpr char kTeam[] = "1001";
constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";

// Marshals the property into a pack buffer and returns the raw bytes, so a test can compare the
// exact wire form rather than the property's fields.
std::string Bytes(const Property& p) {
  qbase::PackBuffer buffer;
  qbase::Pack pack(buffer);
  p.marshal(pack);
  return std::string(pack.data(), pack.size());
}

class TeamAccessCoreTest : public ::testing::Test {
 protected:
  // The hook registers the scripted team service, a real user-information service and the
  // pre-login services, and keeps a pointer to the fake in team_. Members initialize in
  // declaration order. If core_ came first and ran the hook while being built, team_'s own `=
  // nullptr` initializer would run afterwards and erase the pointer.
  TeamAccessCoreTest()
      : core_(kAlice, [this](IVela* vela) {
          team_ = new FakeTeamService();
          return vela->RegisterService(team_) && vela->RegisterService(new UInfoService()) &&
                 RegisterPreLoginServices();
        }) {}

  // Seeds team 1001 with alice as owner at role 0 and bob at role 2. The members test expects them
  // back in that order.
  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    FakeTeamService::Team& team = team_->teams[kTeam];
    team.owner = kAlice;
    team.members[kAlice].role = 0;
    team.members[kBob].role = 2;
  }

  TeamAccess& Access() { return TeamAccess::current(); }

  FakeTeamService* team_ = nullptr;  // set by the hook, so declared first
  CoreHarness core_;
};

// Without a harness there is no core, so installBridges fails. A default harness registers no team
// service, so hasCore turns true while available and installBridges stay false.
TEST(TeamAccessCoreDefaultsTest, BridgesNeedTheTeamService) {
  EXPECT_FALSE(TeamAccess::current().hasCore());
  EXPECT_FALSE(TeamAccess::current().installBridges());
  CoreHarness core;
  ASSERT_TRUE(core.ok());
  EXPECT_TRUE(TeamAccess::current().hasCore());
  EXPECT_FALSE(TeamAccess::current().available());
  EXPECT_FALSE(TeamAccess::current().installBridges());
}

TEST_F(TeamAccessCoreTest, InstallBridgesSetsBothCallbacks) {
  EXPECT_TRUE(Access().installBridges());
  EXPECT_TRUE(team_->has_command_callback);
  EXPECT_TRUE(team_->has_message_callback);
}

// The length after the tag is two bytes and is followed by the decimal text. For "3" that is 4 + 4
// + 2 + 1 = 11 bytes, and for "-1" it is 12. The explicit lengths are needed because the literals
// contain zero bytes, and without them each string would end at its first zero.
TEST_F(TeamAccessCoreTest, OwnMessageModeSendsOnlyFieldOneHundredNineOfTheOwnRow) {
  // Property: count, then (tag, varstr); tag (60 << 16) | 109 = 0x003C006D.
  const struct {
    int mode;
    std::string bytes;
  } cases[] = {
      {3, std::string("\x01\x00\x00\x00" "\x6D\x00\x3C\x00" "\x01\x00" "3", 11)},
      {-1, std::string("\x01\x00\x00\x00" "\x6D\x00\x3C\x00" "\x02\x00" "-1", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Cleared per case, so each case checks only the call its own setOwnMsgMode made.
    team_->calls.clear();
    Access().setOwnMsgMode(kTeam, c.mode);
    EXPECT_EQ(team_->calls, std::vector<std::string>{"UpdateTeamUserInfo 1001 alice@demo.zem"});
    EXPECT_EQ(Bytes(team_->last_user_info), c.bytes);
  }
}

TEST_F(TeamAccessCoreTest, MembersAreReadWithoutRequesters) {
  team_->calls.clear();
  // The fake returns the members seeded in SetUp, and the recorded call shows the service was
  // asked with 0 as its last argument.
  EXPECT_EQ(Access().members(kTeam), (std::vector<std::string>{kAlice, kBob}));
  EXPECT_EQ(team_->calls, std::vector<std::string>{"GetTeamMembers 1001 0"});
}

// The access calls take the user first, but the service receives the team first. leave sends the
// own user, and clearTeam sends 0. Only the blockByMe call that passes true for announcing records
// "callback", so the other one must pass an empty callback.
TEST_F(TeamAccessCoreTest, ChangesPassArgumentsInTheServicesOrder) {
  Access().clearTeam(kTeam);
  Access().leave(kTeam);
  Access().kick(kBob, kTeam);
  Access().addAdmin(kBob, kTeam);
  Access().delAdmin(kBob, kTeam);
  Access().blockInTeam(kBob, kTeam, true);
  Access().blockByMe(kBob, kTeam, true, true);
  Access().blockByMe(kBob, kTeam, false, false);
  EXPECT_EQ(team_->calls, (std::vector<std::string>{
                              "ClearOneTeam 1001 0",
                              "LeaveTeam 1001 alice@demo.zem",
                              "KickTeamUser 1001 bob@demo.zem",
                              "AddTeamAdmin 1001 bob@demo.zem",
                              "DelTeamAdmin 1001 bob@demo.zem",
                              "BlockUserInTeam 1001 bob@demo.zem 1",
                              "BlockUserByMe 1001 bob@demo.zem 1 callback",
                              "BlockUserByMe 1001 bob@demo.zem 0",
                          }));
}

}  // namespace
