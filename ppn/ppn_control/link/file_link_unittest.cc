// The TCP data link and the listener between real engines, and against a
// raw peer that speaks the frames by hand where a peer must misbehave.
#include "ppn/ppn_control/link/file_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/network/nio_base_tcp_libevent.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/file_tcp_listener.h"
#include "ppn/ppn_control/testing/engine_test_util.h"

namespace ppn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kLoopback;
using testing::LogCapture;
using testing::RawPeer;
using testing::RunUntil;
using testing::TestEngine;

std::string Query(TestEngine& e, const std::string& key) {
  std::map<std::string, std::string> q{{key, ""}};
  e.control->QueryDebugInfo(q);
  return q.begin()->second;
}

// The number after "label = " in a console text.
uint64_t Field(const std::string& text, const std::string& label) {
  const size_t at = text.find(label + " = ");
  return at == std::string::npos ? ~0ull : strtoull(text.c_str() + at + label.size() + 3, nullptr, 10);
}

uint16_t ClosedPort() {
  qbase::TcpServer server(nullptr, 0, "127.0.0.1");
  return server.GetLocalPort();
}

class FileLinkTest : public ::testing::Test {
 protected:
  // A direct connection for |handle| from a (active) to b (passive).
  void ConnectDirect(TestEngine& a, TestEngine& b, const std::string& handle) {
    b.control->onReadyForConnect(b.AddSession(handle, kDirectPassive, &a).get(), "");
    a.control->onReadyForConnect(a.AddSession(handle, kDirectActive, &b).get(), "");
    ASSERT_TRUE(RunUntil([&] { return a.notify->connects == 1 && b.notify->connects == 1; }, seconds(20)));
  }
  // |a|'s direct link for |handle| to |peer|, which answers the handshake.
  void ConnectToRawPeer(TestEngine& a, RawPeer& peer, const std::string& handle) {
    peer.answer_handshake = true;
    peer.method = static_cast<int>(a.sys()->offered_method);
    peer.key = a.sys()->offered_pubkey;
    auto session = a.AddSession(handle, kDirectActive, nullptr);
    session->peer_ip = kLoopback;
    session->peer_port = peer.port();
    a.control->onReadyForConnect(session.get(), "");
    ASSERT_TRUE(RunUntil([&] { return a.notify->connects == 1; }, seconds(10)));
  }
  std::string SendStatus(TestEngine& e, const std::string& handle) {
    return Query(e, "data_link_detail:" + handle + ".send_status");
  }
  std::string RecvStatus(TestEngine& e, const std::string& handle) {
    return Query(e, "data_link_detail:" + handle + ".recv_status");
  }

  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
};

TEST_F(FileLinkTest, SendSizes) {
  struct Case {
    uint32_t size;
    uint32_t taken;
    uint64_t packets;
    uint32_t close_code;
  } cases[] = {
      {16384, 16384, 1, 0},
      {16385, 16385, 2, 0},
      {16777216, 16777216, 1024, 0},
      {0, 0, 0, 5052},
      {16777217, 0, 0, 5052},
  };
  std::vector<char> data(16777217, 'x');
  for (const Case& c : cases) {
    TestEngine a("a", &pattern_), b("b", &pattern_);
    ConnectDirect(a, b, "s");
    EXPECT_EQ(static_cast<int>(c.taken), a.control->send("s", data.data(), c.size)) << c.size;
    if (c.close_code) {
      ASSERT_EQ(1u, a.notify->closes.size());
      EXPECT_EQ(c.close_code, a.notify->closes[0].code);
      EXPECT_EQ(qbase::StringPrintf("[FileLink::send] illegal size=%d", static_cast<int>(c.size)),
                a.notify->closes[0].text);
      continue;
    }
    EXPECT_EQ(c.packets, Field(SendStatus(a, "s"), "lastSentTsn")) << c.size;
    ASSERT_TRUE(RunUntil([&] { return Field(RecvStatus(b, "s"), "lastRecvTsn") == c.packets; }, seconds(20)));
    EXPECT_EQ(c.size, b.notify->received);
  }
}

// A send the socket takes whole is followed by a send signal.
TEST_F(FileLinkTest, WholeSendIsFollowedByTheNext) {
  TestEngine a("a", &pattern_), b("b", &pattern_);
  ConnectDirect(a, b, "s");
  const int before = a.notify->send_signals;
  size_t run = 0;
  EXPECT_EQ(1000, a.control->send("s", pattern_.At(0, &run), 1000));
  ASSERT_TRUE(RunUntil([&] { return a.notify->send_signals > before; }, seconds(10)));
}

// The first TSN is 1; the 500th packet is acknowledged at once, the 499th
// only by the one-second timer.
TEST_F(FileLinkTest, Acknowledgements) {
  TestEngine a("a", &pattern_), b("b", &pattern_);
  ConnectDirect(a, b, "s");
  std::vector<char> data(500 * 16384, 'd');
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(499 * 16384, a.control->send("s", data.data(), 499 * 16384));
  ASSERT_TRUE(RunUntil([&] { return Field(RecvStatus(b, "s"), "lastRecvTsn") == 499; }, seconds(20)));
  // Nothing is acknowledged yet, unless the transfer itself stalled for the
  // timer's second (a loaded machine, ThreadSanitizer): then the timer may
  // rightly have acknowledged what had come.
  const uint64_t acked = Field(SendStatus(a, "s"), "lastAckTsn");
  if (std::chrono::steady_clock::now() - first < milliseconds(1000)) {
    EXPECT_EQ(0u, acked);
  }
  // The 500th packet is acknowledged at once, well before the one-second
  // timer; timed from its own send, so a slow 8 MB transfer before it (a
  // loaded machine, ThreadSanitizer) does not count.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(16384, a.control->send("s", data.data(), 16384));
  ASSERT_TRUE(RunUntil([&] { return Field(SendStatus(a, "s"), "lastAckTsn") == 500; }, seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(900));
  // The timer acknowledges the rest.
  EXPECT_EQ(16384, a.control->send("s", data.data(), 16384));
  ASSERT_TRUE(RunUntil([&] { return Field(SendStatus(a, "s"), "lastAckTsn") == 501; }, seconds(5)));
  EXPECT_EQ(501u * 16384, Field(SendStatus(a, "s"), "totalAckBytes"));
}

// 500 queued packets stop the reading; a recv below 500 resumes it. recv
// never splits a packet.
TEST_F(FileLinkTest, ReceiveFlowControl) {
  TestEngine a("a", &pattern_), b("b", &pattern_);
  ConnectDirect(a, b, "s");
  b.notify->control = nullptr;  // nobody drains
  std::vector<char> data(600 * 16384, 'q');
  EXPECT_EQ(600 * 16384, a.control->send("s", data.data(), 600 * 16384));
  ASSERT_TRUE(RunUntil([&] { return Field(RecvStatus(b, "s"), "removeReadEventCount") == 1; }, seconds(20)));
  EXPECT_NE(std::string::npos, RecvStatus(b, "s").find("canRead = false"));
  std::vector<char> buffer(16384);
  EXPECT_EQ(0, b.control->recv("s", buffer.data(), 16383));  // smaller than a packet
  const uint64_t queued = Field(RecvStatus(b, "s"), "recvBufferSize(file_link)");
  EXPECT_GE(queued, 500u * 16384);
  uint64_t drained = 0;
  while (Field(RecvStatus(b, "s"), "addReadEventCount") == 0) {
    ASSERT_EQ(16384, b.control->recv("s", buffer.data(), 16384));
    drained += 16384;
  }
  EXPECT_EQ(499u * 16384, queued - drained);
  EXPECT_NE(std::string::npos, RecvStatus(b, "s").find("canRead = true"));
}

// A full queue ends the read loop even when more packets are at hand; they
// are taken once recv makes room, without new bytes on the socket.
TEST_F(FileLinkTest, FullQueueStopsReading) {
  TestEngine a("a", &pattern_);
  a.notify->control = nullptr;  // nobody drains
  RawPeer peer;
  ASSERT_NO_FATAL_FAILURE(ConnectToRawPeer(a, peer, "q"));
  peer.method = 0;
  FileData data;
  data.handle = "q";
  data.data = "x";
  data.size = 1;
  for (data.tsn = 1; data.tsn <= 600; ++data.tsn) peer.Send(kCmdFileData, data);
  ASSERT_TRUE(RunUntil([&] { return Field(RecvStatus(a, "q"), "removeReadEventCount") == 1; }, seconds(20)));
  EXPECT_EQ(500u, Field(RecvStatus(a, "q"), "recvBufferSize(file_link)"));
  char buffer[1000];
  EXPECT_EQ(500, a.control->recv("q", buffer, sizeof(buffer)));
  ASSERT_TRUE(RunUntil([&] { return Field(RecvStatus(a, "q"), "lastRecvTsn") == 600; }, seconds(20)));
  EXPECT_EQ(100, a.control->recv("q", buffer, sizeof(buffer)));
}

// A write the socket fails (the peer reset the connection) takes nothing,
// queues no more and closes the link as a closed socket does.
TEST_F(FileLinkTest, FailedWriteClosesTheLink) {
  TestEngine a("a", &pattern_);
  RawPeer peer;
  ASSERT_NO_FATAL_FAILURE(ConnectToRawPeer(a, peer, "w"));
  peer.Abort();
  std::vector<char> data(FileLink::kMaxSendSize, 'w');
  EXPECT_EQ(0, a.control->send("w", data.data(), FileLink::kMaxSendSize));
  EXPECT_LT(Field(SendStatus(a, "w"), "sendBufferSize(ppntcpio)"), 2u << 20);
  ASSERT_TRUE(RunUntil([&] { return a.notify->Closed(); }, seconds(10)));
  EXPECT_EQ(5006u, a.notify->closes[0].code);
  EXPECT_EQ(0u, a.notify->closes[0].text.find("[FileLink::OnClose] bConnected=true, strategy=DIRECT_ACTIVE"));
  EXPECT_FALSE(a.control->HasHandle("w"));
}

// The receive queue hands out whole packets in order, as many as fit, also
// across the moves that keep its buffer small.
TEST(PacketQueueTest, WholePacketsInOrder) {
  PacketQueue q;
  std::string sent, got;
  int next = 0;
  auto push = [&](size_t n) {
    std::string p(n, '\0');
    for (char& c : p) c = static_cast<char>('a' + next++ % 26);
    q.Push(p.data(), p.size());
    sent += p;
  };
  auto pop = [&](size_t capacity) {
    std::string out(capacity, '#');
    const size_t n = q.PopWhole(out.data(), capacity);
    got += out.substr(0, n);
    return n;
  };
  push(5);
  push(0);
  push(7);
  EXPECT_EQ(0u, pop(4));  // the first packet does not fit
  EXPECT_EQ(5u, pop(11));  // 5 and the empty one; 7 would not fit
  EXPECT_EQ(1u, q.size());
  for (int round = 0; round < 50; ++round) {
    push(3 + round % 9);
    push(1);
    pop(8 + round % 5);
  }
  while (!q.empty()) ASSERT_GT(pop(64), 0u);
  EXPECT_EQ(0u, q.bytes());
  EXPECT_EQ(sent, got);
}

// Silence closes the link once twice the keep-alive interval has passed,
// but not while received data waits.
TEST_F(FileLinkTest, SilenceClosesOnlyWithNothingWaiting) {
  TestEngine a("a", &pattern_);
  a.sys()->keepalive_interval = 50;
  a.notify->control = nullptr;
  RawPeer peer;
  ASSERT_NO_FATAL_FAILURE(ConnectToRawPeer(a, peer, "k"));
  FileData data;
  data.handle = "k";
  data.tsn = 1;
  data.data = "payload";
  data.size = 7;
  peer.method = 0;
  peer.Send(kCmdFileData, data);
  ASSERT_TRUE(RunUntil([&] { return a.notify->recv_signals > 0; }, seconds(10)));
  // Data waits: no time-out, however long.
  EXPECT_FALSE(RunUntil([&] { return a.notify->Closed(); }, milliseconds(400)));
  EXPECT_TRUE(peer.Got(kCmdPeerKeepalive));
  char buffer[16];
  EXPECT_EQ(7, a.control->recv("k", buffer, sizeof(buffer)));
  ASSERT_TRUE(RunUntil([&] { return a.notify->Closed(); }, seconds(10)));
  EXPECT_EQ(5015u, a.notify->closes[0].code);
  EXPECT_EQ(0u, a.notify->closes[0].text.find("[FileLink::KepplaliveTimeout] diff="));
  EXPECT_NE(std::string::npos, a.notify->closes[0].text.find("strategy=DIRECT_ACTIVE"));
}

// An active link that cannot reach its peer tries the relay once; a dead
// relay is reported.
TEST_F(FileLinkTest, FallBackToTheRelayAndDeadRelays) {
  RawPeer silent_peer, silent_host;
  const uint16_t refused = ClosedPort();
  struct Case {
    uint32_t strategy;
    uint16_t peer_port;
    uint16_t host_port;
    uint32_t code;
    const char* text;
  } cases[] = {
      {kDirectActive, silent_peer.port(), 0, 5016, "[FileLink::ConnectEstablishTimeout] create tcp client fail, host="},
      {kDirectActive, refused, 0, 5016, "[FileLink::OnClose] create tcp client fail, host="},
      {kDirectActive, silent_peer.port(), silent_host.port(), 5015,
       "[FileLink::ConnectEstablishTimeout] connect timeout, host=127.0.0.1:"},
      {kDirectActive, refused, refused, 5006, "[FileLink::OnClose] bConnected=false, strategy=kConnectRelayByHost"},
      {kConnectRelayByHost, 0, 0, 5016, "[FileLink::FileLink] create tcp client fail, host=127.0.0.1:0"},
      {kConnectRelayByHost, 0, silent_host.port(), 5015, "[FileLink::ConnectEstablishTimeout] connect timeout"},
      {kConnectRelayByHost, 0, refused, 5006, "[FileLink::OnClose] bConnected=false"},
  };
  for (const Case& c : cases) {
    TestEngine a("a", &pattern_);
    a.sys()->connect_establish_timeout = 150;
    auto session = a.AddSession("f", c.strategy, nullptr);
    session->peer_ip = kLoopback;
    session->peer_port = c.peer_port;
    session->host_ip = kLoopback;
    session->host_port = c.host_port;
    a.control->onReadyForConnect(session.get(), "");
    ASSERT_TRUE(RunUntil([&] { return a.notify->Closed(); }, seconds(10))) << c.text;
    EXPECT_EQ(1u, a.notify->closes.size());
    EXPECT_EQ(c.code, a.notify->closes[0].code) << c.text;
    EXPECT_EQ(0u, a.notify->closes[0].text.find(c.text)) << a.notify->closes[0].text;
    EXPECT_FALSE(a.control->HasHandle("f"));
  }
}

TEST_F(FileLinkTest, Handshakes) {
  TestEngine b("b", &pattern_);
  b.control->onReadyForConnect(b.AddSession("h", kDirectPassive, nullptr).get(), "");
  // From our own id: 5004.
  RawPeer self;
  self.ConnectTo(b.tcp_port());
  ASSERT_TRUE(RunUntil([&] { return self.connected; }, seconds(10)));
  HandShake own;
  own.src_id = "b";
  own.handle = "h";
  self.Send(kCmdHandshake, own);
  ASSERT_TRUE(RunUntil([&] { return b.notify->Closed(); }, seconds(10)));
  EXPECT_EQ(5004u, b.notify->closes[0].code);
  EXPECT_EQ("[FileLink::HandleHandshake] cannot connect self, ppnid=b", b.notify->closes[0].text);

  // For an unknown handle: nothing reported, the link stays unbound.
  const int before = atoi(Query(b, "file_tcp_listener.unbinded_link_num").c_str());
  const std::string one_more = std::to_string(before + 1);
  RawPeer stranger;
  stranger.ConnectTo(b.tcp_port());
  HandShake unknown;
  unknown.src_id = "x";
  unknown.handle = "nobody";
  ASSERT_TRUE(RunUntil([&] { return stranger.connected; }, seconds(10)));
  stranger.Send(kCmdHandshake, unknown);
  ASSERT_TRUE(RunUntil([&] { return Query(b, "file_tcp_listener.unbinded_link_num") == one_more; }, seconds(10)));
  EXPECT_EQ(1u, b.notify->closes.size());
  // Anything but a handshake first: the connection is dropped.
  RawPeer rude;
  rude.ConnectTo(b.tcp_port());
  ASSERT_TRUE(RunUntil([&] { return rude.connected; }, seconds(10)));
  rude.Send(kCmdFinish, Finish());
  ASSERT_TRUE(RunUntil([&] { return rude.closed; }, seconds(10)));
  EXPECT_EQ(one_more, Query(b, "file_tcp_listener.unbinded_link_num"));
}

// A passive link whose handle the gate named a peer for: a handshake with
// any other source id is refused (logged, dropped, nothing reported, no data
// sent to it), and the named peer then connects and gets the data intact.
TEST_F(FileLinkTest, PassiveLinkTakesOnlyTheNamedPeer) {
  TestEngine a("a", &pattern_), b("b", &pattern_);
  const uint64_t size = 3 * 1048576 + 5;
  b.notify->total = size;  // b sends as soon as a link is up
  b.control->onReadyForConnect(b.AddSession("n", kDirectPassive, &a).get(), "");
  for (const char* impostor_id : {"x", "", "A", "a "}) {
    SCOPED_TRACE(std::string("'") + impostor_id + "'");
    LogCapture log;
    RawPeer impostor;
    impostor.ConnectTo(b.tcp_port());
    ASSERT_TRUE(RunUntil([&] { return impostor.connected; }, seconds(10)));
    HandShake hs;
    hs.src_id = impostor_id;
    hs.handle = "n";
    impostor.Send(kCmdHandshake, hs);
    EXPECT_TRUE(RunUntil([&] { return impostor.closed; }, seconds(10)));
    EXPECT_FALSE(impostor.Got(kCmdHandshakeAck));
    EXPECT_FALSE(impostor.Got(kCmdFileData));
    EXPECT_EQ(1u, log.Count("[FileLink::HandleHandshake] handshake from " + std::string(impostor_id) +
                            " refused, the peer of ppnhandle=n is a"));
    EXPECT_EQ(0, b.notify->connects);
    EXPECT_FALSE(b.notify->Closed());
  }
  a.notify->expect = size;
  a.control->onReadyForConnect(a.AddSession("n", kDirectActive, &b).get(), "");
  ASSERT_TRUE(RunUntil([&] { return a.notify->received == size; }, seconds(20)));
  EXPECT_FALSE(a.notify->corrupt);
  EXPECT_EQ(1, b.notify->connects);
}

// A group-picture receiver names the picture; the accepting side serves
// it from its cache right after the handshake.
TEST_F(FileLinkTest, GroupPictureFromTheCache) {
  TestEngine a("a", &pattern_), b("b", &pattern_);
  const uint64_t size = 100000;
  size_t run = 0;
  b.sys()->pic_cache["grp"] = std::string(pattern_.At(0, &run), size);
  b.control->onReadyForConnect(b.AddSession("p", kDirectPassive, &a).get(), "");
  auto session = a.AddSession("p", kDirectActive, &b);
  session->service_type = PIC_RECEIVER;
  a.notify->expect = size;
  a.control->onReadyForConnect(session.get(), "grp");
  ASSERT_TRUE(RunUntil([&] { return a.notify->received == size; }, seconds(10)));
  EXPECT_FALSE(a.notify->corrupt);
  EXPECT_EQ(0, b.notify->connects);  // a picture sender tells nobody
}

TEST_F(FileLinkTest, ListenerPorts) {
  qbase::IOMessageLoop* loop = qbase::IOMessageLoop::current();
  std::unique_ptr<qbase::TcpServer> taken;
  uint16_t first = 0;
  for (uint16_t p = 21000 + getpid() % 20000; p < 49990 && !first; p += 11) {
    taken = std::make_unique<qbase::TcpServer>(loop->GetEventBase(), p, "127.0.0.1");
    taken->Listen(5);
    qbase::TcpServer next(loop->GetEventBase(), p + 1, "127.0.0.1");
    qbase::TcpServer other(loop->GetEventBase(), p, "127.0.0.2");
    if (taken->GetLocalPort() == p && next.GetLocalPort() && other.GetLocalPort()) first = p;
  }
  ASSERT_NE(0, first);
  TestEngine e("e", &pattern_);
  e.sys()->SetLocalIPsForTesting({kLoopback, kLoopback + 1});
  e.sys()->tcp_listen_port = first;
  ASSERT_TRUE(e.control->listener()->CreateTcpServer());
  EXPECT_EQ(qbase::StringPrintf("127.0.0.1:%u\r\n127.0.0.2:%u\r\n", first + 1, first),
            Query(e, "file_tcp_listener.local_tcp_listen_port"));

  e.sys()->tcp_listen_port = 50000;
  LogCapture log;
  EXPECT_FALSE(e.control->listener()->CreateTcpServer());
  EXPECT_EQ(1u, log.Count("[FileTcpListener::CreateTcpServer] tcp port limited"));
}

TEST_F(FileLinkTest, SuspendedConnections) {
  TestEngine b("b", &pattern_);
  b.sys()->connect_establish_timeout = 100;
  FileTcpListener* listener = b.control->listener();
  auto picture = b.AddSession("pic", kDirectPassive, nullptr);
  picture->service_type = PIC_SENDER;
  listener->AddSuspendedConnection(picture.get());
  EXPECT_EQ("0", Query(b, "file_tcp_listener.suspended_conn_num"));

  // No usable relay (port 65535): closed with 5015 when the peer stays away.
  auto lonely = b.AddSession("lonely", kDirectPassive, nullptr);
  lonely->host_ip = kLoopback;
  lonely->host_port = 65535;
  listener->AddSuspendedConnection(lonely.get());
  listener->AddSuspendedConnection(lonely.get());  // the first wait stays
  EXPECT_EQ("1", Query(b, "file_tcp_listener.suspended_conn_num"));
  EXPECT_TRUE(b.control->HasHandle("lonely"));
  ASSERT_TRUE(RunUntil([&] { return b.notify->Closed(); }, seconds(10)));
  EXPECT_EQ(5015u, b.notify->closes[0].code);
  EXPECT_EQ("[FileTcpListener::CloseSuspendedConnection] invalid host addr", b.notify->closes[0].text);
  EXPECT_EQ(0u, b.sys()->sessions.count("lonely"));

  // With a relay: the session moves there.
  RawPeer relay;
  auto relayed = b.AddSession("relayed", kDirectPassive, nullptr);
  relayed->host_ip = kLoopback;
  relayed->host_port = relay.port();
  b.control->onReadyForConnect(relayed.get(), "");
  ASSERT_TRUE(RunUntil([&] { return relay.Got(kCmdHandshake); }, seconds(10)));
  EXPECT_EQ(kConnectRelayByHost, relayed->connect_strategy);
  EXPECT_EQ("0", Query(b, "file_tcp_listener.suspended_conn_num"));
}

}  // namespace
}  // namespace ppn
