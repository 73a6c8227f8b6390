// Every service that stores rows a server sends, pushed or answering a
// request, keeps their fields it does not read as they came up to the
// bound, with those the stored row holds, and none past it, the fields it
// reads always: rows of each kind through the real core on the fake link,
// bodies written by hand. (Presence, signatures and the session service
// have their own tests.)
#include "biz/service/pushed_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/uconf/uconf_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

using zem_test::LeU32;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

class PushedRowsTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    auto* timetag = new TimetagService();
    timetag->SetWaitSecondsForTesting(1);
    team_ = new TeamService();
    team_->SetWaitSecondsForTesting(1);
    team_->SetLeaveNotifyDelayForTesting(0);
    enterprise_ = new EnterpriseService();
    enterprise_->SetWaitSecondsForTesting(1);
    for (IService* service : std::initializer_list<IService*>{
             timetag, new UInfoService(), new UCardService(), new FcListService(), new FdListService(),
             new UConfService(), enterprise_, team_})
      ASSERT_TRUE(vela_->RegisterService(service));
    // What the company answer's synchronisation asks on (its team part
    // included) is answered at once, with nothing in it.
    link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(0));
    link_->SetReply(kServiceTeam, kTeamCmdGetConf, LeU32(0));
    link_->SetReply(kServiceTeam, kTeamCmdGetAllTeamList, VarStr(kMe) + LeU32(0) + LeU32(0));
    link_->SetReply(kServiceTeam, kTeamCmdAllLeaveNotify, "");
    // The directory knows the null department, so its sub-departments can
    // be asked for.
    link_->Push(kServiceEnterprise, kEntCmdDepartmentsPush, 0, "", LeU32(0));
    Settle();
  }

  // Lets pushes reach the core thread, and what they and the requests
  // posted run.
  void Settle() {
    link_->Flush();
    for (int i = 0; i < 3; ++i) RunOnCore();
  }

  TeamService* team_ = nullptr;
  EnterpriseService* enterprise_ = nullptr;
};

TEST_F(PushedRowsTest, UnknownFieldsKeptUpToTheBound) {
  DroppedFieldsLog::LogEveryDropForTesting(true);
  const std::string wide(60000, 'w'), fresh(60000, 'f'), half(40000, 'h');
  // The body of a row's push or answer, given the row's key and its bag.
  using Body = std::function<std::string(const std::string& key, const std::string& bag)>;
  using Key = std::function<std::string(const std::string& key)>;
  const Key same = [](const std::string& key) { return key; };
  const Key own = [](const std::string&) { return std::string(kMe); };
  const Key in_t1 = [](const std::string& key) { return TeamService::MakeKey("T1", key); };
  const Body bare = [](const std::string& key, const std::string& bag) { return VarStr(key) + LeU32(1) + bag; };
  const Body listed = [](const std::string& key, const std::string& bag) {
    return VarStr("") + LeU32(1) + LeU32(1) + VarStr(key) + bag;
  };
  using Fields = std::vector<std::pair<uint32_t, std::string>>;
  // Every field of a member row the client reads: one left out of those it
  // reads would go with the unread ones past the bound.
  const Fields member = {
      {kTeamUserField101, "1"}, {kTeamUserCardName, "B"}, {kTeamUserGender, "2"},
      {kTeamUserTelephone, "555"}, {kTeamUserEmail, "b@x"}, {kTeamUserAddress, "1 Road"},
      {kTeamUserMemo, "memo"}, {kTeamUserRole, "1"}, {kTeamUserMsgMode, "3"},
      {kTeamUserMuted, "1"}, {kTeamUserInviter, "carol@x"}, {kTeamUserRequestMsg, "let me in"},
      {kTeamUserBlockedByMe, "1"}, {kTeamUserInviteMsg, "come"}, {kTeamUserValid, "1"}};
  struct Case {
    const char* name;
    uint16_t service, command;
    const char* dataset;
    Fields known;  // fields the client reads, in tag order (before the unread ones)
    Body body;
    Key row_key;  // the stored row's, given the row's key
    std::function<void(const std::string&)> ask = nullptr;  // the request answered; nullptr: a push
    bool merges_repeats = true;  // false: a row whose read fields repeat the stored ones is not merged
    bool replaces = false;  // each row replaces the stored one whole
  };
  const Case cases[] = {
      {"user information", kServiceUInfo, kUInfoCmdChanged, kUInfoDataset, {{kUInfoNickname, "Nick"}}, bare, same},
      {"card", kServiceUCard, kUCardCmdChanged, kUCardDataset, {{kUCardPhone, "555"}}, bare, same},
      {"contact", kServiceFcList, kFcCmdSync, kFcListDataset, {{kFcExists, "1"}}, listed, same},
      {"favourite department", kServiceFdList, kFdCmdSync, kFdListDataset, {{kFdExists, "1"}}, listed, same},
      {"configuration", kServiceUConf, kUConfCmdSync, kUConfDataset, {{kUConfFlagTag, "1"}}, bare, same},
      {"company", kServiceEnterprise, kEntCmdEnterprisePush, kEnterpriseDataset, {{kEntTagEnterpriseId, "e1"}},
       [](const std::string&, const std::string& bag) { return bag; }, own},
      {"presence refresh", kServiceEnterprise, kEntCmdRefreshPresByUsers, kPresDataset, {{kPresState, "1"}},
       [](const std::string& key, const std::string& bag) { return LeU32(1) + VarStr(key) + bag; }, same,
       nullptr, false},
      {"team member list", kServiceTeam, kTeamCmdSyncUserList, kTeamListDataset, member,
       [](const std::string& key, const std::string& bag) {
         return VarStr("T1") + LeU32(12) + LeU32(1) + VarStr(key) + bag;
       },
       in_t1},
      {"own row of a team member list", kServiceTeam, kTeamCmdSyncUserList, kTeamListDataset, member,
       [](const std::string&, const std::string& bag) {
         return VarStr("T1") + LeU32(12) + LeU32(1) + VarStr(kMe) + bag;
       },
       [](const std::string&) { return TeamService::MakeKey("T1", kMe); }, nullptr, true, true},
      // Answers.
      {"team member", kServiceTeam, kTeamCmdGetUserInfo, kTeamListDataset, member,
       [](const std::string& key, const std::string& bag) {
         return VarStr("T1") + LeU32(4) + bag + VarStr(key);
       },
       in_t1, [this](const std::string& key) { team_->GetTeamUserInfo("T1", key); }},
      {"team members", kServiceTeam, kTeamCmdGetMultiUserInfo, kTeamListDataset, member,
       [](const std::string& key, const std::string& bag) {
         return VarStr("T1") + LeU32(4) + LeU32(1) + VarStr(key) + bag;
       },
       in_t1, [this](const std::string& key) { team_->DoGetMultiTeamUserInfo("T1", {key}); }},
      {"team information", kServiceTeam, kTeamCmdGetInfo, kTeamInfoDataset, {{kTeamInfoName, "N"}},
       [](const std::string& key, const std::string& bag) { return VarStr(key) + LeU32(3) + bag; }, same,
       [this](const std::string& key) { team_->DoGetTeamInfo(key); }},
      {"company information", kServiceEnterprise, kEntCmdGetInfo, kEnterpriseDataset,
       {{kEntTagEnterpriseId, "e1"}},
       [](const std::string&, const std::string& bag) { return bag; }, own,
       [this](const std::string&) { enterprise_->DoGetEnterpriseInfo(kMe); }},
      {"departments", kServiceEnterprise, kEntCmdGetDepartments, kDepartmentsDataset,
       {{kEntTagDepartmentName, "D"}},
       [](const std::string& key, const std::string& bag) { return LeU32(1) + VarStr(key) + bag; }, same,
       [this](const std::string&) { enterprise_->DoGetDepartments("e1", kNullDepartment); }},
      {"employees", kServiceEnterprise, kEntCmdGetEmployees, kEmployeesDataset, {{kEntTagDomain, "x"}},
       [](const std::string& key, const std::string& bag) { return LeU32(1) + VarStr(key) + bag; },
       [](const std::string& key) { return key + "@x"; },
       [this](const std::string&) { enterprise_->DoGetEmployees("e1", kNullDepartment); }},
      // Last: the company answer above synchronises the teams too, answered
      // with none.
      {"team list", kServiceTeam, kTeamCmdGetAllTeamList, kTeamInfoDataset, {{kTeamInfoValid, "1"}},
       [](const std::string& key, const std::string& bag) {
         return VarStr(kMe) + LeU32(11) + LeU32(1) + VarStr(key) + bag;
       },
       same, [this](const std::string&) { team_->DoSyncTeamData(kMe); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vela_->ClearDataset(c.dataset);
    auto deliver = [&](const std::string& key, const std::string& bag) {
      const std::string body = c.body(key, bag);
      if (c.ask) {
        link_->SetReply(c.service, c.command, body);
        RunOnCore([&] { c.ask(key); });
      } else {
        link_->Push(c.service, c.command, 0, "", body);
      }
      Settle();
    };
    auto stored = [&](const std::string& key) {
      Property row;
      vela_->GetDocItem(c.dataset, c.row_key(key), row);
      return row;
    };
    // The row's bag as written: the count, then the fields the client
    // reads and |unread|, each tag and its value.
    auto bag = [&c](const Fields& unread) {
      std::string out = LeU32(static_cast<uint32_t>(c.known.size() + unread.size()));
      for (const Fields* fields : {&c.known, &unread})
        for (const auto& [tag, value] : *fields) out += LeU32(tag) + VarStr(value);
      return out;
    };
    Property only_known;
    for (const auto& [tag, value] : c.known) only_known.SetString(tag, value);
    Property kept = only_known;
    kept.SetString(0x510004, wide);
    kept.SetString(0x510005, "n");
    deliver("u1", bag({{0x510004, wide}, {0x510005, "n"}}));
    EXPECT_EQ(stored("u1"), kept);

    // Another 60,000 bytes of them would take the stored row past the
    // bound: they are dropped, and the log says what went. A row that
    // replaces the stored one whole keeps them.
    qbase::testing::LogCapture log;
    deliver("u1", bag({{0x510008, fresh}}));
    Property replaced = only_known;
    replaced.SetString(0x510008, fresh);
    EXPECT_EQ(stored("u1"), c.replaces ? replaced : kept);
    EXPECT_EQ(log.Count(": 60006 bytes of fields this client does not read dropped, of 120019 in all"),
              c.merges_repeats && !c.replaces ? 1u : 0u)
        << log.Text();
    if (c.row_key("u1") == c.row_key("u2")) vela_->RemoveDocItem(c.dataset, c.row_key("u1"), false);

    deliver("u2", bag({{0x510006, half}, {0x510007, half}}));
    EXPECT_EQ(stored("u2"), only_known);
  }
  DroppedFieldsLog::LogEveryDropForTesting(false);
}

}  // namespace
