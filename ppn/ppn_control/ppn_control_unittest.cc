// Two engines in one test, their sessions set by hand as the fetch link
// would leave them, then onReadyForConnect: the data arrives byte-exact.
#include "ppn/ppn_control/ppn_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ppn/ppn_control/testing/engine_test_util.h"

namespace ppn {
namespace {

using testing::kLoopback;
using testing::RunUntil;
using testing::TestEngine;
using testing::UdpForwarder;

class TransferTest : public ::testing::Test {
 protected:
  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
};

// The receiver calls finish once all bytes are in; the sender then closes
// with 0, the receiver hears its connection go.
void ExpectDelivered(TestEngine& sender, TestEngine& receiver, uint64_t total) {
  EXPECT_EQ(total, receiver.notify->received);
  EXPECT_FALSE(receiver.notify->corrupt);
  ASSERT_FALSE(sender.notify->closes.empty());
  EXPECT_EQ(0u, sender.notify->closes.front().code) << sender.notify->closes.front().text;
}

TEST_F(TransferTest, DirectTcp256MiB) {
  const uint64_t total = 256ull << 20;
  TestEngine a("node-a", &pattern_), b("node-b", &pattern_);
  b.control->onReadyForConnect(b.AddSession("t1", kDirectPassive, &a).get(), "");
  a.notify->total = total;
  b.notify->expect = total;
  a.control->onReadyForConnect(a.AddSession("t1", kDirectActive, &b).get(), "");
  ASSERT_TRUE(RunUntil([&] { return a.notify->Closed() && b.notify->Closed(); }, std::chrono::seconds(240)));
  ExpectDelivered(a, b, total);
  EXPECT_EQ(1, a.notify->connects);
  EXPECT_EQ(1, b.notify->connects);
  EXPECT_EQ(1u, a.sys()->stat.established_file_direct_tcp);
  EXPECT_EQ(total, b.sys()->stat.recv_bytes);
  // The session records went with the links.
  EXPECT_TRUE(a.sys()->sessions.empty());
  EXPECT_TRUE(b.sys()->sessions.empty());
}

class UdpTransferTest : public TransferTest, public ::testing::WithParamInterface<double> {};

// The UDP link's speed is bound by round trips, which ThreadSanitizer
// stretches many times over; its run checks the same path with less data.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kUdpTransferBytes = 2ull << 20;
#else
constexpr uint64_t kUdpTransferBytes = 16ull << 20;
#endif

TEST_P(UdpTransferTest, SixteenMiBThroughTheForwarder) {
  const uint64_t total = kUdpTransferBytes;
  TestEngine a("node-a", &pattern_), b("node-b", &pattern_);
  UdpForwarder forwarder(GetParam(), 0.02);
  forwarder.SetTargets(a.udp_port(), b.udp_port());
  auto session_a = a.AddSession("u1", kDirectUDP, &b);
  session_a->peer_udp_port = forwarder.port(0);
  auto session_b = b.AddSession("u1", kDirectUDP, &a);
  session_b->peer_udp_port = forwarder.port(1);
  a.notify->total = total;
  b.notify->expect = total;
  b.control->onReadyForConnect(session_b.get(), "");
  a.control->onReadyForConnect(session_a.get(), "");
  ASSERT_TRUE(RunUntil([&] { return a.notify->Closed() && b.notify->Closed(); }, std::chrono::seconds(240)))
      << "received " << b.notify->received;
  ExpectDelivered(a, b, total);
  EXPECT_EQ(0u, b.notify->closes.front().code);
  EXPECT_EQ(1u, a.sys()->stat.established_file_direct_udp);
  if (GetParam() > 0) {
    EXPECT_GT(forwarder.dropped, 0u);
  }
  EXPECT_GT(forwarder.reordered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loss, UdpTransferTest, ::testing::Values(0.0, 0.01, 0.05));

}  // namespace
}  // namespace ppn
