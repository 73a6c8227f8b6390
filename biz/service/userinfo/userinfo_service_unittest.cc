// User information on the fake link: request bytes written by hand, the
// show-name rules as one table, the own update against an answer, an error
// and silence, the pushes (the first sync's "fclist_init" mark, the watch
// rule of push 101), and the presence service asking again for a watched
// user who comes online.
#include "biz/service/userinfo/userinfo_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

// The logged-in user: GetShowName skips the memo for this id, and the fclist_init mark is stored
// under it.
constexpr char kMe[] = "alice@x";

TEST(UInfoRecordsTest, Bytes) {
  // Command 1 carries the id and a zero time tag. Command 4 keeps the caller's order of ids rather
  // than sorting them.
  EXPECT_EQ(Marshal(GetUInfoRequest("bob")), VarStr("bob") + LeU32(0));
  EXPECT_EQ(Marshal(GetMutiUInfoRequest({"b", "a"})), LeU32(2) + VarStr("b") + VarStr("a"));

  // A sync body: the unused string, time tag 5, count 2, then carol and bob in wire order.
  std::string sync = VarStr("x") + LeU32(5) + LeU32(2) + VarStr("carol") +
                     PropertyBytes({{kUInfoNickname, "C"}}) + VarStr("bob") +
                     PropertyBytes({{kUInfoSex, "1"}});
  GetMultiUInfoResponse response;
  qbase::Unpack up(sync.data(), sync.size());
  up.pop(response);
  EXPECT_EQ(response.time_tag_, 5u);
  ASSERT_EQ(response.infos_.size(), 2u);
  // Decoding keeps wire order; ordering by id happens only when the service stores the profiles.
  EXPECT_EQ(response.infos_[1].first, "bob");
  // Re-encoding yields the same bytes, the unused string included.
  EXPECT_EQ(Marshal(response), sync);

  // Push 101 layout: the id, time tag 3, then the property.
  std::string record = VarStr("bob") + LeU32(3) + PropertyBytes({{kUInfoBirthday, "1990-01-02"}});
  UInfoRecord one;
  qbase::Unpack up1(record.data(), record.size());
  up1.pop(one);
  EXPECT_EQ(one.info_.GetString(kUInfoBirthday), "1990-01-02");
}

class UInfoServiceTest : public FakeLinkVelaTest {
 protected:
  // Logs in as kMe on the fake link and registers the services that GetShowName and the push
  // handlers consult. The one-second wait makes the silence case end after about a second instead
  // of ten.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    timetag_ = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    pres_ = new PresService();
    ASSERT_TRUE(vela_->RegisterService(pres_));
    contacts_ = new FcListService();
    ASSERT_TRUE(vela_->RegisterService(contacts_));
    ASSERT_TRUE(vela_->RegisterService(new EnterpriseService()));
    service_ = new UInfoService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  void PushAndRun(uint16_t service, uint16_t command, const std::string& key,
                  const std::string& body) {
    // Delivers a server push with the given key and body, then runs the core thread so the handler
    // has finished before the test reads the store.
    link_->Push(service, command, 0, key, body);
    link_->Flush();
    RunOnCore();
  }
  // Writes straight into the document store, past the services, to set up the rows the getters
  // read.
  void SetRow(const char* dataset, const std::string& key, uint32_t tag, const std::string& value) {
    vela_->SetDocValue(dataset, key, tag, value, false);
  }

  TimetagService* timetag_ = nullptr;
  PresService* pres_ = nullptr;
  FcListService* contacts_ = nullptr;
  UInfoService* service_ = nullptr;
};

// Memo, then "name|nickname", then the id; the own user never by memo.
TEST_F(UInfoServiceTest, ShowNames) {
  struct Case {
    const char* user;
    const char* memo;
    const char* employee;
    const char* nickname;
    const char* show;
  };
  // u1: the memo wins. u2: employee and nickname are joined. u3: equal names collapse. u4: no
  // employee leaves a leading bar. u5: nothing stored gives the id. kMe: the memo is ignored for
  // the own user.
  for (const Case& c : std::vector<Case>{{"u1", "Buddy", "Wang Li", "wl", "Buddy"},
                                         {"u2", "", "Wang Li", "wl", "Wang Li|wl"},
                                         {"u3", "", "Wang Li", "Wang Li", "Wang Li"},
                                         {"u4", "", "", "nick", "|nick"},
                                         {"u5", "", "", "", "u5"},
                                         {kMe, "Me!", "Alice", "", "Alice"}}) {
    // Only non-empty columns are written, so an empty memo, employee or nickname leaves that field
    // absent.
    if (*c.memo) SetRow(kFcListDataset, c.user, kFcMemo, c.memo);
    if (*c.employee) SetRow(kEmployeesDataset, c.user, kEntTagName, c.employee);
    if (*c.nickname) SetRow(kUInfoDataset, c.user, kUInfoNickname, c.nickname);
    EXPECT_EQ(service_->GetShowName(c.user), c.show) << c.user;
  }
  // Numbers stored as text are read back as unsigned values by the getters.
  SetRow(kUInfoDataset, "u6", kUInfoSex, "2");
  SetRow(kUInfoDataset, "u6", kUInfoPortrait, "17");
  EXPECT_EQ(service_->GetSex("u6"), 2u);
  EXPECT_EQ(service_->GetPortraitId("u6"), 17u);
  // An absent birthday reads as the empty string.
  EXPECT_EQ(service_->GetBirthday("u6"), "");
}

// The own update is stored only on a 200; the callback hears the code.
TEST_F(UInfoServiceTest, OwnUpdateAgainstAnswerErrorAndSilence) {
  struct Case {
    const char* name;
    bool silent;
    uint16_t code;
    int32_t result;
  };
  // Each case sets the fake link's behaviour for command 2: a 200 answer, a 500 answer, or none at
  // all, which gives 408 after the one-second wait.
  for (const Case& c : {Case{"answer", false, 200, 200}, Case{"error", false, 500, 500},
                        Case{"silence", true, 0, 408}}) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so the last check sees only what this case stored.
    vela_->ClearDataset(kUInfoDataset);
    if (c.silent)
      link_->SetSilence(kServiceUInfo, kUInfoCmdUpdateOwn);
    else
      link_->SetReply(kServiceUInfo, kUInfoCmdUpdateOwn, "", c.code);
    Property info;
    info.SetString(kUInfoNickname, "Ally");
    zem_test::CallbackRecord<int32_t> results;
    service_->UpdateOwnInfoWithCallback(
        info, [&results](const UpdateUInfoCallbackParam& p) { results.Add(p.result_); });
    std::vector<SentFrame> sent = TakeSent();
    // The body of command 2 is the property itself, with no id or time tag around it.
    EXPECT_EQ(sent, (std::vector<SentFrame>{{kServiceUInfo, kUInfoCmdUpdateOwn, "",
                                             PropertyBytes({{kUInfoNickname, "Ally"}})}}));
    // Exactly one callback per update, carrying the code the send returned.
    EXPECT_EQ(results.Take(), std::vector<int32_t>{c.result});
    EXPECT_EQ(service_->GetInfoField(kMe, kUInfoNickname), c.result == 200 ? "Ally" : "");
  }

  // Fetches go out without waiting.
  service_->RequestUserInfo("bob");
  // Both frames appear in post order, and the multi request lists the ids as given.
  service_->RequestMultiUserInfo({"bob", "carol"});
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {kServiceUInfo, kUInfoCmdGet, "", VarStr("bob") + LeU32(0)},
                {kServiceUInfo, kUInfoCmdGetMulti, "", LeU32(2) + VarStr("bob") + VarStr("carol")}}));
}

// The first sync after the contact list's marks "fclist_init", a second
// never does; push 101 is stored for an online user and dropped (and the
// user watched) for one who is not; failed pushes are dropped.
TEST_F(UInfoServiceTest, Pushes) {
  // The contact list must report loaded before the first user-information sync, or no mark would
  // be written.
  GetAllFcListResponse contacts;
  contacts.time_tag_ = 1;
  PushAndRun(kServiceFcList, kFcCmdSync, "", Marshal(contacts));
  ASSERT_TRUE(contacts_->IsFcListLoaded());

  zem_test::DocChangeRecord marks;
  // Records each change to fclist_init so the test can count the marks.
  marks.Watch(vela_, kFcListInitDataset);
  GetMultiUInfoResponse sync;
  sync.time_tag_ = 40;
  Property nick;
  nick.SetString(kUInfoNickname, "B");
  sync.infos_ = {{"bob", nick}};
  PushAndRun(kServiceUInfo, kUInfoCmdSync, "", Marshal(sync));
  EXPECT_TRUE(service_->IsInfoSynced());
  EXPECT_EQ(service_->GetInfoField("bob", kUInfoNickname), "B");
  EXPECT_EQ(timetag_->GetTimeTag(kTagUInfo), 40u);
  uint32_t mark = 0;
  // The mark is field 0 of the own user's row, with value 1.
  vela_->GetDocUInt(kFcListInitDataset, kMe, 0, mark);
  EXPECT_EQ(mark, 1u);
  EXPECT_EQ(marks.Take().size(), 1u);
  // A second sync finds the stored tag at 40, not 0, so it adds no mark.
  sync.time_tag_ = 41;
  PushAndRun(kServiceUInfo, kUInfoCmdSync, "", Marshal(sync));
  EXPECT_TRUE(marks.Take().empty());

  UInfoRecord changed;
  changed.user_id_ = "carol";
  changed.info_.SetString(kUInfoNickname, "C");
  // carol has no presence, so the push only puts her on the watch list.
  PushAndRun(kServiceUInfo, kUInfoCmdChanged, "", Marshal(changed));
  EXPECT_EQ(service_->GetInfoField("carol", kUInfoNickname), "");
  EXPECT_TRUE(pres_->IsWatched("carol"));
  // Once dave has a presence set, his pushed change is stored.
  pres_->SetUserPres("dave", 258);
  changed.user_id_ = "dave";
  PushAndRun(kServiceUInfo, kUInfoCmdChanged, "", Marshal(changed));
  EXPECT_EQ(service_->GetInfoField("dave", kUInfoNickname), "C");

  changed.user_id_ = "erin";
  // A failed answer (404) to command 1 creates no row for erin.
  link_->Push(kServiceUInfo, kUInfoCmdGet, 0, "", Marshal(changed), 404);
  link_->Flush();
  RunOnCore();
  EXPECT_FALSE(vela_->HasDocItem(kUInfoDataset, "erin"));
}

// A watched user who comes online: the presence service asks for the
// profile and the signatures; a repeat of the same presence asks nothing.
TEST_F(UInfoServiceTest, WatchedUserComingOnlineIsAskedAgain) {
  // The signature service must be registered before the presence service will ask it. Silencing
  // its command means its request is sent but never answered.
  auto* signatures = new USignService();
  signatures->SetWaitSecondsForTesting(1);
  ASSERT_TRUE(vela_->RegisterService(signatures));
  link_->SetSilence(kServiceUSign, kUSignCmdGet);
  ASSERT_TRUE(pres_->WatchUser("carol"));
  Property online;
  online.SetString(kPresState, "1");
  // carol is watched before she comes online; this push with state "1" sets off the fetches.
  PushAndRun(kServicePres, kPresCmdChanged, "carol", Marshal(online));
  // The user-information request goes first, then the signature request, each with a zero time
  // tag.
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{
                            {kServiceUInfo, kUInfoCmdGet, "", VarStr("carol") + LeU32(0)},
                            {kServiceUSign, kUSignCmdGet, "", VarStr("carol") + LeU32(0)}}));
  PushAndRun(kServicePres, kPresCmdChanged, "carol", Marshal(online));
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
