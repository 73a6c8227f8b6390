// Two people chat in the desktop app, as a new user would: alice in `zem`
// (trayer as the system tray), bob and carol in `zem-cli shell`s.
//   - alice walks the directory to Engineering by keyboard; bob logs in,
//     moves above carol and she chooses his row;
//   - bob sends three lines, a link, the shake tag and Chinese text;
//   - alice opens him from the tray's pop-up with the keyboard: the
//     conversation shows them and they are read in her history (read back
//     with the sqlcipher command line and her key);
//   - she answers two lines with xdotool keys (Return sends): bob's shell
//     prints them as `msg` lines;
//   - she opens bob's link from the keyboard (Shift+Tab back into the
//     conversation, Tab to the link, Return): a recording `xdg-open` put
//     first on the program's PATH gets the address;
//   - carol writes in the team T1; alice opens the team from the pop-up and
//     answers; carol's shell prints it;
//   - from the team's members button alice opens carol's conversation and
//     writes to her.
// Qt's AT-SPI bridge is on, on the program's own session bus with the AT-SPI
// bus. What a screen reader reads from outside as focused is the control
// with the keyboard alone: in the directory, Engineering's column with bob's
// row; with bob's conversation open, the input, as named, editable text
// holding what she typed: not its page, its viewport, the recent session's
// row, nor any row on a page out of sight (not even bob's in the directory,
// which carol's login sorts again while the conversation is shown).
// At scale 1 (scale 2: see the instantiation below); screenshots in <build>/test-artifacts/session-*.png.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/db/testing/sqlcipher_cli.h"
#include "tools/cli/testing/cli_shell.h"
#include "ui/e2e/app_xvfb_fixture.h"
#include "ui/e2e/at_spi_tree.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::ReadFile;
using zem_test::WaitUntil;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
// Alice's history key (tools/standin/data/demo_company.json).
constexpr char kAliceKey[] = "39321c29f6529148c7ce9f3a4a6d3def";
constexpr char kLink[] = "http://example.test/plan?week=50";

class SessionXvfbTest : public zem_test::AppXvfbTest, public ::testing::WithParamInterface<double> {
 protected:
  SessionXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void Shot(const std::string& name) {
    Screenshot("session-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  // |sql| on her history, from outside, with her key.
  std::string History(const std::string& sql) {
    return AppXvfbTest::History(kAlice, kAliceKey, sql);
  }
  bool WaitForHistory(const std::string& sql, const std::string& answer) {
    return AppXvfbTest::WaitForHistory(kAlice, kAliceKey, sql, answer);
  }
  // Every node a screen reader reads as focused in the program's windows;
  // none of them lies on a page out of sight.
  std::vector<zem_test::AtSpiNode> FocusedNodes() {
    std::string error;
    const std::vector<zem_test::AtSpiNode> nodes =
        zem_test::ReadAtSpiTree(SessionBus(), "ZEM", std::chrono::seconds(30), &error);
    EXPECT_FALSE(nodes.empty()) << error << "\n" << ReadFile(Profile() + "/at-spi.out");
    std::vector<zem_test::AtSpiNode> focused;
    for (const zem_test::AtSpiNode& node : nodes) {
      if (!node.Has(zem_test::kAtSpiFocused)) continue;
      EXPECT_FALSE(node.out_of_sight) << "focused out of sight: " << node.where;
      focused.push_back(node);
    }
    return focused;
  }
  // Opens the tray's pop-up, steps onto its first conversation and opens it.
  void OpenFirstFromTray(const std::string& icon) {
    const size_t windows = ZemWindows().size();
    Xdo({"mousemove", "--window", icon, "8", "8", "click", "1"});
    ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
    Keys({"Down", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  }
};

TEST_P(SessionXvfbTest, TwoPeopleChatInTheConversationView) {
  for (const char* tool : {"/usr/bin/trayer", qdb::testing::kSqlcipherPath,
                           "/usr/libexec/at-spi-bus-launcher"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  }
  if (!keyring_) GTEST_SKIP() << "no dbus-run-session / gnome-keyring-daemon";
  // A recording xdg-open, first on the program's PATH.
  const std::string bin = Profile() + "/bin";
  fs::create_directories(bin);
  const std::string opened = Profile() + "/xdg-open.log";
  {
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
  }
  chmod((bin + "/xdg-open").c_str(), 0700);
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";

  std::unique_ptr<ChildProcess> trayer;
  ASSERT_NO_FATAL_FAILURE(StartTray(&trayer));

  zem_test::ZemStart start;
  start.scale_factor = GetParam();
  start.accessibility = true;
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(main.empty());
  std::string icon;
  ASSERT_TRUE(WaitUntil([&] { return !(icon = TrayIconWindow()).empty(); }, seconds(30)))
      << ZemOutput();

  // The directory (the right pane's first page): from a click on the first
  // column's header, Down to the company, Right into its departments, Down
  // to Engineering (carol, then bob, both offline).
  ASSERT_TRUE(WaitForLog("company directory: top column:", seconds(60))) << Logs();
  Focus(main);
  const int width = FrameOf(main).width;
  ASSERT_GT(width, 500);
  Xdo({"mousemove", "--window", main,
       std::to_string(width - static_cast<int>(440 * GetParam())),
       std::to_string(static_cast<int>(142 * GetParam()))});
  Xdo({"click", "1"});
  Keys({"Down"});
  ASSERT_TRUE(WaitForLog("company directory: column 1 opened for 1")) << Logs();
  Keys({"Right"});
  for (int i = 0; i < 4 && !WaitForLog("company directory: column 2 opened for 3", seconds(2)); ++i) {
    Keys({"Down"});
  }
  ASSERT_TRUE(WaitForLog("company directory: column 2 opened for 3")) << Logs();

  // bob logs in and moves above carol; Right chooses him.
  zem_test::CliShell bob, carol;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_TRUE(WaitForLog("company directory: column 2 reloaded: 2 rows, first employee bob@demo.zem"))
      << Logs();
  Keys({"Right"});
  Shot("0-directory");
  ASSERT_TRUE(WaitUntil([&] { return server_.link().UserConnectionCount(kAlice) == 1; },
                        seconds(30)));

  // Bob writes: three lines, a link, the shake, Chinese.
  const std::vector<std::string> bodies = {"first line", "second line", "third line",
                                           std::string("the plan: ") + kLink, "[shake]",
                                           "你好，爱丽丝！今天开会吗？"};
  for (const std::string& body : bodies) {
    ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " " + body));
    ASSERT_TRUE(bob.WaitFor(std::string("ok say ") + kAlice, seconds(30))) << bob.Output();
  }
  ASSERT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE id = 'bob@demo.zem' AND readed = 0;",
                             "6\n"))
      << History("SELECT * FROM msglog;");

  // With the keyboard in Engineering, a screen reader reads one control as
  // focused: that column, with bob's row, its current one; not the columns
  // to its left, the recent sessions or the column's page.
  {
    const std::vector<zem_test::AtSpiNode> focused = FocusedNodes();
    std::string all;
    for (const zem_test::AtSpiNode& node : focused) all += node.where + "\n";
    ASSERT_EQ(2u, focused.size()) << all;
    EXPECT_EQ("tree", focused[0].role) << all;
    EXPECT_EQ("Engineering", focused[0].name) << all;
    EXPECT_EQ(focused[0].where + " > tree item \"Employee Bob Li, online\"", focused[1].where);
  }

  // She opens him from the tray: shown and read.
  ASSERT_NO_FATAL_FAILURE(OpenFirstFromTray(icon));
  EXPECT_TRUE(WaitForHistory(
      "SELECT count(*) FROM msglog WHERE id = 'bob@demo.zem' AND readed = 0;", "0\n"));
  Shot("1-bob-opened");
  // The directory's page is out of sight now: none of its rows (nor any
  // other node on a page out of sight) reads as showing or visible.
  {
    std::string error;
    const std::vector<zem_test::AtSpiNode> nodes =
        zem_test::ReadAtSpiTree(SessionBus(), "ZEM", std::chrono::seconds(30), &error);
    ASSERT_FALSE(nodes.empty()) << error;
    std::string shown;
    int hidden_rows = 0;
    for (const zem_test::AtSpiNode& node : nodes) {
      if (!node.out_of_sight) continue;
      hidden_rows += node.role == "tree item";
      if (node.Has(zem_test::kAtSpiShowing) || node.Has(zem_test::kAtSpiVisible))
        shown += node.where + "\n";
    }
    EXPECT_GT(hidden_rows, 0);
    EXPECT_EQ("", shown);
  }

  // carol logs in: the directory, out of sight now, sorts Engineering
  // again (her rank puts her above bob) and chooses bob's row again.
  ASSERT_NO_FATAL_FAILURE(StartShell(&carol, kCarol));
  ASSERT_TRUE(WaitForLog("company directory: column 2 reloaded: 2 rows, first employee carol@demo.zem"))
      << Logs();

  // She answers two lines; Return sends each. Before the first goes, what
  // a screen reader reads: the one focused node in sight is the input.
  Type("Yes, at three.");
  {
    const std::vector<zem_test::AtSpiNode> focused = FocusedNodes();
    std::string all;
    for (const zem_test::AtSpiNode& node : focused) all += node.where + "\n";
    ASSERT_EQ(1u, focused.size()) << all;
    const zem_test::AtSpiNode& input = focused.front();
    EXPECT_EQ("Yes, at three.", input.text) << input.where;
    EXPECT_EQ("text", input.role) << input.where;
    EXPECT_TRUE(input.Has(zem_test::kAtSpiEditable)) << input.where;
    EXPECT_TRUE(input.Has(zem_test::kAtSpiShowing)) << input.where;
    EXPECT_FALSE(input.name.empty()) << input.where;
  }
  Keys({"Return"});
  Type("I will bring the notes.");
  Keys({"Return"});
  EXPECT_TRUE(bob.WaitFor(std::string("msg ") + kAlice + " - 1 Yes, at three.", seconds(30)))
      << bob.Output();
  EXPECT_TRUE(bob.WaitFor(std::string("msg ") + kAlice + " - 1 I will bring the notes.", seconds(30)))
      << bob.Output();
  EXPECT_TRUE(WaitForHistory(
      "SELECT count(*) FROM msglog WHERE id = 'bob@demo.zem' AND msg_from_uid = 'alice@demo.zem';",
      "2\n"));
  Shot("2-answered");

  // His link, from the keyboard: back over the send-file, colour, font,
  // picture and emoticon buttons into the conversation, to the link, Return.
  Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Tab",
        "Return"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(opened).find(kLink) != std::string::npos; },
                        seconds(30)))
      << ReadFile(opened) << Logs();
  Shot("3-link-opened");

  // Carol in the team T1: alice opens it from the tray and answers.
  ASSERT_TRUE(carol.WaitFor("team updated T1", seconds(30))) << carol.Output();
  ASSERT_TRUE(carol.Send("team say T1 Who brings the slides?"));
  ASSERT_TRUE(carol.WaitFor("ok team say T1", seconds(30))) << carol.Output();
  ASSERT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE id = 'T1' AND readed = 0;", "1\n"));
  ASSERT_NO_FATAL_FAILURE(OpenFirstFromTray(icon));
  EXPECT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE id = 'T1' AND readed = 0;", "0\n"));
  Type("I will.");
  Keys({"Return"});
  EXPECT_TRUE(carol.WaitFor(std::string("team msg T1 ") + kAlice + " I will.", seconds(30)))
      << carol.Output();
  Shot("4-team");

  // The team's members from its button (one Shift+Tab back from the
  // input): alice, then carol; Down and Return open carol's conversation,
  // where alice writes to her.
  Keys({"shift+Tab", "space"});
  ASSERT_TRUE(WaitForLog("conversation: members of team T1 shown", seconds(30))) << Logs();
  Shot("5-team-members");
  Keys({"Down", "Return"});
  ASSERT_TRUE(WaitForLog(std::string("conversation view opens ") + kCarol, seconds(30))) << Logs();
  Type("Hello Carol.");
  Keys({"Return"});
  EXPECT_TRUE(carol.WaitFor(std::string("msg ") + kAlice + " - 1 Hello Carol.", seconds(30)))
      << carol.Output();
  Shot("6-member-chat");
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, SessionXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("Double") : std::string("Single");
                         });

}  // namespace
