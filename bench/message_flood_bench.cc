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
//
// The link's bounds under a hostile server, with the same alice and
// counters (settled 3 s after instead of 5 s):
//   BulkyFlood/declared:1/bulky:N  N bulky frames of 15 MiB
//                          (bench/message_flood_frames.h) that declare their
//                          true inflated size, ten after each of the large
//                          messages but the last (N/10 + 1 of them): the
//                          baseline
//   BulkyFlood/declared:0  the same frames declaring 0 bytes (dropped when
//                          their turn comes, as they do not inflate)
//   .../busy_ms:1000       the core thread taken for a second (other work)
//                          as the flood starts
//   CeilingFlood/compressed:1/bulky:0  11 of the large messages while a
//                          request waits from before the flood (answered
//                          after the last): the baseline
//   CeilingFlood/compressed:0/bulky:0  the same 11 sent uncompressed, 16.4
//                          MB each: the frames read while the request waits
//                          reach the ceiling, and the wait ends as timed out
//   CeilingFlood/compressed:1/bulky:1  the 11 compressed, a bulky frame that
//                          declares its true size after each but the last
//   CeilingFlood/compressed:1/bulky:2  the same, every other bulky frame
//                          declaring 0 bytes
//   code                   how the waiting request ended (200 answered, 408
//                          timed out, 5005 a frame could not be read)
//
// A wait's deadline while the frames read for it are checked:
//   DeadlineFlood          a request of alice's that the server never
//                          answers waits 1 s from before a flood of 400 of
//                          the large messages (the 40 again and again),
//                          more than its thread and those beside it check
//                          in that time
//   late_ms                how long past its deadline the wait ended
//   code                   how it ended (408 wanted)
// Run alone (a fork from a process running other benchmarks' threads is
// not safe): --benchmark_filter='MessageFlood|BulkyFlood|CeilingFlood|DeadlineFlood'.
#include <benchmark/benchmark.h>
#include <malloc.h>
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
  int code = 0;  // the waiting request's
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

// What alice waits for.
struct AliceRun {
  bool waiting = false;             // a request waits from before the flood
  size_t messages = kMessages;      // chat messages in the flood
  std::chrono::milliseconds settle = 5s;
  // The core thread is taken this long as the flood starts (other work).
  std::chrono::milliseconds busy = 0ms;
};

// Alice's core object in the forked child, logged in on a link to the port
// read from |from_parent|; null when a step failed.
IVela* ConnectAlice(int from_parent) {
  uint16_t port = 0;
  if (read(from_parent, &port, sizeof(port)) != sizeof(port) || !CreateVela()) return nullptr;
  IVela* vela = GetVela();
  vela->SetUser(kAlice);
  vela->InitLink(kAlice);
  if (!zem_test::ConnectLinkTo(vela, port)) return nullptr;
  vela->SetLoggedIn(true);
  return vela;
}

// Alice in the forked child: connects to the port read from |from_parent|,
// starts the history and the chat commands (and the waiting request), says
// so on |to_parent| (one byte), then waits for every message and reports.
[[noreturn]] void RunAlice(const AliceRun& run, const std::string& dir, int from_parent, int to_parent) {
  const bool waiting = run.waiting;
  Figures figures;
  IVela* vela = ConnectAlice(from_parent);
  if (!vela) ReportToParent(to_parent, figures);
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
      // 200 only for the answer the server sends.
      answer.set_value(frame.error_ != 200 || (reply && reply->pop_varstr() == "pong") ? frame.error_ : 0);
    });
    sent.get_future().wait();
    std::this_thread::sleep_for(100ms);  // on its way before the flood
  } else {
    answer.set_value(0);
  }
  // Free heap inherited from the parent (the frames it made) goes back
  // first, so that alice's allocations cannot hide in it.
  malloc_trim(0);
  figures.rss.Start();
  AddThreadTimes(core, -1, &figures.core_cpu_ns, &figures.core_runq_ns);
  if (run.busy > 0ms) vela->PostTask([busy = run.busy] { std::this_thread::sleep_for(busy); });
  const char ready = 'r';
  if (write(to_parent, &ready, 1) != 1) _exit(1);
  const auto deadline = Clock::now() + 600s;
  while (printed.load() < run.messages && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The last callback has stored its message once the core thread comes
  // round to this.
  std::promise<void> turn;
  vela->PostTask([&turn] { turn.set_value(); });
  turn.get_future().wait_for(60s);
  figures.taken_ns = zem_bench::SteadyNowNs();
  AddThreadTimes(core, 1, &figures.core_cpu_ns, &figures.core_runq_ns);
  figures.rss.TakePeak();
  figures.stored = history->GetAllUnreadMsgCount(false);
  figures.code = answer.get_future().get();
  figures.answered = figures.code == 200;
  figures.rss.Settle(run.settle);
  ReportToParent(to_parent, figures);
}

// One flood of |count| frames to alice per iteration, frame i made by
// |make| when its turn comes and sent as made, with her figures as
// counters.
void FloodAlice(benchmark::State& state, const AliceRun& run, size_t count,
                const zem_test::FloodLinkServer::MakeFrame& make) {
  const char* base = getenv("ZEM_BENCH_DIR");
  const std::string dir = (base ? std::string(base) : std::filesystem::temp_directory_path().string()) +
                          "/zem-message-flood-" + std::to_string(getpid());
  Figures figures;
  int64_t start = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!zem_bench::FloodForkedChild(
            [&](int from_parent, int to_parent) { RunAlice(run, dir, from_parent, to_parent); }, &figures,
            &start, count, make, standin::Compression::kNever,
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
  if (run.waiting) state.counters["code"] = figures.code;
  state.counters["taken_s"] = (figures.taken_ns - start) / 1e9;
  state.counters["core_cpu_s"] = figures.core_cpu_ns / 1e9;
  state.counters["core_runq_s"] = figures.core_runq_ns / 1e9;
}

void BM_MessageFlood(benchmark::State& state) {
  AliceRun run;
  run.waiting = state.range(1) != 0;
  const std::vector<standin::Frame>& frames = zem_bench::FloodFrames(state.range(0) != 0);
  FloodAlice(state, run, frames.size(), [&frames](size_t i) { return frames[i]; });
}
BENCHMARK(BM_MessageFlood)
    ->ArgNames({"large", "waiting"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

constexpr size_t kBulkyRun = 10;

void BM_BulkyFlood(benchmark::State& state) {
  const bool declared = state.range(0) != 0;
  const size_t bulky = static_cast<size_t>(state.range(1));
  const standin::Frame bulky_frame = zem_bench::BulkyFrame(declared);
  const std::vector<standin::Frame>& messages = zem_bench::FloodFrames(true);
  // A large message (the core thread inflates it for about 0.2 s), then
  // kBulkyRun bulky frames while it does, again and again; the flood ends
  // with a message, so the last one stored is the whole flood taken in.
  // Null: a bulky frame.
  std::vector<const standin::Frame*> order;
  size_t sent = 0;
  for (size_t b = 0; b < bulky; ++b) {
    if (b % kBulkyRun == 0) order.push_back(&messages[sent++]);
    order.push_back(nullptr);
  }
  order.push_back(&messages[sent++]);
  AliceRun run;
  run.messages = sent;
  run.settle = 3s;
  run.busy = std::chrono::milliseconds(state.range(2));
  FloodAlice(state, run, order.size(), [&](size_t i) { return order[i] ? *order[i] : bulky_frame; });
}
BENCHMARK(BM_BulkyFlood)
    ->ArgNames({"declared", "bulky", "busy_ms"})
    ->Args({1, 40, 0})
    ->Args({0, 40, 0})
    ->Args({1, 80, 0})
    ->Args({0, 80, 0})
    ->Args({1, 40, 1000})
    ->Args({0, 40, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_CeilingFlood(benchmark::State& state) {
  constexpr size_t kCeilingMessages = 11;
  const bool compressed = state.range(0) != 0;
  const int64_t bulky = state.range(1);
  AliceRun run;
  run.waiting = true;
  run.messages = kCeilingMessages;
  run.settle = 3s;
  // Made before the flood, so the server writes them as fast as alice takes
  // them.
  static const std::vector<standin::Frame> uncompressed = [] {
    std::vector<standin::Frame> all;
    for (size_t i = 0; i < kCeilingMessages; ++i) all.push_back(zem_bench::FloodMessageFrame(i, true, false));
    return all;
  }();
  static const standin::Frame declared = zem_bench::BulkyFrame(true);
  static const standin::Frame understated = zem_bench::BulkyFrame(false);
  const std::vector<standin::Frame>& messages = compressed ? zem_bench::FloodFrames(true) : uncompressed;
  // The messages, with a bulky frame after each but the last (bulky:1 all
  // declaring their size, bulky:2 every other one declaring 0 bytes).
  std::vector<const standin::Frame*> order;
  for (size_t i = 0; i < kCeilingMessages; ++i) {
    order.push_back(&messages[i]);
    if (bulky > 0 && i + 1 < kCeilingMessages) order.push_back(bulky == 2 && i % 2 == 1 ? &understated : &declared);
  }
  FloodAlice(state, run, order.size(), [&order](size_t i) { return *order[i]; });
}
BENCHMARK(BM_CeilingFlood)
    ->ArgNames({"compressed", "bulky"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// What the waiting request's run reports.
struct DeadlineFigures {
  int code = 0;
  int64_t late_ns = 0;  // from its deadline to its end
};

constexpr uint32_t kDeadlineTimeoutS = 1;

// Alice in the forked child, for DeadlineFlood: connects, sends a request
// the server never answers, says she is ready, then reports how its wait
// ended. The frames read for it are left to the core thread.
[[noreturn]] void RunAliceWaitingPastDeadline(int from_parent, int to_parent) {
  DeadlineFigures figures;
  IVela* vela = ConnectAlice(from_parent);
  if (!vela) ReportToParent(to_parent, figures);
  std::promise<DeadlineFigures> ended;
  std::promise<void> sent;
  vela->PostTask([&ended, &sent, vela] {
    LinkFrame frame(kServiceSession, 4);  // the server answers 50/3 only
    sent.set_value();
    const auto start = Clock::now();
    vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), kDeadlineTimeoutS);
    DeadlineFigures f;
    f.late_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    Clock::now() - start - std::chrono::seconds(kDeadlineTimeoutS))
                    .count();
    f.code = frame.error_;
    ended.set_value(f);
  });
  sent.get_future().wait();
  std::this_thread::sleep_for(100ms);  // on its way before the flood
  const char ready = 'r';
  if (write(to_parent, &ready, 1) != 1) _exit(1);
  std::future<DeadlineFigures> result = ended.get_future();
  if (result.wait_for(60s) == std::future_status::ready) figures = result.get();
  ReportToParent(to_parent, figures);
}

void BM_DeadlineFlood(benchmark::State& state) {
  constexpr size_t kFrames = 400;
  const std::vector<standin::Frame>& messages = zem_bench::FloodFrames(true);
  DeadlineFigures figures;
  int64_t start = 0;
  for (auto _ : state) {
    if (!zem_bench::FloodForkedChild(
            [](int from_parent, int to_parent) { RunAliceWaitingPastDeadline(from_parent, to_parent); },
            &figures, &start, kFrames, [&messages](size_t i) { return messages[i % messages.size()]; },
            standin::Compression::kNever)) {
      state.SkipWithError("no pipe");
      return;
    }
    if (start == 0 || figures.code == 0) {
      state.SkipWithError("the wait did not end");
      return;
    }
  }
  state.counters["late_ms"] = figures.late_ns / 1e6;
  state.counters["code"] = figures.code;
}
BENCHMARK(BM_DeadlineFlood)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
