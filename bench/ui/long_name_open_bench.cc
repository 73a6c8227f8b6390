// A peer whose nickname is far longer than any line (a nickname may fill
// what the link carries): his conversation opened over 200 unread
// messages, then his history page through the history window as the title
// bar's button opens it, over the real history and user-information
// services on an encrypted "msg.db", beside the same with an ordinary
// nickname, in one run:
//
//   LongNameOpen/name:0  the baseline: bob's nickname "Bob"
//   LongNameOpen/name:1  20,000 characters no installed font has (U+FDFD)
//   LongNameOpen/name:2  20,000 ordinary characters (words)
//   The rows store the name shown when they came ("|" and the nickname:
//   the user has no name in the directory), the conversation's title and
//   the history window's lists read it from the user information.
//   Counters (the largest of two runs):
//     open_ms         the page asked to show the conversation, until it
//                     returned and painted
//     open_max_gap_ms the longest the GUI thread was held from the open
//                     until the first turn after it (ui_bench_kit.h)
//     load_ms         from the open until every unread row is shown
//     after_max_gap_ms the longest hold after that, while the older unread
//                     rows come in slices and for 300 ms after the last
//     page_ms         then the history window asked for (its newest
//                     conversation, his), until its page of 20 rows is
//                     painted; page_max_gap_ms the longest hold from the ask
//                     until 300 ms after the paint
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h, from the open on.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/session/message_editor.h"
#include "ui/session/session_view_controller.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";
constexpr char kMe[] = "alice@demo.zem";
constexpr int kMessages = 200;
constexpr int kNameCharacters = 20000;

std::string Nickname(int name) {
  if (name == 0) return "Bob";
  std::string out;
  if (name == 1) {
    for (int i = 0; i < kNameCharacters; ++i) out += "\xEF\xB7\xBD";  // U+FDFD
    return out;
  }
  while (out.size() < kNameCharacters) out += "Robert of the build team ";
  out.resize(kNameCharacters);
  return out;
}

MsgLog Row(const std::string& peer, const std::string& shown_name, int n, int64_t* clock) {
  MsgLog log;
  log.id = peer;
  log.msg_type = kMsgTypeChat;
  log.msg_from_uid = peer;
  log.msg_from = shown_name;
  log.msg_body = "message " + std::to_string(n) + ": the build is green again";
  log.msg_time = 13'400'000'000'000'000 + (*clock += 1'000'000);
  log.readed = 0;
  return log;
}

MsgLogWindowController* OpenHistoryWindow() {
  return dynamic_cast<MsgLogWindowController*>(
      WindowsManager::sharedManager()->findWindowWithWindowID(
          QString::fromLatin1(kWindowIdMessageManager)));
}

void LongNameOpen(benchmark::State& state) {
  const int name = static_cast<int>(state.range(0));
  auto* users = new UInfoService();
  zem_bench::HistoryPage page;
  if (!page.Start(state, kMe, kKey, {users})) return;
  MsgLogService* history = page.history();
  MsgLogWindowController::install();

  zem_bench::MostFigures most;
  auto let_ticks = [](int ms) { zem_bench::SpinUntil([] { return false; }, ms); };
  int64_t clock = 0;
  int iteration = 0;
  std::optional<zem_bench::PeakRss> rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    state.PauseTiming();
    // Each run a peer of his own, his conversation the newest.
    const std::string peer = "bob" + std::to_string(iteration++) + "@demo.zem";
    Property profile;
    profile.SetString(kUInfoNickname, Nickname(name));
    GetVela()->SetDocItem(kUInfoDataset, peer, profile, true);
    const std::string shown_name = users->GetShowName(peer);
    std::vector<MsgLog> logs;
    for (int n = 0; n < kMessages; ++n) logs.push_back(Row(peer, shown_name, n, &clock));
    if (history->InsertMsgLogs(logs) != SQLITE_DONE) {
      state.SkipWithError("not stored");
      break;
    }
    state.ResumeTiming();
    QCoreApplication::processEvents();
    rss.emplace();
    page.OpenMeasured(peer, &probe, &most);

    // His history page, as the title bar's button opens it.
    probe.Reset();
    QElapsedTimer timer;
    timer.start();
    VELAUtil::PopupMsgLogViewCWindowWithSection(kMsgLogSectionAll, QString(), QString());
    MsgLogWindowController* window = OpenHistoryWindow();
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    MsgLogContentViewController* content =
        window->msgLogViewController()->contentViewController();
    if (content->pager().messagerID() != peer || content->pager().rows().size() != 20) {
      state.SkipWithError("the page was not shown");
      break;
    }
    window->repaint();
    content->messageView()->viewport()->repaint();
    most.Keep("page_ms", timer.nsecsElapsed() / 1e6);
    let_ticks(300);
    most.Keep("page_max_gap_ms", probe.max_gap_ms());
    window->close();  // deletes itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    most.Keep("peak_rss_mib", rss->PeakMiB());
    most.Keep("rss_growth_mib", rss->GrowthMiB());
  }
  MsgLogTimesLoader::WaitForIdle(60000);
  VELAUtil::setMsgLogWindowMaker(nullptr);
  most.Report(state);
}

BENCHMARK(LongNameOpen)
    ->ArgName("name")
    ->DenseRange(0, 2)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
