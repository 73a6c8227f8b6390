// Two users on the stand-in: alice in `zem` on the display, bob in a
// `zem-cli shell`. Bob goes away: the stand-in records his change and
// passes it on to alice's logged-in link. Then the server kicks alice out
// with reason 5 (not a second login): her `zem` logs the kick-out in her
// profile's log and shows its alert over the main window. Screenshots go to
// <build>/test-artifacts/groundwork-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/presence.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";
constexpr uint32_t kAway = 258;
constexpr uint32_t kKickoutReason = 5;

using GroundworkXvfbTest = zem_test::AppXvfbTest;

TEST_F(GroundworkXvfbTest, ShellUserGoesAwayThenAliceIsKickedOut) {
  const std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_TRUE(zem_test::WaitUntil(
      [&] { return server_.link().UserConnectionCount(kAlice) == 1; }, seconds(30)));
  Screenshot("groundwork-1-logged-in");

  // Bob's change reaches the server from his connection, and alice, logged
  // in, is among those it goes to.
  server_.link().ClearFrames();
  ASSERT_TRUE(bob.Send("presence away"));
  std::string line;
  ASSERT_TRUE(bob.WaitFor("ok presence ", seconds(30), &line)) << bob.Output();
  EXPECT_TRUE(server_.link().WaitForFrame(standin::kServicePres, standin::kCmdPresUpdateMine,
                                          seconds(30)));
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] { return server_.presence().Visible(kBob) == kAway; }, seconds(30)))
      << server_.presence().Visible(kBob);
  const auto users = server_.link().LoggedInUsers();
  EXPECT_NE(users.end(), std::find(users.begin(), users.end(), kAlice));

  // Kicked out for a reason other than a second login: the kick-out lines
  // in her log and an alert over the main window.
  const size_t windows = ZemWindows().size();
  ASSERT_EQ(1u, server_.link().Kickout(kAlice, 0, kKickoutReason));
  EXPECT_TRUE(WaitForLog("kicked by others in callback")) << Logs();
  EXPECT_TRUE(WaitForLog("client kickedout by others")) << Logs();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Screenshot("groundwork-2-kicked-out");
}

}  // namespace
