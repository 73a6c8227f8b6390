// One peer's flood of offer parts that never finish, as zem-cli's
// "filecmd-parts PEER 64 32 65000" sends them (64 ids x 32 parts of 65,000
// bytes, 133 MB, each id short of its last part), then one whole offer, all
// from bob to alice. The server is a link server that pushes as fast as
// alice's socket takes the bytes (biz/core/testing/flood_link_server.h; the
// frames compressed, as the stand-in sends them: 'x' parts take about 100
// bytes each on the wire, compressed once before the runs), so the link
// outruns the core thread as a real server can, where the stand-in on
// loopback relays too slowly to show it.
// Alice is the real core (link socket, session service acknowledging each
// message, peer-to-peer service with its engine and the file-command
// router) in a forked child of each run, so its memory is its own:
//   OfferFlood/1   the frames waiting for the core thread bounded (16 MiB),
//                  the link held back past that, as built
//   OfferFlood/0   the baseline: the same flood with that bound lifted (the
//                  frames read as fast as they come, as the core did before)
// Counters (one flood per run):
//   peak_growth_MiB     alice's peak resident size (VmHWM, reset before the
//                       flood) over her resident size before it, taken once
//                       the whole offer behind the flood has reached her
//                       file-transfer manager
//   settled_growth_MiB  her resident size (VmRSS) 5 s after that, over the
//                       same
//   read_s              from the flood's start to that offer
// Run alone (a fork from a process running other benchmarks' threads is
// not safe): --benchmark_filter=OfferFlood --benchmark_repetitions=10.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/network/testing/loopback.h"
#include "bench/forked_flood.h"
#include "bench/peak_rss.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/core/vela_impl.h"
#include "biz/service/ppn/file_transfer_messages.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/ppn/testing/ppn_service_test_util.h"
#include "biz/service/session/session_records.h"
#include "biz/service/session/session_service.h"
#include "tools/standin/wire.h"

namespace {

using zem_bench::ReportToParent;
using namespace std::chrono_literals;
using namespace ppn_file;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr size_t kIds = 64, kParts = 32, kPartBytes = 65000;
constexpr char kLastHandle[] = "flood-last";

// What alice's child reports through its pipe.
struct Figures {
  zem_bench::ResidentStretch rss;
  int64_t last_offer_ns = 0;  // steady clock, the same in both processes
};

// Alice in the forked child: reads the server's port from |from_parent|,
// connects, starts her services, says so on |to_parent| (one byte), then
// waits for bob's whole offer and reports.
[[noreturn]] void RunAlice(bool bounded, int from_parent, int to_parent) {
  Figures figures;
  uint16_t port = 0;
  if (read(from_parent, &port, sizeof(port)) != sizeof(port) || !CreateVela()) ReportToParent(to_parent, figures);
  IVela* vela = GetVela();
  if (!bounded) static_cast<Vela_Impl*>(vela)->SetReadingLimitsForTesting(SIZE_MAX, SIZE_MAX);
  vela->SetUser(kAlice);
  vela->InitLink(kAlice);
  if (!zem_test::ConnectLinkTo(vela, port)) ReportToParent(to_parent, figures);
  vela->SetLoggedIn(true);
  vela->RegisterService(new SessionService());
  auto* ppn = new PPNService();
  vela->RegisterService(ppn);
  // The engine runs; with no gate at that address it never registers,
  // which the file commands do not need.
  static ppn_test::RecordingCallback callback;
  ppn::PPNProperty gate;
  const std::string nowhere = std::to_string(qbase::testing::FreeLoopbackPort());
  gate.Set("gate_ip", "127.0.0.1");
  for (const char* key : {"gate_udp_cmd_port", "gate_tcp_cmd_port", "gate_tcp_fetch_port"}) gate.Set(key, nowhere);
  if (!ppn->StartEngine(&callback, kAlice, gate, FileTransferEnvironment())) ReportToParent(to_parent, figures);
  // The peak from here on.
  figures.rss.Start();
  const char ready = 'r';
  if (write(to_parent, &ready, 1) != 1) _exit(1);
  if (!callback.WaitFor(std::string("cmd ") + kLastHandle + " 1001", 600s)) ReportToParent(to_parent, figures);
  figures.last_offer_ns = zem_bench::SteadyNowNs();
  figures.rss.TakePeak();
  figures.rss.Settle();
  ReportToParent(to_parent, figures);
}

// Frame |i| of the flood as the server pushes bob's message to alice: the
// parts, then the whole offer; its body compressed as the server sends it.
standin::Frame FloodFrame(size_t i) {
  Property m;
  m.SetUint32(kTagType, kFileCommandType);
  m.SetUint32(kTagCommand, kCmdOffer);
  if (i < kIds * kParts) {
    const uint32_t part = static_cast<uint32_t>(i % kParts);
    m.SetUint32(kTagPartFlag, part == 0 ? 1 : 2);
    m.SetString(kTagMessageId, "flood-" + std::to_string(i / kParts));
    m.SetUint32(kTagPartCount, kParts + 1);  // the last part never comes
    m.SetUint32(kTagPartIndex, part);
    m.SetString(kTagText, std::string(kPartBytes, 'x'));
  } else {
    m.SetString(kTagText, std::string("0::") + kLastHandle + "::1::G1::F1::/tmp/last.txt::8");
  }
  standin::Frame f;
  f.service = kServiceSession;
  f.command = kSessionCmdPeerMsg;
  f.serial = static_cast<uint16_t>(i % 0xFFFF + 1);  // numbered: alice acknowledges each
  f.key = kBob;
  const std::string body = zem_test::Marshal(SessionMsgRequest(kBob, m));
  uLongf size = compressBound(body.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(body.data()), body.size(),
            Z_DEFAULT_COMPRESSION);
  z.resize(size);
  standin::Writer(&f.body).U32(static_cast<uint32_t>(body.size())).Raw(z);
  f.flags = standin::kFlagCompressed;
  return f;
}

const std::vector<standin::Frame>& FloodFrames() {
  static const std::vector<standin::Frame> frames = [] {
    std::vector<standin::Frame> all;
    for (size_t i = 0; i <= kIds * kParts; ++i) all.push_back(FloodFrame(i));
    return all;
  }();
  return frames;
}

void BM_OfferFlood(benchmark::State& state) {
  const bool bounded = state.range(0) != 0;
  const std::vector<standin::Frame>& frames = FloodFrames();
  Figures figures;
  int64_t start = 0;
  for (auto _ : state) {
    if (!zem_bench::FloodForkedChild(
            [&](int from_parent, int to_parent) { RunAlice(bounded, from_parent, to_parent); }, &figures, &start,
            frames.size(), [&frames](size_t i) { return frames[i]; })) {
      state.SkipWithError("no pipe");
      return;
    }
    if (start == 0 || !figures.rss.complete()) {
      state.SkipWithError("the flood did not reach alice");
      return;
    }
  }
  state.counters["peak_growth_MiB"] = figures.rss.PeakGrowthMiB();
  state.counters["settled_growth_MiB"] = figures.rss.SettledGrowthMiB();
  state.counters["read_s"] = (figures.last_offer_ns - start) / 1e9;
}
BENCHMARK(BM_OfferFlood)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
