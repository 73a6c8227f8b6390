// Stand-in file service on loopback: a raw-client upload of 256 MiB
// (preparesend, send, 4,096 chunks of 64 KiB each answered "ok", "finish"
// after the server's MD5 check) beside a plain loopback socket copy of the
// same bytes in 64 KiB writes as the baseline, the protocol's stop-and-wait
// floor (a peer that answers without storing) and one MD5 of the bytes (the
// server must hash them all before "finish"; it hashes and writes on a
// thread of its own while the next chunks arrive).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/network/testing/loopback.h"
#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/file_server.h"
#include "tools/standin/testing/raw_file_client.h"

namespace {

using standin_test::RawFileClient;

constexpr size_t kUploadBytes = 256u << 20;
constexpr size_t kChunk = 65536;
const char kUser[] = "bench@bench.zem";
const char kProduct[] = "vosk.personal";

const std::string& UploadData() {
  static const std::string data = [] {
    std::string s(kUploadBytes, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < s.size(); i += 4) {
      x = x * 1103515245u + 12345;
      memcpy(&s[i], &x, 4);
    }
    return s;
  }();
  return data;
}

void BM_StandinFileUpload256MiB(benchmark::State& state) {
  standin::Accounts accounts;
  accounts.AddAccount(kUser, "pw", 1000);
  standin::FileServer server(&accounts);
  standin::FileServerOptions options;
  options.capacity = 1ull << 30;
  std::string error;
  if (!server.Start("127.0.0.1", 0, options, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  server.SetRecording(false);
  const std::string& data = UploadData();
  const std::string md5 = standin_test::Md5HexOf(data);
  RawFileClient c;
  std::string reply;
  if (!c.Connect(server.port()) ||
      !c.Exchange(standin_test::VerifyStanza(kUser, standin::Md5Hex("pw"), kProduct), &reply) ||
      reply.rfind("<success", 0) != 0) {
    state.SkipWithError("verify failed");
    return;
  }
  for (auto _ : state) {
    if (!c.Exchange(standin_test::PrepareStanza(kProduct, "big.bin", data.size(), md5, "big.bin"),
                    &reply)) {
      state.SkipWithError("preparesend failed");
      return;
    }
    size_t at = reply.find("<uri value='");
    std::string uri = at == std::string::npos ? "" : reply.substr(at + 12, 32);
    std::vector<std::string> replies;
    if (uri.size() != 32 || !c.Upload(uri, data, 0, &replies, nullptr, kChunk) ||
        replies.size() != kUploadBytes / kChunk + 1 || replies.back() != "<iq type='finish'/>") {
      state.SkipWithError("upload failed");
      return;
    }
    state.PauseTiming();
    // Deleted again, so the next round uploads instead of de-duplicating.
    c.Exchange(standin_test::ManageStanza("delete", kProduct, "<file fid='" + uri + "'/>"), &reply);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadBytes);
  c.Close();
  server.Stop();
}
BENCHMARK(BM_StandinFileUpload256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The protocol's own floor: the same frames (transfer header + 64 KiB data
// frame, each pair answered "ok") against a thread that reads them and
// answers at once, with no parsing, storing or hashing. The stand-in's
// figure over this one is what the server itself costs.
void BM_StopAndWaitFloor256MiB(benchmark::State& state) {
  uint16_t port = 0;
  int lfd = qbase::testing::ListenLoopback(&port, 1);
  std::thread peer([lfd] {
    int fd = accept(lfd, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<char> buf(kChunk + 4096);
    const std::string ok = standin_test::Framed("<iq type='ok'/>");
    auto read_frame = [&]() -> bool {
      unsigned char head[4];
      size_t got = 0;
      while (got < 4) {
        ssize_t n = recv(fd, head + got, 4 - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
      }
      size_t want = (size_t{head[0]} << 24) | (size_t{head[1]} << 16) | (size_t{head[2]} << 8) | head[3];
      for (got = 0; got < want;) {
        ssize_t n = recv(fd, buf.data(), std::min(buf.size(), want - got), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
      }
      return true;
    };
    while (read_frame() && read_frame()) send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
    close(fd);
  });
  RawFileClient c;
  const std::string& data = UploadData();
  if (!c.Connect(port)) state.SkipWithError("connect failed");
  const std::string header = standin_test::Framed(standin_test::TransferHeader(std::string(32, 'f')));
  for (auto _ : state) {
    std::string reply;
    for (size_t pos = 0; pos < data.size(); pos += kChunk) {
      if (!c.SendRaw(header) || !c.Send(data.substr(pos, kChunk)) || !c.Recv(&reply)) {
        state.SkipWithError("exchange failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadBytes);
  c.Close();
  peer.join();
  close(lfd);
}
BENCHMARK(BM_StopAndWaitFloor256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What the stand-in cannot go below: one MD5 of the 256 MiB on one core,
// which it must finish before it may answer "finish".
void BM_Md5Of256MiB(benchmark::State& state) {
  const std::string& data = UploadData();
  for (auto _ : state) benchmark::DoNotOptimize(standin_test::Md5HexOf(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadBytes);
}
BENCHMARK(BM_Md5Of256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Baseline: the same bytes through a plain loopback socket in 64 KiB
// writes, read by a thread that answers one byte at the end.
void BM_PlainLoopbackCopy256MiB(benchmark::State& state) {
  uint16_t port = 0;
  int lfd = qbase::testing::ListenLoopback(&port, 1);
  std::thread sink([lfd] {
    int fd = accept(lfd, nullptr, nullptr);
    std::vector<char> buf(kChunk);
    size_t got = 0;
    for (;;) {
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got >= kUploadBytes) {
        got -= kUploadBytes;
        send(fd, "!", 1, MSG_NOSIGNAL);
      }
    }
    close(fd);
  });
  int fd = standin_test::ConnectLoopback(port);
  const std::string& data = UploadData();
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += kChunk) {
      size_t off = 0;
      while (off < kChunk) {
        ssize_t n = send(fd, data.data() + pos + off, kChunk - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    char done;
    if (recv(fd, &done, 1, 0) != 1) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadBytes);
  close(fd);
  sink.join();
  close(lfd);
}
BENCHMARK(BM_PlainLoopbackCopy256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
