/*
 * Tests UdpSock on loopback using two Endpoints bound to ephemeral ports. One endpoint sends
 * "ping", the other echoes it back to the sender, and the sender's receipt of the echo quits the
 * loop. That run checks the recorded senders, an empty read and the configured buffer sizes. A
 * second test checks that binding to a port already taken fails instead of sharing the port.
 */
#include "base/network/nio_base_udp_libevent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "base/framework/io_message_loop.h"
#include "base/framework/testing/function_task.h"

namespace qbase {
namespace {

class Endpoint : public UdpSock, public NIOInputAbleInterface {
 public:
  Endpoint(event_base* base, uint16_t port) : UdpSock(base, port, "127.0.0.1") {
    SetInputHandler(this);
  }
  std::string last;
  uint32_t from_ip = 0;
  uint16_t from_port = 0;
  bool echo = false;

  // Reads one datagram per readiness report and records its sender. The echo side answers that
  // sender, while the other side ends the loop, so a's receipt of the echo finishes the first
  // test.
  void OnInput() override {
    char buffer[2048];
    const int n = Read(&from_ip, &from_port, buffer, sizeof(buffer));
    last.assign(buffer, n);
    if (echo) {
      Write(from_ip, from_port, buffer, n);
    } else {
      MessageLoop::current()->Quit();
    }
  }
};

int SocketOption(int sock, int option) {
  // The zero start value is what the caller sees if getsockopt fails.
  int value = 0;
  socklen_t len = sizeof(value);
  getsockopt(sock, SOL_SOCKET, option, &value, &len);
  return value;
}

TEST(UdpSockTest, RoundTripOverLoopback) {
  IOMessageLoop loop;
  Endpoint a(loop.GetEventBase(), 0), b(loop.GetEventBase(), 0);
  ASSERT_TRUE(a.IsBound());
  ASSERT_NE(0, a.GetLocalPort());
  ASSERT_NE(a.GetLocalPort(), b.GetLocalPort());
  b.echo = true;

  EXPECT_EQ(4, a.Write(0x7F000001u, b.GetLocalPort(), "ping", 4));
  bool timed_out = false;
  // This task fails the test instead of letting it hang when no echo arrives.
  loop.PostDelayedTask(testing::NewTask([&] {
    timed_out = true;
    MessageLoop::current()->Quit();
  }), 10000);
  loop.Run();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ("ping", b.last);
  EXPECT_EQ(0x7F000001u, b.from_ip);
  EXPECT_EQ(a.GetLocalPort(), b.from_port);
  EXPECT_EQ("ping", a.last);
  EXPECT_EQ(b.GetLocalPort(), a.from_port);

  // Nothing waiting: 0, not an error.
  uint32_t ip = 0;
  uint16_t port = 0;
  char c;
  // Both datagrams were already consumed in OnInput, so this Read finds nothing waiting.
  EXPECT_EQ(0, a.Read(&ip, &port, &c, 1));

  // Buffers as configured (Linux reports twice what was set).
  EXPECT_GE(SocketOption(a.GetSocket(), SO_SNDBUF), 8195);
  EXPECT_GE(SocketOption(a.GetSocket(), SO_RCVBUF), 32768);
}

// A taken port is reported as a bind failure, so a caller can try the next
// port; no second socket silently shares it.
TEST(UdpSockTest, TakenPortIsNotShared) {
  IOMessageLoop loop;
  Endpoint first(loop.GetEventBase(), 0);
  ASSERT_TRUE(first.IsBound());
  // The constructor sets no SO_REUSEADDR, so bind fails on the taken port and the socket stays
  // unbound.
  UdpSock second(loop.GetEventBase(), first.GetLocalPort(), "127.0.0.1");
  EXPECT_FALSE(second.IsBound());
  EXPECT_EQ(0, second.GetLocalPort());
}

}  // namespace
}  // namespace qbase
