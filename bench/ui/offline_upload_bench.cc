// An offline file of 100,000,000 bytes uploaded to the stand-in's file
// service by alice's logged-in core (the app's login and post-login
// services, the file service pointed at the stand-in). Every iteration
// makes both uploads, one after the other (their order alternates), so the
// load of the machine weighs on both alike:
//
//   baseline  DfsService::SendFile (type 7, an empty group id) from the call
//             to its finish event, the GUI thread idle in its event loop
//   window    a row of the file-transfer window sending to bob, who is
//             offline: from the click on its "Send Offline" button to the
//             row's end ("finish" handled: the row completed, the offer
//             sent, the history row queued)
//
// Each upload is of a file of its own (its first bytes differ), since the
// server takes a file it already holds at once. Counters: "baseline_ms" and
// "window_ms" (means), "overhead_pct" (of the sums), "median_overhead_pct"
// (the median of the rounds' own ratios: a round's two uploads share the
// machine's load of the moment, so a slow spell weighs less), "gui_cpu_ms"
// (the GUI thread's processor time per upload, the probe's 1 kHz ticks
// included) and the GUI probe's "max_gap_ms" (with "max_gap_busy_ms" and
// "max_gap_runq_ms", the GUI thread's own time and its wait for a processor
// within that gap), "max_busy_ms" (the GUI thread's own time between two
// ticks), "p99_gap_ms" and "stalls" over the window's uploads, the gap and
// processor figures each with its "baseline_" figure beside it. Goals: the
// window adds < 5 %, its largest gap < 16 ms.
// The store and the sources lie in /dev/shm when it exists, so the disk is
// not what is measured.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QListView>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/callback_param.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "dfs/task/dfs_callback.h"
#include "tools/standin/standin.h"
#include "ui/bridge/file_transfer_core.h"
#include "ui/bridge/login_core.h"
#include "ui/filetransfer/file_transfer_window_controller.h"
#include "ui/filetransfer/transfer_manager.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/windows_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSize = 100000000;
constexpr char kAlice[] = "alice@demo.zem";
constexpr char kPassword[] = "demo-alice";
constexpr char kBob[] = "bob@demo.zem";

// Logs the core object in to |server| through its location service and
// link server; true at login step 9.
bool LogIn(standin::Standin& server) {
  auto* lbs = GetService<LbsService>();
  auto* auth = GetService<AuthService>();
  if (!lbs || !auth) return false;
  LbsSettings location;
  location.location_host = "127.0.0.1";
  location.location_ports = {server.lbs_port(0), server.lbs_port(1)};
  location.letter_host = "127.0.0.1";
  location.default_link_host = "127.0.0.1";
  lbs->SetSettings(location);
  struct Steps {
    std::mutex mu;
    std::condition_variable cv;
    int last = 0;
  };
  auto steps = std::make_shared<Steps>();
  GetVela()->InitLink(kAlice);
  auth->Login(kAlice, MakeLoginCredential(kPassword), false, 0,
              ParamCallback<LoginResultParam>([steps](const LoginResultParam& p) {
                std::lock_guard<std::mutex> lock(steps->mu);
                steps->last = p.step_;
                steps->cv.notify_all();
              }));
  std::unique_lock<std::mutex> lock(steps->mu);
  steps->cv.wait_for(lock, std::chrono::seconds(30), [&] {
    return steps->last == kLoginStepDone || steps->last == kLoginStepFailed;
  });
  return steps->last == kLoginStepDone;
}

// The calling (GUI) thread's processor time, in ms.
double GuiThreadCpuMs() { return static_cast<double>(zem_bench::ThreadCpuNs()) / 1e6; }

// The baseline's callback: the upload's end.
class Finish : public dfs::IDfsCallback {
 public:
  void OnGenerateMD5(const std::string&, int32_t, const std::string&) override {}
  void OnGenerateUri(const std::string&, const dfs::DfsUploadInfo&) override {}
  void OnTransferProgress(const std::string&, uint64_t, uint64_t) override {}
  void OnSendFile(const std::string&, const dfs::DfsFileInfo*, uint32_t error) override {
    error_ = error;
    done_ = true;
  }
  void OnRecvFile(const std::string&, const std::string&, uint32_t) override {}
  void OnGetFileInfoList(const std::string&, const std::vector<dfs::DfsFileInfo*>*, uint32_t) override {}
  void OnDeleteFile(const std::string&, uint32_t) override {}
  void OnTaskCanceled(const std::string&) override {}
  bool done() const { return done_.load(); }
  uint32_t error() const { return error_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<uint32_t> error_{0};
};

void OfflineUpload(benchmark::State& state) {
  const std::string scratch = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                              std::string("/zem_offline_bench_") + std::to_string(getpid());
  fs::create_directories(scratch + "/store");
  standin::Standin server;
  standin::StandinOptions options;
  options.accounts_file = standin::DemoCompanyFile();
  options.file_store = scratch + "/store";
  std::string error;
  if (!server.Start(options, &error)) {
    fs::remove_all(scratch);
    state.SkipWithError(("stand-in: " + error).c_str());
    return;
  }
  server.files().SetRecording(false);
  LoginServers servers;
  servers.dfs_host = "127.0.0.1";
  servers.dfs_port = server.file_port();
  servers.dfs_download_host = "127.0.0.1:" + std::to_string(server.file_http_port());
  LoginCore::setServers(servers);

  {
    zem_bench::BenchCore core;
    FileTransferWindowController* window = nullptr;
    if (core.Start(kAlice, {}, [&] { return LogIn(server); })) {
      // The app's post-login services, the file service pointed at the
      // stand-in, the peer-to-peer engine (a row to bob needs it).
      LoginCore::current().finishLogin(core.dataDir());
      FileTransferWindowController::install();
      FileTransferHelper::PopupFileTransWindow(false);
      window = qobject_cast<FileTransferWindowController*>(FileTransferHelper::fileTransWindow());
    }
    TransferManager* manager = window ? window->manager() : nullptr;
    if (!manager) {
      state.SkipWithError("alice does not log in");
    } else if (!zem_bench::SpinUntil([&] { return FileTransferCore::current().isPPNRegistered(); },
                                     30000)) {
      state.SkipWithError("no peer-to-peer engine");
    } else {
      window->show();
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
      int files = 0;
      // A file of its own for each upload.
      auto make_source = [&] {
        const std::string source = scratch + "/upload-" + std::to_string(++files) + ".bin";
        std::ofstream out(source, std::ios::binary);
        for (uint64_t at = 0; at < kSize; at += block.size()) {
          std::string piece = block.substr(0, std::min<uint64_t>(block.size(), kSize - at));
          // The label overwrites exactly its 16 bytes: a longer one made
          // the tenth file 100,000,001 bytes, over the offline limit, and
          // the window rightly refused it.
          if (at == 0) {
            std::string label = "upload " + std::to_string(files);
            label.resize(16, ' ');
            piece.replace(0, label.size(), label);
          }
          out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        out.close();
        if (fs::file_size(source) != kSize) fprintf(stderr, "%s: not %llu bytes\n", source.c_str(),
                                                    static_cast<unsigned long long>(kSize));
        return source;
      };
      double baseline_sum = 0, window_sum = 0, baseline_gap = 0, max_gap = 0, p99 = 0;
      double max_busy = 0, baseline_busy = 0, gui_cpu = 0, baseline_gui_cpu = 0;
      // Within the window's longest gap: the GUI thread's own time and its
      // wait for a processor.
      double max_gap_busy = 0, max_gap_runq = 0;
      int64_t stalls = 0, rounds = 0;
      // Per round, the window's time over the baseline's.
      std::vector<double> ratios;
      // One upload; its time in ms, or a negative value when it failed.
      auto upload = [&](bool through_window) -> double {
        const std::string source = make_source();
        QPushButton* offline = nullptr;
        if (through_window) {
          manager->sendFile(QString::fromStdString(source), false, QString::fromLatin1(kBob));
          // Row 0's own buttons (editors of rows scrolled away may linger
          // until they are deleted).
          auto* list = window->findChild<QListView*>(QStringLiteral("fileTableView"));
          zem_bench::SpinUntil(
              [&] {
                QWidget* buttons = list ? list->indexWidget(list->model()->index(0, 0)) : nullptr;
                auto* b = buttons ? buttons->findChild<QPushButton*>(QStringLiteral("offlineButton")) : nullptr;
                if (b && b->isVisibleTo(window)) offline = b;
                return offline != nullptr;
              },
              10000);
          if (!offline) {
            fprintf(stderr, "upload %d: no Send Offline button\n", files);
            return -1;
          }
        }
        Finish finish;
        zem_bench::GuiStallProbe probe;
        zem_bench::SpinUntil([] { return false; }, 50);  // the probe settles
        probe.Reset();
        const double cpu_start = GuiThreadCpuMs();
        const auto start = Clock::now();
        bool done = false;
        if (through_window) {
          offline->click();
          done = zem_bench::SpinUntil(
                     [&] {
                       const FileTransferItemData& row = manager->itemAt(0);
                       return row.type == file_transfer::kTypeOffline &&
                              row.status != file_transfer::kStatusRunning;
                     },
                     120000) &&
                 manager->itemAt(0).status == file_transfer::kStatusCompleted;
        } else {
          std::string task;
          auto* dfs = GetService<IDfsService>();
          done = dfs && dfs->SendFile(&task, 7, source, "", &finish) == 0 &&
                 zem_bench::SpinUntil([&] { return finish.done(); }, 120000) && finish.error() == 0;
        }
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (through_window ? gui_cpu : baseline_gui_cpu) += GuiThreadCpuMs() - cpu_start;
        if (through_window) {
          if (probe.max_gap_ms() > max_gap) {
            max_gap = probe.max_gap_ms();
            max_gap_busy = probe.max_gap_busy_ms();
            max_gap_runq = probe.max_gap_runq_ms();
          }
          max_busy = std::max(max_busy, probe.max_busy_ms());
          p99 = std::max(p99, probe.p99_gap_ms());
          stalls += probe.stalls();
        } else {
          baseline_gap = std::max(baseline_gap, probe.max_gap_ms());
          baseline_busy = std::max(baseline_busy, probe.max_busy_ms());
        }
        fs::remove(source);
        if (!done)
          fprintf(stderr, "upload %d (%s) failed after %.0f ms; row %llx type %lld at %llu\n", files,
                  through_window ? "window" : "baseline", elapsed,
                  static_cast<unsigned long long>(manager->itemAt(0).status),
                  static_cast<long long>(manager->itemAt(0).type),
                  static_cast<unsigned long long>(manager->itemAt(0).transferedSize));
        return done ? elapsed : -1;
      };
      for (auto _ : state) {
        const bool window_first = rounds % 2 == 1;
        const double first = upload(window_first);
        const double second = first < 0 ? -1 : upload(!window_first);
        if (first < 0 || second < 0) {
          state.SkipWithError("an upload did not finish");
          break;
        }
        baseline_sum += window_first ? second : first;
        window_sum += window_first ? first : second;
        ratios.push_back(window_first ? first / second : second / first);
        ++rounds;
        state.SetIterationTime((first + second) / 1e3);
      }
      if (rounds > 0) {
        state.counters["baseline_ms"] = baseline_sum / static_cast<double>(rounds);
        state.counters["window_ms"] = window_sum / static_cast<double>(rounds);
        state.counters["overhead_pct"] = (window_sum / baseline_sum - 1) * 100;
        std::sort(ratios.begin(), ratios.end());
        const size_t mid = ratios.size() / 2;
        const double median = ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
        state.counters["median_overhead_pct"] = (median - 1) * 100;
        state.counters["gui_cpu_ms"] = gui_cpu / static_cast<double>(rounds);
        state.counters["baseline_gui_cpu_ms"] = baseline_gui_cpu / static_cast<double>(rounds);
      }
      state.counters["baseline_max_gap_ms"] = baseline_gap;
      state.counters["max_gap_ms"] = max_gap;
      state.counters["max_gap_busy_ms"] = max_gap_busy;
      state.counters["max_gap_runq_ms"] = max_gap_runq;
      state.counters["baseline_max_busy_ms"] = baseline_busy;
      state.counters["max_busy_ms"] = max_busy;
      state.counters["p99_gap_ms"] = p99;
      state.counters["stalls"] = static_cast<double>(stalls);
    }
    WindowsManager::releaseManager();  // the window goes, as at logout
  }
  LoginCore::setServers({});
  server.Stop();
  fs::remove_all(scratch);
}
BENCHMARK(OfflineUpload)->Iterations(12)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
