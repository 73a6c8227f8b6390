/*
 * Drives a real LinkSocket against a local test server, directly or through real and scripted
 * proxies, and checks what the socket reports to its callback. Each test makes sockets with
 * NewSocket, which wires them to the fixture's Recorder, then calls Connect and Send and waits on
 * the recorded events, comparing the whole list in order. The server records the frames it
 * receives and can be told to split, coalesce, drop, reset or corrupt its answers. This lets the
 * tests cover framing, key exchange, proxy handshakes and each way a link can end. Callbacks
 * arrive on the link thread, so the Recorder guards its list with a mutex and wakes waiters
 * through a condition variable.
 */
#include "biz/core/link_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "biz/core/testing/test_util.h"
#include "biz/protocol/linkframe.h"
#include "tools/standin/standin.h"
#include "tools/standin/wire.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Given to Init, and expected back as the name field of the key exchange frame the server
// receives.
const char kUser[] = "alice@test.zem";
constexpr uint16_t kChatService = 50;  // unknown to the stand-in before login: 401 at once

using zem_test::TextBody;

// Records what the link reports, as text: "connected:0", "closed:1",
// "packet:50/3#7=401", "packet-error".
class Recorder : public ILinkSocketCallback {
 public:
  void OnConnected(int error) override { Add("connected:" + std::to_string(error)); }
  void OnClosed(int reason) override { Add("closed:" + std::to_string(reason)); }
  // The body is read into a local and ignored, so two recorded packets differ only in service,
  // command, serial and error.
  void OnPacket(const qbase::Unpack& packet) override {
    LinkFrame frame;
    std::string body;
    UnpackLinkPacket(packet, &frame, &body);
    Add("packet:" + std::to_string(frame.service_id_) + "/" + std::to_string(frame.command_id_) +
        "#" + std::to_string(frame.serial_) + "=" + std::to_string(frame.error_));
  }
  void OnPacketError() override { Add("packet-error"); }

  // Counts events recorded before the call too, so a caller must Clear first when an earlier step
  // could have produced the same text; returns false on timeout.
  bool WaitFor(const std::string& event, milliseconds timeout = milliseconds(10000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return Count(event) > 0; });
  }
  // Counts all events, not a given one, so it can return on the wrong events; callers then compare
  // the whole list.
  bool WaitForCount(size_t n, milliseconds timeout = milliseconds(10000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t CountOf(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Count(event);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  // Notifies while holding the lock; waiters recheck their predicate under the same mutex, so an
  // event added between a check and a wait is not missed.
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }
  // Caller must hold mutex_; each match adds the bool as 1.
  size_t Count(const std::string& event) const {
    size_t n = 0;
    for (const std::string& e : events_) n += e == event;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Text Recorder writes for an answer to Request, always service 50 and command 3: Reply(9, 7)
// gives "packet:50/3#9=7".
std::string Reply(uint16_t serial, uint16_t code) {
  return "packet:" + std::to_string(kChatService) + "/3#" + std::to_string(serial) + "=" +
         std::to_string(code);
}

class LinkSocketTest : public ::testing::Test {
 protected:
  // Each test gets a freshly started server; a failed start stops the test with the server's
  // message.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(standin::StandinOptions(), &error)) << error;
  }

  // Init and SetCallback both run before the caller's Connect. Every socket reports to the same
  // recorder_, so tests making several sockets Clear it between them. A null proxy connects
  // directly.
  std::unique_ptr<LinkSocket> NewSocket(const ProxyInfo* proxy = nullptr) {
    auto socket = std::make_unique<LinkSocket>();
    socket->Init(kUser, proxy);
    socket->SetCallback(&recorder_);
    return socket;
  }

  // Sends a request of the chat service with |serial|.
  static void Request(LinkSocket* socket, uint16_t serial, const std::string& text = "hello") {
    LinkFrame frame(kChatService, 3);
    frame.serial_ = serial;
    socket->Send(frame, TextBody(text));
  }

  // Error code of the exception Send throws, 0 when it returns.
  static int SendError(LinkSocket* socket, uint16_t serial) {
    // Send refuses by throwing; 0 means the call returned, which covers both a frame sent and one
    // dropped without error.
    try {
      Request(socket, serial);
    } catch (const qbase::NException& e) {
      return e.code();
    }
    return 0;
  }

  static double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  standin::Standin server_;
  Recorder recorder_;
};

// For each route: connect, send a short and a 5000-byte request, then check the replies in order
// and the three frames the server saw.
TEST_F(LinkSocketTest, KeysAndExchangesFramesDirectAndThroughProxies) {
  const uint16_t link_port = server_.link_port();
  // SOCKS4a has no real server here: a scripted one answers and relays.
  proxy_test::ScriptedProxy socks4a(
      [&](int fd) {
        // The script reads exactly the bytes a client must send for this port and host name and
        // replies only when they match; any other request ends the script with false and the
        // connect fails.
        std::string request;
        // The port goes in as two bytes, high byte first: port 0x1F90 gives 0x1F then 0x90.
        std::string want = std::string("\x04\x01", 2) +
                           std::string{static_cast<char>(link_port >> 8),
                                       static_cast<char>(link_port & 0xFF)} +
                           std::string("\x00\x00\x00\x01\x00", 5) + "127.0.0.1" +
                           std::string(1, '\0');
        return qbase::testing::ReadExactly(fd, want.size(), &request) && request == want &&
               qbase::testing::SendAll(fd, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
      },
      link_port);

  // real picks how the proxy runs: a RealProxy kind when 0 or more, -1 for no proxy, -2 for the
  // scripted SOCKS4a above.
  struct Route {
    const char* name;
    int real;  // RealProxy::Kind, or -1
    uint32_t type;
    const char* user;
  } routes[] = {
      {"direct", -1, kProxyNone, ""},
      {"microsocks socks5 user/password", proxy_test::RealProxy::kMicrosocks, kProxySocks5,
       "alice"},
      {"dante socks4", proxy_test::RealProxy::kDante, kProxySocks4, ""},
      {"dante socks5", proxy_test::RealProxy::kDante, kProxySocks5, ""},
      {"tinyproxy http basic", proxy_test::RealProxy::kTinyproxy, kProxyHttp, "alice"},
      {"scripted socks4a", -2, kProxySocks4a, ""},
  };
  // Serials rise across routes (1 and 2, then 3 and 4, and so on), so no two routes use the same
  // serial.
  uint16_t serial = 1;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // Made on every pass, even when unused, so real.Log() can be printed when a connect fails.
    proxy_test::RealProxy real;
    ProxyInfo proxy;
    proxy.type_ = route.type;
    proxy.host_ = "127.0.0.1";
    proxy.user_ = route.user;
    proxy.password_ = "s3cret";
    if (route.real >= 0) {
      std::string error;
      ASSERT_TRUE(real.Start(static_cast<proxy_test::RealProxy::Kind>(route.real), route.user,
                             "s3cret", &error))
          << error;
      proxy.port_ = real.port();
    } else if (route.real == -2) {
      proxy.port_ = socks4a.port();
    }
    // Both the client's events and the server's recorded frames are cleared, so the checks below
    // see only this route.
    recorder_.Clear();
    server_.link().ClearFrames();
    auto socket = NewSocket(route.type == kProxyNone ? nullptr : &proxy);
    // The third argument is the connect timeout in seconds.
    socket->Connect("127.0.0.1", link_port, 10);
    ASSERT_TRUE(recorder_.WaitFor("connected:0"))
        << ::testing::PrintToString(recorder_.Events()) << "\n" << real.Log();
    // A small frame and one large enough to go compressed, both enciphered.
    Request(socket.get(), serial);
    Request(socket.get(), serial + 1, std::string(5000, 'x'));
    // Waiting for the second reply is enough; the list check below also requires the first reply
    // before it.
    ASSERT_TRUE(recorder_.WaitFor(Reply(serial + 1, standin::kResultNotAuthed)));
    EXPECT_EQ((std::vector<std::string>{"connected:0", Reply(serial, standin::kResultNotAuthed),
                                        Reply(serial + 1, standin::kResultNotAuthed)}),
              recorder_.Events());

    // What the server received: the clear key exchange first, then both frames.
    auto frames = server_.link().Frames();
    // The key exchange, sent in clear as service 1 command 3, then the two requests.
    ASSERT_EQ(3u, frames.size());
    standin::Reader key(frames[0].frame.body);
    std::string name, modulus;
    uint32_t constant = 0;
    EXPECT_EQ(1, frames[0].frame.service);
    EXPECT_EQ(3, frames[0].frame.command);
    ASSERT_TRUE(key.VarStr(&name) && key.U32(&constant) && key.VarStr(&modulus));
    EXPECT_EQ(kUser, name);
    EXPECT_EQ(30u, constant);
    EXPECT_EQ(128u, modulus.size());
    // The modulus travels as text of uppercase hex digits only.
    EXPECT_EQ(std::string::npos, modulus.find_first_not_of("0123456789ABCDEF"));
    standin::Reader small(frames[1].frame.body);
    std::string text;
    ASSERT_TRUE(small.VarStr(&text));
    EXPECT_EQ("hello", text);
    // Only the 5000-byte request is marked compressed.
    EXPECT_EQ(standin::kFlagCompressed, frames[2].frame.flags);
    EXPECT_EQ(5002u, frames[2].frame.body.size());
    serial += 2;
  }
}

// The server writes its answers, the key answer included, in 1- or 7-byte pieces, or holds them to
// send several together; the socket must rebuild whole frames and report them in order.
TEST_F(LinkSocketTest, FramesSurviveSplitAndCoalescedWrites) {
  struct Case {
    const char* name;
    size_t split;
    int coalesce_ms;
  } cases[] = {{"one byte per write", 1, 0}, {"seven bytes per write", 7, 0},
               {"coalesced", 0, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are set on every pass, so no case inherits the previous case's settings.
    server_.link().SetSplitWrites(c.split, milliseconds(0));
    server_.link().SetCoalesceWrites(milliseconds(c.coalesce_ms));
    recorder_.Clear();
    auto socket = NewSocket();
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    std::vector<std::string> want = {"connected:0"};
    // Five requests, serials 10 to 14, go out without waiting, so want ends with six entries.
    for (uint16_t serial = 10; serial < 15; ++serial) {
      Request(socket.get(), serial);  // the first one waits for the (split) key answer
      want.push_back(Reply(serial, standin::kResultNotAuthed));
    }
    ASSERT_TRUE(recorder_.WaitForCount(want.size()));
    EXPECT_EQ(want, recorder_.Events());
  }
}

TEST_F(LinkSocketTest, FailureTable) {
  using Action = standin::LinkControl::Action;
  // Builds a server rule for one service and command with the given action and times set to 1.
  auto control = [](uint16_t service, uint16_t command, Action action) {
    standin::LinkControl c;
    c.service = service;
    c.command = command;
    c.action = action;
    c.times = 1;
    return c;
  };

  {
    SCOPED_TRACE("refused: reason 3 exactly once, then Send fails at once");
    recorder_.Clear();
    auto socket = NewSocket();
    // Nothing listens on this port, so the connect fails and the socket reports reason 3 without
    // ever reporting connected.
    socket->Connect("127.0.0.1", qbase::testing::FreeLoopbackPort(), 10);
    ASSERT_TRUE(recorder_.WaitFor("closed:3"));
    auto start = Clock::now();
    // With no key ever set, Send throws kSessionKeyMissingCode; the 5 s bound shows it does not
    // sit out the key wait first.
    EXPECT_EQ(kSessionKeyMissingCode, SendError(socket.get(), 1));
    EXPECT_LT(SecondsSince(start), 5.0);
    // The pause lets a late second report arrive before the list is checked for exactly one event.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(std::vector<std::string>{"closed:3"}, recorder_.Events());
  }
  {
    SCOPED_TRACE("peer closes: reason 1");
    recorder_.Clear();
    auto socket = NewSocket();
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    Request(socket.get(), 1);
    // This reply shows the key exchange finished before the server closes the connection.
    ASSERT_TRUE(recorder_.WaitFor(Reply(1, standin::kResultNotAuthed)));
    server_.link().CloseConnections("");
    ASSERT_TRUE(recorder_.WaitFor("closed:1"));
    // Keyed and then closed: later sends are dropped without an error.
    EXPECT_EQ(0, SendError(socket.get(), 2));
  }
  {
    SCOPED_TRACE("silent server: 5006 after the key wait");
    // The server drops the key exchange frame, so no key answer ever comes.
    server_.link().AddControl(control(1, 3, Action::kDrop));
    recorder_.Clear();
    auto socket = NewSocket();
    // Shortens the key wait to 300 ms, so the failing Send below takes at least that long; 0.29
    // leaves room for clock rounding.
    socket->SetKeyWaitForTesting(qbase::TimeDelta::FromMilliseconds(300));
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    ASSERT_TRUE(recorder_.WaitFor("connected:0"));
    auto start = Clock::now();
    EXPECT_EQ(kSessionKeyMissingCode, SendError(socket.get(), 1));
    EXPECT_GE(SecondsSince(start), 0.29);
  }
  {
    SCOPED_TRACE("wrong first frame: 5006 at once");
    // The server answers the key exchange with a frame that is not the key answer, so Send fails
    // without waiting.
    server_.link().AddControl(control(1, 3, Action::kWrongFrame));
    recorder_.Clear();
    auto socket = NewSocket();
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    ASSERT_TRUE(recorder_.WaitFor("connected:0"));
    auto start = Clock::now();
    EXPECT_EQ(kSessionKeyMissingCode, SendError(socket.get(), 1));
    EXPECT_LT(SecondsSince(start), 5.0);  // well inside the 10 s key wait
  }
  {
    // The server's first frames travel in the same read as its key answer:
    // they are deciphered with the new key, in order, and the link stays up.
    SCOPED_TRACE("frames right behind the key answer");
    // The key answer is followed by three pushed frames of service 50, recorded as command 100,
    // serials 1 to 3, error 200, all ahead of the reply to request 9.
    standin::LinkControl behind = control(1, 3, Action::kAnswer);
    behind.push_service = kChatService;
    behind.pushes_after = 3;
    server_.link().AddControl(behind);
    recorder_.Clear();
    auto socket = NewSocket();
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    Request(socket.get(), 9);
    ASSERT_TRUE(recorder_.WaitFor(Reply(9, standin::kResultNotAuthed)));
    EXPECT_EQ((std::vector<std::string>{"connected:0", "packet:50/100#1=200", "packet:50/100#2=200",
                                        "packet:50/100#3=200", Reply(9, standin::kResultNotAuthed)}),
              recorder_.Events());
  }
  {
    SCOPED_TRACE("bad length word: a packet error, then the link closes");
    // The reply to the request has a corrupt length word: one packet error, then a close with
    // reason 1, and no reply recorded.
    server_.link().AddControl(control(kChatService, 3, Action::kBadLength));
    recorder_.Clear();
    auto socket = NewSocket();
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    Request(socket.get(), 1);
    ASSERT_TRUE(recorder_.WaitFor("closed:1"));
    EXPECT_EQ((std::vector<std::string>{"connected:0", "packet-error", "closed:1"}),
              recorder_.Events());
  }
  {
    SCOPED_TRACE("cut mid-frame, then a reconnect keys cleanly");
    server_.link().AddControl(control(kChatService, 3, Action::kCutMidFrame));
    recorder_.Clear();
    auto socket = NewSocket();
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    Request(socket.get(), 1, std::string(3000, 'y'));  // a long answer is cut
    ASSERT_TRUE(recorder_.WaitFor("closed:1"));
    // Connect again on the same socket; the second connected:0 and the reply show the new
    // connection keyed afresh.
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    Request(socket.get(), 2);
    ASSERT_TRUE(recorder_.WaitFor(Reply(2, standin::kResultNotAuthed)));
    EXPECT_EQ((std::vector<std::string>{"connected:0", "closed:1", "connected:0",
                                        Reply(2, standin::kResultNotAuthed)}),
              recorder_.Events());
  }
}

TEST_F(LinkSocketTest, ProxyFailuresEndTheConnect) {
  struct Case {
    const char* name;
    proxy_test::ScriptedProxy::Script script;
    uint32_t timeout_s;
  } cases[] = {
      // Refused: reported at once, long before the 10 s connect timer.
      {"refusing proxy",
       [](int fd) {
         // Reads the client's first 4 bytes and answers with a refusal, then blocks on one more
         // byte so the socket ends the attempt, not a closed connection.
         std::string request;
         qbase::testing::ReadExactly(fd, 4, &request);
         qbase::testing::SendAll(fd, std::string("\x05\xFF", 2));
         qbase::testing::ReadExactly(fd, 1, &request);  // keeps the connection open
         return false;
       },
       10},
      // Never answers: the connect timer ends the attempt.
      {"silent proxy",
       [](int fd) {
         std::string request;
         // Waits for more than the client sends, so the handshake never gets an answer and the 1 s
         // connect timeout ends the attempt.
         qbase::testing::ReadExactly(fd, 100, &request, 3000);
         return false;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_test::ScriptedProxy proxy(c.script, server_.link_port());
    ProxyInfo info;
    info.type_ = kProxySocks5;
    info.host_ = "127.0.0.1";
    info.port_ = proxy.port();
    recorder_.Clear();
    auto socket = NewSocket(&info);
    auto start = Clock::now();
    socket->Connect("127.0.0.1", server_.link_port(), c.timeout_s);
    ASSERT_TRUE(recorder_.WaitFor("closed:3"));
    // Timeout plus 4 s: 14 s for the refusing case and 5 s for the silent one.
    EXPECT_LT(SecondsSince(start), c.timeout_s + 4.0);
    std::this_thread::sleep_for(milliseconds(200));
    // Exactly one event: a failed proxy handshake never reports connected.
    EXPECT_EQ(std::vector<std::string>{"closed:3"}, recorder_.Events());
  }
}

// The peer resets the connection while the client keeps sending: the failed
// write (or the read side, whichever sees it first) reports the broken link
// once, promptly, and later sends are dropped.
TEST_F(LinkSocketTest, PeerResetWhileSendingReportsBrokenLinkOnce) {
  // Braced in field order: service, command, action.
  server_.link().AddControl({kChatService, 3, standin::LinkControl::Action::kReset});
  auto socket = NewSocket();
  socket->Connect("127.0.0.1", server_.link_port(), 10);
  // Bodies of 60000 bytes fill the socket buffers, so a write soon meets the reset.
  const std::string big(60000, 'x');
  auto start = Clock::now();
  // Runs until the link reports closed:1 or 5 s pass; each pass sends a short request, and from
  // serial 2 on a large one too.
  for (uint16_t serial = 1; recorder_.CountOf("closed:1") == 0 && SecondsSince(start) < 5;
       ++serial) {
    ASSERT_EQ(0, SendError(socket.get(), serial)) << "the key was set: sends never throw";
    if (serial > 1) Request(socket.get(), serial, big);
  }
  ASSERT_TRUE(recorder_.WaitFor("closed:1", milliseconds(2000)));
  // Within 3 s of the first send.
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_EQ(0, SendError(socket.get(), 999));
  std::this_thread::sleep_for(milliseconds(100));
  // Reported once, and never as reason 3, since the link had connected.
  EXPECT_EQ(1u, recorder_.CountOf("closed:1"));
  EXPECT_EQ(0u, recorder_.CountOf("closed:3"));
}

TEST_F(LinkSocketTest, ReconnectReplacesTheOldConnection) {
  auto socket = NewSocket();
  for (uint16_t round = 1; round <= 3; ++round) {
    // Each round reconnects the same socket; the serial is the round number.
    socket->Connect("127.0.0.1", server_.link_port(), 10);
    Request(socket.get(), round);
    ASSERT_TRUE(recorder_.WaitFor(Reply(round, standin::kResultNotAuthed)));
  }
  // The replaced connections are gone at the server too.
  for (int i = 0; i < 100 && server_.link().ConnectionCount() != 1; ++i)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(1u, server_.link().ConnectionCount());
  // A closed-on-purpose link reports nothing and drops later sends.
  socket->Close();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(0u, recorder_.CountOf("closed:1"));
  EXPECT_EQ(0, SendError(socket.get(), 9));
}

}  // namespace
