#include "ui/team/team_helper.h"

#include <gtest/gtest.h>

#include <string>

#include "base/util/marshall.h"
#include "base/util/testing/log_capture.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/models/model_sources.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeTeamService;

const QString kTeam = QStringLiteral("1001");
const QString kAlice = QStringLiteral("alice@demo.zem");
const QString kBob = QStringLiteral("bob@demo.zem");

std::string Bytes(const Property& p) {
  qbase::PackBuffer buffer;
  qbase::Pack pack(buffer);
  p.marshal(pack);
  return std::string(pack.data(), pack.size());
}

// The core with a scripted team service (and the real user-information and
// presence services).
class TeamHelperTest : public ::testing::Test {
 protected:
  TeamHelperTest()
      : core_("alice@demo.zem", [this](IVela* vela) {
          team_ = new FakeTeamService();
          return vela->RegisterService(team_) && vela->RegisterService(new UInfoService()) &&
                 RegisterPreLoginServices();
        }) {}

  FakeTeamService::Team& AddTeam() {
    FakeTeamService::Team& team = team_->teams[kTeam.toStdString()];
    team.name = "Builders";
    team.description = "we build";
    team.owner = kAlice.toStdString();
    team.members[kAlice.toStdString()].role = 0;
    team.members[kAlice.toStdString()].display_name = "Alice";
    return team;
  }

  FakeTeamService* team_ = nullptr;  // set by the hook, so declared first
  CoreHarness core_;
};

TEST(TeamHelperDefaultsTest, WithoutCoreOrTeamServiceEveryMethodAnswersItsDefault) {
  auto check_defaults = [] {
    EXPECT_TRUE(TeamHelper::getAllValidTeamIDs().isEmpty());
    EXPECT_FALSE(TeamHelper::isTeamMember(kAlice, kTeam));
    EXPECT_FALSE(TeamHelper::isUserInMyTeams(kAlice));
    EXPECT_EQ(TeamHelper::getTeamInfoByIDFromDocument(kTeam), nullptr);
    EXPECT_TRUE(TeamHelper::getTeamMembers(kTeam).isEmpty());
    EXPECT_EQ(TeamHelper::getTeamMemberByID(kAlice, kTeam), nullptr);
    EXPECT_FALSE(TeamHelper::isUserCanSay(kAlice, kTeam));
    EXPECT_FALSE(TeamHelper::isTeamExist(kTeam));
    EXPECT_FALSE(TeamHelper::isTeamAdmin(kTeam, kAlice));
    EXPECT_FALSE(TeamHelper::isTeamOwner(kTeam, kAlice));
    EXPECT_EQ(TeamHelper::getTeamMsgMode(kTeam), -1);
    EXPECT_EQ(TeamHelper::getTeamOnwerName(kTeam), QString());
    EXPECT_EQ(TeamHelper::getTeamBoard(kTeam), QString());
    int64_t limit = 7, count = 7;
    TeamHelper::getTeamData(kTeam, &limit, &count);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(TeamHelper::getTeamCardOfUser(kAlice, kTeam).has_value());
    EXPECT_EQ(TeamHelper::getTeamAuthType(kTeam), -1);
    EXPECT_FALSE(TeamHelper::isBlockedByMeInTeam(kTeam, kBob));
    EXPECT_EQ(TeamHelper::getTeamRequestMessageOfUser(kBob, kTeam), QString());
    EXPECT_EQ(TeamHelper::getTeamInviteMessageOfUser(kBob, kTeam), QString());
    // Changes do nothing (and do not crash).
    TeamHelper::setTeamMsgMode(kTeam, 1);
    TeamHelper::leaveTeam(kTeam);
    TeamHelper::kickUser(kBob, kTeam);
    TeamHelper::blockUserByMe(kBob, kTeam, true, true);
  };
  const char kLine[] = "Team Service Error in Setting Callback";
  {
    SCOPED_TRACE("no core object");
    qbase::testing::LogCapture log;
    check_defaults();
    TeamHelper::addTeamSyncCallback();
    EXPECT_EQ(log.Count(kLine), 0u);
  }
  {
    SCOPED_TRACE("core without the team service");
    CoreHarness core;
    ASSERT_TRUE(core.ok());
    qbase::testing::LogCapture log;
    check_defaults();
    TeamHelper::addTeamSyncCallback();
    EXPECT_EQ(log.Count(kLine), 1u) << log.Text();
  }
}

TEST_F(TeamHelperTest, AddTeamSyncCallbackInstallsBothBridgesWithoutLogging) {
  ASSERT_TRUE(core_.ok());
  qbase::testing::LogCapture log;
  TeamHelper::addTeamSyncCallback();
  EXPECT_TRUE(team_->has_command_callback);
  EXPECT_TRUE(team_->has_message_callback);
  EXPECT_EQ(log.Count("Team Service Error"), 0u);
}

TEST_F(TeamHelperTest, ManagersAreOwnerAndAdministratorsOnly) {
  ASSERT_TRUE(core_.ok());
  FakeTeamService::Team& team = AddTeam();
  team.members["admin@demo.zem"].role = 1;
  team.members["member@demo.zem"].role = 2;
  struct Case {
    const char* user;
    bool admin, owner;
  } cases[] = {
      {"alice@demo.zem", true, true},
      {"admin@demo.zem", true, false},
      {"member@demo.zem", false, false},
      {"stranger@demo.zem", false, false},  // no member row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(TeamHelper::isTeamAdmin(kTeam, QString::fromLatin1(c.user)), c.admin);
    EXPECT_EQ(TeamHelper::isTeamOwner(kTeam, QString::fromLatin1(c.user)), c.owner);
  }
}

TEST_F(TeamHelperTest, MessageModeReadsAStoredFourAsZero) {
  ASSERT_TRUE(core_.ok());
  FakeTeamService::Team& team = AddTeam();
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}};
  for (const auto& [stored, read] : cases) {
    team.msg_mode = stored;
    EXPECT_EQ(TeamHelper::getTeamMsgMode(kTeam), read) << stored;
  }
}

TEST_F(TeamHelperTest, SetMessageModeSendsOnlyFieldOneHundredNineOfTheOwnRow) {
  ASSERT_TRUE(core_.ok());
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
    team_->calls.clear();
    TeamHelper::setTeamMsgMode(kTeam, c.mode);
    EXPECT_EQ(team_->calls, std::vector<std::string>{"UpdateTeamUserInfo 1001 alice@demo.zem"});
    EXPECT_EQ(Bytes(team_->last_user_info), c.bytes);
  }
}

TEST_F(TeamHelperTest, ReadsBuildTheModelsAndCounts) {
  ASSERT_TRUE(core_.ok());
  FakeTeamService::Team& team = AddTeam();
  team.board = "board text";
  team.member_limit = 200;
  FakeTeamService::Member& bob = team.members[kBob.toStdString()];
  bob.role = 1;
  bob.display_name = "Bobby";
  bob.gender = 2;
  bob.blocked_by_me = true;
  bob.card_name = "Robert";
  bob.card_email = "bob@example.com";
  bob.card_gender = 1;
  GetService<IPresService>()->SetUserPres(kBob.toStdString(), 258);

  EXPECT_EQ(TeamHelper::getAllValidTeamIDs(), QStringList{kTeam});
  EXPECT_TRUE(TeamHelper::isUserInMyTeams(kBob));
  EXPECT_FALSE(TeamHelper::isUserInMyTeams(QStringLiteral("carol@demo.zem")));

  auto info = TeamHelper::getTeamInfoByIDFromDocument(kTeam);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->teamName, QStringLiteral("Builders"));
  EXPECT_EQ(info->teamDescription, QStringLiteral("we build"));
  // The models' sources answer through the helper.
  ModelSources::setCurrent(nullptr);
  auto via_sources = ModelSources::current().teamInfo(kTeam);
  ASSERT_NE(via_sources, nullptr);
  EXPECT_EQ(via_sources->teamName, QStringLiteral("Builders"));

  auto member = TeamHelper::getTeamMemberByID(kBob, kTeam);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->userID, kBob);
  EXPECT_EQ(member->nickname, QStringLiteral("Bobby"));
  EXPECT_EQ(member->onlineState, 258u);
  EXPECT_EQ(member->gender, 2);
  EXPECT_EQ(member->userType, 1);
  EXPECT_TRUE(member->isBlockedByMe);
  EXPECT_FALSE(member->isBlockedInTeam);

  auto card = TeamHelper::getTeamCardOfUser(kBob, kTeam);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->name, QStringLiteral("Robert"));
  EXPECT_EQ(card->email, QStringLiteral("bob@example.com"));
  EXPECT_EQ(card->gender, 1);

  EXPECT_EQ(TeamHelper::getTeamOnwerName(kTeam), QStringLiteral("Alice"));
  EXPECT_EQ(TeamHelper::getTeamBoard(kTeam), QStringLiteral("board text"));
  team_->calls.clear();
  int64_t limit = -5, count = -5;
  TeamHelper::getTeamData(kTeam, &limit, &count);
  EXPECT_EQ(limit, 200);
  EXPECT_EQ(count, 2);
  // Members only.
  EXPECT_EQ(team_->calls, std::vector<std::string>{"GetTeamMembers 1001 0"});

  const std::pair<uint32_t, int> auth[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {kTeamRoleNone, -1}};
  for (const auto& [stored, read] : auth) {
    team.auth_type = stored;
    EXPECT_EQ(TeamHelper::getTeamAuthType(kTeam), read) << stored;
  }
}

TEST_F(TeamHelperTest, ChangesPassArgumentsInTheServicesOrder) {
  ASSERT_TRUE(core_.ok());
  AddTeam();
  TeamHelper::clearOneTeam(kTeam);
  TeamHelper::leaveTeam(kTeam);
  TeamHelper::kickUser(kBob, kTeam);
  TeamHelper::addTeamAdmin(kBob, kTeam);
  TeamHelper::delTeamAdmin(kBob, kTeam);
  TeamHelper::blockUserInTeam(kBob, kTeam, true);
  TeamHelper::blockUserByMe(kBob, kTeam, true, true);
  TeamHelper::blockUserByMe(kBob, kTeam, false, false);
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
