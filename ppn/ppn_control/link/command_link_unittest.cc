// Registration at the stand-in gate (and, where the stand-in cannot be made
// to answer oddly, at a gate played by hand-written datagrams).
#include "ppn/ppn_control/link/command_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/util/log.h"
#include "ppn/ppn_control/testing/engine_test_util.h"
#include "tools/standin/ppn_impair.h"
#include "tools/standin/ppn_servers.h"
#include "tools/standin/testing/raw_ppn_client.h"

namespace ppn {
namespace {

using namespace std::chrono_literals;
using standin_test::PropsBytes;
using standin_test::PutLe;
using standin_test::RawPpn;
using standin_test::RawPpnFrame;
using standin_test::RawUdp;
using testing::GateConfig;
using testing::RunUntil;
using testing::ShortSettings;
using testing::TestEngine;

class CommandLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(servers_.Start("127.0.0.1", standin::PpnServerOptions(), &error)) << error;
  }
  void TearDown() override { servers_.Stop(); }

  standin::PpnGate& gate() { return servers_.gate(); }
  PPNProperty Config() { return GateConfig(gate().udp_port(), gate().tcp_port(), gate().fetch_port()); }

  // Register requests the gate saw on |where| ("gate-udp" / "gate-tcp").
  size_t Requests(const std::string& where) {
    size_t n = 0;
    for (const auto& r : gate().recorder().Records()) n += r.incoming && r.where == where && r.header.command == 100;
    return n;
  }

  std::unique_ptr<TestEngine> Engine(const std::string& id, const std::function<void(Sys*)>& prepare = nullptr,
                                     PPNProperty config = PPNProperty()) {
    if (config.props.empty()) config = Config();
    return std::make_unique<TestEngine>(id, &pattern_, &config, [&](Sys* sys) {
      ShortSettings(sys);
      if (prepare) prepare(sys);
    });
  }

  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
  standin::PpnServers servers_;
};

TEST_F(CommandLinkTest, RegistersAndKeepsAlive) {
  auto e = Engine("node-a");
  ASSERT_TRUE(e->ok);
  ASSERT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 5s));
  ASSERT_EQ(1u, e->notify->registers.size());
  EXPECT_EQ(0u, e->notify->registers[0].code);
  EXPECT_EQ("UDP", e->notify->registers[0].text);
  Sys* sys = e->sys();
  EXPECT_EQ(0x7F000001u, sys->external_ip);
  EXPECT_EQ(e->udp_port(), sys->external_port);
  EXPECT_EQ("standin-gate", sys->gate_id);
  EXPECT_NE(0u, sys->stat_port);
  EXPECT_EQ(sys->offered_method, sys->session_method);
  // The keep-alives are answered under the session cipher.
  ASSERT_TRUE(RunUntil(
      [&] {
        int acks = 0;
        for (const auto& r : gate().recorder().Records()) acks += !r.incoming && r.header.command == 302;
        return acks >= 2;
      },
      5s));
  ASSERT_TRUE(RunUntil([&] { return e->control->GetCommandLink()->gate_rtt() != 0; }, 5s));
  std::map<std::string, std::string> keys{{"command_link.status", ""}, {"command_link.type", ""},
                                          {"external_address", ""}};
  e->control->QueryDebugInfo(keys);
  EXPECT_EQ("registered", keys["command_link.status"]);
  EXPECT_EQ("UDP", keys["command_link.type"]);
  EXPECT_EQ("[UDP] 127.0.0.1:" + std::to_string(e->udp_port()), keys["external_address"]);
  // Unregistering sends nothing and reports the path.
  e->control->UnregisterPPN();
  EXPECT_FALSE(e->control->IsRegistered());
  ASSERT_EQ(1u, e->notify->unregisters.size());
  EXPECT_EQ(0u, e->notify->unregisters[0].code);
  EXPECT_EQ("UDP", e->notify->unregisters[0].text);
}

struct PathCase {
  const char* name;
  bool force_tcp;
  bool silent_udp;
  uint32_t refuse;
  size_t udp_requests;
  const char* registered;  // OnRegister text, or null
  const char* unregistered;  // OnUnregister text, or null
};

class RegistrationPathTest : public CommandLinkTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RegistrationPathTest, Reports) {
  const PathCase& c = GetParam();
  standin::PpnGateControls controls;
  controls.silent_udp = c.silent_udp;
  controls.refuse_result = c.refuse;
  controls.refuse_reason = "no room";
  gate().SetControls(controls);
  PPNProperty config = Config();
  if (c.force_tcp) config.Set("force_tcp_register", "1");
  auto e = Engine("node-a", nullptr, config);
  ASSERT_TRUE(RunUntil([&] { return !e->notify->registers.empty() || !e->notify->unregisters.empty(); }, 5s));
  // A request repeated just before the answer came may still wait in the
  // gate's socket (on a loaded machine the gate's thread reads it later):
  // what was sent is counted once the gate has had time to read it.
  RunUntil([] { return false; }, 300ms);
  const size_t sent = Requests("gate-udp");
  // More intervals: nothing further is sent or reported.
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(sent, Requests("gate-udp"));
  // (A slow answer may cross a repeated request.)
  if (c.udp_requests <= 1) {
    EXPECT_LE(c.udp_requests, sent);
  } else {
    EXPECT_EQ(c.udp_requests, sent);
  }
  if (c.registered) {
    ASSERT_EQ(1u, e->notify->registers.size());
    EXPECT_EQ(c.registered, e->notify->registers[0].text);
    EXPECT_TRUE(e->control->IsRegistered());
  }
  if (c.unregistered) {
    ASSERT_EQ(1u, e->notify->unregisters.size());
    EXPECT_EQ(c.refuse, e->notify->unregisters[0].code);
    EXPECT_EQ(c.unregistered, e->notify->unregisters[0].text);
    EXPECT_FALSE(e->control->IsRegistered());
    EXPECT_EQ("registering", e->control->GetCommandLink()->ConsoleQuery("status"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationPathTest,
    ::testing::Values(PathCase{"Udp", false, false, 0, 1, "UDP", nullptr},
                      PathCase{"ForcedTcp", true, false, 0, 0, "TCP", nullptr},
                      // 0, 1, 2, 4, 7 and 12 intervals, then TCP at 19.
                      PathCase{"SilentUdpFallsBackToTcp", false, true, 0, 6, "TCP", nullptr},
                      PathCase{"Refused", false, false, 5, 1, nullptr, "[CommandLink::handle_REGISTER_ACK] no room"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// The gate is slow to answer, so repeated requests go out before the first
// refusal comes back and each is refused: the refusal is reported once.
TEST_F(CommandLinkTest, RefusalOfRepeatedRequestsReportedOnce) {
  standin::PpnGateControls controls;
  controls.refuse_result = 5;
  controls.refuse_reason = "no room";
  gate().SetControls(controls);
  standin::PpnImpairForwarder slow;
  standin::PpnImpairOptions options;
  options.target_port = gate().udp_port();
  options.impairment.delay = 100ms;
  std::string error;
  ASSERT_TRUE(slow.Start(options, &error)) << error;
  PPNProperty config = Config();
  config.Set("gate_udp_cmd_port", std::to_string(slow.port()));
  auto e = Engine("node-a", nullptr, config);
  ASSERT_TRUE(RunUntil([&] { return !e->notify->unregisters.empty(); }, 10s));
  // Every request sent got its refusal back.
  ASSERT_TRUE(RunUntil([&] { return slow.stats().sent >= 2 * Requests("gate-udp"); }, 10s));
  ASSERT_GE(Requests("gate-udp"), 2u);
  RunUntil([] { return false; }, 300ms);
  ASSERT_EQ(1u, e->notify->unregisters.size());
  EXPECT_EQ(5u, e->notify->unregisters[0].code);
  EXPECT_EQ("[CommandLink::handle_REGISTER_ACK] no room", e->notify->unregisters[0].text);
  EXPECT_TRUE(e->notify->registers.empty());
}

// The schedule on real timers: UDP tries at 0, 1, 2, 4, 7 and 12 intervals,
// then TCP at 19, every other setting as shipped. The shipped interval is a
// second (19 s to TCP); a tenth of it gives the same schedule in 1.9 s.
TEST_F(CommandLinkTest, SilentUdpScheduleInRealTime) {
  const Sys shipped;
  EXPECT_EQ(1000u, shipped.udp_register_interval);
  EXPECT_EQ(5u, shipped.udp_register_tries);
  standin::PpnGateControls controls;
  controls.silent_udp = true;
  gate().SetControls(controls);
  const PPNProperty config = Config();
  const auto start = std::chrono::steady_clock::now();
  TestEngine e("node-a", &pattern_, &config, [](Sys* sys) { sys->udp_register_interval = 100; });
  ASSERT_TRUE(RunUntil([&] { return e.control->IsRegistered(); }, 10s));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1890ms);
  EXPECT_LT(elapsed, 3500ms);
  EXPECT_EQ(6u, Requests("gate-udp"));
  EXPECT_EQ("TCP", e.notify->registers.at(0).text);
}

TEST_F(CommandLinkTest, KeepAliveSilenceReregistersWithoutSecondReport) {
  auto e = Engine("node-a");
  ASSERT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 5s));
  standin::PpnGateControls controls;
  controls.silent_udp = true;
  gate().SetControls(controls);
  // Silence for two keep-alive intervals, then UDP tries, then TCP.
  ASSERT_TRUE(RunUntil([&] { return e->control->GetCommandLink()->tcp() && e->control->IsRegistered(); }, 10s));
  EXPECT_EQ(1u, e->sys()->stat.keepalive_timeout_register);
  EXPECT_EQ(1u, e->notify->registers.size());
  EXPECT_TRUE(e->notify->unregisters.empty());
}

TEST_F(CommandLinkTest, TcpGateUnreachableOrBroken) {
  // Nothing listens on the TCP command port: 5026 before registration.
  PPNProperty config = GateConfig(gate().udp_port(), 1, gate().fetch_port());
  config.Set("force_tcp_register", "1");
  auto e = Engine("node-a", nullptr, config);
  ASSERT_TRUE(RunUntil([&] { return !e->notify->unregisters.empty(); }, 5s));
  EXPECT_EQ(kPPNErrGateUnreachable, e->notify->unregisters[0].code);
  EXPECT_EQ("[CommandLink::OnClose] connect gate fail", e->notify->unregisters[0].text);

  // Registered over TCP, the gate goes away: 5006, then registration starts
  // again by itself.
  PPNProperty forced = Config();
  forced.Set("force_tcp_register", "1");
  auto f = Engine("node-b", nullptr, forced);
  ASSERT_TRUE(RunUntil([&] { return f->control->IsRegistered(); }, 5s));
  servers_.Stop();
  ASSERT_TRUE(RunUntil([&] { return !f->notify->unregisters.empty(); }, 5s));
  EXPECT_EQ(kPPNErrBroken, f->notify->unregisters[0].code);
  EXPECT_EQ("[CommandLink::OnClose] connection broken", f->notify->unregisters[0].text);
}

TEST_F(CommandLinkTest, AnswersPropertyQueriesWithoutProxyPassword) {
  PPNProperty config = Config();
  config.Set("tcp_proxy", "socks5:proxy.example:1080:alice:s3cret");
  auto e = Engine("node-a", nullptr, config);
  ASSERT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 5s));
  ASSERT_TRUE(gate().SendProperties("node-a", false, {{"proxy_set", ""}, {"ppn_id", ""}, {"command_link.help", ""}},
                                    {"proxy_set"}));
  standin::PpnRecord answer;
  ASSERT_TRUE(RunUntil(
      [&] {
        for (const auto& r : gate().recorder().Records()) {
          if (r.incoming && r.header.command == 107) {
            answer = r;
            return true;
          }
        }
        return false;
      },
      5s));
  ASSERT_TRUE(answer.deciphered);
  GetProperties ack(true);
  ack.unmarshal(qbase::Unpack(answer.body.data(), answer.body.size()));
  EXPECT_EQ("node-a", ack.props.Get("ppn_id"));
  EXPECT_EQ("type\r\nstatus\r\ngate_rtt\r\n", ack.props.Get("command_link.help"));
  const std::string proxy = ack.props.Get("proxy_set");
  EXPECT_NE(std::string::npos, proxy.find("tcp_proxy_set: type=3;address=proxy.example:1080;auth=alice:"));
  EXPECT_EQ(std::string::npos, proxy.find("s3cret"));
  EXPECT_EQ(std::vector<std::string>{"proxy_set"}, ack.names);
}

// The newest sample goes to the statistics server named by the gate, as a
// property map of its fields; the sample stays; nothing is sent without one.
// A statistics command from that server is taken and changes nothing.
TEST_F(CommandLinkTest, ReportsTheNewestSampleToTheStatisticsServer) {
  auto e = Engine("node-a");
  ASSERT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 5s));
  Sys* sys = e->sys();
  EXPECT_EQ(servers_.stat().address(), sys->stat_key);
  e->control->ReportStatistics();  // no sample yet: nothing goes out

  FileStatSample older;
  older.ppnhandle = "h-older";
  sys->stat.samples.push_back(older);
  FileStatSample s;
  s.is_sender = true;
  s.ppnhandle = "h-1";
  s.error_code = 5015;
  s.error_msg = "connect time-out";
  s.is_udp_punch_try = true;
  s.service_type = 0;
  s.connect_strategy = 3;
  s.sender_ppnid = "node-a";
  s.receiver_ppnid = "node-b";
  s.sender_addr = "127.0.0.1:6010";
  s.average_rtt = 12;
  s.total_bytes = 5000000000ull;
  s.time_cost = 1500;
  s.average_speed = 3255;
  s.finish_time = "2026-12-13 05:30:00.000";
  sys->stat.samples.push_back(s);
  e->control->ReportStatistics();
  ASSERT_TRUE(RunUntil([&] { return !servers_.stat().Samples().empty(); }, 5s));
  std::vector<standin::PpnStatSample> got = servers_.stat().Samples();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("node-a", got[0].ppnid);
  ASSERT_TRUE(got[0].parsed);
  const standin::PpnProps want = {
      {"is_sender", "true"}, {"ppnhandle", "h-1"}, {"error_code", "5015"}, {"error_msg", "connect time-out"},
      {"is_connected", "false"}, {"is_use_proxy", "false"}, {"is_udp_punch_try", "true"},
      {"is_udp_punch_success", "false"}, {"service_type", "0"}, {"connect_strategy", "3"},
      {"sender_ppnid", "node-a"}, {"receiver_ppnid", "node-b"}, {"sender_external_addr", "127.0.0.1:6010"},
      {"receiver_external_addr", ""}, {"filehost_addr", ""}, {"average_rtt", "12"},
      {"total_bytes", "5000000000"}, {"time_cost", "1500"}, {"average_speed", "3255"},
      {"finish_time", "2026-12-13 05:30:00.000"}};
  EXPECT_EQ(want, got[0].sample);
  EXPECT_EQ(2u, sys->stat.samples.size());

  ASSERT_TRUE(servers_.stat().SendCommand("node-a", {{"anything", "1"}}, 7));
  e->control->ReportStatistics();
  ASSERT_TRUE(RunUntil([&] { return servers_.stat().Samples().size() == 2; }, 5s));
  EXPECT_TRUE(e->control->IsRegistered());
  EXPECT_EQ(2u, sys->stat.samples.size());
}

// Settings from the gate (108): the two picture flags, "log_level" taken as
// a number and answered with an empty value (the level itself stays), other
// keys left as they came. The answer (109) carries the map back.
TEST_F(CommandLinkTest, AppliesDebugSettingsFromTheGate) {
  auto e = Engine("node-a");
  ASSERT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 5s));
  Sys* sys = e->sys();
  const unsigned level = qbase::Log_Impl::GetInstance()->GetLevel();
  struct Case {
    standin::PpnProps set;
    bool force_dfs;
    bool disable_udp;
    standin::PpnProps answer;
  } cases[] = {
      {{{"pic_force_dfs", "true"}, {"pic_disable_udp", "false"}, {"log_level", "14"}, {"context", "c"}},
       true, false,
       {{"pic_force_dfs", "true"}, {"pic_disable_udp", "false"}, {"log_level", ""}, {"context", "c"}}},
      // Only "true" sets a flag; a level that is not a number stays as sent.
      {{{"pic_force_dfs", "TRUE"}, {"pic_disable_udp", "true"}, {"log_level", "1x"}},
       false, true,
       {{"pic_force_dfs", "TRUE"}, {"pic_disable_udp", "true"}, {"log_level", "1x"}}},
      // Objects by prefix: the detector's console and an unknown prefix.
      {{{"udp_detector.none", "1"}, {"nobody:1.x", "2"}, {"pic_force_dfs", "true"}},
       true, true,
       {{"udp_detector.none", "1"}, {"nobody:1.x", "2"}, {"pic_force_dfs", "true"}}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(gate().SendProperties("node-a", true, c.set, {}));
    standin::PpnRecord answer;
    int seen = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
          seen = 0;
          for (const auto& r : gate().recorder().Records()) {
            if (r.incoming && r.header.command == 109 && seen++ == round) {
              answer = r;
              return true;
            }
          }
          return false;
        },
        5s));
    ++round;
    ASSERT_TRUE(answer.deciphered);
    GetProperties ack(true);
    ack.unmarshal(qbase::Unpack(answer.body.data(), answer.body.size()));
    EXPECT_EQ(c.answer, ack.props.props);
    EXPECT_EQ(c.force_dfs, sys->pic_force_dfs);
    EXPECT_EQ(c.disable_udp, sys->pic_disable_udp);
    EXPECT_EQ(level, qbase::Log_Impl::GetInstance()->GetLevel());
  }
}

// A gate played by hand: the engine's request is read off a plain socket and
// answered with bytes written here.
class HandGateTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestEngine> Engine() {
    const PPNProperty config = GateConfig(gate_.port(), 1, 1);
    auto e = std::make_unique<TestEngine>("node-a", &pattern_, &config, [](Sys* sys) { ShortSettings(sys, 100); });
    return e;
  }

  // Runs the loop until the engine's next datagram of |command| arrives.
  bool Take(uint16_t command, uint16_t* from, RawPpn* frame) {
    bool found = false;
    RunUntil(
        [&] {
          std::string got;
          while (!found && gate_.Receive(&got, 0ms, from)) {
            found = standin_test::ParseRawPpn(got, frame) && frame->command == command;
          }
          return found;
        },
        3s);
    return found;
  }

  // 101 under the MD5 of the id, with the given properties.
  static std::string RegisterAck(const standin_test::RawProps& props, uint32_t result = 0) {
    std::string body = PropsBytes(props);
    PutLe(&body, result, 4);
    PutLe(&body, 77, 4);
    return RawPpnFrame(101, "", "node-a", 10, standin_test::RawMd5("node-a"), body);
  }

  qbase::IOMessageLoop loop_;
  testing::Pattern pattern_;
  RawUdp gate_;
};

TEST_F(HandGateTest, RegisterRequestBytes) {
  auto e = Engine();
  uint16_t from = 0;
  RawPpn frame;
  ASSERT_TRUE(Take(100, &from, &frame));
  EXPECT_EQ(e->udp_port(), from);
  EXPECT_EQ("node-a", frame.src);
  EXPECT_EQ("", frame.dst);
  EXPECT_EQ(0u, frame.crc);  // never enciphered
  std::string expected = PropsBytes({{"method", "10"},
                                     {"public_key", standin_test::RawMd5("node-a")},
                                     {"version", "65537"}});
  expected += std::string("\0\0", 2);         // empty varstr
  PutLe(&expected, 1, 4);                     // one local address
  PutLe(&expected, 0x7F000001, 4);
  PutLe(&expected, e->sys()->offered_method, 4);
  expected += standin_test::VarStr(e->sys()->offered_pubkey);
  EXPECT_EQ(expected, frame.body);
}

TEST_F(HandGateTest, AnswersThatLeaveStateAlone) {
  auto e = Engine();
  uint16_t from = 0;
  RawPpn frame;
  ASSERT_TRUE(Take(100, &from, &frame));
  Sys* sys = e->sys();
  sys->session_method = 17;
  sys->session_key = "earlier-key";
  // From another address of this machine: ignored.
  {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(from);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string ack = RegisterAck({{"extend_ip", "10.0.0.9"}, {"extend_port", "9"}});
    sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
  }
  RunUntil([] { return false; }, 100ms);
  EXPECT_FALSE(e->control->IsRegistered());

  // No "session_method": the earlier cipher stays; a statistics address
  // with two colons is not taken.
  gate_.SendTo(from, RegisterAck({{"extend_ip", "10.0.0.5"}, {"extend_port", "4000"}, {"ppn_stat_addr", "1:2:3"}}));
  ASSERT_TRUE(RunUntil([&] { return e->control->IsRegistered(); }, 2s));
  EXPECT_EQ(17u, sys->session_method);
  EXPECT_EQ("earlier-key", sys->session_key);
  EXPECT_EQ(0u, sys->stat_ip);
  EXPECT_EQ(77u, sys->register_second);
  EXPECT_EQ(qbase::StringToIP("10.0.0.5"), sys->external_ip);
  EXPECT_EQ(4000, sys->external_port);

  // A keep-alive answer without "extend_port" keeps the external address.
  ASSERT_TRUE(Take(301, &from, &frame));
  std::string body = PropsBytes({{"extend_ip", "10.9.9.9"}});
  PutLe(&body, 0, 4);
  PutLe(&body, 0, 4);
  gate_.SendTo(from, RawPpnFrame(302, "", "node-a", 17, "earlier-key", body));
  RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(qbase::StringToIP("10.0.0.5"), sys->external_ip);
  EXPECT_EQ(4000, sys->external_port);
}

}  // namespace
}  // namespace ppn
