// Test and benchmark helpers for the engine: engines on the test thread's I/O loop with
// ephemeral ports and shorter settings, a notify that records events and
// drives a byte-exact transfer, a loss-and-reorder UDP forwarder and a log
// capture. Everything runs on the thread that owns the loop.
#ifndef PPN_PPN_CONTROL_TESTING_ENGINE_TEST_UTIL_H_
#define PPN_PPN_CONTROL_TESTING_ENGINE_TEST_UTIL_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/framework/io_message_loop.h"
#include "base/framework/testing/function_task.h"
#include "base/network/net_address.h"
#include "base/network/nio_base_tcp_libevent.h"
#include "base/network/udp_io.h"
#include "base/util/log.h"
#include "base/util/testing/log_capture.h"
#include "ppn/ppn_control/link/udp_common_io.h"
#include "ppn/ppn_control/ppn_control.h"
#include "ppn/ppn_packets.h"

namespace ppn {
namespace testing {

constexpr uint32_t kLoopback = 0x7F000001;

// Runs the current loop until |done| holds (checked every millisecond) or
// |timeout| passes; true when |done| held.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  qbase::MessageLoop* loop = qbase::MessageLoop::current();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto finished = std::make_shared<bool>(false);
  auto reached = std::make_shared<bool>(false);
  std::function<void()> check;
  auto check_ptr = std::make_shared<std::function<void()>>();
  *check_ptr = [=] {
    if (*finished) return;
    if (done()) *reached = true;
    if (*reached || std::chrono::steady_clock::now() >= deadline) {
      *finished = true;
      qbase::MessageLoop::current()->Quit();
      return;
    }
    loop->PostDelayedTask(qbase::testing::NewTask([check_ptr] { (*check_ptr)(); }), 1);
  };
  loop->PostTask(qbase::testing::NewTask([check_ptr] { (*check_ptr)(); }));
  loop->Run();
  // What was seen counts: the engine's and the stand-ins' threads may move
  // on (a further request, say) between the loop's quit and this line.
  const bool ok = *reached || done();
  *check_ptr = nullptr;
  return ok;
}

// The bytes a transfer carries: a pseudo-random block of prime length read
// round and round, so no piece lines up with the block.
class Pattern {
 public:
  static constexpr size_t kBlock = 1048583;
  Pattern() : block_(kBlock) {
    std::mt19937 random(0x5EED);
    for (char& c : block_) c = static_cast<char>(random());
  }
  // Longest run from |offset| that is contiguous in the block.
  const char* At(uint64_t offset, size_t* length) const {
    const size_t at = offset % kBlock;
    *length = kBlock - at;
    return block_.data() + at;
  }
  bool Matches(uint64_t offset, const char* data, size_t length) const {
    while (length > 0) {
      size_t run = 0;
      const char* expected = At(offset, &run);
      run = std::min(run, length);
      if (memcmp(expected, data, run) != 0) return false;
      offset += run;
      data += run;
      length -= run;
    }
    return true;
  }

 private:
  std::vector<char> block_;
};

// Records events; as sender it pushes |total| bytes of the pattern into the
// control on every send signal, as receiver it drains and checks them and
// calls finish once all arrived. Work runs in tasks, never inside the
// engine's callback.
class TestNotify : public PPNNotify {
 public:
  struct Close {
    uint32_t code;
    std::string text;
    std::string handle;
  };

  TestNotify(const Pattern* pattern) : pattern_(pattern) {}

  void OnRegister(uint32_t code, const std::string& text) override { registers.push_back({code, text, ""}); }
  void OnUnregister(uint32_t code, const std::string& text) override { unregisters.push_back({code, text, ""}); }
  void OnUlpExtendMessage(const std::string& event, const PPNProperty& props) override {
    events.push_back(event);
    if (event == "ulp_extend_message") messages.push_back(props);
  }
  void OnConnect(uint32_t code, const std::string&, const std::string& handle) override {
    ++connects;
    last_connect_code = code;
    ScheduleSend(handle);
  }
  void OnClose(uint32_t code, const std::string& text, const std::string& handle) override {
    closes.push_back(Close{code, text, handle});
  }
  void OnNotifyRecv(const std::string& handle) override {
    ++recv_signals;
    if (recv_posted_ || !control) return;
    recv_posted_ = true;
    qbase::scoped_refptr<TestNotify> self(this);
    qbase::MessageLoop::current()->PostTask(qbase::testing::NewTask([self, handle] { self->Drain(handle); }));
  }
  void OnNotifySend(const std::string& handle) override {
    ++send_signals;
    ScheduleSend(handle);
  }

  void ScheduleSend(const std::string& handle) {
    if (send_posted_ || !control || sent >= total) return;
    send_posted_ = true;
    qbase::scoped_refptr<TestNotify> self(this);
    qbase::MessageLoop::current()->PostTask(qbase::testing::NewTask([self, handle] { self->Push(handle); }));
  }

  void Push(const std::string& handle) {
    send_posted_ = false;
    while (sent < total) {
      size_t run = 0;
      const char* data = pattern_->At(sent, &run);
      const size_t want = static_cast<size_t>(std::min<uint64_t>(total - sent, send_piece));
      if (run < want && exact_pieces) {
        // Whole pieces of the chosen size, even across the block's end.
        scratch_.resize(want);
        for (size_t done = 0; done < want;) {
          size_t part = 0;
          const char* from = pattern_->At(sent + done, &part);
          part = std::min(part, want - done);
          memcpy(&scratch_[done], from, part);
          done += part;
        }
        data = scratch_.data();
      }
      run = std::min(run, want);
      const int n = control->send(handle, data, static_cast<uint32_t>(run));
      if (n <= 0) break;
      sent += static_cast<uint64_t>(n);
    }
  }

  void Drain(const std::string& handle) {
    recv_posted_ = false;
    if (buffer_.empty()) buffer_.resize(1 << 20);
    for (;;) {
      const int n = control->recv(handle, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
      if (n <= 0) break;
      if (!pattern_->Matches(received, buffer_.data(), static_cast<size_t>(n))) corrupt = true;
      received += static_cast<uint64_t>(n);
    }
    if (expect > 0 && received == expect && !finished) {
      finished = true;
      control->finish(handle);
    }
  }

  bool Closed() const { return !closes.empty(); }

  // Sender.
  PPNControlImpl* control = nullptr;
  uint64_t total = 0;
  uint64_t sent = 0;
  uint32_t send_piece = 1 << 20;
  // Every send call carries exactly |send_piece| bytes (copied together
  // where the pattern block wraps).
  bool exact_pieces = false;
  // Receiver.
  uint64_t expect = 0;
  uint64_t received = 0;
  bool corrupt = false;
  bool finished = false;

  int connects = 0;
  uint32_t last_connect_code = 0;
  int send_signals = 0;
  int recv_signals = 0;
  std::vector<Close> closes;
  // OnRegister / OnUnregister (code, text).
  std::vector<Close> registers;
  std::vector<Close> unregisters;
  std::vector<std::string> events;
  std::vector<PPNProperty> messages;

 private:
  const Pattern* pattern_;
  std::vector<char> buffer_;
  std::string scratch_;
  bool send_posted_ = false;
  bool recv_posted_ = false;
};

// A gate's ports for TestEngine: "gate_ip" 127.0.0.1 and the three ports.
inline PPNProperty GateConfig(uint16_t udp, uint16_t tcp, uint16_t fetch) {
  PPNProperty config;
  config.Set("gate_ip", "127.0.0.1");
  config.Set("gate_udp_cmd_port", std::to_string(udp));
  config.Set("gate_tcp_cmd_port", std::to_string(tcp));
  config.Set("gate_tcp_fetch_port", std::to_string(fetch));
  return config;
}

// Short engine settings for tests against a gate (milliseconds).
inline void ShortSettings(Sys* sys, uint32_t unit = 20) {
  sys->udp_register_interval = unit;
  sys->gate_keepalive_interval = 10 * unit;
  sys->gate_keepalive_retry_interval = unit;
  sys->tcp_register_timeout = 50 * unit;
  sys->gate_ack_timeout = 100 * unit;
  sys->udp_detect_interval = unit;
  sys->udp_punch_interval = unit;
  sys->connect_establish_timeout = 100 * unit;
}

// One engine on the current I/O loop, bound to loopback on ephemeral ports.
// Without |config| the gate is a closed port (sessions are then set up by
// hand); |prepare| may change settings before RegisterPPN.
class TestEngine {
 public:
  TestEngine(const std::string& id, const Pattern* pattern, const PPNProperty* config = nullptr,
             const std::function<void(Sys*)>& prepare = nullptr)
      : notify(new TestNotify(pattern)) {
    control = PPNControlImpl::CreateInstance();
    notify->control = control;
    control->sys()->SetLocalIPsForTesting({kLoopback});
    const PPNProperty closed = GateConfig(1, 1, 1);
    ok = control->Initialize(id, config ? *config : closed, qbase::IOMessageLoop::current()->GetEventBase()) == 0;
    Sys* sys = control->sys();
    sys->local_udp_common_port_setting = 0;
    sys->tcp_listen_port = 0;
    sys->udp_detect_port = 0;
    if (prepare) prepare(sys);
    ok = ok && control->RegisterPPN(notify.get()) == 0 && udp_port() != 0 && tcp_port() != 0;
  }
  ~TestEngine() { PPNControlImpl::ReleaseInstance(control); }

  Sys* sys() { return control->sys(); }
  uint16_t tcp_port() { return sys()->local_tcp_listen_addrs.empty() ? 0 : sys()->local_tcp_listen_addrs.front().port; }
  uint16_t udp_port() { return sys()->local_udp_common_port; }

  // A session for |handle| towards |peer| with |strategy|, as the fetch link
  // would leave it, registered with this engine's notify.
  qbase::scoped_refptr<SessionData> AddSession(const std::string& handle, uint32_t strategy, TestEngine* peer) {
    qbase::scoped_refptr<SessionData> session(new SessionData(handle, FILE, strategy));
    if (peer) {
      session->peer_ppnid = peer->sys()->ppnid;
      session->peer_props.Set("ppnid", peer->sys()->ppnid);
      session->peer_props.Set("client_em", std::to_string(peer->sys()->offered_method));
      session->peer_props.Set("client_pubkey", peer->sys()->offered_pubkey);
      session->peer_ip = kLoopback;
      session->peer_port = peer->tcp_port();
      session->peer_udp_ip = kLoopback;
      session->peer_udp_port = peer->udp_port();
    }
    sys()->sessions[handle] = session;
    sys()->dispatcher.Register(handle, notify.get());
    return session;
  }

  PPNControlImpl* control;
  qbase::scoped_refptr<TestNotify> notify;
  // Initialized and bound.
  bool ok = false;
};

// Forwards datagrams between two engines through two sockets of its own,
// dropping and reordering some: A talks to side A, B to side B. A rule, when
// set, decides first for every datagram by its side and command.
class UdpForwarder {
 public:
  enum Verdict { kPass, kDrop, kHold };

  UdpForwarder(double loss, double reorder, uint32_t seed = 7)
      : random_(seed), loss_(loss), reorder_(reorder) {
    event_base* base = qbase::IOMessageLoop::current()->GetEventBase();
    for (int i = 0; i < 2; ++i) {
      sides_[i].forwarder = this;
      sides_[i].index = i;
      sides_[i].io = new qbase::UdpIO<Side>(&sides_[i], base, 0, "127.0.0.1");
    }
  }
  ~UdpForwarder() {
    *alive_ = false;
    for (Side& side : sides_) side.io->Detach();
  }

  uint16_t port(int side) const { return sides_[side].io->GetLocalPort(); }
  // Where each side sends what it receives: the other engine.
  void SetTargets(uint16_t engine_a_port, uint16_t engine_b_port) {
    sides_[0].target = engine_b_port;
    sides_[1].target = engine_a_port;
  }

  // Sends what the rule held, in arrival order.
  void ReleaseHeld() {
    std::vector<std::pair<int, std::string>> batch;
    batch.swap(held_);
    for (auto& [from, datagram] : batch) {
      sides_[1 - from].io->Write(kLoopback, sides_[from].target, datagram.data(), datagram.size());
      ++forwarded;
    }
  }

  // |from| is 0 for what A sent, 1 for what B sent.
  std::function<Verdict(int from, uint16_t command)> rule;
  uint64_t forwarded = 0, dropped = 0, reordered = 0;

 private:
  struct Side {
    UdpForwarder* forwarder = nullptr;
    int index = 0;
    uint16_t target = 0;
    qbase::scoped_refptr<qbase::UdpIO<Side>> io;
    std::string held;
    uint64_t generation = 0;
    void OnPacket(uint32_t, uint16_t, const char* data, size_t length) {
      forwarder->Forward(index, std::string(data, length));
    }
  };

  void Forward(int from, std::string datagram) {
    Side& in = sides_[from];
    Side& out = sides_[1 - from];
    if (rule) {
      Header header;
      try {
        header.unmarshal(qbase::Unpack(datagram.data(), datagram.size()));
      } catch (const qbase::NException&) {
      }
      const Verdict verdict = rule(from, header.command);
      if (verdict == kDrop) {
        ++dropped;
        return;
      }
      if (verdict == kHold) {
        held_.emplace_back(from, std::move(datagram));
        return;
      }
    }
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    if (coin(random_) < loss_) {
      ++dropped;
      return;
    }
    // Hold one back and let the next overtake it (or let it go after a
    // millisecond when nothing follows).
    if (in.held.empty() && coin(random_) < reorder_) {
      in.held = std::move(datagram);
      ++reordered;
      const uint64_t generation = ++in.generation;
      Side* side = &in;
      qbase::MessageLoop::current()->PostDelayedTask(qbase::testing::NewTask([this, side, generation, alive = alive_] {
        if (*alive && side->generation == generation) Release(*side);
      }), 1);
      return;
    }
    out.io->Write(kLoopback, in.target, datagram.data(), datagram.size());
    ++forwarded;
    Release(in);
  }

  void Release(Side& in) {
    if (in.held.empty()) return;
    Side& out = sides_[1 - in.index];
    out.io->Write(kLoopback, in.target, in.held.data(), in.held.size());
    in.held.clear();
    ++in.generation;
    ++forwarded;
  }

  Side sides_[2];
  std::vector<std::pair<int, std::string>> held_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mt19937 random_;
  double loss_;
  double reorder_;
};

// A TCP peer driven by the test: it accepts one connection (or connects
// out), collects the frames it is sent and writes frames packed by hand.
class RawPeer : public qbase::NIOServerAbleInterface, public qbase::NIOClientInterface {
 public:
  RawPeer() : base_(qbase::IOMessageLoop::current()->GetEventBase()), server_(base_, 0, "127.0.0.1") {
    server_.Listen(5);
    server_.SetHandler(this);
  }
  uint16_t port() const { return server_.GetLocalPort(); }
  void ConnectTo(uint16_t port) {
    client_ = std::make_unique<qbase::TcpClient>(base_);
    client_->SetHandler(this);
    client_->Connect("127.0.0.1", port);
  }
  void OnAccept(int sock) override {
    accepted_ = std::make_unique<qbase::TcpConnection>(sock, base_);
    accepted_->SetHandler(this);
  }
  void OnConnect() override { connected = true; }
  void OnOutput() override {}
  void OnClose() override { closed = true; }
  void OnInput() override {
    char buffer[65536];
    for (;;) {
      const int n = accepted_ ? accepted_->Read(buffer, sizeof(buffer)) : client_->Read(buffer, sizeof(buffer));
      if (n <= 0) break;
      input_.append(buffer, n);
    }
    for (;;) {
      size_t size = input_.size(), body_length = 0;
      Header header;
      if (!ParsePacket(input_.data(), &size, &header, &body_length)) break;
      commands.push_back(header.command);
      frames.push_back(input_.substr(0, size));
      input_.erase(0, size);
      if (header.command == kCmdHandshake && answer_handshake) Send(kCmdHandshakeAck, HandShakeAck());
    }
  }
  void Send(uint16_t command, const qbase::Marshallable& body) {
    Header header(command, "raw", "");
    std::string frame;
    if (!PackPacket(&frame, sys_.cipher.get(), method, key, header, body)) return;
    if (accepted_) {
      accepted_->Write(frame.data(), frame.size());
    } else {
      client_->Write(frame.data(), frame.size());
    }
  }
  // Resets the connection (RST) instead of closing it in order.
  void Abort() {
    const int fd = accepted_ ? accepted_->GetSocket() : client_ ? client_->GetSocket() : -1;
    const linger reset{1, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    accepted_.reset();
    client_.reset();
  }
  bool Got(uint16_t command) const { return Count(command) > 0; }
  size_t Count(uint16_t command) const {
    size_t n = 0;
    for (uint16_t c : commands) n += c == command;
    return n;
  }

  bool answer_handshake = false;
  int method = 0;
  std::string key;
  bool connected = false;
  bool closed = false;
  std::vector<uint16_t> commands;
  // Every frame received, whole.
  std::vector<std::string> frames;

 private:
  Sys sys_;
  event_base* base_;
  qbase::TcpServer server_;
  std::unique_ptr<qbase::TcpConnection> accepted_;
  std::unique_ptr<qbase::TcpClient> client_;
  std::string input_;
};

// Shared with the other layers' tests.
using qbase::testing::LogCapture;

}  // namespace testing
}  // namespace ppn

#endif  // PPN_PPN_CONTROL_TESTING_ENGINE_TEST_UTIL_H_
