// A link server for tests and benchmarks that pushes faster than any client
// handles: it keys one client's connection as the stand-in does (the
// stand-in's codec and ciphers), then, once told to, writes the frames its
// maker gives as fast as the client's socket takes them. It answers each
// request of the client of service 50, command 3 with the text "pong" under
// the request's serial, next after the frame it is writing (or, made with
// Answer::kAfterFlood, after the last frame); other requests go to the
// answerer it was made with, if any, which may answer them at once;
// everything else the client sends is read and dropped. It holds one frame
// at a time, so a process's heap shows what the client holds.
//
//   FloodLinkServer server(1000, [](size_t i) { standin::Frame f; ...; return f; });
//   link->Connect("127.0.0.1", server.port());
//   server.Flood();
//   server.WaitHeldBack();   // the client stopped taking bytes
//
// A flood may also go in bursts: Flood(n) lets the first n frames go, a
// later Flood(m) the next ones up to m.
//
// Threads: the server runs on a thread of its own; every method may be
// called from any thread. The destructor stops and joins it.
#ifndef BIZ_CORE_TESTING_FLOOD_LINK_SERVER_H_
#define BIZ_CORE_TESTING_FLOOD_LINK_SERVER_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/loopback.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/vela.h"
#include "tools/standin/crypto.h"
#include "tools/standin/wire.h"

namespace zem_test {

class FloodLinkServer {
 public:
  using MakeFrame = std::function<standin::Frame(size_t index)>;
  enum class Answer { kAtOnce, kAfterFlood };
  // Gets each request of the client other than 50/3, on the server's
  // thread; true with |answer| set sends it next, under the request's serial.
  using Answerer = std::function<bool(const standin::Frame& request, standin::Frame* answer)>;

  // |frames| frames, frame i made by |make| when its turn comes, packed with
  // |compression|.
  FloodLinkServer(size_t frames, MakeFrame make,
                  standin::Compression compression = standin::Compression::kAuto,
                  Answer answer = Answer::kAtOnce, Answerer answerer = nullptr)
      : frames_(frames),
        make_(std::move(make)),
        compression_(compression),
        answer_(answer),
        answerer_(std::move(answerer)) {
    listen_fd_ = qbase::testing::ListenLoopback(&port_, 1);
    thread_ = std::thread([this] { Run(); });
  }
  ~FloodLinkServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    thread_.join();
    if (fd_ >= 0) close(fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  FloodLinkServer(const FloodLinkServer&) = delete;
  FloodLinkServer& operator=(const FloodLinkServer&) = delete;

  uint16_t port() const { return port_; }

  // Starts writing the frames (once the client is keyed), up to |frames|
  // of them in all (every frame when more); a later call lets more go.
  void Flood(size_t frames = SIZE_MAX) {
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
    limit_ = std::max(limit_, frames);
  }
  // Waits up to |timeout| until the client's requests of service 50,
  // command 3 read so far number |n|; true when they do.
  bool WaitForRequests(size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_read_ >= n; });
  }
  // How long the client may take nothing, with bytes still to write, before
  // the server counts itself held back (a second unless set before Flood).
  void set_stall(std::chrono::milliseconds stall) {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = stall;
  }
  // Waits up to |timeout| until every frame is written, or until the client
  // took nothing for the stall time with bytes still to write. True when it
  // held the server back so.
  bool WaitHeldBack(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return held_back_ || pushed_ == frames_; });
    return held_back_ && pushed_ < frames_;
  }
  // Frames written whole so far.
  size_t pushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushed_;
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  static uint32_t LengthWord(const std::string& head) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(head[i]);
    return n;
  }

  // Accepts the client and answers its key exchange in clear.
  bool Key() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    fd_ = accept(listen_fd_, nullptr, nullptr);
    std::string head, rest;
    if (fd_ < 0 || !qbase::testing::ReadExactly(fd_, 4, &head)) return false;
    const uint32_t length = LengthWord(head);
    if (length < 4 || !qbase::testing::ReadExactly(fd_, length - 4, &rest)) return false;
    standin::Frame exchange;
    size_t used = 0;
    const std::string packet = head + rest;
    if (standin::DecodeFrame(packet.data(), packet.size(), &exchange, &used) != standin::DecodeStatus::kOk)
      return false;
    standin::Reader r(exchange.body);
    std::string name, modulus, sealed;
    uint32_t constant = 0;
    if (!r.VarStr(&name) || !r.U32(&constant) || !r.VarStr(&modulus)) return false;
    const std::string key = standin::RandomBytes(16);
    const size_t block_size = standin::RsaModulusBytes(modulus);
    if (key.size() != 16 || block_size < 64) return false;
    const std::string block = std::string(block_size - key.size(), '\0') + key;
    if (!standin::RsaPublicEncryptRaw(modulus, block, &sealed, nullptr)) return false;
    standin::Frame answer;
    answer.service = 1;
    answer.command = 3;
    answer.serial = exchange.serial;
    standin::Writer(&answer.body).VarStr(sealed);
    if (!qbase::testing::SendAll(fd_, standin::EncodeFrame(answer, standin::Compression::kNever)))
      return false;
    tx_.SetKey(key);
    rx_.SetKey(key);
    return fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK) == 0;
  }

  // The next bytes to write, enciphered: an answer, else a frame let go;
  // "" when there is neither.
  std::string Next(size_t* index) {
    standin::Frame f;
    const bool answer_now = answer_ == Answer::kAtOnce || *index >= frames_;
    size_t limit = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      limit = limit_;
    }
    if (!answers_.empty()) {
      f = std::move(answers_.front());
      answers_.erase(answers_.begin());
    } else if (!requests_.empty() && answer_now) {
      f.service = 50;
      f.command = 3;
      f.serial = requests_.front();
      requests_.erase(requests_.begin());
      standin::Writer(&f.body).VarStr("pong");
    } else if (*index < frames_ && *index < limit) {
      f = make_((*index)++);
    } else {
      return std::string();
    }
    std::string bytes = standin::EncodeFrame(f, compression_);
    tx_.Apply(&bytes);
    return bytes;
  }

  // What the client sent: requests of 50/3 are noted for an answer, the
  // answerer's answers to the others queued.
  void Take(const char* data, size_t size) {
    std::string chunk(data, size);
    rx_.Apply(&chunk);
    in_ += chunk;
    standin::Frame f;
    size_t used = 0;
    while (standin::DecodeFrame(in_.data(), in_.size(), &f, &used) == standin::DecodeStatus::kOk) {
      standin::Frame answer;
      if (f.service == 50 && f.command == 3) {
        requests_.push_back(f.serial);
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_read_;
        cv_.notify_all();
      } else if (answerer_ && answerer_(f, &answer)) {
        answer.serial = f.serial;
        answers_.push_back(std::move(answer));
      }
      in_.erase(0, used);
    }
  }

  void Run() {
    if (!Key()) return;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        if (go_) break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) == 1) {
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
        if (got == 0) return;
        if (got > 0) Take(buffer, static_cast<size_t>(got));
      }
    }
    std::chrono::milliseconds stall{1000};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stall = stall_;
    }
    size_t index = 0;
    std::string out;
    size_t out_pos = 0;
    // Since when the bytes in |out| wait for room.
    auto waiting_since = std::chrono::steady_clock::now();
    while (!Stopping()) {
      if (out_pos == out.size()) {
        out = Next(&index);
        out_pos = 0;
        waiting_since = std::chrono::steady_clock::now();
      }
      // Short slices, so that the destructor's stop is seen soon.
      pollfd p{fd_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      const int ready = poll(&p, 1, 20);
      if (!out.empty() && !(ready > 0 && (p.revents & POLLOUT)) &&
          std::chrono::steady_clock::now() - waiting_since >= stall) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_back_ = true;
        cv_.notify_all();
      }
      if (ready <= 0) continue;
      if (p.revents & POLLIN) {
        char buffer[65536];
        const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
        if (got == 0) return;
        if (got > 0) Take(buffer, static_cast<size_t>(got));
      }
      if ((p.revents & POLLOUT) && out_pos < out.size()) {
        const ssize_t sent = send(fd_, out.data() + out_pos, out.size() - out_pos, MSG_NOSIGNAL);
        if (sent > 0) {
          out_pos += static_cast<size_t>(sent);
          waiting_since = std::chrono::steady_clock::now();
        }
        if (out_pos == out.size()) {
          std::lock_guard<std::mutex> lock(mutex_);
          pushed_ = index;
          cv_.notify_all();
        }
      }
    }
  }

  const size_t frames_;
  const MakeFrame make_;
  const standin::Compression compression_;
  const Answer answer_;
  const Answerer answerer_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int fd_ = -1;
  // The server thread's.
  standin::Rc4 tx_, rx_;
  std::string in_;
  std::vector<uint16_t> requests_;
  std::vector<standin::Frame> answers_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool go_ = false;
  size_t limit_ = 0;  // frames let go
  size_t requests_read_ = 0;
  bool stop_ = false;
  bool held_back_ = false;
  size_t pushed_ = 0;
  std::chrono::milliseconds stall_{1000};
  std::thread thread_;
};

// The client's side: connects the link of |vela| (made with InitLink) to
// the server on loopback |port| and waits up to |timeout| for the result;
// true when the link is up. Any thread but the core and link threads (the
// result comes on the core thread).
inline bool ConnectLinkTo(IVela* vela, uint16_t port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto* link = vela->GetService<ILinkService>();
  if (!link) return false;
  struct Result {
    std::mutex mutex;
    std::condition_variable cv;
    int up = -1;
  };
  auto result = std::make_shared<Result>();
  link->SetConnectResultCallback([result](bool ok) {
    std::lock_guard<std::mutex> lock(result->mutex);
    result->up = ok ? 1 : 0;
    result->cv.notify_all();
  });
  link->Connect("127.0.0.1", port);
  std::unique_lock<std::mutex> lock(result->mutex);
  result->cv.wait_for(lock, timeout, [&] { return result->up >= 0; });
  return result->up == 1;
}

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_FLOOD_LINK_SERVER_H_
