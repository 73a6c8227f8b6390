// The team information seam on the real team service over the fake link:
// the own member row and the team row as the frames carry them, with a
// message mode or join verification left out when none is chosen.
#include "ui/bridge/team_info_core.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using zem_test::BridgeTest;

class TeamInfoCoreTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    vela_->RegisterService(new PresService());
    vela_->RegisterService(new TeamService());
    Property info;
    info.SetString(kTeamInfoName, "Old");
    info.SetString(kTeamInfoValid, "1");
    info.SetString(kTeamInfoAuthType, "0");
    vela_->SetDocItem(kTeamInfoDataset, "T1", info, false);
    Property row;
    row.SetUint32(kTeamUserRole, 0);
    row.SetString(kTeamUserValid, "1");
    row.SetString(kTeamUserMsgMode, "0");
    vela_->SetDocItem(kTeamListDataset, "T1:alice@demo.zem", row, false);
    link_->SetReply(60, 20, "", 200);
    link_->SetReply(60, 3, "", 200);
    Heard();
  }
};

// Hand-written: varstr = u16 length + bytes; bag = u32 count + (u32 tag,
// varstr) in tag order.
std::string Varstr(const std::string& s) {
  return std::string{char(s.size() & 0xff), char(s.size() >> 8)} + s;
}
std::string U32(uint32_t v) {
  return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string out = U32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) out += U32(tag) + Varstr(value);
  return out;
}

TEST_F(TeamInfoCoreTest, OwnCardAndTeamRowAsTheFramesCarryThem) {
  const std::vector<std::pair<uint32_t, std::string>> card{
      {0x3C0066, "Ally"},  {0x3C0067, "2"},       {0x3C0068, "555"},
      {0x3C0069, "a@b.c"}, {0x3C006A, "Main St"}, {0x3C006B, "memo"}};
  for (const bool chosen : {true, false}) {
    SCOPED_TRACE(chosen);
    TeamOwnCardEdit edit{QStringLiteral("Ally"), 2,           QStringLiteral("555"),
                         QStringLiteral("a@b.c"), QStringLiteral("Main St"), QStringLiteral("memo"),
                         chosen ? 3 : -1};
    TeamRowEdit row{chosen ? 2 : -1, QStringLiteral("New"), QStringLiteral("about"),
                    QStringLiteral("line 1\nline 2")};
    TakeSent();
    TeamInfoCore::current().updateOwnCard(QStringLiteral("T1"), edit);
    TeamInfoCore::current().updateTeamRow(QStringLiteral("T1"), row);
    const auto sent = TakeSent();
    auto member_fields = card;
    if (chosen) member_fields.push_back({0x3C006D, "3"});
    std::vector<std::pair<uint32_t, std::string>> team_fields{{0x3C0002, "New"}};
    if (chosen) team_fields.push_back({0x3C0010, "2"});
    team_fields.push_back({0x3C0011, "about"});
    team_fields.push_back({0x3C0012, "line 1\nline 2"});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].service, 60);
    EXPECT_EQ(sent[0].command, 20);
    EXPECT_EQ(sent[0].body, Varstr("T1") + Varstr("alice@demo.zem") + Bag(member_fields));
    EXPECT_EQ(sent[1].service, 60);
    EXPECT_EQ(sent[1].command, 3);
    EXPECT_EQ(sent[1].body, Varstr("T1") + Bag(team_fields));
  }
}

class TeamInfoCoreWithoutTeamTest : public BridgeTest {};

TEST_F(TeamInfoCoreWithoutTeamTest, NothingIsSent) {
  RegisterMessagingServices();
  TakeSent();
  TeamInfoCore::current().updateOwnCard(QStringLiteral("T1"), TeamOwnCardEdit{});
  TeamInfoCore::current().updateTeamRow(QStringLiteral("T1"), TeamRowEdit{});
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
