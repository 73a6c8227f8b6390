// Stand-in relay on loopback: 256 MiB of file data (16,384 file-data frames
// of 16 KiB, as the engine sends them) from one raw client through the relay
// to another. Its baseline is the plain loopback socket copy of the same
// number of bytes in the same binary (BM_PlainLoopbackCopy256MiB, run with
// --benchmark_filter='Relay256|PlainLoopbackCopy256'). The relay should not
// be what limits the engine's relayed transfer figure.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tools/standin/ppn_relay.h"
#include "tools/standin/testing/raw_ppn_client.h"

namespace {

using standin_test::PropsBytes;
using standin_test::PutLe;
using standin_test::RawPpnFrame;
using standin_test::RawTcp;
using standin_test::VarStr;

constexpr size_t kTotal = 256u << 20;
constexpr size_t kPiece = 16384;

const std::string& DataFrame() {
  static const std::string frame = [] {
    std::string body = VarStr("bench-handle");
    PutLe(&body, 1, 4);
    std::string data(kPiece, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    body += VarStr(data);
    return RawPpnFrame(501, "alice", "bob", 0, "", body);
  }();
  return frame;
}

// Sends |count| frames on |from| (a thread) and reads them all on |to_fd|.
bool Pump(RawTcp* from, int to_fd, size_t count) {
  const std::string& frame = DataFrame();
  std::thread sender([&] {
    std::string batch;
    for (int i = 0; i < 16; ++i) batch += frame;  // fewer system calls, same bytes
    for (size_t sent = 0; sent < count; sent += 16) from->Send(batch);
  });
  size_t want = count * frame.size(), got = 0;
  std::vector<char> buf(1 << 20);
  while (got < want) {
    ssize_t n = recv(to_fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  sender.join();
  return got == want;
}

void BM_StandinRelay256MiB(benchmark::State& state) {
  standin::PpnRelay relay;
  std::string error;
  if (!relay.Start({}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  relay.recorder().SetEnabled(false);
  const size_t count = kTotal / kPiece;
  for (auto _ : state) {
    state.PauseTiming();
    RawTcp a(relay.port()), b(relay.port());
    std::string reply;
    bool joined =
        a.Send(RawPpnFrame(401, "alice", "", 0, "",
                           PropsBytes({}) + VarStr("alice") + VarStr("bench-handle"))) &&
        a.ReadFrame(&reply, std::chrono::seconds(5)) &&
        b.Send(RawPpnFrame(401, "bob", "", 0, "",
                           PropsBytes({}) + VarStr("bob") + VarStr("bench-handle"))) &&
        b.ReadFrame(&reply, std::chrono::seconds(5));
    state.ResumeTiming();
    if (!joined || !Pump(&a, b.fd(), count)) {
      state.SkipWithError("relay transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  relay.Stop();
}
BENCHMARK(BM_StandinRelay256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
