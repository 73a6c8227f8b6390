// The contact card's memo on the real core against the stand-in: alice, who
// has bob in her contact list, gives him a memo on his card and the server
// keeps it; the stand-in then refuses her next memo (it keeps nothing of
// it): the card shows the stored memo again and an alert says it was not
// changed. Each request is the contact-list update as written by hand.
// Screenshot: contact-card-standin-not-taken.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <string>

#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"
#include "tools/standin/company_data.h"
#include "ui/bridge/contact_card_source.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_info_window_controller.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr uint32_t kFcMemo = 0x1910001;
constexpr uint32_t kFcGroupIds = 0x1910003;

class ContactCardStandinTest : public zem_test::StandinCoreTest {
 protected:
  standin::StandinOptions ServerOptions() override {
    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    return options;
  }
  void SetUp() override {
    StandinCoreTest::SetUp();
    // Bob is in alice's default group, with a memo.
    standin::DataRow contact;
    contact.key = kBob;
    contact.fields.emplace_back(kFcMemo, "Bob L.");
    contact.fields.emplace_back(kFcGroupIds, "0");
    server_.data().SetRow(standin::kCatContacts, kAlice, contact);
    ContactInfoWindowController::install();
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::menu_logout));
    QApplication::processEvents();
    VELAUtil::setContactInfoWindowMaker(nullptr);
    StandinCoreTest::TearDown();
    MainThreadHop::instance().Drain();
  }

  // The memo of bob the server keeps for alice.
  std::string ServerMemo() {
    standin::DataRow row;
    if (!server_.data().FindRow(standin::kCatContacts, kAlice, kBob, &row)) return "(none)";
    for (const auto& [tag, value] : row.fields)
      if (tag == kFcMemo) return value;
    return "";
  }
  // The body of the last contact-list update (401/4) alice sent.
  std::string LastUpdate() {
    std::string body;
    for (const auto& f : server_.link().Frames())
      if (f.frame.service == 401 && f.frame.command == 4) body = f.frame.body;
    return body;
  }
  // The update setting bob's memo to |memo|, written by hand: own id, a
  // u32 0, the bag with FC.1 alone, the contact's id.
  static std::string MemoUpdate(const std::string& memo) {
    return zem_test::VarStr(kAlice) + zem_test::LeU32(0) +
           zem_test::PropertyBytes({{kFcMemo, memo}}) + zem_test::VarStr(kBob);
  }

  zem_test::TempDir data_dir_;
};

TEST_F(ContactCardStandinTest, AMemoTheServerRefusesShowsTheStoredMemoAgain) {
  ASSERT_TRUE(LogIn(kAlice, "demo-alice"));
  LoginCore::current().finishLogin(data_dir_.path() + "/");
  ContactCardSource& source = ContactCardSource::current();
  const QString bob = QLatin1String(kBob);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return source.isMyContact(bob) && source.memo(bob) == QStringLiteral("Bob L."); },
      30000));

  zem_test::ScriptedPrompts prompts;
  VELAUtil::PopupContactInfoWindow(bob);
  auto* card = qobject_cast<ContactInfoWindowController*>(
      WindowsManager::sharedManager()->findWindowWithWindowID(bob));
  ASSERT_NE(card, nullptr);
  card->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(card));
  ContactMemoField* memo = card->modifyMemoLabel();
  ASSERT_EQ(memo->text(), QStringLiteral("Bob L."));

  // Taken: kept by the server and in alice's store; nothing said.
  memo->setFocus(Qt::TabFocusReason);
  memo->selectAll();
  QTest::keyClicks(memo, QStringLiteral("Bobby"));
  QTest::keyClick(memo, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.memo(bob) == QStringLiteral("Bobby"); }, 15000));
  EXPECT_EQ(ServerMemo(), "Bobby");
  EXPECT_EQ(LastUpdate(), MemoUpdate("Bobby"));
  EXPECT_EQ(memo->text(), QStringLiteral("Bobby"));
  EXPECT_TRUE(prompts.alerts().isEmpty());

  // Refused (401/4; the server keeps nothing of it): the stored memo again
  // and an alert.
  standin::LinkControl refuse;
  refuse.service = 401;
  refuse.command = 4;
  refuse.action = standin::LinkControl::Action::kRefuse;
  refuse.result = 403;
  refuse.times = 1;
  server_.link().AddControl(refuse);
  memo->setFocus(Qt::TabFocusReason);
  memo->selectAll();
  QTest::keyClicks(memo, QStringLiteral("Robert"));
  QTest::keyClick(memo, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.alerts().isEmpty(); }, 15000));
  EXPECT_EQ(prompts.alerts(),
            QStringList{FormatText(LocalizedString("EDIT_NOT_TAKEN_MEMO"), {bob})});
  EXPECT_EQ(memo->text().toStdString(), "Bobby");
  EXPECT_EQ(source.memo(bob).toStdString(), "Bobby");
  EXPECT_EQ(ServerMemo(), "Bobby");
  EXPECT_EQ(LastUpdate(), MemoUpdate("Robert"));
  zem_test::SaveScreenshot(card, QStringLiteral("contact-card-standin-not-taken"));
}

}  // namespace
