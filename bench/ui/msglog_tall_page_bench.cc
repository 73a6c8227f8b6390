// A history page of tall rows, through the history window as the title
// bar's history button opens it (VELAUtil's pop-up, section 0: the newest
// conversation is shown), over the real history service on an encrypted
// "msg.db", beside a page of ordinary rows, in one run:
//
//   MsgLogTallPage/rows:0/points:12    the baseline: 20 ordinary one-line
//                                      messages from bob, in 12 points
//   MsgLogTallPage/rows:1/points:P     20 messages of 4,990 "\r\n" each (a
//                                      body the input takes), in P points
//                                      (12, 72, 100, 144)
//   MsgLogTallPage/rows:2/points:14    a company notice whose content is
//                                      64 KiB of line breaks, opened in the
//                                      notices' section and picked there
//   MsgLogTallPage/rows:3/points:P     20 messages each one word of 5,000
//                                      letters (a long link, a pasted key:
//                                      Qt breaks it anywhere), in P points
//                                      (12, 36, 72, 100, 144)
//   MsgLogTallPage/rows:4/points:131   20 messages each 1,400 line breaks
//                                      then 3,589 tabs (a peer's tool: in a
//                                      row each tab advances a whole tab
//                                      stop), in 131 points
//   Counters (the largest of the runs):
//     show_ms       from the window asked for until its page is painted
//     max_gap_ms, max_gap_busy_ms  from ui_bench_kit.h: the longest the GUI
//                   thread was held from the ask until 300 ms after the
//                   paint (the view lays long documents out in steps), and
//                   its own processor time in that hold
//     page_height   the page's laid-out height, in pixels
//     quit_ms       then the event loop told to quit (a loop of its own),
//                   until it returned: what stands between a quit and the
//                   loop's end
//     teardown_ms   then the window closed and deleted
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h, from the ask on.
//
// A page the view cannot lay out never returns: run a code that might hang
// one case at a time, under a time limit (docs/speed.md).
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>

#include <optional>
#include <string>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/session/message_editor.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";
constexpr char kMe[] = "alice@demo.zem";

MsgLog Row(const std::string& peer, std::string body, int points, int64_t* clock) {
  MsgLog log;
  log.id = peer;
  log.msg_type = kMsgTypeChat;
  log.msg_from_uid = log.msg_from = peer;
  log.msg_body = std::move(body);
  log.msg_font = "Times-Roman;-" + std::to_string(points) + ";400;0;0;0;0;0;0";
  log.msg_time = 13'400'000'000'000'000 + (*clock += 1'000'000);
  return log;
}

// Stores what case |rows| shows (see above); false when it was not stored.
bool Store(MsgLogService* history, int rows, int points, const std::string& peer, int64_t* clock) {
  std::vector<MsgLog> logs;
  if (rows == 2) {
    MsgLog notice;
    notice.id = "system";
    notice.msg_type = kMsgTypeBroadcast;
    notice.msg_param = "Office notice";
    notice.msg_body = std::string(64 * 1024, '\n');
    notice.msg_time = 13'400'000'000'000'000 + (*clock += 1'000'000);
    logs.push_back(notice);
  } else {
    std::string lines;
    for (int i = 0; i < 4990; ++i) lines += "\r\n";
    std::string word;
    for (int i = 0; i < 5000; ++i) word += static_cast<char>('a' + i % 26);
    std::string tabs;
    for (int i = 0; i < 1400; ++i) tabs += "\r\n";
    tabs += std::string(3589, '\t');
    for (int n = 0; n < 20; ++n) {
      logs.push_back(Row(peer,
                         rows == 1   ? lines
                         : rows == 3 ? word
                         : rows == 4 ? tabs
                                     : "hello " + std::to_string(n),
                         points, clock));
    }
  }
  return history->InsertMsgLogs(logs) == SQLITE_DONE;
}

MsgLogWindowController* OpenWindow() {
  return dynamic_cast<MsgLogWindowController*>(
      WindowsManager::sharedManager()->findWindowWithWindowID(
          QString::fromLatin1(kWindowIdMessageManager)));
}

void MsgLogTallPage(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int points = static_cast<int>(state.range(1));
  zem_bench::BenchCore core;
  auto* history = new MsgLogService();
  auto* emoticons = new EmoticonService();
  if (!core.Start(kMe, {new MsgHelpService(), emoticons, history}))
    return state.SkipWithError("no core object");
  emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
  if (!history->OpenFile(core.dataDir() + kMsgLogFileName, kKey, false))
    return state.SkipWithError("no history");
  MsgLogWindowController::install();

  zem_bench::MostFigures most;
  int64_t clock = 0;
  int iteration = 0;
  std::optional<zem_bench::PeakRss> rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    // Each run a conversation of its own, newer than the others.
    const std::string peer = "bob" + std::to_string(iteration++) + "@demo.zem";
    if (!Store(history, rows, points, peer, &clock)) {
      state.SkipWithError("not stored");
      break;
    }
    zem_bench::SpinUntil([] { return false; }, 20);
    rss.emplace();
    probe.Reset();
    QElapsedTimer timer;
    timer.start();
    VELAUtil::PopupMsgLogViewCWindowWithSection(
        rows == 2 ? kMsgLogSectionSystemBroadcast : kMsgLogSectionAll, QString(), QString());
    MsgLogWindowController* window = OpenWindow();
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    MsgLogContentViewController* content =
        window->msgLogViewController()->contentViewController();
    if (rows == 2) {
      QTreeView* outline = window->msgLogViewController()->contactOutlineView();
      outline->selectionModel()->setCurrentIndex(outline->model()->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect);
    }
    const bool shown = rows == 2 ? content->msgLogContentType() == MsgLogPager::kBroadcast
                                 : content->pager().messagerID() == peer &&
                                       content->pager().rows().size() == 20;
    if (!shown) {
      state.SkipWithError("the page was not shown");
      break;
    }
    content->messageView()->viewport()->repaint();
    most.Keep("show_ms", timer.nsecsElapsed() / 1e6);
    zem_bench::SpinUntil([] { return false; }, 300);
    most.Keep("max_gap_ms", probe.max_gap_ms());
    most.Keep("max_gap_busy_ms", probe.max_gap_busy_ms());
    most.Keep("page_height",
              content->messageView()->document()->documentLayout()->documentSize().height());

    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    timer.restart();
    loop.exec();
    most.Keep("quit_ms", timer.nsecsElapsed() / 1e6);
    timer.restart();
    window->close();  // deletes itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    most.Keep("teardown_ms", timer.nsecsElapsed() / 1e6);
    most.Keep("peak_rss_mib", rss->PeakMiB());
    most.Keep("rss_growth_mib", rss->GrowthMiB());
  }
  MsgLogTimesLoader::WaitForIdle(60000);
  VELAUtil::setMsgLogWindowMaker(nullptr);
  most.Report(state);
}

BENCHMARK(MsgLogTallPage)
    ->ArgNames({"rows", "points"})
    ->Args({0, 12})
    ->Args({1, 12})
    ->Args({1, 72})
    ->Args({1, 100})
    ->Args({1, 144})
    ->Args({2, 14})
    ->Args({3, 12})
    ->Args({3, 36})
    ->Args({3, 72})
    ->Args({3, 100})
    ->Args({3, 144})
    ->Args({4, 131})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
