// Login against the stand-in on loopback: the time from AuthService::Login to
// step 9 (location look-ups over HTTP, connect, key exchange with a fresh
// RSA key, password check, login, user key). Baseline in the same run: a
// plain TCP connect to the same link server and close.
//
// Each repetition is one login with a fresh core object; read the _median
// rows.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/network/http.h"
#include "base/network/testing/loopback.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/service_sets.h"
#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace {

constexpr char kUser[] = "bench@test.zem";
constexpr char kPassword[] = "bench-password";
constexpr int kRuns = 40;

// The last step of one login (9 or 10), reported on the core thread.
struct FinalStep {
  std::mutex mutex;
  std::condition_variable cv;
  int step = 0;

  void OnResult(const LoginResultParam& p) {
    if (p.step_ != kLoginStepDone && p.step_ != kLoginStepFailed) return;
    std::lock_guard<std::mutex> lock(mutex);
    step = p.step_;
    cv.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [this] { return step != 0; });
    return step;
  }
};

standin::Standin* Server() {
  static standin::Standin* server = [] {
    qbase::Http::GlobalInit(3);
    auto* s = new standin::Standin();
    std::string error;
    if (!s->Start(standin::StandinOptions(), &error)) {
      std::fprintf(stderr, "stand-in: %s\n", error.c_str());
      std::abort();
    }
    // The stand-in keeps only a salted slow hash; the bench uses few rounds
    // so that the figure is the client's, not the server's hashing.
    s->accounts().AddAccount(kUser, kPassword, 1000, "bench-user-key");
    return s;
  }();
  return server;
}

void BM_LoginToStep9(benchmark::State& state) {
  standin::Standin* server = Server();
  const std::string credential = standin::Md5Hex(kPassword);
  for (auto _ : state) {
    if (!CreateVela()) {
      state.SkipWithError("no core object");
      break;
    }
    IVela* vela = GetVela();
    vela->SetUser(kUser);
    RegisterPreLoginServices();
    auto* lbs = vela->GetService<LbsService>();
    auto* auth = vela->GetService<IAuthService>();
    LbsSettings settings;
    settings.location_host = "127.0.0.1";
    settings.location_ports = {server->lbs_port(0), server->lbs_port(1)};
    settings.letter_host = "127.0.0.1";
    lbs->SetSettings(settings);
    FinalStep final;

    auto start = std::chrono::steady_clock::now();
    auth->Login(kUser, credential, false, 0,
                ParamCallback<LoginResultParam>(
                    [&final](const LoginResultParam& p) { final.OnResult(p); }));
    int final_step = final.Wait();
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    DestroyVela();
    if (final_step != kLoginStepDone) {
      state.SkipWithError("login failed");
      break;
    }
  }
}
BENCHMARK(BM_LoginToStep9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true);

void BM_LoginBaselineTcpConnect(benchmark::State& state) {
  standin::Standin* server = Server();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int fd = qbase::testing::ConnectLoopback(server->link_port(), 0);
    if (fd >= 0) close(fd);
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (fd < 0) {
      state.SkipWithError("connect failed");
      break;
    }
  }
}
BENCHMARK(BM_LoginBaselineTcpConnect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true);

}  // namespace
