// Opening a conversation whose history holds one very large row (another
// program's, a restored file's), over the real history service on an
// encrypted "msg.db", beside the same conversation with an ordinary row in
// its place, in one run:
//
//   LongRowOpen/row:0  the baseline: 40 read messages, an ordinary unread
//                      one, 2 more unread
//   LongRowOpen/row:1  the same with 20 MB of text as that unread row
//   LongRowOpen/row:2  the same with 20 MB of text as the newest read row
//                      (40 read rows, the large one last, then 3 unread)
//   Counters (the largest of three runs):
//     open_ms        the page asked to show the conversation, until it
//                    returned and painted (the rows read, drawn and marked
//                    read as far as the GUI thread waits for it)
//     open_max_gap_ms, open_max_gap_busy_ms  from ui_bench_kit.h: the
//                    longest the GUI thread was held from the open until
//                    every row is shown (a long row comes once a worker
//                    has read it) and the next turns, and its own
//                    processor time in it
//     shown_ms       from the open until every row is shown
//     second_open_ms, second_open_max_gap_ms  right after the open
//                    another conversation (ordinary rows, unread ones among
//                    them) opened in the same page while the history writes
//                    the mark (as a user who opened the wrong one): the
//                    open, and the longest hold until the next turns
//     reopen_ms, reopen_max_gap_ms  then the first conversation opened
//                    again in the page (its mark may still be being
//                    written): the open, and the longest hold until the
//                    next turns
//     read_during_mark_ms  then one row of the first read on the GUI
//                    thread (the mark may still be being written)
//     read_ms        from the open until the history holds the rows read
//                    (a thread of the benchmark waits for it)
//     arrive_ms      one more message stored (as the core does), then shown
//                    in the open conversation and marked read as the right
//                    pane does, on the GUI thread; arrive_max_gap_ms the
//                    longest hold then
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h, from the open on.
//     switch_workers, switch_release_ms  then the page switched 40 times
//                    between the two conversations, a turn of the event
//                    loop after each (the long row's head asked at each
//                    open of the first): the worker threads started and not
//                    joined after it, and the release of the core object's
//                    wait for the workers and the reads right after it
//                    (WorkerReads::ReleaseHold, here without the release
//                    itself).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/session/session_view_controller.h"

namespace {

constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";
constexpr char kMe[] = "alice@demo.zem";
constexpr size_t kLargeBytes = 20u << 20;

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

MsgLog Row(const std::string& peer, std::string body, bool read, int64_t* clock) {
  MsgLog log;
  log.id = peer;
  log.msg_type = kMsgTypeChat;
  log.msg_from_uid = log.msg_from = peer;
  log.msg_body = std::move(body);
  log.msg_time = 13'400'000'000'000'000 + (*clock += 1'000'000);
  log.readed = read ? 1 : 0;
  return log;
}

// Stores the conversation of |peer| for |row| (see above); its rows.
uint32_t Store(MsgLogService* history, const std::string& peer, int row, int64_t* clock) {
  std::vector<MsgLog> logs;
  for (int n = 0; n < 40; ++n)
    logs.push_back(Row(peer, "message " + std::to_string(n) + ": the build is green again", true, clock));
  const std::string large = Repeat("twenty megabytes ", kLargeBytes);
  if (row == 2) {
    logs.push_back(Row(peer, large, true, clock));
  } else {
    logs.push_back(Row(peer, row == 1 ? large : "an ordinary row, unread", false, clock));
  }
  for (int n = 0; n < (row == 2 ? 3 : 2); ++n)
    logs.push_back(Row(peer, "unread " + std::to_string(n), false, clock));
  return history->InsertMsgLogs(logs) == SQLITE_DONE ? static_cast<uint32_t>(logs.size()) : 0;
}

void LongRowOpen(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  zem_bench::HistoryPage page;
  if (!page.Start(state, kMe, kKey)) return;
  MsgLogService* history = page.history();
  SessionViewController& view = page.view();

  zem_bench::MostFigures most;
  auto let_ticks = [] { zem_bench::SpinUntil([] { return false; }, 30); };
  int64_t clock = 0;
  int iteration = 0;
  std::optional<zem_bench::PeakRss> rss;
  zem_bench::GuiStallProbe probe;
  // |who|'s conversation opened in the page and painted, then every row
  // shown and the next turns: the open kept as |open_figure|, the time
  // until every row is shown as |shown_figure| (unless null), the longest
  // hold as |gap_figure|.
  auto open_in_page = [&](const std::string& who, const char* open_figure, const char* gap_figure,
                          const char* shown_figure = nullptr) {
    probe.Reset();
    QElapsedTimer open_timer;
    open_timer.start();
    view.openSession(QString::fromStdString(who), SessionViewController::kSessionPerson);
    view.repaint();
    most.Keep(open_figure, open_timer.nsecsElapsed() / 1e6);
    zem_bench::SpinUntil([&] { return !view.loadingUnread(); });
    if (shown_figure) most.Keep(shown_figure, open_timer.nsecsElapsed() / 1e6);
    let_ticks();
    most.Keep(gap_figure, probe.max_gap_ms());
  };
  for (auto _ : state) {
    state.PauseTiming();
    const std::string peer = "bob" + std::to_string(iteration++) + "@demo.zem";
    const uint32_t rows = Store(history, peer, row, &clock);
    const std::string other = "carol" + std::to_string(iteration) + "@demo.zem";
    if (rows == 0 || Store(history, other, 0, &clock) == 0) {
      state.SkipWithError("not stored");
      break;
    }
    state.ResumeTiming();
    QCoreApplication::processEvents();
    rss.emplace();

    QElapsedTimer timer;
    timer.start();
    open_in_page(peer, "open_ms", "open_max_gap_ms", "shown_ms");
    most.Keep("open_max_gap_busy_ms", probe.max_gap_busy_ms());

    open_in_page(other, "second_open_ms", "second_open_max_gap_ms");
    open_in_page(peer, "reopen_ms", "reopen_max_gap_ms");
    QElapsedTimer read_timer;
    read_timer.start();
    ChatHistory::current().page(
        peer, kMsgTypeChat, 1, 0, ChatHistory::Order::kOldestFirst);
    most.Keep("read_during_mark_ms", read_timer.nsecsElapsed() / 1e6);
    // The history's own answer, from a thread of ours: whatever it waits
    // for is not the GUI thread's.
    std::atomic<bool> read{false};
    std::thread reader([&] {
      while (history->GetReadMsgCount(peer, kMsgTypeChat) != rows) std::this_thread::yield();
      read = true;
    });
    zem_bench::SpinUntil([&] { return read.load(); });
    reader.join();
    most.Keep("read_ms", timer.nsecsElapsed() / 1e6);
    // Back to the first conversation for the message that arrives in it.
    view.openSession(QString::fromStdString(peer), SessionViewController::kSessionPerson);
    QCoreApplication::processEvents();

    // One more message: stored on a thread of ours as the core stores it,
    // then handed to the page as the right pane does.
    MsgLog next = Row(peer, "one more", false, &clock);
    std::thread([&] { history->InsertMsgLog(next); }).join();
    probe.Reset();
    timer.restart();
    HistoryRecord record;
    if (std::optional<HistoryRecord> stored = ChatHistory::current().bySerial(next.serial)) record = *stored;
    view.receiveSessionMsg(record);
    view.setAllMessagesAsRead();
    view.repaint();
    most.Keep("arrive_ms", timer.nsecsElapsed() / 1e6);
    let_ticks();
    most.Keep("arrive_max_gap_ms", probe.max_gap_ms());
    most.Keep("peak_rss_mib", rss->PeakMiB());
    most.Keep("rss_growth_mib", rss->GrowthMiB());

    for (int n = 0; n < 40; ++n) {
      view.openSession(QString::fromStdString(n % 2 == 0 ? other : peer),
                       SessionViewController::kSessionPerson);
      QCoreApplication::processEvents();
    }
    most.Keep("switch_workers", static_cast<double>(WorkerReads::workersNotJoined()));
    timer.restart();
    { WorkerReads::ReleaseHold hold; }
    most.Keep("switch_release_ms", timer.nsecsElapsed() / 1e6);
    MainThreadHop::instance().Drain();
  }
  most.Report(state);
}

BENCHMARK(LongRowOpen)->ArgName("row")->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
