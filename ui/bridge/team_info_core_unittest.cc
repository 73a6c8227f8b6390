// The team information seam on the real team service over the fake link:
// the own member row and the team row as the frames carry them, with a
// message mode or join verification left out when none is chosen, and the
// window's answer to an own card the server did not take.
#include "ui/bridge/team_info_core.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "biz/core/testing/wire_bytes.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "ui/common/localized_strings.h"
#include "ui/team/team_info_window_controller.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"

namespace {

using zem_test::BridgeTest;
using zem_test::PropertyBytes;
using zem_test::VarStr;

class TeamInfoCoreTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    vela_->RegisterService(new PresService());
    auto* team = new TeamService();
    team->SetWaitSecondsForTesting(1);
    vela_->RegisterService(team);
    Property info;
    info.SetString(kTeamInfoName, "Old");
    info.SetString(kTeamInfoValid, "1");
    info.SetString(kTeamInfoAuthType, "0");
    vela_->SetDocItem(kTeamInfoDataset, "T1", info, false);
    Property row;
    row.SetUint32(kTeamUserRole, 0);
    row.SetString(kTeamUserValid, "1");
    row.SetString(kTeamUserMsgMode, "0");
    row.SetString(kTeamUserCardName, "Al");
    vela_->SetDocItem(kTeamListDataset, "T1:alice@demo.zem", row, false);
    link_->SetReply(60, 20, "", 200);
    link_->SetReply(60, 3, "", 200);
    Heard();
  }
};

// Hand-written with the wire helpers: varstr = u16 length + bytes; bag =
// u32 count + (u32 tag, varstr) in tag order.
TEST_F(TeamInfoCoreTest, OwnCardAndTeamRowAsTheFramesCarryThem) {
  const std::string own = VarStr("T1") + VarStr("alice@demo.zem");
  const struct {
    int mode, auth;  // -1: none chosen, left out
    std::string member, team;
  } cases[] = {
      {3, 2,
       own + PropertyBytes({{0x3C0066, "Ally"}, {0x3C0067, "2"}, {0x3C0068, "555"},
                            {0x3C0069, "a@b.c"}, {0x3C006A, "Main St"}, {0x3C006B, "memo"},
                            {0x3C006D, "3"}}),
       VarStr("T1") + PropertyBytes({{0x3C0002, "New"}, {0x3C0010, "2"}, {0x3C0011, "about"},
                                     {0x3C0012, "line 1\nline 2"}})},
      {-1, -1,
       own + PropertyBytes({{0x3C0066, "Ally"}, {0x3C0067, "2"}, {0x3C0068, "555"},
                            {0x3C0069, "a@b.c"}, {0x3C006A, "Main St"}, {0x3C006B, "memo"}}),
       VarStr("T1") + PropertyBytes({{0x3C0002, "New"}, {0x3C0011, "about"},
                                     {0x3C0012, "line 1\nline 2"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const TeamOwnCardEdit card{QStringLiteral("Ally"),    2,
                               QStringLiteral("555"),     QStringLiteral("a@b.c"),
                               QStringLiteral("Main St"), QStringLiteral("memo"),
                               c.mode};
    const TeamRowEdit row{c.auth, QStringLiteral("New"), QStringLiteral("about"),
                          QStringLiteral("line 1\nline 2")};
    TakeSent();
    TeamInfoCore::current().updateOwnCard(QStringLiteral("T1"), card, {});
    TeamInfoCore::current().updateTeamRow(QStringLiteral("T1"), row, {});
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].service, 60);
    EXPECT_EQ(sent[0].command, 20);
    EXPECT_EQ(sent[0].body, c.member);
    EXPECT_EQ(sent[1].service, 60);
    EXPECT_EQ(sent[1].command, 3);
    EXPECT_EQ(sent[1].body, c.team);
  }
}

// Save with an own card the server refuses (403) or leaves unanswered
// (408 after the shortened wait): the window shows the stored card again
// and says it was not saved.
TEST_F(TeamInfoCoreTest, AnOwnCardNotTakenShowsTheStoredCardAgainAndSaysSo) {
  zem_test::ScriptedPrompts prompts;
  for (const int answer : {403, 408}) {
    SCOPED_TRACE(answer);
    if (answer == 408)
      link_->SetSilence(60, 20);
    else
      link_->SetReply(60, 20, "", static_cast<uint16_t>(answer));
    prompts.clearAlerts();
    TeamInfoWindowController window(QStringLiteral("T1"), kTeamInfoTabCard);
    ASSERT_EQ(window.teamUsernameTextField()->text(), QStringLiteral("Al"));
    window.teamUsernameTextField()->setText(QStringLiteral("Ally"));
    window.applyButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.alerts().isEmpty(); }, 10000));
    EXPECT_EQ(prompts.alerts(), QStringList{LocalizedString("EDIT_NOT_TAKEN_TEAM_CARD")});
    EXPECT_EQ(window.teamUsernameTextField()->text(), QStringLiteral("Al"));
  }
}

class TeamInfoCoreWithoutTeamTest : public BridgeTest {};

TEST_F(TeamInfoCoreWithoutTeamTest, NothingIsSent) {
  RegisterMessagingServices();
  TakeSent();
  TeamInfoCore::current().updateOwnCard(QStringLiteral("T1"), TeamOwnCardEdit{}, {});
  TeamInfoCore::current().updateTeamRow(QStringLiteral("T1"), TeamRowEdit{}, {});
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
