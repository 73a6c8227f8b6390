// Peer-to-peer file transfer disk to disk: two users' services (engine
// threads, file-transfer managers) on the stand-in gate and relay, a file
// offered, accepted and written, beside a plain loopback copy of a file of
// the same size in the same run (read in 4 MiB pieces, sent over one TCP
// connection, written by a reader thread):
//   direct TCP, 256 MiB   vs BM_PpnFileBaselineCopy/256
//   punched UDP, 64 MiB   vs BM_PpnFileBaselineCopy/64
//   relay, 64 MiB         vs BM_PpnFileBaselineCopy/64
// Run with --benchmark_filter=PpnFile. The ratio asked of the engine is its
// bytes per second over the baseline's of the same size.
//
// The engines run on the tests' short settings. For UDP no local address is
// offered, so detection must fail before the peers punch: it gives up after
// ten tries of its interval, set to 2 ms here (the tests' 20 ms would add a
// fixed 220 ms of waiting to the run, about a sixth of it at 64 MiB).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/loopback.h"
#include "biz/service/ppn/testing/ppn_service_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "zem-ppn-bench.XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file of |mib| MiB of pseudo-random bytes (written once per size and run).
std::string SourceFile(const BenchDir& dir, int64_t mib) {
  const std::string path = dir.path() + "/src-" + std::to_string(mib) + ".bin";
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(static_cast<uint64_t>(mib));
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  for (int64_t i = 0; i < mib; ++i) {
    for (auto& w : block) w = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  return path;
}

BenchDir& SharedDir() {
  static BenchDir dir;
  return dir;
}

bool SameSize(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  return fs::file_size(a, ec1) == fs::file_size(b, ec2) && !ec1 && !ec2;
}

// Baseline: the file read in 4 MiB pieces, sent on one loopback TCP
// connection, written to a new file by a reader thread; fsync'ed by neither.
void BM_PpnFileBaselineCopy(benchmark::State& state) {
  const std::string src = SourceFile(SharedDir(), state.range(0));
  const std::string dst = SharedDir().path() + "/baseline.bin";
  const uint64_t total = static_cast<uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    uint16_t port = 0;
    int lfd = qbase::testing::ListenLoopback(&port, 1);
    std::thread sink([lfd, total, &dst] {
      int fd = accept(lfd, nullptr, nullptr);
      FILE* out = fopen(dst.c_str(), "wb");
      std::vector<char> buf(4 << 20);
      uint64_t got = 0;
      while (got < total) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        fwrite(buf.data(), 1, static_cast<size_t>(n), out);
        got += static_cast<uint64_t>(n);
      }
      fclose(out);
      close(fd);
    });
    int fd = qbase::testing::ConnectLoopback(port);
    FILE* in = fopen(src.c_str(), "rb");
    std::vector<char> buf(4 << 20);
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
      for (size_t off = 0; off < n;) {
        const ssize_t w = send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
    }
    fclose(in);
    close(fd);
    sink.join();
    close(lfd);
    if (!SameSize(src, dst)) {
      state.SkipWithError("copy incomplete");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PpnFileBaselineCopy)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One offer of |mib| MiB from alice to bob per iteration, on fresh services.
void RunFileTransfer(benchmark::State& state, int64_t mib, const standin::PpnGateControls& controls,
                     std::function<void(ppn::Sys*)> tune = nullptr) {
  const std::string src = SourceFile(SharedDir(), mib);
  const uint64_t total = static_cast<uint64_t>(mib) << 20;
  ppn::SetProgressInterval(1000000);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dst = SharedDir().path() + "/got-" + std::to_string(round) + ".bin";
    const std::string handle = "bench" + std::to_string(round++);
    standin::PpnServers servers;
    std::string error;
    if (!servers.Start("127.0.0.1", standin::PpnServerOptions(), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    servers.SetRecording(false);
    servers.gate().SetControls(controls);
    std::unique_ptr<ppn_test::TestPeer> alice, bob;
    auto route = [&](const std::string& from) {
      return [&, from](const std::string& to, const Property& m) {
        ppn_test::TestPeer* peer = to == "alice@bench" ? alice.get() : to == "bob@bench" ? bob.get() : nullptr;
        if (peer) peer->service()->OnSessionMessage(from, m);
      };
    };
    fs::create_directories(SharedDir().path() + "/a");
    fs::create_directories(SharedDir().path() + "/b");
    alice = std::make_unique<ppn_test::TestPeer>("alice@bench", servers, SharedDir().path() + "/a", route("alice@bench"),
                                                 tune);
    bob = std::make_unique<ppn_test::TestPeer>("bob@bench", servers, SharedDir().path() + "/b", route("bob@bench"),
                                               tune);
    if (!alice->events().WaitFor("register 0", 30s) || !bob->events().WaitFor("register 0", 30s)) {
      state.SkipWithError("no registration");
      return;
    }
    state.ResumeTiming();
    bool ok = alice->service()->SendFile("bob@bench", handle, src, 0) &&
              bob->events().WaitFor("cmd " + handle + " 1001", 30s) && bob->service()->RecvFile(handle, dst) &&
              bob->events().WaitFor("recv " + handle + " 0", 10min);
    state.PauseTiming();
    ok = ok && SameSize(src, dst);
    bob.reset();
    alice.reset();
    servers.Stop();
    std::error_code ec;
    fs::remove(dst, ec);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_PpnFileDirectTcp256MiB(benchmark::State& state) {
  standin::PpnGateControls controls;
  controls.force_strategy = true;
  controls.first_strategy = 1;
  controls.second_strategy = 2;
  RunFileTransfer(state, 256, controls);
}
BENCHMARK(BM_PpnFileDirectTcp256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PpnFileUdp64MiB(benchmark::State& state) {
  // No local address to try: the peers punch through and go over UDP.
  standin::PpnGateControls controls;
  controls.hide_local_addrs = true;
  RunFileTransfer(state, 64, controls, [](ppn::Sys* sys) { sys->udp_detect_interval = 2; });
}
BENCHMARK(BM_PpnFileUdp64MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PpnFileRelay64MiB(benchmark::State& state) {
  standin::PpnGateControls controls;
  controls.force_strategy = true;
  controls.first_strategy = 0;
  controls.second_strategy = 0;
  RunFileTransfer(state, 64, controls);
}
BENCHMARK(BM_PpnFileRelay64MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
