// The UDP data link against a raw UDP peer that writes data and
// acknowledgements by hand.
#include "ppn/ppn_control/link/file_udp_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ppn/ppn_control/testing/engine_test_util.h"

namespace ppn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kLoopback;
using testing::RunUntil;
using testing::TestEngine;

// A UDP peer driven by the test.
class RawUdpPeer {
 public:
  RawUdpPeer() : io_(new qbase::UdpIO<RawUdpPeer>(this, qbase::IOMessageLoop::current()->GetEventBase(), 0, "127.0.0.1")) {}
  ~RawUdpPeer() { io_->Detach(); }
  uint16_t port() const { return io_->GetLocalPort(); }

  void OnPacket(uint32_t, uint16_t, const char* data, size_t length) {
    qbase::Unpack up(data, length);
    Header header;
    header.unmarshal(up);
    if (header.command == kCmdUdpFileData) {
      FileData d;
      d.unmarshal(up);
      data_tsns.push_back(d.tsn);
    } else if (header.command == kCmdUdpFileDataAck) {
      FileUDPDataAck ack;
      ack.unmarshal(up);
      acks.push_back(ack);
    }
  }
  void Send(uint16_t target, uint16_t command, const qbase::Marshallable& body) {
    Header header(command, "", "");
    std::string frame;
    ASSERT_TRUE(PackPacket(&frame, sys_.cipher.get(), 0, "", header, body));
    io_->Write(kLoopback, target, frame.data(), frame.size());
  }
  void SendData(uint16_t target, uint32_t tsn, const std::string& bytes) {
    FileData d;
    d.handle = "u";
    d.tsn = tsn;
    d.data = bytes.data();
    d.size = static_cast<uint16_t>(bytes.size());
    Send(target, kCmdUdpFileData, d);
  }
  void SendAck(uint16_t target, uint32_t tsn, uint32_t base, uint32_t max, const std::string& words) {
    FileUDPDataAck ack;
    ack.handle = "u";
    ack.tsn = tsn;
    ack.base_tsn = base;
    ack.max_tsn = max;
    ack.bitmap = words;
    Send(target, kCmdUdpFileDataAck, ack);
  }

  bool Has(uint32_t tsn) const {
    for (uint32_t t : data_tsns) {
      if (t == tsn) return true;
    }
    return false;
  }
  uint32_t Highest() const {
    uint32_t h = 0;
    for (uint32_t t : data_tsns) h = t > h ? t : h;
    return h;
  }

  // Every data packet seen, resends included.
  std::vector<uint32_t> data_tsns;
  std::vector<FileUDPDataAck> acks;

 private:
  Sys sys_;
  qbase::scoped_refptr<qbase::UdpIO<RawUdpPeer>> io_;
};

class FileUdpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenLink(); }
  // A new engine whose link "u" talks to the raw peer; |prepare| may change
  // the settings and the session first.
  void OpenLink(const std::function<void(Sys*, SessionData*)>& prepare = nullptr) {
    engine_.reset();
    engine_ = std::make_unique<TestEngine>("me", &pattern_);
    session_ = engine_->AddSession("u", kDirectUDP, nullptr);
    session_->peer_ppnid = "peer";
    session_->peer_udp_ip = kLoopback;
    session_->peer_udp_port = peer_.port();
    if (prepare) prepare(engine_->sys(), session_.get());
    engine_->notify->control = nullptr;  // the test sends and receives itself
    engine_->sys()->progress_interval = 600000;  // no periodic reader signal
    engine_->control->onReadyForConnect(session_.get(), "");
    ASSERT_EQ(1, engine_->notify->connects);
  }
  std::string Status(const char* item) {
    std::map<std::string, std::string> q{{std::string("data_link_detail:u.") + item, ""}};
    engine_->control->QueryDebugInfo(q);
    return q.begin()->second;
  }
  uint64_t Field(const char* item, const std::string& label) {
    const std::string text = Status(item);
    const size_t at = text.find(label + "\t");
    if (at == std::string::npos) return ~0ull;
    return strtoull(text.c_str() + text.find("= ", at) + 2, nullptr, 10);
  }
  int Send(uint32_t size) {
    std::vector<char> data(size, 'd');
    return engine_->control->send("u", data.data(), size);
  }

  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
  RawUdpPeer peer_;
  std::unique_ptr<TestEngine> engine_;
  qbase::scoped_refptr<SessionData> session_;
};

TEST(FileUdpLinkWindowTest, FollowsRoundTripAndAckRate) {
  struct Case {
    uint64_t rtt_us;
    uint32_t acks;
    uint32_t limit;
  } cases[] = {{40000, 1000, 100}, {300000, 2000, 500}, {100000, 1000, 200}, {0, 0, 100}};
  for (const Case& c : cases) EXPECT_EQ(c.limit, FileUdpLink::UnackedLimit(c.rtt_us, c.acks)) << c.rtt_us;
}

TEST_F(FileUdpLinkTest, SendQueue) {
  EXPECT_EQ(2500, Send(2500));
  EXPECT_EQ(0u, Field("send_status", "lastSentTsn"));
  EXPECT_EQ(2u, Field("send_status", "unSentPktCount"));
  ASSERT_TRUE(RunUntil([&] { return peer_.Has(0); }, seconds(5)));
  EXPECT_EQ(0u, peer_.Highest());  // unacknowledged, it may be resent; nothing new goes
  // The others follow acknowledgements.
  peer_.SendAck(engine_->udp_port(), 0, 0, 0, std::string(1, '\x01'));
  ASSERT_TRUE(RunUntil([&] { return peer_.Has(1); }, seconds(5)));
  // More than 10,000 waiting chunks refuse a send; exactly 10,000 take it.
  EXPECT_EQ(9999 * 1024, Send(9999 * 1024));
  EXPECT_EQ(10000u, Field("send_status", "unSentPktCount"));
  EXPECT_EQ(1024, Send(1024));
  EXPECT_EQ(0, Send(1024));
  EXPECT_EQ(10001u, Field("send_status", "unSentPktCount"));
}

TEST_F(FileUdpLinkTest, ReceiveSide) {
  const uint16_t target = engine_->udp_port();
  peer_.SendData(target, 1, std::string(1024, 'b'));
  ASSERT_TRUE(RunUntil([&] { return peer_.acks.size() == 1; }, seconds(5)));
  char buffer[2048];
  EXPECT_EQ(0, engine_->control->recv("u", buffer, sizeof(buffer)));  // TSN 0 still missing
  peer_.SendData(target, 0, std::string(1024, 'a'));
  peer_.SendData(target, 0, std::string(1024, 'a'));  // duplicate: acknowledged, not stored
  ASSERT_TRUE(RunUntil([&] { return peer_.acks.size() == 3; }, seconds(5)));
  EXPECT_EQ(1u, Field("recv_status", "redPktCount"));
  EXPECT_EQ(2048u, peer_.acks.back().recv_bytes);
  EXPECT_EQ(0, engine_->control->recv("u", buffer, 1000));  // a chunk is never split
  EXPECT_EQ(2048, engine_->control->recv("u", buffer, sizeof(buffer)));
  EXPECT_EQ('a', buffer[0]);
  EXPECT_EQ('b', buffer[1024]);

  // Packets from elsewhere are ignored.
  RawUdpPeer stranger;
  stranger.SendData(target, 2, "x");
  peer_.SendData(target, 3, "y");
  ASSERT_TRUE(RunUntil([&] { return peer_.acks.size() == 4; }, seconds(5)));
  EXPECT_TRUE(stranger.acks.empty());
  EXPECT_EQ(4u, Field("recv_status", "recvPktCount"));
}

// The peer's finish ends the link with one report: reason 0 as finished, any
// other as broken (its timers stop, so nothing else would end it).
TEST_F(FileUdpLinkTest, PeerFinishEndsTheLink) {
  const struct {
    uint32_t reason;
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, kPPNOk, "[FileUdpLink::HandleFinish] transfer finished"},
      {3, kPPNErrBroken, "[FileUdpLink::HandleFinish] connection broken by peer, reason=3, error=disk full"},
  };
  for (const auto& c : cases) {
    OpenLink();
    Finish finish;
    finish.handle = "u";
    finish.reason = c.reason;
    if (c.reason != 0) finish.props.Set("error", "disk full");
    peer_.Send(engine_->udp_port(), kCmdFinish, finish);
    peer_.Send(engine_->udp_port(), kCmdFinish, finish);
    ASSERT_TRUE(RunUntil([&] { return engine_->notify->Closed(); }, seconds(5))) << c.reason;
    // The second copy finds the link gone.
    RunUntil([] { return false; }, milliseconds(50));
    ASSERT_EQ(1u, engine_->notify->closes.size()) << c.reason;
    EXPECT_EQ(c.code, engine_->notify->closes[0].code);
    EXPECT_EQ(c.text, engine_->notify->closes[0].text);
    EXPECT_FALSE(engine_->control->IsConnected("u"));
  }
}

TEST_F(FileUdpLinkTest, UnreadLimit) {
  const uint16_t target = engine_->udp_port();
  // TSN 0 never comes, so nothing can be read: 10,001 chunks are kept, the
  // next is dropped but still acknowledged.
  for (uint32_t tsn = 1; tsn <= 10002; ++tsn) {
    peer_.SendData(target, tsn, "c");
    // In small batches, so the socket's receive buffer never overflows.
    if (tsn % 10 == 0 || tsn == 10002) {
      ASSERT_TRUE(RunUntil([&] { return peer_.acks.size() == tsn; }, seconds(5))) << tsn;
    }
  }
  EXPECT_EQ(10001u, Field("recv_status", "unReadPktCount"));
  EXPECT_EQ(10001u, peer_.acks.back().recv_bytes);
}

TEST_F(FileUdpLinkTest, AcknowledgementsDriveTheSender) {
  const uint16_t target = engine_->udp_port();
  EXPECT_EQ(100 * 1024, Send(100 * 1024));
  ASSERT_TRUE(RunUntil([&] { return peer_.Has(0); }, seconds(5)));
  peer_.SendAck(target, 0, 0, 0, std::string(1, '\x01'));
  ASSERT_TRUE(RunUntil([&] { return peer_.Has(1); }, seconds(5)));
  EXPECT_EQ(1u, Field("send_status", "ackPktCount"));
  // An ack for a TSN the last map already holds changes nothing.
  peer_.SendAck(target, 0, 0, 0, std::string(1, '\x01'));
  peer_.SendAck(target, 1, 0, 1, std::string(1, '\x03'));
  ASSERT_TRUE(RunUntil([&] { return Field("send_status", "ackPktCount") == 2; }, seconds(5)));
  ASSERT_TRUE(RunUntil([&] { return peer_.Has(2); }, seconds(5)));
  // A gap rate of 30 % stops new data: TSNs 0-9 with 2, 5 and 8 missing.
  peer_.SendAck(target, 9, 0, 9, std::string("\xDB\x02", 2));
  ASSERT_TRUE(RunUntil([&] { return Field("send_status", "ackPktCount") == 3; }, seconds(5)));
  // (A tick before that ack may have sent one more.)
  const uint64_t last = Field("send_status", "lastSentTsn");
  EXPECT_FALSE(RunUntil([&] { return Field("send_status", "lastSentTsn") > last; }, milliseconds(300)));  // resends only
}

// The writer is asked for more before the queue runs dry, and data for an
// idle link goes in the send call itself, not on the next tick.
TEST_F(FileUdpLinkTest, SenderNeedsNoTick) {
  const uint16_t target = engine_->udp_port();
  EXPECT_EQ(1024, Send(1024));
  EXPECT_EQ(0u, Field("send_status", "lastSentTsn"));
  peer_.SendAck(target, 0, 0, 0, std::string(1, '\x01'));
  ASSERT_TRUE(RunUntil([&] { return Field("send_status", "ackPktCount") == 1; }, seconds(5)));
  EXPECT_EQ(0u, Field("send_status", "unAckedPktCount"));
  // Nothing in flight: TSN 1 leaves within the call, and the 512 chunks left
  // behind it ask the writer for more.
  const int signals = engine_->notify->send_signals;
  EXPECT_EQ(513 * 1024, Send(513 * 1024));
  EXPECT_EQ(1u, Field("send_status", "lastSentTsn"));
  EXPECT_EQ(signals + 1, engine_->notify->send_signals);
  ASSERT_TRUE(RunUntil([&] { return peer_.Has(1); }, seconds(5)));
  // With a chunk in flight a send only queues. (The ticks of the wait above
  // may have sent more of the queue already; a slow machine sees several.)
  const uint64_t sent = Field("send_status", "lastSentTsn");
  EXPECT_EQ(1024, Send(1024));
  EXPECT_EQ(sent, Field("send_status", "lastSentTsn"));
}

// The reader hears (a millisecond later) when data becomes readable, not
// once per packet, and at once when a chunk did not fit what it read.
TEST_F(FileUdpLinkTest, ReaderSignalledWhenDataBecomesReadable) {
  const uint16_t target = engine_->udp_port();
  auto send_and_wait = [&](uint32_t tsn) {
    const size_t acks = peer_.acks.size();
    peer_.SendData(target, tsn, std::string(1024, static_cast<char>('a' + tsn)));
    return RunUntil([&] { return peer_.acks.size() == acks + 1; }, seconds(5));
  };
  auto signals_reach = [&](int n) {
    return RunUntil([&] { return engine_->notify->recv_signals >= n; }, seconds(5)) &&
           engine_->notify->recv_signals == n;
  };
  ASSERT_TRUE(send_and_wait(1));
  ASSERT_TRUE(send_and_wait(2));
  EXPECT_FALSE(RunUntil([&] { return engine_->notify->recv_signals > 0; }, milliseconds(50)));  // TSN 0 missing
  ASSERT_TRUE(send_and_wait(0));
  EXPECT_TRUE(signals_reach(1));
  ASSERT_TRUE(send_and_wait(3));
  EXPECT_FALSE(RunUntil([&] { return engine_->notify->recv_signals > 1; }, milliseconds(50)));  // joins the rest
  char buffer[8192];
  EXPECT_EQ(0, engine_->control->recv("u", buffer, 1000));
  EXPECT_EQ(2, engine_->notify->recv_signals);
  EXPECT_EQ(4096, engine_->control->recv("u", buffer, sizeof(buffer)));
  EXPECT_EQ('d', buffer[3072]);
  EXPECT_EQ(2, engine_->notify->recv_signals);
  ASSERT_TRUE(send_and_wait(4));
  EXPECT_TRUE(signals_reach(3));
}

// A peer that never speaks on the link (it went to the relay): at the idle
// time-out the handle moves to the relay, and what the UDP link took goes
// there first, in order, as the usual data packets behind the handshake;
// the upper layer's sends meanwhile wait behind it.
TEST_F(FileUdpLinkTest, UnheardPeerMovesToTheRelay) {
  testing::RawPeer relay;  // the file host
  OpenLink([&](Sys* sys, SessionData* session) {
    sys->idle_timeout = 300;
    session->host_ip = kLoopback;
    session->host_port = relay.port();
  });
  std::string data(43500, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  EXPECT_EQ(2500, engine_->control->send("u", data.data(), 2500));
  EXPECT_EQ(40000, engine_->control->send("u", data.data() + 2500, 40000));
  ASSERT_TRUE(RunUntil([&] { return relay.Got(kCmdHandshake); }, seconds(10)));
  EXPECT_TRUE(peer_.Has(0));
  EXPECT_TRUE(engine_->notify->closes.empty());
  EXPECT_EQ(1u, engine_->sys()->timeout_peers.count("peer"));
  EXPECT_EQ(kConnectRelayByHost, session_->connect_strategy);
  EXPECT_TRUE(engine_->control->IsConnected("u"));
  EXPECT_EQ(1000, engine_->control->send("u", data.data() + 42500, 1000));
  // Nothing but the handshake before the relay's answer.
  RunUntil([] { return false; }, milliseconds(50));
  EXPECT_EQ(std::vector<uint16_t>{kCmdHandshake}, relay.commands);
  const int signals = engine_->notify->send_signals;
  relay.Send(kCmdHandshakeAck, HandShakeAck());
  std::string carried;
  size_t frames_read = 0;
  uint32_t tsn = 0;
  auto take = [&] {
    for (; frames_read < relay.frames.size(); ++frames_read) {
      const std::string& frame = relay.frames[frames_read];
      qbase::Unpack up(frame.data(), frame.size());
      Header header;
      header.unmarshal(up);
      if (header.command != kCmdFileData) continue;
      FileData packet;
      packet.unmarshal(up);
      EXPECT_EQ(++tsn, packet.tsn);
      EXPECT_EQ("u", packet.handle);
      carried.append(packet.data, packet.size);
    }
    return carried.size() >= data.size();
  };
  ASSERT_TRUE(RunUntil(take, seconds(10)));
  EXPECT_TRUE(carried == data);
  // Told it may send more; its connect it heard from the UDP link.
  EXPECT_GT(engine_->notify->send_signals, signals);
  EXPECT_EQ(1, engine_->notify->connects);
}

// Silence closes the link at the first keep-alive check after 10 s.
TEST_F(FileUdpLinkTest, SilenceClosesAtTenSeconds) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return engine_->notify->Closed(); }, seconds(30)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(9900));
  EXPECT_LT(took, milliseconds(12000));
  EXPECT_EQ(5015u, engine_->notify->closes[0].code);
  EXPECT_EQ(0u, engine_->notify->closes[0].text.find("[FileUdpLink::KepplaliveTimeout] diff="));
  EXPECT_EQ(1u, engine_->sys()->timeout_peers.count("peer"));
}

}  // namespace
}  // namespace ppn
