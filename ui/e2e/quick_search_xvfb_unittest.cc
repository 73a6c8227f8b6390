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

class QuickSearchXvfbTest : public zem_test::AppXvfbTest {
 protected:
  void ConfigureServer(standin::StandinOptions* options) override { options->employees = 100000; }
};

TEST_F(QuickSearchXvfbTest, PinyinInitialsFindColleaguesToAddAndTalkTo) {
  const std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  Focus(main);

  // A click into the search field (right end of the title pane, below the
  // menu bar).
  std::istringstream geometry(Xdo({"getwindowgeometry", "--shell", main}));
  int width = 0;
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
  }
  ASSERT_GT(width, 300);
  Xdo({"mousemove", "--window", main, std::to_string(width - 100), "76"});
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
  Screenshot("quick-search-1-results");

  // Into the list, then the first colleague's menu: the last item is the
  // "add to contacts" submenu; its first group takes her.
  server_.link().ClearFrames();
  Keys({"Down"});
  Keys({"Menu"});
  Screenshot("quick-search-2-menu");
  Keys({"Up", "Right"});
  Screenshot("quick-search-3-add-submenu");
  Keys({"Return"});
  EXPECT_TRUE(server_.link().WaitForFrame(standin::kServiceContacts, kCmdContactAdd, seconds(30)));

  // Return on the row asks for the conversation (and empties the field).
  Keys({"Return"});
  EXPECT_TRUE(WaitForLog(std::string("quick search: open the conversation of ") + kFirst))
      << Logs();
  Screenshot("quick-search-4-conversation");
}

}  // namespace
