// The main window on the GUI thread, each beside its baseline in the same
// run.
//
//   PresenceBurst/window:1  2,000 presence rows changed at once on a core
//                           thread (half of them online), as a presence sync
//                           after login brings them; the main window hears
//                           each (the own row's title pane, the online
//                           sound). window:0 is the baseline: the same rows
//                           and posts with a no-op observer in place of the
//                           window. Counters: gui_ms, the GUI thread's time
//                           from the first post to the last (the rows are
//                           all queued before it starts), max_gap_ms and
//                           stalls of the probe, online_asks per burst (one
//                           per event-loop turn). The target: gui_ms under
//                           100 ms, no stall over a frame (16 ms).
//   FirstPaint/window:1     the main window made, shown and painted, as
//                           after a login (title pane, split view, panes);
//                           window:0 is a bare window of the same layout
//                           (the same plain controls in an 80-pixel bar
//                           over a split view of two labels). Both kinds
//                           are made once before the count. Counters:
//                           median_ms, mean_ms, p99_ms, max_ms; the
//                           target: window:1 under 1.5 times window:0.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/util/app_images.h"

namespace {

using namespace zem_notify;

constexpr int kRows = 2000;

void Report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
}

// A logged-in core with the services the main window reads.
class Core {
 public:
  Core() {
    core_.Start("alice@demo.zem",
                {new PreferenceService(), new UInfoService(), new USignService(), new PresService()});
  }
  bool ok() const { return core_.ok(); }

 private:
  zem_bench::BenchCore core_;
};

void PresenceBurst(benchmark::State& state) {
  const bool with_window = state.range(0) != 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  IPresService* pres = GetVela()->GetService<IPresService>();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QObject owner;
  std::unique_ptr<MainWindowController> window;
  if (with_window) {
    window = std::make_unique<MainWindowController>();
    window->show();
  } else {
    AddUPresObserver(&owner);
    center.addObserver(QLatin1String(vela_notification_upres_changed), nullptr,
                       [](const Notification&) {}, &owner);
  }
  int heard = 0;
  QElapsedTimer clock;
  center.addObserver(QLatin1String(vela_notification_upres_changed), nullptr,
                     [&](const Notification&) {
                       if (heard++ == 0) clock.start();
                     },
                     &owner);
  int64_t online_asks = 0;
  center.addObserver(QLatin1String(vela_notificaiton_play_sound), nullptr,
                     [&](const Notification&) { ++online_asks; }, &owner);
  zem_bench::SpinUntil([] { return false; }, 50);  // first paint

  std::vector<std::string> users;
  for (int i = 0; i < kRows; ++i) users.push_back("user" + std::to_string(i) + "@demo.zem");
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  std::vector<double> gui_ms;
  uint32_t round = 0;
  for (auto _ : state) {
    heard = 0;
    ++round;
    // Every row changes each round: online and away take turns.
    std::thread sync([&] {
      for (int i = 0; i < kRows; ++i) pres->SetUserPres(users[i], (i + round) % 2 ? 1 : 258);
    });
    sync.join();  // every row queued for the GUI thread before it starts
    if (!zem_bench::SpinUntil([&] { return heard >= kRows; })) {
      state.SkipWithError("the burst never arrived");
      break;
    }
    gui_ms.push_back(clock.nsecsElapsed() / 1e6);
    zem_bench::SpinUntil([] { return false; }, 5);  // the turn's sound ask
  }
  std::sort(gui_ms.begin(), gui_ms.end());
  if (!gui_ms.empty()) {
    state.counters["gui_ms"] = gui_ms[gui_ms.size() / 2];
    state.counters["gui_max_ms"] = gui_ms.back();
  }
  state.counters["online_asks"] =
      benchmark::Counter(static_cast<double>(online_asks), benchmark::Counter::kAvgIterations);
  zem_bench::ReportGui(state, probe, rss);
  center.removeObservers(&owner);
  window.reset();
  GetVela()->RemoveDocObservers(&owner);
}
BENCHMARK(PresenceBurst)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The bare window of the same layout as the main window: the same plain
// controls in an 80-pixel bar (portrait, nickname, signature, presence menu,
// search field, three buttons) over a split view of two labels, with none
// of the window's reads, observers, sounds or connection watch.
std::unique_ptr<QWidget> BareWindow() {
  auto window = std::make_unique<QWidget>();
  auto* bar = new QWidget(window.get());
  bar->setFixedHeight(80);
  auto* portrait = new QToolButton(bar);
  portrait->setGeometry(8, 16, 48, 48);
  portrait->setIconSize(QSize(44, 44));
  portrait->setIcon(AppImage(QStringLiteral("LoginOnLine.png")));
  (new QLineEdit(QStringLiteral("Alice Chen"), bar))->setGeometry(62, 28, 120, 22);
  (new QLineEdit(bar))->setGeometry(62, 54, 300, 20);
  auto* presence = new QToolButton(bar);
  presence->setGeometry(190, 30, 28, 20);
  presence->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(presence);
  for (const char* image : {"LoginOnLine.png", "LoginBusy.png", "LoginLeave.png", "LoginHidden.png",
                            "LoginHidden.png"})
    menu->addAction(AppImage(QString::fromLatin1(image)), QStringLiteral("Online"));
  presence->setMenu(menu);
  auto* search = new QLineEdit(bar);
  search->setClearButtonEnabled(true);
  search->setGeometry(680, 44, 230, 24);
  int x = 810;
  for (const char* image : {"PreferenceBtnUp.png", "TransferFileBtnUp.png", "MsgLogBtnUp.png"}) {
    auto* button = new QPushButton(AppImage(QString::fromLatin1(image)), QString(), bar);
    button->setFlat(true);
    button->setIconSize(QSize(22, 22));
    button->setGeometry(x, 8, 30, 30);
    x += 34;
  }
  auto* split = new QSplitter(Qt::Horizontal, window.get());
  split->addWidget(new QLabel(QStringLiteral("Recent sessions appear here.")));
  split->addWidget(new QLabel(QStringLiteral("Conversations and contacts appear here.")));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(split, 1);
  window->resize(921, 640);
  return window;
}

void FirstPaint(benchmark::State& state) {
  const bool main_window = state.range(0) != 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  // Warm-up, not counted: the fonts, images and styles the first window of
  // either kind loads for all that follow.
  for (auto* make : {+[] { return std::unique_ptr<QWidget>(new MainWindowController()); }, &BareWindow}) {
    std::unique_ptr<QWidget> window = make();
    window->show();
    window->repaint();
  }
  zem_bench::SpinUntil([] { return false; }, 2);
  std::vector<double> ms;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    std::unique_ptr<QWidget> window;
    if (main_window) {
      window = std::make_unique<MainWindowController>();
    } else {
      window = BareWindow();
    }
    window->show();
    window->repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    window.reset();
    zem_bench::SpinUntil([] { return false; }, 2);  // deferred deletes
    state.ResumeTiming();
  }
  Report(state, std::move(ms));
}
BENCHMARK(FirstPaint)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace
