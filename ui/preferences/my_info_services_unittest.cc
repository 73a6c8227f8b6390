// The My-information pane on the core: what it reads of the services and
// the service calls its edits make, with scripted user-information and card
// services and the directory's rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/preferences/preference_my_info_view_controller.h"
#include "ui/preferences/preferences_window_controller.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/widgets/text_fields.h"

namespace {

constexpr char kMe[] = "alice@demo.zem";
using Calls = std::vector<std::string>;

class MyInfoServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    // A preferences window another test left open would hear the same
    // notifications and call the same services.
    // (Deleting one may delete other top-level widgets it owns, so each is
    // looked at through a guard.)
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows) {
      if (window && qobject_cast<PreferencesWindowController*>(window.data())) delete window.data();
    }
    info_->rows[kMe] = {{kUInfoNickname, "Al"}, {kUInfoSex, "2"}, {kUInfoPortrait, "5"},
                        {kUInfoBirthday, "1985-03-07"}};
    card_->rows[kMe] = {{kUCardPhone, "555-0100"}, {kUCardCareer, "Engineer"}};
    IVela* vela = core_.vela();
    // The pane reads the nickname from the document as the service keeps it.
    vela->SetDocValue(kUInfoDataset, kMe, kUInfoNickname, "Al", false);
    vela->SetDocValue(kEmployeesDataset, kMe, kEntTagName, "Alice Chen", false);
    vela->SetDocValue(kEmployeesDataset, kMe, kEntTagDepartment, "D7", false);
    vela->SetDocValue(kDepartmentsDataset, "D7", kEntTagDepartmentName, "Product", false);
    pane_ = std::make_unique<PreferenceMyInfoViewController>();
    pane_->show();
    QApplication::setActiveWindow(pane_.get());
    pane_->initPersonalView();
  }

  zem_test::FakeUInfoService* info_ = new zem_test::FakeUInfoService();
  zem_test::FakeUCardService* card_ = new zem_test::FakeUCardService();
  zem_test::CoreHarness core_{kMe, [this](IVela* vela) {
                                return vela->RegisterService(info_) && vela->RegisterService(card_) &&
                                       vela->RegisterService(new EnterpriseService());
                              }};
  std::unique_ptr<PreferenceMyInfoViewController> pane_;
};

TEST_F(MyInfoServicesTest, FillsFromTheServices) {
  EXPECT_EQ(QStringLiteral("Alice Chen"), pane_->userNameField()->text());
  EXPECT_EQ(QStringLiteral("Al"), pane_->nickNameField()->text());
  EXPECT_EQ(QStringLiteral("Product"), pane_->departmentField()->text());
  EXPECT_EQ(QStringLiteral("Engineer"), pane_->careerField()->text());
  EXPECT_EQ(QStringLiteral("555-0100"), pane_->phoneField()->text());
  EXPECT_EQ(2, pane_->sexButton()->currentIndex());
  EXPECT_EQ(1985 - 1900, pane_->yearButton()->currentIndex());
  EXPECT_EQ(5u, pane_->shownPortrait());
  EXPECT_EQ(Calls{"RequestCard alice@demo.zem"}, card_->calls);
  EXPECT_TRUE(info_->calls.empty());
}

// Each edit, and the calls it makes of the user-information and card
// services.
TEST_F(MyInfoServicesTest, EditsBecomeServiceCalls) {
  struct Case {
    const char* what;
    std::function<void(PreferenceMyInfoViewController*)> act;
    Calls info;
    Calls card;
  };
  const Case cases[] = {
      {"nickname unchanged", [](auto* p) { p->sendNickName(); }, {}, {}},
      {"nickname",
       [](auto* p) {
         p->nickNameField()->setFocus();
         p->nickNameField()->selectAll();
         QTest::keyClicks(p->nickNameField(), QStringLiteral("Ally"));
         QTest::keyClick(p->nickNameField(), Qt::Key_Return);
       },
       {"UpdateOwnInfo 0x150001=Ally"}, {}},
      {"sex", [](auto* p) { p->onUserSexMenuItemClicked(1); }, {"UpdateOwnInfo 0x150003=1"}, {}},
      {"sex as stored", [](auto* p) { p->onUserSexMenuItemClicked(2); }, {}, {}},
      {"day",
       [](auto* p) {
         p->dayButton()->setCurrentIndex(14);
         p->onDaySelected();
       },
       {"UpdateOwnInfo 0x150005=1985-03-15"}, {}},
      {"portrait",
       [](auto*) {
         NotificationCenter::defaultCenter().postNotification(
             QLatin1String(zem_notify::vela_notification_change_protrait_image), nullptr,
             {{QLatin1String(zem_notify::change_protrait_id), QStringLiteral("12")}});
       },
       {"UpdateOwnInfo 0x150002=12"}, {}},
      {"phone",
       [](auto* p) {
         p->phoneField()->setText(QStringLiteral("555-0199"));
         p->sendPhone();
       },
       {}, {"UpdateCard alice@demo.zem 0x200002=555-0199"}},
      {"mobile",
       [](auto* p) {
         p->mobileField()->setText(QStringLiteral("139"));
         p->sendMobile();
       },
       {}, {"UpdateCard alice@demo.zem 0x200003=139"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    info_->calls.clear();
    card_->calls.clear();
    c.act(pane_.get());
    EXPECT_EQ(c.info, info_->calls);
    EXPECT_EQ(c.card, card_->calls);
  }
}

}  // namespace
