// The right pane as the main window holds it: the page tags and the one
// remembered before a search, the search field of the real title pane
// switching to the search page and back, pages mounted later, the notice
// page, and where the keyboard goes.
#include "ui/mainwindow/right_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "ui/broadcast/broadcast_view_controller.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/mainwindow/title_view_controller.h"
#include "ui/models/message_tags.h"
#include "ui/session/message_editor.h"
#include "ui/session/session_view_controller.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"

namespace {

using namespace zem_notify;
using Pane = RightViewController;

class RightViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = "alice@demo.zem";
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vela_notification_empty_search_field), nullptr,
        [this](const Notification&) { ++emptied_; }, &observer_);
    auto* layout = new QVBoxLayout(&window_);
    title_ = new TitleViewController;
    pane_ = new RightViewController;
    layout->addWidget(title_);
    layout->addWidget(pane_);
    window_.resize(760, 560);
    window_.show();
    QApplication::setActiveWindow(&window_);
    emptied_ = 0;
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObservers(&observer_); }

  void Search(const QString& text) {
    NotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(vela_notification_search_user_info), nullptr,
        {{QString::fromLatin1(search_user_info_text), text}});
  }
  bool FocusIn(int tag) const {
    QWidget* focus = QApplication::focusWidget();
    return focus && pane_->page(tag) &&
           (focus == pane_->page(tag) || pane_->page(tag)->isAncestorOf(focus));
  }

  zem_test::FakeCoreSession session_;
  QObject observer_;
  QWidget window_;
  TitleViewController* title_ = nullptr;
  RightViewController* pane_ = nullptr;
  int emptied_ = 0;
};

// Each step: the tag shown, then (current, before, search field emptied).
TEST_F(RightViewTest, TagsRememberThePageBeforeTheSearch) {
  EXPECT_EQ(Pane::kTagDepartment, pane_->showType());
  EXPECT_EQ(pane_->page(Pane::kTagDepartment), pane_->currentPage());
  struct Step {
    int tag, shown, before;
    bool emptied;
  };
  const Step steps[] = {
      {Pane::kTagTeam, 3, 1, true},       {Pane::kTagSearch, 7, 3, false},
      {Pane::kTagSearch, 7, 3, false},    {Pane::kTagSession, 4, 3, true},
      {Pane::kTagNone, 5, 4, true},       {Pane::kTagBroadcast, 6, 5, true},
      {Pane::kTagContact, 2, 6, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tag);
    emptied_ = 0;
    pane_->showRightViewByTag(s.tag);
    EXPECT_EQ(s.shown, pane_->showType());
    EXPECT_EQ(s.before, pane_->preShowType());
    EXPECT_EQ(pane_->page(s.shown), pane_->currentPage());
    EXPECT_EQ(s.emptied ? 1 : 0, emptied_);
  }
  // Tag 5's page holds nothing.
  EXPECT_TRUE(pane_->page(Pane::kTagNone)->findChildren<QWidget*>().isEmpty());
}

// Typing in the title pane's field shows the search page and keeps the
// keyboard there; emptying it returns to the page before.
TEST_F(RightViewTest, TitleSearchShowsTheSearchPageAndBack) {
  pane_->showRightViewByTag(Pane::kTagTeam);
  EXPECT_TRUE(FocusIn(Pane::kTagTeam));
  QLineEdit* field = title_->contactSearchField();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("bo"));
  EXPECT_EQ(Pane::kTagSearch, pane_->showType());
  EXPECT_EQ(pane_->page(Pane::kTagSearch), pane_->currentPage());
  EXPECT_EQ(field, QApplication::focusWidget());
  EXPECT_EQ(QStringLiteral("bo"), field->text());
  zem_test::SaveScreenshot(&window_, QStringLiteral("right-pane-search"));

  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(Pane::kTagTeam, pane_->showType());
  EXPECT_EQ(field, QApplication::focusWidget());

  // Another switch while a search is shown empties the field.
  QTest::keyClicks(field, QStringLiteral("x"));
  pane_->showRightViewByTag(Pane::kTagContact);
  EXPECT_EQ(QString(), field->text());
  EXPECT_TRUE(FocusIn(Pane::kTagContact));
  EXPECT_EQ(Pane::kTagTeam, pane_->preShowType());
}

TEST_F(RightViewTest, PagesAreNamedAndMountedLater) {
  QStringList names;
  for (int tag = 1; tag <= 7; ++tag) names << pane_->page(tag)->accessibleName();
  EXPECT_EQ((QStringList{"Company directory", "Contacts", "Teams", "Conversation", "",
                         "Company notice", "Search results"}),
            names);
  EXPECT_EQ(pane_->broadcastViewController(), pane_->page(Pane::kTagBroadcast));

  // A page mounted while its tag is shown is shown at once and takes the
  // keyboard on the next switch to it; the placeholder is gone.
  pane_->showRightViewByTag(Pane::kTagContact);
  QPointer<QWidget> placeholder = pane_->page(Pane::kTagContact);
  auto* contacts = new QWidget;
  auto* button = new QPushButton(QStringLiteral("Add"), contacts);
  (void)button;
  ASSERT_TRUE(pane_->setPage(Pane::kTagContact, contacts));
  EXPECT_TRUE(placeholder.isNull());
  EXPECT_EQ(contacts, pane_->currentPage());
  EXPECT_EQ(QStringLiteral("Contacts"), contacts->accessibleName());
  pane_->showRightViewByTag(Pane::kTagDepartment);
  pane_->showRightViewByTag(Pane::kTagContact);
  EXPECT_TRUE(FocusIn(Pane::kTagContact));

  for (int tag : {0, Pane::kTagNone, Pane::kTagBroadcast, 8})
    EXPECT_FALSE(pane_->setPage(tag, new QWidget(pane_))) << tag;
  EXPECT_FALSE(pane_->setPage(Pane::kTagTeam, nullptr));
}

// The picture tick runs only while the conversation's transcript awaits a
// picture: not for an idle window, from the first loading picture until
// the last one arrives or is given up.
TEST_F(RightViewTest, PictureTickOnlyWhileAPictureIsArriving) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc()));
  MessageRouter* router = pane_->router();
  MessageEditor* transcript = pane_->sessionViewController()->messageEditor();
  EXPECT_FALSE(router->imageTimerActive());

  const QString loading = QString::fromLatin1(message_tags::kPictureLoading);
  transcript->appendImage(QStringLiteral("00112233445566778899aabbccddeeff"), 7, loading);
  transcript->appendImage(QStringLiteral("ffeeddccbbaa99887766554433221100"), 8, loading);
  EXPECT_TRUE(router->imageTimerActive());
  transcript->onReceiveImageCompleted(7, QStringLiteral("00112233445566778899aabbccddeeff"),
                                      QString(), 0);
  EXPECT_TRUE(router->imageTimerActive());
  // The last one is given up at the first tick past the limit.
  clock.Advance(MessageEditor::pictureTimeoutMs() + 5000);
  EXPECT_EQ(0, transcript->pendingPictures());
  EXPECT_FALSE(router->imageTimerActive());

  transcript->appendImage(QStringLiteral("00112233445566778899aabbccddeeff"), 9, loading);
  EXPECT_TRUE(router->imageTimerActive());
  transcript->clearContent();
  EXPECT_FALSE(router->imageTimerActive());
}

// Leaving a session from the recent list returns the pane to page 1 only
// when that session is the one on show.
TEST_F(RightViewTest, RemovingTheShownNoticeReturnsToTheDirectory) {
  pane_->openBroadcaseViewWithSessionID(QStringLiteral("42"), 9);
  EXPECT_EQ(Pane::kTagBroadcast, pane_->showType());
  EXPECT_EQ(QStringLiteral("42"), pane_->broadcastViewController()->msgSerialID());
  auto leave = [](const char* id, qint64 type) {
    NotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(vela_notificaiton_switch_sessions), nullptr,
        {{QString::fromLatin1(session_view_controller_session_id), QString::fromLatin1(id)},
         {QString::fromLatin1(session_view_controller_session_type), type}});
  };
  leave("41", 9);
  leave("42", 0);
  EXPECT_EQ(Pane::kTagBroadcast, pane_->showType());
  leave("42", 9);
  EXPECT_EQ(Pane::kTagDepartment, pane_->showType());
}

}  // namespace
