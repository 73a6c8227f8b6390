// The team service on the fake link: the getters over a seeded store, the
// clearing of a team with its change reports, the synchronisation after login
// against scripted answers, and every push by own/other user and serial.
#include "biz/service/team/team_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

// Every field is set as a string, numbers included (role "2", valid flag "1"), and the getters
// below read roles, flags and limits back from these strings.
Property Row(std::initializer_list<std::pair<uint32_t, const char*>> fields) {
  Property p;
  for (const auto& [tag, value] : fields) p.SetString(tag, value);
  return p;
}

// The marshalled form of a row, as it is embedded in scripted answers and push bodies after a team
// id and tag.
std::string RowBytes(const Property& p) { return Marshal(p); }

class TeamServiceTest : public FakeLinkVelaTest {
 protected:
  // Logs in on the fake link before any service is registered. A wait of one second keeps the
  // synchronous requests that get no scripted answer short, and a leave-notify delay of 0 lets the
  // leave-notify request go out within the sync under test.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    timetag_ = new TimetagService();
    timetag_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    auto* info = new UInfoService();
    ASSERT_TRUE(vela_->RegisterService(info));
    service_ = new TeamService();
    service_->SetWaitSecondsForTesting(1);
    service_->SetLeaveNotifyDelayForTesting(0);
    ASSERT_TRUE(vela_->RegisterService(service_));
    // Records each command event as type, team, user and extra joined by single spaces. An event
    // with only a type and team therefore reads "0 T1  ", with two trailing spaces, and one with
    // nothing but the type reads "0   ".
    service_->SetCommandCallback([this](const TeamCommandParam& p) {
      events_.Add(std::to_string(p.type_) + " " + p.team_id_ + " " + p.user_id_ + " " + p.extra_);
    });
    // Records each message as team, user and body, with " pushed" appended when the frame had
    // serial 0 and " failed" when it reports an undelivered message.
    service_->SetMessageCallback([this](const TeamMessageParam& p) {
      messages_.Add(p.team_id_ + " " + p.user_id_ + " " + p.message_.GetString(kTeamMsgBody) +
                    (p.pushed_ ? " pushed" : "") + (p.failed_ ? " failed" : ""));
    });
  }

  void SetInfo(const std::string& team, const Property& row) {
    vela_->SetDocItem(kTeamInfoDataset, team, row, false);
  }
  // Member rows are keyed by TeamService::MakeKey(team, user), the same key SplitKey takes apart
  // at its first colon.
  void SetMember(const std::string& team, const std::string& user, const Property& row) {
    vela_->SetDocItem(kTeamListDataset, TeamService::MakeKey(team, user), row, false);
  }
  bool HasMember(const std::string& team, const std::string& user) {
    return vela_->HasDocItem(kTeamListDataset, TeamService::MakeKey(team, user));
  }
  std::string Member(const std::string& team, const std::string& user, uint32_t tag) {
    // Starts empty, so a missing row or tag reads as "", which several checks rely on.
    std::string value;
    vela_->GetDocValue(kTeamListDataset, TeamService::MakeKey(team, user), tag, value);
    return value;
  }
  std::string Info(const std::string& team, uint32_t tag) {
    std::string value;
    vela_->GetDocValue(kTeamInfoDataset, team, tag, value);
    return value;
  }

  // Lets pushes queued on the link thread reach the core thread, and what
  // they post run; then the frames sent.
  std::vector<SentFrame> TakeSent() {
    // Handlers run on the core thread and post further work, such as a request and then the
    // handling of its scripted answer. Three rounds let that chain finish before the frames are
    // collected.
    link_->Flush();
    for (int i = 0; i < 3; ++i) RunOnCore();
    return FakeLinkVelaTest::TakeSent();
  }
  // The frames sent since the last call, as "service/command".
  std::vector<std::string> SentCommands() {
    // Compresses each frame to its service and command numbers, for checks that do not care about
    // bodies.
    std::vector<std::string> out;
    for (const SentFrame& f : TakeSent())
      out.push_back(std::to_string(f.service) + "/" + std::to_string(f.command));
    return out;
  }
  std::vector<std::string> TakeEvents() {
    // One more core round lets callbacks posted by the last handler fire before the record is
    // drained.
    RunOnCore();
    return events_.Take();
  }

  // The store every push case starts from: team T1 (owner olga, joining
  // needs approval, board "b0") with the own row, bob (invited by me),
  // carol (administrator) and olga.
  void SeedT1() {
    // Both datasets are emptied first, so each push case starts from the same rows whatever the
    // previous case added or removed.
    vela_->ClearDataset(kTeamInfoDataset);
    vela_->ClearDataset(kTeamListDataset);
    SetInfo("T1", Row({{kTeamInfoOwner, "olga"}, {kTeamInfoAuthType, "1"},
                       {kTeamInfoBoard, "b0"}, {kTeamInfoValid, "1"}}));
    SetMember("T1", kMe, Row({{kTeamUserRole, "2"}, {kTeamUserValid, "1"}}));
    SetMember("T1", "bob", Row({{kTeamUserRole, "2"}, {kTeamUserInviter, kMe},
                                {kTeamUserValid, "1"}}));
    SetMember("T1", "carol", Row({{kTeamUserRole, "1"}, {kTeamUserValid, "1"}}));
    // The roles used throughout these tests: "0" owner, "1" administrator, "2" member. Roles 3 and
    // 4 do not count as membership, as the getters and push cases show.
    SetMember("T1", "olga", Row({{kTeamUserRole, "0"}, {kTeamUserValid, "1"}}));
  }

  // Kept so the tests can call into the services after handing them to RegisterService.
  TimetagService* timetag_ = nullptr;
  TeamService* service_ = nullptr;
  // Both records are filled by the callbacks installed in SetUp and drained by TakeEvents or Take.
  zem_test::CallbackRecord<std::string> events_;
  zem_test::CallbackRecord<std::string> messages_;
};

TEST_F(TeamServiceTest, KeysAndNames) {
  std::string a, b;
  // SplitKey cuts at the first colon only, so a user id that contains colons survives whole. A key
  // without any colon is refused.
  EXPECT_TRUE(TeamService::SplitKey("T1:bob@x:y", &a, &b));
  EXPECT_EQ(a, "T1");
  EXPECT_EQ(b, "bob@x:y");
  EXPECT_FALSE(TeamService::SplitKey("T1", &a, &b));
  // Tabs, newlines and carriage returns are removed, while ordinary spaces stay.
  EXPECT_EQ(TeamService::StripControlChars("a\tb\nc\rd e"), "abcd e");
  // On a freshly registered service the message serials start at 1 and rise by one per call.
  EXPECT_EQ(service_->GetNextMsgSerial(), 1u);
  EXPECT_EQ(service_->GetNextMsgSerial(), 2u);
  EXPECT_EQ(service_->GetNextMsgSerial(), 3u);
}

TEST_F(TeamServiceTest, GettersOverASeededStore) {
  SetInfo("T1", Row({{kTeamInfoName, "Te\tam\r\n1"}, {kTeamInfoField3, "f3"},
                     {kTeamInfoOwner, kMe}, {kTeamInfoLevel, "4"}, {kTeamInfoAuthType, "1"},
                     {kTeamInfoDescription, "about"}, {kTeamInfoBoard, "board"},
                     {kTeamInfoValid, "1"}}));
  // T2 has an auth type out of range and an invalid info row. Its own row below is invalid too, so
  // T2 is "my team" yet does not exist and is not valid.
  SetInfo("T2", Row({{kTeamInfoAuthType, "5"}, {kTeamInfoValid, "0"}}));
  SetInfo("T4", Row({{kTeamInfoValid, "1"}}));  // no owner field
  // Configuration rows are keyed "TeamLevel" plus the level, so T1's level "4" selects this row
  // for its member limit of 200.
  vela_->SetDocItem(kTeamConfDataset, "TeamLevel4", Row({{kTeamConfMemberLimit, "200"}}), false);
  SetMember("T1", kMe, Row({{kTeamUserRole, "2"}, {kTeamUserMsgMode, "1"}, {kTeamUserValid, "1"}}));
  SetMember("T1", "bob", Row({{kTeamUserCardName, "Bo\tb"}, {kTeamUserRole, "1"},
                              {kTeamUserMuted, "1"}, {kTeamUserRequestMsg, "req"},
                              {kTeamUserTelephone, "tel"}, {kTeamUserEmail, "mail"},
                              {kTeamUserAddress, "addr"}, {kTeamUserMemo, "memo"}}));
  SetMember("T1", "carol", Row({{kTeamUserGender, "2"}, {kTeamUserRole, "2"},
                                {kTeamUserBlockedByMe, "1"}, {kTeamUserInviteMsg, "inv"}}));
  // Dave's role 4 keeps him out of the plain member checks but not out of the list asked for with
  // flag 1.
  SetMember("T1", "dave", Row({{kTeamUserRole, "4"}}));
  // The own row exists but is invalid, which separates IsMyTeam (row present) from IsTeamExist
  // (row valid).
  SetMember("T2", kMe, Row({{kTeamUserRole, "2"}, {kTeamUserValid, "0"}}));
  SetMember("T3", "bob", Row({{kTeamUserRole, "2"}, {kTeamUserValid, "1"}}));
  // A row keyed by the empty user id. T4's info row names no owner, so this row's role 2 is
  // returned rather than an owner's role 0.
  SetMember("T4", "", Row({{kTeamUserRole, "2"}}));

  std::list<std::string> teams;
  // Only T1 qualifies: T2's own row is invalid, and T3 and T4 have no row for kMe.
  service_->GetAllValidTeamIds(teams);
  EXPECT_EQ(teams, std::list<std::string>{"T1"});

  // The results are turned into strings so that one EXPECT_EQ covers every getter, and "what"
  // names the failing case.
  struct Case {
    const char* what;
    std::function<std::string()> got;
    std::string want;
  };
  auto u = [](uint32_t v) { return std::to_string(v); };
  auto yes = [](bool v) { return std::string(v ? "yes" : "no"); };
  TeamService* s = service_;
  // Points worth noting below. The owner named in the info row reads as role 0 although his member
  // row says 2. An out-of-range auth type and a missing row both give the all-ones value, while
  // GetTeamVerifyMethod returns 5 as stored. Bob's muted flag makes him blocked in the team and
  // unable to speak. The card name has its tab stripped like the team name.
  const Case cases[] = {
      {"name without control characters", [&] { return s->GetTeamName("T1"); }, "Team1"},
      {"no name: the id", [&] { return s->GetTeamName("T2"); }, "T2"},
      {"field 3", [&] { return s->GetTeamInfoField3("T1"); }, "f3"},
      {"owner", [&] { return s->GetTeamOwner("T1"); }, kMe},
      {"owner without a row", [&] { return s->GetTeamOwner("T9"); }, ""},
      {"description", [&] { return s->GetTeamDescription("T1"); }, "about"},
      {"board", [&] { return s->GetTeamBoard("T1"); }, "board"},
      {"owner's role despite row 2", [&] { return u(s->GetMemberRole(kMe, "T1")); }, "0"},
      {"admin role", [&] { return u(s->GetMemberRole("bob", "T1")); }, "1"},
      {"no row", [&] { return u(s->GetMemberRole("erin", "T1")); }, u(kTeamRoleNone)},
      {"empty user is not an empty owner", [&] { return u(s->GetMemberRole("", "T4")); }, "2"},
      {"empty user, no row", [&] { return u(s->GetMemberRole("", "T1")); }, u(kTeamRoleNone)},
      {"member", [&] { return yes(s->IsTeamMember("carol", "T1")); }, "yes"},
      {"role 4 is no member", [&] { return yes(s->IsTeamMember("dave", "T1")); }, "no"},
      {"empty user", [&] { return yes(s->IsTeamMember("", "T1")); }, "no"},
      {"any own team", [&] { return yes(s->IsTeamMember("carol", "")); }, "yes"},
      {"not in an own team", [&] { return yes(s->IsTeamMember("erin", "")); }, "no"},
      {"T3 is not own", [&] { return yes(s->IsTeamMember("bob", "")); }, "yes"},
      {"my team", [&] { return yes(s->IsMyTeam("T2")); }, "yes"},
      {"not my team", [&] { return yes(s->IsMyTeam("T3")); }, "no"},
      {"exists", [&] { return yes(s->IsTeamExist("T1")); }, "yes"},
      {"invalid own row", [&] { return yes(s->IsTeamExist("T2")); }, "no"},
      {"valid", [&] { return yes(s->IsTeamValid("T1")); }, "yes"},
      {"invalid", [&] { return yes(s->IsTeamValid("T2")); }, "no"},
      {"no info row", [&] { return yes(s->IsTeamValid("T3")); }, "no"},
      {"muted cannot say", [&] { return yes(s->CanUserSay("T1", "bob")); }, "no"},
      {"member can say", [&] { return yes(s->CanUserSay("T1", "carol")); }, "yes"},
      {"no row cannot say", [&] { return yes(s->CanUserSay("T1", "erin")); }, "no"},
      {"card name", [&] { return s->GetMemberCardName("bob", "T1"); }, "Bob"},
      {"display name: card", [&] { return s->GetMemberDisplayName("bob", "T1"); }, "Bob"},
      {"telephone", [&] { return s->GetMemberCardTelephone("bob", "T1"); }, "tel"},
      {"email", [&] { return s->GetMemberCardEmail("bob", "T1"); }, "mail"},
      {"address", [&] { return s->GetMemberCardAddress("bob", "T1"); }, "addr"},
      {"memo", [&] { return s->GetMemberCardMemo("bob", "T1"); }, "memo"},
      {"card gender", [&] { return u(s->GetMemberCardGender("carol", "T1")); }, "2"},
      {"gender", [&] { return u(s->GetMemberGender("carol", "T1")); }, "2"},
      {"message mode", [&] { return u(s->GetTeamMsgMode("T1")); }, "1"},
      {"auth type", [&] { return u(s->GetTeamAuthType("T1")); }, "1"},
      {"auth type 5", [&] { return u(s->GetTeamAuthType("T2")); }, u(0xFFFFFFFF)},
      {"auth type without row", [&] { return u(s->GetTeamAuthType("T9")); }, u(0xFFFFFFFF)},
      {"verify method as stored", [&] { return u(s->GetTeamVerifyMethod("T2")); }, "5"},
      {"request message", [&] { return s->GetTeamRequestMessage("T1", "bob"); }, "req"},
      {"invite message", [&] { return s->GetTeamInviteMessage("T1", "carol"); }, "inv"},
      {"no row: no message", [&] { return s->GetTeamInviteMessage("T1", "erin"); }, ""},
      {"member limit of level 4", [&] { return u(s->GetTeamMemberLimit("T1")); }, "200"},
      {"blocked in team", [&] { return yes(s->IsBlockedInTeam("bob", "T1")); }, "yes"},
      {"blocked by me", [&] { return yes(s->IsBlockedByMe("carol", "T1")); }, "yes"},
      {"not blocked by me", [&] { return yes(s->IsBlockedByMe("bob", "T1")); }, "no"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;

  std::list<std::string> members;
  // Flag 0 leaves out dave (role 4) and flag 1 includes him. The second call gives four names, not
  // seven, so the list is replaced rather than appended to.
  service_->GetTeamMembers("T1", members, 0);
  EXPECT_EQ(members, (std::list<std::string>{kMe, "bob", "carol"}));
  service_->GetTeamMembers("T1", members, 1);
  EXPECT_EQ(members, (std::list<std::string>{kMe, "bob", "carol", "dave"}));
  // With no own row in T3 the list comes back empty, even though bob has a valid row there.
  service_->GetTeamMembers("T3", members, 1);  // not an own team
  EXPECT_TRUE(members.empty());
  std::list<std::string> admins;
  // Only role "1" counts as an administrator. Carol has role 2 in this store, and the owner is not
  // listed.
  service_->GetTeamAdmins("T1", admins);
  EXPECT_EQ(admins, std::list<std::string>{"bob"});
}

// The directory decides who counts as a member: users it does not name are
// left out of the list (and then still cleared with their team).
TEST_F(TeamServiceTest, ClearOneTeamRemovesEveryRowAndReports) {
  // Once the directory service is registered, GetTeamMembers keeps only the users it names, which
  // here is nobody.
  ASSERT_TRUE(vela_->RegisterService(new EnterpriseService()));  // names nobody
  SeedT1();
  // A row of another team, to show that clearing T1 touches nothing outside it.
  SetMember("T2", "bob", Row({{kTeamUserValid, "1"}}));
  // The tag is stored under "tlist:T1" in the timetag dataset, and clearing the team removes it
  // there.
  timetag_->SetTimeTag("tlist", "T1", 9);
  std::list<std::string> members;
  service_->GetTeamMembers("T1", members, 1);
  EXPECT_TRUE(members.empty());

  zem_test::DocChangeRecord info, list;
  info.Watch(vela_, kTeamInfoDataset);
  list.Watch(vela_, kTeamListDataset);
  // Without notify, the info row's removal is reported once as kDocRemoved for "T1", while the
  // four member rows vanish unreported.
  service_->ClearOneTeam("T1", false);
  std::vector<zem_test::DocChange> info_changes = info.Take();
  ASSERT_EQ(info_changes.size(), 1u);
  EXPECT_EQ(info_changes[0].key, "T1");
  EXPECT_EQ(info_changes[0].kind, kDocRemoved);
  EXPECT_TRUE(list.Take().empty());
  for (const char* user : {kMe, "bob", "carol", "olga"}) EXPECT_FALSE(HasMember("T1", user)) << user;
  EXPECT_TRUE(HasMember("T2", "bob"));
  EXPECT_FALSE(vela_->HasDocItem(kTimetagDataset, "tlist:T1"));

  // With notify the own row's removal is reported; a team not mine is left.
  SeedT1();
  SetMember("T2", "bob", Row({{kTeamUserValid, "1"}}));
  // Discards the changes made by reseeding, so only the clear's own reports are counted.
  list.Take();
  // With notify, only the removal of the own row is reported, under the key "T1:alice@x". Bob's,
  // carol's and olga's rows go silently.
  service_->ClearOneTeam("T1", true);
  std::vector<zem_test::DocChange> reported = list.Take();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].key, std::string("T1:") + kMe);
  // T2 holds no row for kMe, so clearing it with notify leaves bob's row in place.
  service_->ClearOneTeam("T2", true);
  EXPECT_TRUE(HasMember("T2", "bob"));
}

// Scripted answers: a first sync, a later one, a team cleared by the server,
// an answer for another user, and no answers at all.
TEST_F(TeamServiceTest, SyncTeamData) {
  // The configuration answer gives values 50, 100 and 200 under tags 1 to 3. The loop below shows
  // how they land: levels 1 to 3 get "0", level 4 gets 50, level 5 gets 100, and levels 6 to 13
  // repeat 200.
  link_->SetReply(kServiceTeam, kTeamCmdGetConf,
                  PropertyBytes({{1, "50"}, {2, "100"}, {3, "200"}}));
  link_->SetReply(kServiceTeam, kTeamCmdAllLeaveNotify, "");
  const std::string tinfo_t1 = RowBytes(Row({{kTeamInfoName, "One"}, {kTeamInfoValid, "1"}}));
  // Layout of the team-list answer: the user id, the new tinfo tag (11), the team count (2), then
  // each team id followed by its info row. T2's row is invalid, so it is not stored.
  link_->SetReply(kServiceTeam, kTeamCmdGetAllTeamList,
                  VarStr(kMe) + LeU32(11) + LeU32(2) + VarStr("T1") + tinfo_t1 + VarStr("T2") +
                      RowBytes(Row({{kTeamInfoValid, "0"}})));
  // Watches member rows, to count the own rows the sync creates.
  zem_test::DocChangeRecord own_row;
  own_row.Watch(vela_, kTeamListDataset);

  // Runs on the core thread because the sync waits there for each scripted answer in turn.
  RunOnCore([this] { service_->DoSyncTeamData(kMe); });
  // On a first sync the tag sent with the team list is 0. The user-list request names one team
  // with its tlist tag 0, because T2 was dropped as invalid. Presence and the leave notify follow.
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {kServiceTeam, kTeamCmdGetConf, "", LeU32(0)},
                {kServiceTeam, kTeamCmdGetAllTeamList, "", VarStr(kMe) + LeU32(0)},
                {kServiceTeam, kTeamCmdSyncUserList, "", LeU32(1) + VarStr("T1") + LeU32(0)},
                {kServiceTeam, kTeamCmdUserPres, "", VarStr(kMe)},
                {kServiceTeam, kTeamCmdAllLeaveNotify, "", ""},
            }));
  EXPECT_EQ(Info("T1", kTeamInfoName), "One");
  EXPECT_FALSE(vela_->HasDocItem(kTeamInfoDataset, "T2"));
  EXPECT_EQ(Member("T1", kMe, kTeamUserValid), "1");
  EXPECT_EQ(own_row.Take().size(), 1u);  // the own row is reported
  // The tinfo tag is taken from the answer, 11.
  EXPECT_EQ(timetag_->GetTimeTag("tinfo"), 11u);
  // One type-0 event with empty team, user and extra fields closes the sync.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"0   "});
  // The configuration rows: 301 by level, 303 always 1000.
  const char* want301[] = {"0", "0", "0", "50", "100", "200", "200", "200",
                           "200", "200", "200", "200", "200"};
  for (int level = 1; level <= 13; ++level) {
    Property row;
    ASSERT_TRUE(vela_->GetDocItem(kTeamConfDataset, "TeamLevel" + std::to_string(level), row));
    EXPECT_EQ(row.GetString(kTeamConfField301), want301[level - 1]) << level;
    EXPECT_EQ(row.GetString(kTeamConfField302), "0") << level;
    EXPECT_EQ(row.GetString(kTeamConfMemberLimit), "1000") << level;
  }

  // A later sync sends its tags and creates no own rows.
  timetag_->SetTimeTag("tlist", "T1", 4);
  link_->SetReply(kServiceTeam, kTeamCmdGetAllTeamList,
                  VarStr(kMe) + LeU32(12) + LeU32(2) + VarStr("T1") + tinfo_t1 + VarStr("T3") +
                      tinfo_t1);
  RunOnCore([this] { service_->DoSyncTeamData(kMe); });
  std::vector<SentFrame> sent = TakeSent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].body, VarStr(kMe) + LeU32(11));
  EXPECT_EQ(sent[2].body, LeU32(1) + VarStr("T1") + LeU32(4));
  EXPECT_FALSE(HasMember("T3", kMe));
  EXPECT_TRUE(vela_->HasDocItem(kTeamInfoDataset, "T3"));

  // The server says T1 is gone: the team is cleared.
  SetMember("T1", "bob", Row({{kTeamUserValid, "1"}}));
  // T1 now comes back invalid, so the user-list request names no teams (count 0) and every row of
  // T1 is removed.
  link_->SetReply(kServiceTeam, kTeamCmdGetAllTeamList,
                  VarStr(kMe) + LeU32(13) + LeU32(1) + VarStr("T1") +
                      RowBytes(Row({{kTeamInfoValid, "0"}})));
  RunOnCore([this] { service_->DoSyncTeamData(kMe); });
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].body, LeU32(0));
  EXPECT_FALSE(vela_->HasDocItem(kTeamInfoDataset, "T1"));
  EXPECT_FALSE(HasMember("T1", kMe));
  EXPECT_FALSE(HasMember("T1", "bob"));

  // An answer for another user stops the sync.
  link_->SetReply(kServiceTeam, kTeamCmdGetAllTeamList,
                  VarStr("mallory") + LeU32(14) + LeU32(1) + VarStr("T7") + tinfo_t1);
  RunOnCore([this] { service_->DoSyncTeamData(kMe); });
  EXPECT_EQ(SentCommands(), (std::vector<std::string>{"60/5", "60/10"}));
  EXPECT_FALSE(vela_->HasDocItem(kTeamInfoDataset, "T7"));
  // Drains whatever events the earlier syncs left, so they do not carry into other assertions.
  TakeEvents();
}

TEST_F(TeamServiceTest, SyncWithoutAnswersStoresNothing) {
  // With neither request answered, each wait runs its one second and the sync stops after the
  // first two requests.
  link_->SetSilence(kServiceTeam, kTeamCmdGetConf);
  link_->SetSilence(kServiceTeam, kTeamCmdGetAllTeamList);
  RunOnCore([this] { service_->DoSyncTeamData(kMe); });
  EXPECT_EQ(SentCommands(), (std::vector<std::string>{"60/5", "60/10"}));
  std::list<std::string> keys;
  for (const char* dataset : {kTeamInfoDataset, kTeamListDataset, kTeamConfDataset}) {
    vela_->GetDocKeys(dataset, keys);
    EXPECT_TRUE(keys.empty()) << dataset;
  }
  // With no answer, the tinfo tag is not advanced from 0 and no event fires.
  EXPECT_EQ(timetag_->GetTimeTag("tinfo"), 0u);
  EXPECT_TRUE(TakeEvents().empty());
  // The other synchronous requests store nothing either and report 408.
  int32_t info = 0, user = 0, list = 0;
  link_->SetSilence(kServiceTeam, kTeamCmdGetInfo);
  link_->SetSilence(kServiceTeam, kTeamCmdGetUserInfo);
  link_->SetSilence(kServiceTeam, kTeamCmdGetUserList);
  // Each of these requests waits on the core thread and returns 408 when no answer arrives.
  RunOnCore([&] {
    info = service_->DoGetTeamInfo("T1");
    user = service_->GetTeamUserInfo("T1", "bob");
    list = service_->DoGetTeamUserList("T1", true);
  });
  EXPECT_EQ(info, 408);
  EXPECT_EQ(user, 408);
  EXPECT_EQ(list, 408);
  vela_->GetDocKeys(kTeamListDataset, keys);
  EXPECT_TRUE(keys.empty());
}

// A member list (push 26): rows stored and removed, the own row, the tag,
// unknown users asked for.
TEST_F(TeamServiceTest, MemberListPush) {
  SeedT1();
  // A pushed member list with tag 12. Kme is made administrator, bob gets card name "B", and carol
  // arrives invalid, so her row is removed rather than updated.
  GetTeamUserListResponse list;
  list.team_id_ = "T1";
  list.time_tag_ = 12;
  list.members_.SetProperty(kMe, Row({{kTeamUserRole, "1"}, {kTeamUserValid, "1"}}));
  list.members_.SetProperty("bob", Row({{kTeamUserCardName, "B"}, {kTeamUserValid, "1"}}));
  list.members_.SetProperty("carol", Row({{kTeamUserValid, "0"}}));
  // Serial 0 and an empty key mark a server push, as the "pushed" cases of the table below do.
  link_->Push(kServiceTeam, kTeamCmdSyncUserList, 0, "", Marshal(list));
  EXPECT_EQ(SentCommands(), std::vector<std::string>{"21/4"});  // bob's profile
  EXPECT_EQ(Member("T1", kMe, kTeamUserRole), "1");
  EXPECT_EQ(Member("T1", "bob", kTeamUserCardName), "B");
  EXPECT_FALSE(HasMember("T1", "carol"));
  // T1's tlist tag follows the list, 12, and one type-0 event for T1 is reported.
  EXPECT_EQ(timetag_->GetTimeTag("tlist", "T1"), 12u);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"0 T1  "});

  // The own entry says "not a member": the own row goes, the tag is reset.
  list.members_.SetProperty(kMe, Row({{kTeamUserRole, "3"}, {kTeamUserValid, "1"}}));
  link_->Push(kServiceTeam, kTeamCmdSyncUserList, 0, "", Marshal(list));
  TakeSent();
  EXPECT_FALSE(HasMember("T1", kMe));
  EXPECT_EQ(timetag_->GetTimeTag("tlist", "T1"), 0u);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"0 T1  "});
}

// Many push bodies share this layout: the team id, a command-specific payload (often a tag), and
// the user the push concerns at the end.
std::string Event(const std::string& team, const std::string& user,
                  const std::string& payload) {
  return VarStr(team) + payload + VarStr(user);
}

// push x own/other user x serial 0/non-zero: what is stored, the events in
// order and the requests issued.
TEST_F(TeamServiceTest, PushTable) {
  // One unread field of 4,000 bytes stays within the bound on unread fields. Two of 40,000
  // together do not, so both are dropped, while the description field that the client reads is
  // kept.
  const std::string wide(4000, 'w'), half(40000, 'h');
  const std::string member_row = RowBytes(Row({{kTeamUserRole, "2"}, {kTeamUserValid, "1"}}));
  // A scripted info answer for T1 with tag 3 and a valid row, for the cases that make the service
  // re-read the team.
  const std::string info_answer =
      VarStr("T1") + LeU32(3) + RowBytes(Row({{kTeamInfoValid, "1"}}));
  // A case's replies are set just before its push and silenced after it, so no case answers
  // requests issued by another. Events and sent commands are compared in order, and check then
  // inspects the store.
  struct Case {
    const char* name;
    uint16_t command, serial;
    std::string key, body;
    std::vector<std::pair<uint16_t, std::string>> replies;  // team command -> answer body
    std::vector<std::string> events, sent;
    std::function<void()> check;
  };
  const std::string me = kMe;
  // Serial 0 marks a pushed frame. Commands 3, 13, 15 and 20, and 12 for another user, ignore
  // pushed frames, while 2, 14 and 16 act on them. The key carries the acting user, olga, which
  // appears as the extra field in the invitation and kick events.
  const Case cases[] = {
      {"2 dismissed", 2, 0, "", VarStr("T1"), {}, {"3 T1  "}, {},
       [&] {
         EXPECT_EQ(Member("T1", kMe, kTeamUserValid), "0");
         EXPECT_FALSE(service_->IsTeamValid("T1"));
       }},
      {"2 not my team", 2, 0, "", VarStr("T9"), {}, {"3 T9  "}, {},
       [&] { EXPECT_FALSE(service_->IsMyTeam("T9")); }},
      {"3 pushed is ignored", 3, 0, "", VarStr("T1") + LeU32(20) + PropertyBytes({{0x3C0012, "b1"}}),
       {}, {}, {}, [&] { EXPECT_EQ(Info("T1", kTeamInfoBoard), "b0"); }},
      {"3 board changed", 3, 5, "", VarStr("T1") + LeU32(20) + PropertyBytes({{0x3C0012, "b1"}}),
       {}, {"0 T1  ", "16 T1  "}, {},
       [&] {
         EXPECT_EQ(Info("T1", kTeamInfoBoard), "b1");
         EXPECT_EQ(Info("T1", kTeamInfoOwner), "olga");
         EXPECT_EQ(timetag_->GetTimeTag("tinfo"), 20u);
       }},
      {"3 same board", 3, 5, "", VarStr("T1") + LeU32(20) + PropertyBytes({{0x3C0002, "N"}}), {},
       {"0 T1  "}, {}, [&] { EXPECT_EQ(Info("T1", kTeamInfoName), "N"); }},
      // Fields the client does not read are kept up to their bound (with
      // those the row holds), none past it; those it reads always.
      {"3 an unread field", 3, 5, "", VarStr("T1") + LeU32(20) + PropertyBytes({{0x3C0063, wide}}), {},
       {"0 T1  "}, {}, [&] { EXPECT_EQ(Info("T1", 0x3C0063), wide); }},
      {"3 unread fields past the bound", 3, 5, "",
       VarStr("T1") + LeU32(20) + PropertyBytes({{0x3C0011, "d"}, {0x3C0064, half}, {0x3C0065, half}}), {},
       {"0 T1  "}, {},
       [&] {
         EXPECT_EQ(Info("T1", kTeamInfoDescription), "d");
         EXPECT_EQ(Info("T1", 0x3C0064), "");
         EXPECT_EQ(Info("T1", 0x3C0065), "");
       }},
      {"12 own invitation", 12, 5, "olga",
       VarStr("T9") + LeU32(0) + LeU32(0) + LeU32(1) + VarStr(me),
       {{4, VarStr("T9") + LeU32(3) + RowBytes(Row({{kTeamInfoValid, "1"}}))},
        {21, VarStr("T9") + LeU32(4) +
                 RowBytes(Row({{kTeamUserRole, "3"}, {kTeamUserInviter, "olga"}})) + VarStr(me)}},
       {"6 T9 " + me + " olga"}, {"60/4", "60/21"},
       [&] {
         EXPECT_TRUE(service_->IsMyTeam("T9"));
         EXPECT_EQ(service_->GetMemberRole(kMe, "T9"), 3u);
         EXPECT_EQ(timetag_->GetTimeTag("tlist", "T9"), 0u);
       }},
      {"12 other invited", 12, 5, "olga", VarStr("T1") + LeU32(0) + LeU32(0) + LeU32(1) + VarStr("erin"),
       {{21, VarStr("T1") + LeU32(4) + member_row + VarStr("erin")}}, {}, {"60/21", "21/4"},
       [&] { EXPECT_TRUE(HasMember("T1", "erin")); }},
      {"12 other invited, pushed", 12, 0, "olga",
       VarStr("T1") + LeU32(0) + LeU32(0) + LeU32(1) + VarStr("erin"), {}, {}, {}, [] {}},
      {"13 own, pushed", 13, 0, "", Event("T1", me, LeU32(7)), {}, {}, {}, [] {}},
      {"13 own", 13, 5, "", Event("T1", me, LeU32(7)), {{4, info_answer}},
       {"7 T1 " + me + " ", "0 T1  "}, {"60/4", "60/11"},
       [&] { EXPECT_EQ(Member("T1", kMe, kTeamUserRole), "2"); }},
      {"13 other", 13, 5, "", Event("T1", "erin", LeU32(7)),
       {{21, VarStr("T1") + LeU32(4) + member_row + VarStr("erin")}}, {"7 T1 erin "}, {"60/21"},
       [&] { EXPECT_TRUE(HasMember("T1", "erin")); }},
      {"14 refused my invitation", 14, 0, "", Event("T1", "bob", LeU32(8)), {}, {"9 T1 bob "}, {},
       [&] {
         EXPECT_FALSE(HasMember("T1", "bob"));
         EXPECT_EQ(timetag_->GetTimeTag("tlist", "T1"), 8u);
       }},
      {"14 refused another's", 14, 0, "", Event("T1", "carol", LeU32(8)), {}, {}, {},
       [&] { EXPECT_FALSE(HasMember("T1", "carol")); }},
      {"15 request", 15, 5, "", VarStr("T1") + LeU32(0) + PropertyBytes({{0x3C0071, "hi"}}) + VarStr("dave"),
       {{21, VarStr("T1") + LeU32(4) + RowBytes(Row({{kTeamUserRole, "4"}, {kTeamUserRequestMsg, "hi"}})) +
                 VarStr("dave")}},
       {"5 T1 dave "}, {"60/21", "21/1"},
       [&] { EXPECT_EQ(service_->GetTeamRequestMessage("T1", "dave"), "hi"); }},
      {"15 request, pushed", 15, 0, "", VarStr("T1") + LeU32(0) + LeU32(0) + VarStr("dave"), {}, {}, {},
       [] {}},
      {"15 request of a member", 15, 5, "", VarStr("T1") + LeU32(0) + LeU32(0) + VarStr("bob"), {}, {},
       {}, [] {}},
      {"15 own request", 15, 5, "", VarStr("T9") + LeU32(0) + LeU32(0) + VarStr(me),
       {{4, VarStr("T9") + LeU32(3) + RowBytes(Row({{kTeamInfoValid, "1"}}))},
        {21, VarStr("T9") + LeU32(4) + RowBytes(Row({{kTeamUserRole, "4"}})) + VarStr(me)}},
       {}, {"60/4", "60/21"}, [&] { EXPECT_TRUE(service_->IsMyTeam("T9")); }},
      {"16 accepted another", 16, 5, "", Event("T1", "dave", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + member_row + VarStr("dave")}}, {"8 T1 dave "},
       {"60/21", "21/1"}, [&] { EXPECT_TRUE(service_->IsTeamMember("dave", "T1")); }},
      {"16 accepted, pushed", 16, 0, "", Event("T1", "dave", LeU32(0)), {}, {"8 T1 dave "}, {},
       [] {}},
      {"16 already a member", 16, 5, "", Event("T1", "bob", LeU32(0)), {}, {}, {}, [] {}},
      {"17 another's request refused", 17, 5, "olga",
       VarStr("T1") + LeU32(9) + PropertyBytes({{0x3C0071, "no"}}) + VarStr("erin"), {}, {}, {},
       [&] {
         EXPECT_FALSE(HasMember("T1", "erin"));
         EXPECT_EQ(timetag_->GetTimeTag("tlist", "T1"), 9u);
       }},
      {"18 other kicked", 18, 5, "olga", Event("T1", "carol", LeU32(9)), {}, {"1 T1 carol olga"}, {},
       [&] {
         EXPECT_FALSE(HasMember("T1", "carol"));
         EXPECT_EQ(timetag_->GetTimeTag("tlist", "T1"), 9u);
       }},
      {"18 own kicked", 18, 5, "olga", Event("T1", me, LeU32(9)), {}, {"1 T1 " + me + " olga"}, {},
       [&] {
         EXPECT_EQ(Member("T1", kMe, kTeamUserValid), "0");
         EXPECT_TRUE(HasMember("T1", "bob"));
       }},
      {"18 unknown user", 18, 5, "olga", Event("T1", "zed", LeU32(9)), {}, {}, {}, [] {}},
      {"19 other left", 19, 5, "", Event("T1", "bob", LeU32(10)), {}, {"2 T1 bob "}, {},
       [&] { EXPECT_FALSE(HasMember("T1", "bob")); }},
      {"19 own", 19, 5, "", Event("T1", me, LeU32(10)), {}, {}, {},
       [&] { EXPECT_TRUE(HasMember("T1", kMe)); }},
      {"20 pushed is ignored", 20, 0, "", Event("T1", "bob", LeU32(0)), {}, {}, {}, [] {}},
      {"20 made admin", 20, 5, "", Event("T1", "bob", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + RowBytes(Row({{kTeamUserRole, "1"}, {kTeamUserValid, "1"}})) +
                 VarStr("bob")}},
       {"11 T1 bob ", "4 T1 bob "}, {"60/21"}, [] {}},
      {"20 admin removed", 20, 5, "", Event("T1", "carol", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + member_row + VarStr("carol")}},
       {"12 T1 carol ", "4 T1 carol "}, {"60/21"}, [] {}},
      {"20 new owner", 20, 5, "", Event("T1", "bob", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + RowBytes(Row({{kTeamUserRole, "0"}, {kTeamUserValid, "1"}})) +
                 VarStr("bob")}},
       {"13 T1 bob ", "4 T1 bob "}, {"60/21"},
       [&] {
         EXPECT_EQ(Member("T1", "olga", kTeamUserRole), "2");
         EXPECT_EQ(service_->GetMemberRole("olga", "T1"), 2u);
         EXPECT_EQ(service_->GetMemberRole("bob", "T1"), 0u);
         EXPECT_EQ(service_->GetTeamOwner("T1"), "bob");
       }},
      // A member seen for the first time reads as role 0 before.
      {"20 first seen, owner", 20, 5, "", Event("T1", "zoe", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + RowBytes(Row({{kTeamUserRole, "0"}, {kTeamUserValid, "1"}})) +
                 VarStr("zoe")}},
       {"4 T1 zoe "}, {"60/21"},
       [&] {
         EXPECT_EQ(service_->GetTeamOwner("T1"), "olga");
         EXPECT_EQ(Member("T1", "olga", kTeamUserRole), "0");
       }},
      {"20 first seen, admin", 20, 5, "", Event("T1", "zoe", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + RowBytes(Row({{kTeamUserRole, "1"}, {kTeamUserValid, "1"}})) +
                 VarStr("zoe")}},
       {"11 T1 zoe ", "4 T1 zoe "}, {"60/21"}, [] {}},
      {"20 first seen, member", 20, 5, "", Event("T1", "zoe", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) + member_row + VarStr("zoe")}}, {"4 T1 zoe "}, {"60/21"},
       [] {}},
      {"20 muted", 20, 5, "", Event("T1", "bob", LeU32(0)),
       {{21, VarStr("T1") + LeU32(4) +
                 RowBytes(Row({{kTeamUserRole, "2"}, {kTeamUserMuted, "1"}, {kTeamUserValid, "1"}})) +
                 VarStr("bob")}},
       {"14 T1 bob ", "4 T1 bob "}, {"60/21"}, [&] { EXPECT_FALSE(service_->CanUserSay("T1", "bob")); }},
  };
  // Every case reseeds T1, so a removal or a role change in one case does not reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedT1();
    // This case needs erin as a pending requester with role 4, so that the refusal has a row to
    // remove.
    if (std::string(c.name) == "17 another's request refused") {
      SetMember("T1", "erin", Row({{kTeamUserRole, "4"}}));
    }
    for (const auto& [command, body] : c.replies) link_->SetReply(kServiceTeam, command, body);
    // Drains frames left by the reseed or by the previous case, so only this push's requests are
    // compared.
    TakeSent();
    events_.Clear();
    link_->Push(kServiceTeam, c.command, c.serial, c.key, c.body);
    EXPECT_EQ(SentCommands(), c.sent);
    EXPECT_EQ(TakeEvents(), c.events);
    c.check();
    // Restores silence for the commands this case scripted, so later cases time out on them
    // instead of reading stale answers.
    for (const auto& [command, body] : c.replies) link_->SetSilence(kServiceTeam, command);
  }
}

TEST_F(TeamServiceTest, OwnRequestRefusedAndOwnKickFromNonMemberRow) {
  SeedT1();
  // A pending request of my own (role 4). Olga's refusal fires event 10 with her as extra and
  // removes the own row.
  SetMember("T1", kMe, Row({{kTeamUserRole, "4"}}));
  link_->Push(kServiceTeam, 17, 5, "olga",
              VarStr("T1") + LeU32(9) + PropertyBytes({{0x3C0071, "no"}}) + VarStr(kMe));
  TakeSent();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"10 T1 " + std::string(kMe) + " olga"});
  EXPECT_FALSE(HasMember("T1", kMe));

  // Kicked while the own row no longer counts as a member: the team is
  // cleared and no event fires.
  SeedT1();
  // Compare with the table's "18 own kicked": there a valid member row is only marked invalid and
  // event 1 fires. Here the role-3 row leads to clearing the whole team.
  SetMember("T1", kMe, Row({{kTeamUserRole, "3"}, {kTeamUserValid, "1"}}));
  link_->Push(kServiceTeam, 18, 5, "olga", Event("T1", kMe, LeU32(9)));
  TakeSent();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_FALSE(vela_->HasDocItem(kTeamInfoDataset, "T1"));
  EXPECT_FALSE(HasMember("T1", "bob"));
}

// An invitation answer naming ids more than once asks for each id once; one
// naming more ids than a team can hold is dropped unread, nothing asked.
TEST_F(TeamServiceTest, InvitationIdsAskedOnceAndBounded) {
  SeedT1();
  TakeSent();
  // Four ids are given, three of them "zoe". The check below counts the occurrences of each name
  // across all sent bodies, so equal counts for zoe and yan show the duplicates were asked for
  // only once.
  link_->Push(kServiceTeam, kTeamCmdInvitation, 5, "",
              VarStr("T1") + LeU32(0) + PropertyBytes({}) + LeU32(4) + VarStr("zoe") + VarStr("yan") +
                  VarStr("zoe") + VarStr("zoe"));
  size_t zoe = 0, yan = 0;
  for (const SentFrame& f : TakeSent()) {
    for (size_t at = f.body.find("zoe"); at != std::string::npos; at = f.body.find("zoe", at + 1)) ++zoe;
    for (size_t at = f.body.find("yan"); at != std::string::npos; at = f.body.find("yan", at + 1)) ++yan;
  }
  EXPECT_EQ(zoe, yan);
  EXPECT_GE(zoe, 1u);

  // One id more than kMaxTeamIdsPerRecord: the record is refused before any id is read, so nothing
  // is sent.
  std::string many = LeU32(kMaxTeamIdsPerRecord + 1);
  for (uint32_t i = 0; i <= kMaxTeamIdsPerRecord; ++i) many += VarStr("u" + std::to_string(i));
  link_->Push(kServiceTeam, kTeamCmdInvitation, 5, "", VarStr("T1") + LeU32(0) + PropertyBytes({}) + many);
  EXPECT_TRUE(TakeSent().empty());
}

// Joining a team re-announces the own presence as this client holds it,
// not as the presence table (which has no own row) would read it.
TEST_F(TeamServiceTest, AcceptedInvitationKeepsTheOwnPresence) {
  ASSERT_TRUE(vela_->RegisterService(new PresService()));
  // The own presence is set to 258 locally. The check reads the state field of each frame sent to
  // the presence service and expects that single value.
  GetService<IPresService>()->SetMyPres(258);
  SeedT1();
  // Minimal answers, an empty info row and a user list of zero members, so that accepting the
  // invitation can complete its re-read of T1.
  link_->SetReply(kServiceTeam, kTeamCmdGetInfo, VarStr("T1") + LeU32(3) + RowBytes(Row({})));
  link_->SetReply(kServiceTeam, kTeamCmdGetUserList, VarStr("T1") + LeU32(3) + LeU32(0));
  link_->Push(kServiceTeam, kTeamCmdAcceptInvite, 5, "", Event("T1", kMe, LeU32(7)));
  std::vector<std::string> states;
  for (const SentFrame& f : TakeSent()) {
    if (f.service != kServicePres) continue;
    Property sent;
    qbase::Unpack up(f.body.data(), f.body.size());
    up.pop(sent);
    states.push_back(sent.GetString(kPresState));
  }
  EXPECT_EQ(states, std::vector<std::string>{"258"});
}

TEST_F(TeamServiceTest, FramesOfOtherCodesAndCommands) {
  SeedT1();
  std::vector<int32_t> results;
  RunOnCore([&] {
    // An unknown command and a dismissal frame that carries error 404 are fed straight to OnPacket
    // on the core thread. The frame code is checked before the body is applied, so the own row
    // stays valid and no event fires.
    LinkFrame unknown(kServiceTeam, 99);
    qbase::Unpack empty(nullptr, 0);
    results.push_back(service_->OnPacket(nullptr, unknown, empty));
    LinkFrame refused(kServiceTeam, kTeamCmdDismissed);
    refused.error_ = 404;
    std::string body = VarStr("T1");
    qbase::Unpack up(body.data(), body.size());
    results.push_back(service_->OnPacket(nullptr, refused, up));
  });
  EXPECT_EQ(results, (std::vector<int32_t>{kPacketUnknownCommand, kPacketResultNotSuccess}));
  EXPECT_EQ(Member("T1", kMe, kTeamUserValid), "1");
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(TeamServiceTest, IncomingMessages) {
  SeedT1();
  // Dave holds only role 4, so his message counts as a requester's and is dropped.
  SetMember("T1", "dave", Row({{kTeamUserRole, "4"}}));
  // A message body is the team, a zero, a row with the type and text, and then the sender.
  auto say = [](const std::string& team, const std::string& sender, const std::string& body,
                const char* type) {
    return VarStr(team) + LeU32(0) + PropertyBytes({{0x3C00C9, type}, {0x3C00CB, body}}) +
           VarStr(sender);
  };
  // Delivered: serial 5 and serial 0 messages of type 1 (the latter marked pushed), type 5 only
  // with a serial, and one from zed, who has no row. Dropped: a pushed type 5, kMe's own message,
  // one for a team not mine, and dave's. The failed report for T9 is delivered although T9 is not
  // mine.
  link_->Push(kServiceTeam, 50, 5, "", say("T1", "bob", "hello", "1"));
  link_->Push(kServiceTeam, 50, 0, "", say("T1", "bob", "pushed", "1"));
  link_->Push(kServiceTeam, 50, 0, "", say("T1", "bob", "type 5 pushed", "5"));
  link_->Push(kServiceTeam, 50, 5, "", say("T1", "bob", "type 5", "5"));
  link_->Push(kServiceTeam, 50, 5, "", say("T1", kMe, "mine", "1"));
  link_->Push(kServiceTeam, 50, 5, "", say("T9", "bob", "not my team", "1"));
  link_->Push(kServiceTeam, 50, 5, "", say("T1", "dave", "requester", "1"));
  link_->Push(kServiceTeam, 50, 5, "", say("T1", "zed", "no row", "1"));
  link_->Push(kServiceTeam, 52, 5, "",
              VarStr("T9") + VarStr("bob") + PropertyBytes({{0x3C00CB, "undelivered"}}));
  // The first core round handles the pushes. The flush then moves what they queued on the link,
  // and the second round delivers the callbacks.
  RunOnCore();
  link_->Flush();
  RunOnCore();
  EXPECT_EQ(messages_.Take(), (std::vector<std::string>{
                                  "T1 bob hello", "T1 bob pushed pushed", "T1 bob type 5",
                                  "T1 zed no row", "T9 bob undelivered failed"}));

  // Without a callback messages are read and dropped.
  service_->SetMessageCallback(nullptr);
  link_->Push(kServiceTeam, 50, 5, "", say("T1", "bob", "hello", "1"));
  link_->Flush();
  RunOnCore();
  EXPECT_TRUE(messages_.Take().empty());
}

// Outgoing requests of the posting operations, byte for byte.
TEST_F(TeamServiceTest, PostedRequests) {
  SeedT1();
  Property message;
  message.SetUint32(kTeamMsgSerial, 1);
  message.SetUint32(kTeamMsgType, 1);
  message.SetString(kTeamMsgBody, "hi");
  // A varstr holds at most 65,535 bytes: a message with a longer field, or
  // a longer team id, cannot be written, and is refused.
  const std::string longest(65535, 'w'), too_long(65536, 'w');
  // Copies the base message with only its body replaced, keeping serial 1 and type 1.
  auto with_body = [&](const std::string& body) {
    Property m = message;
    m.SetString(kTeamMsgBody, body);
    return m;
  };
  const struct {
    std::string team;
    Property message;
    bool sent;
  } says[] = {
      {"T1", message, true},
      {"T1", with_body(longest), true},
      {"T1", with_body(too_long), false},
      {too_long, message, false},
  };
  // TeamSay reports whether the frame went out. The team id's length is printed on failure to tell
  // the two refused cases apart.
  for (const auto& say : says)
    EXPECT_EQ(service_->TeamSay(say.team, kMe, say.message), say.sent) << say.team.size();
  // Of the calls below, AcceptRequest for bob, already a member, sends nothing. Both requests for
  // dave are sent even though those calls return false.
  service_->AcceptInvite("T1");
  service_->RefuseInvite("T1");
  EXPECT_TRUE(service_->AcceptRequest("T1", "bob"));  // already a member: nothing
  EXPECT_FALSE(service_->AcceptRequest("T1", "dave"));
  EXPECT_FALSE(service_->RefuseRequest("T1", "dave", "no"));
  service_->KickTeamUser("T1", "carol");
  service_->GetSingleTeamLeave("T1");
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {60, 50, "", VarStr("T1") + LeU32(0) +
                                 PropertyBytes({{0x3C00C8, "1"}, {0x3C00C9, "1"}, {0x3C00CB, "hi"}}) +
                                 VarStr(kMe)},
                {60, 50, "", VarStr("T1") + LeU32(0) +
                                 PropertyBytes({{0x3C00C8, "1"}, {0x3C00C9, "1"},
                                                {0x3C00CB, longest}}) +
                                 VarStr(kMe)},
                {60, 13, "", VarStr("T1")},
                {60, 14, "", VarStr("T1")},
                {60, 16, "", VarStr("T1") + VarStr("dave")},
                {60, 17, "", VarStr("T1") + LeU32(0) + PropertyBytes({{0x3C0071, "no"}}) + VarStr("dave")},
                {60, 18, "", VarStr("T1") + VarStr("carol")},
                {60, 25, "", VarStr("T1") + LeU32(0)},
            }));

  // Updates send only what differs; nothing at all when nothing does.
  link_->SetReply(kServiceTeam, kTeamCmdUpdateInfo, "");
  link_->SetReply(kServiceTeam, kTeamCmdUpdateUserInfo, "");
  zem_test::CallbackRecord<std::string> updated;
  // The board "b0" equals the stored value, so only the new name is sent. The second call changes
  // nothing, so no frame is sent and its callback does not run. T9 has no info row, so nothing is
  // sent for it either.
  service_->UpdateTeamInfo("T1", Row({{kTeamInfoBoard, "b0"}, {kTeamInfoName, "New"}}),
                           [&](const TeamUpdateParam& p) { updated.Add(p.team_id_); });
  service_->UpdateTeamInfo("T1", Row({{kTeamInfoBoard, "b0"}}),
                           [&](const TeamUpdateParam&) { updated.Add("unexpected"); });
  service_->UpdateTeamInfo("T9", Row({{kTeamInfoBoard, "x"}}), nullptr);
  // Making bob an administrator sends role "1", and removing carol sends role "2". Blocking carol
  // in the team sends her current role together with the block flag.
  service_->AddTeamAdmin("T1", "bob");
  service_->DelTeamAdmin("T1", "carol");
  service_->DelTeamAdmin("T1", "bob");  // not an administrator: nothing
  service_->BlockUserInTeam("T1", "carol", true);
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {60, 3, "", VarStr("T1") + PropertyBytes({{0x3C0002, "New"}})},
                {60, 20, "", VarStr("T1") + VarStr("bob") + PropertyBytes({{0x3C006C, "1"}})},
                {60, 20, "", VarStr("T1") + VarStr("carol") + PropertyBytes({{0x3C006C, "2"}})},
                {60, 20, "", VarStr("T1") + VarStr("carol") +
                                 PropertyBytes({{0x3C006C, "2"}, {0x3C006E, "1"}})},
            }));
  // Only the first update reaches its callback, with team T1.
  EXPECT_EQ(updated.Take(), std::vector<std::string>{"T1"});

  // An update the server refuses hands its code to the callback (the rows
  // change only through the server's pushes, whatever the answer).
  link_->SetReply(kServiceTeam, kTeamCmdUpdateInfo, "", 403);
  link_->SetReply(kServiceTeam, kTeamCmdUpdateUserInfo, "", 500);
  zem_test::CallbackRecord<std::string> answers;
  service_->UpdateTeamInfo("T1", Row({{kTeamInfoName, "Newer"}}), [&](const TeamUpdateParam& p) {
    answers.Add(p.team_id_ + " " + std::to_string(p.result_));
  });
  service_->UpdateTeamUserInfo("T1", "bob", Row({{kTeamUserCardName, "Bob B"}}),
                               [&](const TeamUpdateUserParam& p) {
                                 answers.Add(p.team_id_ + " " + p.user_id_ + " " +
                                             std::to_string(p.result_));
                               });
  // Both updates still go out; only their answers carry an error.
  EXPECT_EQ(TakeSent().size(), 2u);
  EXPECT_EQ(answers.Take(), (std::vector<std::string>{"T1 403", "T1 bob 500"}));

  // At most five administrators.
  for (const char* admin : {"a1", "a2", "a3", "a4"}) SetMember("T1", admin, Row({{kTeamUserRole, "1"}}));
  service_->AddTeamAdmin("T1", "bob");
  EXPECT_TRUE(TakeSent().empty());

  // Search and join hand the frame code to their callbacks.
  link_->SetReply(kServiceTeam, kTeamCmdGetInfo, "", 404);
  link_->SetReply(kServiceTeam, kTeamCmdJoin, "", 806);
  zem_test::CallbackRecord<std::string> results;
  service_->SearchTeam("T7", [&](const TeamSearchParam& p) {
    results.Add("search " + p.team_id_ + " " + std::to_string(p.result_));
  });
  service_->JoinTeam("T7", "hello", [&](const TeamSearchParam& p) {
    results.Add("join " + p.team_id_ + " " + std::to_string(p.result_));
  });
  std::vector<SentFrame> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  // The join request carries the team id and a row holding the greeting.
  EXPECT_EQ(sent[1], (SentFrame{60, 15, "", VarStr("T7") + PropertyBytes({{0x3C0071, "hello"}})}));
  EXPECT_EQ(results.Take(), (std::vector<std::string>{"search T7 404", "join T7 806"}));
  // A failed search stores nothing for T7.
  EXPECT_FALSE(vela_->HasDocItem(kTeamInfoDataset, "T7"));

  // Leaving: the own row turns invalid and event 2 fires.
  link_->SetReply(kServiceTeam, kTeamCmdLeave, "");
  // The leave request carries the team and the own id. Once it is answered, the own row is marked
  // invalid and event 2 fires with an empty extra field.
  service_->LeaveTeam("T1", kMe);
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{{60, 19, "", VarStr("T1") + VarStr(kMe)}}));
  EXPECT_EQ(Member("T1", kMe, kTeamUserValid), "0");
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"2 T1 " + std::string(kMe) + " "});

  // Hiding a member's messages is local and reported.
  zem_test::CallbackRecord<std::string> hidden;
  // Blocking by me is stored locally and reported through the callback, and no frame is sent.
  service_->BlockUserByMe("T1", "bob", true,
                          [&](const TeamUpdateUserParam& p) { hidden.Add(p.team_id_ + p.user_id_); });
  EXPECT_TRUE(service_->IsBlockedByMe("bob", "T1"));
  EXPECT_EQ(hidden.Take(), std::vector<std::string>{"T1bob"});
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
