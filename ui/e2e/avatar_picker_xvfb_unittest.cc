// The avatar picker as a user meets it, at scale 1 (and scale 2 through its -2x branches): alice opens the
// preferences from the menu, goes to My Information, reaches the portrait
// button with Shift+Tab from the nickname and opens the picker with Space;
// Down twice and Return pick the third portrait of the first page (the
// General pane is shot on the way, as it first opens). The
// picker closes, the pane shows the new portrait and the server keeps it.
// Screenshots go to <build>/test-artifacts/avatar-picker-*.png (and
// *-2x.png).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "tools/standin/company_data.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

// The own portrait in the user-information row.
constexpr uint32_t kPortraitField = 0x150002;

class AvatarPickerXvfbTest : public zem_test::AppXvfbTest,
                             public ::testing::WithParamInterface<double> {
 protected:
  AvatarPickerXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void Shot(const std::string& name) {
    Screenshot("avatar-picker-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  std::string ServerPortrait() {
    standin::DataRow row;
    if (!server_.data().FindRow(standin::kCatUserInfo, "", kAlice, &row)) return "";
    for (const auto& [field, value] : row.fields)
      if (field == kPortraitField) return value;
    return "";
  }
};

TEST_P(AvatarPickerXvfbTest, APortraitPickedByKeyboardBecomesHers) {
  zem_test::ZemStart start;
  start.scale_factor = GetParam();
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  const std::string before = ServerPortrait();

  Focus(main);
  Keys({"alt+z", "p"});
  const std::string prefs = WaitForWindow("^General$");
  ASSERT_FALSE(prefs.empty());
  Focus(prefs);
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));  // painted
  Shot("0-general");  // the keys in this desktop's names: Ctrl+Shift+E, Return
  Keys({"alt+i"});
  ASSERT_FALSE(WaitForWindow("^My Information$").empty());
  Shot("1-pane");

  // The portrait button comes before the nickname.
  Keys({"alt+n", "shift+Tab", "space"});
  ASSERT_TRUE(WaitForLog("my information: the portrait picker opened")) << Logs();
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));  // painted
  Shot("2-open");

  Keys({"Down", "Down", "Return"});
  ASSERT_TRUE(WaitForLog("my information: portrait ")) << Logs();
  std::smatch picked;
  const std::string logs = Logs();
  ASSERT_TRUE(std::regex_search(logs, picked, std::regex("my information: portrait (\\d+) picked")));
  const std::string id = picked[1];
  EXPECT_NE(before, id);
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ServerPortrait() == id; }, seconds(30)))
      << "server portrait " << ServerPortrait() << ", picked " << id;
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));  // painted
  Shot("3-picked");
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, AvatarPickerXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("x2") : std::string("x1");
                         });

}  // namespace
