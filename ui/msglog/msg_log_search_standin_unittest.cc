// The history search end to end, as a new user meets it: bob's core (the
// real one, in this process) logs in to the stand-in with the demo company
// and runs on the generated 100,000-message history under his demo user
// key; alice, in a `zem-cli shell`, writes him Chinese text holding "鑫",
// which his history holds about 80 times. Bob searches it from the history
// window's field, widens the time limit to all messages by keyboard, finds
// alice among the generated hits, opens her entry with Return (the word
// highlighted), walks the hits with locate next until it wraps, and deletes
// her history from the result list. Screenshots: history-search-*.png
// ("-2x" with QT_SCALE_FACTOR=2). Run it under scripts/xvfb-test to see it
// on a real X display.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <string>

#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_search_progress_window_controller.h"
#include "ui/msglog/msg_log_search_view_controller.h"
#include "ui/testing/fakes.h"
#include "ui/testing/msg_log_standin_fixture.h"
#include "ui/testing/screenshot.h"

namespace {

using namespace std::chrono_literals;

constexpr char kWord[] = "\xe9\x91\xab";  // 鑫

using MsgLogSearchStandinTest = zem_test::MsgLogStandinFixture;

TEST_F(MsgLogSearchStandinTest, BobFindsAliceAmongTheHitsWalksThemAndDeletesHerHistory) {
#if !ZEM_HAVE_HISTORY_GENERATOR
  GTEST_SKIP() << "the history generator is not built here";
#else
  ZEM_SKIP_WITHOUT_HISTORY_DATA();
  ASSERT_NO_FATAL_FAILURE(LogInBobOnGeneratedHistory());
  MsgLogService* history = history_;

  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(StartAlice(&alice));
  alice.Send(std::string("say ") + kBob + " 鑫源的合同今天签了");
  alice.Send(std::string("say ") + kBob + " 明天去鑫源，再去鑫隆看看");
  ASSERT_TRUE(Until([&] { return history->GetMsgCount(kAlice, kMsgTypeChat) >= 2; }))
      << alice.Output();

  MsgLogWindowController::install();
  MsgLogSearchViewController::install();
  VELAUtil::PopupMsgLogViewCWindowWithSection(0, QString(), QString());
  auto* window = dynamic_cast<MsgLogWindowController*>(
      WindowsManager::sharedManager()->findWindowWithWindowID(
          QString::fromLatin1(kWindowIdMessageManager)));
  ASSERT_NE(window, nullptr);
  window->resize(960, 640);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QApplication::setActiveWindow(window);
  auto* page = static_cast<MsgLogSearchViewController*>(window->msgLogSearchPage()->widget());
  auto* content =
      static_cast<MsgLogContentViewController*>(page->msgLogContentViewController()->view());

  // The word in the field (as an input method commits it), Return: a first
  // search within 7 days.
  window->msgLogSearchField()->setFocus();
  window->msgLogSearchField()->insert(QString::fromUtf8(kWord));
  Key(Qt::Key_Return);
  ASSERT_TRUE(Until([&] { return window->currentPage() == MsgLogWindowController::kSearchPage; },
                    120s));
  EXPECT_EQ(0, page->timeLimitButton()->currentIndex());

  // All messages, picked in the time-limit pop-up by keyboard: the sheet
  // shows while the store searches, then alice among the generated hits.
  QApplication::setActiveWindow(window);
  page->timeLimitButton()->setFocus();
  QTest::keyClick(page->timeLimitButton(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(Until([&] { return page->timeLimitButton()->view()->isVisible(); }));
  QWidget* popup = page->timeLimitButton()->view();
  QTest::keyClick(popup, Qt::Key_End);
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_EQ(3, page->timeLimitButton()->currentIndex());
  MsgLogSearchProgressWindowController* sheet =
      static_cast<MsgLogSearchProgressWindowController*>(
          window->findChild<MsgLogSearchProgressWindowController*>());
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  zem_test::SaveScaledScreenshot(sheet, "history-search-1-sheet");
  ASSERT_TRUE(Until([&] { return !sheet->isVisible(); }, 120s));
  const MsgLogSearchResult& results = page->model().results();
  int alice_row = -1, hits = 0;
  for (int row = 0; row < results.size(); ++row) {
    hits += results[row].hitCount();
    if (results[row].text == kAlice) alice_row = row;
  }
  ASSERT_GE(alice_row, 0);
  EXPECT_EQ(2, results[alice_row].hitCount());
  EXPECT_GT(hits, 50);
  zem_test::SaveScaledScreenshot(window, "history-search-2-results");

  // Alice's entry, Return: her conversation with the word highlighted, the
  // last of the three occurrences current.
  QAbstractItemView* table = page->searchResultTableView();
  QApplication::setActiveWindow(window);
  table->setFocus();
  table->setCurrentIndex(page->model().index(alice_row, 0));
  ASSERT_NE(page->getSelectedItem(), nullptr);
  ASSERT_EQ(page->getSelectedItem()->text, kAlice);
  QTest::keyClick(table, Qt::Key_Return);
  ASSERT_TRUE(Until([&] { return content->pager().timesLoaded(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(content->pager().messagerID(), kAlice);
  ASSERT_EQ(3u, content->marker().highLighted().size());
  EXPECT_EQ(2, content->marker().index());
  zem_test::SaveScaledScreenshot(window, "history-search-3-alice");

  // Locate next wraps to the oldest hit's first occurrence, then walks on.
  for (int64_t want : {0, 1, 2, 0}) {
    page->locateNextButton()->click();
    EXPECT_EQ(want, content->marker().index());
  }
  zem_test::SaveScaledScreenshot(window, "history-search-4-located");

  // Delete her history from the result list, confirmed.
  zem_test::ScriptedPrompts prompts;
  prompts.Answer(true);
  ASSERT_TRUE(window->msgLogDeleteButton()->isEnabled());
  window->msgLogDeleteButton()->click();
  ASSERT_EQ(1, prompts.questions().size());
  for (const MsgLogSearchItem& item : page->model().results()) EXPECT_NE(item.text, kAlice);
  EXPECT_EQ(0u, history->GetMsgCount(kAlice, kMsgTypeChat));
  zem_test::SaveScaledScreenshot(window, "history-search-5-deleted");
#endif
}

}  // namespace
