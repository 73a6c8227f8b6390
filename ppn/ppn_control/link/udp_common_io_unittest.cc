/*
 * Tests of the engine's shared UDP socket: how it picks a port upward from the configured one, the
 * upper port limit, and how it routes datagrams to registered links by the handle carried in each
 * body. Each test builds a TestEngine. The port tests close the engine's socket first, so
 * createUdpSocket binds again from the port setting. The routing test sends framed packets from a
 * loopback sender and then waits for the one log line that the last datagram sent produces.
 */
#include "ppn/ppn_control/link/udp_common_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/network/nio_base_udp_libevent.h"
#include "ppn/ppn_control/link/link_base.h"
#include "ppn/ppn_control/testing/engine_test_util.h"
#include "ppn/ppn_packets.h"

namespace ppn {
namespace {

using testing::kLoopback;
using testing::LogCapture;
using testing::RunUntil;
using testing::TestEngine;

// A link that only records what the socket hands it.
class RecordingLink : public LinkBase {
 public:
  // The base gets null control and system objects; this link is only handed packets and records
  // them.
  RecordingLink() : LinkBase(nullptr, nullptr) {}
  // Keeps the command and the body bytes in arrival order, so the test can compare them as
  // sequences.
  void OnPacket(uint32_t, uint16_t, const Header& header, const char* body, size_t size) override {
    commands.push_back(header.command);
    bodies.emplace_back(body, size);
  }
  void CloseReport(uint32_t, const std::string&, bool) override {}
  void RegisterCommands() override {}
  std::vector<uint16_t> commands;
  std::vector<std::string> bodies;
};

// Packs |body| behind a header from "peer" to "me" (the id the routing test gives its engine),
// using a fresh Sys's cipher with method 0 and an empty key; EXPECT_TRUE reports a packing failure
// without stopping the test.
std::string Frame(uint16_t command, const qbase::Marshallable& body) {
  Sys sys;
  Header header(command, "peer", "me");
  std::string frame;
  EXPECT_TRUE(PackPacket(&frame, sys.cipher.get(), 0, "", header, body));
  return frame;
}

// The loop drives the sender socket's event base; the pattern is handed to every TestEngine.
class UdpCommonIOTest : public ::testing::Test {
 protected:
  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
};

// A taken port is skipped; the port really bound is written back.
TEST_F(UdpCommonIOTest, TakesTheNextFreePort) {
  std::unique_ptr<qbase::UdpSock> taken;
  uint16_t first = 0;
  // Looks for a port p that can be held while p + 1 is still free. For example, pid 12345 starts
  // at 32345 and steps by 7. Stopping below 49990 keeps p + 1 under the 49,999 limit. Each new
  // |taken| releases the previous probe.
  for (uint16_t p = 20000 + getpid() % 20000; p < 49990 && !first; p += 7) {
    taken = std::make_unique<qbase::UdpSock>(nullptr, p);
    qbase::UdpSock next(nullptr, p + 1);  // free too, and released again
    if (taken->IsBound() && next.IsBound()) first = p;
  }
  ASSERT_NE(0, first);
  TestEngine engine("a", &pattern_);
  // The engine already holds a socket, and createUdpSocket binds only when there is none.
  engine.control->udp()->Close();
  engine.sys()->local_udp_common_port_setting = first;
  // Failed binds during probing may have left errno set; it is cleared before the bind under test.
  errno = 0;
  ASSERT_TRUE(engine.control->udp()->createUdpSocket());
  // |first| is still held by |taken|, so the bind must land one port above it, and both the Sys
  // field and LocalPort report that port.
  EXPECT_EQ(first + 1, engine.sys()->local_udp_common_port);
  EXPECT_EQ(first + 1, engine.control->udp()->LocalPort());
}

TEST_F(UdpCommonIOTest, NoPortAbove49999) {
  TestEngine engine("a", &pattern_);
  engine.control->udp()->Close();
  // 50000 is already above kMaxPort, so no port is tried and exactly one "udp port limited" line
  // is expected.
  engine.sys()->local_udp_common_port_setting = 50000;
  LogCapture log;
  EXPECT_FALSE(engine.control->udp()->createUdpSocket());
  EXPECT_EQ(1u, log.Count("[UdpCommonIO::createUdpSocket] udp port limited"));
}

TEST_F(UdpCommonIOTest, RoutesDatagramsByHandle) {
  TestEngine engine("me", &pattern_);
  UdpCommonIO* udp = engine.control->udp();
  qbase::scoped_refptr<RecordingLink> first(new RecordingLink), second(new RecordingLink), other(new RecordingLink);
  // The second registration for "h" replaces the first. Unregistering with |first| then matches
  // nothing, so "h" stays with |second|.
  udp->RegisterHandler("h", first.get());
  udp->RegisterHandler("h", second.get());  // replaces the first
  udp->UnregisterHandler("h", first.get());  // not its route any more
  udp->RegisterHandler("g", other.get());

  Finish finish;
  // Finish and GetHostAddressAck name their handle in a field, while HandShakeAck and KeepAliveAck
  // name it in the "ppnhandle" property; |unknown| names a handle nobody registered.
  finish.handle = "h";
  GetHostAddressAck host_ack;
  host_ack.handle = "g";
  HandShakeAck handshake_ack;
  handshake_ack.props.Set("ppnhandle", "h");
  KeepAliveAck keepalive_ack;
  keepalive_ack.props.Set("ppnhandle", "g");
  Finish unknown;
  unknown.handle = "nobody";
  // 302 goes to the command link (every engine has one), whatever it names.
  qbase::PackBuffer leading_buffer;
  // Built by hand as a string handle "h" followed by a uint32 0. |second| must still not receive
  // it, because this command is routed by id.
  qbase::Pack leading(leading_buffer);
  leading.push_varstr(std::string("h"));
  leading.push_uint32(0);
  const qbase::Rawmable gate_keepalive_ack(leading.data(), leading.size());

  const std::vector<std::string> datagrams = {
      Frame(kCmdFinish, finish),           Frame(kCmdGateKeepaliveAck, gate_keepalive_ack),
      Frame(kCmdGetHostAddrAck, host_ack), Frame(kCmdHandshakeAck, handshake_ack),
      Frame(kCmdHostKeepaliveAck, keepalive_ack), Frame(kCmdFinish, unknown),
  };
  // Port 0 lets the sender bind any free loopback port.
  qbase::UdpSock sender(loop_.GetEventBase(), 0, "127.0.0.1");
  LogCapture log;
  for (const std::string& d : datagrams) sender.Write(kLoopback, engine.udp_port(), d.data(), d.size());
  // A body too short to name a handle.
  const std::string short_body = Frame(kCmdFinish, qbase::Voidmable()) + "\x05";
  // Sent last, so the exception line it causes marks the end of the run.
  sender.Write(kLoopback, engine.udp_port(), short_body.data(), short_body.size());
  // Waits up to ten seconds for exactly one "exception" line from OnPacket.
  ASSERT_TRUE(RunUntil([&] { return log.Count("[UdpCommonIO::OnPacket] exception") == 1; },
                       std::chrono::seconds(10)));
  EXPECT_TRUE(first->commands.empty());
  // |second| gets the Finish and the HandShakeAck naming "h", but neither the gate keepalive ack
  // nor the datagram naming "nobody".
  EXPECT_EQ((std::vector<uint16_t>{kCmdFinish, kCmdHandshakeAck}), second->commands);
  EXPECT_EQ((std::vector<uint16_t>{kCmdGetHostAddrAck, kCmdHostKeepaliveAck}), other->commands);
  // The unknown handle went without a line; the short one made exactly one.
  EXPECT_EQ(1u, log.Count("[UdpCommonIO::OnPacket]"));
  // A null link removes the "h" route whoever holds it.
  udp->UnregisterHandler("h", nullptr);
  udp->UnregisterHandler("g", other.get());
}

}  // namespace
}  // namespace ppn
