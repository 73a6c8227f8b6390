// The history window end to end, as a new user meets it: bob's core (the
// real one, in this process) logs in to the stand-in with the demo company
// and runs on the generated 100,000-message history under his demo user
// key; alice, in a `zem-cli shell`, writes him Chinese text, a link and an
// emoticon. Bob opens the history as the title bar's button does, picks
// alice in the contacts section by keyboard and reads her messages on the
// newest page; then he pages and jumps by the calendar in his 20,000-
// message conversation. Screenshots: history-*.png. Run it under
// scripts/xvfb-test to see it on a real X display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <string>

#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/testing/msg_log_standin_fixture.h"
#include "ui/testing/screenshot.h"

namespace {

// Screenshots at twice the scale (QT_SCALE_FACTOR=2) end in "-2x".
void Shot(QWidget* widget, const QString& name) {
  EXPECT_FALSE(zem_test::SaveScaledScreenshot(widget, name).isEmpty());
}

using namespace std::chrono_literals;

constexpr uint32_t kFcGroupIds = 0x1910003;

class MsgLogStandinTest : public zem_test::MsgLogStandinFixture {
 protected:
  static QString Selected(QTreeView* outline) {
    const QModelIndexList rows = outline->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : rows.first().data().toString();
  }
};

TEST_F(MsgLogStandinTest, BobReadsAlicesMessagesAndPagesHisBiggestConversation) {
#if !ZEM_HAVE_HISTORY_GENERATOR
  GTEST_SKIP() << "the history generator is not built here";
#else
  ZEM_SKIP_WITHOUT_HISTORY_DATA();
  // Alice is in bob's default contact group.
  standin::DataRow contact;
  contact.key = kAlice;
  contact.fields.emplace_back(kFcGroupIds, "0");
  server_.data().SetRow(standin::kCatContacts, kBob, contact);
  ASSERT_NO_FATAL_FAILURE(LogInBobOnGeneratedHistory());
  MsgLogService* history = history_;
  ASSERT_TRUE(history->WaitForAddedIndexes());

  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(StartAlice(&alice));
  alice.Send("emoticon markup _vela_emoticon_sys_0001_");
  ASSERT_TRUE(alice.WaitFor("emoticon markup _vela_emoticon_sys_0001_ ", 10s)) << alice.Output();
  alice.Send(std::string("say ") + kBob + " 你好，鲍勃！今天的计划在这里");
  alice.Send(std::string("say ") + kBob + " https://example.com/plan?week=50");
  alice.Send(std::string("say ") + kBob + " [emts]_vela_emoticon_sys_0001_[/emts]");
  ASSERT_TRUE(Until([&] { return history->GetMsgCount(kAlice, kMsgTypeChat) >= 3; }, 90s))
      << alice.Output();

  // The title bar's history button: section 0, no messager.
  MsgLogWindowController::install();
  VELAUtil::PopupMsgLogViewCWindowWithSection(0, QString(), QString());
  auto* window = dynamic_cast<MsgLogWindowController*>(
      WindowsManager::sharedManager()->findWindowWithWindowID(
          QString::fromLatin1(kWindowIdMessageManager)));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QApplication::setActiveWindow(window);
  MsgLogContentViewController* content = window->msgLogViewController()->contentViewController();
  QTreeView* outline = window->msgLogViewController()->contactOutlineView();
  // The most recent contact is alice.
  ASSERT_TRUE(Until([&] { return content->pager().timesLoaded(); }));
  EXPECT_EQ(content->pager().messagerID(), kAlice);
  Shot(window, "history-1-opened");

  // By keyboard: down to the contacts section, into the outline, open the
  // default group and step onto alice.
  window->sectionTableView()->setFocus();
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(window->sectionTableView()->currentRow(), 2);
  Key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), outline);
  const QModelIndex group = outline->model()->index(0, 0);
  outline->setCurrentIndex(group);
  Key(Qt::Key_Right);  // expand
  int steps = 0;
  while (content->pager().messagerID() != kAlice && steps++ < 20) Key(Qt::Key_Down);
  ASSERT_EQ(content->pager().messagerID(), kAlice);
  ASSERT_TRUE(Until([&] { return content->pager().timesLoaded(); }));
  const QString text = content->messageView()->toPlainText();
  EXPECT_TRUE(text.contains(QString::fromUtf8("你好，鲍勃！今天的计划在这里"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("https://example.com/plan?week=50"))) << text.toStdString();
  EXPECT_EQ(content->pager().count(), 3u);
  EXPECT_FALSE(text.contains(QStringLiteral("[emts]"))) << "the emoticon is drawn, not its markup";
  Shot(window, "history-2-alice");

  // The 20,000-message conversation, from the recent section by keyboard.
  const QString big = QString::fromStdString(zem_bench::HistoryBigConversation());
  window->sectionTableView()->setFocus();
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);
  EXPECT_EQ(window->sectionTableView()->currentRow(), 0);
  Key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), outline);
  Key(Qt::Key_Home);
  steps = 0;
  while (content->pager().messagerID() != big.toStdString() && steps++ < 250) Key(Qt::Key_Down);
  ASSERT_EQ(content->pager().messagerID(), big.toStdString());
  EXPECT_EQ(content->pager().rows().size(), 20u) << "the newest page before the list";
  ASSERT_TRUE(Until([&] { return content->pager().timesLoaded(); }, 60s));
  const uint64_t pages = content->pager().pages();
  EXPECT_GT(pages, 700u);
  Shot(window, "history-3-big-newest");

  // Tab to the first-page button and press it; then the page field.
  Key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), content->firstPageButton());
  Key(Qt::Key_Space);
  EXPECT_EQ(content->pager().page(), 0u);
  content->pageTextField()->setFocus();
  content->pageTextField()->selectAll();
  QTest::keyClicks(content->pageTextField(), "500");
  Key(Qt::Key_Return);
  EXPECT_EQ(content->pager().page(), 499u);
  EXPECT_EQ(content->pager().rows().size(), 20u);
  Shot(window, "history-4-page-500");

  // The calendar: open it from its button, go one month back and pick the
  // 15th with the keys.
  Key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), content->calendarButton());
  Key(Qt::Key_Space);
  ASSERT_NE(content->calendar(), nullptr);
  MsgLogCalendar* calendar = content->calendar();
  const QDate shown(calendar->month().year(), calendar->month().month(), 1);
  QTest::keyClick(calendar, Qt::Key_PageUp);
  const QDate month = shown.addMonths(-1);
  EXPECT_EQ(calendar->month().month(), month.month());
  Shot(calendar, "history-5-calendar");
  calendar->setCurrentDay(1);
  for (int i = 1; i < 15; ++i) QTest::keyClick(calendar, Qt::Key_Right);
  QTest::keyClick(calendar, Qt::Key_Return);
  EXPECT_EQ(content->calendar(), nullptr);
  const uint64_t index = msglog::IndexOfMoment(content->pager().times(),
                                               msglog::StartOfLocalDay(month.year(), month.month(), 15));
  EXPECT_EQ(content->pager().page(), msglog::PageOfIndex(content->pager().count(), index));
  EXPECT_EQ(content->dateLabel()->text(),
            QStringLiteral("%1-%2-15").arg(month.year()).arg(month.month()));
  Shot(window, "history-6-day");
#endif
}

}  // namespace
