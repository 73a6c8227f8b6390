// Bursts from the core reaching the GUI thread, each beside its baseline in
// the same run.
//
//   HopBurst/budget:1      10,000 hops posted from a core thread at once; each
//                          posts a notification whose observer lays out a
//                          text and rewrites two cells of a shown 1,000-row
//                          table. The hop runs them in turns of its budget.
//                          budget:0 is the baseline: the whole burst in one
//                          event-loop turn.
//                          Counters: max_gap_ms and p99_gap_ms, the longest
//                          the GUI thread went without a 1 ms probe tick
//                          (stalls: gaps over 16 ms); turns, event-loop turns
//                          per burst.
//   ProbeIdle              the probe on an idle event loop: the machine's own
//                          gaps, the floor of every max_gap_ms here.
//   PostAmongObservers/others:N
//                          one post to a name with one observer, among N
//                          observers of 100 other names; others:0 is the
//                          baseline.
//   ProgressBurst/merge:1  100,000 progress events of 10 peer-to-peer
//                          transfers posted at once, as the peer-to-peer
//                          callback posts them; merge:0 posts every one (the
//                          baseline). Counter: delivered, notifications heard
//                          per burst.
#include <benchmark/benchmark.h>

#include <QFontMetrics>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "ui/bridge/file_callbacks.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"

namespace {

using namespace zem_notify;

constexpr int kBurst = 10000;
constexpr int kRows = 1000;

void HopBurst(benchmark::State& state) {
  MainThreadHop& hop = MainThreadHop::instance();
  const bool budget = state.range(0) != 0;
  hop.SetTurnBudgetForTesting(budget ? std::chrono::nanoseconds(MainThreadHop::kTurnBudget)
                                     : std::chrono::nanoseconds(0));
  QStandardItemModel model(kRows, 3);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 3; ++c) model.setItem(r, c, new QStandardItem(QString::number(r * 3 + c)));
  QTableView view;
  view.setModel(&model);
  view.resize(800, 600);
  view.show();
  zem_bench::SpinUntil([] { return false; }, 50);  // first paint

  const QFontMetrics metrics(view.font());
  int heard = 0;
  bool in_order = true;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const ObserverToken token =
      center.addObserver(vela_notification_ulist_update, nullptr, [&](const Notification& n) {
        const int i = n.user_info.value(ulist_id).toInt();
        in_order = in_order && i == heard;
        // What a window does with a contact's change: a new text, laid out
        // to see how many lines it needs.
        const QString text =
            QStringLiteral("user%1@demo.zem changed the signature to: back on Monday, "
                           "ask the team channel for anything urgent")
                .arg(i);
        const QRect box = metrics.boundingRect(QRect(0, 0, 240, 1000), Qt::TextWordWrap, text);
        model.item(i % kRows, 1)->setText(text);
        model.item(i % kRows, 2)->setText(QString::number(box.height()));
        ++heard;
      });

  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  const uint64_t turns_before = hop.turns();
  for (auto _ : state) {
    heard = 0;
    std::thread core([] {
      for (int i = 0; i < kBurst; ++i) {
        PerformOnMainThread(&UListCallback::notifyUListUpdate,
                            UserInfoBuilder().Text(ulist_id, std::to_string(i)).Take());
      }
    });
    const bool done = zem_bench::SpinUntil([&] { return heard == kBurst; });
    core.join();
    if (!done || !in_order) {
      state.SkipWithError(done ? "hops out of order" : "burst never arrived");
      break;
    }
  }
  state.counters["turns"] = benchmark::Counter(static_cast<double>(hop.turns() - turns_before),
                                               benchmark::Counter::kAvgIterations);
  zem_bench::ReportGui(state, probe, rss);
  center.removeObserver(token);
  hop.SetTurnBudgetForTesting(MainThreadHop::kTurnBudget);
}
BENCHMARK(HopBurst)
    ->ArgName("budget")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The probe's baseline: the event loop with nothing to do, for as long as a
// burst takes; its gaps are the machine's own (scheduling, other load).
void ProbeIdle(benchmark::State& state) {
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) zem_bench::SpinUntil([] { return false; }, 100);
  zem_bench::ReportGui(state, probe, rss);
}
BENCHMARK(ProbeIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void PostAmongObservers(benchmark::State& state) {
  NotificationCenter center;
  int64_t calls = 0;
  center.addObserver(vela_notification_ulist_update, nullptr,
                     [&](const Notification&) { ++calls; });
  for (int i = 0; i < state.range(0); ++i) {
    center.addObserver(QStringLiteral("vela_notification_other_%1").arg(i % 100), nullptr,
                       [&](const Notification&) { ++calls; });
  }
  const QString name = QLatin1String(vela_notification_ulist_update);
  const QVariantMap info = UserInfoBuilder().Text(ulist_id, std::string("bob@demo.zem")).Take();
  for (auto _ : state) center.postNotification(name, nullptr, info);
  if (calls != static_cast<int64_t>(state.iterations())) state.SkipWithError("wrong observers");
}
BENCHMARK(PostAmongObservers)->ArgName("others")->Arg(0)->Arg(200)->Arg(2000);

void ProgressBurst(benchmark::State& state) {
  constexpr int kItems = 10;
  constexpr uint64_t kEach = 10000;
  const bool merge = state.range(0) != 0;
  std::vector<uint64_t> last(kItems, 0);
  int64_t delivered = 0;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const ObserverToken token = center.addObserver(ppn_progress, nullptr, [&](const Notification& n) {
    const int item = n.user_info.value(ppn_key_handle).toString().mid(1).toInt();
    last[item] = n.user_info.value(ppn_trans_len).toULongLong();
    ++delivered;
  });
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  IPPNCallback* callback = new PPNNotifyCallback();
  for (auto _ : state) {
    std::fill(last.begin(), last.end(), 0);
    std::atomic<bool> posted{false};
    std::thread engine([&] {
      for (uint64_t v = 1; v <= kEach; ++v) {
        for (int item = 0; item < kItems; ++item) {
          const std::string handle = "h" + std::to_string(item);
          if (merge) {
            callback->OnProgress(handle, v, kEach);
          } else {
            PerformOnMainThread(&PPNNotifier::onNotifyProgress,
                                UserInfoBuilder()
                                    .Text(ppn_key_handle, handle)
                                    .ULongLong(ppn_trans_len, v)
                                    .ULongLong(ppn_total_len, kEach)
                                    .Take());
          }
        }
      }
      posted = true;
    });
    const bool done = zem_bench::SpinUntil([&] {
      return posted.load() &&
             std::all_of(last.begin(), last.end(), [](uint64_t v) { return v == kEach; });
    });
    engine.join();
    if (!done) {
      state.SkipWithError("progress never completed");
      break;
    }
  }
  callback->Release();
  state.counters["delivered"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
  zem_bench::ReportGui(state, probe, rss);
  center.removeObserver(token);
}
BENCHMARK(ProgressBurst)
    ->ArgName("merge")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
