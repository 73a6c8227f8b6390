// The company directory as a new user meets it, in a company of 100,000
// generated employees: alice logs in and the right pane shows the directory;
// she clicks into its first column and walks three columns deep with Down
// and Right, goes back with Left and down to Engineering, where bob, a
// `zem-cli shell` logging in, moves up above carol; she adds Engineering to
// her favourite departments from its menu (the stand-in records 402/2 and
// the first column lists it), and refreshes the directory from the
// keyboard (11/5; the button rests until the sync is done).
// Screenshots go to <build>/test-artifacts/directory-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/timetag_handler.h"
#include "tools/standin/user_data_handler.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr uint16_t kCmdFavouriteAdd = 2;
constexpr uint16_t kCmdSyncByOrg = 5;

// Run at scale 1; its scale-2 branches (screenshots "-2x" on a screen twice
// as large) serve a run at 2.0 (see the instantiation below).
class DirectoryXvfbTest : public zem_test::AppXvfbTest,
                          public ::testing::WithParamInterface<double> {
 protected:
  DirectoryXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void ConfigureServer(standin::StandinOptions* options) override { options->employees = 100000; }
  void Shot(const std::string& name) {
    Screenshot("directory-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  // Presses |key| until the log holds |text| (at most |tries| times).
  bool KeyUntil(const std::string& key, const std::string& text, int tries) {
    for (int i = 0; i < tries; ++i) {
      Keys({key});
      if (WaitForLog(text, seconds(2))) return true;
    }
    return false;
  }
};

TEST_P(DirectoryXvfbTest, WalkColumnsWatchPresenceKeepFavouritesAndRefresh) {
  const double scale = GetParam();
  zem_test::ZemStart start;
  start.scale_factor = scale;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  // The directory's top departments: the company and the default one.
  ASSERT_TRUE(WaitForLog("company directory: top column: 0 favourites, 2 departments",
                         seconds(60)))
      << Logs();
  Focus(main);

  // A click on the first column's header (right pane, below the title and
  // the directory's bar) gives it the keyboard without choosing anything.
  const int width = FrameOf(main).width;
  ASSERT_GT(width, 500);
  Xdo({"mousemove", "--window", main, std::to_string(width - static_cast<int>(440 * scale)),
       std::to_string(static_cast<int>(142 * scale))});
  Xdo({"click", "1"});
  Shot("1-start");

  // Down chooses the company; Right goes a column deeper each time.
  ASSERT_TRUE(KeyUntil("Down", "company directory: column 1 opened for 1", 3)) << Logs();
  Keys({"Right"});
  ASSERT_TRUE(WaitForLog("company directory: column 2 opened for")) << Logs();
  Keys({"Right"});
  ASSERT_TRUE(WaitForLog("company directory: column 3 opened for")) << Logs();
  Keys({"Right"});
  ASSERT_TRUE(WaitForLog("company directory: column 4 opened for")) << Logs();
  Shot("2-three-deep");

  // Back to the company's column, then down to Engineering (3): carol
  // (rank 3) above bob, both offline.
  Keys({"Left", "Left"});
  ASSERT_TRUE(KeyUntil("Down", "company directory: column 2 opened for 3", 12)) << Logs();

  // bob logs in: online, he moves above carol.
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, "bob@demo.zem"));
  EXPECT_TRUE(WaitForLog("company directory: column 2 reloaded: 2 rows, first employee bob@demo.zem"))
      << Logs();
  Shot("3-bob-online");

  // Engineering's menu (the Menu key on its row): add to favourites.
  server_.link().ClearFrames();
  Keys({"Menu"});
  Shot("4-department-menu");
  Keys({"Down", "Return"});
  EXPECT_TRUE(server_.link().WaitForFrame(standin::kServiceFavourites, kCmdFavouriteAdd,
                                          seconds(30)));
  EXPECT_TRUE(WaitForLog("company directory: top column: 1 favourites, 2 departments")) << Logs();

  // Shift+Tab twice: the first column, then the refresh button; Space.
  server_.link().ClearFrames();
  Keys({"shift+Tab", "shift+Tab", "space"});
  EXPECT_TRUE(WaitForLog("company directory: refresh state 1")) << Logs();
  Shot("5-refreshing");
  EXPECT_TRUE(server_.link().WaitForFrame(standin::kServiceTimetag, kCmdSyncByOrg, seconds(30)));
  EXPECT_TRUE(WaitForLog("company directory: refresh state 2")) << Logs();
  EXPECT_TRUE(WaitForLog("company directory: refresh state 0")) << Logs();
  Shot("6-refreshed");
  bob.Send("quit");
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, DirectoryXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("x2") : std::string("x1");
                         });

}  // namespace
