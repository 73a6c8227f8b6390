// The contact card with a scripted source: its texts, one card per user,
// the memo sent as each editing ends, the refreshes, logout.
#include "ui/contacts/contact_info_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/bridge/contact_card_source.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"
#include "ui/widgets/plain_text.h"

namespace {

using namespace zem_notify;

const QString kBob = QStringLiteral("bob@demo.zem");
const QString kCarol = QStringLiteral("carol@demo.zem");

class ScriptedCardSource : public ContactCardSource {
 public:
  ScriptedCardSource() { ContactCardSource::setCurrent(this); }
  ~ScriptedCardSource() override { ContactCardSource::setCurrent(nullptr); }

  ContactCardInfo read(const QString& id) override { return infos[id]; }
  bool isMyContact(const QString& id) override { return contacts.count(id) != 0; }
  QString memo(const QString& id) override { return memos[id]; }
  void setMemo(const QString& id, const QString& memo, ContactEditDone done) override {
    calls.push_back("setMemo " + id.toStdString() + " " + memo.toStdString());
    waiting.push_back({id, memo, std::move(done)});
  }
  void requestUserInfo(const QString& id) override {
    calls.push_back("requestUserInfo " + id.toStdString());
  }
  void requestCard(const QString& id) override { calls.push_back("requestCard " + id.toStdString()); }

  std::map<QString, ContactCardInfo> infos;
  std::set<QString> contacts;
  std::map<QString, QString> memos;
  std::vector<std::string> calls;

  // The server's answer to every memo sent and not yet answered: 200 stores
  // it, as the contact-list service does.
  void answer(int32_t result) {
    std::vector<Sent> answering;
    answering.swap(waiting);
    for (Sent& sent : answering) {
      if (result == kContactEditTaken) memos[sent.id] = sent.memo;
      if (sent.done) sent.done(result);
    }
  }
  struct Sent {
    QString id, memo;
    ContactEditDone done;
  };
  std::vector<Sent> waiting;  // the memos sent, their answers not yet given
};

void Post(const char* name, const char* key, const QString& value) {
  NotificationCenter::defaultCenter().postNotification(QLatin1String(name), nullptr,
                                                       {{QLatin1String(key), value}});
}

ContactInfoWindowController* CardOf(const QString& id) {
  return qobject_cast<ContactInfoWindowController*>(
      WindowsManager::sharedManager()->findWindowWithWindowID(id));
}

class ContactCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ContactInfoWindowController::install();
    source_.contacts = {kBob};
    source_.memos[kBob] = QStringLiteral("Bob L.");
    ContactCardInfo bob;
    bob.employeeName = QStringLiteral("Bob Li");
    bob.name = QStringLiteral("<b>bob</b>");
    bob.signature = QStringLiteral("<img src=file:///etc/passwd>");
    bob.sex = 1;
    bob.birthday = QStringLiteral("1985-03-07");
    bob.career = QStringLiteral("Developer");
    source_.infos[kBob] = bob;
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().postNotification(QLatin1String(menu_logout));
    QApplication::processEvents();
    VELAUtil::setContactInfoWindowMaker(nullptr);
  }

  ScriptedCardSource source_;
};

TEST(ContactCardTextTest, SexAndBirthday) {
  const struct {
    uint32_t sex;
    const char* key;
  } sexes[] = {{0, "NOT_SET"}, {1, "USER_SEX_MALE"}, {2, "USER_SEX_FEMALE"}, {3, "NOT_SET"},
               {7, "USER_SEX_FEMALE"}};
  for (const auto& c : sexes) {
    EXPECT_EQ(ContactInfoWindowController::sexText(c.sex), LocalizedString(c.key)) << c.sex;
  }
  const struct {
    const char* stored;
    const char* shown;  // "" = the "NOT_SET" text
  } birthdays[] = {
      {"1985-03-07", "1985/03/07"}, {"1985-03", ""}, {"", ""}, {"19850307", ""},
      {"1985-3-7-9", "1985/3/7-9"}, {"--", "//"},
  };
  for (const auto& c : birthdays) {
    const QString shown = *c.shown ? QString::fromUtf8(c.shown) : LocalizedString("NOT_SET");
    EXPECT_EQ(ContactInfoWindowController::birthdayText(QString::fromUtf8(c.stored)), shown)
        << c.stored;
  }
}

TEST_F(ContactCardTest, OneCardPerUserClosingUnregistersAndLogoutClosesAll) {
  VELAUtil::PopupContactInfoWindow(kBob);
  QPointer<ContactInfoWindowController> bob = CardOf(kBob);
  ASSERT_NE(bob, nullptr);
  VELAUtil::PopupContactInfoWindow(kBob);
  EXPECT_EQ(CardOf(kBob), bob.data());
  VELAUtil::PopupContactInfoWindow(kCarol);
  QPointer<ContactInfoWindowController> carol = CardOf(kCarol);
  ASSERT_NE(carol, nullptr);
  EXPECT_NE(carol.data(), bob.data());
  EXPECT_EQ(source_.calls, (std::vector<std::string>{"requestCard bob@demo.zem",
                                                     "requestUserInfo carol@demo.zem",
                                                     "requestCard carol@demo.zem"}));

  // Closed, it is gone from the registry; the next opening is a new card.
  bob->close();
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(kBob), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bob.isNull(); }, 5000));
  VELAUtil::PopupContactInfoWindow(kBob);
  bob = CardOf(kBob);
  ASSERT_NE(bob, nullptr);

  NotificationCenter::defaultCenter().postNotification(QLatin1String(menu_logout));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bob.isNull() && carol.isNull(); }, 5000));
  for (const auto& entry : WindowsManager::sharedManager()->windowsArray()) {
    EXPECT_NE(entry.windowID, kBob);
    EXPECT_NE(entry.windowID, kCarol);
  }
}

TEST_F(ContactCardTest, ShowsPlainTextsInFlippedFramesAndRefreshesWithoutAskingAgain) {
  ContactInfoWindowController card(kBob);
  EXPECT_EQ(card.contactNameLabel()->text(), QStringLiteral("Bob Li"));
  EXPECT_EQ(card.contactNameLabel()->geometry(), QRect(100, 380 - 340 - 23, 70, 23));
  EXPECT_EQ(card.accountLabel()->geometry(), QRect(60, 380 - 220 - 18, 312, 18));
  EXPECT_EQ(card.phoneLabel()->geometry(), QRect(60, 380 - 15 - 18, 312, 18));
  for (QLabel* label : {card.contactNickNameLabel(), card.contactSignatrueLabel()}) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(card.contactSignatrueLabel()->text(), QStringLiteral("<img src=file:///etc/passwd>"));
  EXPECT_EQ(card.sexLabel()->text(), LocalizedString("USER_SEX_MALE"));
  EXPECT_EQ(card.birthdayLabel()->text(), QStringLiteral("1985/03/07"));
  EXPECT_EQ(card.careerLabel()->text(), QStringLiteral("Developer"));
  EXPECT_EQ(card.mobileLabel()->text(), LocalizedString("NOT_SET"));
  EXPECT_EQ(card.modifyMemoLabel()->text(), QStringLiteral("Bob L."));
  EXPECT_FALSE(card.addContactButton()->isVisibleTo(&card));

  // The business card arrives: shown, and not asked for again.
  source_.infos[kBob].mobile = QStringLiteral("555-0101");
  Post(vela_notification_ucard_update, ucard_id, kCarol);
  EXPECT_EQ(card.mobileLabel()->text(), LocalizedString("NOT_SET"));
  Post(vela_notification_ucard_update, ucard_id, kBob);
  EXPECT_EQ(card.mobileLabel()->text(), QStringLiteral("555-0101"));
  Post(vela_notification_ulist_update, ulist_id, kBob);
  EXPECT_EQ(source_.calls, std::vector<std::string>{"requestCard bob@demo.zem"});

  // Leaving and joining the contact list hides and shows the memo.
  source_.contacts.clear();
  Post(vela_notification_ulist_update, ulist_id, kBob);
  EXPECT_FALSE(card.modifyMemoView()->isVisibleTo(&card));
  source_.contacts = {kBob};
  Post(vela_notification_ulist_add, ulist_id, kBob);
  EXPECT_TRUE(card.modifyMemoView()->isVisibleTo(&card));
  EXPECT_TRUE(card.modifyMemoLabel()->isVisibleTo(&card));
}

TEST_F(ContactCardTest, TheMemoIsSentOnceEachTimeEditingEnds) {
  VELAUtil::PopupContactInfoWindow(kBob);
  ContactInfoWindowController* card = CardOf(kBob);
  ASSERT_NE(card, nullptr);
  card->show();
  card->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(card));
  ContactMemoField* memo = card->modifyMemoLabel();
  source_.calls.clear();

  // Every focusable widget is named; Tab reaches the memo.
  for (QWidget* w : card->findChildren<QWidget*>()) {
    if (w->isVisibleTo(card) && (w->focusPolicy() & Qt::TabFocus)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  card->setFocus();
  QTest::keyClick(card, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), memo);

  memo->selectAll();
  QTest::keyClicks(memo, QStringLiteral("Bobby"));
  // A change of bob's rows while typing keeps what was typed.
  Post(vela_notification_ulist_update, ulist_id, kBob);
  EXPECT_EQ(memo->text(), QStringLiteral("Bobby"));
  QTest::keyClick(memo, Qt::Key_Return);
  EXPECT_FALSE(memo->hasFocus());
  EXPECT_EQ(source_.calls, std::vector<std::string>{"setMemo bob@demo.zem Bobby"});
  zem_test::SaveScreenshot(card, QStringLiteral("card-memo-sent"));

  // Unchanged, by a click elsewhere in the card: sent again, once.
  memo->setFocus(Qt::MouseFocusReason);
  QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, QPoint(200, 370));
  EXPECT_EQ(source_.calls, (std::vector<std::string>{"setMemo bob@demo.zem Bobby",
                                                     "setMemo bob@demo.zem Bobby"}));
  // Keypad Enter on an emptied memo: sent empty.
  memo->setFocus(Qt::TabFocusReason);
  memo->clear();
  QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(source_.calls.back(), "setMemo bob@demo.zem ");
  EXPECT_EQ(source_.calls.size(), 3u);
}

// The server's answer to a memo: one it took says nothing (the contact
// row's change shows it); one it refused or left unanswered (408) shows
// the stored memo again and says it was not changed; a memo typed on
// before the answer keeps the newer text, and the failure is said; so is
// one whose card has closed since.
TEST_F(ContactCardTest, AMemoNotTakenShowsTheStoredMemoAgainAndSaysSo) {
  zem_test::ScriptedPrompts prompts;
  const QString said = FormatText(LocalizedString("EDIT_NOT_TAKEN_MEMO"), {kBob});
  VELAUtil::PopupContactInfoWindow(kBob);
  QPointer<ContactInfoWindowController> card = CardOf(kBob);
  ASSERT_NE(card, nullptr);
  card->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(card));
  ContactMemoField* memo = card->modifyMemoLabel();
  struct Case {
    const char* what;
    int32_t answer;
    bool typed_on;  // the memo changed again before the answer
    const char* shown;
    bool said;
  };
  const Case cases[] = {
      {"taken", 200, false, "Bobby", false},
      {"refused", 403, false, "Bob L.", true},
      {"unanswered", 408, false, "Bob L.", true},
      {"link closed", 5007, false, "Bob L.", true},
      {"typed on", 408, true, "Robert", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompts.clearAlerts();
    memo->setFocus(Qt::TabFocusReason);
    memo->selectAll();
    QTest::keyClicks(memo, QStringLiteral("Bobby"));
    QTest::keyClick(memo, Qt::Key_Return);
    ASSERT_EQ(1u, source_.waiting.size());
    if (c.typed_on) {
      memo->setFocus(Qt::TabFocusReason);
      memo->selectAll();
      QTest::keyClicks(memo, QStringLiteral("Robert"));
    }
    source_.answer(c.answer);
    EXPECT_EQ(memo->text().toStdString(), c.shown);
    EXPECT_EQ(prompts.alerts().join(u'|').toStdString(), c.said ? said.toStdString() : "");
    // As stored again, for the next case.
    card->setFocus();
    source_.memos[kBob] = QStringLiteral("Bob L.");
    memo->setText(QStringLiteral("Bob L."));
    source_.waiting.clear();
  }

  // Closed before the answer.
  prompts.clearAlerts();
  memo->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(memo, QStringLiteral("!"));
  QTest::keyClick(memo, Qt::Key_Return);
  card->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.isNull(); }, 5000));
  source_.answer(408);
  EXPECT_EQ(prompts.alerts().join(u'|').toStdString(), said.toStdString());
}

// A text wider than its frame is cut at the end with "…", never in the
// middle of a word; the tool tip shows it whole.
TEST_F(ContactCardTest, LongTextsEndWithAnEllipsis) {
  const QString long_text =
      QStringLiteral("Bartholomew Maximilian Fitzgerald-Montgomery of Somewhere Far Away");
  ContactCardInfo info;
  info.employeeName = info.name = info.signature = info.departmentPath = info.career = long_text;
  source_.infos[kBob] = info;
  ContactInfoWindowController card(kBob);
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  for (QLabel* label : {card.contactNameLabel(), card.contactNickNameLabel(),
                        card.contactSignatrueLabel(), card.departmentLabel(), card.careerLabel()}) {
    SCOPED_TRACE(label->objectName().toStdString());
    // The same label showing the text cut by hand.
    const QString cut =
        label->fontMetrics().elidedText(long_text, Qt::ElideRight, label->contentsRect().width());
    ASSERT_TRUE(cut.endsWith(QChar(0x2026)));
    QLabel reference;
    reference.setTextFormat(Qt::PlainText);
    reference.setFont(label->font());
    QPalette palette;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText})
      palette.setColor(role, label->palette().color(role));
    reference.setPalette(palette);
    reference.setAlignment(label->alignment());
    reference.resize(label->size());
    reference.setText(cut);
    EXPECT_EQ(label->grab().toImage().convertToFormat(QImage::Format_RGB32),
              reference.grab().toImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(long_text, label->text());
    if (!label->toolTip().isEmpty()) {
      EXPECT_EQ(long_text, zem_test::ShownAutoText(label->toolTip()));
    } else {
      // A field with no tip of its own shows the whole text as its tip.
      QToolTip::hideText();
      const QPoint at = label->rect().center();
      QHelpEvent help(QEvent::ToolTip, at, label->mapToGlobal(at));
      QApplication::sendEvent(label, &help);
      EXPECT_EQ(long_text, zem_test::ShownAutoText(QToolTip::text()));
    }
  }
  zem_test::SaveScreenshot(&card, QStringLiteral("card-long-texts"));
}

// Escape closes the card, from the card and from the memo being typed (the
// memo is left unsent).
TEST_F(ContactCardTest, EscapeClosesTheCard) {
  for (const bool in_memo : {false, true}) {
    SCOPED_TRACE(in_memo ? "in the memo" : "on the card");
    VELAUtil::PopupContactInfoWindow(kBob);
    QPointer<ContactInfoWindowController> card = CardOf(kBob);
    ASSERT_NE(card, nullptr);
    card->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(card));
    QWidget* target = card;
    if (in_memo) {
      target = card->modifyMemoLabel();
      target->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(target, QStringLiteral("Bobby"));
    } else {
      card->setFocus();
    }
    source_.calls.clear();
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.isNull(); }, 5000));
    EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(kBob), nullptr);
    EXPECT_TRUE(source_.calls.empty());
  }
}

// The add button (hidden in every state) adds the user to the default
// group "0"; a user who is a contact already is copied there.
TEST_F(ContactCardTest, TheAddButtonAddsTheUserToTheDefaultGroup) {
  zem_test::FakeContactAccess contacts;
  contacts.groups = {{kBob.toStdString(), {"2"}}};
  for (const QString& id : {kCarol, kBob}) {
    VELAUtil::PopupContactInfoWindow(id);
    ContactInfoWindowController* card = CardOf(id);
    ASSERT_NE(card, nullptr);
    card->addContactButton()->click();
    EXPECT_TRUE(card->addContactButton()->isHidden());
  }
  EXPECT_EQ(contacts.calls, (std::vector<std::string>{"addContact carol@demo.zem 0",
                                                      "copyToGroup bob@demo.zem 0"}));
  NotificationCenter::defaultCenter().postNotification(QLatin1String(menu_logout));
  QApplication::processEvents();
}

}  // namespace

// Every text the server sends is shown as its characters, in the labels
// and in their tool tips (the memo's too): markup restyles nothing and
// loads nothing; characters that reorder or hide text show.
TEST_F(ContactCardTest, ShowsEveryTextFromTheServerAsItsCharacters) {
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) cases.append({text, text});
  cases.append({QStringLiteral("Bo\u202Eb"), QStringLiteral("Bo\uFFFDb")});
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent.toStdString());
    ContactCardInfo info;
    info.employeeName = info.name = info.signature = info.departmentPath = info.career =
        info.mobile = info.phone = sent;
    source_.infos[kBob] = info;
    source_.memos[kBob] = sent;
    ContactInfoWindowController card(kBob);
    card.show();
    card.grab();
    for (QLabel* label : {card.contactNameLabel(), card.contactNickNameLabel(),
                          card.contactSignatrueLabel(), card.departmentLabel(),
                          card.careerLabel(), card.mobileLabel(), card.phoneLabel()}) {
      SCOPED_TRACE(label->objectName().toStdString());
      EXPECT_EQ(shown, zem_test::ShownText(label));
      if (!label->toolTip().isEmpty()) {
        EXPECT_EQ(shown, zem_test::ShownAutoText(label->toolTip()));
        zem_test::PaintAsToolTip(label->toolTip());
      }
    }
    EXPECT_EQ(sent, zem_test::ShownAutoText(card.modifyMemoLabel()->toolTip()));
    zem_test::PaintAsToolTip(card.modifyMemoLabel()->toolTip());
  }
  EXPECT_FALSE(bait.touched());
}

// A field cut to its frame that has no tip of its own (department, job
// title, mobile, phone) shows its whole text as its tip when hovered: the
// characters it is, its markup loading nothing; a text taller than the
// screen shows as much of it as fits, ending with "…".
TEST_F(ContactCardTest, CutFieldsShowTheirWholeTextAsAPlainTip) {
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QStringList texts;
  for (const QString& text : zem_test::HostileTexts(bait.path()))
    texts << text + QStringLiteral(" and so on, far wider than the card's frame for it");
  QString department;
  while (department.size() < 5000) department += QStringLiteral("Department %1 / ").arg(department.size());
  texts << department;
  for (const QString& sent : texts) {
    SCOPED_TRACE(sent.left(60).toStdString());
    ContactCardInfo info;
    info.departmentPath = info.career = info.mobile = info.phone = sent;
    source_.infos[kBob] = info;
    ContactInfoWindowController card(kBob);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    for (QLabel* label : {card.departmentLabel(), card.careerLabel(), card.mobileLabel(),
                          card.phoneLabel()}) {
      SCOPED_TRACE(label->objectName().toStdString());
      auto* field = dynamic_cast<ElidedLabel*>(label);
      ASSERT_NE(field, nullptr);
      ASSERT_TRUE(field->toolTip().isEmpty());
      ASSERT_NE(field->shownText(), field->text());  // cut
      QToolTip::hideText();
      const QPoint at = field->rect().center();
      QHelpEvent help(QEvent::ToolTip, at, field->mapToGlobal(at));
      QApplication::sendEvent(field, &help);
      const QString shown = zem_test::ShownAutoText(QToolTip::text());
      if (sent.size() < 1000) {
        EXPECT_EQ(field->text().toStdString(), shown.toStdString());
      } else {
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.right(40).toStdString();
        EXPECT_TRUE(field->text().startsWith(shown.chopped(1)));
      }
      QWidget* tip = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
      ASSERT_NE(tip, nullptr);
      EXPECT_TRUE(tip->screen()->geometry().contains(tip->geometry()));
      zem_test::PaintAsToolTip(QToolTip::text());
      EXPECT_FALSE(bait.touched());
    }
    QToolTip::hideText();
  }
}
