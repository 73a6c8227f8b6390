// The team information window as a user meets it, at scale 1 (and scale 2 through its -2x branches): alice
// (owner of the demo company's T1) finds her team with the title pane's
// search, opens "Manage Members" from its menu, picks carol in the members
// table and, from the keyboard, makes her an administrator (the stand-in
// records 60/20 with the role 1 and her row gets the mark), mutes her
// (60/20 with the mute), then closes the window with Escape. Screenshots:
// <build>/test-artifacts/team-info-e2e-*.png (and *-2x.png).
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tools/standin/wire.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr char kFound[] = "quick search: found 0 contacts, 1 teams";
constexpr char kAdminMark[] = "#3D8BE0";  // TeamAdmin.svg's fill

std::string U32(uint32_t v) {
  return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
std::string BagField(uint32_t tag, const std::string& value) {
  return U32(tag) + std::string{char(value.size() & 0xff), char(value.size() >> 8)} + value;
}

class TeamInfoXvfbTest : public zem_test::AppXvfbTest,
                         public ::testing::WithParamInterface<double> {
 protected:
  TeamInfoXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void Shot(const std::string& name) {
    Screenshot("team-info-e2e-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  // x, y, width and height of |window| on the screen.
  std::vector<int> Geometry(const std::string& window) {
    std::istringstream shell(Xdo({"getwindowgeometry", "--shell", window}));
    std::vector<int> g(4, 0);
    for (std::string line; std::getline(shell, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g[0] = value;
      if (key == "Y") g[1] = value;
      if (key == "WIDTH") g[2] = value;
      if (key == "HEIGHT") g[3] = value;
    }
    return g;
  }
  bool ScreenHas(int x, int y, int w, int h, const std::string& color) {
    const std::string shot = profile_ + "/probe.png";
    Run("/usr/bin/import", {"-window", "root", shot});
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    return Run("/usr/bin/convert", {shot, "-crop", crop, "txt:-"}).find(color) != std::string::npos;
  }
  bool WaitForFrameWith(uint16_t service, uint16_t command, const std::string& bytes) {
    return server_.link().WaitForFrames(
        [&](const std::vector<standin::RecordedFrame>& frames) {
          for (const auto& f : frames) {
            if (f.frame.service == service && f.frame.command == command &&
                f.frame.body.find(bytes) != std::string::npos)
              return true;
          }
          return false;
        },
        seconds(30));
  }
};

TEST_P(TeamInfoXvfbTest, OwnerAppointsAndMutesCarolFromTheKeyboard) {
  const double scale = GetParam();
  auto at = [scale](int v) { return std::to_string(static_cast<int>(v * scale)); };
  zem_test::ZemStart start;
  start.scale_factor = scale;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  Focus(main);

  // The team by its name in the title pane's search field.
  const std::vector<int> main_at = Geometry(main);
  ASSERT_GT(main_at[2], 300);
  Xdo({"mousemove", "--window", main, std::to_string(main_at[2] - static_cast<int>(100 * scale)),
       at(76)});
  Xdo({"click", "1"});
  Type("Launch");
  ASSERT_TRUE(WaitForLog(kFound, seconds(30))) << Logs();
  // Into the results, the team's menu, "Manage Members" (third from the
  // end, past "Leave Team").
  Keys({"Down", "Menu"});
  Shot("1-team-menu");
  Keys({"Up", "Up", "Return"});
  const std::string window = WaitForWindow("^Team Information - Launch$");
  ASSERT_FALSE(window.empty());
  Focus(window);
  Shot("2-members");

  // Carol is the second row of the members table.
  Xdo({"mousemove", "--window", window, at(100), at(107)});
  Xdo({"click", "1"});
  // Tab past view profile, hide messages, invite, remove and mute to
  // "Make Administrator"; Space presses it.
  server_.link().ClearFrames();
  Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  EXPECT_TRUE(WaitForFrameWith(60, 20, BagField(0x3C006C, "1")));
  // Her row's administrator mark, at the end of the member column.
  const std::vector<int> w = Geometry(window);
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] {
        return ScreenHas(w[0] + static_cast<int>(300 * scale), w[1] + static_cast<int>(92 * scale),
                         static_cast<int>(40 * scale), static_cast<int>(30 * scale), kAdminMark);
      },
      seconds(30)));
  Shot("3-carol-admin");

  // Back one to "Mute in Team".
  server_.link().ClearFrames();
  Keys({"shift+Tab", "space"});
  EXPECT_TRUE(WaitForFrameWith(60, 20, BagField(0x3C006E, "1")));
  Shot("4-carol-muted");

  const size_t windows = ZemWindows().size();
  Keys({"Escape"});
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ZemWindows().size() == windows - 1; }, seconds(10)));
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, TeamInfoXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("x2") : std::string("x1");
                         });

}  // namespace
