// Opening a conversation of many long unread messages (a peer's tool can
// send far longer ones than our input allows), over the real history
// service on an encrypted "msg.db", beside the same conversation of
// ordinary messages, in one run:
//
//   LongMessagesOpen/row:0  the baseline: 300 ordinary unread messages
//   LongMessagesOpen/row:1  300 unread messages of 60,000 characters with
//                           no space
//   LongMessagesOpen/row:2  300 unread messages of 60,000 characters of
//                           words
//   LongMessagesOpen/row:3  40 unread messages of 60,000 characters of
//                           empty lines ("\r\n" after "\r\n"), each shown
//                           as its first 5,000 lines; row:4 the same
//                           number of ordinary ones
//   Counters (the largest of two runs):
//     open_ms         the page asked to show the conversation, until it
//                     returned and painted
//     open_max_gap_ms the longest the GUI thread was held from the open
//                     until the first turn after it; open_max_gap_busy_ms
//                     its own processor time in it (ui_bench_kit.h)
//     after_max_gap_ms the longest hold after that, while the older unread
//                     rows come in slices and for 300 ms after the last;
//                     after_max_gap_busy_ms its processor time in it,
//                     after_max_busy_ms the most between two ticks
//     load_ms         from the open until every unread row is shown
//     arrive_ms       one more message like the others stored (as the core
//                     does), then shown in the open conversation and marked
//                     read as the right pane does; arrive_max_gap_ms the
//                     longest hold then and for 300 ms after
//     cut_rows        rows shown cut (each with its whole text to copy)
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h, from the open on.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/session/message_editor.h"
#include "ui/session/session_view_controller.h"

namespace {

constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";
constexpr char kMe[] = "alice@demo.zem";
constexpr int kMessages = 300;
constexpr size_t kLongCharacters = 60000;
// Fewer rows of 5,000 lines: 40, as the figures of docs/speed.md were taken
// with when each line was a block of its own (more held the GUI thread for
// seconds then); LineBreakFlood floods 1,000 of them.
constexpr int kLineMessages = 40;

int Messages(int row) { return row >= 3 ? kLineMessages : kMessages; }

std::string Body(int row, int n) {
  const std::string ordinary = "message " + std::to_string(n) + ": the build is green again";
  if (row == 0 || row == 4) return ordinary;
  std::string out;
  out.reserve(kLongCharacters + 64);
  if (row == 1) {
    out = std::to_string(n);
    out.resize(kLongCharacters, 'w');
    return out;
  }
  if (row == 3) {
    out = std::to_string(n);
    while (out.size() < kLongCharacters) out += "\r\n";
    return out;
  }
  while (out.size() < kLongCharacters) out += ordinary + ' ';
  out.resize(kLongCharacters);
  return out;
}

MsgLog Row(const std::string& peer, std::string body, int64_t* clock) {
  MsgLog log;
  log.id = peer;
  log.msg_type = kMsgTypeChat;
  log.msg_from_uid = log.msg_from = peer;
  log.msg_body = std::move(body);
  log.msg_time = 13'400'000'000'000'000 + (*clock += 1'000'000);
  log.readed = 0;
  return log;
}

void LongMessagesOpen(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  zem_bench::HistoryPage page;
  if (!page.Start(state, kMe, kKey)) return;
  MsgLogService* history = page.history();
  SessionViewController& view = page.view();

  zem_bench::MostFigures most;
  auto let_ticks = [](int ms) { zem_bench::SpinUntil([] { return false; }, ms); };
  int64_t clock = 0;
  int iteration = 0;
  std::optional<zem_bench::PeakRss> rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string peer = "bob" + std::to_string(iteration++) + "@demo.zem";
    std::vector<MsgLog> logs;
    for (int n = 0; n < Messages(row); ++n) logs.push_back(Row(peer, Body(row, n), &clock));
    if (history->InsertMsgLogs(logs) != SQLITE_DONE) {
      state.SkipWithError("not stored");
      break;
    }
    state.ResumeTiming();
    QCoreApplication::processEvents();
    rss.emplace();
    page.OpenMeasured(peer, &probe, &most, /*busy_figures=*/true);

    // One more message: stored on a thread of ours as the core stores it,
    // then handed to the page as the right pane does.
    MsgLog next = Row(peer, Body(row, Messages(row)), &clock);
    std::thread([&] { history->InsertMsgLog(next); }).join();
    probe.Reset();
    QElapsedTimer timer;
    timer.start();
    HistoryRecord record;
    if (std::optional<HistoryRecord> stored = ChatHistory::current().bySerial(next.serial)) record = *stored;
    view.receiveSessionMsg(record);
    view.setAllMessagesAsRead();
    view.repaint();
    most.Keep("arrive_ms", timer.nsecsElapsed() / 1e6);
    let_ticks(300);
    most.Keep("arrive_max_gap_ms", probe.max_gap_ms());
    most.Keep("cut_rows", view.messageEditor()->cutBodies());
    most.Keep("peak_rss_mib", rss->PeakMiB());
    most.Keep("rss_growth_mib", rss->GrowthMiB());
  }
  most.Report(state);
}

BENCHMARK(LongMessagesOpen)
    ->ArgName("row")
    ->DenseRange(0, 4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
