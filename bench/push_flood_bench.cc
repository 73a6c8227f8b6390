// A hostile server's pushes other than chat, taken in by zem-cli's core:
// 40 pushes of one kind, one per user id, each carrying 16 MB of fields no
// client reads (bench/push_flood_frames.h), beside the same 40 pushes
// without them in the same run. The server pushes as fast as alice's socket
// takes the bytes (biz/core/testing/flood_link_server.h) and answers her
// joins of the invitations.
// Alice is zem-cli's core in a forked child of each run, so its memory is
// its own: the real core and link socket, the presence service and the
// shell's presence events (tools/cli/shell.cc), the user-data services and
// their events (tools/cli/user_data_commands.cc), the session service with
// the chat commands' receive callback storing in the message history
// ("msg.db", tools/cli/session_commands.cc).
//   PushFlood/kind:K/large:0   the baseline: the pushes without the fields
//   PushFlood/kind:K/large:1   the flood
// kind: 0 presence (10/102), 1 signatures (24/101, for users online),
// 2 invitations (50/2, each joined), 3 commands (50/8, text messages).
// Counters (one flood per run):
//   peak_growth_MiB     alice's peak resident size (VmHWM, reset before the
//                       flood) over her resident size before it, taken once
//                       every push is taken in
//   settled_growth_MiB  her resident size 5 s after that, over the same
//   taken               pushes taken in (40 wanted): presence and signature
//                       changes reported, sessions joined, messages printed
//   taken_s             from the flood's start to the last taken in
// Run alone (a fork from a process running other benchmarks' threads is
// not safe): --benchmark_filter=PushFlood.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/forked_flood.h"
#include "bench/peak_rss.h"
#include "bench/push_flood_frames.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "tools/cli/session_commands.h"
#include "tools/cli/shell.h"
#include "tools/cli/user_data_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using zem_bench::PushKind;
using zem_bench::ReportToParent;
using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";

struct Figures {
  zem_bench::ResidentStretch rss;
  uint32_t taken = 0;
  int64_t taken_ns = 0;      // steady clock, the same in both processes
  int64_t file_bytes = -1;  // "user.dat" (RowFlood)
};

// In alice's child, once her services are set up: the stretch starts when
// everything posted so far has run and she tells the parent she is ready
// (one byte on |to_parent|); it ends when |taken| says every one of
// |pushes| is taken in (or after 600 s) and the core thread has had its
// turn, with the peak taken.
void TakeTheFlood(IVela* vela, int to_parent, size_t pushes, const std::function<size_t()>& taken,
                  Figures* figures) {
  std::promise<void> settled;
  vela->PostTask([&settled] { settled.set_value(); });
  settled.get_future().wait();

  // The heap this process took over from its parent, free there, goes back
  // first: its pages must not show as handed back during the stretch.
  malloc_trim(0);
  figures->rss.Start();
  const char ready = 'r';
  if (write(to_parent, &ready, 1) != 1) _exit(1);
  const auto deadline = Clock::now() + 600s;
  while (taken() < pushes && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::promise<void> turn;
  vela->PostTask([&turn] { turn.set_value(); });
  turn.get_future().wait_for(60s);
  figures->taken_ns = zem_bench::SteadyNowNs();
  figures->rss.TakePeak();
  figures->taken = static_cast<uint32_t>(taken());
}

// Each iteration: |alice| (from_parent, to_parent) in a forked child
// against a FloodLinkServer made of |server_args|, her folder |dir| made
// afresh and removed after. False, with the error set, when the flood did
// not reach her; else the counters of *figures.
template <typename... ServerArgs>
bool FloodAlice(benchmark::State& state, const std::string& dir, const std::function<void(int, int)>& alice,
                Figures* figures, const ServerArgs&... server_args) {
  int64_t start = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const bool ran = zem_bench::FloodForkedChild(alice, figures, &start, server_args...);
    std::filesystem::remove_all(dir);
    if (!ran) {
      state.SkipWithError("no pipe");
      return false;
    }
    if (start == 0 || !figures->rss.complete()) {
      state.SkipWithError("the flood did not reach alice");
      return false;
    }
  }
  state.counters["peak_growth_MiB"] = figures->rss.PeakGrowthMiB();
  state.counters["settled_growth_MiB"] = figures->rss.SettledGrowthMiB();
  state.counters["taken"] = figures->taken;
  state.counters["taken_s"] = (figures->taken_ns - start) / 1e9;
  return true;
}

// Alice's folder: under $ZEM_BENCH_DIR, or the temporary folder.
std::string FloodDir(const char* name) {
  const char* base = getenv("ZEM_BENCH_DIR");
  return (base ? std::string(base) : std::filesystem::temp_directory_path().string()) + "/" + name + "-" +
         std::to_string(getpid());
}

// How many of the flood's pushes alice has taken in so far.
class Intake {
 public:
  Intake(PushKind kind, IVela* vela) : kind_(kind), vela_(vela) {
    auto count = [this](const std::string&, const std::string& key, const std::set<uint32_t>&, int32_t) {
      if (key.compare(0, 5, "flood") == 0) ++notes_;
    };
    if (kind == PushKind::kPresence) vela->AddDocObserver(this, count, kPresDataset, kDocKeyAll, kDocTagAll);
    if (kind == PushKind::kSignatures)
      vela->AddDocObserver(this, count, kUSignSettingDataset, kDocKeyAll, kDocTagAll);
  }
  ~Intake() { vela_->RemoveDocObservers(this); }

  // A line of the chat commands: one "msg" line a message.
  void Printed(const std::string& lines) {
    if (lines.compare(0, 4, "msg ") == 0) ++notes_;
  }

  size_t taken() {
    if (kind_ != PushKind::kInvitations) return notes_.load();
    auto* session = vela_->GetService<ISessionService>();
    size_t joined = 0;
    for (size_t i = 0; session && i < zem_bench::kPushes; ++i) {
      std::list<std::string> members;
      if (session->GetSessionMembers(zem_bench::PushSession(i), members)) ++joined;
    }
    return joined;
  }

 private:
  PushKind kind_;
  IVela* vela_;
  std::atomic<size_t> notes_{0};
};

// Alice in the forked child: connects to the port read from |from_parent|,
// starts zem-cli's services and events, says so on |to_parent| (one byte),
// then waits for every push to be taken in and reports.
[[noreturn]] void RunAlice(PushKind kind, const std::string& dir, int from_parent, int to_parent) {
  Figures figures;
  uint16_t port = 0;
  if (read(from_parent, &port, sizeof(port)) != sizeof(port) || !CreateVela()) ReportToParent(to_parent, figures);
  IVela* vela = GetVela();
  vela->SetUser(kAlice);
  vela->RegisterService(new PresService());  // before the login, as zem-cli has it
  vela->InitLink(kAlice);
  if (!zem_test::ConnectLinkTo(vela, port)) ReportToParent(to_parent, figures);
  vela->SetLoggedIn(true);
  auto* history = new MsgLogService();
  if (!history->OpenFile(dir + "/msg.db", "bench-user-key", false)) ReportToParent(to_parent, figures);
  vela->RegisterService(history);

  static Intake* intake = new Intake(kind, vela);
  static std::FILE* out = std::fopen("/dev/null", "w");
  static zem_cli::Shell* shell = new zem_cli::Shell(vela, out);
  static SessionCommands* session = new SessionCommands([](const std::string& lines) {
    intake->Printed(lines);
    shell->PrintLines(lines);
  });
  if (!session->Start()) ReportToParent(to_parent, figures);
  shell->Start();
  static UserDataCommands* user_data = new UserDataCommands([](const std::string& line) { shell->Print(line); });
  if (!user_data->Start()) ReportToParent(to_parent, figures);
  // Signatures are stored for users online only.
  if (kind == PushKind::kSignatures) {
    auto* pres = vela->GetService<IPresService>();
    for (size_t i = 0; i < zem_bench::kPushes; ++i) pres->SetUserPres(zem_bench::PushUser(i), 1);
  }
  TakeTheFlood(vela, to_parent, zem_bench::kPushes, [] { return intake->taken(); }, &figures);
  figures.rss.Settle();
  ReportToParent(to_parent, figures);
}

void BM_PushFlood(benchmark::State& state) {
  const auto kind = static_cast<PushKind>(state.range(0));
  const bool large = state.range(1) != 0;
  const std::vector<standin::Frame>& frames = zem_bench::PushFrames(kind, large);
  const std::string dir = FloodDir("zem-push-flood");
  Figures figures;
  const std::function<void(int, int)> alice = [&](int from_parent, int to_parent) {
    RunAlice(kind, dir, from_parent, to_parent);
  };
  const std::function<standin::Frame(size_t)> frame = [&frames](size_t i) { return frames[i]; };
  if (!FloodAlice(state, dir, alice, &figures, frames.size(), frame, standin::Compression::kAuto,
                  zem_test::FloodLinkServer::Answer::kAtOnce, &zem_bench::FloodAnswerer))
    return;
  state.SetLabel(zem_bench::kPushKindNames[state.range(0)]);
}
BENCHMARK(BM_PushFlood)
    ->ArgNames({"kind", "large"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);


// The other shape of the same attack: many pushes of one member's row, each
// with fields no client reads that fit the bound on their own, merging into
// the one stored row (a server that never sends the same field twice).
//   RowFlood/kind:K/large:0   the baseline: the pushes without the fields
//   RowFlood/kind:K/large:1   300 pushes, each of bob's row with a field of
//                             60,000 bytes under a tag not sent before
// kind: 0 team member list (60/26, team "T1"), 1 card (32/101).
// Alice is zem-cli's core in a forked child as above, with the time-tag,
// user-information, team and card services, her data folder on disk.
// Counters (one flood per run): file_KB, "user.dat" once every push is
// taken in (a doc change of bob's row each) and saved; peak_growth_MiB and
// settled_growth_MiB as above; taken; taken_s.
// Run alone: --benchmark_filter=RowFlood.
constexpr size_t kRowPushes = 300;
constexpr size_t kRowFieldBytes = 60000;

standin::Frame RowFrame(int kind, size_t i, bool large) {
  standin::Frame frame;
  std::string body;
  Property row;
  const uint32_t fresh = kind == 0 ? MakeTag(kServiceTeam, 1000) : MakeTag(kServiceUCard, 1000);
  if (large) row.SetString(fresh + static_cast<uint32_t>(i), std::string(kRowFieldBytes, 'a' + i % 26));
  if (kind == 0) {
    frame.service = kServiceTeam;
    frame.command = kTeamCmdSyncUserList;
    row.SetUint32(kTeamUserRole, 2);
    row.SetUint32(kTeamUserValid, 1);
    GetTeamUserListResponse list;
    list.team_id_ = "T1";
    list.time_tag_ = static_cast<uint32_t>(i + 1);
    list.members_.SetProperty(zem_bench::kFloodSender, row);
    body = zem_test::Marshal(list);
  } else {
    frame.service = kServiceUCard;
    frame.command = kUCardCmdChanged;
    row.SetString(kUCardPhone, "555");
    body = zem_test::Marshal(UCardRecord(zem_bench::kFloodSender, static_cast<uint32_t>(i + 1), row));
  }
  standin::Writer(&frame.body).U32(static_cast<uint32_t>(body.size())).Raw(zem_bench::FloodCompressed(body));
  frame.flags = standin::kFlagCompressed;
  return frame;
}

[[noreturn]] void RunRowAlice(int kind, const std::string& dir, int from_parent, int to_parent) {
  Figures figures;
  uint16_t port = 0;
  if (read(from_parent, &port, sizeof(port)) != sizeof(port) || !CreateVela())
    ReportToParent(to_parent, figures);
  IVela* vela = GetVela();
  vela->SetUser(kAlice);
  vela->SetDataDir(dir.c_str());
  vela->InitLink(kAlice);
  if (!zem_test::ConnectLinkTo(vela, port)) ReportToParent(to_parent, figures);
  vela->SetLoggedIn(true);
  for (IService* service : std::initializer_list<IService*>{new TimetagService(), new UInfoService(),
                                                           new TeamService(), new UCardService()})
    vela->RegisterService(service);
  const std::string key =
      kind == 0 ? TeamService::MakeKey("T1", zem_bench::kFloodSender) : zem_bench::kFloodSender;
  static std::atomic<size_t> taken{0};
  vela->AddDocObserver(
      &taken,
      [key](const std::string&, const std::string& changed, const std::set<uint32_t>&, int32_t) {
        if (changed == key) ++taken;
      },
      kind == 0 ? kTeamListDataset : kUCardDataset, kDocKeyAll, kDocTagAll);
  TakeTheFlood(vela, to_parent, kRowPushes, [] { return taken.load(); }, &figures);
  vela->SaveDoc();
  std::error_code error;
  const auto size = std::filesystem::file_size(dir + "/user.dat", error);
  if (!error) figures.file_bytes = static_cast<int64_t>(size);
  figures.rss.Settle();
  ReportToParent(to_parent, figures);
}

void BM_RowFlood(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool large = state.range(1) != 0;
  const std::string dir = FloodDir("zem-row-flood");
  Figures figures;
  const std::function<void(int, int)> alice = [&](int from_parent, int to_parent) {
    RunRowAlice(kind, dir, from_parent, to_parent);
  };
  const std::function<standin::Frame(size_t)> frame = [kind, large](size_t i) { return RowFrame(kind, i, large); };
  if (!FloodAlice(state, dir, alice, &figures, kRowPushes, frame)) return;
  state.SetLabel(kind == 0 ? "team member list" : "card");
  state.counters["file_KB"] = figures.file_bytes / 1000.0;
}
BENCHMARK(BM_RowFlood)
    ->ArgNames({"kind", "large"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
