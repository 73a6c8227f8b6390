#include "tools/standin/ppn_impair.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/standin/testing/raw_ppn_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::RawUdp;

struct Traffic {
  std::vector<int> at_node;  // sequence numbers in arrival order
  std::vector<int> at_peer;  // the node's echoes, back through the forwarder
  std::chrono::milliseconds first_round_trip{0};
  PpnImpairStats stats;
};

// A peer sends |count| numbered datagrams through a forwarder to a node,
// which echoes each; returns what arrived on both sides.
Traffic Exchange(const PpnImpairment& impairment, int count) {
  Traffic run;
  RawUdp node, peer;
  PpnImpairForwarder fwd;
  PpnImpairOptions o;
  o.target_port = node.port();
  o.impairment = impairment;
  std::string error;
  EXPECT_TRUE(fwd.Start(o, &error)) << error;
  auto start = std::chrono::steady_clock::now();
  uint64_t echoes = 0;
  std::string got;
  uint16_t from = 0;
  // One datagram at a time, so no socket buffer overflows (and loses
  // datagrams the forwarder did not mean to lose) on a busy machine.
  auto drain = [&](std::chrono::milliseconds wait) {
    // The node answers to the address it sees: the forwarder's socket for this peer.
    while (node.Receive(&got, wait, &from)) {
      run.at_node.push_back(std::stoi(got));
      node.SendTo(from, got);
      ++echoes;
    }
    while (peer.Receive(&got, wait, &from)) {
      if (run.at_peer.empty())
        run.first_round_trip = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      EXPECT_EQ(from, fwd.port());
      run.at_peer.push_back(std::stoi(got));
    }
  };
  for (int i = 0; i < count; ++i) {
    peer.SendTo(fwd.port(), std::to_string(i));
    EXPECT_TRUE(fwd.WaitForReceived(i + 1 + echoes, 5s));
    drain(0ms);
  }
  drain(300ms);
  drain(300ms);
  run.stats = fwd.stats();
  return run;
}

TEST(PpnImpairTest, ForwardsBothWaysAndSpoilsOnRequest) {
  {
    SCOPED_TRACE("clean");
    Traffic r = Exchange({}, 200);
    ASSERT_EQ(r.at_node.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(r.at_node[i], i);
    EXPECT_EQ(r.at_peer, r.at_node);
  }
  {
    SCOPED_TRACE("loss");
    PpnImpairment loss;
    loss.loss = 0.3;
    loss.seed = 7;
    Traffic a = Exchange(loss, 400), b = Exchange(loss, 400);
    EXPECT_GT(a.at_node.size(), 200u);
    EXPECT_LT(a.at_node.size(), 360u);
    EXPECT_EQ(a.at_node, b.at_node);  // the same seed loses the same datagrams
    EXPECT_LT(a.at_peer.size(), a.at_node.size());
    EXPECT_EQ(a.stats.dropped, a.stats.received - a.stats.sent);
  }
  {
    SCOPED_TRACE("duplication");
    PpnImpairment dup;
    dup.duplicate = 1.0;
    Traffic r = Exchange(dup, 50);
    EXPECT_EQ(r.at_node.size(), 100u);
    EXPECT_EQ(std::set<int>(r.at_node.begin(), r.at_node.end()).size(), 50u);
  }
  {
    SCOPED_TRACE("reordering");
    PpnImpairment reorder;
    reorder.reorder = 0.3;
    Traffic r = Exchange(reorder, 200);
    ASSERT_EQ(r.at_node.size(), 200u);
    EXPECT_FALSE(std::is_sorted(r.at_node.begin(), r.at_node.end()));
    EXPECT_EQ(std::set<int>(r.at_node.begin(), r.at_node.end()).size(), 200u);
  }
  {
    SCOPED_TRACE("delay");
    PpnImpairment slow;
    slow.delay = 100ms;
    Traffic r = Exchange(slow, 1);
    ASSERT_EQ(r.at_peer.size(), 1u);
    EXPECT_GE(r.first_round_trip.count(), 200);  // 100 ms each way
  }
}

}  // namespace
}  // namespace standin
