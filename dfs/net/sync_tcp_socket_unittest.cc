/*
 * Tests SyncTcpSocket against loopback peers that run a script on their end of the connection. The
 * cases cover frames gathered in the send buffer, capped and whole-message receives, refusal of an
 * oversized length before the body is read, a message that arrives byte by byte, cancellation by
 * the continue flag, and the password blanked in the log. The fixture pins the network check as
 * reachable and connects with 5 s time-outs. The connect cases pair a pinned check, a host and a
 * peer that refuses, stays silent or cannot be resolved with the error kind and errno they expect.
 */
#include "dfs/net/sync_tcp_socket.h"
#include "dfs/testing/test_bytes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "base/util/log.h"

namespace dfs {
namespace {

using qbase::testing::ReadExactly;
using proxy_test::ScriptedProxy;
using qbase::testing::SendAll;

using dfs_test::Frame;

// Pins the network check for one test: empty = reachable, else a name that
// does not resolve = unreachable.
class NetworkCheck {
 public:
  // The saved host is restored by the destructor, so a nested check puts back whatever the
  // enclosing one had set.
  explicit NetworkCheck(bool reachable) : saved_(GetNetworkCheckHost()) {
    SetNetworkCheckHost(reachable ? "" : "network-check.invalid");
  }
  ~NetworkCheck() { SetNetworkCheckHost(saved_); }

 private:
  std::string saved_;
};

// The members are built in declaration order, so the network check is pinned before any connect
// and restored only after the socket and the peer are gone.
class SyncTcpSocketTest : public ::testing::Test {
 protected:
  // Connects |socket_| to a loopback peer that runs |script| on its end.
  void ConnectTo(ScriptedProxy::Script script) {
    // The peer is made first because its port is what the socket connects to.
    peer_ = std::make_unique<ScriptedProxy>(std::move(script), 0);
    ASSERT_TRUE(socket_.Create());
    // This time-out bounds the connect. The receive time-out is set after it, so a peer that never
    // answers fails a RecvData within 5 s instead of hanging the test.
    socket_.SetTimeout(5000);
    ASSERT_TRUE(socket_.Connect("127.0.0.1", peer_->port()));
    ASSERT_TRUE(socket_.SetRecvTimeout(5000));
    ASSERT_EQ(kSocketStateConnected, socket_.GetState());
  }
  int32_t Kind() {
    int32_t kind = 0;
    socket_.GetError(&kind, nullptr);
    return kind;
  }

  NetworkCheck check_{true};
  // The peer goes after the socket, whose close ends the peer's script.
  std::unique_ptr<ScriptedProxy> peer_;
  SyncTcpSocket socket_{kSyncSocketPlain};
};

// Frame sizes are the 4-byte length plus the data: "ab" is 6, "cde" is 7 and "" is 4, so the peer
// reads 17 bytes in all.
TEST_F(SyncTcpSocketTest, UnflushedFramesGoOutWithTheFlushedOne) {
  std::promise<std::string> received;
  ConnectTo([&](int fd) {
    std::string bytes;
    ReadExactly(fd, 6 + 7 + 4, &bytes);
    received.set_value(bytes);
    return false;
  });
  EXPECT_EQ(6, socket_.SendData("ab", false));
  EXPECT_EQ(7, socket_.SendData("cde", false));
  // One send carries all three frames; its count is theirs together.
  EXPECT_EQ(17, socket_.SendData("", true));
  std::future<std::string> bytes = received.get_future();
  // A bounded wait turns bytes that never arrive into a test failure rather than a hang.
  ASSERT_EQ(std::future_status::ready, bytes.wait_for(std::chrono::seconds(10)));
  // Each length is big-endian: 2, then 3, then 0.
  EXPECT_EQ(std::string("\0\0\0\2ab\0\0\0\3cde\0\0\0\0", 17), bytes.get());
}

TEST_F(SyncTcpSocketTest, ReceivesWholeMessagesWithinTheirLimits) {
  // After its frames the script blocks on a read, which keeps the connection open so no receive
  // sees the peer close early.
  ConnectTo([](int fd) {
    SendAll(fd, Frame("hello") + Frame("") + Frame("after empty"));
    SendAll(fd, Frame(std::string(2000, 'x')));
    std::string rest;
    ReadExactly(fd, 1, &rest);  // until the client closes
    return false;
  });
  // Starting from "stale" shows that each RecvData empties |out| before it fills it.
  std::string out = "stale";
  uint32_t length = 99;
  EXPECT_EQ(5, socket_.RecvData(&out, 1024, &length));
  EXPECT_EQ("hello", out);
  // A zero-length message reads nothing more: the next message is intact.
  EXPECT_EQ(0, socket_.RecvData(&out, 0, nullptr));
  EXPECT_EQ("", out);
  EXPECT_EQ(11, socket_.RecvData(&out, 0, nullptr));
  EXPECT_EQ("after empty", out);
  // 2,000 announced with room for 1,024: refused, and the connection,
  // now out of step, is closed.
  EXPECT_EQ(0, socket_.RecvData(&out, 1024, &length));
  EXPECT_EQ(1024u, length);
  // |out| is empty here even though it held "after empty" from the previous receive.
  EXPECT_EQ("", out);
  EXPECT_FALSE(socket_.IsValid());
  EXPECT_EQ(kSocketReceiveFailed, Kind());
}

// kMaxMessageSize is 16 << 20 = 16,777,216, so the announced 16,777,217 is one byte over. With max
// 0 the whole-message path refuses it, and only the length was ever sent.
TEST_F(SyncTcpSocketTest, RefusesAnOversizedWholeMessageBeforeReadingIt) {
  ConnectTo([](int fd) {
    SendAll(fd, std::string("\x01\x00\x00\x01", 4));  // 16 MiB + 1
    std::string rest;
    ReadExactly(fd, 1, &rest);
    return false;
  });
  std::string out;
  EXPECT_EQ(0, socket_.RecvData(&out, 0, nullptr));
  EXPECT_EQ("", out);
  EXPECT_FALSE(socket_.IsValid());
  int32_t kind = 0, err = 0;
  socket_.GetError(&kind, &err);
  EXPECT_EQ(kSocketReceiveFailed, kind);
  EXPECT_EQ(EMSGSIZE, err);
}

TEST_F(SyncTcpSocketTest, ReadsAMessageThatArrivesInPieces) {
  ConnectTo([](int fd) {
    // The 19-byte frame (4 + 15) goes out one byte per send, so RecvData has to gather both the
    // length and the body across many reads.
    for (char c : Frame("<iq type='ok'/>")) SendAll(fd, std::string(1, c));
    std::string rest;
    ReadExactly(fd, 1, &rest);
    return false;
  });
  std::string out;
  EXPECT_EQ(15, socket_.RecvData(&out, 1024, nullptr));
  EXPECT_EQ("<iq type='ok'/>", out);
}

// With the flag set, the unflushed frame reports 4 + 1 = 5. Once the flag is cleared, both calls
// give 0 with kind kSocketCancelled, and the peer's frame stays unread for the receive after it is
// set again.
TEST_F(SyncTcpSocketTest, AClearedContinueFlagCancelsSendsAndReceives) {
  ConnectTo([](int fd) {
    SendAll(fd, Frame("unread"));
    std::string rest;
    ReadExactly(fd, 1, &rest);
    return false;
  });
  std::atomic<bool> go{false};
  socket_.SetContinueFlag(&go);
  std::string out;
  go = true;
  EXPECT_EQ(5, socket_.SendData("x", false));
  go = false;
  EXPECT_EQ(0, socket_.SendData("x", true));  // drops the waiting frame too
  EXPECT_EQ(kSocketCancelled, Kind());
  EXPECT_EQ(0, socket_.RecvData(&out, 1024, nullptr));
  EXPECT_EQ(kSocketCancelled, Kind());
  go = true;
  EXPECT_EQ(6, socket_.RecvData(&out, 1024, nullptr));
  EXPECT_EQ(5, socket_.SendData("y", true));  // alone: nothing was left waiting
}

// The tags are kept and only the content between them goes. An unterminated element loses
// everything after its tag, and text without a password comes back unchanged.
TEST_F(SyncTcpSocketTest, BlanksThePasswordInTheLogCopy) {
  EXPECT_EQ("<verify><user>a@b</user><password></password><ip/></verify>",
            BlankCredentials("<verify><user>a@b</user><password>s3cret</password><ip/></verify>"));
  EXPECT_EQ("<password>", BlankCredentials("<password>cut off"));
  EXPECT_EQ("<iq type='ok'/>", BlankCredentials("<iq type='ok'/>"));
}

TEST_F(SyncTcpSocketTest, TheLogShowsMessagesWithoutThePassword) {
  ConnectTo([](int fd) {
    std::string rest;
    ReadExactly(fd, 1 << 20, &rest, 2000);  // until the client closes
    return false;
  });
  // mkstemp replaces the X's and opens the file, which receives the log through SetFd.
  char path[] = "/tmp/zem_dfs_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  qbase::Log_Impl* log = qbase::Log_Impl::GetInstance();
  const unsigned level = log->GetLevel();
  log->SetLevel(qbase::kLogDetail);
  log->SetFd(fd);
  socket_.SendData("<verify pid='4'><user>a@b</user><password>s3cret-pw</password></verify>", true);
  // The log is detached and its level restored before the file is read, so no later output mixes
  // into what is checked.
  log->ClearFlags(qbase::kLogFlagFd);
  log->SetLevel(level);
  std::ifstream in(path);
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  close(fd);
  unlink(path);
  // The log line carries the whole stanza with the password emptied, and the secret appears
  // nowhere in the file.
  EXPECT_NE(std::string::npos, logged.find("SendData, stab:<verify pid='4'><user>a@b</user>"
                                           "<password></password></verify>"))
      << logged;
  EXPECT_EQ(std::string::npos, logged.find("s3cret-pw"));
}

// The secure kind holds no socket: Create fails, sends and receives give -1, and the state is
// none.
TEST(SyncTcpSocketNoSocketTest, SecureKindHoldsNoSocket) {
  SyncTcpSocket socket(kSyncSocketSecure);
  std::string out;
  EXPECT_FALSE(socket.Create());
  EXPECT_EQ(-1, socket.SendData("x", true));
  EXPECT_EQ(-1, socket.RecvData(&out, 0, nullptr));
  EXPECT_EQ(kSocketStateNone, socket.GetState());
}

// ---- connection failures and their kinds ----

// A listener whose accept queue is full: further connection attempts get no
// answer at all, so a connect can only time out.
class SilentListener {
 public:
  // The connects are non-blocking, so each returns at once. The fillers stay open until the
  // destructor, which keeps the queue full for the listener's lifetime.
  SilentListener() {
    fd_ = qbase::testing::ListenLoopback(&port_, 0);
    sockaddr_in addr = qbase::testing::LoopbackAddress(port_);
    // Fill the queue (backlog 0 still takes one; take a few to be sure).
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      fillers_.push_back(c);
    }
  }
  ~SilentListener() {
    for (int c : fillers_) close(c);
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

struct ConnectCase {
  const char* name;
  bool reachable;  // the pinned network check
  const char* host;
  // A free port has no listener, so a connect to it is refused.
  int port;  // 0: a free port; -1: the silent listener
  int32_t kind;
  int err;  // 0: any
};

// Each case uses a fresh socket under its own pinned check. The 300 ms time-out keeps the
// silent-listener case short. With the check unreachable, the kind becomes
// kSocketNetworkUnreachable while the errno stays the one the connect met.
TEST(SyncTcpSocketConnectTest, FailedConnectsReportTheirKinds) {
  SilentListener silent;
  const ConnectCase kCases[] = {
      {"refused", true, "127.0.0.1", 0, kSocketConnectFailed, ECONNREFUSED},
      {"refused, network down", false, "127.0.0.1", 0, kSocketNetworkUnreachable, ECONNREFUSED},
      {"timed out", true, "127.0.0.1", -1, kSocketConnectTimedOut, ETIMEDOUT},
      {"unresolvable", true, "no-such-host.invalid", 0, kSocketServerUnresolved, EINVAL},
      {"unresolvable, network down", false, "no-such-host.invalid", 0,
       kSocketNetworkUnreachable, EHOSTUNREACH},
  };
  for (const ConnectCase& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkCheck check(c.reachable);
    SyncTcpSocket socket(kSyncSocketPlain);
    ASSERT_TRUE(socket.Create());
    socket.SetTimeout(300);
    uint16_t port = c.port == -1 ? silent.port() : qbase::testing::FreeLoopbackPort();
    EXPECT_FALSE(socket.Connect(c.host, port));
    int32_t kind = 0, err = 0;
    socket.GetError(&kind, &err);
    EXPECT_EQ(c.kind, kind);
    // The errno is compared only when the case gives a non-zero one.
    if (c.err) {
      EXPECT_EQ(c.err, err);
    }
    EXPECT_NE(kSocketStateConnected, socket.GetState());
  }
}

// A fresh CBaseTcpSocket reads back 15000 ms for receive and 30000 ms overall, and a send time-out
// of 180000 set on it reads back unchanged. Lowering the state to none succeeds, while "lowering"
// it to connected is refused.
TEST(SyncTcpSocketConnectTest, TimeOutsReadBackInMilliseconds) {
  SyncTcpSocket socket(kSyncSocketPlain);
  ASSERT_TRUE(socket.Create());
  CBaseTcpSocket base;
  ASSERT_TRUE(base.Create());
  uint32_t ms = 0;
  ASSERT_TRUE(base.GetRecvTimeout(&ms));
  EXPECT_EQ(15000u, ms);
  ASSERT_TRUE(base.SetSendTimeout(180000));
  ASSERT_TRUE(base.GetSendTimeout(&ms));
  EXPECT_EQ(180000u, ms);
  ASSERT_TRUE(base.GetTimeout(&ms));
  EXPECT_EQ(30000u, ms);
  EXPECT_TRUE(base.LowerState(kSocketStateNone));
  EXPECT_FALSE(base.LowerState(kSocketStateConnected));
}

}  // namespace
}  // namespace dfs
