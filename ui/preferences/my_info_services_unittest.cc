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
#include "biz/service/cards/cards_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/preferences/preference_my_info_view_controller.h"
#include "ui/preferences/preferences_window_controller.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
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
    // The list is copied whole before anything is deleted, so deleting a window during the second
    // loop cannot change the sequence being walked.
    for (QWidget* window : QApplication::topLevelWidgets()) windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows) {
      // Only preferences windows are deleted; a guard that reads null means an earlier delete
      // already took that widget with it.
      if (window && qobject_cast<PreferencesWindowController*>(window.data())) delete window.data();
    }
    // Sex "2" and portrait "5" are what FillsFromTheServices expects as sex index 2 and shown
    // portrait 5; the year 1985 becomes year index 85.
    info_->rows[kMe] = {{kUInfoNickname, "Al"}, {kUInfoSex, "2"}, {kUInfoPortrait, "5"},
                        {kUInfoBirthday, "1985-03-07"}};
    // The pane fetches this row with a single card request, which FillsFromTheServices expects as
    // the only card call.
    card_->rows[kMe] = {{kUCardPhone, "555-0100"}, {kUCardCareer, "Engineer"}};
    IVela* vela = core_.vela();
    // The pane reads the nickname from the document as the service keeps it.
    vela->SetDocValue(kUInfoDataset, kMe, kUInfoNickname, "Al", false);
    // Name and department come from the employees dataset; the department value "D7" is looked up
    // in the departments dataset, which gives "Product" for the department field.
    vela->SetDocValue(kEmployeesDataset, kMe, kEntTagName, "Alice Chen", false);
    vela->SetDocValue(kEmployeesDataset, kMe, kEntTagDepartment, "D7", false);
    vela->SetDocValue(kDepartmentsDataset, "D7", kEntTagDepartmentName, "Product", false);
    // Each test gets a fresh pane built after the fakes and document are filled, so
    // initPersonalView reads them at once.
    pane_ = std::make_unique<PreferenceMyInfoViewController>();
    pane_->show();
    // Made the active window so that setFocus and the simulated keys in the edit cases reach the
    // pane's fields.
    QApplication::setActiveWindow(pane_.get());
    pane_->initPersonalView();
  }

  // The test keeps these pointers to script rows and to read the recorded calls after the harness
  // callback registers them.
  zem_test::FakeUInfoService* info_ = new zem_test::FakeUInfoService();
  zem_test::FakeUCardService* card_ = new zem_test::FakeUCardService();
  // Must stay declared after info_ and card_: members initialize in declaration order, and this
  // callback reads both pointers.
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
  // The stored sex value is used directly as the menu index.
  EXPECT_EQ(2, pane_->sexButton()->currentIndex());
  // The year menu counts from 1900, so 1985 is index 85.
  EXPECT_EQ(1985 - 1900, pane_->yearButton()->currentIndex());
  EXPECT_EQ(5u, pane_->shownPortrait());
  // Filling the pane makes exactly one card request for the account and no recorded
  // user-information call.
  EXPECT_EQ(Calls{"RequestCard alice@demo.zem"}, card_->calls);
  EXPECT_TRUE(info_->calls.empty());
}

// Each edit, and the calls it makes of the user-information and card
// services.
TEST_F(MyInfoServicesTest, EditsBecomeServiceCalls) {
  // One edit per case, with the exact call strings expected from each fake; an empty list means
  // that service must not be called.
  struct Case {
    const char* what;
    std::function<void(PreferenceMyInfoViewController*)> act;
    Calls info;
    Calls card;
  };
  // All cases run in order on the same pane. For example, choosing sex 1 sends an update, while
  // choosing the stored 2 sends nothing, and an unchanged nickname sends nothing.
  const Case cases[] = {
      {"nickname unchanged", [](auto* p) { p->sendNickName(); }, {}, {}},
      {"nickname",
       [](auto* p) {
         // Select-all before typing replaces "Al" wholly, so the update carries "Ally"; Return is
         // what sends it.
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
         // Index 14 is day 15; year and month stay at the stored 1985-03, so the update carries
         // 1985-03-15.
         p->dayButton()->setCurrentIndex(14);
         p->onDaySelected();
       },
       {"UpdateOwnInfo 0x150005=1985-03-15"}, {}},
      {"portrait",
       [](auto*) {
         // The portrait arrives as a notification rather than a pane call; the id "12" it carries
         // becomes the update's value.
         NotificationCenter::defaultCenter().postNotification(
             QLatin1String(zem_notify::vela_notification_change_protrait_image), nullptr,
             {{QLatin1String(zem_notify::change_protrait_id), QStringLiteral("12")}});
       },
       {"UpdateOwnInfo 0x150002=12"}, {}},
      {"phone",
       [](auto* p) {
         // setText does not emit textEdited, so the send is called directly; the card update names
         // the account before the value.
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
    // Both logs are cleared per case, so each case is judged only by the calls it made itself.
    info_->calls.clear();
    card_->calls.clear();
    c.act(pane_.get());
    zem_test::RunOnCore(core_.vela());  // the card's request is sent from there
    EXPECT_EQ(c.info, info_->calls);
    EXPECT_EQ(c.card, card_->calls);
  }
}

// The pane on the real user-information, card and signature services with
// no link, where every edit ends as 408 at once, as one the server leaves
// unanswered does after its wait: the control shows the stored value again
// and an alert says the edit was not taken. A field changed again before
// the answer keeps the newer text.
class MyInfoNotTakenTest : public ::testing::Test {
 protected:
  // With no link, values are written straight into the datasets; these are what each control must
  // show again after its failed edit.
  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    IVela* vela = core_.vela();
    vela->SetDocValue(kUInfoDataset, kMe, kUInfoNickname, "Al", false);
    vela->SetDocValue(kUInfoDataset, kMe, kUInfoSex, "2", false);
    vela->SetDocValue(kUInfoDataset, kMe, kUInfoPortrait, "5", false);
    vela->SetDocValue(kUInfoDataset, kMe, kUInfoBirthday, "1985-03-07", false);
    vela->SetDocValue(kUCardDataset, kMe, kUCardPhone, "555-0100", false);
    vela->SetDocValue(kUCardDataset, kMe, kUCardMobile, "139", false);
    // The account row's current index 0 points at the ":0" signature row, whose text "hello" the
    // signature field shows.
    vela->SetDocValue(kUSignDataset, std::string(kMe) + ":0", kUSignFlag, "1", false);
    vela->SetDocValue(kUSignDataset, std::string(kMe) + ":0", kUSignText, "hello", false);
    vela->SetDocUInt(kUSignDataset, kMe, kUSignCurrentIndex, 0, false);
    pane_ = std::make_unique<PreferenceMyInfoViewController>();
    pane_->show();
    QApplication::setActiveWindow(pane_.get());
    pane_->initPersonalView();
  }

  zem_test::CoreHarness core_{kMe, [](IVela* vela) {
                                return vela->RegisterService(new UInfoService()) &&
                                       vela->RegisterService(new UCardService()) &&
                                       vela->RegisterService(new USignService()) &&
                                       vela->RegisterService(new PresService()) &&
                                       vela->RegisterService(new EnterpriseService());
                              }};
  // Records the alerts raised instead of showing them; the tests count and compare them through
  // alerts().
  zem_test::ScriptedPrompts prompts_;
  std::unique_ptr<PreferenceMyInfoViewController> pane_;
};

// Same steps as the typed nickname edit: select-all replaces the text, and Return sends it.
void TypeInto(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

TEST_F(MyInfoNotTakenTest, TheStoredValueShowsAgainAndTheFailureIsSaid) {
  using Pane = PreferenceMyInfoViewController;
  struct Case {
    const char* what;
    std::function<void(Pane*)> act;
    std::function<QString(Pane*)> shown;
    QString stored;  // what shows once the answer came
    const char* alert;
  };
  // Turns a field accessor into a getter of that field's text, for the phone and mobile cases.
  const auto text = [](QLineEdit* (Pane::*field)() const) {
    return [field](Pane* p) { return (p->*field)()->text(); };
  };
  const auto nick = [](Pane* p) -> QLineEdit* { return p->nickNameField(); };
  const auto sign = [](Pane* p) -> QLineEdit* { return p->signatureField(); };
  // All cases share one pane; the refill at the loop's end brings every control back to the stored
  // values before the next case.
  const Case cases[] = {
      {"nickname", [&](Pane* p) { TypeInto(nick(p), QStringLiteral("Ally")); },
       [&](Pane* p) { return nick(p)->text(); }, QStringLiteral("Al"), "EDIT_NOT_TAKEN_NICKNAME"},
      {"signature", [&](Pane* p) { TypeInto(sign(p), QStringLiteral("At lunch")); },
       [&](Pane* p) { return sign(p)->text(); }, QStringLiteral("hello"),
       "EDIT_NOT_TAKEN_SIGNATURE"},
      {"sex",
       [](Pane* p) {
         // The menu is set by hand first, as a user's pick would leave it, so the check shows the
         // handler put 2 back.
         p->sexButton()->setCurrentIndex(1);
         p->onUserSexMenuItemClicked(1);
       },
       [](Pane* p) { return QString::number(p->sexButton()->currentIndex()); },
       QStringLiteral("2"), "EDIT_NOT_TAKEN_SEX"},
      {"birthday",
       [](Pane* p) {
         p->dayButton()->setCurrentIndex(14);
         p->onDaySelected();
       },
       [](Pane* p) {
         // The format has no zero padding, so the stored 1985-03-07 reads back as "1985-3-7".
         return QStringLiteral("%1-%2-%3")
             .arg(p->yearButton()->currentIndex() + 1900)
             .arg(p->monthButton()->currentIndex() + 1)
             .arg(p->dayButton()->currentIndex() + 1);
       },
       QStringLiteral("1985-3-7"), "EDIT_NOT_TAKEN_BIRTHDAY"},
      {"portrait",
       [](Pane*) {
         NotificationCenter::defaultCenter().postNotification(
             QLatin1String(zem_notify::vela_notification_change_protrait_image), nullptr,
             {{QLatin1String(zem_notify::change_protrait_id), QStringLiteral("12")}});
       },
       [](Pane* p) { return QString::number(p->shownPortrait()); }, QStringLiteral("5"),
       "EDIT_NOT_TAKEN_PORTRAIT"},
      {"phone",
       [](Pane* p) {
         p->phoneField()->setText(QStringLiteral("555-0199"));
         p->sendPhone();
       },
       text(&Pane::phoneField), QStringLiteral("555-0100"), "EDIT_NOT_TAKEN_PHONE"},
      {"mobile",
       [](Pane* p) {
         p->mobileField()->setText(QStringLiteral("138"));
         p->sendMobile();
       },
       text(&Pane::mobileField), QStringLiteral("139"), "EDIT_NOT_TAKEN_MOBILE"},
      {"phone changed again before the answer",
       [](Pane* p) {
         // The text typed after the send must survive the failed answer: the phone shows 555-0142,
         // not the stored 555-0100, yet the alert still comes.
         p->phoneField()->setText(QStringLiteral("555-0199"));
         p->sendPhone();
         p->phoneField()->setText(QStringLiteral("555-0142"));
       },
       text(&Pane::phoneField), QStringLiteral("555-0142"), "EDIT_NOT_TAKEN_PHONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken before the edit, so the wait below looks for an alert raised by this case
    // alone.
    const qsizetype alerts = prompts_.alerts().size();
    c.act(pane_.get());
    // Waits up to ten seconds; ASSERT ends the test if no alert comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts_.alerts().size() > alerts; }, 10000));
    EXPECT_EQ(LocalizedString(c.alert), prompts_.alerts().last());
    // Exactly one alert per failed edit.
    EXPECT_EQ(alerts + 1, prompts_.alerts().size());
    EXPECT_EQ(c.stored, c.shown(pane_.get()));
    // Puts back the phone text the last case leaves changed, before the refill.
    pane_->phoneField()->setText(QStringLiteral("555-0100"));
    pane_->initPersonalView();  // as the next switch to the pane fills it
  }
  // Nothing was stored.
  EXPECT_EQ(QStringLiteral("Al"), pane_->nickNameField()->text());
  EXPECT_EQ(QStringLiteral("hello"), pane_->signatureField()->text());
  EXPECT_EQ(5u, pane_->shownPortrait());
}

// Sent as the window closes, an edit not taken is still said (the pane is
// gone by then).
TEST_F(MyInfoNotTakenTest, SaidAlsoOnceThePaneIsGone) {
  // Only setText, with no Return, so it is the close that sends the nickname; the pane is
  // destroyed before the answer comes.
  pane_->nickNameField()->setText(QStringLiteral("Ally"));
  pane_->processCloseWindow();
  pane_.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts_.alerts().isEmpty(); }, 10000));
  // Exactly one alert, the nickname's, and no other.
  EXPECT_EQ(QStringList{LocalizedString("EDIT_NOT_TAKEN_NICKNAME")}, prompts_.alerts());
}

}  // namespace
