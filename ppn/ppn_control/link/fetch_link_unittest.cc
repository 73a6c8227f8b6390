// Two engines registered at the stand-in gate connect one handle: the gate
// pairs them, and detection, punching or the relay decide the way. Settings
// are short (20 ms units) so the schedules run in a fraction of a second.
#include "ppn/ppn_control/link/fetch_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ppn/ppn_control/link/udp_detector.h"
#include "ppn/ppn_control/testing/engine_test_util.h"
#include "tools/standin/ppn_servers.h"
#include "tools/standin/testing/raw_ppn_client.h"

namespace ppn {
namespace {

using namespace std::chrono_literals;
using standin_test::PutLe;
using standin_test::RawPpn;
using standin_test::RawPpnFrame;
using standin_test::RawUdp;
using standin_test::VarStr;
using testing::GateConfig;
using testing::LogCapture;
using testing::RunUntil;
using testing::ShortSettings;
using testing::TestEngine;

class FetchLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(servers_.Start("127.0.0.1", standin::PpnServerOptions(), &error)) << error;
  }
  void TearDown() override { servers_.Stop(); }

  standin::PpnGate& gate() { return servers_.gate(); }

  std::unique_ptr<TestEngine> Registered(const std::string& id, const std::function<void(Sys*)>& tune = nullptr) {
    const PPNProperty config = GateConfig(gate().udp_port(), gate().tcp_port(), gate().fetch_port());
    auto e = std::make_unique<TestEngine>(id, &pattern_, &config, [tune](Sys* sys) {
      ShortSettings(sys);
      if (tune) tune(sys);
    });
    EXPECT_TRUE(e->ok);
    EXPECT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 5s));
    return e;
  }

  // Runs the loop until the gate has |count| peer address requests.
  bool AskedGate(size_t count) {
    return RunUntil(
        [&] {
          size_t n = 0;
          for (const auto& r : gate().recorder().Records()) n += r.incoming && r.header.command == 114;
          return n >= count;
        },
        5s);
  }

  static uint32_t Strategy(TestEngine& e, const std::string& handle) {
    auto it = e.sys()->sessions.find(handle);
    return it == e.sys()->sessions.end() ? 99 : it->second->connect_strategy;
  }

  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
  standin::PpnServers servers_;
};

struct WayCase {
  const char* name;
  bool force;
  uint32_t first, second;  // the gate's strategies for the first and second asker
  bool hide_local_addrs;
  uint32_t strategy_a, strategy_b;  // the ways taken
  uint32_t PPNStat::*established;
};

class ConnectWayTest : public FetchLinkTest, public ::testing::WithParamInterface<WayCase> {};

// A carries 3 MiB to B along the way the case leads to, byte-exact.
TEST_P(ConnectWayTest, Delivers) {
  const WayCase& c = GetParam();
  standin::PpnGateControls controls;
  controls.force_strategy = c.force;
  controls.first_strategy = c.first;
  controls.second_strategy = c.second;
  controls.hide_local_addrs = c.hide_local_addrs;
  gate().SetControls(controls);
  auto a = Registered("node-a");
  auto b = Registered("node-b");
  const uint64_t total = 3ull << 20;
  a->notify->total = total;
  b->notify->expect = total;
  ASSERT_EQ(0u, a->control->connect("h1", FILE, a->notify.get()));
  ASSERT_TRUE(AskedGate(1));  // A asks first
  ASSERT_EQ(0u, b->control->connect("h1", FILE, b->notify.get()));
  EXPECT_EQ(kPPNErrHandleInUse, b->control->connect("h1", FILE, b->notify.get()));
  ASSERT_TRUE(RunUntil([&] { return a->notify->Closed() && b->notify->Closed(); }, 20s));
  EXPECT_EQ(total, b->notify->received);
  EXPECT_FALSE(b->notify->corrupt);
  EXPECT_EQ(0u, a->notify->closes.front().code) << a->notify->closes.front().text;
  EXPECT_EQ(1u, a->sys()->stat.*c.established);
  std::map<std::string, std::string> keys{{"fetch_link", ""}};
  a->control->QueryDebugInfo(keys);
  EXPECT_EQ("fetch_link_num: 0\r\n\r\n", keys["fetch_link"]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectWayTest,
    ::testing::Values(
        // Detection finds the local path: direct TCP.
        WayCase{"DetectedTcp", false, 1, 2, false, kDirectActive, kDirectPassive, &PPNStat::established_file_direct_tcp},
        // 5 and 4: the same roles.
        WayCase{"Strategies5And4", true, 5, 4, false, kDirectActive, kDirectPassive,
                &PPNStat::established_file_direct_tcp},
        // No local addresses: detection gives up, punching finds UDP.
        WayCase{"PunchedUdp", false, 1, 2, true, kDirectUDP, kDirectUDP, &PPNStat::established_file_direct_udp},
        // 0: the relay at once.
        WayCase{"Relay", true, 0, 0, false, kConnectRelayByHost, kConnectRelayByHost,
                &PPNStat::established_file_host_relay}),
    [](const ::testing::TestParamInfo<WayCase>& info) { return info.param.name; });

// Set-up datagrams of punching or of the UDP link's start lost or late on
// the path between the two engines (each one's external address is a side
// of a forwarder that applies the rule). A carries 3 MiB to B; the transfer
// completes, or both ends hear a close report: nothing waits for good.
enum SetUpEnd { kOnUdp, kOnRelay, kBothReport };

struct SetUpLossCase {
  const char* name;
  int from;  // 0: what A sends, 1: what B sends
  uint16_t command;
  uint32_t count;  // the first |count| datagrams of that command are hit; 0: all
  testing::UdpForwarder::Verdict verdict;
  SetUpEnd end;
};

class SetUpLossTest : public FetchLinkTest, public ::testing::WithParamInterface<SetUpLossCase> {};

TEST_P(SetUpLossTest, CompletesOrReports) {
  const SetUpLossCase& c = GetParam();
  standin::PpnGateControls controls;
  controls.hide_local_addrs = true;  // no local path: punching decides
  gate().SetControls(controls);
  testing::UdpForwarder path(0, 0);
  uint32_t seen = 0;
  path.rule = [&](int from, uint16_t command) {
    if (from != c.from || command != c.command) return testing::UdpForwarder::kPass;
    return c.count == 0 || seen++ < c.count ? c.verdict : testing::UdpForwarder::kPass;
  };
  gate().AdvertiseExternal("node-a", "127.0.0.1", path.port(1));
  gate().AdvertiseExternal("node-b", "127.0.0.1", path.port(0));
  // A second of silence is the idle time-out here.
  auto tune = [](Sys* sys) {
    sys->idle_timeout = 1000;
    sys->keepalive_interval = 1000;
  };
  auto a = Registered("node-a", tune);
  auto b = Registered("node-b", tune);
  path.SetTargets(a->udp_port(), b->udp_port());
  const uint64_t total = 3ull << 20;
  a->notify->total = total;
  b->notify->expect = total;
  ASSERT_EQ(0u, a->control->connect("h1", FILE, a->notify.get()));
  ASSERT_TRUE(AskedGate(1));
  ASSERT_EQ(0u, b->control->connect("h1", FILE, b->notify.get()));
  if (c.verdict == testing::UdpForwarder::kHold) {
    // Late: what was held arrives once both sides have chosen their way.
    auto chosen = [](TestEngine& e) {
      const uint32_t s = Strategy(e, "h1");
      return s == kConnectRelayByHost || s == kDirectUDP;
    };
    ASSERT_TRUE(RunUntil([&] { return chosen(*a) && chosen(*b); }, 10s));
    path.ReleaseHeld();
  }
  auto reported = [](TestEngine& e) { return e.notify->Closed() && e.notify->closes[0].code != 0; };
  if (c.end == kBothReport) {
    ASSERT_TRUE(RunUntil([&] { return reported(*a) && reported(*b); }, 30s))
        << "A closed: " << a->notify->Closed() << ", B closed: " << b->notify->Closed();
    // Both by silence.
    EXPECT_EQ(kPPNErrTimeout, a->notify->closes[0].code) << a->notify->closes[0].text;
    EXPECT_EQ(kPPNErrTimeout, b->notify->closes[0].code) << b->notify->closes[0].text;
    return;
  }
  // B ends once it has all and finishes (a relay link then sees the
  // connection close as well).
  auto b_failed = [&] { return b->notify->Closed() && !b->notify->finished; };
  auto ended = [&] { return a->notify->Closed() && b->notify->finished; };
  ASSERT_TRUE(RunUntil([&] { return ended() || reported(*a) || b_failed(); }, 30s));
  ASSERT_TRUE(a->notify->Closed()) << "A waits";
  EXPECT_EQ(0u, a->notify->closes[0].code) << a->notify->closes[0].text;
  EXPECT_FALSE(b_failed()) << b->notify->closes[0].code << " " << b->notify->closes[0].text;
  EXPECT_EQ(total, b->notify->received);
  EXPECT_FALSE(b->notify->corrupt);
  const uint32_t relayed = c.end == kOnRelay ? 1 : 0;
  EXPECT_EQ(relayed, a->sys()->stat.established_file_host_relay);
  EXPECT_EQ(relayed, b->sys()->stat.established_file_host_relay);
}

constexpr auto kDrop = testing::UdpForwarder::kDrop;
constexpr auto kHold = testing::UdpForwarder::kHold;

INSTANTIATE_TEST_SUITE_P(
    Table, SetUpLossTest,
    ::testing::Values(
        // A hears B's punch and takes UDP, B hears nothing and takes the
        // relay: A (the sender) carries there what UDP never delivered.
        SetUpLossCase{"PunchesOfALost", 0, kCmdUdpPunch, 0, kDrop, kOnRelay},
        SetUpLossCase{"PunchesOfALate", 0, kCmdUdpPunch, 0, kHold, kOnRelay},
        // The other way round: B takes UDP, A the relay.
        SetUpLossCase{"PunchesOfBLost", 1, kCmdUdpPunch, 0, kDrop, kOnRelay},
        SetUpLossCase{"PunchesOfBLate", 1, kCmdUdpPunch, 0, kHold, kOnRelay},
        // Both on UDP; its first packets lost, or every data packet.
        SetUpLossCase{"FirstDataLost", 0, kCmdUdpFileData, 5, kDrop, kOnUdp},
        SetUpLossCase{"FirstAcksLost", 1, kCmdUdpFileDataAck, 5, kDrop, kOnUdp},
        SetUpLossCase{"AllDataLost", 0, kCmdUdpFileData, 0, kDrop, kOnRelay},
        // B hears the data, A never an acknowledgement: A takes the relay,
        // where B never comes, and B's UDP link falls silent.
        SetUpLossCase{"AllAcksLost", 1, kCmdUdpFileDataAck, 0, kDrop, kBothReport}),
    [](const ::testing::TestParamInfo<SetUpLossCase>& info) { return info.param.name; });

TEST_F(FetchLinkTest, SelfAsPeerEndsWith5004) {
  standin::PpnGateControls controls;
  controls.self_as_peer = true;
  gate().SetControls(controls);
  auto a = Registered("node-a");
  ASSERT_EQ(0u, a->control->connect("h3", FILE, a->notify.get()));
  ASSERT_TRUE(RunUntil([&] { return a->notify->Closed(); }, 5s));
  EXPECT_EQ(kPPNErrSelf, a->notify->closes[0].code);
  EXPECT_EQ("[FetchLink::handle_GET_HOST_ADDR_ACK] cannot connect self, ppnid=node-a", a->notify->closes[0].text);
  EXPECT_FALSE(a->control->HasHandle("h3"));
  EXPECT_TRUE(a->sys()->sessions.empty());
}

TEST_F(FetchLinkTest, ConnectArguments) {
  auto a = Registered("node-a");
  const struct {
    std::string handle;
    uint32_t type;
    uint32_t code;
  } cases[] = {
      {"", FILE, kPPNErrArgument},
      {std::string(1024, 'h'), FILE, kPPNErrArgument},
      {"h", 5, kPPNErrArgument},
      {"pic", PIC_RECEIVER, kPPNOk},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, a->control->connect(c.handle, c.type, a->notify.get())) << c.type;
  EXPECT_FALSE(a->control->HasHandle("pic"));  // no link for a picture
  a->sys()->pic_force_dfs = true;
  EXPECT_EQ(kPPNErrGeneric, a->control->connect("pic2", PIC_SENDER, a->notify.get()));
  ASSERT_EQ(1u, a->notify->closes.size());
  EXPECT_EQ("force DFS", a->notify->closes[0].text);
  a->control->UnregisterPPN();
  EXPECT_EQ(kPPNErrNotRegistered, a->control->connect("h", FILE, a->notify.get()));
  EXPECT_EQ(0u, a->control->close("unknown"));
}

// The peer's punches never reach A (the gate names a wrong port), so A
// detects, punches and falls back to the relay; hand-made punches test
// what A accepts meanwhile.
class PunchTest : public FetchLinkTest {
 protected:
  // A's side of a paired handle whose peer is a raw node "node-x".
  void PairWithRawPeer(const std::string& handle) {
    standin::PpnGateControls controls;
    controls.hide_local_addrs = true;
    controls.wrong_external_port = 9;  // discard
    gate().SetControls(controls);
    a_ = Registered("node-a");
    ASSERT_EQ(0u, a_->control->connect(handle, FILE, a_->notify.get()));
    ASSERT_TRUE(AskedGate(asked_ + 1));
    asked_ += 2;
    // The raw peer registers and asks for the same handle.
    standin_test::RawNode x;
    x.ppnid = "node-x";
    ASSERT_TRUE(RawRegister(&x));
    standin_test::RawTcp fetch(gate().fetch_port());
    ASSERT_TRUE(fetch.Send(x.FetchFrame(handle, 0, {})));
    ASSERT_TRUE(RunUntil([&] { return Strategy(*a_, handle) == kDirectActive; }, 5s));
  }

  bool RawRegister(standin_test::RawNode* x) {
    raw_.SendTo(gate().udp_port(), x->RegisterFrame());
    std::string got;
    return raw_.Receive(&got, 5s) && x->TakeRegisterAck(got);
  }

  static std::string Punch(const std::string& src, const std::string& dst, const std::string& handle) {
    return RawPpnFrame(203, src, dst, 0, "", VarStr(handle));
  }

  std::unique_ptr<TestEngine> a_;
  RawUdp raw_;
  size_t asked_ = 0;
};

TEST_F(PunchTest, AcceptsOnlyThePeersAddressAndMovesToItsPort) {
  PairWithRawPeer("h4");
  // From 127.0.0.2 (the peer is known at 127.0.0.1): ignored.
  {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(a_->udp_port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string p = Punch("node-x", "node-a", "h4");
    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
  }
  // Another id, or another handle: ignored too.
  raw_.SendTo(a_->udp_port(), Punch("node-y", "node-a", "h4"));
  RunUntil([] { return false; }, 30ms);
  EXPECT_NE(kDirectUDP, Strategy(*a_, "h4"));

  // From the peer's IP on a new port: the path moves there before the five
  // answers go out.
  LogCapture log;
  raw_.SendTo(a_->udp_port(), Punch("node-x", "node-a", "h4"));
  raw_.SendTo(a_->udp_port(), Punch("node-x", "node-a", "h4"));
  ASSERT_TRUE(RunUntil([&] { return a_->sys()->stat.udp_punch_success == 1; }, 2s));
  EXPECT_EQ(raw_.port(), a_->sys()->sessions["h4"]->peer_udp_port);
  int answers = 0;
  std::string got;
  while (raw_.Receive(&got, 200ms)) {
    RawPpn f;
    if (standin_test::ParseRawPpn(got, &f) && f.command == 203 && f.src == "node-a" && f.dst == "node-x") ++answers;
  }
  EXPECT_EQ(5, answers);  // the second punch moves nothing and gets no burst
  EXPECT_EQ(1u, log.Count("peer_external_addr changed from 127.0.0.1:9 to 127.0.0.1:"));
}

TEST_F(PunchTest, GivesUpToTheRelayAfterTwentyOneBursts) {
  PairWithRawPeer("h5");
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return Strategy(*a_, "h5") == kConnectRelayByHost; }, 5s));
  const auto elapsed = std::chrono::steady_clock::now() - answered;
  // 11 detection ticks and 21 punch ticks of 20 ms: about 0.64 s.
  EXPECT_GT(elapsed, 550ms);
  EXPECT_LT(elapsed, 2s);
  EXPECT_EQ(1u, a_->sys()->stat.udp_punch_try);
  EXPECT_EQ(1u, a_->sys()->timeout_peers.count("node-x"));

  // The peer is now in the timed-out set: a new handle to it gets the relay
  // at once.
  a_->control->close("h5");
  ASSERT_EQ(0u, a_->control->connect("h6", FILE, a_->notify.get()));
  ASSERT_TRUE(AskedGate(3));
  standin_test::RawNode x;
  x.ppnid = "node-x";
  ASSERT_TRUE(RawRegister(&x));
  standin_test::RawTcp fetch(gate().fetch_port());
  ASSERT_TRUE(fetch.Send(x.FetchFrame("h6", 0, {})));
  ASSERT_TRUE(RunUntil([&] { return a_->sys()->sessions.count("h6") && a_->sys()->sessions["h6"]->host_port != 0; }, 5s));
  EXPECT_EQ(kConnectRelayByHost, Strategy(*a_, "h6"));
  EXPECT_EQ(1u, a_->sys()->stat.udp_punch_try);
}

TEST(UdpDetectorTest, PeerAddressTexts) {
  SessionData session("h", FILE, kDirectActive);
  UdpDetector::ParsePeerAddresses({"10.0.0.1:6010:7010", "10.0.0.2:6011", "x", "10.0.0.3:1:2:3"}, &session);
  ASSERT_EQ(1u, session.peer_local_addrs.size());
  EXPECT_EQ(qbase::StringToIP("10.0.0.1"), session.peer_local_addrs[0].ip);
  EXPECT_EQ(6010, session.peer_local_addrs[0].tcp_port);
  EXPECT_EQ(7010, session.peer_local_addrs[0].udp_port);
}

}  // namespace
}  // namespace ppn
