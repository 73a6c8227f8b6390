// The team list and the team event windows as a new user meets them: bob in
// `zem` with trayer as the tray, alice (the owner of T1 "Launch") and dave
// in `zem-cli` shells. Bob has no team yet (the tip); alice invites him
// (a stand-in control), the tray's pop-up opens the invitation and Join
// sends 60/13, after which T1 is in his list; alice makes him an
// administrator and his team menu gains "Manage Members"; dave asks to join
// and bob's request window allows it (60/16); alice removes bob: T1 leaves
// his list and the pop-up opens the notice. At scale 1 (scale 2: see below)
// (team-list-*.png, team-event-*.png; "-2x" on a screen twice as large).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::Count;
using zem_test::ReadFile;
using zem_test::WaitUntil;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kDave[] = "dave@demo.zem";
constexpr uint16_t kServiceTeam = 60;

class TeamListXvfbTest : public zem_test::AppXvfbTest,
                         public ::testing::WithParamInterface<double> {
 protected:
  TeamListXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void Shot(const std::string& name) { Screenshot(name + (GetParam() > 1 ? "-2x" : "")); }
  int Px(int points) const { return static_cast<int>(points * GetParam()); }

  // Waits until the log holds |text| more than |before| times.
  bool WaitForMore(const std::string& text, size_t before) {
    return WaitUntil([&] { return Count(Logs(), text) > before; }, seconds(30));
  }

  // The tray's pop-up, then its team events row, the one after the open
  // row at the top (Up stops there): every event's window opens.
  void OpenTeamEvents(const std::string& icon, const std::string& shot) {
    const size_t windows = ZemWindows().size();
    Xdo({"mousemove", "--window", icon, "8", "8", "click", "1"});
    ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
    Keys({"Up", "Up", "Up", "Up", "Down"});
    Shot(shot);
    Keys({"Return"});
  }

  // The team page: the left list's "Teams" row (below Departments and
  // Contacts).
  void ShowTeams(const std::string& main) {
    Focus(main);
    Xdo({"mousemove", "--window", main, std::to_string(Px(74)), std::to_string(Px(204)),
         "click", "1"});
  }
  // The team page's first row (below the search button's bar), which takes
  // the keyboard.
  void ClickFirstTeam(const std::string& main) {
    Xdo({"mousemove", "--window", main, std::to_string(Px(400)), std::to_string(Px(146)),
         "click", "1"});
  }
};

TEST_P(TeamListXvfbTest, InvitedJoinsManagesAllowsAndIsRemoved) {
  if (access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed (scripts/setup)";
  std::unique_ptr<ChildProcess> trayer;
  ASSERT_NO_FATAL_FAILURE(StartTray(&trayer, Px(32)));

  zem_test::ZemStart start;
  start.scale_factor = GetParam();
  const std::string main = StartAndLogIn(kBob, "demo-bob", start);
  ASSERT_FALSE(main.empty());
  std::string icon;
  ASSERT_TRUE(WaitUntil([&] { return !(icon = TrayIconWindow(Px(64))).empty(); }, seconds(30)))
      << ZemOutput();
  zem_test::CliShell alice, dave;
  ASSERT_NO_FATAL_FAILURE(StartShell(&alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(StartShell(&dave, kDave));
  ASSERT_TRUE(alice.WaitFor("team updated T1", seconds(30))) << alice.Output();

  // No team yet: the tip.
  ShowTeams(main);
  EXPECT_TRUE(WaitForLog("team list: 0 teams")) << Logs();
  Shot("team-list-1-no-team");

  // Invited: the pop-up's team row opens the invitation; Join (Return).
  size_t entries = Count(Logs(), "): system entry");
  ASSERT_TRUE(server_.teams().Invite("T1", kAlice, kBob, "Come and launch with us"));
  ASSERT_TRUE(WaitForMore("): system entry", entries)) << Logs();
  ASSERT_NO_FATAL_FAILURE(OpenTeamEvents(icon, "team-event-1-popup"));
  const std::string invitation = WaitForWindow("^Team Invitation$");
  ASSERT_FALSE(invitation.empty()) << Logs();
  Shot("team-event-2-invitation");
  server_.link().ClearFrames();
  Focus(invitation);
  Keys({"Return"});
  EXPECT_TRUE(server_.link().WaitForFrame(kServiceTeam, 13, seconds(30)));
  EXPECT_TRUE(WaitForLog("team list: 1 teams")) << Logs();
  Shot("team-list-2-joined");
  ASSERT_TRUE(alice.WaitFor(std::string("team joined T1 ") + kBob, seconds(30))) << alice.Output();

  // A plain member's menu has no "Manage Members"; once alice makes him an
  // administrator it has.
  ShowTeams(main);
  ClickFirstTeam(main);
  Keys({"Menu"});
  EXPECT_TRUE(WaitForLog("team menu of T1: manage members hidden, leave enabled")) << Logs();
  Keys({"Escape"});
  size_t notices = Count(Logs(), "team command 11 of T1 (own): notice");
  alice.Send(std::string("team admin T1 ") + kBob);
  ASSERT_TRUE(WaitForMore("team command 11 of T1 (own): notice", notices)) << Logs();
  ShowTeams(main);
  ClickFirstTeam(main);
  Keys({"Menu"});
  EXPECT_TRUE(WaitForLog("team menu of T1: manage members shown, leave enabled")) << Logs();
  Shot("team-list-3-admin-menu");
  Keys({"Escape"});

  // dave asks to join: bob's request window allows it (Return).
  entries = Count(Logs(), "team command 5 of T1 (other): system entry");
  dave.Send("team join T1 please let me in");
  ASSERT_TRUE(dave.WaitFor("team join T1 200", seconds(30))) << dave.Output();
  ASSERT_TRUE(WaitForMore("team command 5 of T1 (other): system entry", entries)) << Logs();
  ASSERT_NO_FATAL_FAILURE(OpenTeamEvents(icon, "team-event-3-popup"));
  const std::string request = WaitForWindow("^Request to Join Launch$");
  ASSERT_FALSE(request.empty()) << Logs();
  Shot("team-event-4-request");
  server_.link().ClearFrames();
  Focus(request);
  Keys({"Return"});
  EXPECT_TRUE(server_.link().WaitForFrame(kServiceTeam, 16, seconds(30)));
  ASSERT_TRUE(dave.WaitFor(std::string("team accepted T1 ") + kDave, seconds(30))) << dave.Output();
  // The earlier entry (his own join) opened a notice beside it; Escape.
  const std::string joined = WaitForWindow("^Team Launch$");
  ASSERT_FALSE(joined.empty());
  Focus(joined);
  Keys({"Escape"});

  // alice removes bob: T1 leaves his list; the pop-up opens the notice.
  entries = Count(Logs(), "team command 1 of T1 (own): system entry");
  const size_t empty_reads = Count(Logs(), "team list: 0 teams");
  alice.Send(std::string("team kick T1 ") + kBob);
  ASSERT_TRUE(WaitForMore("team command 1 of T1 (own): system entry", entries)) << Logs();
  EXPECT_TRUE(WaitForMore("team list: 0 teams", empty_reads)) << Logs();
  Focus(main);
  Shot("team-list-4-removed");
  ASSERT_NO_FATAL_FAILURE(OpenTeamEvents(icon, "team-event-5-popup"));
  const std::string removed = WaitForWindow("^Team (Launch|T1)$");
  ASSERT_FALSE(removed.empty()) << Logs();
  Shot("team-event-6-removed");
  const size_t windows = ZemWindows().size();
  Focus(removed);
  Keys({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() < windows; }, seconds(30)));
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, TeamListXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("x2") : std::string("x1");
                         });

}  // namespace
