// The history pages on the generated 1,000,000-message history (bench/kit/
// message_history.h) over the real core, in its 200,000-message
// conversation, each figure beside its baselines.
//
//   MsgLogOpen/way:0  ours: the content view asked to show the conversation
//                     until its newest page is painted (count and newest
//                     twenty; the (serial, time) list then comes on its
//                     own thread). Counters: painted_ms (the figure),
//                     list_ms (until the list is in), max_gap_ms (the
//                     longest the GUI thread was held, list included).
//   MsgLogOpen/way:1  the first way: the whole (serial, time) list read on
//                     the GUI thread, then the newest page by OFFSET, then
//                     painted.
//   MsgLogOpen/way:2  the store's bare query of the newest twenty rows
//                     (GetMsgsDesc, no view).
//   MsgLogJump/way:0  ours, the list in: 50 random pages and every day of
//                     one month, each read (by serial range) and painted.
//                     Counters: max_jump_ms, mean_jump_ms.
//   MsgLogJump/way:1  the same pages read by OFFSET, as first described.
//   MsgLogJump/way:2  the store's bare query of those pages (GetMsgsDesc
//                     with their offsets), no view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/kit/message_history.h"
#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kAccount[] = "bob@demo.zem";
constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";

class HistoryWorld {
 public:
  static HistoryWorld& Get() {
    static HistoryWorld* world = new HistoryWorld;
    return *world;
  }
  bool ok() const { return ok_; }
  MsgLogService* history() const { return history_; }
  const std::string& big() const { return big_; }

 private:
  HistoryWorld() : big_(zem_bench::HistoryBigConversation()) {
    const std::string indexed = zem_bench::CachedIndexedMessageHistory(kAccount, kKey);
    if (indexed.empty() || !dir_.isValid() || !CreateVela()) return;
    IVela* vela = GetVela();
    vela->SetUser(kAccount);
    vela->SetDataDir((dir_.path() + QStringLiteral("/")).toStdString().c_str());
    history_ = new MsgLogService();
    vela->RegisterService(history_);
    // Nothing here writes to the history, so the cached file serves as it
    // is.
    if (!history_->OpenFile(indexed, kKey, true) || !history_->WaitForAddedIndexes() ||
        !history_->WaitForSearchIndex())
      return;
    ok_ = true;
  }

  QTemporaryDir dir_{zem_bench::RunFolderTemplate("history-world")};  // never destroyed
  MsgLogService* history_ = nullptr;
  std::string big_;
  bool ok_ = false;
};

void Paint(MsgLogContentViewController& view) {
  view.messageView()->viewport()->repaint();
}

// The first way's page: the newest-first rows at that offset, painted in
// the same view (as a file-transfer-free page of the conversation).
std::vector<HistoryRecord> OffsetRead(const std::string& id, uint64_t count, uint64_t page) {
  auto rows = ChatHistory::current().page(id, kHistoryTypeChat, 20,
                                          static_cast<int>(msglog::OffsetOfPage(count, page)),
                                          ChatHistory::Order::kNewestFirst);
  std::reverse(rows.begin(), rows.end());
  return rows;
}

void MsgLogOpen(benchmark::State& state) {
  HistoryWorld& world = HistoryWorld::Get();
  if (!world.ok()) return state.SkipWithError("no history");
  const int way = static_cast<int>(state.range(0));
  MsgLogContentViewController view;
  view.resize(720, 560);
  view.show();
  zem_bench::SpinUntil([] { return false; }, 50);
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  double painted_ms = 0, list_ms = 0;
  uint64_t rows = 0;
  for (auto _ : state) {
    view.restoreDefaultUI();
    zem_bench::SpinUntil([] { return false; }, 5);
    probe.Reset();
    QElapsedTimer timer;
    timer.start();
    if (way == 0) {
      view.showMsgLogOfUser(QString::fromStdString(world.big()));
      Paint(view);
      painted_ms += timer.nsecsElapsed() / 1e6;
      zem_bench::SpinUntil([&] { return view.pager().timesLoaded(); });
      list_ms += timer.nsecsElapsed() / 1e6;
      rows = view.pager().count();
    } else if (way == 1) {
      const auto times = ChatHistory::current().times(world.big(), kHistoryTypeChat, false);
      list_ms += timer.nsecsElapsed() / 1e6;
      const auto page = OffsetRead(world.big(), times.size(), msglog::PageCount(times.size()) - 1);
      benchmark::DoNotOptimize(page.data());
      // Painting costs the same either way: the view's own newest page.
      view.showMsgLogOfBroadcastMessage(BroadcastMessage(0, QString(), QString(), 0));
      Paint(view);
      painted_ms += timer.nsecsElapsed() / 1e6;
      rows = times.size();
    } else {
      std::vector<MsgLog> logs;
      world.history()->GetMsgsDesc(world.big(), kMsgTypeChat, 20, 0, logs);
      painted_ms += timer.nsecsElapsed() / 1e6;
      rows = logs.size();
    }
  }
  MsgLogTimesLoader::WaitForIdle(60000);
  zem_bench::SpinUntil([] { return false; }, 5);
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["painted_ms"] = painted_ms / n;
  state.counters["list_ms"] = list_ms / n;
  state.counters["rows"] = static_cast<double>(rows);
  zem_bench::ReportGui(state, probe, rss);
}
BENCHMARK(MsgLogOpen)
    ->ArgName("way")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void MsgLogJump(benchmark::State& state) {
  HistoryWorld& world = HistoryWorld::Get();
  if (!world.ok()) return state.SkipWithError("no history");
  const int way = static_cast<int>(state.range(0));
  MsgLogContentViewController view;
  view.resize(720, 560);
  view.show();
  view.showMsgLogOfUser(QString::fromStdString(world.big()));
  if (!zem_bench::SpinUntil([&] { return view.pager().timesLoaded(); }))
    return state.SkipWithError("no list");
  const uint64_t count = view.pager().count();
  const uint64_t pages = view.pager().pages();
  // 50 random pages, then the page of every day of the month of the
  // middle message.
  std::mt19937_64 random(53);
  std::vector<uint64_t> targets;
  for (int i = 0; i < 50; ++i) targets.push_back(random() % pages);
  const QDate middle =
      VELAUtil::toDateTime(qbase::Time::FromInternalValue(view.pager().times()[count / 2].time)).date();
  std::vector<QDate> days;
  for (int d = 1; d <= middle.daysInMonth(); ++d) days.emplace_back(middle.year(), middle.month(), d);

  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  double max_ms = 0, total_ms = 0;
  int64_t jumps = 0;
  auto timed = [&](const std::function<void()>& jump) {
    QElapsedTimer timer;
    timer.start();
    jump();
    const double ms = timer.nsecsElapsed() / 1e6;
    max_ms = std::max(max_ms, ms);
    total_ms += ms;
    ++jumps;
  };
  for (auto _ : state) {
    for (uint64_t page : targets) {
      timed([&] {
        if (way == 0) {
          view.jumpToPage(page);
          Paint(view);
        } else if (way == 1) {
          benchmark::DoNotOptimize(OffsetRead(world.big(), count, page).data());
          Paint(view);
        } else {
          std::vector<MsgLog> logs;
          world.history()->GetMsgsDesc(world.big(), kMsgTypeChat, 20,
                                       static_cast<int>(msglog::OffsetOfPage(count, page)), logs);
        }
      });
    }
    for (const QDate& day : days) {
      timed([&] {
        if (way == 0) {
          view.onSelectDataForMessage(day.year(), day.month(), day.day());
          Paint(view);
        } else {
          const uint64_t index = msglog::IndexOfMoment(
              view.pager().times(), msglog::StartOfLocalDay(day.year(), day.month(), day.day()));
          const uint64_t page = msglog::PageOfIndex(count, index);
          if (way == 1) {
            benchmark::DoNotOptimize(OffsetRead(world.big(), count, page).data());
            Paint(view);
          } else {
            std::vector<MsgLog> logs;
            world.history()->GetMsgsDesc(world.big(), kMsgTypeChat, 20,
                                         static_cast<int>(msglog::OffsetOfPage(count, page)), logs);
          }
        }
      });
    }
  }
  state.counters["max_jump_ms"] = max_ms;
  state.counters["mean_jump_ms"] = total_ms / std::max<int64_t>(1, jumps);
  state.counters["jumps"] = static_cast<double>(jumps);
  zem_bench::ReportGui(state, probe, rss);
}
BENCHMARK(MsgLogJump)
    ->ArgName("way")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
