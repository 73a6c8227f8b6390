// The search in the real history window, offscreen: Return in the search
// field, the sheet, the result page, an entry opened on its newest hit with
// the word highlighted, locating across three pages with wrap, and a
// confirmed delete from the result list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTimeZone>
#include <QToolButton>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_search_progress_window_controller.h"
#include "ui/msglog/msg_log_search_view_controller.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";

bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

class MsgLogSearchWindowTest : public ::testing::Test {
 protected:
  MsgLogSearchWindowTest()
      : core_(kAlice, [](IVela* vela) {
          return vela->RegisterService(new zem_test::FakeFcListService()) &&
                 vela->RegisterService(new zem_test::FakeUGroupService()) &&
                 vela->RegisterService(new zem_test::FakeTeamService()) &&
                 vela->RegisterService(new UInfoService()) &&
                 vela->RegisterService(new USignService()) &&
                 vela->RegisterService(new MsgHelpService()) && RegisterPreLoginServices();
        }) {}

  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    VELAUtil::setTimeZone(QTimeZone("Asia/Shanghai"));
    MsgLogSearchViewController::install();
    reads_.history_times = [this](const std::string& id, uint32_t type, bool files) {
      return history_.times(id, type, files);
    };
    reads_.on_history_list = [this] {
      std::unique_lock<std::mutex> hold(list_lock_);
      list_released_.wait(hold, [this] { return !list_held_; });
    };
    // 60 messages with bob: three pages; "lunch" on each of them.
    for (int i = 0; i < 60; ++i) {
      HistoryRecord row;
      row.id = kBob;
      row.msg_from_uid = i % 2 ? kBob : kAlice;
      row.msg_from = row.msg_from_uid;
      const bool hit = i == 2 || i == 25 || i == 58;
      row.msg_body = hit ? "lunch at " + std::to_string(i) : "line " + std::to_string(i);
      row.msg_time = 13400000000000000 + int64_t{i} * 3600 * 1000000;
      row.serial = history_.Add(row);
      if (hit) reads_.history_contacts[kBob].push_back(row);
    }
  }
  void TearDown() override {
    HoldLists(false);
    WorkerReads::waitForWorkers();
    EXPECT_TRUE(MsgLogTimesLoader::WaitForIdle(5000));
    MainThreadHop::instance().Drain();
    QCoreApplication::processEvents();
    MsgLogWindowController::setSearchPageMaker(nullptr);
    VELAUtil::setTimeZone(QTimeZone());
  }

  // Holds the reads of (serial, time) lists on their threads, or lets them go.
  void HoldLists(bool hold) {
    std::lock_guard<std::mutex> held(list_lock_);
    list_held_ = hold;
    list_released_.notify_all();
  }

  std::mutex list_lock_;
  std::condition_variable list_released_;
  bool list_held_ = false;
  zem_test::CoreHarness core_;
  zem_test::FakeChatHistory history_;
  zem_test::ScriptedWorkerReads reads_;
};

TEST_F(MsgLogSearchWindowTest, FromTheSearchFieldToTheHitsAndADelete) {
  MsgLogWindowController window(2, kBob, QString());
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.resize(860, 560);
  window.show();
  auto* page = static_cast<MsgLogSearchViewController*>(window.msgLogSearchPage()->widget());
  ASSERT_NE(nullptr, page);
  auto* content = static_cast<MsgLogContentViewController*>(
      page->msgLogContentViewController()->view());

  // Return in the field searches (the browse page was shown: 7 days).
  QLineEdit* field = window.msgLogSearchField();
  field->setFocus();
  QTest::keyClicks(field, "lunch");
  page->timeLimitButton()->setCurrentIndex(3);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(0, page->timeLimitButton()->currentIndex());
  ASSERT_TRUE(WaitFor([&] { return window.currentPage() == MsgLogWindowController::kSearchPage; }));
  ASSERT_EQ(2, page->model().rowCount());
  EXPECT_EQ("3", page->model().index(1, 1).data().toString());
  EXPECT_FALSE(window.msgLogDeleteButton()->isEnabled());

  // Down picks bob: his conversation on the page of the newest hit (the
  // newest page), the word highlighted there. His (serial, time) list is
  // held back meanwhile: the hit's page and the walk over the pages (with
  // the wrap) need only the count and how many messages are newer.
  HoldLists(true);
  page->searchResultTableView()->setFocus();
  QTest::keyClick(page->searchResultTableView(), Qt::Key_Down);
  ASSERT_TRUE(WaitFor(
      [&] { return content->marker().index() == 0 && content->pager().countKnown(); }));
  EXPECT_TRUE(window.msgLogDeleteButton()->isEnabled());
  EXPECT_EQ(2u, content->pager().page());
  EXPECT_EQ(1u, content->marker().highLighted().size());
  const std::vector<std::pair<bool, uint64_t>> held_walk = {{false, 1}, {false, 0}, {false, 2}};
  for (const auto& [next, want_page] : held_walk) {
    (next ? page->locateNextButton() : page->locatePreviousButton())->click();
    EXPECT_TRUE(WaitFor([&, want = want_page] {
      return content->pager().page() == want && content->marker().index() == 0;
    })) << "previous to page " << want_page;
  }
  EXPECT_FALSE(content->pager().timesLoaded());
  HoldLists(false);
  ASSERT_TRUE(WaitFor([&] { return content->pager().timesLoaded(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(2u, content->pager().page());
  ASSERT_EQ(1u, content->marker().highLighted().size());
  EXPECT_EQ(0, content->marker().index());
  zem_test::SaveScreenshot(&window, "history-search-window-hit");

  // With the list: next wraps to the oldest page, then walks up; previous walks back and
  // wraps to the newest.
  const std::vector<std::pair<bool, uint64_t>> walk = {
      {true, 0}, {true, 1}, {true, 2}, {false, 1}, {false, 0}, {false, 2}};
  for (const auto& [next, want_page] : walk) {
    (next ? page->locateNextButton() : page->locatePreviousButton())->click();
    EXPECT_EQ(want_page, content->pager().page()) << (next ? "next" : "previous");
    EXPECT_EQ(0, content->marker().index());
  }

  // A confirmed delete removes bob's entry and its header; his rows are
  // marked deleted.
  zem_test::ScriptedPrompts prompts;
  prompts.Answer(true);
  window.msgLogDeleteButton()->click();
  EXPECT_EQ(1, prompts.questions().size());
  EXPECT_EQ(0, page->model().rowCount());
  EXPECT_EQ(0u, history_.count(kBob, 0));
  EXPECT_FALSE(window.msgLogDeleteButton()->isEnabled());
  zem_test::SaveScreenshot(&window, "history-search-window-deleted");
}

}  // namespace
