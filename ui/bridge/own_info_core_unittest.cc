#include "ui/bridge/own_info.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "biz/core/testing/wire_bytes.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/core_harness.h"

namespace {

constexpr char kMe[] = "alice@demo.zem";

// The core's own profile read from the services' rows in the document store.
TEST(OwnInfoCoreTest, ReadsTheOwnRows) {
  zem_test::CoreHarness core(kMe, [](IVela* vela) {
    return vela->RegisterService(new UInfoService()) && vela->RegisterService(new UCardService()) &&
           vela->RegisterService(new USignService()) && vela->RegisterService(new PresService()) &&
           vela->RegisterService(new EnterpriseService());
  });
  ASSERT_TRUE(core.ok());
  IVela* vela = core.vela();
  vela->SetDocValue(kUInfoDataset, kMe, kUInfoNickname, "Ally", false);
  vela->SetDocValue(kUInfoDataset, kMe, kUInfoBirthday, "1985-03-07", false);
  vela->SetDocValue(kUInfoDataset, kMe, kUInfoSex, "2", false);
  vela->SetDocValue(kUInfoDataset, kMe, kUInfoPortrait, "12", false);
  vela->SetDocValue(kUCardDataset, kMe, kUCardPhone, "555-0100", false);
  vela->SetDocValue(kUCardDataset, kMe, kUCardMobile, "139", false);
  vela->SetDocValue(kUCardDataset, kMe, kUCardCareer, "Engineer", false);
  vela->SetDocValue(kEmployeesDataset, kMe, kEntTagName, "Alice Chen", false);
  vela->SetDocValue(kEmployeesDataset, kMe, kEntTagDepartment, "D7", false);
  vela->SetDocValue(kDepartmentsDataset, "D7", kEntTagDepartmentName, "Product", false);
  // Somebody else's rows are not read.
  vela->SetDocValue(kUInfoDataset, "bob@demo.zem", kUInfoNickname, "Bobby", false);

  const std::optional<OwnProfile> p = OwnInfo::current().read();
  ASSERT_TRUE(p);
  EXPECT_EQ(kMe, p->user_id);
  EXPECT_EQ("Ally", p->nickname);
  EXPECT_EQ("1985-03-07", p->birthday);
  EXPECT_EQ(2u, p->sex);
  EXPECT_EQ(12u, p->portrait);
  EXPECT_EQ("555-0100", p->phone);
  EXPECT_EQ("139", p->mobile);
  EXPECT_EQ("Engineer", p->career);
  EXPECT_EQ("Alice Chen", p->employee_name);
  EXPECT_EQ("Product", p->department);
  EXPECT_FALSE(p->show_name.empty());
}

// Without the services the profile is the account alone and nothing is
// sent; without a core there is no profile.
TEST(OwnInfoCoreTest, MissingServicesAndCore) {
  {
    zem_test::CoreHarness core(kMe, [](IVela*) { return true; });
    ASSERT_TRUE(core.ok());
    const std::optional<OwnProfile> p = OwnInfo::current().read();
    ASSERT_TRUE(p);
    EXPECT_EQ(kMe, p->user_id);
    EXPECT_TRUE(p->nickname.empty());
    bool answered = false;
    const OwnEditDone done = [&answered](int32_t) { answered = true; };
    EXPECT_FALSE(OwnInfo::current().updateInfoText(kOwnInfoNickname, "x", done));
    EXPECT_FALSE(OwnInfo::current().updateInfoNumber(kOwnInfoSex, 1, done));
    EXPECT_FALSE(OwnInfo::current().updateCard(kOwnCardPhone, "1", done));
    EXPECT_FALSE(OwnInfo::current().updateSignature("x", done));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(OwnInfo::current().requestCard());
  }
  EXPECT_FALSE(OwnInfo::current().read());
}

// The edits through the real services on the fake link: |done| hears the
// server's code on the GUI thread, and only an edit the server took is
// stored; one left unanswered ends as 408 (the waits shortened to 1 s), and
// a 200 whose body ends before its record (where the body is read) as 5005.
class OwnInfoEditsTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    auto* info = new UInfoService();
    auto* card = new UCardService();
    auto* sign = new USignService();
    info->SetWaitSecondsForTesting(1);
    card->SetWaitSecondsForTesting(1);
    sign->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(info) && vela_->RegisterService(card) &&
                vela_->RegisterService(sign));
    vela_->SetDocValue(kUInfoDataset, kMe, kUInfoNickname, "Al", false);
    vela_->SetDocValue(kUCardDataset, kMe, kUCardPhone, "555-0100", false);
  }
};

TEST_F(OwnInfoEditsTest, DoneHearsTheServersAnswer) {
  // The answers' bodies: the card's and the signature's carry the user and
  // a time tag.
  const std::string user_tag = zem_test::VarStr(kMe) + zem_test::LeU32(7);
  struct Case {
    const char* what;
    uint16_t service, command;
    std::string reply;  // the answer's body
    std::function<bool(OwnEditDone)> send;
    const char* dataset;  // where the edit is stored
    std::string key;
    uint32_t tag;
    std::string before, after;  // stored before, and after a taken edit
  };
  const Case cases[] = {
      {"nickname", kServiceUInfo, kUInfoCmdUpdateOwn, "",
       [](OwnEditDone d) { return OwnInfo::current().updateInfoText(kOwnInfoNickname, "Ally", d); },
       kUInfoDataset, kMe, kUInfoNickname, "Al", "Ally"},
      {"phone", kServiceUCard, kUCardCmdUpdate, user_tag,
       [](OwnEditDone d) { return OwnInfo::current().updateCard(kOwnCardPhone, "555-0199", d); },
       kUCardDataset, kMe, kUCardPhone, "555-0100", "555-0199"},
      {"signature", kServiceUSign, kUSignCmdUpdateOwn, user_tag,
       [](OwnEditDone d) { return OwnInfo::current().updateSignature("At lunch", d); },
       kUSignDataset, std::string(kMe) + ":0", kUSignText, "", "At lunch"},
  };
  constexpr int kCut = -200;  // 200, the body's last byte left out
  for (const Case& c : cases) {
    for (const int answer : {403, 0, kCut, 200}) {  // 0: no answer
      if (answer == kCut && c.reply.empty()) continue;  // nothing of it is read
      SCOPED_TRACE(testing::Message() << c.what << " answered " << answer);
      if (answer == kCut)
        link_->SetReply(c.service, c.command, c.reply.substr(0, c.reply.size() - 1));
      else if (answer)
        link_->SetReply(c.service, c.command, c.reply, static_cast<uint16_t>(answer));
      else
        link_->SetSilence(c.service, c.command);
      std::vector<int32_t> heard;
      ASSERT_TRUE(c.send([&heard](int32_t result) { heard.push_back(result); }));
      ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 10000));
      EXPECT_EQ(heard, std::vector<int32_t>{answer == kCut ? 5005 : answer ? answer : 408});
      std::string stored;
      vela_->GetDocValue(c.dataset, c.key, c.tag, stored);
      EXPECT_EQ(stored, answer == 200 ? c.after : c.before);
    }
  }
}

}  // namespace
