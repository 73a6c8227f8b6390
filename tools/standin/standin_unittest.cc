#include "tools/standin/standin.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tools/standin/crypto.h"
#include "tools/standin/standin_child.h"
#include "tools/standin/testing/raw_http.h"
#include "tools/standin/testing/raw_link_client.h"
#include "tools/standin/testing/raw_ppn_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::RawHttpGet;

TEST(StandinTest, LocationServiceOnBothPorts) {
  Standin server;
  StandinOptions options;
  options.accounts_file = DemoCompanyFile();
  // A letter other than the default "t" shows that net.jsp answers from the options.
  options.net_letter = "c";
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  char link[64];
  snprintf(link, sizeof(link), "127.0.0.1:%u", server.link_port());

  // Bodies are compared only for status 200. Both '?' and '&' separate parameters, a foreign
  // domain gets "0", a missing domain or a net value that does not decode to letters or digits
  // gets 400, and an unregistered path 404.
  struct Case {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/lbs/net.jsp?dns=t", 200, "c"},
      {"/lbs/link_em.jsp?net=c?domain=demo.zem", 200, link},
      {"/lbs/link_em.jsp?net=c&domain=demo.zem", 200, link},
      {"/lbs/link_em.jsp?net=c?domain=elsewhere.com", 200, "0"},
      {"/lbs/link_em.jsp?net=c", 400, ""},
      {"/lbs/link_em.jsp?net=%27%3B?domain=demo.zem", 400, ""},
      {"/lbs/ppnx.jsp?net=c", 200, server.ppn().ServerList()},  // this gate
      {"/lbs/net.jsp", 400, ""},
      {"/lbs/other.jsp", 404, ""},
  };
  // Both location servers got the same handlers, so every case must pass on either port.
  for (int port : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (port ? " (fallback)" : ""));
      auto r = RawHttpGet(server.lbs_port(port), c.target);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(r.body, c.body);
      }
    }
  }
  // The second request recorded on port 0 is the first link look-up, kept with its second '?' as
  // sent.
  auto seen = server.lbs(0).Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[1].uri, "/lbs/link_em.jsp?net=c?domain=demo.zem");

  // The advertised link server is really there and takes a demo login.
  standin_test::RawLinkClient c;
  ASSERT_TRUE(c.Connect(server.link_port()));
  ASSERT_TRUE(c.KeyExchange("alice@demo.zem"));
  standin_test::RawFrame reply;
  // The demo password is sent as its Md5Hex digest.
  ASSERT_TRUE(c.Request(2, 7, 1, "alice@demo.zem", standin_test::VarStr(Md5Hex("demo-alice")),
                        &reply));
  EXPECT_EQ(reply.error, 200);
}

TEST(StandinTest, StartFailsCleanlyOnBadSetup) {
  Standin first;
  std::string error;
  // The first server holds its ephemeral ports so the cases below can collide with them.
  ASSERT_TRUE(first.Start(StandinOptions(), &error)) << error;
  struct Case {
    const char* name;
    StandinOptions options;
  } cases[3];
  cases[0].name = "accounts file missing";
  cases[0].options.accounts_file = "/nonexistent/company.json";
  cases[1].name = "link port taken";
  cases[1].options.link_port = first.link_port();
  cases[2].name = "location port taken";
  // The fallback takes the first server's primary location port, so the new server's own primary
  // location server is already listening when this fails.
  cases[2].options.lbs_fallback_port = first.lbs_port(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standin s;
    error.clear();
    EXPECT_FALSE(s.Start(c.options, &error));
    EXPECT_FALSE(error.empty());
    // running() reflects the link server, so this checks that the failed Start left it stopped.
    EXPECT_FALSE(s.running());
  }
}

class ProgramTest : public ::testing::Test {
 protected:
  std::string Binary() { return StandinChild::DefaultBinary(); }
  void SetUp() override {
    // Skipped, not failed, when the program is missing from the build tree.
    if (access(Binary().c_str(), X_OK) != 0) GTEST_SKIP() << "zem-standin not built";
  }
  // Runs the program with |args|; stdout goes to |out_file|.
  pid_t Spawn(std::vector<std::string> args, const std::string& out_file) {
    std::string bin = Binary();
    // argv points into |bin| and |args|, which outlive the exec; only stdout is redirected.
    std::vector<char*> argv;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits up to 20 s for the child; returns its exit status or -1.
  static int WaitExit(pid_t pid) {
    // Polls 2000 times at 10 ms, about 20 s, then kills and reaps the child; death by a signal
    // also gives -1.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
};

TEST_F(ProgramTest, HelpListsTheOptions) {
  std::string out = testing::TempDir() + "standin_help.txt";
  EXPECT_EQ(WaitExit(Spawn({"--help"}, out)), 0);
  std::string text = Slurp(out);
  for (const char* opt : {"--demo", "--accounts", "--host", "--link-port", "--lbs-port",
                          "--lbs-fallback-port", "--ports-file", "--hash-password"}) {
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
  }
  // A port above 65535 is rejected with exit status 2.
  EXPECT_EQ(WaitExit(Spawn({"--link-port", "70000"}, out)), 2);
  std::remove(out.c_str());
}

TEST_F(ProgramTest, DemoServesALoginAndStopsOnEachSignal) {
  std::string log_path;
  // A fresh child per signal checks that either signal gives a clean exit.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    StandinChild child;
    std::string error;
    ASSERT_TRUE(child.Start(StandinChild::DefaultBinary(), {"--demo", "--quiet"}, &error))
        << error;
    // The fallback location port answers the default net letter "t".
    EXPECT_EQ(RawHttpGet(child.lbs_port(1), "/lbs/net.jsp?dns=t").body, "t");

    standin_test::RawLinkClient c;
    ASSERT_TRUE(c.Connect(child.link_port()));
    ASSERT_TRUE(c.KeyExchange("bob@demo.zem"));
    standin_test::RawFrame reply;
    ASSERT_TRUE(c.Request(2, 7, 1, "bob@demo.zem", standin_test::VarStr(Md5Hex("demo-bob")),
                          &reply));
    EXPECT_EQ(reply.error, 200);

    // Stop is true only for exit status 0; the log must also show the program's "stopped" message.
    EXPECT_TRUE(child.Stop(sig)) << Slurp(child.log_path());
    EXPECT_NE(Slurp(child.log_path()).find("stopped"), std::string::npos);
    log_path = child.log_path();
  }
  // The child's temporary folder went with it.
  EXPECT_NE(access(log_path.substr(0, log_path.rfind('/')).c_str(), F_OK), 0);
}

// The program's location service names its own gate, whose ports the ports
// file lists; a node registers there and gets the statistics address.
TEST_F(ProgramTest, LocationServiceNamesTheGate) {
  StandinChild child;
  std::string error;
  ASSERT_TRUE(child.Start(StandinChild::DefaultBinary(), {"--demo", "--quiet"}, &error)) << error;
  for (const char* name : {"gate_udp", "gate_tcp", "gate_fetch", "relay", "stat"})
    EXPECT_NE(child.port(name), 0) << name;
  // With no ppnx list given, the answer names the program's own gate by its UDP, TCP and fetch
  // ports from the ports file.
  std::string list = RawHttpGet(child.lbs_port(0), "/lbs/ppnx.jsp?net=t").body;
  EXPECT_EQ(list, "0:127.0.0.1:" + std::to_string(child.port("gate_udp")) + ":" +
                      std::to_string(child.port("gate_tcp")) + ":" +
                      std::to_string(child.port("gate_fetch")));
  standin_test::RawNode node;
  node.ppnid = "bob@demo.zem";
  standin_test::RawUdp udp;
  // The register frame goes to the gate's UDP port; the ack must arrive within 5 s and carry the
  // statistics server's address.
  udp.SendTo(child.port("gate_udp"), node.RegisterFrame());
  std::string got;
  ASSERT_TRUE(udp.Receive(&got, 5s));
  ASSERT_TRUE(node.TakeRegisterAck(got));
  EXPECT_EQ(node.stat_addr, "127.0.0.1:" + std::to_string(child.port("stat")));
  EXPECT_TRUE(child.Stop(SIGTERM));
}

}  // namespace
}  // namespace standin
