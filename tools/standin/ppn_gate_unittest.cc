#include "tools/standin/ppn_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tools/standin/testing/raw_ppn_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::ParseRawHostAck;
using standin_test::ParseRawPpn;
using standin_test::PropsBytes;
using standin_test::PutLe;
using standin_test::RawCursor;
using standin_test::RawHostAck;
using standin_test::RawNode;
using standin_test::RawPpn;
using standin_test::RawPpnFrame;
using standin_test::RawTcp;
using standin_test::RawUdp;

class PpnGateTest : public ::testing::Test {
 public:
  // The 25 s wait matches the default, so a lone asker is never refused during a test that uses
  // this gate; tests that need a quick refusal reset the gate and restart it with a short wait.
  void SetUp() override { StartGate(25000ms); }

  // Ports stay ephemeral, so a fresh gate never collides with the one just reset; callers read the
  // real ports through udp_port(), tcp_port() and fetch_port().
  void StartGate(std::chrono::milliseconds pair_wait) {
    gate_ = std::make_unique<PpnGate>();
    PpnGateOptions o;
    // 4321 comes back as host_port in every 115, and the stat address comes back as the node's
    // stat_addr after 101.
    o.relay_port = 4321;
    o.stat_addr = "127.0.0.1:4322";
    o.pair_wait = pair_wait;
    std::string error;
    ASSERT_TRUE(gate_->Start(o, &error)) << error;
  }

  // Registers |node| over UDP (on |udp|) and returns whether 101 came.
  bool RegisterUdp(RawNode* node, RawUdp* udp) {
    udp->SendTo(gate_->udp_port(), node->RegisterFrame());
    std::string got;
    // Short-circuits: a Receive timeout yields false without parsing, and TakeRegisterAck fills
    // result, ack fields and the session cipher only from a valid 101.
    return udp->Receive(&got, 5s) && node->TakeRegisterAck(got);
  }

  // Sends 114 and reads the 115 on |tcp|, deciphered with the node's session cipher.
  static bool ReadHostAck(const RawNode& node, RawTcp* tcp, RawHostAck* ack,
                          std::chrono::milliseconds timeout = 5s) {
    // Every step must hold: a frame within the timeout, a parse, command 115, a destination equal
    // to this node's id, deciphering under its session cipher and a host-ack body. An answer meant
    // for another node therefore counts as a failure.
    std::string got;
    RawPpn f;
    return tcp->ReadFrame(&got, timeout) && ParseRawPpn(got, &f) && f.command == 115 &&
           f.dst == node.ppnid && f.Open(node.session_method, node.session_key) &&
           ParseRawHostAck(f.plain, ack);
  }

  std::unique_ptr<PpnGate> gate_;
};

TEST_F(PpnGateTest, RegistersOverUdpAndTcpAndAnswersKeepAlives) {
  // Runs the same register and keep-alive checks once over UDP and once over the TCP command port.
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    RawNode node;
    node.ppnid = tcp ? "node-tcp@t.zem" : "node-udp@t.zem";
    RawUdp udp;
    std::unique_ptr<RawTcp> conn;
    // The gate reports the source it saw as extend_port. Over UDP that is this socket's port; over
    // TCP it is the connection's local port, so it is replaced below.
    uint16_t client_port = udp.port();
    // Hides the transport so both passes share one body; the lambdas capture by reference, and
    // conn and udp live until the end of the pass.
    std::function<bool(const std::string&, std::string*)> exchange;
    if (tcp) {
      conn = std::make_unique<RawTcp>(gate_->tcp_port());
      ASSERT_TRUE(conn->connected());
      client_port = conn->local_port();
      exchange = [&](const std::string& out, std::string* in) {
        return conn->Send(out) && conn->ReadFrame(in, 5s);
      };
    } else {
      exchange = [&](const std::string& out, std::string* in) {
        udp.SendTo(gate_->udp_port(), out);
        return udp.Receive(in, 5s);
      };
    }
    std::string got;
    ASSERT_TRUE(exchange(node.RegisterFrame(), &got));
    ASSERT_TRUE(node.TakeRegisterAck(got)) << "101 under MD5(id)";
    EXPECT_EQ(node.result, 0u);
    EXPECT_EQ(node.ack["extend_ip"], "127.0.0.1");
    EXPECT_EQ(node.ack["extend_port"], std::to_string(client_port));
    EXPECT_EQ(node.ack["gate_id"], "standin-gate");
    EXPECT_EQ(node.session_method, 13);  // the method the node offered
    // The gate draws a random 16-byte session key for each node.
    EXPECT_EQ(node.session_key.size(), 16u);
    EXPECT_EQ(node.stat_addr, "127.0.0.1:4322");

    // The value in the keep-alive must come back unchanged in the 302 body after the props.
    ASSERT_TRUE(exchange(node.KeepAliveFrame(0xABCD1234), &got));
    RawPpn f;
    ASSERT_TRUE(ParseRawPpn(got, &f));
    EXPECT_EQ(f.command, 302);
    ASSERT_TRUE(f.Open(node.session_method, node.session_key));
    RawCursor c(f.plain);
    auto props = c.Props();
    // Skips the first 4-byte field after the props; the echoed value is the second.
    c.U(4);
    EXPECT_EQ(c.U(4), 0xABCD1234u);
    EXPECT_EQ(props["extend_port"], std::to_string(client_port));

    // Nodes() returns copies, so the entry is found by ppnid and not by position.
    auto nodes = gate_->Nodes();
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const PpnGateNode& n) { return n.ppnid == node.ppnid; });
    ASSERT_NE(it, nodes.end());
    EXPECT_EQ(it->via_tcp, tcp);
    EXPECT_EQ(it->offered_method, 13u);
    EXPECT_EQ(it->offered_key, node.offered_key);
    EXPECT_EQ(it->local_ips, std::vector<uint32_t>{0x7F000001});
  }
  // Keys never differ by chance: two nodes get two session keys.
  auto nodes = gate_->Nodes();
  // The two passes used different ids, so exactly two nodes remain registered.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_NE(nodes[0].session_key, nodes[1].session_key);
}

// A repeated request (its answer was slow) keeps the key the first answer
// gave, since the node may already use it; the node from another port, a
// new start, gets a new key.
TEST_F(PpnGateTest, RepeatedRegisterKeepsTheSessionKey) {
  RawNode node;
  node.ppnid = "node-again@t.zem";
  RawUdp udp;
  ASSERT_TRUE(RegisterUdp(&node, &udp));
  const std::string first = node.session_key;
  // Same socket, so same source address and port: counts as a repeat, and the key must not change.
  ASSERT_TRUE(RegisterUdp(&node, &udp));
  EXPECT_EQ(first, node.session_key);
  RawUdp elsewhere;
  // A new socket has a new source port, so the gate treats it as a restarted node.
  ASSERT_TRUE(RegisterUdp(&node, &elsewhere));
  EXPECT_NE(first, node.session_key);
}

TEST_F(PpnGateTest, TwoNodesAskingForOneHandleGetComplementaryAnswers) {
  RawNode a, b;
  a.ppnid = "alice@t.zem";
  b.ppnid = "bob@t.zem";
  // Bob offers his own method and key so his peer fields cannot be confused with Alice's default
  // offer of 13.
  b.offered_method = 17;
  b.offered_key = "bob-offered-key!";
  RawUdp ua, ub;
  ASSERT_TRUE(RegisterUdp(&a, &ua));
  ASSERT_TRUE(RegisterUdp(&b, &ub));
  RawTcp ta(gate_->fetch_port()), tb(gate_->fetch_port());
  ASSERT_TRUE(ta.Send(a.FetchFrame("h-1", 0, {"10.0.0.5:7001:7002"})));
  // The barrier makes Alice the stored first asker, which fixes her strategy at 1 and Bob's at 2.
  ASSERT_TRUE(gate_->recorder().WaitForCommand(114, true, 5s));
  ASSERT_TRUE(tb.Send(b.FetchFrame("h-1", 0, {"10.0.0.6:8001:8002", "192.168.1.6:8001:8002"})));
  RawHostAck aa, ab;
  // Alice's answer comes only once Bob's 114 pairs with hers; each answer arrives on the asker's
  // own fetch connection.
  ASSERT_TRUE(ReadHostAck(a, &ta, &aa));
  ASSERT_TRUE(ReadHostAck(b, &tb, &ab));
  EXPECT_EQ(aa.result, 0u);
  EXPECT_EQ(ab.result, 0u);
  EXPECT_EQ(aa.handle, "h-1");
  EXPECT_EQ(aa.host, "127.0.0.1");
  EXPECT_EQ(aa.host_port, 4321);
  EXPECT_EQ(aa.strategy, 1u);  // the first asker connects
  EXPECT_EQ(ab.strategy, 2u);  // the second waits for it
  EXPECT_EQ(aa.peer["ppnid"], "bob@t.zem");
  EXPECT_EQ(aa.peer["client_em"], "17");
  EXPECT_EQ(aa.peer["client_pubkey"], "bob-offered-key!");
  EXPECT_EQ(aa.peer["extend_ip"], "127.0.0.1");
  // Bob registered over UDP, so his external port is the UDP socket's port.
  EXPECT_EQ(aa.peer["extend_port"], std::to_string(ub.port()));
  // The peer's local addresses come from that peer's 114, in the order it sent them.
  EXPECT_EQ(aa.peer_locals,
            (std::vector<std::string>{"10.0.0.6:8001:8002", "192.168.1.6:8001:8002"}));
  EXPECT_EQ(ab.peer["ppnid"], "alice@t.zem");
  EXPECT_EQ(ab.peer["client_em"], "13");
  EXPECT_EQ(ab.peer["extend_port"], std::to_string(ua.port()));
  EXPECT_EQ(ab.peer_locals, std::vector<std::string>{"10.0.0.5:7001:7002"});
}

TEST_F(PpnGateTest, ALoneAskerAndARepeatedAskerNeverPairWithThemselves) {
  gate_.reset();
  // A 300 ms wait makes the refusal arrive well within ReadHostAck's 5 s.
  StartGate(300ms);
  RawNode a, b;
  a.ppnid = "alice@t.zem";
  b.ppnid = "bob@t.zem";
  RawUdp ua, ub;
  ASSERT_TRUE(RegisterUdp(&a, &ua));
  ASSERT_TRUE(RegisterUdp(&b, &ub));
  // Alone: refused once the wait is over.
  RawTcp lone(gate_->fetch_port());
  ASSERT_TRUE(lone.Send(a.FetchFrame("h-lone", 0, {})));
  RawHostAck ack;
  ASSERT_TRUE(ReadHostAck(a, &lone, &ack));
  EXPECT_NE(ack.result, 0u);
  EXPECT_FALSE(ack.error["reason"].empty());

  // Asking twice: the older request is answered with a refusal, the newer
  // one pairs with the real peer.
  gate_.reset();
  // A long wait keeps the pending request from timing out while the repeat and the peer arrive.
  StartGate(5000ms);
  ASSERT_TRUE(RegisterUdp(&a, &ua));
  ASSERT_TRUE(RegisterUdp(&b, &ub));
  RawTcp first(gate_->fetch_port()), again(gate_->fetch_port()), peer(gate_->fetch_port());
  ASSERT_TRUE(first.Send(a.FetchFrame("h-2", 0, {})));
  // The barrier ensures the first request is waiting before the same id asks again on another
  // connection.
  ASSERT_TRUE(gate_->recorder().WaitForCommand(114, true, 5s));
  ASSERT_TRUE(again.Send(a.FetchFrame("h-2", 0, {})));
  // The older request is refused only because the same id asked again, not because its wait ran
  // out.
  ASSERT_TRUE(ReadHostAck(a, &first, &ack));
  EXPECT_NE(ack.result, 0u);
  ASSERT_TRUE(peer.Send(b.FetchFrame("h-2", 0, {})));
  ASSERT_TRUE(ReadHostAck(a, &again, &ack));
  EXPECT_EQ(ack.result, 0u);
  EXPECT_EQ(ack.peer["ppnid"], "bob@t.zem");
  ASSERT_TRUE(ReadHostAck(b, &peer, &ack));
  EXPECT_EQ(ack.peer["ppnid"], "alice@t.zem");
}

// Each control as a raw client sees it.
TEST_F(PpnGateTest, Controls) {
  struct Case {
    const char* name;
    std::function<void(PpnGateControls*)> set;
    std::function<void(PpnGateTest*)> check;
  };
  // Pairs two fresh nodes on one handle and returns both answers.
  auto pair = [](PpnGateTest* t, RawHostAck* first, RawHostAck* second,
                 std::chrono::milliseconds* took = nullptr) {
    RawNode a, b;
    a.ppnid = "a@t.zem";
    b.ppnid = "b@t.zem";
    RawUdp ua, ub;
    ASSERT_TRUE(t->RegisterUdp(&a, &ua));
    ASSERT_TRUE(t->RegisterUdp(&b, &ub));
    RawTcp ta(t->gate_->fetch_port()), tb(t->gate_->fetch_port());
    // Clearing the recorder makes the wait below match only this pair's first 114, not an earlier
    // one.
    t->gate_->recorder().Clear();
    ASSERT_TRUE(ta.Send(a.FetchFrame("h", 0, {"10.1.1.1:1:2"})));
    ASSERT_TRUE(t->gate_->recorder().WaitForCommand(114, true, 5s));
    // Timing starts at the second ask, which is when pairing happens, so any delay_115 is included
    // in took.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tb.Send(b.FetchFrame("h", 0, {"10.2.2.2:3:4"})));
    ASSERT_TRUE(ReadHostAck(a, &ta, first));
    ASSERT_TRUE(ReadHostAck(b, &tb, second));
    if (took)
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
  };
  Case cases[] = {
      {"refuse",
       [](PpnGateControls* c) {
         c->refuse_result = 5;
         c->refuse_reason = "gate full";
       },
       [](PpnGateTest* t) {
         RawNode n;
         n.ppnid = "x@t.zem";
         RawUdp u;
         ASSERT_TRUE(t->RegisterUdp(&n, &u));
         EXPECT_EQ(n.result, 5u);
         EXPECT_EQ(n.ack["reason"], "gate full");
         // A refused node is not stored.
         EXPECT_TRUE(t->gate_->Nodes().empty());
       }},
      {"silent UDP, TCP answers",
       [](PpnGateControls* c) { c->silent_udp = true; },
       [](PpnGateTest* t) {
         RawNode n;
         n.ppnid = "x@t.zem";
         RawUdp u;
         u.SendTo(t->gate_->udp_port(), n.RegisterFrame());
         // Waiting until the 100 is recorded means the 300 ms of silence below comes after arrival
         // and cannot be mistaken for slow delivery.
         ASSERT_TRUE(t->gate_->recorder().WaitForCommand(100, true, 5s));
         std::string got;
         EXPECT_FALSE(u.Receive(&got, 300ms));
         // The same node registering over TCP is still answered while UDP stays silent.
         RawTcp tcp(t->gate_->tcp_port());
         ASSERT_TRUE(tcp.Send(n.RegisterFrame()));
         ASSERT_TRUE(tcp.ReadFrame(&got, 5s));
         EXPECT_TRUE(n.TakeRegisterAck(got));
         EXPECT_EQ(n.result, 0u);
       }},
      {"force the relay",
       [](PpnGateControls* c) {
         c->force_strategy = true;
         // Zero for both askers, which the case name calls forcing the relay.
         c->first_strategy = 0;
         c->second_strategy = 0;
       },
       [pair](PpnGateTest* t) {
         RawHostAck a, b;
         pair(t, &a, &b);
         EXPECT_EQ(a.strategy, 0u);
         EXPECT_EQ(b.strategy, 0u);
       }},
      {"force 5 against 4",
       [](PpnGateControls* c) {
         c->force_strategy = true;
         c->first_strategy = 5;
         c->second_strategy = 4;
       },
       [pair](PpnGateTest* t) {
         RawHostAck a, b;
         pair(t, &a, &b);
         EXPECT_EQ(a.strategy, 5u);
         EXPECT_EQ(b.strategy, 4u);
       }},
      {"hide local addresses",
       [](PpnGateControls* c) { c->hide_local_addrs = true; },
       [pair](PpnGateTest* t) {
         RawHostAck a, b;
         pair(t, &a, &b);
         EXPECT_TRUE(a.peer_locals.empty());
         EXPECT_TRUE(b.peer_locals.empty());
         // Hiding local addresses leaves the default strategy unchanged.
         EXPECT_EQ(a.strategy, 1u);
       }},
      {"wrong external port",
       [](PpnGateControls* c) { c->wrong_external_port = 9; },
       [pair](PpnGateTest* t) {
         RawHostAck a, b;
         pair(t, &a, &b);
         // The port replaces both peers' real ports, whatever they registered from.
         EXPECT_EQ(a.peer["extend_port"], "9");
         EXPECT_EQ(b.peer["extend_port"], "9");
       }},
      {"delay the answer",
       [](PpnGateControls* c) { c->delay_115 = 400ms; },
       [pair](PpnGateTest* t) {
         RawHostAck a, b;
         std::chrono::milliseconds took{0};
         pair(t, &a, &b, &took);
         EXPECT_GE(took.count(), 400);
         EXPECT_EQ(a.result, 0u);
       }},
      {"the asker as its own peer",
       [](PpnGateControls* c) { c->self_as_peer = true; },
       [](PpnGateTest* t) {
         RawNode n;
         n.ppnid = "self@t.zem";
         RawUdp u;
         ASSERT_TRUE(t->RegisterUdp(&n, &u));
         RawTcp tcp(t->gate_->fetch_port());
         ASSERT_TRUE(tcp.Send(n.FetchFrame("h-self", 0, {})));
         RawHostAck ack;
         ASSERT_TRUE(ReadHostAck(n, &tcp, &ack));
         EXPECT_EQ(ack.peer["ppnid"], "self@t.zem");
       }},
      {"advertise a forwarder as the external address",
       [](PpnGateControls*) {},
       [pair](PpnGateTest* t) {
         // Only b's entry is set before pairing, so a sees the forwarder while b still sees a's
         // real source.
         t->gate_->AdvertiseExternal("b@t.zem", "127.0.0.2", 6000);
         RawHostAck a, b;
         pair(t, &a, &b);
         EXPECT_EQ(a.peer["extend_ip"], "127.0.0.2");
         EXPECT_EQ(a.peer["extend_port"], "6000");
         EXPECT_EQ(b.peer["extend_ip"], "127.0.0.1");
       }},
      {"send 106 and 108",
       [](PpnGateControls*) {},
       [](PpnGateTest* t) {
         RawNode n;
         n.ppnid = "q@t.zem";
         RawUdp u;
         ASSERT_TRUE(t->RegisterUdp(&n, &u));
         for (bool set : {false, true}) {
           // 106 carries an empty log_level and 108 carries "14"; both carry one name.
           ASSERT_TRUE(t->gate_->SendProperties(n.ppnid, set, {{"log_level", set ? "14" : ""}},
                                                {"PPN.CommandLink"}));
           std::string got;
           ASSERT_TRUE(u.Receive(&got, 5s));
           RawPpn f;
           ASSERT_TRUE(ParseRawPpn(got, &f));
           EXPECT_EQ(f.command, set ? 108 : 106);
           ASSERT_TRUE(f.Open(n.session_method, n.session_key));
           RawCursor c(f.plain);
           auto props = c.Props();
           // The key must be present even when its value is empty.
           EXPECT_EQ(props.count("log_level"), 1u);
           EXPECT_EQ(c.Strings(), std::vector<std::string>{"PPN.CommandLink"});
           // The node's answer is recorded, deciphered.
           std::string body = PropsBytes({{"log_level", "14"}});
           PutLe(&body, 0, 4);
           PutLe(&body, 0, 4);
           u.SendTo(t->gate_->udp_port(), RawPpnFrame(set ? 109 : 107, n.ppnid, "",
                                                       n.session_method, n.session_key, body));
           ASSERT_TRUE(t->gate_->recorder().WaitForCommand(set ? 109 : 107, true, 5s));
         }
         // A ppnid that never registered is refused without sending anything.
         EXPECT_FALSE(t->gate_->SendProperties("nobody", false, {}, {}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh gate, so no node, pairing or control state carries over from the
    // previous case.
    gate_.reset();
    StartGate(5000ms);
    PpnGateControls controls;
    c.set(&controls);
    gate_->SetControls(controls);
    c.check(this);
  }
}

// Faults are dropped (UDP) or close that connection (TCP); serving goes on.
TEST_F(PpnGateTest, FaultsDropThePacketAndServingGoesOn) {
  RawNode n;
  n.ppnid = "n@t.zem";
  RawUdp u;
  ASSERT_TRUE(RegisterUdp(&n, &u));
  std::string keep = n.KeepAliveFrame(7);
  std::string bad_crc = keep;
  // Flipping bits inside the frame makes the CRC check fail while the length stays valid.
  bad_crc[6] ^= 0x55;
  // Command 999 is unknown to the gate; method 0 with an empty key.
  std::string unknown = RawPpnFrame(999, n.ppnid, "", 0, "", "abcd");
  std::string over = keep;
  over[0] = 1, over[1] = 0, over[2] = 0x40, over[3] = 0;  // 4 MiB + 1
  // A correctly ciphered 301 whose body is only two bytes.
  std::string short_body = RawPpnFrame(301, n.ppnid, "", n.session_method, n.session_key, "ab");
  // Only part of the header arrives.
  std::string short_header = keep.substr(0, 12);
  for (const std::string& bad : {bad_crc, unknown, over, short_body, short_header}) {
    u.SendTo(gate_->udp_port(), bad);
    std::string got;
    // Each bad datagram must go unanswered.
    EXPECT_FALSE(u.Receive(&got, 100ms));
  }
  // The valid keep-alive is still answered afterwards, which shows the socket kept serving.
  u.SendTo(gate_->udp_port(), keep);
  std::string got;
  ASSERT_TRUE(u.Receive(&got, 5s));
  RawPpn f;
  ASSERT_TRUE(ParseRawPpn(got, &f));
  EXPECT_EQ(f.command, 302);

  // Over TCP each bad frame gets its own connection, and the gate closes that connection.
  for (const std::string& bad : {bad_crc, unknown, over}) {
    RawTcp fetch(gate_->fetch_port());
    ASSERT_TRUE(fetch.Send(bad));
    EXPECT_TRUE(fetch.WaitClosed(5s));
  }
  // The command port still serves after the fetch connections were closed.
  RawTcp cmd(gate_->tcp_port());
  ASSERT_TRUE(cmd.Send(n.RegisterFrame()));
  ASSERT_TRUE(cmd.ReadFrame(&got, 5s));
  EXPECT_TRUE(n.TakeRegisterAck(got));
}

}  // namespace
}  // namespace standin
