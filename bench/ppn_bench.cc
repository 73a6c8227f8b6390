// The peer-to-peer data links on loopback beside plain loopback copies of the
// same bytes in the same run:
//   direct TCP, 256 MiB   vs a plain TCP copy (64 KiB writes, reader thread)
//   relay, 64 MiB         vs the same plain TCP copy
//   UDP, 64 MiB           vs the same plain TCP copy, and 1 KiB datagrams
//                         each acknowledged (window 100)
// Each link runs each engine on its own thread and I/O loop, as two peer
// processes do; each of their iterations also makes a plain copy of the same
// size and reports the link's speed as a share of it (copy_pct).
// Counters: process CPU seconds per run (cpu_s; both threads of a copy or a
// transfer) and, for UDP, the share of resent chunks (redRate).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/loopback.h"
#include "ppn/ppn_control/testing/engine_test_util.h"
#include "tools/standin/ppn_relay.h"

namespace {

using ppn::testing::kLoopback;
using ppn::testing::Pattern;
using ppn::testing::RunUntil;
using ppn::testing::TestEngine;

constexpr uint64_t kTcpBytes = 256ull << 20;
constexpr uint64_t kRelayBytes = 64ull << 20;
constexpr uint64_t kUdpBytes = 64ull << 20;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const Pattern& SharedPattern() {
  static Pattern pattern;
  return pattern;
}

void ReportCpu(benchmark::State& state, double cpu) {
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// A plain copy of |total| bytes of the pattern over a fresh loopback TCP
// connection: 64 KiB writes, a reader thread with a 64 KiB buffer that
// answers one byte at the end. Wall and CPU seconds of the copy alone
// (connection set-up excluded); false when it failed.
bool PlainTcpCopy(uint64_t total, double* seconds, double* cpu) {
  uint16_t port = 0;
  int lfd = qbase::testing::ListenLoopback(&port, 1);
  if (lfd < 0) return false;
  std::thread sink([lfd, total] {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<char> buf(65536);
    uint64_t got = 0;
    for (;;) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
      if (got >= total) {
        got -= total;
        send(fd, "!", 1, MSG_NOSIGNAL);
      }
    }
    close(fd);
  });
  int fd = qbase::testing::ConnectLoopback(port);
  bool ok = fd >= 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  for (uint64_t sent = 0; ok && sent < total;) {
    size_t run = 0;
    const char* data = SharedPattern().At(sent, &run);
    run = std::min<uint64_t>({run, 65536, total - sent});
    const ssize_t n = send(fd, data, run, MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else sent += static_cast<uint64_t>(n);
  }
  char done;
  ok = ok && recv(fd, &done, 1, 0) == 1;
  *cpu = CpuSeconds() - cpu_start;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (fd >= 0) close(fd);
  sink.join();
  close(lfd);
  return ok;
}

void BM_PpnBaselineTcpCopy(benchmark::State& state) {
  const uint64_t total = static_cast<uint64_t>(state.range(0)) << 20;
  double cpu = 0;
  for (auto _ : state) {
    double seconds = 0, copy_cpu = 0;
    if (!PlainTcpCopy(total, &seconds, &copy_cpu)) {
      state.SkipWithError("copy failed");
      return;
    }
    state.SetIterationTime(seconds);
    cpu += copy_cpu;
  }
  ReportCpu(state, cpu);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PpnBaselineTcpCopy)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// One transfer of |total| bytes from engine a to engine b, sessions set
// by hand, each engine on its own thread with its own I/O loop. Wall seconds
// from the connect until the sender's link closed after the receiver's
// finish, CPU seconds of the process over the same span; false when it
// failed.
bool TransferOnTwoThreads(uint32_t strategy, uint64_t total, uint16_t relay_port, double* seconds,
                          double* cpu) {
  TestEngine* engines[2] = {nullptr, nullptr};
  bool ok[2] = {false, false};
  // 1: both engines exist; 2: both sessions are set; 3: the receiver is ready.
  std::barrier<> step(2);
  std::chrono::steady_clock::time_point start, end;
  double cpu_start = 0, cpu_end = 0;
  auto peer = [&](int self) {
    qbase::IOMessageLoop loop;
    TestEngine engine(self == 0 ? "bench-a" : "bench-b", &SharedPattern());
    engines[self] = &engine;
    step.arrive_and_wait();
    const bool ready = engines[0]->ok && engines[1]->ok;
    qbase::scoped_refptr<ppn::SessionData> session;
    if (ready) {
      ppn::testing::TestNotify* notify = engine.notify.get();
      if (self == 0) {
        notify->total = total;
        if (strategy == ppn::kConnectRelayByHost) {
          // 500 full packets a call: the last one is acknowledged at once,
          // which is what reopens a relay link's window without the
          // one-second timer.
          notify->send_piece = 500 * 16384;
          notify->exact_pieces = true;
        }
      } else {
        notify->expect = total;
      }
      const uint32_t passive = strategy == ppn::kDirectActive ? ppn::kDirectPassive : strategy;
      session = engine.AddSession("bench", self == 0 ? strategy : passive, engines[1 - self]);
      session->host_ip = kLoopback;
      session->host_port = relay_port;
    }
    step.arrive_and_wait();
    if (ready && self == 1) engine.control->onReadyForConnect(session.get(), "");
    step.arrive_and_wait();
    if (!ready) return;
    if (self == 0) {
      cpu_start = CpuSeconds();
      start = std::chrono::steady_clock::now();
      engine.control->onReadyForConnect(session.get(), "");
    }
    ok[self] = RunUntil([&] { return engine.notify->Closed(); }, std::chrono::minutes(10));
    if (self == 0) {
      end = std::chrono::steady_clock::now();
      cpu_end = CpuSeconds();
    }
    ok[self] = ok[self] && (self == 0 || (engine.notify->received == total && !engine.notify->corrupt));
  };
  std::thread receiver(peer, 1);
  peer(0);
  receiver.join();
  *seconds = std::chrono::duration<double>(end - start).count();
  *cpu = cpu_end - cpu_start;
  return ok[0] && ok[1];
}

// The share of resent chunks from the UDP link's closing summary (the log
// shows its tabs as "\t"), or a negative number when there is none.
double RedRate(const std::string& log) {
  const size_t at = log.find("redRate");
  if (at == std::string::npos) return -1;
  const size_t equals = log.find("= ", at);
  return equals == std::string::npos ? -1 : atof(log.c_str() + equals + 2);
}

// A link's transfers, each beside a plain copy of the same size.
void RunLink(benchmark::State& state, uint32_t strategy, uint64_t total, uint16_t relay_port) {
  double cpu = 0, link_seconds = 0, copy_seconds = 0, red_rate = 0;
  int red_rates = 0;
  for (auto _ : state) {
    double seconds = 0, used = 0, copy = 0, copy_cpu = 0;
    if (!PlainTcpCopy(total, &copy, &copy_cpu)) {
      state.SkipWithError("copy failed");
      return;
    }
    std::unique_ptr<ppn::testing::LogCapture> log;
    if (strategy == ppn::kDirectUDP) log = std::make_unique<ppn::testing::LogCapture>();
    if (!TransferOnTwoThreads(strategy, total, relay_port, &seconds, &used)) {
      state.SkipWithError("transfer failed");
      return;
    }
    if (log && RedRate(log->Text()) >= 0) {
      red_rate += RedRate(log->Text());
      ++red_rates;
    }
    state.SetIterationTime(seconds);
    cpu += used;
    link_seconds += seconds;
    copy_seconds += copy;
  }
  ReportCpu(state, cpu);
  // The link's speed as a share of the plain copy's, in per cent.
  state.counters["copy_pct"] = link_seconds > 0 ? 100.0 * copy_seconds / link_seconds : 0;
  if (red_rates > 0) state.counters["redRate"] = red_rate / red_rates;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_PpnDirectTcp256MiB(benchmark::State& state) { RunLink(state, ppn::kDirectActive, kTcpBytes, 0); }
BENCHMARK(BM_PpnDirectTcp256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_PpnRelay64MiB(benchmark::State& state) {
  standin::PpnRelay relay;
  std::string error;
  if (!relay.Start(standin::PpnRelayOptions(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  relay.recorder().SetEnabled(false);  // no recording in bulk runs
  RunLink(state, ppn::kConnectRelayByHost, kRelayBytes, relay.port());
  relay.Stop();
}
BENCHMARK(BM_PpnRelay64MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Baseline: 1 KiB datagrams, each acknowledged by the reader thread with
// its 4-byte sequence number, at most 100 unacknowledged.
void BM_PpnBaselineUdpAcked64MiB(benchmark::State& state) {
  const uint64_t packets = kUdpBytes / 1024;
  auto make = [](uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = qbase::testing::LoopbackAddress(0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
  };
  uint16_t sport = 0, rport = 0;
  int sfd = make(&sport), rfd = make(&rport);
  timeval tv{1, 0};
  const int buffer = 1 << 20;
  for (int fd : {sfd, rfd}) {
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  }
  double cpu = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    std::thread reader([&] {
      char buf[2048];
      sockaddr_in to = qbase::testing::LoopbackAddress(sport);
      for (uint64_t got = 0; got < packets;) {
        const ssize_t n = recv(rfd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        ++got;
        sendto(rfd, buf, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      }
    });
    sockaddr_in to = qbase::testing::LoopbackAddress(rport);
    uint64_t sent = 0, acked = 0;
    char ack[16];
    while (acked < packets) {
      while (sent < packets && sent - acked < 100) {
        size_t run = 0;
        const char* data = SharedPattern().At(sent * 1024, &run);
        std::string datagram(data, std::min<size_t>(run, 1024));
        datagram.resize(1024, 'p');
        memcpy(&datagram[0], &sent, 4);
        sendto(sfd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ++sent;
      }
      if (recv(sfd, ack, sizeof(ack), 0) <= 0) break;
      ++acked;
    }
    reader.join();
    cpu += CpuSeconds() - start;
    if (acked < packets) state.SkipWithError("datagrams were lost");
  }
  ReportCpu(state, cpu);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUdpBytes));
  close(sfd);
  close(rfd);
}
BENCHMARK(BM_PpnBaselineUdpAcked64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PpnUdp64MiB(benchmark::State& state) { RunLink(state, ppn::kDirectUDP, kUdpBytes, 0); }
BENCHMARK(BM_PpnUdp64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
