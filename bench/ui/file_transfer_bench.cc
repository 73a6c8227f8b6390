// The file-transfer window under load: 1,000 peer-to-peer transfers fed
// through the real bridge (PPNNotifyCallback, called from an engine thread
// as the engine calls it), each beside its baseline in the same run.
//
//   FileTransferAddRows      1,000 offers and their connects posted at once;
//                            the time until the shown window holds 1,000
//                            running rows (the time to add 1,000 rows).
//   FileTransferProgress/mode:M/window:W
//                            progress of the 1,000 running rows:
//                            M=0 nothing (the idle window's own gaps),
//                            M=1 the engine's rate, one progress per row a
//                            second, all at once, three seconds of it,
//                            M=2 a flood of 20,000 progress events a second
//                            for a second;
//                            W=1 into the shown window, W=0 into an empty
//                            observer of "ppn_progress" (the bridge alone).
//   Counters: max_gap_ms (the largest gap of the 1 ms stall probe on the GUI
//   thread; a frame is 16 ms), p99_gap_ms, stalls, delivered (progress
//   notifications heard per iteration), peak memory.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/ppn/ppn_service.h"
#include "ui/bridge/file_callbacks.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/filetransfer/file_transfer_model.h"
#include "ui/filetransfer/file_transfer_window_controller.h"
#include "ui/filetransfer/transfer_manager.h"

namespace {

constexpr int kRows = 1000;
constexpr uint64_t kSize = 1ull << 30;

std::string Handle(int i) { return "transfer-" + std::to_string(i); }

// The engine's answers for 1,000 incoming offers; every other call a no-op.
class BenchPPNService : public IPPNService {
 public:
  bool Start(IPPNCallback* callback) override {
    if (callback) callback->Release();
    return true;
  }
  bool IsRegistered() override { return true; }
  void Register() override {}
  bool GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender,
                       std::string* path, uint64_t* total, uint64_t* offset, bool* is_folder) override {
    *peer = "bob@demo.zem";
    *is_sender = false;
    *path = handle + ".bin";
    *total = kSize;
    *offset = 0;
    *is_folder = false;
    return true;
  }
  bool SendFile(const std::string&, const std::string&, const std::string&, int) override { return true; }
  bool RecvFile(const std::string&, const std::string&) override { return true; }
  bool ResumeBrokenFile(const std::string&) override { return true; }
  bool RefuseRecvFile(const std::string&) override { return true; }
  bool IgnoreRecvFile(const std::string&) override { return true; }
  bool CancelSendFile(const std::string&) override { return true; }
  bool AbortTransferFile(const std::string&) override { return true; }
  bool SendError(const std::string&, int32_t) override { return true; }
  bool SendResume(const std::string&, const std::string&) override { return true; }
  void OnSessionMessage(const std::string&, const Property&) override {}
};

// The core object with the engine's service, for the window's reads.
struct BenchCore {
  BenchCore() {
    ok = CreateVela();
    if (!ok) return;
    IVela* vela = GetVela();
    vela->SetDataDir((dir.path() + "/").toStdString().c_str());
    vela->SetUser("alice@demo.zem");
    vela->RegisterService(new BenchPPNService());
    vela->SetLoggedIn(true);
  }
  ~BenchCore() {
    if (ok) DestroyVela();
  }
  QTemporaryDir dir;
  bool ok = false;
};

// A shown window with the 1,000 rows running, made through the bridge.
// |probe| (when given) forgets the gaps of the window's making and first
// paint: what is measured is the rows' arrival.
std::unique_ptr<FileTransferWindowController> WindowWithRunningRows(IPPNCallback* engine,
                                                                    zem_bench::GuiStallProbe* probe) {
  auto window = std::make_unique<FileTransferWindowController>();
  window->manager()->setFreeSpaceProbe([](const QString&) { return std::nullopt; });
  window->resize(520, 420);
  window->show();
  zem_bench::SpinUntil([] { return false; }, 50);  // first paint
  if (probe) probe->Reset();
  std::thread thread([engine] {
    for (int i = 0; i < kRows; ++i) engine->OnSessionCmd(Handle(i), 1001);
    for (int i = 0; i < kRows; ++i) engine->OnConnect(Handle(i), 0, "");
  });
  zem_bench::SpinUntil([&] {
    return window->manager()->rowCount() == kRows && window->manager()->transferingCount() == kRows;
  });
  thread.join();
  return window;
}

void FileTransferAddRows(benchmark::State& state) {
  BenchCore core;
  if (!core.ok) {
    state.SkipWithError("no core");
    return;
  }
  IPPNCallback* engine = new PPNNotifyCallback();
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  double max_gap_ms = 0;
  double first_gap_ms = -1;
  for (auto _ : state) {
    auto window = WindowWithRunningRows(engine, &probe);
    zem_bench::SpinUntil([] { return false; }, 20);  // the repaint of the last turn
    state.PauseTiming();
    if (first_gap_ms < 0) {
      first_gap_ms = probe.max_gap_ms();
    } else {
      max_gap_ms = std::max(max_gap_ms, probe.max_gap_ms());
    }
    window.reset();
    zem_bench::SpinUntil([] { return false; }, 20);
    state.ResumeTiming();
  }
  zem_bench::ReportGui(state, probe, rss);
  // The worst of the iterations after the first (the probe restarts with
  // each window), and the first: the process's first rows.
  state.counters["max_gap_ms"] = max_gap_ms;
  state.counters["first_max_gap_ms"] = first_gap_ms;
  engine->Release();
}
BENCHMARK(FileTransferAddRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void FileTransferProgress(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const bool with_window = state.range(1) != 0;
  BenchCore core;
  if (!core.ok) {
    state.SkipWithError("no core");
    return;
  }
  IPPNCallback* engine = new PPNNotifyCallback();
  std::unique_ptr<FileTransferWindowController> window;
  if (with_window) window = WindowWithRunningRows(engine, nullptr);
  int64_t delivered = 0;
  QObject observers;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::ppn_progress), nullptr, [&](const Notification&) { ++delivered; },
      &observers);
  uint64_t done = 0;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    std::atomic<bool> finished{false};
    std::thread thread([&] {
      using clock = std::chrono::steady_clock;
      const auto start = clock::now();
      if (mode == 1) {
        for (int second = 0; second < 3; ++second) {
          std::this_thread::sleep_until(start + std::chrono::seconds(second));
          done += 1 << 20;
          for (int i = 0; i < kRows; ++i) engine->OnProgress(Handle(i), done, kSize);
        }
      } else if (mode == 2) {
        // 20 events each millisecond, round the rows.
        int next = 0;
        for (int ms = 0; ms < 1000; ++ms) {
          std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
          for (int k = 0; k < 20; ++k, ++next) {
            done += 4096;
            engine->OnProgress(Handle(next % kRows), done, kSize);
          }
        }
      } else {
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
      }
      finished = true;
    });
    zem_bench::SpinUntil([&] {
      return finished && MainThreadHop::instance().Pending() == 0 &&
             (!window || !window->model()->hasPendingChanges());
    });
    thread.join();
    zem_bench::SpinUntil([] { return false; }, 20);  // the last repaint
  }
  state.counters["delivered"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
  zem_bench::ReportGui(state, probe, rss);
  NotificationCenter::defaultCenter().removeObservers(&observers);
  window.reset();
  engine->Release();
}
BENCHMARK(FileTransferProgress)
    ->ArgNames({"mode", "window"})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
