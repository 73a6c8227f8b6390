// A link server's flood of large chat messages, as a hostile server can push
// them: 40 messages "from bob", each a compressed frame of about 17 KB that
// inflates to 16 MB (250 fields no client reads, of 65,500 bytes each,
// under the 16 MiB frame bound). The server pushes as fast as alice's
// socket takes the bytes (biz/core/testing/flood_link_server.h).
// Alice is zem-cli's core in a forked child of each run, so its memory is
// its own: the real core and link socket, the session service
// acknowledging each message, and the chat commands' receive callback
// (tools/cli/session_commands.cc) printing each message and storing it in
// the message history ("msg.db").
//   MessageFlood/large:0   the baseline: the same 40 messages without the
//                          large fields (a few hundred bytes each)
//   MessageFlood/large:1   the flood
//   .../waiting:1          a request of alice's waits on the core thread
//                          (as "info nick X" does) from before the flood;
//                          the server answers it only after the last message
// Counters (one flood per run):
//   peak_growth_MiB     alice's peak resident size (VmHWM, reset before the
//                       flood) over her resident size before it, taken once
//                       every message is stored
//   settled_growth_MiB  her resident size 5 s after that, over the same
//   stored              messages in her history (40 wanted)
//   answered            1 when the waiting request got its answer (200)
//   taken_s             from the flood's start to the last message stored
//   core_cpu_s          from alice's ready to then, her core thread's
//   core_runq_s         processor time and its time ready to run while
//                       others ran (its schedstat); the rest it waited
// Run alone (a fork from a process running other benchmarks' threads is
// not safe): --benchmark_filter=MessageFlood.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/forked_flood.h"
#include "bench/message_flood_frames.h"
#include "bench/peak_rss.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/session/session_records.h"
#include "tools/cli/session_commands.h"
#include "tools/standin/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using zem_bench::ReportToParent;
using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";
constexpr size_t kMessages = zem_bench::kFloodMessages;

struct Figures {
  zem_bench::ResidentStretch rss;
  uint32_t stored = 0;
  int answered = 0;
  int64_t taken_ns = 0;  // steady clock, the same in both processes
  int64_t core_cpu_ns = 0, core_runq_ns = 0;
};

// The processor time and run-queue wait of thread |tid| so far (its
// schedstat), added to |cpu_ns| and |runq_ns| with |sign|.
void AddThreadTimes(long tid, int sign, int64_t* cpu_ns, int64_t* runq_ns) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long cpu = 0, runq = 0;
  if (!(in >> cpu >> runq)) return;
  *cpu_ns += sign * cpu;
  *runq_ns += sign * runq;
}

// Alice in the forked child: connects to the port read from |from_parent|,
// starts the history and the chat commands (and the waiting request), says
// so on |to_parent| (one byte), then waits for every message and reports.
[[noreturn]] void RunAlice(bool waiting, const std::string& dir, int from_parent, int to_parent) {
  Figures figures;
  uint16_t port = 0;
  if (read(from_parent, &port, sizeof(port)) != sizeof(port) || !CreateVela()) ReportToParent(to_parent, figures);
  IVela* vela = GetVela();
  vela->SetUser(kAlice);
  vela->InitLink(kAlice);
  auto* link = vela->GetService<ILinkService>();
  zem_test::CallbackRecord<bool> connected;
  link->SetConnectResultCallback([&connected](bool ok) { connected.Add(ok); });
  link->Connect("127.0.0.1", port);
  connected.WaitFor(20s, [](const std::vector<bool>& seen) { return !seen.empty(); });
  if (connected.Take() != std::vector<bool>{true}) ReportToParent(to_parent, figures);
  vela->SetLoggedIn(true);
  auto* history = new MsgLogService();
  if (!history->OpenFile(dir + "/msg.db", "bench-user-key", false)) ReportToParent(to_parent, figures);
  vela->RegisterService(history);
  std::atomic<size_t> printed{0};
  static SessionCommands* commands = new SessionCommands([&printed](const std::string&) { ++printed; });
  if (!commands->Start()) ReportToParent(to_parent, figures);
  // Asked before the core thread waits.
  std::promise<long> core_tid;
  vela->PostTask([&core_tid] { core_tid.set_value(static_cast<long>(syscall(SYS_gettid))); });
  const long core = core_tid.get_future().get();
  std::promise<int> answer;
  if (waiting) {
    std::promise<void> sent;
    vela->PostTask([&answer, &sent, vela] {
      LinkFrame frame(kServiceSession, 3);
      sent.set_value();
      qbase::Unpack* reply = vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 120);
      answer.set_value(reply && frame.error_ == 200 && reply->pop_varstr() == "pong" ? 1 : 0);
    });
    sent.get_future().wait();
    std::this_thread::sleep_for(100ms);  // on its way before the flood
  } else {
    answer.set_value(0);
  }
  figures.rss.Start();
  AddThreadTimes(core, -1, &figures.core_cpu_ns, &figures.core_runq_ns);
  const char ready = 'r';
  if (write(to_parent, &ready, 1) != 1) _exit(1);
  const auto deadline = Clock::now() + 600s;
  while (printed.load() < kMessages && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The last callback has stored its message once the core thread comes
  // round to this.
  std::promise<void> turn;
  vela->PostTask([&turn] { turn.set_value(); });
  turn.get_future().wait_for(60s);
  figures.taken_ns = zem_bench::SteadyNowNs();
  AddThreadTimes(core, 1, &figures.core_cpu_ns, &figures.core_runq_ns);
  figures.rss.TakePeak();
  figures.stored = history->GetAllUnreadMsgCount(false);
  figures.answered = answer.get_future().get();
  figures.rss.Settle();
  ReportToParent(to_parent, figures);
}

void BM_MessageFlood(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const bool waiting = state.range(1) != 0;
  const std::vector<standin::Frame>& frames = zem_bench::FloodFrames(large);
  const char* base = getenv("ZEM_BENCH_DIR");
  const std::string dir = (base ? std::string(base) : std::filesystem::temp_directory_path().string()) +
                          "/zem-message-flood-" + std::to_string(getpid());
  Figures figures;
  int64_t start = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!zem_bench::FloodForkedChild(
            [&](int from_parent, int to_parent) { RunAlice(waiting, dir, from_parent, to_parent); }, &figures,
            &start, frames.size(), [&frames](size_t i) { return frames[i]; }, standin::Compression::kAuto,
            zem_test::FloodLinkServer::Answer::kAfterFlood)) {
      state.SkipWithError("no pipe");
      return;
    }
    std::filesystem::remove_all(dir);
    if (start == 0 || !figures.rss.complete()) {
      state.SkipWithError("the flood did not reach alice");
      return;
    }
  }
  state.counters["peak_growth_MiB"] = figures.rss.PeakGrowthMiB();
  state.counters["settled_growth_MiB"] = figures.rss.SettledGrowthMiB();
  state.counters["stored"] = figures.stored;
  state.counters["answered"] = figures.answered;
  state.counters["taken_s"] = (figures.taken_ns - start) / 1e9;
  state.counters["core_cpu_s"] = figures.core_cpu_ns / 1e9;
  state.counters["core_runq_s"] = figures.core_runq_ns / 1e9;
}
BENCHMARK(BM_MessageFlood)
    ->ArgNames({"large", "waiting"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
