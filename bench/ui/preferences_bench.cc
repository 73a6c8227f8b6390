// The preferences window on the GUI thread, beside a bare stacked-widget
// switch in the same run. Each step ends with a synchronous repaint, so
// what is counted is what the user waits for before the frame shows.
//
//   Preferences/open         a new window: its four panes made, shown, the
//                            General pane loaded from the store (the hot
//                            key, send key, folder, switches, minutes)
//   Preferences/switch       a switch to the next section in turn (1, 2, 3,
//                            4, ...), each a full reload of that pane from
//                            the store (the My-information pane from the
//                            user-information, card, signature, presence
//                            and directory services), the window resized
//   BareStackedSwitch        the baseline: a stacked widget of four pages
//                            of plain controls, the next page shown
//   Counters: mean_ms, p99_ms, max_ms per step; the target is a frame
//             (16 ms) for both open and switch.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/preferences/preferences_window_controller.h"

namespace {

void Report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
}

// A logged-in core with the services the panes read.
class Core {
 public:
  Core() {
    if (!CreateVela()) return;
    IVela* vela = GetVela();
    vela->SetDataDir((dir_.path() + "/").toStdString().c_str());
    vela->SetUser("alice@demo.zem");
    for (IService* s : std::initializer_list<IService*>{
             new PreferenceService(), new UInfoService(), new UCardService(), new USignService(),
             new PresService(), new EnterpriseService()})
      vela->RegisterService(s);
    vela->SetLoggedIn(true);
    ok_ = true;
  }
  ~Core() {
    if (ok_) DestroyVela();
  }
  bool ok() const { return ok_; }

 private:
  QTemporaryDir dir_;
  bool ok_ = false;
};

void Preferences(benchmark::State& state) {
  const bool open = state.range(0) == 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  std::unique_ptr<PreferencesWindowController> window;
  if (!open) {
    window = std::make_unique<PreferencesWindowController>();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    window->showViewWithSection(1);
    zem_bench::SpinUntil([] { return false; }, 50);  // first paint
  }
  std::vector<double> ms;
  QElapsedTimer clock;
  int section = 1;
  for (auto _ : state) {
    clock.start();
    if (open) {
      window = std::make_unique<PreferencesWindowController>();
      window->setAttribute(Qt::WA_DeleteOnClose, false);
      window->show();
      window->showViewWithSection(1);
    } else {
      section = section % 4 + 1;
      window->showViewWithSection(section);
    }
    window->repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    if (open) {
      state.PauseTiming();
      window.reset();
      state.ResumeTiming();
    }
  }
  Report(state, std::move(ms));
}
BENCHMARK(Preferences)->ArgName("switch")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BareStackedSwitch(benchmark::State& state) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* stack = new QStackedWidget(&window);
  layout->addWidget(stack);
  for (int page = 0; page < 4; ++page) {
    auto* pane = new QWidget(stack);
    auto* rows = new QVBoxLayout(pane);
    for (int row = 0; row < 6; ++row) {
      rows->addWidget(new QLabel(QStringLiteral("Label %1").arg(row), pane));
      rows->addWidget(row % 2 ? static_cast<QWidget*>(new QCheckBox(QStringLiteral("Switch"), pane))
                              : static_cast<QWidget*>(new QLineEdit(QStringLiteral("text"), pane)));
    }
    stack->addWidget(pane);
  }
  window.resize(560, 360);
  window.show();
  zem_bench::SpinUntil([] { return false; }, 50);
  std::vector<double> ms;
  QElapsedTimer clock;
  int page = 0;
  for (auto _ : state) {
    clock.start();
    page = (page + 1) % 4;
    stack->setCurrentIndex(page);
    window.repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  Report(state, std::move(ms));
}
BENCHMARK(BareStackedSwitch)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
