// The contact list and the contact card on the GUI thread, each beside a
// plain Qt baseline in the same run.
//
//   ContactListFirstShown    2,000 contacts in 30 groups: the contact view
//                            made, loaded from the core (every contact's
//                            name, presence and signature read), shown and
//                            painted with the default group's contacts;
//                            target under 20 ms
//   PlainListFirstShown      the baseline: a QListView on a string model of
//                            2,000 names made, shown and painted
//   ContactPresenceStorm     the view shown while a thread of its own
//                            changes contacts' presence in the core at
//                            2,000 changes a second for one second; every
//                            change goes the program's way (store note on
//                            the core thread, the hop, the notification, a
//                            re-sort); counters of the GUI-thread stall
//                            probe (max_gap_ms: target under 16 ms)
//   ObserversOnlyPresenceStorm  the baseline: the same storm heard by the
//                            core's contact observers only (the hop and a
//                            counting observer, no view)
//   ContactCardsOpenClose    1,000 cards opened through VELAUtil and closed,
//                            in ten rounds of the same 100 users; rss_mib_growth: the
//                            resident size after the last round over the
//                            size after the first (flat: near 0)
//   PlainWindowsOpenClose    the baseline: the same with plain windows of
//                            ten labels
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/contacts/contact_info_window_controller.h"
#include "ui/contacts/contact_view_controller.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

constexpr int kContacts = 2000;
constexpr int kGroups = 30;

std::string UserId(int i) { return "user" + std::to_string(i) + "@demo.zem"; }

double CurrentRssMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void Report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  state.counters["max_ms"] = ms.back();
}

// A core with 2,000 contacts: contact i is in group i % 30 ("0" is the
// default group), every third one in the default group too; a third are
// online.
class Core {
 public:
  Core() {
    fc_ = new zem_test::FakeFcListService();
    groups_ = new zem_test::FakeUGroupService();
    for (int g = 1; g < kGroups; ++g) groups_->names[std::to_string(g)] = "Group " + std::to_string(g);
    if (!core_.Start("alice@demo.zem",
                     {fc_, groups_, new UInfoService(), new USignService(), new PresService()}))
      return;
    auto* pres = GetService<IPresService>();
    for (int i = 0; i < kContacts; ++i) {
      std::vector<std::string> ids{std::to_string(i % kGroups)};
      if (i % 3 == 0 && i % kGroups != 0) ids.push_back("0");
      fc_->groups[UserId(i)] = ids;
      pres->SetUserPres(UserId(i), i % 3 == 1 ? 1 : 0);
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }

 private:
  zem_bench::BenchCore core_;
  zem_test::FakeFcListService* fc_ = nullptr;
  zem_test::FakeUGroupService* groups_ = nullptr;
  bool ok_ = false;
};

void ContactListFirstShown(benchmark::State& state) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  std::vector<double> ms;
  double load_ms = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    auto view = std::make_unique<ContactViewController>();
    load_ms += clock.nsecsElapsed() / 1e6;
    view->resize(560, 480);
    view->show();
    view->repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    view.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  // Of which the load (the view made and filled, not yet shown).
  if (!ms.empty()) state.counters["load_ms"] = load_ms / static_cast<double>(ms.size());
  Report(state, std::move(ms));
}
BENCHMARK(ContactListFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond);

void PlainListFirstShown(benchmark::State& state) {
  QStringList names;
  for (int i = 0; i < kContacts; ++i) names << QString::fromStdString(UserId(i));
  std::vector<double> ms;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* list = new QListView(window.get());
    auto* model = new QStringListModel(names, list);
    list->setModel(model);
    layout->addWidget(list);
    window->resize(560, 480);
    window->show();
    window->repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  Report(state, std::move(ms));
}
BENCHMARK(PlainListFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond);

// 2,000 presence changes in one second, each posted to the core thread
// by a feeder thread of its own; |view| shown meanwhile (null: only the
// core's contact observers, counted on the GUI thread).
void PresenceStorm(benchmark::State& state, bool with_view) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  std::unique_ptr<ContactViewController> view;
  QObject observers;
  if (with_view) {
    view = std::make_unique<ContactViewController>();
    view->resize(560, 480);
    view->show();
  } else {
    AddContactObservers(&observers);
  }
  std::atomic<int> heard{0};
  QObject listening;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_ulist_update), nullptr,
      [&](const Notification&) { heard.fetch_add(1, std::memory_order_relaxed); }, &listening);
  // The load's own notes (signatures stored back the first time) settle.
  zem_bench::SpinUntil([] { return false; }, 500);
  constexpr int kChanges = 2000;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  int round = 0;
  for (auto _ : state) {
    heard = 0;
    IVela* vela = GetVela();
    const int flip = round++;
    // 2,000 a second: two every millisecond, each on the core thread.
    std::thread feeder([vela, flip] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < kChanges; ++i) {
        const int user = (i * 7 + flip) % kContacts;
        const uint32_t presence = ((i + flip) % 2) ? 1 : 258;
        vela->PostTask(
            [user, presence] { GetService<IPresService>()->SetUserPres(UserId(user), presence); });
        if (i % 2 == 1) {
          next += std::chrono::milliseconds(1);
          std::this_thread::sleep_until(next);
        }
      }
    });
    const bool done = zem_bench::SpinUntil([&] { return heard.load() >= kChanges; });
    feeder.join();
    if (!done) state.SkipWithError("not every change arrived");
  }
  zem_bench::ReportGui(state, probe, rss);
  if (!with_view) RemoveDirectoryObservers(&observers);
}

void ContactPresenceStorm(benchmark::State& state) { PresenceStorm(state, true); }
BENCHMARK(ContactPresenceStorm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void ObserversOnlyPresenceStorm(benchmark::State& state) { PresenceStorm(state, false); }
BENCHMARK(ObserversOnlyPresenceStorm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten rounds of 100 windows opened (and painted) and closed; the growth of
// the resident size from after the first round to after the last.
template <typename Open>
void OpenCloseRounds(benchmark::State& state, Open open) {
  double after_first = 0;
  double last = 0;
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      for (int i = 0; i < 100; ++i) {
        QWidget* window = open(round * 100 + i);
        window->show();
        window->repaint();
        window->close();
      }
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      last = CurrentRssMiB();
      if (round == 0) after_first = last;
    }
  }
  state.counters["rss_mib"] = last;
  state.counters["rss_mib_growth"] = last - after_first;
}

void ContactCardsOpenClose(benchmark::State& state) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  ContactInfoWindowController::install();
  OpenCloseRounds(state, [](int i) {
    // The same 100 users each round: what the core keeps per user asked
    // (time tags, profiles) is there after the first round.
    const QString id = QString::fromStdString(UserId(i % 100));
    VELAUtil::PopupContactInfoWindow(id);
    return WindowsManager::sharedManager()->findWindowWithWindowID(id);
  });
  VELAUtil::setContactInfoWindowMaker(nullptr);
}
BENCHMARK(ContactCardsOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainWindowsOpenClose(benchmark::State& state) {
  OpenCloseRounds(state, [](int i) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    for (int row = 0; row < 10; ++row) {
      layout->addWidget(new QLabel(QStringLiteral("Field %1 of %2").arg(row).arg(i), window));
    }
    window->resize(384, 380);
    return window;
  });
}
BENCHMARK(PlainWindowsOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
