// TeamHelper's rules and models over a fake team seam: the defaults without
// the core or the service, the managers, the message mode, the models it
// builds and where each change goes. What the seam asks of the team service
// is ui/bridge/team_access_core_unittest.cc's.
#include "ui/team/team_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "ui/models/model_sources.h"
#include "ui/testing/access_fakes.h"

namespace {

using zem_test::FakeTeamAccess;

// The team id as it appears in the fake's recorded calls, such as "leave 1001".
const QString kTeam = QStringLiteral("1001");
const QString kAlice = QStringLiteral("alice@demo.zem");
const QString kBob = QStringLiteral("bob@demo.zem");

class TeamHelperTest : public ::testing::Test {
 protected:
  // Creates the team with Alice as owner (role 0) named Alice, and returns it so tests can add
  // members or change stored values before reading.
  FakeTeamAccess::Team& AddTeam() {
    FakeTeamAccess::Team& team = access_.teams[kTeam.toStdString()];
    team.name = "Builders";
    team.description = "we build";
    team.owner = kAlice.toStdString();
    team.members[kAlice.toStdString()].role = 0;
    team.members[kAlice.toStdString()].display_name = "Alice";
    return team;
  }

  FakeTeamAccess access_;
};

TEST_F(TeamHelperTest, WithoutCoreOrTeamServiceEveryMethodAnswersItsDefault) {
  AddTeam();
  // With the service unavailable, the loop below runs once without the core object and once with
  // it.
  access_.is_available = false;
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
    EXPECT_TRUE(TeamHelper::getTeamOnwerName(kTeam).isNull());
    EXPECT_TRUE(TeamHelper::getTeamBoard(kTeam).isNull());
    // 7 is a sentinel: the outputs must become 0 even though nothing is read.
    int64_t limit = 7, count = 7;
    TeamHelper::getTeamData(kTeam, &limit, &count);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(TeamHelper::getTeamCardOfUser(kAlice, kTeam).has_value());
    EXPECT_EQ(TeamHelper::getTeamAuthType(kTeam), -1);
    EXPECT_FALSE(TeamHelper::isBlockedByMeInTeam(kTeam, kBob));
    EXPECT_TRUE(TeamHelper::getTeamRequestMessageOfUser(kBob, kTeam).isNull());
    EXPECT_TRUE(TeamHelper::getTeamInviteMessageOfUser(kBob, kTeam).isNull());
    // Changes do nothing (and do not crash).
    TeamHelper::setTeamMsgMode(kTeam, 1);
    TeamHelper::leaveTeam(kTeam);
    TeamHelper::kickUser(kBob, kTeam);
    TeamHelper::blockUserByMe(kBob, kTeam, true, true);
  };
  const char kLine[] = "Team Service Error in Setting Callback";
  // Only the pass with the core object but no team service logs the callback error. In both passes
  // nothing reaches the seam.
  for (bool core : {false, true}) {
    SCOPED_TRACE(core ? "core without the team service" : "no core object");
    access_.has_core = core;
    qbase::testing::LogCapture log;
    check_defaults();
    TeamHelper::addTeamSyncCallback();
    EXPECT_EQ(log.Count(kLine), core ? 1u : 0u) << log.Text();
    // An empty call record shows that the changes above were dropped before reaching the fake.
    EXPECT_TRUE(access_.calls.empty());
  }
}

TEST_F(TeamHelperTest, AddTeamSyncCallbackInstallsTheBridgesWithoutLogging) {
  qbase::testing::LogCapture log;
  TeamHelper::addTeamSyncCallback();
  EXPECT_TRUE(access_.bridges_installed);
  EXPECT_EQ(log.Count("Team Service Error"), 0u);
}

TEST_F(TeamHelperTest, ManagersAreOwnerAndAdministratorsOnly) {
  FakeTeamAccess::Team& team = AddTeam();
  // Roles follow the header: 1 is an administrator and 2 a plain member.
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
  // Only the owner counts as owner; the owner and the administrator count as managers; the member
  // and the user with no row count as neither.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(TeamHelper::isTeamAdmin(kTeam, QString::fromLatin1(c.user)), c.admin);
    EXPECT_EQ(TeamHelper::isTeamOwner(kTeam, QString::fromLatin1(c.user)), c.owner);
  }
}

TEST_F(TeamHelperTest, MessageModeReadsAStoredFourAsZero) {
  FakeTeamAccess::Team& team = AddTeam();
  // Stored values 0 to 3 are read unchanged; only 4 is read as 0.
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}};
  for (const auto& [stored, read] : cases) {
    team.msg_mode = stored;
    EXPECT_EQ(TeamHelper::getTeamMsgMode(kTeam), read) << stored;
  }
}

TEST_F(TeamHelperTest, ReadsBuildTheModelsAndCounts) {
  FakeTeamAccess::Team& team = AddTeam();
  team.board = "board text";
  team.member_limit = 200;
  FakeTeamAccess::Member& bob = team.members[kBob.toStdString()];
  bob.role = 1;
  bob.display_name = "Bobby";
  // Bob's card gender (1) differs from his member-row gender (2), so the asserts show which source
  // each model reads.
  bob.gender = 2;
  bob.blocked_by_me = true;
  bob.card_name = "Robert";
  bob.card_email = "bob@example.com";
  bob.card_gender = 1;
  // The portrait and presence come from separate fake services; 258 must reach onlineState
  // unchanged.
  access_.portraits[kBob.toStdString()] = 7;
  access_.presences[kBob.toStdString()] = 258;

  EXPECT_EQ(TeamHelper::getAllValidTeamIDs(), QStringList{kTeam});
  EXPECT_TRUE(TeamHelper::isUserInMyTeams(kBob));
  EXPECT_FALSE(TeamHelper::isUserInMyTeams(QStringLiteral("carol@demo.zem")));

  auto info = TeamHelper::getTeamInfoByIDFromDocument(kTeam);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->teamName, QStringLiteral("Builders"));
  EXPECT_EQ(info->teamDescription, QStringLiteral("we build"));
  // The models' sources read the team through the same seam.
  ModelSources::setCurrent(nullptr);
  auto via_sources = ModelSources::current().teamInfo(kTeam);
  ASSERT_NE(via_sources, nullptr);
  EXPECT_EQ(via_sources->teamName, QStringLiteral("Builders"));

  auto member = TeamHelper::getTeamMemberByID(kBob, kTeam);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->userID, kBob);
  EXPECT_EQ(member->nickname, QStringLiteral("Bobby"));
  EXPECT_EQ(member->portrait, 7);
  EXPECT_EQ(member->onlineState, 258u);
  EXPECT_EQ(member->gender, 2);
  EXPECT_EQ(member->userType, 1);
  EXPECT_TRUE(member->isBlockedByMe);
  EXPECT_FALSE(member->isBlockedInTeam);
  // Without the user-information services the member model cannot be built, so the result is null,
  // as the header says.
  access_.has_user_services = false;
  EXPECT_EQ(TeamHelper::getTeamMemberByID(kBob, kTeam), nullptr);

  auto card = TeamHelper::getTeamCardOfUser(kBob, kTeam);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->name, QStringLiteral("Robert"));
  EXPECT_EQ(card->email, QStringLiteral("bob@example.com"));
  EXPECT_EQ(card->gender, 1);

  EXPECT_EQ(TeamHelper::getTeamOnwerName(kTeam), QStringLiteral("Alice"));
  EXPECT_EQ(TeamHelper::getTeamBoard(kTeam), QStringLiteral("board text"));
  // -5 sentinels, so the asserts show that both outputs were written.
  int64_t limit = -5, count = -5;
  TeamHelper::getTeamData(kTeam, &limit, &count);
  EXPECT_EQ(limit, 200);
  // The count is 2: Alice and Bob.
  EXPECT_EQ(count, 2);

  // A stored 3 and a missing row (kTeamNoRow) both read as -1.
  const std::pair<uint32_t, int> auth[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {kTeamNoRow, -1}};
  for (const auto& [stored, read] : auth) {
    team.auth_type = stored;
    EXPECT_EQ(TeamHelper::getTeamAuthType(kTeam), read) << stored;
  }
}

TEST_F(TeamHelperTest, ChangesReachTheSeamWithUserAndTeamInPlace) {
  AddTeam();
  // Each change is recorded in call order, with the team id before the user id.
  TeamHelper::setTeamMsgMode(kTeam, 3);
  TeamHelper::leaveTeam(kTeam);
  TeamHelper::kickUser(kBob, kTeam);
  TeamHelper::addTeamAdmin(kBob, kTeam);
  TeamHelper::delTeamAdmin(kBob, kTeam);
  TeamHelper::blockUserInTeam(kBob, kTeam, true);
  TeamHelper::blockUserByMe(kBob, kTeam, true, true);
  // The second blockByMe has no announce, so its record has no "announce" word.
  TeamHelper::blockUserByMe(kBob, kTeam, false, false);
  TeamHelper::acceptInvite(kTeam);
  TeamHelper::refuseInvite(kTeam);
  TeamHelper::acceptRequest(kTeam, kBob);
  TeamHelper::refuseRequest(kTeam, kBob, QStringLiteral("full"));
  EXPECT_EQ(access_.calls, (std::vector<std::string>{
                               "setOwnMsgMode 1001 3",
                               "leave 1001",
                               "kick 1001 bob@demo.zem",
                               "addAdmin 1001 bob@demo.zem",
                               "delAdmin 1001 bob@demo.zem",
                               "blockInTeam 1001 bob@demo.zem 1",
                               "blockByMe 1001 bob@demo.zem 1 announce",
                               "blockByMe 1001 bob@demo.zem 0",
                               "acceptInvite 1001",
                               "refuseInvite 1001",
                               "acceptRequest 1001 bob@demo.zem",
                               "refuseRequest 1001 bob@demo.zem full",
                           }));
  // Clearing drops the team from the own store.
  TeamHelper::clearOneTeam(kTeam);
  // Clearing is recorded last and removes the team, so isTeamExist then answers false.
  EXPECT_EQ(access_.calls.back(), "clearTeam 1001");
  EXPECT_FALSE(TeamHelper::isTeamExist(kTeam));
}

}  // namespace
