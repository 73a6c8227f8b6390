#include "ui/preferences/preference_my_info_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/seam_fakes.h"
#include "ui/widgets/text_fields.h"

namespace {

using Sends = std::vector<std::string>;

class MyInfoPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own_.profile.user_id = "alice@demo.zem";
    own_.profile.employee_name = "Alice Liddell";
    own_.profile.nickname = "Al";
    own_.profile.signature = "hello";
    own_.profile.birthday = "1985-03-07";
    own_.profile.sex = 2;
    own_.profile.portrait = 5;
    own_.profile.presence = 1;
    own_.profile.department = "Research";
    own_.profile.career = "Engineer";
    own_.profile.phone = "555-0100";
    own_.profile.mobile = "";
  }
  PreferenceMyInfoViewController* Pane() {
    pane_ = std::make_unique<PreferenceMyInfoViewController>();
    pane_->resize(560, 372);
    pane_->show();
    QApplication::setActiveWindow(pane_.get());
    pane_->initPersonalView();
    own_.calls.clear();
    return pane_.get();
  }
  // year, month, day as shown, and the number of days offered.
  static std::string Birthday(const PreferenceMyInfoViewController& p) {
    return std::to_string(p.yearButton()->currentIndex() + 1900) + "-" +
           std::to_string(p.monthButton()->currentIndex() + 1) + "-" +
           std::to_string(p.dayButton()->currentIndex() + 1) + " /" +
           std::to_string(p.dayButton()->count());
  }

  // "Today" is 2024-05-20 (a leap year).
  zem_test::FakeClock clock_{QDateTime(QDate(2024, 5, 20), QTime(9, 0))};
  zem_test::RecordingOwnInfo own_;
  std::unique_ptr<PreferenceMyInfoViewController> pane_;
};

TEST_F(MyInfoPaneTest, FillsFromTheProfile) {
  auto* p = Pane();
  EXPECT_EQ(QStringLiteral("Alice Liddell"), p->userNameField()->text());
  EXPECT_EQ(QStringLiteral("Al"), p->nickNameField()->text());
  EXPECT_EQ(QStringLiteral("hello"), p->signatureField()->text());
  EXPECT_EQ(QStringLiteral("alice@demo.zem"), p->accountField()->text());
  EXPECT_EQ(QStringLiteral("alice@demo.zem"), zem_test::ShownAutoText(p->accountField()->toolTip()));
  EXPECT_EQ(QStringLiteral("Research"), p->departmentField()->text());
  EXPECT_EQ(QStringLiteral("Engineer"), p->careerField()->text());
  EXPECT_EQ(QStringLiteral("555-0100"), p->phoneField()->text());
  EXPECT_EQ(5u, p->shownPortrait());
  EXPECT_EQ(40, p->nickNameField()->maxLength());
  EXPECT_EQ(100, p->signatureField()->maxLength());
  EXPECT_EQ(2024 - 1900 + 1, p->yearButton()->count());
  EXPECT_EQ(12, p->monthButton()->count());
  // Filling asked for the card once and sent nothing.
  own_.calls.clear();
  p->initPersonalView();
  EXPECT_EQ(Sends{"requestCard"}, own_.calls);
  own_.profile.career.clear();
  p->initPersonalView();
  EXPECT_EQ(LocalizedString("NOT_SET"), p->careerField()->text());
}

// Stored birthdays and sexes as the menus show them.
TEST_F(MyInfoPaneTest, BirthdayAndSexMenus) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  const Case birthdays[] = {
      {"1985-03-07", "1985-3-7 /31"},
      {"1899-12-31", "1900-12-31 /31"},
      {"2000-02-29", "2000-2-29 /29"},
      {"1900-02-10", "1900-2-10 /28"},  // 1900 is no leap year
      {"1990-04-30", "1990-4-30 /30"},
      {"3000-01-02", "2024-1-2 /31"},   // after the last year: the last year
      {"", "1900-1-1 /31"},             // the days of today's month (May)
      {"1985", "1900-1-1 /31"},
      {"1985-03", "1900-1-1 /31"},
      // A month or day outside the menus selects the first item.
      {"1985-13-07", "1985-1-7 /30"},
      {"1985-00-07", "1985-1-7 /30"},
      {"1985-02-30", "1985-2-1 /28"},
      {"1985-03-x", "1985-3-1 /31"},
  };
  auto* p = Pane();
  for (const Case& c : birthdays) {
    SCOPED_TRACE(c.stored);
    own_.profile.birthday = c.stored;
    p->initPersonalView();
    EXPECT_EQ(c.shown, Birthday(*p));
  }
  const std::pair<uint32_t, int> sexes[] = {{0, 0}, {3, 0}, {1, 1}, {2, 2}, {7, 2}};
  for (auto [stored, index] : sexes) {
    own_.profile.sex = stored;
    p->initPersonalView();
    EXPECT_EQ(index, p->sexButton()->currentIndex()) << stored;
  }
  EXPECT_EQ(0u, p->sexButton()->itemData(0).toUInt());
  EXPECT_EQ(1u, p->sexButton()->itemData(1).toUInt());
  EXPECT_EQ(2u, p->sexButton()->itemData(2).toUInt());
}

// Menu choices: what each sends.
TEST_F(MyInfoPaneTest, MenuChoicesSend) {
  struct Case {
    const char* stored_birthday;
    uint32_t stored_sex;
    std::function<void(PreferenceMyInfoViewController*)> act;
    Sends sent;
    const char* shown;
  };
  const Case cases[] = {
      // No stored birthday: changing only the day sends 1900-01-<day>.
      {"", 2, [](auto* p) { p->dayButton()->setCurrentIndex(14); p->onDaySelected(); },
       {"info 0x150005 1900-01-15"}, "1900-1-15 /31"},
      // February of a leap year: 29 days, back to day 1.
      {"1985-03-07", 2,
       [](auto* p) {
         p->yearButton()->setCurrentIndex(2000 - 1900);
         p->onYearSelected();
         p->monthButton()->setCurrentIndex(1);
         p->onMonthSelected();
       },
       {"info 0x150005 2000-03-01", "info 0x150005 2000-02-01"}, "2000-2-1 /29"},
      // The stored text again sends nothing.
      {"1985-03-07", 2, [](auto* p) { p->dayButton()->setCurrentIndex(6); p->onDaySelected(); }, {},
       "1985-3-7 /31"},
      {"1985-03-07", 2, [](auto* p) { p->onUserSexMenuItemClicked(1); }, {"number 0x150003 1"}, ""},
      {"1985-03-07", 2, [](auto* p) { p->onUserSexMenuItemClicked(2); }, {}, ""},
      // A stored 3 shows the first item; choosing it sends its 0.
      {"1985-03-07", 3, [](auto* p) { p->onUserSexMenuItemClicked(0); }, {"number 0x150003 0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored_birthday << " sex " << c.stored_sex);
    own_.profile.birthday = c.stored_birthday;
    own_.profile.sex = c.stored_sex;
    auto* p = Pane();
    c.act(p);
    EXPECT_EQ(c.sent, own_.sends());
    if (*c.shown) {
      EXPECT_EQ(c.shown, Birthday(*p));
    }
  }
}

// Text fields: sent when the edit ends (Return in nickname and signature),
// only when changed, and again at close in the order nickname, signature,
// phone, mobile.
TEST_F(MyInfoPaneTest, TextFieldsSendWhenEditsEnd) {
  auto* p = Pane();
  p->nickNameField()->setFocus();
  QTest::keyClick(p->nickNameField(), Qt::Key_Return);
  EXPECT_TRUE(own_.sends().empty());  // unchanged
  p->nickNameField()->setFocus();
  p->nickNameField()->selectAll();
  QTest::keyClicks(p->nickNameField(), QStringLiteral("Ally"));
  QTest::keyClick(p->nickNameField(), Qt::Key_Return);
  EXPECT_FALSE(p->nickNameField()->hasFocus());
  EXPECT_EQ(Sends{"info 0x150001 Ally"}, own_.sends());

  own_.calls.clear();
  p->signatureField()->setFocus();
  p->signatureField()->selectAll();
  QTest::keyClicks(p->signatureField(), QStringLiteral("busy today"));
  QTest::keyClick(p->signatureField(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Sends{"signature busy today"}, own_.sends());

  own_.calls.clear();
  p->phoneField()->setFocus();
  p->phoneField()->selectAll();
  QTest::keyClicks(p->phoneField(), QStringLiteral("555-0199"));
  p->mobileField()->setFocus();  // leaving the phone field ends its edit
  EXPECT_EQ(Sends{"card 0x200002 555-0199"}, own_.sends());
  QTest::keyClicks(p->mobileField(), QStringLiteral("139"));

  // At close everything pending goes once more (the server has not
  // answered yet, so the stored values are the old ones).
  own_.calls.clear();
  p->processCloseWindow();
  EXPECT_EQ((Sends{"info 0x150001 Ally", "signature busy today", "card 0x200002 555-0199",
                   "card 0x200003 139"}),
            own_.sends());
  // With everything stored, nothing.
  own_.profile.nickname = "Ally";
  own_.profile.signature = "busy today";
  own_.profile.phone = "555-0199";
  own_.profile.mobile = "139";
  own_.calls.clear();
  p->processCloseWindow();
  EXPECT_TRUE(own_.sends().empty());
}

// The profile and card may arrive after the pane was filled, or change on
// the server while it is open: closing sends back only what the user
// changed, never the empty or older values the pane was filled with.
// Untouched fields follow the card as it arrives; an edit survives it.
TEST_F(MyInfoPaneTest, ALateOrNewerCardIsNeverWipedAtClose) {
  own_.profile.nickname.clear();
  own_.profile.signature.clear();
  own_.profile.phone.clear();
  auto* p = Pane();
  EXPECT_TRUE(p->phoneField()->text().isEmpty());
  own_.profile.nickname = "Al";
  own_.profile.signature = "hello";
  own_.profile.phone = "555-0100";
  own_.profile.mobile = "139-0000";
  p->processCloseWindow();
  EXPECT_TRUE(own_.sends().empty());

  auto card_arrives = [] {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_ucard_update), nullptr,
        {{QLatin1String(zem_notify::ucard_id), QStringLiteral("alice@demo.zem")}});
  };
  card_arrives();
  EXPECT_EQ(QStringLiteral("555-0100"), p->phoneField()->text());
  EXPECT_EQ(QStringLiteral("139-0000"), p->mobileField()->text());

  // Changed elsewhere while the pane is open: not sent back either.
  own_.profile.mobile = "139-1111";
  p->processCloseWindow();
  EXPECT_TRUE(own_.sends().empty());

  // The user's change survives a card change and is what closing sends.
  p->phoneField()->setText(QStringLiteral("555-0199"));
  own_.profile.mobile = "139-2222";
  card_arrives();
  EXPECT_EQ(QStringLiteral("555-0199"), p->phoneField()->text());
  EXPECT_EQ(QStringLiteral("139-2222"), p->mobileField()->text());
  p->processCloseWindow();
  EXPECT_EQ(Sends{"card 0x200002 555-0199"}, own_.sends());
}

TEST_F(MyInfoPaneTest, PortraitAndUserListUpdates) {
  auto* p = Pane();
  auto post_portrait = [](const char* id) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_change_protrait_image), nullptr,
        {{QLatin1String(zem_notify::change_protrait_id), QLatin1String(id)}});
  };
  post_portrait("5");
  EXPECT_TRUE(own_.sends().empty());
  post_portrait("12");
  EXPECT_EQ(Sends{"info 0x150002 12"}, own_.sends());
  EXPECT_EQ(12u, p->shownPortrait());

  // The picker opens one at a time; a pick closes it.
  p->portraitButton()->click();
  ASSERT_NE(nullptr, p->portraitPicker());
  QWidget* first = p->portraitPicker();
  p->portraitButton()->click();
  EXPECT_EQ(first, p->portraitPicker());
  first->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(nullptr, p->portraitPicker());
  p->portraitButton()->click();
  ASSERT_NE(nullptr, p->portraitPicker());
  post_portrait("7");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(nullptr, p->portraitPicker());
  EXPECT_EQ(7u, p->shownPortrait());

  // A user-list update of the own user refills; of another user, not.
  own_.profile.nickname = "Changed";
  auto post_update = [](const char* id) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_ulist_update), nullptr,
        {{QLatin1String(zem_notify::ulist_id), QLatin1String(id)}});
  };
  post_update("bob@demo.zem");
  EXPECT_EQ(QStringLiteral("Al"), p->nickNameField()->text());
  post_update("alice@demo.zem");
  EXPECT_EQ(QStringLiteral("Changed"), p->nickNameField()->text());
  p->hide();
  own_.profile.nickname = "Hidden";
  post_update("alice@demo.zem");
  EXPECT_EQ(QStringLiteral("Changed"), p->nickNameField()->text());
}

TEST_F(MyInfoPaneTest, WithoutCoreNothingIsReadOrSent) {
  own_.available = false;
  auto* p = Pane();
  EXPECT_TRUE(p->accountField()->text().isEmpty());
  p->nickNameField()->setText(QStringLiteral("x"));
  p->processCloseWindow();
  p->onUserSexMenuItemClicked(1);
  p->onDaySelected();
  EXPECT_TRUE(own_.calls.empty());
}

}  // namespace
