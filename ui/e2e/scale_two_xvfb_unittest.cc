// Every window at twice the scale (QT_SCALE_FACTOR=2, on a screen with the
// room for it). The other flows of this folder run at scale 1; this one
// opens their windows once each at scale 2, by the same keys and clicks,
// and saves a screenshot of each (<build>/test-artifacts/scale2-*-2x.png):
// the history window, the main window with the company directory, the quick search with a
// team's menu, the team information window, the team list, the team's
// conversation,
// and the preferences with the portrait picker. (The
// transfer windows, the preferences after a restart and the title pane's
// search have scale-2 steps in their own flows.)
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

class ScaleTwoXvfbTest : public zem_test::AppXvfbTest {
 protected:
  ScaleTwoXvfbTest() { screen_ = "2560x1600x24"; }
  static constexpr double kScale = 2;
  static std::string Px(int points) { return std::to_string(static_cast<int>(points * kScale)); }

  void Shot(const std::string& name) { Screenshot("scale2-" + name + "-2x"); }
  void Raise(const std::string& window) {
    Xdo({"windowraise", window});
    Focus(window);
  }
  int Width(const std::string& window) {
    std::istringstream geometry(Xdo({"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("WIDTH=", 0) == 0) return std::stoi(line.substr(6));
    }
    return 0;
  }
  // A click into the title pane's search field (its right end, below the
  // menu bar), everything in it chosen, and |text| typed over it.
  void Search(const std::string& main, const std::string& text) {
    Raise(main);
    Xdo({"mousemove", "--window", main, std::to_string(Width(main) - 100 * static_cast<int>(kScale)),
         Px(76)});
    Xdo({"click", "1"});
    Keys({"ctrl+a", "BackSpace"});
    Type(text);
  }
};

TEST_F(ScaleTwoXvfbTest, EveryWindowAtTwiceTheScale) {
  zem_test::ZemStart start;
  start.scale_factor = kScale;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(WaitForLog("company directory: top column: 0 favourites, 2 departments",
                         seconds(60)))
      << Logs();
  Focus(main);
  ASSERT_GT(Width(main), 1000);

  // The history window from the title bar's button (the last of its three
  // at the top right).
  Xdo({"mousemove", "--window", main, std::to_string(Width(main) - 26 * static_cast<int>(kScale)),
       Px(42), "click", "1"});
  const std::string history = WaitForWindow("^Message History$");
  ASSERT_FALSE(history.empty()) << ZemOutput();
  Focus(history);
  Shot("1-history");
  Raise(main);

  // The company directory: its first column's header takes the keyboard,
  // Down opens the company.
  Xdo({"mousemove", "--window", main, std::to_string(Width(main) - 440 * static_cast<int>(kScale)),
       Px(142)});
  Xdo({"click", "1"});
  bool opened = false;
  for (int i = 0; !opened && i < 3; ++i) {
    Keys({"Down"});
    opened = WaitForLog("company directory: column 1 opened for 1", seconds(2));
  }
  EXPECT_TRUE(opened) << Logs();
  Shot("2-directory");

  // The quick search for her team, its menu, and "Manage Members".
  Search(main, "Launch");
  ASSERT_TRUE(WaitForLog("quick search: found 0 contacts, 1 teams", seconds(30))) << Logs();
  Keys({"Down", "Menu"});
  Shot("3-team-menu");
  Keys({"Up", "Up", "Return"});
  const std::string team = WaitForWindow("^Team Information - Launch$");
  ASSERT_FALSE(team.empty());
  Focus(team);
  Shot("4-team-information");

  // The team list page.
  Raise(main);
  Xdo({"mousemove", "--window", main, Px(74), Px(204), "click", "1"});
  EXPECT_TRUE(WaitForLog("team list: 1 teams")) << Logs();
  Shot("5-team-list");

  // The team's conversation: found again, Return on its row.
  Search(main, "Launch");
  ASSERT_TRUE(WaitForLog("quick search: found 0 contacts, 1 teams", seconds(30))) << Logs();
  Shot("6-quick-search");
  Keys({"Down", "Return"});
  EXPECT_TRUE(WaitForLog("conversation view opens T1")) << Logs();
  Type("Hello at twice the size.");
  Shot("7-conversation");

  // The preferences: General, then My Information and its portrait picker.
  Raise(main);
  Keys({"alt+z", "p"});
  const std::string prefs = WaitForWindow("^General$");
  ASSERT_FALSE(prefs.empty());
  Focus(prefs);
  Shot("8-preferences-general");
  Keys({"alt+i"});
  ASSERT_FALSE(WaitForWindow("^My Information$").empty());
  Keys({"alt+n", "shift+Tab", "space"});
  EXPECT_TRUE(WaitForLog("my information: the portrait picker opened")) << Logs();
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));  // painted
  Shot("9-portrait-picker");
  Keys({"Escape"});

}

}  // namespace
