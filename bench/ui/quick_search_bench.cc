// The quick search, each figure beside its baseline in the same run.
//
//   QuickSearchMatch/table:1   one search (the search thread's work) over
//                              50,000 employees, half with Chinese names,
//                              for pinyin initials; every unit's pinyin from
//                              the table filled once. table:0 is the
//                              baseline: each unit converted to GB 18030 and
//                              through GbkToPinyin at every match, as the
//                              per-call conversion does. Counter: hits (the
//                              same in both).
//   QuickSearchTyping/phase:N  the view of 100,000 employees, ten keys 50 ms
//                              apart, each a new search: phase 0 while the
//                              caches are still being built (the first key
//                              starts the build), phase 1 with the caches
//                              built and 50,000 hits per key; phase 2 is the
//                              baseline: the same ten timers with no search.
//                              Counters: max_gap_ms (the longest the GUI
//                              thread was held in any iteration),
//                              max_busy_ms (the most processor time it used
//                              between two probe ticks in any iteration: the
//                              rest of a longer gap waited for a processor),
//                              p99_gap_ms (the worst iteration's), stalls
//                              (over 16 ms, all iterations), peak_rss_mib /
//                              rss_growth_mib (the last iteration's).
//   QuickSearchCancel          a search over 100,000 entries that match
//                              cancelled 5 ms after it started: cancel_us,
//                              from the cancel to the thread's end, beside
//                              full_search_ms, the whole search uncancelled.
//   QuickSearchMemory          the caches of 100,000 employees built
//                              (cache_mib, the growth of the peak resident
//                              size) and then 100 searches of 50,000 hits
//                              each (after_100_mib: flat means no growth).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "ui/common/pinyin.h"
#include "ui/search/search_engine.h"
#include "ui/search/search_view_controller.h"
#include "ui/testing/seam_fakes.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"

namespace {

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵",
                                 "吴", "周", "徐", "孙", "马", "朱", "胡", "郭"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
                              "勇", "艳", "杰", "涛", "明", "超", "秀", "英", "华", "平"};

std::string Account(int i) {
  char id[24];
  snprintf(id, sizeof(id), "e%07d", i + 1);
  return id;
}

// Even numbers: a Chinese name; odd: "Worker <n>".
std::string Name(int i) {
  if (i % 2) return "Worker " + std::to_string(i);
  return std::string(kSurnames[(i / 2) % 16]) + kGiven[(i / 32) % 20] + kGiven[(i / 640) % 20];
}

PersonCache People(int n) {
  PersonCache people;
  people.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    people.push_back({QString::fromStdString(Account(i)), QString::fromStdString(Name(i)),
                      QString(), static_cast<uint32_t>(i % 3 == 0 ? 1 : 0)});
  }
  return people;
}

// The per-call conversion: every unit through GB 18030 and GbkToPinyin.
bool ConvertingMatch(const QString& key, const QString& item) {
  if (item.contains(key)) return true;
  static const PinyinOptions kOptions;
  std::string full, initials;
  std::vector<size_t> boundaries;
  for (const QChar c : item) {
    const std::optional<QByteArray> gb = MacOSUtil::toGBKString(QString(c));
    if (!gb) continue;
    std::string p = GbkToPinyin(kOptions, gb->constData());
    if (p.empty()) continue;
    for (char& ch : p) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    initials.push_back(p.front());
    boundaries.push_back(full.size());
    full += p;
  }
  const std::string k = key.toStdString();
  if (initials.find(k) != std::string::npos) return true;
  const size_t first = full.find(k);
  return first != std::string::npos &&
         std::find(boundaries.begin(), boundaries.end(), first) != boundaries.end();
}

void QuickSearchMatch(benchmark::State& state) {
  const bool table = state.range(0) != 0;
  zem_test::ScriptedWorkerReads reads;  // no show names: the match is measured
  SearchSnapshot snapshot{std::make_shared<const PersonCache>(),
                          std::make_shared<const TeamCache>(),
                          std::make_shared<const PersonCache>(People(50000))};
  const QString query = QStringLiteral("zw");
  std::atomic<bool> cancel{false};
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    if (table) {
      RunSearch(snapshot, query, QString(), reads, cancel,
                [&](SearchGroup g) { hits += g.size(); });
    } else {
      for (const SearchPerson& p : *snapshot.employees) {
        if (ConvertingMatch(query, p.userID.toLower()) || ConvertingMatch(query, p.name.toLower())) {
          ++hits;
        }
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(QuickSearchMatch)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Scripted reads of a company of |n| employees in 50 departments.
void FillCompany(zem_test::ScriptedWorkerReads& reads, int n) {
  reads.roots = {"D0"};
  for (int d = 1; d < 50; ++d) reads.sub_departments["D0"].push_back("D" + std::to_string(d));
  for (int i = 0; i < n; ++i) {
    const std::string id = Account(i);
    reads.employees["D" + std::to_string(i % 50)].push_back(id);
    reads.names[id] = Name(i);
    reads.show_names[id] = Name(i);
    if (i % 3 == 0) reads.presences[id] = 1;
  }
}

void QuickSearchTyping(benchmark::State& state) {
  const int phase = static_cast<int>(state.range(0));
  zem_test::ScriptedWorkerReads reads;
  FillCompany(reads, 100000);
  const QStringList keys = {QStringLiteral("w"),      QStringLiteral("wo"),
                            QStringLiteral("wor"),    QStringLiteral("work"),
                            QStringLiteral("worke"),  QStringLiteral("worker"),
                            QStringLiteral("worke"),  QStringLiteral("worker"),
                            QStringLiteral("work"),   QStringLiteral("worker")};
  double worst_gap_ms = 0, worst_busy_ms = 0, worst_p99_ms = 0, stalls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<SearchViewController>();
    view->resize(700, 600);
    view->show();
    if (phase == 1) {
      view->doSearch(QStringLiteral("worker"));
      zem_bench::SpinUntil([&] { return view->resultState() == SearchViewController::kHaveInfo; });
    }
    zem_bench::SpinUntil([] { return false; }, 50);  // first paint
    // The app's windows have drawn bundled images (and so loaded the image
    // plugin) long before the first search.
    AppImage(QStringLiteral("1.png")).pixmap(24, 24);
    zem_bench::PeakRss rss;
    zem_bench::GuiStallProbe probe;
    state.ResumeTiming();
    int typed = 0;
    QTimer keys_timer;
    keys_timer.setInterval(50);
    QObject::connect(&keys_timer, &QTimer::timeout, [&] {
      if (typed >= keys.size()) return;
      if (phase != 2) view->doSearch(keys[typed]);
      ++typed;
    });
    if (phase != 2) view->doSearch(keys[typed]);
    ++typed;
    keys_timer.start();
    zem_bench::SpinUntil([&] {
      return typed >= keys.size() &&
             (phase == 2 || view->resultState() == SearchViewController::kHaveInfo);
    });
    keys_timer.stop();
    state.PauseTiming();
    zem_bench::ReportGui(state, probe, rss);
    worst_gap_ms = std::max(worst_gap_ms, probe.max_gap_ms());
    worst_busy_ms = std::max(worst_busy_ms, probe.max_busy_ms());
    worst_p99_ms = std::max(worst_p99_ms, probe.p99_gap_ms());
    stalls += static_cast<double>(probe.stalls());
    state.counters["hits"] = static_cast<double>(view->departmentUserCount());
    view.reset();
    state.ResumeTiming();
  }
  // The worst of the iterations, not the last one's.
  state.counters["max_gap_ms"] = worst_gap_ms;
  state.counters["max_busy_ms"] = worst_busy_ms;
  state.counters["p99_gap_ms"] = worst_p99_ms;
  state.counters["stalls"] = stalls;
}
BENCHMARK(QuickSearchTyping)
    ->ArgName("phase")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void QuickSearchCancel(benchmark::State& state) {
  zem_test::ScriptedWorkerReads reads;
  auto people = std::make_shared<const PersonCache>(People(100000));
  SearchSnapshot snapshot{std::make_shared<const PersonCache>(),
                          std::make_shared<const TeamCache>(), people};
  const QString query = QStringLiteral("e0");  // every account
  double cancel_us = 0, full_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> cancel{false};
    QElapsedTimer full;
    full.start();
    RunSearch(snapshot, query, QString(), reads, cancel, [](SearchGroup) {});
    full_ms = full.nsecsElapsed() / 1e6;

    std::atomic<int64_t> ended_ns{0};
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
      RunSearch(snapshot, query, QString(), reads, cancel, [](SearchGroup) {});
      ended_ns = clock.nsecsElapsed();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it run a while
    const int64_t cancelled_ns = clock.nsecsElapsed();
    cancel = true;
    worker.join();
    cancel_us = (ended_ns.load() - cancelled_ns) / 1e3;
  }
  state.counters["cancel_us"] = cancel_us;
  state.counters["full_search_ms"] = full_ms;
}
BENCHMARK(QuickSearchCancel)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void QuickSearchMemory(benchmark::State& state) {
  zem_test::ScriptedWorkerReads reads;
  FillCompany(reads, 100000);
  for (auto _ : state) {
    zem_bench::PeakRss rss;
    auto view = std::make_unique<SearchViewController>();
    view->doSearch(QStringLiteral("worker"));
    zem_bench::SpinUntil([&] { return view->resultState() == SearchViewController::kHaveInfo; });
    const double built = rss.GrowthMiB();
    for (int i = 0; i < 100; ++i) {
      view->doSearch(i % 2 ? QStringLiteral("worker") : QStringLiteral("worke"));
      zem_bench::SpinUntil([&] { return view->resultState() == SearchViewController::kHaveInfo; });
    }
    state.counters["cache_mib"] = built;
    state.counters["after_100_mib"] = rss.GrowthMiB();
    state.counters["hits"] = static_cast<double>(view->departmentUserCount());
  }
}
BENCHMARK(QuickSearchMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
