// The encrypted link to the stand-in server on loopback beside plain TCP
// doing the same exchanges. Compare BM_LinkSocket_RoundTrip with
// BM_LinkSocketBaseline_TcpRoundTrip (frames per second) and BM_LinkSocket_Bulk with
// BM_LinkSocketBaseline_TcpBulk (bytes per second).
//
// Round trip: one small request, wait for its answer (the stand-in answers a
// request it does not serve at once). Bulk: 64 frames of 16 KiB (/0 random,
// incompressible bytes; /1 text), then one small request whose answer shows
// the server has taken them all. The link side includes framing, the zlib
// attempt on large frames, RC4 both ways and the stand-in's own decoding.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "base/network/testing/loopback.h"
#include "base/util/log.h"
#include "biz/core/link_socket.h"
#include "biz/protocol/linkframe.h"
#include "tools/standin/standin.h"

namespace {

constexpr uint16_t kService = 50;
constexpr int kBulkFrames = 64;
constexpr size_t kBulkFrameBytes = 16 * 1024;

class TextBody : public qbase::Marshallable {
 public:
  explicit TextBody(const std::string& text) : text_(text) {}
  void marshal(qbase::Pack& pk) const override { pk.push(text_.data(), text_.size()); }
  void unmarshal(const qbase::Unpack&) override {}

 private:
  const std::string& text_;
};

// Counts answers; waits for a given number.
class Answers : public ILinkSocketCallback {
 public:
  void OnConnected(int) override {}
  void OnClosed(int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  void OnPacket(const qbase::Unpack&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  void OnPacketError() override {}
  bool WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= n || closed_; });
    return count_ >= n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  bool closed_ = false;
};

struct LinkRig {
  standin::Standin server;
  Answers answers;
  LinkSocket socket;
  uint64_t sent = 0;
  uint16_t serial = 0;

  bool Start() {
    qbase::SetLogLevel(qbase::kLogError);
    std::string error;
    if (!server.Start(standin::StandinOptions(), &error)) return false;
    server.link().SetRecording(false);
    socket.Init("bench@test.zem", nullptr);
    socket.SetCallback(&answers);
    socket.Connect("127.0.0.1", server.link_port(), 10);
    return RoundTrip();
  }
  void Send(const std::string& body) {
    LinkFrame frame(kService, 3);
    frame.serial_ = ++serial;
    socket.Send(frame, TextBody(body));
  }
  bool RoundTrip() {
    Send("ping");
    return answers.WaitFor(++sent);
  }
  ~LinkRig() { socket.ClearCallback(); }
};

std::string RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string TextBytes(size_t n) {
  static const char kWords[] = "the quick brown fox meets the team at noon for the weekly sync ";
  std::string out;
  while (out.size() < n) out += kWords;
  out.resize(n);
  return out;
}

// A plain TCP peer on loopback: a thread per connection that reads a uint32
// length and that many bytes, then answers one byte.
class PlainServer {
 public:
  PlainServer() {
    listen_fd_ = qbase::testing::ListenLoopback(&port_, 4);
    thread_ = std::thread([this] {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::string buffer(1 << 20, '\0');
      for (;;) {
        uint32_t length = 0;
        if (!ReadAll(fd, &length, 4)) break;
        while (length > 0) {
          size_t want = std::min<size_t>(length, buffer.size());
          if (!ReadAll(fd, buffer.data(), want)) break;
          length -= static_cast<uint32_t>(want);
        }
        if (send(fd, "k", 1, MSG_NOSIGNAL) != 1) break;
      }
      close(fd);
    });
  }
  ~PlainServer() {
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

  static bool ReadAll(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
      ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

struct PlainClient {
  int fd = -1;
  explicit PlainClient(uint16_t port) {
    fd = qbase::testing::ConnectLoopback(port, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~PlainClient() { close(fd); }
  bool Exchange(const std::string& message) {
    uint32_t length = static_cast<uint32_t>(message.size());
    std::string packet(reinterpret_cast<const char*>(&length), 4);
    packet += message;
    size_t sent = 0;
    while (sent < packet.size()) {
      ssize_t n = send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    char ack;
    return PlainServer::ReadAll(fd, &ack, 1);
  }
};

void BM_LinkSocket_RoundTrip(benchmark::State& state) {
  LinkRig rig;
  if (!rig.Start()) {
    state.SkipWithError("the link to the stand-in did not come up");
    return;
  }
  for (auto _ : state) {
    if (!rig.RoundTrip()) {
      state.SkipWithError("link closed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LinkSocketBaseline_TcpRoundTrip(benchmark::State& state) {
  PlainServer server;
  PlainClient client(server.port());
  const std::string message(24, 'p');  // about the size of the link's small frame
  for (auto _ : state) {
    if (!client.Exchange(message)) {
      state.SkipWithError("plain exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LinkSocket_Bulk(benchmark::State& state) {
  LinkRig rig;
  if (!rig.Start()) {
    state.SkipWithError("the link to the stand-in did not come up");
    return;
  }
  // 0: random bytes (zlib gains nothing), 1: text (compresses well).
  const std::string chunk =
      state.range(0) == 0 ? RandomBytes(kBulkFrameBytes) : TextBytes(kBulkFrameBytes);
  for (auto _ : state) {
    for (int i = 0; i < kBulkFrames; ++i) {
      rig.Send(chunk);
      ++rig.sent;  // every request is answered
    }
    if (!rig.RoundTrip()) {
      state.SkipWithError("link closed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBulkFrames * kBulkFrameBytes);
}

void BM_LinkSocketBaseline_TcpBulk(benchmark::State& state) {
  PlainServer server;
  PlainClient client(server.port());
  const std::string block = RandomBytes(kBulkFrames * kBulkFrameBytes);
  for (auto _ : state) {
    if (!client.Exchange(block)) {
      state.SkipWithError("plain exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBulkFrames * kBulkFrameBytes);
}

BENCHMARK(BM_LinkSocket_RoundTrip)->UseRealTime();
BENCHMARK(BM_LinkSocketBaseline_TcpRoundTrip)->UseRealTime();
BENCHMARK(BM_LinkSocket_Bulk)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_LinkSocketBaseline_TcpBulk)->UseRealTime();

}  // namespace
