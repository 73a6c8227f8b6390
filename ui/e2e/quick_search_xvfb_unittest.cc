// The quick search as a new user meets it, in a company of 100,000
// generated employees: alice clicks into the title bar's search field and
// types the pinyin initials of a colleague's Chinese name (李伟伟, "lww");
// the results list the colleagues of that name. Down moves into the list;
// the Menu key opens the row's menu, whose "add to contacts" submenu sends
// the contact-list add (401/2); Return asks for the conversation.
// Screenshots go to <build>/test-artifacts/quick-search-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tools/standin/user_data_handler.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr uint16_t kCmdContactAdd = 2;
// The generated employees named 李伟伟 and 刘伟伟 (accounts e0000003,
// e0000007, ...; eight of each), sorted by account.
constexpr char kFound[] = "quick search: found 0 contacts, 0 teams, 16 employees";
constexpr char kFirst[] = "e0000003";

// Run at scale 1; its scale-2 branches (screenshots "-2x" on a screen twice
// as large) serve a run at 2.0 (see the instantiation below).
class QuickSearchXvfbTest : public zem_test::AppXvfbTest,
                            public ::testing::WithParamInterface<double> {
 protected:
  QuickSearchXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void ConfigureServer(standin::StandinOptions* options) override { options->employees = 100000; }
  void Shot(const std::string& name) {
    Screenshot("quick-search-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
};

TEST_P(QuickSearchXvfbTest, PinyinInitialsFindColleaguesToAddAndTalkTo) {
  const double scale = GetParam();
  zem_test::ZemStart start;
  start.scale_factor = scale;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  Focus(main);

  // A click into the search field (right end of the title pane, below the
  // menu bar).
  const int width = FrameOf(main).width;
  ASSERT_GT(width, 300);
  Xdo({"mousemove", "--window", main, std::to_string(width - static_cast<int>(100 * scale)),
       std::to_string(static_cast<int>(76 * scale))});
  Xdo({"click", "1"});
  Type("lww");
  // The directory may still be arriving when the first search runs; the
  // user types the last letter again until all eight are there.
  bool found = WaitForLog(kFound, seconds(5));
  for (int i = 0; !found && i < 12; ++i) {
    Keys({"BackSpace"});
    Type("w");
    found = WaitForLog(kFound, seconds(5));
  }
  ASSERT_TRUE(found) << Logs();
  Shot("1-results");

  // Into the list, then the first colleague's menu: the last item is the
  // "add to contacts" submenu; its first group takes her.
  server_.link().ClearFrames();
  Keys({"Down"});
  Keys({"Menu"});
  Shot("2-menu");
  Keys({"Up", "Right"});
  Shot("3-add-submenu");
  Keys({"Return"});
  EXPECT_TRUE(server_.link().WaitForFrame(standin::kServiceContacts, kCmdContactAdd, seconds(30)));

  // Return on the row asks for the conversation (and empties the field).
  Keys({"Return"});
  EXPECT_TRUE(WaitForLog(std::string("quick search: open the conversation of ") + kFirst))
      << Logs();
  Shot("4-conversation");
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, QuickSearchXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("x2") : std::string("x1");
                         });

}  // namespace
