#include "ui/bridge/own_info.h"

#include <gtest/gtest.h>

#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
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
    EXPECT_FALSE(OwnInfo::current().updateInfoText(kOwnInfoNickname, "x"));
    EXPECT_FALSE(OwnInfo::current().updateInfoNumber(kOwnInfoSex, 1));
    EXPECT_FALSE(OwnInfo::current().updateCard(kOwnCardPhone, "1"));
    EXPECT_FALSE(OwnInfo::current().updateSignature("x"));
    EXPECT_FALSE(OwnInfo::current().requestCard());
  }
  EXPECT_FALSE(OwnInfo::current().read());
}

}  // namespace
