// The main window as alice meets it in `zem`, with bob in a `zem-cli
// shell` on the same stand-in: she goes away and writes a signature from
// the keyboard and bob's shell hears both; bob logs in again and her
// program plays "online" once (her log; with pulseaudio and parec, a null
// sink of her own records it); the server drops her link and she is back
// within ten seconds; a kick-out for another reason keeps her offline with
// the alert, and a second login of her account (a `zem-cli shell`) returns
// her to the login window, where the password she types logs her back in.
// Under a work area a stale panel setting left in the screen's corner, the
// login and main windows open whole on the screen. Each at scale 1 (screenshots main-*.png; main-*-2x.png at scale 2, see below,
// in <build>/test-artifacts/).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/team_handler.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kOnlinePlayed[] = "play sound online";
// The team service asks for its stored leave notices a while after the
// login and waits for the answer on the core's thread.
constexpr uint16_t kTeamAllLeaveNotify = 24;

class MainWindowXvfbTest : public zem_test::AppXvfbTest,
                           public ::testing::WithParamInterface<double> {
 protected:
  MainWindowXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  zem_test::ZemStart Start() const {
    zem_test::ZemStart start;
    start.scale_factor = GetParam();
    return start;
  }
  std::unique_ptr<zem_test::ChildProcess> pulse_;
  std::unique_ptr<zem_test::ChildProcess> parec_;

  void Shot(const std::string& name) {
    Screenshot("main-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  // A PulseAudio server of the profile's own with one null sink, which the
  // program plays to, and parec recording the sink (16-bit samples); false
  // where they are not installed (scripts/setup installs them).
  bool StartSoundCapture() {
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/parec", X_OK) != 0) return false;
    pulse_ = std::make_unique<zem_test::ChildProcess>(
        "/usr/bin/pulseaudio",
        std::vector<std::string>{"--daemonize=no", "--exit-idle-time=-1", "-n",
                                 "--load=module-native-protocol-unix",
                                 "--load=module-null-sink sink_name=zem_null", "--log-target=stderr"},
        Env(), Profile() + "/pulse.out");
    const std::string socket = Profile() + "/runtime/pulse/native";
    if (!pulse_->Start() ||
        !zem_test::WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, seconds(10)))
      return false;
    parec_ = std::make_unique<zem_test::ChildProcess>(
        "/usr/bin/parec", std::vector<std::string>{"-d", "zem_null.monitor", "--raw"}, Env(),
        Profile() + "/heard.raw");
    return parec_->Start();
  }
  // The bytes recorded so far, and whether a loud sample came after |from|.
  size_t Recorded() { return zem_test::ReadFile(Profile() + "/heard.raw").size(); }
  bool HeardAfter(size_t from) {
    const std::string raw = zem_test::ReadFile(Profile() + "/heard.raw");
    for (size_t at = from & ~size_t{1}; at + 1 < raw.size(); at += 2) {
      const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(raw[at]) |
                                                  static_cast<uint8_t>(raw[at + 1]) << 8);
      if (sample > 500 || sample < -500) return true;
    }
    return false;
  }
  bool AliceConnected(size_t connections) {
    return zem_test::WaitUntil(
        [&] { return server_.link().UserConnectionCount(kAlice) == connections; }, seconds(30));
  }
};

TEST_P(MainWindowXvfbTest, PresenceSignatureSoundAndLink) {
  const bool capture = StartSoundCapture();
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, Start());
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_TRUE(AliceConnected(1));
  Shot("title");

  // From the keyboard: the portrait has the focus; three Tabs reach the
  // presence button, Space opens its menu, the third state is away.
  Focus(main);
  Keys({"Tab", "Tab", "Tab", "space", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(bob.WaitFor(std::string("presence ") + kAlice + " 258 away", seconds(30)))
      << bob.Output();
  // Back one stop to the signature field.
  Keys({"shift+Tab"});
  Type("In a meeting");
  Keys({"Return"});
  ASSERT_TRUE(bob.WaitFor(std::string("sign changed ") + kAlice + " In a meeting", seconds(30)))
      << bob.Output();
  Shot("away");

  // Bob logs in again: alice's program asks for "online" once and plays it.
  ASSERT_TRUE(WaitForLog(kOnlinePlayed)) << Logs();
  const size_t played = zem_test::Count(Logs(), kOnlinePlayed);
  const size_t recorded = capture ? Recorded() : 0;
  bob.Send("quit");
  EXPECT_EQ(0, bob.Wait(seconds(30)));
  zem_test::CliShell bob_again;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob_again, kBob));
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] { return zem_test::Count(Logs(), kOnlinePlayed) > played; }, seconds(30)))
      << Logs();
  // And the null sink hears it.
  if (capture) {
    EXPECT_TRUE(zem_test::WaitUntil([&] { return HeardAfter(recorded); }, seconds(10)))
        << zem_test::ReadFile(Profile() + "/pulse.out") << ZemOutput();
  } else {
    std::cout << "no pulseaudio/parec: the online sound is checked in the log only\n";
  }

  // The server drops her link: offline at once, back by the first
  // automatic attempt (5 to 9 s). (Dropped once the team service's
  // request after login is answered: a request on a dead link holds the
  // core's thread for its whole wait.)
  ASSERT_TRUE(server_.link().WaitForFrame(standin::kServiceTeam, kTeamAllLeaveNotify, seconds(30)));
  ASSERT_EQ(1u, server_.link().CloseConnections(kAlice));
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForLog("Set all to offline because of net changed")) << Logs();
  // Up to the drop, bob's coming online was heard once.
  const std::string logs = Logs();
  EXPECT_EQ(played + 1, zem_test::Count(logs.substr(0, logs.find("Set all to offline")), kOnlinePlayed))
      << logs;
  EXPECT_TRUE(WaitForLog("relogin successed...", seconds(15))) << Logs();
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, seconds(10));
  EXPECT_TRUE(AliceConnected(1));
  ASSERT_TRUE(bob_again.WaitFor(std::string("presence ") + kAlice + " 258 away", seconds(30)))
      << bob_again.Output();
  Shot("back-online");
}

TEST_P(MainWindowXvfbTest, KickedOut) {
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, Start());
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(AliceConnected(1));

  // Reason 5: the window stays, offline, with the alert; when the link
  // then goes, the automatic relogin does not bring her back.
  const size_t windows = ZemWindows().size();
  ASSERT_EQ(1u, server_.link().Kickout(kAlice, 0, 5));
  EXPECT_TRUE(WaitForLog("client kickedout by others")) << Logs();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Shot("kicked-out");
  ASSERT_EQ(1u, server_.link().CloseConnections(kAlice));
  EXPECT_TRUE(WaitForLog("relogin not executed because of kicked off", seconds(20))) << Logs();
  EXPECT_EQ(0u, server_.link().UserConnectionCount(kAlice));
  EXPECT_FALSE(WaitForWindow("^ZEM - alice@demo.zem$").empty());
}

TEST_P(MainWindowXvfbTest, SecondLoginReturnsToTheLoginWindow) {
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, Start());
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(AliceConnected(1));
  // Her account logs in again elsewhere (a zem-cli shell): the server ends
  // her program's login with reason 1, and it returns to the login window
  // with her account filled and the focus in Password. What she types goes
  // there, and Return logs her in again, which ends the shell's login.
  zem_test::CliShell elsewhere;
  ASSERT_NO_FATAL_FAILURE(StartShell(&elsewhere, kAlice));
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ZemOutput();
  Shot("second-login");
  Focus(login);
  Type(kAlicePassword);
  Keys({"Return"});
  EXPECT_FALSE(WaitForWindow(std::string("^ZEM - ") + kAlice + "$").empty()) << ZemOutput();
  EXPECT_TRUE(elsewhere.WaitFor("kicked", seconds(30))) << elsewhere.Output();
  Shot("second-login-again");
}

// The desktop announces a work area a stale panel setting left: 10 x 10
// pixels in the screen's corner. The login window and the main window open
// whole on the screen all the same, the main window at its usual size.
class BrokenWorkAreaXvfbTest : public zem_test::AppXvfbTest {
 protected:
  BrokenWorkAreaXvfbTest() { work_area_ = "1270, 790, 10, 10"; }
  // Where |window| is, for the messages.
  std::string Where(const std::string& window) {
    const WindowFrame f = FrameOf(window);
    return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
           std::to_string(f.height);
  }
  // Whether |window| lies whole on the 1280 x 800 screen.
  bool OnTheScreen(const std::string& window) {
    const WindowFrame f = FrameOf(window);
    return f.width > 100 && f.height > 100 && f.x >= 0 && f.y >= 0 && f.x + f.width <= 1280 &&
           f.y + f.height <= 800;
  }
};

TEST_F(BrokenWorkAreaXvfbTest, WindowsOpenWholeOnTheScreen) {
  StartZem();
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ZemOutput() << XvfbState();
  EXPECT_TRUE(OnTheScreen(login)) << Where(login);
  Focus(login);
  Keys({"alt+a", "ctrl+a"});
  Type(kAlice);
  Keys({"alt+p", "ctrl+a"});
  Type(kAlicePassword);
  Keys({"Return"});
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAlice + "$");
  ASSERT_FALSE(main.empty()) << ZemOutput();
  EXPECT_TRUE(OnTheScreen(main)) << Where(main);
  EXPECT_EQ(640, FrameOf(main).height) << Where(main);
  Screenshot("main-broken-work-area");
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, MainWindowXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("Double") : std::string("Single");
                         });

}  // namespace
