// The time-tag service on the fake link: request bodies checked byte by byte
// against bytes written by hand, which tags a reply moves, and which syncs
// are sent at all.
#include "biz/service/timetag/timetag_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/enterprise/enterprise_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::SentFrame;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

// One (category, tag) entry of a command-5 body.
std::string Pair(const std::string& key, uint32_t tag) { return VarStr(key) + LeU32(tag); }

TEST(TimetagRecordsTest, Bytes) {
  EXPECT_EQ(Marshal(SyncTimeTagByTidRequest("t1")), VarStr("t1"));
  EXPECT_EQ(Marshal(SyncTimeTagByOrgIdRequest("9", {{"uconf", 3}, {"employees", 0x01020304}})),
            VarStr("9") + LeU32(2) + Pair("employees", 0x01020304) + Pair("uconf", 3));
  EXPECT_EQ(Marshal(SyncTimeTagByUidRequest()), LeU32(0));

  std::string reply = LeU32(0xFFFFFFFEu);
  SyncTimeTagResponse response;
  qbase::Unpack up(reply.data(), reply.size());
  up.pop(response);
  EXPECT_EQ(response.tag_, 0xFFFFFFFEu);

  // A count larger than the body ends in the marshalling error.
  std::string cut = VarStr("9") + LeU32(3) + Pair("a", 1);
  SyncTimeTagByOrgIdRequest request;
  qbase::Unpack short_up(cut.data(), cut.size());
  EXPECT_THROW(short_up.pop(request), qbase::NException);
}

class TimetagServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    vela_->SetUser(kMe);
    vela_->InitLink(kMe);
    vela_->SetLoggedIn(true);
    service_ = new TimetagService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  // Runs |fn| on the core thread, then returns the service-11 frames sent.
  std::vector<SentFrame> SendOnCore(std::function<void()> fn) {
    RunOnCore(std::move(fn));
    RunOnCore();  // what |fn| posted
    link_->Flush();
    std::vector<SentFrame> out = zem_test::DecodePackets(link_->TakePackets());
    for (const SentFrame& f : out) EXPECT_EQ(kServiceTimetag, f.service);
    return out;
  }

  TimetagService* service_ = nullptr;
};

// Command 5 as a fresh user and as one with stored tags: every category in
// byte order, "present" always 0, the reply tag kept under "timetag" (also
// above 2^31), and kept only from a code-200 reply.
TEST_F(TimetagServiceTest, UserDataSyncBodiesAndReply) {
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(0x80000005u));
  std::string fresh = VarStr("42") + LeU32(10) + Pair("departments", 0) + Pair("employees", 0) +
                      Pair("fclist", 0) + Pair("fdlist", 0) + Pair("present", 0) +
                      Pair("ucard", 0) + Pair("uconf", 0) + Pair("ugroup", 0) +
                      Pair("uinfo", 0) + Pair("usign", 0);
  EXPECT_EQ(SendOnCore([this] { service_->DoSyncUserData("42"); }),
            (std::vector<SentFrame>{{kServiceTimetag, kTimetagCmdSyncByOrg, "", fresh}}));
  EXPECT_EQ(service_->GetTimeTag(kTimetagOverallKey), 0x80000005u);

  const std::vector<std::pair<std::string, uint32_t>> stored = {
      {"present", 77},   {"uconf", 2},  {"ugroup", 3},        {"departments", 4},
      {"employees", 5},  {"fdlist", 6}, {"fclist", 7},        {"uinfo", 8},
      {"usign", 9},      {"ucard", 10}, {"enterprise", 11}};
  for (const auto& [key, tag] : stored) service_->SetTimeTag(key, tag);
  std::string again = VarStr("42") + LeU32(10) + Pair("departments", 4) + Pair("employees", 5) +
                      Pair("fclist", 7) + Pair("fdlist", 6) + Pair("present", 0) +
                      Pair("ucard", 10) + Pair("uconf", 2) + Pair("ugroup", 3) +
                      Pair("uinfo", 8) + Pair("usign", 9);
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(99), 500);
  EXPECT_EQ(SendOnCore([this] { service_->DoSyncUserData("42"); }),
            (std::vector<SentFrame>{{kServiceTimetag, kTimetagCmdSyncByOrg, "", again}}));
  EXPECT_EQ(service_->GetTimeTag(kTimetagOverallKey), 0x80000005u);  // not from a 500

  link_->SetSilence(kServiceTimetag, kTimetagCmdSyncByOrg);
  SendOnCore([this] { service_->DoSyncUserData("42"); });
  EXPECT_EQ(service_->GetTimeTag(kTimetagOverallKey), 0x80000005u);
}

// The directory sync asks for four categories and marks "entupdate": 1 on a
// reply, 0 without one.
TEST_F(TimetagServiceTest, EnterpriseSyncMarksEntUpdate) {
  service_->SetTimeTag(kTagDepartments, 4);
  service_->SetTimeTag(kTagEnterprise, 0xFFFFFFFFu);
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(12));
  std::string body = VarStr("7") + LeU32(4) + Pair("departments", 4) + Pair("employees", 0) +
                     Pair("enterprise", 0xFFFFFFFFu) + Pair("fdlist", 0);
  EXPECT_EQ(SendOnCore([this] { service_->DoSyncEnterpriseData("7"); }),
            (std::vector<SentFrame>{{kServiceTimetag, kTimetagCmdSyncByOrg, "", body}}));
  uint32_t mark = 9;
  vela_->GetDocUInt(kEntUpdateDataset, kMe, kEntUpdateRefreshTag, mark);
  EXPECT_EQ(mark, 1u);
  EXPECT_EQ(service_->GetTimeTag(kTimetagOverallKey), 12u);

  link_->SetSilence(kServiceTimetag, kTimetagCmdSyncByOrg);
  SendOnCore([this] { service_->DoSyncEnterpriseData("7"); });
  vela_->GetDocUInt(kEntUpdateDataset, kMe, kEntUpdateRefreshTag, mark);
  EXPECT_EQ(mark, 0u);
  EXPECT_EQ(service_->GetTimeTag(kTimetagOverallKey), 12u);
}

// Per-team (3) and per-user (6) syncs, by the signed comparison of the
// per-key tag with the overall one.
TEST_F(TimetagServiceTest, TeamAndUserSyncsByTagOrder) {
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByTid, LeU32(50));
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByUid, LeU32(60));
  struct Case {
    const char* name;
    uint32_t per_key, overall;
    bool team_sends, user_sends;
  } cases[] = {
      {"equal", 5, 5, true, true},
      {"per-key greater", 6, 5, true, false},
      {"per-key smaller", 4, 5, false, true},
      // Signed: 0x80000000 is below 5.
      {"per-key negative", 0x80000000u, 5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->SetTimeTag(kTimetagOverallKey, c.overall);
    service_->SetTimeTag("timetag", "t1", c.per_key);
    service_->SetTimeTag("timetag", "bob@x", c.per_key);
    std::vector<SentFrame> team = SendOnCore([this] { service_->DoSyncByTid("t1"); });
    std::vector<SentFrame> user = SendOnCore([this] { service_->DoSyncByUid("bob@x"); });
    const std::vector<SentFrame> team_frame = {
        {kServiceTimetag, kTimetagCmdSyncByTid, "", VarStr("t1")}};
    const std::vector<SentFrame> user_frame = {
        {kServiceTimetag, kTimetagCmdSyncByUid, "bob@x", LeU32(0)}};
    EXPECT_EQ(team, c.team_sends ? team_frame : std::vector<SentFrame>());
    EXPECT_EQ(user, c.user_sends ? user_frame : std::vector<SentFrame>());
    EXPECT_EQ(service_->GetTimeTag("timetag:t1"), c.team_sends ? 50u : c.per_key);
    EXPECT_EQ(service_->GetTimeTag("timetag", "bob@x"), c.user_sends ? 60u : c.per_key);
  }
}

// Stands in for the team and notify services: records the syncs asked.
class FakeSyncer : public IService, public ITeamDataSync, public ILeaveNotifyRequest {
 public:
  FakeSyncer(uint16_t id, zem_test::CallbackRecord<std::string>* seen)
      : IService(id), seen_(seen) {}
  void SyncTeamData() override { seen_->Add("team"); }
  void RequestLeaveNotifies() override { seen_->Add("leave"); }

 private:
  zem_test::CallbackRecord<std::string>* seen_;
};

// The posting operations run their kind on the core thread; kind 4 sends
// nothing; SyncUserData then asks the team and notify services that are
// registered, and skips the missing ones.
TEST_F(TimetagServiceTest, PostedSyncsAndNeighbours) {
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(3));
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByUid, LeU32(4));
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByTid, LeU32(5));
  EXPECT_TRUE(SendOnCore([this] { service_->SyncKind4("x"); }).empty());
  EXPECT_EQ(SendOnCore([this] { service_->SyncUserData("1"); }).size(), 1u);  // nobody else

  zem_test::CallbackRecord<std::string> seen;
  ASSERT_TRUE(vela_->RegisterService(new FakeSyncer(kServiceNotify, &seen)));
  service_->SetTimeTag("timetag", "t9", 100);  // above the overall tag: sent
  service_->SyncUserData("1");
  service_->SyncByUid("bob@x");
  service_->SyncByTid("t9");
  service_->SyncEnterpriseData("1");
  std::vector<uint16_t> commands;
  for (const SentFrame& s : SendOnCore([] {})) commands.push_back(s.command);
  EXPECT_EQ(commands, (std::vector<uint16_t>{5, 6, 3, 5}));
  EXPECT_EQ(seen.Take(), std::vector<std::string>{"leave"});
  EXPECT_EQ(service_->GetTimeTag("timetag:bob@x"), 4u);
}

// The one-category sync takes the organisation id from the enterprise row,
// needs the enterprise service, and leaves "timetag" alone.
TEST_F(TimetagServiceTest, CategorySync) {
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(70));
  EXPECT_TRUE(SendOnCore([this] { service_->DoSyncCategory("fclist"); }).empty());

  ASSERT_TRUE(vela_->RegisterService(new EnterpriseService()));
  vela_->SetDocValue("enterprise", kMe, MakeTag(kServiceEnterprise, 1), "31", false);
  service_->SetTimeTag(kTagFcList, 8);
  EXPECT_EQ(SendOnCore([this] { service_->DoSyncCategory("fclist"); }),
            (std::vector<SentFrame>{{kServiceTimetag, kTimetagCmdSyncByOrg, "",
                                     VarStr("31") + LeU32(1) + Pair("fclist", 8)}}));
  EXPECT_EQ(service_->GetTimeTag(kTimetagOverallKey), 0u);
  EXPECT_FALSE(vela_->HasDocItem(kTimetagDataset, kTimetagOverallKey));
}

TEST_F(TimetagServiceTest, TagRowsAndCompoundKeys) {
  EXPECT_EQ(service_->GetTimeTag("ucard", "bob@x"), 0u);
  service_->SetTimeTag("ucard", "bob@x", 0xFFFFFFFFu);
  EXPECT_EQ(service_->GetTimeTag("ucard:bob@x"), 0xFFFFFFFFu);
  std::string raw;
  vela_->GetDocValue(kTimetagDataset, "ucard:bob@x", kTimetagValueTag, raw);
  EXPECT_EQ(raw, "4294967295");
  service_->DeleteTimeTag("ucard", "bob@x");
  EXPECT_FALSE(vela_->HasDocItem(kTimetagDataset, "ucard:bob@x"));
  service_->DeleteTimeTag("never");  // absent: nothing happens
}

}  // namespace
