// Business cards on the fake link: record bytes written by hand, every
// field's tag through its getter, a fetch that sends the tag of the answer
// before it, the own update against an answer, an error and silence, and
// the pushes.
#include "biz/service/cards/cards_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

TEST(UCardRecordsTest, Bytes) {
  EXPECT_EQ(Marshal(GetUCardRequest("bob", 9)), VarStr("bob") + LeU32(9));
  Property card;
  card.SetString(kUCardMobile, "138");
  EXPECT_EQ(Marshal(UpdateUCardRequest("me", 0, card)),
            VarStr("me") + LeU32(0) + PropertyBytes({{kUCardMobile, "138"}}));
  std::string sync = VarStr("") + LeU32(4) + LeU32(1) + VarStr("bob") +
                     PropertyBytes({{kUCardPhone, "010"}});
  SyncUCardResponse response;
  qbase::Unpack up(sync.data(), sync.size());
  up.pop(response);
  ASSERT_EQ(response.cards_.size(), 1u);
  EXPECT_EQ(response.cards_[0].second.GetString(kUCardPhone), "010");
  EXPECT_EQ(Marshal(response), sync);
}

class UCardServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    timetag_ = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    service_ = new UCardService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  void PushAndRun(uint16_t command, const std::string& body) {
    link_->Push(kServiceUCard, command, 0, "", body);
    link_->Flush();
    RunOnCore();
  }

  TimetagService* timetag_ = nullptr;
  UCardService* service_ = nullptr;
};

// Each field arrives in an answer under its tag and comes back through its
// getter; the answer's tag goes out with the next fetch of that card.
TEST_F(UCardServiceTest, FieldsAndFetchTags) {
  using Getter = std::string (UCardService::*)(const std::string&);
  struct Field {
    uint32_t tag;
    Getter get;
  };
  const std::vector<Field> fields = {
      {0x200001, &UCardService::GetField1}, {0x200002, &UCardService::GetPhone},
      {0x200003, &UCardService::GetMobile}, {0x200004, &UCardService::GetField4},
      {0x200005, &UCardService::GetField5}, {0x200006, &UCardService::GetField6},
      {0x200007, &UCardService::GetField7}, {0x200009, &UCardService::GetCareer}};
  UCardRecord answer;
  answer.user_id_ = "bob";
  answer.time_tag_ = 17;
  for (const Field& f : fields) answer.card_.SetString(f.tag, "v" + std::to_string(f.tag & 0xF));

  service_->RequestCard("bob");
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{{kServiceUCard, kUCardCmdGet, "",
                                                 VarStr("bob") + LeU32(0)}}));
  EXPECT_FALSE(service_->HasCard("bob"));
  PushAndRun(kUCardCmdGet, Marshal(answer));
  EXPECT_TRUE(service_->HasCard("bob"));
  for (const Field& f : fields)
    EXPECT_EQ((service_->*f.get)("bob"), "v" + std::to_string(f.tag & 0xF)) << std::hex << f.tag;
  service_->RequestCard("bob");
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{{kServiceUCard, kUCardCmdGet, "",
                                                 VarStr("bob") + LeU32(17)}}));
  EXPECT_EQ(service_->GetDepartmentPath("bob"), "");  // no directory registered
}

// The own card is kept only on 200, with the answer's tag.
TEST_F(UCardServiceTest, UpdateAgainstAnswerErrorAndSilence) {
  struct Case {
    const char* name;
    bool silent;
    uint16_t code;
  };
  for (const Case& c : {Case{"answer", false, 200}, Case{"error", false, 500},
                        Case{"silence", true, 0}}) {
    SCOPED_TRACE(c.name);
    const bool ok = !c.silent && c.code == 200;
    vela_->ClearDataset(kUCardDataset);
    timetag_->DeleteTimeTag(kTagUCard, kMe);
    if (c.silent)
      link_->SetSilence(kServiceUCard, kUCardCmdUpdate);
    else
      link_->SetReply(kServiceUCard, kUCardCmdUpdate, VarStr(kMe) + LeU32(33), c.code);
    Property card;
    card.SetString(kUCardCareer, "Engineer");
    service_->UpdateCard(card, kMe);
    service_->UpdateCard(Property(), kMe);  // nothing to send
    EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{{kServiceUCard, kUCardCmdUpdate, "",
                                                   VarStr(kMe) + LeU32(0) +
                                                       PropertyBytes({{kUCardCareer, "Engineer"}})}}));
    EXPECT_EQ(service_->GetCareer(kMe), ok ? "Engineer" : "");
    EXPECT_EQ(timetag_->GetTimeTag(kTagUCard, kMe), ok ? 33u : 0u);
  }
}

// Push 101 is stored even for a user who is not online; push 200 stores
// every card and moves the "ucard" tag.
TEST_F(UCardServiceTest, Pushes) {
  Property card;
  card.SetString(kUCardPhone, "021");
  PushAndRun(kUCardCmdChanged, Marshal(UCardRecord("carol", 5, card)));
  EXPECT_EQ(service_->GetPhone("carol"), "021");
  EXPECT_EQ(timetag_->GetTimeTag(kTagUCard, "carol"), 5u);

  SyncUCardResponse sync;
  sync.time_tag_ = 90;
  sync.cards_ = {{"dave", card}, {"bob", card}};
  PushAndRun(kUCardCmdSync, Marshal(sync));
  EXPECT_EQ(service_->GetPhone("dave"), "021");
  EXPECT_EQ(service_->GetPhone("bob"), "021");
  EXPECT_EQ(timetag_->GetTimeTag(kTagUCard), 90u);

  LinkFrame frame(kServiceUCard, kUCardCmdChanged);
  frame.error_ = 404;
  qbase::Unpack empty("", 0);
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketResultNotSuccess);
  frame.command_id_ = 3;
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketUnknownCommand);
}

}  // namespace
