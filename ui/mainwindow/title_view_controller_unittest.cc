#include "ui/mainwindow/title_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/default_model_sources.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_fields.h"

namespace {

// The own user's presence as the rows read it; nothing else known.
class OwnRowSources : public zem_test::DefaultModelSources {
 public:
  QString currentUserId() override { return QStringLiteral("alice@demo.zem"); }
  bool hasRecentServices() override { return false; }
  bool hasTeamService() override { return false; }
  QString showName(const QString&) override { return {}; }
  uint32_t presence(const QString& id) override { return id == currentUserId() ? own : 0; }
  int64_t portrait(const QString&) override { return 0; }
  QString teamName(const QString&) override { return {}; }
  uint32_t unreadCount(const QString&, uint32_t) override { return 0; }
  uint32_t own = 0;
};

class TitleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = "alice@demo.zem";
    SetOwnPresence(0);
    own_.own_sign = "";
    for (const char* name : {zem_notify::vela_notification_search_user_info,
                             zem_notify::vela_notification_user_pres_is_offline,
                             zem_notify::vela_notificaiton_play_sound}) {
      NotificationCenter::defaultCenter().addObserver(
          QString::fromLatin1(name), nullptr, [this](const Notification& n) { heard_.push_back(n); },
          &observer_);
    }
    title_ = std::make_unique<TitleViewController>();
    title_->resize(760, TitleViewController::kHeight);
    title_->show();
    QApplication::setActiveWindow(title_.get());
    heard_.clear();
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObservers(&observer_); }

  QStringList Searches() const {
    QStringList out;
    for (const Notification& n : heard_) {
      if (n.name == QLatin1String(zem_notify::vela_notification_search_user_info))
        out << n.user_info.value(QString::fromLatin1(zem_notify::search_user_info_text)).toString();
    }
    return out;
  }
  int Count(const char* name) const {
    return static_cast<int>(std::count_if(heard_.begin(), heard_.end(), [name](const Notification& n) {
      return n.name == QLatin1String(name);
    }));
  }
  // As the presence service holds it, for the own presence and the rows.
  void SetOwnPresence(uint32_t state) {
    own_.presence = state;
    sources_.own = state;
  }

  zem_test::FakeCoreSession session_;
  zem_test::FakeOwnPresence own_;
  OwnRowSources sources_;
  QObject observer_;
  std::vector<Notification> heard_;
  std::unique_ptr<TitleViewController> title_;
};

TEST_F(TitleViewTest, NickNameLayout) {
  QLineEdit* field = title_->nicknameTextField();
  for (const char* name : {"Al", "Alice Liddell of Wonderland, Daresbury, Cheshire and elsewhere"}) {
    SCOPED_TRACE(name);
    title_->updateUserNickNamePosition(QString::fromLatin1(name));
    const int w = field->fontMetrics().size(Qt::TextSingleLine, QString::fromLatin1(name)).width();
    EXPECT_EQ(std::min(w, 200) + 10, field->width());
    EXPECT_EQ(w >= 200 ? 270 : w + 70, title_->loginStatePopupButton()->x());
    EXPECT_EQ(60, field->x());
  }
  title_->updateUserNickNamePosition(QString());
  EXPECT_EQ(80, field->width());
  EXPECT_EQ(165, title_->loginStatePopupButton()->x());
}

TEST_F(TitleViewTest, PresenceImages) {
  struct Case {
    uint32_t presence;
    const char* image;
    bool offline;
  };
  const Case cases[] = {{1, "LoginOnLine.png", false}, {257, "LoginBusy.png", false},
                        {258, "LoginLeave.png", false}, {513, "LoginLeave.png", false},
                        {2, "LoginHidden.png", false},  {7, "LoginHidden.png", false},
                        {0, "offline.png", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presence);
    SetOwnPresence(c.presence);
    heard_.clear();
    title_->updateOnLineUI();
    EXPECT_EQ(c.image, title_->presenceImage());  // unknown states leave the last image
    ASSERT_EQ(1, Count(zem_notify::vela_notification_user_pres_is_offline));
    EXPECT_EQ(c.offline, heard_.back().user_info.value(QString::fromLatin1(zem_notify::user_pres_is_offline)).toBool());
  }
}

TEST_F(TitleViewTest, SearchPostsPerEditAndReturnNeedsText) {
  QLineEdit* search = title_->contactSearchField();
  search->setFocus();
  QTest::keyClicks(search, QStringLiteral("ab"));
  QTest::keyClick(search, Qt::Key_Backspace);
  QTest::keyClick(search, Qt::Key_Backspace);
  EXPECT_EQ((QStringList{"a", "ab", "a", ""}), Searches());
  heard_.clear();
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_TRUE(Searches().isEmpty());
  QTest::keyClicks(search, QStringLiteral("zs"));
  heard_.clear();
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(QStringList{"zs"}, Searches());
  // Emptied from code: nothing is posted.
  heard_.clear();
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_empty_search_field));
  EXPECT_EQ(QString(), search->text());
  EXPECT_TRUE(Searches().isEmpty());
}

TEST_F(TitleViewTest, SignatureRefusesTheHundredAndFirstCharacter) {
  // Reached by Tab, the field is editable as a click makes it.
  BKTextField* signature = title_->signatureTextField();
  signature->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(signature, QString(100, QLatin1Char('x')));
  EXPECT_EQ(0, Count(zem_notify::vela_notificaiton_play_sound));
  QTest::keyClick(signature, Qt::Key_Y);
  EXPECT_EQ(100, signature->text().size());
  EXPECT_EQ(1, Count(zem_notify::vela_notificaiton_play_sound));
  // Return ends the edit.
  QTest::keyClick(signature, Qt::Key_Return);
  EXPECT_FALSE(signature->hasFocus());
}

// The nickname field shows and sends the nickname alone, never the shown
// name (which joins the directory's name to it); an unchanged or emptied
// field sends nothing; a nickname from others' markup stays its characters.
TEST_F(TitleViewTest, NickNameFieldEditsTheNicknameAlone) {
  zem_test::RecordingOwnInfo own;
  own.profile.user_id = "alice@demo.zem";
  own.profile.show_name = "Alice Li|Al";
  own.profile.nickname = "Al";
  title_->updateUserNickName();
  QLineEdit* field = title_->nicknameTextField();
  EXPECT_EQ(field->text(), QStringLiteral("Al"));
  EXPECT_EQ(zem_test::ShownAutoText(field->toolTip()), QStringLiteral("Al"));
  auto edit = [&](const QString& text) {
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(field, text);
    }
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->hasFocus());
  };
  edit(QStringLiteral("Ally"));
  EXPECT_EQ(own.sends(), std::vector<std::string>{"info 0x150001 Ally"});
  own.calls.clear();
  // The server stores it: the field shows the new nickname; the same name
  // in other letters' case, or an emptied field, sends nothing.
  own.profile.nickname = "Ally";
  own.profile.show_name = "Alice Li|Ally";
  title_->updateUserNickName();
  EXPECT_EQ(field->text(), QStringLiteral("Ally"));
  edit(QStringLiteral("ALLY"));
  edit(QString());
  EXPECT_TRUE(own.sends().empty());
  EXPECT_EQ(field->text(), QStringLiteral("Ally"));

  // Without a nickname the shown name is the field's placeholder; an
  // untouched field sends nothing.
  own.profile.nickname.clear();
  own.profile.show_name = "<b>Alice Li</b>";
  title_->updateUserNickName();
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(field->placeholderText(), QStringLiteral("<b>Alice Li</b>"));
  EXPECT_EQ(zem_test::ShownAutoText(field->toolTip()), QStringLiteral("<b>Alice Li</b>"));
  edit(QString());
  EXPECT_TRUE(own.sends().empty());

  // A nickname as long as the link carries is held whole: the field left
  // as it is sends nothing.
  own.profile.nickname = std::string(65535, 'n');
  title_->updateUserNickName();
  EXPECT_EQ(field->text().size(), 65535);
  field->setFocus(Qt::TabFocusReason);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(own.sends().empty());
}

// The server's answer to an edit: one it took says nothing (the stored
// value's change shows it); one it refused or left unanswered (408) shows
// the stored text again and says it was not changed; a field typed on
// before the answer keeps the newer text, and the failure is said.
TEST_F(TitleViewTest, AnEditNotTakenShowsTheStoredTextAgainAndSaysSo) {
  zem_test::RecordingOwnInfo info;
  info.profile.user_id = "alice@demo.zem";
  info.profile.show_name = "Alice Li|Al";
  info.profile.nickname = "Al";
  zem_test::ScriptedPrompts prompts;
  own_.own_sign = "hello";
  own_.answers.reset();  // the signature's answer waits for the case
  title_->updateUserNickName();
  title_->updateUserSignature();
  struct Case {
    const char* what;
    bool nickname;  // else the signature
    int32_t answer;
    bool typed_on;  // the field changed again before the answer
    const char* shown;
    bool said;
  };
  const Case cases[] = {
      {"nickname taken", true, 200, false, "Ally", false},
      {"nickname refused", true, 403, false, "Al", true},
      {"nickname unanswered", true, 408, false, "Al", true},
      {"nickname typed on", true, 408, true, "Alicia", true},
      {"signature refused", false, 500, false, "hello", true},
      {"signature unanswered", false, 408, false, "hello", true},
      {"signature typed on", false, 408, true, "Alicia", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QLineEdit* field = c.nickname ? static_cast<QLineEdit*>(title_->nicknameTextField())
                                  : title_->signatureTextField();
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClicks(field, c.nickname ? QStringLiteral("Ally") : QStringLiteral("At lunch"));
    QTest::keyClick(field, Qt::Key_Return);
    if (c.typed_on) field->setText(QStringLiteral("Alicia"));
    const qsizetype alerts = prompts.alerts().size();
    if (c.nickname) {
      ASSERT_EQ(1u, info.waiting.size());
      info.answer(c.answer);
    } else {
      ASSERT_EQ(1u, own_.waiting.size());
      own_.answer(c.answer);
    }
    EXPECT_EQ(QString::fromLatin1(c.shown), field->text());
    ASSERT_EQ(alerts + (c.said ? 1 : 0), prompts.alerts().size());
    if (c.said) {
      EXPECT_EQ(
          LocalizedString(c.nickname ? "EDIT_NOT_TAKEN_NICKNAME" : "EDIT_NOT_TAKEN_SIGNATURE"),
          prompts.alerts().last());
    }
    // As stored again, for the next case.
    field->setText(c.nickname ? QStringLiteral("Al") : QStringLiteral("hello"));
  }
  EXPECT_EQ("hello", own_.own_sign);
}

TEST_F(TitleViewTest, KeyboardOrderAndNames) {
  const QList<QWidget*> expected = {title_->portraitButton(),       title_->nicknameTextField(),
                                    title_->signatureTextField(),   title_->loginStatePopupButton(),
                                    title_->contactSearchField(),   title_->preferenceButton(),
                                    title_->fileTransButton(),      title_->msglogButton()};
  for (int i = 0; i + 1 < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]->objectName().toStdString());
    QWidget* next = expected[i]->nextInFocusChain();
    while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    EXPECT_EQ(expected[i + 1], next);
    EXPECT_FALSE(expected[i]->accessibleName().isEmpty());
  }
  EXPECT_FALSE(expected.back()->accessibleName().isEmpty());
  // The presence menu: five states, one checked, keyboard-driven.
  QMenu* menu = title_->onlineStateMenu();
  ASSERT_EQ(5, menu->actions().size());
  SetOwnPresence(257);
  emit menu->aboutToShow();
  int checked = 0;
  for (QAction* action : menu->actions()) checked += action->isChecked();
  EXPECT_EQ(1, checked);
  EXPECT_TRUE(menu->actions()[1]->isChecked());
  zem_test::SaveScreenshot(title_.get(), QStringLiteral("title-bar"));
}

}  // namespace
