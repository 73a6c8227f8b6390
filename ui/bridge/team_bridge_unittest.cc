// The team bridges on the real team and history services over the fake
// link, with a team seeded in the store: message modes, blocked senders,
// failures, commands of stored and unknown teams, and the result callbacks.
#include <gtest/gtest.h>

#include "base/util/property.h"
#include "base/util/testing/log_capture.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/team_bridge.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using namespace zem_notify;

// Runs the bridges against the real team and history services, with team T1 written directly into
// the store.
class TeamBridgeTest : public zem_test::BridgeTest {
 protected:
  // The team row is marked valid and named "Team One" for the command test. Member rows are keyed
  // "T1:<user>". The final Heard() discards anything posted during setup, since each later Heard()
  // returns only what arrived since the previous one.
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    vela_->RegisterService(new TeamService());
    history_ = vela_->GetService<IMsgLogService>();
    Property info;
    info.SetString(kTeamInfoName, "Team One");
    info.SetString(kTeamInfoValid, "1");
    vela_->SetDocItem(kTeamInfoDataset, "T1", info, false);
    Member("alice@demo.zem", kTeamRoleMember);  // the own row
    Member("bob@demo.zem", kTeamRoleAdmin);
    Member("carol@demo.zem", kTeamRoleMember);
    Heard();
  }

  // Rebuilds the whole member row each time. An extra_tag of 0 means no extra field, so a later
  // call drops any extra field an earlier call set.
  void Member(const std::string& user, uint32_t role, uint32_t extra_tag = 0,
              const std::string& extra = "") {
    Property row;
    row.SetUint32(kTeamUserRole, role);
    row.SetString(kTeamUserValid, "1");
    if (extra_tag) row.SetString(extra_tag, extra);
    vela_->SetDocItem(kTeamListDataset, "T1:" + user, row, false);
  }
  // Rewrites the own row with the mode as decimal text, which also clears a block flag set on
  // alice earlier.
  void SetMode(uint32_t mode) { Member("alice@demo.zem", kTeamRoleMember, kTeamUserMsgMode, std::to_string(mode)); }

  // Calls OnTeamMessage directly, as the team service would, with a fixed time and font that the
  // assertions compare against.
  static void Message(const std::string& sender, const std::string& body, bool failed = false,
                      uint32_t kind = 1) {
    TeamMessageParam param;
    param.team_id_ = "T1";
    param.user_id_ = sender;
    param.failed_ = failed;
    param.message_.SetUint32(kTeamMsgType, kind);
    param.message_.SetString(kTeamMsgBody, body);
    param.message_.SetString(kTeamMsgTime, "2024-03-05 10:11:12");
    param.message_.SetString(kTeamMsgFont, "Songti;12;0;0");
    OnTeamMessage(param);
  }

  IMsgLogService* history_ = nullptr;
};

// Each kind must yield exactly one notification whose serial finds a stored, unread row of type 3
// with the expected subtype.
TEST_F(TeamBridgeTest, MessageIsStoredThenPostedWithItsSerial) {
  const struct {
    uint32_t kind, subtype;
  } cases[] = {{1, 0}, {2, 2}, {3, 3}, {4, 4}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Message("carol@demo.zem", "hello team", false, c.kind);
    const auto heard = Heard();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(QLatin1String(vela_notification_team_receive_msg), heard[0].name);
    EXPECT_TRUE(CheckUserInfo(heard[0].name, heard[0].user_info).isEmpty());
    EXPECT_EQ(QStringLiteral("T1"), heard[0].user_info[team_session_msg_tid_key].toString());
    EXPECT_EQ(QStringLiteral("2024-03-05 10:11:12"), heard[0].user_info[team_session_msg_time_key].toString());
    MsgLog log;
    ASSERT_TRUE(history_->GetMsgBySerial(heard[0].user_info[team_session_msg_serial_key].toLongLong(), log));
    EXPECT_EQ("T1", log.id);
    EXPECT_EQ(3u, log.msg_type);
    EXPECT_EQ("carol@demo.zem", log.msg_from_uid);
    EXPECT_EQ("hello team", log.msg_body);
    EXPECT_EQ("Songti;12;0;0", log.msg_font);
    EXPECT_EQ(MessageTimeFromText("2024-03-05 10:11:12"), log.msg_time);
    EXPECT_EQ(c.subtype, log.msg_subtype);
    EXPECT_EQ(0, log.readed);
  }
}

// Mode 3 drops even the administrator bob. Mode 1 drops carol but passes bob. Mode 0 passes carol.
// Only the two passed messages reach the history, hence the count of 2.
TEST_F(TeamBridgeTest, MessageModesDropWithTheirLogLines) {
  qbase::testing::LogCapture log;
  SetMode(3);
  Message("bob@demo.zem", "admin speaks");
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(1u, log.Count("messageMode == MSGMODE_NOTACCEPT"));

  SetMode(1);
  Message("carol@demo.zem", "member speaks");
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(1u, log.Count("messageMode == MSGMODE_ONLYADMIN and not admin"));
  Message("bob@demo.zem", "admin speaks");
  ASSERT_EQ(1u, Heard().size());

  SetMode(0);
  Message("carol@demo.zem", "member speaks");
  ASSERT_EQ(1u, Heard().size());
  EXPECT_EQ(2u, history_->GetMsgCount("T1", 3));
}

// No history row and no message-mode log line distinguish the block drop from a mode drop.
TEST_F(TeamBridgeTest, BlockedSenderIsDroppedSilently) {
  qbase::testing::LogCapture log;
  Member("carol@demo.zem", kTeamRoleMember, kTeamUserBlockedByMe, "1");
  Message("carol@demo.zem", "you cannot hear me");
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(0u, history_->GetMsgCount("T1", 0));
  EXPECT_EQ(0u, log.Count("messageMode"));
}

// The stored body and the posted body must both carry the failure text in front.
TEST_F(TeamBridgeTest, FailedOwnMessageIsStoredAndPostedWithTheFailureText) {
  Message("alice@demo.zem", "did it arrive?", true);
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_team_say_fail_msg), heard[0].name);
  const QString want = LocalizedString("SEND_MESSAGE_TEAM_FAIL") + QStringLiteral("\r\ndid it arrive?");
  EXPECT_EQ(want, heard[0].user_info[team_session_msg_body_key].toString());
  MsgLog log;
  ASSERT_TRUE(history_->GetMsgBySerial(heard[0].user_info[team_session_msg_serial_key].toLongLong(), log));
  EXPECT_EQ(want.toStdString(), log.msg_body);
}

// T404 has no stored row, yet CheckUserInfo finds every key; only its name comes back empty.
TEST_F(TeamBridgeTest, CommandCarriesEveryKeyAlsoForAnUnknownTeam) {
  TeamCommandParam param;
  param.type_ = 6;
  param.team_id_ = "T1";
  param.user_id_ = "bob@demo.zem";
  param.extra_ = "inviter";
  OnTeamCommand(param);
  param.team_id_ = "T404";
  OnTeamCommand(param);
  const auto heard = Heard();
  ASSERT_EQ(2u, heard.size());
  for (const auto& n : heard) {
    EXPECT_EQ(QLatin1String(vela_notification_team_command), n.name);
    EXPECT_TRUE(CheckUserInfo(n.name, n.user_info).isEmpty());
    EXPECT_EQ(6, n.user_info[team_command_type].toInt());
    EXPECT_EQ(QStringLiteral("inviter"), n.user_info[team_command_extra_data].toString());
  }
  EXPECT_EQ(QStringLiteral("Team One"), heard[0].user_info[team_command_team_name].toString());
  EXPECT_EQ(QString(), heard[1].user_info[team_command_team_name].toString());
}

// The result 404 is just a code passed through unchanged. AddTeamSyncCallback succeeds here
// because SetUp registered the team service.
TEST_F(TeamBridgeTest, ResultCallbacksPostTheirKeys) {
  TeamSearchParam search;
  search.result_ = 404;
  search.team_id_ = "T9";
  OnTeamSearchResult(search);
  OnTeamJoinResult(search);
  TeamUpdateUserParam update;
  update.team_id_ = "T1";
  update.user_id_ = "carol@demo.zem";
  OnUpdateTeamUser(update);
  const auto heard = Heard();
  ASSERT_EQ(3u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_team_search), heard[0].name);
  EXPECT_EQ(QLatin1String(vela_notification_team_join), heard[1].name);
  EXPECT_EQ(QLatin1String(vela_notification_update_team_user), heard[2].name);
  for (const auto& n : heard) EXPECT_TRUE(CheckUserInfo(n.name, n.user_info).isEmpty()) << n.name.toStdString();
  EXPECT_EQ(404, heard[0].user_info[team_search_result_key].toInt());
  EXPECT_EQ(QStringLiteral("carol@demo.zem"), heard[2].user_info[udpate_team_user_id].toString());
  EXPECT_TRUE(AddTeamSyncCallback());
}

// Without the history, ReadTeamMessage returns false, so OnTeamMessageReceived posts nothing.
TEST_F(TeamBridgeTest, WithoutTheHistoryNothingIsPosted) {
  vela_->UnregisterService(history_);
  history_->Release();
  Message("carol@demo.zem", "nobody stores me");
  EXPECT_TRUE(Heard().empty());
}

}  // namespace
