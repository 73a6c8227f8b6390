/*
 * Checks the statistics server end to end over loopback UDP: faulty datagrams are dropped, a good
 * report becomes one parsed sample with the sender's time and address, and a command is sent back
 * to the address the node reported from.
 */
#include "tools/standin/ppn_stat_server.h"

#include <gtest/gtest.h>

#include "tools/standin/testing/raw_ppn_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::ParseRawPpn;
using standin_test::PropsBytes;
using standin_test::PutLe;
using standin_test::RawCursor;
using standin_test::RawPpn;
using standin_test::RawPpnFrame;
using standin_test::RawUdp;

TEST(PpnStatServerTest, DecodesReportsAndSendsCommands) {
  PpnStatServer server;
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
  EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(server.port()));

  // A sample's text form is its property map, marshalled.
  std::string sample = PropsBytes({{"ppnhandle", "h-9"}, {"error_code", "0"},
                                   {"total_bytes", "1048576"}, {"is_sender", "true"}});
  // A report body is the keep-alive layout: props holding the marshalled sample under
  // "file_stat_sample", then the time word 777 the sample must carry.
  std::string body = PropsBytes({{"file_stat_sample", sample}});
  PutLe(&body, 777, 4);
  RawUdp node;
  // Faults first: a wrong key, an unknown command, a short header. Dropped.
  node.SendTo(server.port(), RawPpnFrame(110, "bob", "", 10, "wrong key", body));
  node.SendTo(server.port(), RawPpnFrame(112, "bob", "", 10, server.address(), body));
  node.SendTo(server.port(), std::string("\x10\x00", 2));
  node.SendTo(server.port(), RawPpnFrame(110, "bob", "", 10, server.address(), body));
  ASSERT_TRUE(server.WaitForSamples(1, 5s));
  auto samples = server.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].ppnid, "bob");
  EXPECT_EQ(samples[0].time, 777u);
  EXPECT_EQ(samples[0].raw, sample);
  ASSERT_TRUE(samples[0].parsed);
  EXPECT_EQ(samples[0].sample["ppnhandle"], "h-9");
  EXPECT_EQ(samples[0].sample["total_bytes"], "1048576");
  EXPECT_EQ(samples[0].from, "127.0.0.1:" + std::to_string(node.port()));

  // bob is known from its report, so the command goes to the node's own port. It arrives as 111
  // sealed with method 10 under the server's address, holding props and then the time 5.
  ASSERT_TRUE(server.SendCommand("bob", {{"cmd", "flush"}}, 5));
  std::string got;
  ASSERT_TRUE(node.Receive(&got, 5s));
  RawPpn f;
  ASSERT_TRUE(ParseRawPpn(got, &f));
  EXPECT_EQ(f.command, 111);
  ASSERT_TRUE(f.Open(10, server.address()));
  RawCursor c(f.plain);
  EXPECT_EQ(c.Props()["cmd"], "flush");
  EXPECT_EQ(c.U(4), 5u);
  // A node id that never reported has no known address, so nothing is sent and the call returns
  // false.
  EXPECT_FALSE(server.SendCommand("nobody", {}));
}

}  // namespace
}  // namespace standin
