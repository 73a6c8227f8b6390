// Every service that stores rows a server pushes keeps their fields it does
// not read as they came up to the bound, and none past it, the fields it
// reads always: one push of each kind through the real core on the fake
// link, bodies written by hand. (Presence, signatures and the session
// service have their own tests.)
#include "biz/service/pushed_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/uconf/uconf_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

using zem_test::LeU32;
using zem_test::PropertyBytes;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

class PushedRowsTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    for (IService* service : std::initializer_list<IService*>{
             new TimetagService(), new UInfoService(), new UCardService(), new FcListService(),
             new FdListService(), new UConfService(), new EnterpriseService()})
      ASSERT_TRUE(vela_->RegisterService(service));
  }
};

TEST_F(PushedRowsTest, UnknownFieldsKeptUpToTheBound) {
  const std::string wide(4000, 'w'), half(40000, 'h');
  // The pushed bag of one row, given the row's key.
  using Body = std::function<std::string(const std::string& key, const std::string& bag)>;
  struct Case {
    const char* name;
    uint16_t service, command;
    const char* dataset;
    std::pair<uint32_t, std::string> known;  // a field the client reads
    Body body;
    bool own_row;  // the row is the own user's, whatever the key
  };
  const Case cases[] = {
      {"user information", kServiceUInfo, kUInfoCmdChanged, kUInfoDataset, {kUInfoNickname, "Nick"},
       [](const std::string& key, const std::string& bag) { return VarStr(key) + LeU32(1) + bag; }, false},
      {"card", kServiceUCard, kUCardCmdChanged, kUCardDataset, {kUCardPhone, "555"},
       [](const std::string& key, const std::string& bag) { return VarStr(key) + LeU32(1) + bag; }, false},
      {"contact", kServiceFcList, kFcCmdSync, kFcListDataset, {kFcExists, "1"},
       [](const std::string& key, const std::string& bag) {
         return VarStr("") + LeU32(1) + LeU32(1) + VarStr(key) + bag;
       },
       false},
      {"favourite department", kServiceFdList, kFdCmdSync, kFdListDataset, {kFdExists, "1"},
       [](const std::string& key, const std::string& bag) {
         return VarStr("") + LeU32(1) + LeU32(1) + VarStr(key) + bag;
       },
       false},
      {"configuration", kServiceUConf, kUConfCmdSync, kUConfDataset, {kUConfFlagTag, "1"},
       [](const std::string& key, const std::string& bag) { return VarStr(key) + LeU32(1) + bag; }, false},
      {"company", kServiceEnterprise, kEntCmdEnterprisePush, kEnterpriseDataset, {kEntTagEnterpriseId, "e1"},
       [](const std::string&, const std::string& bag) { return bag; }, true},
      {"presence refresh", kServiceEnterprise, kEntCmdRefreshPresByUsers, kPresDataset, {kPresState, "1"},
       [](const std::string& key, const std::string& bag) { return LeU32(1) + VarStr(key) + bag; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = [&](const std::string& key) {
      Property row;
      vela_->GetDocItem(c.dataset, c.own_row ? kMe : key, row);
      return row;
    };
    Property small;
    small.SetString(c.known.first, c.known.second);
    small.SetString(0x510004, wide);
    small.SetString(0x510005, "n");
    link_->Push(c.service, c.command, 0, "", c.body("u1", PropertyBytes({c.known, {0x510004, wide}, {0x510005, "n"}})));
    link_->Flush();
    RunOnCore();
    EXPECT_EQ(stored("u1"), small);
    if (c.own_row) vela_->RemoveDocItem(c.dataset, kMe, false);

    Property only_known;
    only_known.SetString(c.known.first, c.known.second);
    link_->Push(c.service, c.command, 0, "", c.body("u2", PropertyBytes({c.known, {0x510006, half}, {0x510007, half}})));
    link_->Flush();
    RunOnCore();
    EXPECT_EQ(stored("u2"), only_known);
  }
}

}  // namespace
