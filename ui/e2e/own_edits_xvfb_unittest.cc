// An edit of her own data that the server does not take, as alice meets it
// in `zem` on the stand-in, with bob in a `zem-cli shell`: she renames
// herself in the title bar and the server takes it (bob's shell hears it);
// then the stand-in is told to leave her next rename unanswered, and once
// the program's wait for it ends (408) the title shows the name the server
// holds again and an alert says the rename did not happen. The title's
// field is read as a screen reader reads it (AT-SPI). Screenshots go to
// <build>/test-artifacts/own-edits-*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "ui/e2e/app_xvfb_fixture.h"
#include "ui/e2e/at_spi_tree.h"

namespace {

using std::chrono::seconds;
using zem_test::AtSpiNode;

constexpr char kBob[] = "bob@demo.zem";
constexpr uint16_t kServiceUserInfo = 21;
constexpr uint16_t kCmdUpdateOwnInfo = 2;

class OwnEditsXvfbTest : public zem_test::AppXvfbTest {
 protected:
  // The title's nickname field as a screen reader finds it.
  std::optional<AtSpiNode> NicknameField() {
    std::string error;
    for (const AtSpiNode& node :
         zem_test::ReadAtSpiTree(SessionBus(), "ZEM", seconds(30), &error)) {
      if (node.role == "text" && node.name == "Nickname") return node;
    }
    ADD_FAILURE() << "no nickname field: " << error;
    return std::nullopt;
  }
  std::string NicknameShown() {
    const std::optional<AtSpiNode> field = NicknameField();
    return field ? field->text : "<none>";
  }
  // Tab through the main window's controls until the nickname field has
  // the keyboard (where the focus rests after an edit is Qt's choice).
  bool FocusNickname(const std::string& main) {
    Focus(main);
    for (int presses = 0; presses < 12; ++presses) {
      const std::optional<AtSpiNode> field = NicknameField();
      if (field && field->Has(zem_test::kAtSpiFocused)) return true;
      Keys({"Tab"});
    }
    return false;
  }
  // Renames her from the title bar: the field's text replaced, Return.
  void Rename(const std::string& main, const std::string& name) {
    ASSERT_TRUE(FocusNickname(main));
    Keys({"ctrl+a"});
    Type(name);
    Keys({"Return"});
  }
};

TEST_F(OwnEditsXvfbTest, ARenameTheServerLeavesUnansweredShowsTheHeldNameAgainAndSaysSo) {
  if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
    GTEST_SKIP() << "/usr/libexec/at-spi-bus-launcher is not installed (scripts/setup)";
  if (!keyring_) GTEST_SKIP() << "no dbus-run-session / gnome-keyring-daemon";
  zem_test::ZemStart start;
  start.accessibility = true;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));

  // Taken: bob hears of it and her title shows it.
  ASSERT_NO_FATAL_FAILURE(Rename(main, "Ally"));
  EXPECT_TRUE(bob.WaitFor("info changed alice@demo.zem", seconds(30))) << bob.Output();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return NicknameShown() == "Ally"; }, seconds(30)))
      << NicknameShown();
  Screenshot("own-edits-1-renamed");

  // Unanswered: while the program waits the field shows what she typed;
  // once the wait has ended, the name the server holds, and an alert.
  standin::LinkControl silent;
  silent.service = kServiceUserInfo;
  silent.command = kCmdUpdateOwnInfo;
  silent.action = standin::LinkControl::Action::kDrop;
  silent.times = 1;
  server_.link().AddControl(silent);
  server_.link().ClearFrames();
  const size_t windows = ZemWindows().size();
  ASSERT_NO_FATAL_FAILURE(Rename(main, "Allie"));
  ASSERT_TRUE(server_.link().WaitForFrame(kServiceUserInfo, kCmdUpdateOwnInfo, seconds(30)));
  EXPECT_EQ("Allie", NicknameShown());
  EXPECT_TRUE(WaitForLog("title: the nickname was not changed (408)", seconds(40))) << Logs();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  EXPECT_EQ("Ally", NicknameShown());
  Screenshot("own-edits-2-not-taken");
  Keys({"Return"});  // the alert's OK
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  EXPECT_EQ("Ally", NicknameShown());
}

}  // namespace
