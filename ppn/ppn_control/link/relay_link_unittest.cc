// TCP data links through the stand-in relay (file host).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "ppn/ppn_control/link/file_link.h"
#include "ppn/ppn_control/testing/engine_test_util.h"
#include "tools/standin/ppn_relay.h"

namespace ppn {
namespace {

using std::chrono::seconds;
using testing::kLoopback;
using testing::RunUntil;
using testing::TestEngine;

// Each test starts a fresh relay in SetUp, with its recorder switched off; RelaySession reads back
// its port.
class RelayLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(relay_.Start(standin::PpnRelayOptions(), &error)) << error;
    relay_.recorder().SetEnabled(false);
  }
  void TearDown() override { relay_.Stop(); }

  // Builds a session that reaches the relay by host on loopback. peer may be null when the far end
  // is driven by hand.
  qbase::scoped_refptr<SessionData> RelaySession(TestEngine& e, TestEngine* peer, const std::string& handle) {
    auto session = e.AddSession(handle, kConnectRelayByHost, peer);
    session->host_ip = kLoopback;
    session->host_port = relay_.port();
    session->host_method = 0;  // the relay speaks method 0
    return session;
  }

  std::string Status(TestEngine& e, const std::string& handle) {
    // The debug query fills in the value of its single key, here the send_status text of the data
    // link for |handle|.
    std::map<std::string, std::string> q{{"data_link_detail:" + handle + ".send_status", ""}};
    e.control->QueryDebugInfo(q);
    return q.begin()->second;
  }

  standin::PpnRelay relay_;
  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
};

TEST_F(RelayLinkTest, SixteenMiBThroughTheRelay) {
  // 16 MiB is 1024 packets of 16384 bytes, so send_piece of 500 packets splits it into pieces of
  // 500, 500 and 24 packets.
  const uint64_t total = 16ull << 20;
  TestEngine a("node-a", &pattern_), b("node-b", &pattern_);
  a.notify->total = total;
  a.notify->send_piece = 500 * 16384;  // ends on an immediately acknowledged packet
  a.notify->exact_pieces = true;
  b.notify->expect = total;
  b.control->onReadyForConnect(RelaySession(b, &a, "r1").get(), "");
  a.control->onReadyForConnect(RelaySession(a, &b, "r1").get(), "");
  // Both ends must report a close within 120 s; on failure the message shows how many bytes
  // arrived.
  ASSERT_TRUE(RunUntil([&] { return a.notify->Closed() && b.notify->Closed(); }, seconds(120)))
      << "received " << b.notify->received;
  EXPECT_EQ(total, b.notify->received);
  EXPECT_FALSE(b.notify->corrupt);
  EXPECT_EQ(0u, a.notify->closes.front().code) << a.notify->closes.front().text;
  // a's statistics must count exactly one established relay connection.
  EXPECT_EQ(1u, a.sys()->stat.established_file_host_relay);
}

// The window: an acknowledgement leaving 10 packets outstanding shuts it,
// one leaving 9 opens it and signals the sender. The other end is the test,
// acknowledging by hand through the relay.
TEST_F(RelayLinkTest, AcknowledgementWindow) {
  TestEngine a("node-a", &pattern_);
  testing::RawPeer other;
  other.ConnectTo(relay_.port());
  ASSERT_TRUE(RunUntil([&] { return other.connected; }, seconds(10)));
  HandShake handshake;
  handshake.src_id = "node-b";
  handshake.handle = "w";
  other.Send(kCmdHandshake, handshake);
  a.control->onReadyForConnect(RelaySession(a, nullptr, "w").get(), "");
  ASSERT_TRUE(RunUntil([&] { return a.notify->connects == 1; }, seconds(10)));
  // 20 packets of 16384 bytes, all accepted by the first send.
  std::vector<char> data(20 * 16384, 'w');
  EXPECT_EQ(20 * 16384, a.control->send("w", data.data(), 20 * 16384));
  ASSERT_TRUE(RunUntil([&] { return other.Count(kCmdFileData) == 20; }, seconds(10)));
  auto ack = [&](uint32_t tsn) {
    FileDataAck packet;
    packet.handle = "w";
    packet.tsn = tsn;
    // total_bytes matches tsn whole packets of 16384 bytes.
    packet.total_bytes = tsn * 16384ull;
    other.Send(kCmdFileDataAck, packet);
  };
  const int signals = a.notify->send_signals;
  ack(10);  // 10 outstanding: shut
  // The checks wait until the link has applied acknowledgement 10, so they do not read the state
  // from before it.
  ASSERT_TRUE(RunUntil([&] { return Status(a, "w").find("lastAckTsn = 10\r\n") != std::string::npos; }, seconds(10)));
  EXPECT_NE(std::string::npos, Status(a, "w").find("canSendToHost = false"));
  // While shut, send takes nothing and raises no send signal.
  EXPECT_EQ(0, a.control->send("w", data.data(), 16384));
  EXPECT_EQ(signals, a.notify->send_signals);
  // 20 sent minus 11 acknowledged leaves 9 outstanding.
  ack(11);  // 9 outstanding: open, and the sender hears it
  ASSERT_TRUE(RunUntil([&] { return a.notify->send_signals > signals; }, seconds(10)));
  EXPECT_NE(std::string::npos, Status(a, "w").find("canSendToHost = true"));
  EXPECT_EQ(16384, a.control->send("w", data.data(), 16384));
}

TEST_F(RelayLinkTest, DeadRelays) {
  struct Case {
    bool refuse;
    bool silent;
    bool port_zero;
    uint32_t code;
    const char* text;
  } cases[] = {
      {false, true, false, 5015, "[FileLink::ConnectEstablishTimeout] connect timeout, host=127.0.0.1:"},
      {false, false, true, 5016, "[FileLink::FileLink] create tcp client fail, host=127.0.0.1:0"},
      {true, false, false, 5006, "[FileLink::OnClose] bConnected=false, strategy=kConnectRelayByHost, host="},
  };
  // Each case gets new relay controls and a fresh engine, so a close from one case cannot satisfy
  // the next.
  for (const Case& c : cases) {
    standin::PpnRelayControls controls;
    controls.refuse = c.refuse;
    controls.silent = c.silent;
    relay_.SetControls(controls);
    TestEngine a("node-a", &pattern_);
    // Shortened so that the silent case closes well inside the 10 s wait.
    a.sys()->connect_establish_timeout = 200;
    auto session = RelaySession(a, nullptr, "d");
    // Port 0 makes CreateTcpClient fail at once, giving code 5016.
    if (c.port_zero) session->host_port = 0;
    a.control->onReadyForConnect(session.get(), "");
    ASSERT_TRUE(RunUntil([&] { return a.notify->Closed(); }, seconds(10))) << c.text;
    EXPECT_EQ(c.code, a.notify->closes[0].code);
    // find returning 0 means the close text starts with the expected prefix.
    EXPECT_EQ(0u, a.notify->closes[0].text.find(c.text)) << a.notify->closes[0].text;
  }
}

}  // namespace
}  // namespace ppn
