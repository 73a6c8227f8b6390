// A login from the login window to the main window, as the program runs it
// (WindowsController, LoginWindowController, the real core against the
// stand-in in this process), while the GUI thread's gaps are measured:
//
//   UpgradeLogin/0  alice with no history yet (the baseline);
//   UpgradeLogin/1  alice whose "msg.db" holds 1,000,000 messages in the
//                   plain schema: the first open after the upgrade (the key
//                   derivation, the new tables) and the build of the two
//                   added indexes follow the login.
//
// The probe runs from the press of "Log In" until the main window shows
// and the history has its added indexes (a thread waits for them, so the
// GUI thread never asks the history itself). Counters: max_gap_ms,
// max_busy_ms (the GUI thread's most processor time between two ticks),
// max_gap_busy_ms / max_gap_runq_ms (within the longest gap: its own
// processor time, and its wait for a processor; the rest it was blocked),
// p99_gap_ms, stalls (gaps over a frame), main_window_ms (to the main
// window shown), history_ready_ms (to the added indexes built). Goal: no
// gap over 50 ms in /1.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "bench/kit/message_history.h"
#include "bench/ui/ui_bench_kit.h"
#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "tools/standin/standin.h"
#include "ui/app/command_line.h"
#include "ui/app/windows_controller.h"
#include "ui/bridge/login_core.h"
#include "ui/login/login_window_controller.h"
#include "ui/login/update_window_controller.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/platform/secret_store.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kPassword[] = "demo-alice";

// No desktop keyring in the benchmark: nothing remembered, nothing asked
// of the user's own keyring.
class NoKeyring : public SecretStore {
 public:
  bool writeSecret(const QString&, const QString&, const QString&) override { return false; }
  void writeSecretLater(const QString&, const QString&, const QString&,
                        std::function<void(bool)> done) override {
    if (done) done(false);
  }
  std::optional<QString> readSecret(const QString&) override { return std::nullopt; }
  bool deleteSecret(const QString&) override { return false; }
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void UpgradeLogin(benchmark::State& state) {
  const bool with_history = state.range(0) != 0;
  standin::Standin server;
  standin::StandinOptions options;
  options.accounts_file = standin::DemoCompanyFile();
  std::string error;
  if (!server.Start(options, &error)) {
    state.SkipWithError(("stand-in: " + error).c_str());
    return;
  }
  standin::Account alice;
  std::string history;
  if (with_history) {
    if (!server.accounts().Find(kAlice, &alice) ||
        (history = zem_bench::CachedMessageHistory(kAlice, alice.user_key)).empty()) {
      state.SkipWithError("no message history for alice");
      return;
    }
  }
  const QString port = QString::number(server.lbs_port(0));
  LoginServers servers;
  QString message;
  ParseZemOptions({QStringLiteral("zem"), QStringLiteral("--lbs-host"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--lbs-port"), port, QStringLiteral("--update-host"),
                   QStringLiteral("127.0.0.1:") + port},
                  &servers, &message);
  LoginCore::setServers(servers);
  NoKeyring keyring;
  SecretStore::setCurrent(&keyring);
  // ZEM_BENCH_LOG=1: the program's log on stderr.
  if (getenv("ZEM_BENCH_LOG")) qbase::SetLogFd(2);

  double max_gap = 0, max_busy = 0, gap_busy = 0, gap_runq = 0, p99 = 0, main_ms = 0, ready_ms = 0;
  int64_t stalls = 0;
  for (auto _ : state) {
    // A data folder with a history of the plain schema (or none).
    const std::string dir = VELAUtil::getUserDirectory(kAlice).toStdString();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (with_history) fs::copy_file(history, dir + kMsgLogFileName, ec);
    if (ec) {
      state.SkipWithError(("cannot copy the history: " + ec.message()).c_str());
      break;
    }

    auto windows = std::make_unique<WindowsController>();
    windows->showLoginWindow();
    LoginWindowController* login = windows->loginWindowController();
    zem_bench::SpinUntil([&] { return login->keyringStateKnown(); }, 10000);
    login->usernameTextField()->setText(QString::fromLatin1(kAlice));
    login->passwordTextField()->setText(QString::fromLatin1(kPassword));

    zem_bench::GuiStallProbe probe;
    const auto start = Clock::now();
    login->tryToLogin();
    std::atomic<bool> ready{false};
    std::thread waiter;
    const bool shown = zem_bench::SpinUntil([&] {
      MainWindowController* main = windows->mainWindowController();
      return main && main->isVisible();
    });
    main_ms = MsSince(start);
    auto* msglog = GetVela() ? dynamic_cast<MsgLogService*>(
                                   GetVela()->GetService<IMsgLogService>())
                             : nullptr;
    if (msglog) {
      waiter = std::thread([&] {
        msglog->WaitForAddedIndexes();
        ready = true;
      });
    }
    const bool done = shown && msglog && zem_bench::SpinUntil([&] { return ready.load(); }, 120000);
    ready_ms = MsSince(start);
    max_gap = probe.max_gap_ms();
    max_busy = probe.max_busy_ms();
    gap_busy = probe.max_gap_busy_ms();
    gap_runq = probe.max_gap_runq_ms();
    p99 = probe.p99_gap_ms();
    stalls = probe.stalls();

    // The waiter ends before the history goes (a close ends its wait).
    if (msglog && !ready) msglog->OnUninit();
    if (waiter.joinable()) waiter.join();
    // Log out and release the core, as quitting does.
    WindowsManager::releaseManager();
    windows.reset();
    LoginCore::current().destroyCore();
    LoginCore::waitForReleasedCores();
    if (!done) {
      state.SkipWithError(!shown    ? "no main window"
                          : !msglog ? "no message history service"
                                    : "the history did not open in 2 minutes");
      break;
    }
  }
  SecretStore::setCurrent(nullptr);
  LoginCore::setServers({});
  server.Stop();
  state.counters["max_gap_ms"] = max_gap;
  state.counters["max_busy_ms"] = max_busy;
  state.counters["max_gap_busy_ms"] = gap_busy;
  state.counters["max_gap_runq_ms"] = gap_runq;
  state.counters["p99_gap_ms"] = p99;
  state.counters["stalls"] = static_cast<double>(stalls);
  state.counters["main_window_ms"] = main_ms;
  state.counters["history_ready_ms"] = ready_ms;
}
BENCHMARK(UpgradeLogin)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
