// Every window at twice the scale (QT_SCALE_FACTOR=2, on a screen with the
// room for it). The other flows of this folder run at scale 1; this one
// opens their windows once each at scale 2, by the same keys and clicks,
// and saves a screenshot of each (<build>/test-artifacts/scale2-*-2x.png):
// the history window (opened, then bob's conversation with a file row and
// the calendar over it), the main window with the company directory, the
// quick search with a team's menu, the team information window, the team
// list, the team's conversation, and the preferences with the portrait
// picker; with trayer as the system tray, the tray icon alone in a 22x30
// slot (scale2-0-tray-22x30-2x.png). The desktop has a panel along the top
// of the screen: every window opens inside the area left to windows. (The
// transfer windows, the preferences after a restart and the title pane's
// search have scale-2 steps in their own flows.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/db/testing/sqlcipher_cli.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;
using zem_test::WaitUntil;

// Alice's history key (tools/standin/data/demo_company.json).
constexpr char kAliceKey[] = "39321c29f6529148c7ce9f3a4a6d3def";
// Seconds from 1601-01-01 to 1970-01-01: message times count from 1601.
constexpr int64_t kEpochDelta = 11644473600LL;

class ScaleTwoXvfbTest : public zem_test::AppXvfbTest {
 protected:
  // A desktop panel of 32 points along the top of the screen.
  ScaleTwoXvfbTest() {
    screen_ = "2560x1600x24";
    work_area_ = "0, 64, 2560, 1536";
  }
  static constexpr double kScale = 2;
  static std::string Px(int points) { return std::to_string(static_cast<int>(points * kScale)); }

  void Shot(const std::string& name) { Screenshot("scale2-" + name + "-2x"); }
  // The focused line edit's text, through the clipboard.
  std::string CopyField() {
    Keys({"ctrl+a", "ctrl+c"});
    return Run("/usr/bin/xclip", {"-display", display_, "-o", "-selection", "clipboard"});
  }
  void Raise(const std::string& window) {
    Xdo({"windowraise", window});
    Focus(window);
  }
  void Size(const std::string& window, int* width, int* height) {
    const WindowFrame frame = FrameOf(window);
    *width = frame.width;
    *height = frame.height;
  }
  int Width(const std::string& window) {
    int width = 0, height = 0;
    Size(window, &width, &height);
    return width;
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
  // The system tray at the screen's top right, clear of the windows: its
  // slots are 60 pixels high, 30 points (trayer's panel has a pixel of
  // border at the top and the bottom).
  std::unique_ptr<zem_test::ChildProcess> trayer;
  if (access("/usr/bin/trayer", X_OK) == 0)
    ASSERT_NO_FATAL_FAILURE(StartTray(&trayer, static_cast<int>(31 * kScale)));
  zem_test::ZemStart start;
  start.scale_factor = kScale;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(WaitForLog("company directory: top column: 0 favourites, 2 departments",
                         seconds(60)))
      << Logs();
  if (trayer) {
    // The icon: the program's window no bigger than a tray slot.
    std::string icon;
    int width = 0, height = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (const std::string& id : ZemWindows()) {
            Size(id, &width, &height);
            if (width > 0 && width <= 128 && height > 0 && height <= 128) {
              icon = id;
              return true;
            }
          }
          return false;
        },
        seconds(30)));
    EXPECT_EQ(Px(22), std::to_string(width));
    EXPECT_EQ(Px(30), std::to_string(height));
    if (!icon.empty()) {
      Run("/usr/bin/import", {"-display", display_, "-window", icon,
                              artifacts_ + "/scale2-0-tray-22x30-2x.png"});
    }
  }
  Focus(main);
  ASSERT_GT(Width(main), 1000);
  EXPECT_TRUE(InsideWorkArea(main));
  // A file bob sent her, in her history before the window opens.
  const bool file_row = access(qdb::testing::kSqlcipherPath, X_OK) == 0;
  if (file_row) {
    const std::string count = "SELECT count(*) FROM msglog WHERE msg_subtype = 2;";
    ASSERT_TRUE(WaitUntil([&] { return !History(kAlice, kAliceKey, count).empty(); },
                          seconds(30)));
    const int64_t when = (static_cast<int64_t>(std::time(nullptr)) + kEpochDelta) * 1000000;
    History(kAlice, kAliceKey,
            "INSERT INTO msglog(id, msg_type, msg_from_uid, msg_from, msg_body, msg_font, "
            "msg_time, multi_count, multi_uids, msg_param, msg_subtype, msg_format, readed, "
            "deleted) VALUES ('bob@demo.zem', 1, 'bob@demo.zem', 'bob@demo.zem', "
            "'Minutes of the planning meeting with every appendix, final version.pdf', '', " +
                std::to_string(when) +
                ", 0, '', '1500000,0', 2, '/nonexistent/minutes.pdf', 1, 0);");
    ASSERT_EQ("1\n", History(kAlice, kAliceKey, count));
  }

  // The history window from the title bar's button (the last of its three
  // at the top right).
  Xdo({"mousemove", "--window", main, std::to_string(Width(main) - 26 * static_cast<int>(kScale)),
       Px(42), "click", "1"});
  const std::string history = WaitForWindow("^Message History$");
  ASSERT_FALSE(history.empty()) << ZemOutput();
  EXPECT_TRUE(InsideWorkArea(history));
  Focus(history);
  Shot("1-history");
  if (file_row) {
    // The recent section has the focus: into its list, bob's conversation
    // (the one there is), on to the page field; then the calendar's button.
    Keys({"Tab", "Home", "Tab"});
    EXPECT_TRUE(WaitUntil([&] { return CopyField() == "1"; }, seconds(30)));
    Shot("1-history-file-row");
    const size_t windows = ZemWindows().size();
    Keys({"Tab", "space"});
    EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
    Shot("1-history-calendar");
    Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  }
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
  EXPECT_TRUE(InsideWorkArea(team));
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
  EXPECT_TRUE(InsideWorkArea(prefs));
  Focus(prefs);
  Shot("8-preferences-general");
  Keys({"alt+i"});
  const std::string my_information = WaitForWindow("^My Information$");
  ASSERT_FALSE(my_information.empty());
  EXPECT_TRUE(InsideWorkArea(my_information));
  Keys({"alt+n", "shift+Tab", "space"});
  EXPECT_TRUE(WaitForLog("my information: the portrait picker opened")) << Logs();
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));  // painted
  Shot("9-portrait-picker");
  Keys({"Escape"});

}

}  // namespace
