// The desktop shell around the own presence, as alice meets it in `zem` on
// the stand-in with bob in a `zem-cli shell`: the Status menu checks the
// presence she has, Busy chosen from it reaches bob, an invisible login
// checks Invisible, and the tray menu's presence items work while "Log In"
// is skipped (disabled). Every window carries the icon (_NET_WM_ICON) and
// the window class its desktop entry names. Screenshots go to
// <build>/test-artifacts/shell-presence-*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::ReadFile;
using zem_test::WaitUntil;

constexpr char kBob[] = "bob@demo.zem";

class ShellPresenceXvfbTest : public zem_test::AppXvfbTest {
 protected:
  void Screenshot(const std::string& name) { AppXvfbTest::Screenshot("shell-presence-" + name); }


  // The Status menu of the main window, opened from the keyboard.
  void OpenStatusMenu(const std::string& main) {
    Focus(main);
    Keys({"alt+s"});
  }
};

TEST_F(ShellPresenceXvfbTest, StatusMenuChecksThePresenceAndBusyReachesBob) {
  const std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_TRUE(WaitUntil([&] { return server_.presence().State(kAlice) == 1; }, seconds(30)));

  OpenStatusMenu(main);
  Screenshot("1-online");
  Keys({"b"});  // &Busy
  EXPECT_TRUE(bob.WaitFor(std::string("presence ") + kAlice + " 257", seconds(30)))
      << bob.Output();
  EXPECT_TRUE(WaitUntil([&] { return server_.presence().State(kAlice) == 257; }, seconds(30)));
  OpenStatusMenu(main);
  Screenshot("2-busy");
  Keys({"Escape"});
}

TEST_F(ShellPresenceXvfbTest, InvisibleLoginChecksInvisible) {
  StartZem();
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ZemOutput();
  Focus(login);
  Keys({"alt+a", "ctrl+a"});
  Type(kAlice);
  Keys({"alt+p", "ctrl+a"});
  Type(kAlicePassword);
  // Tab to "Log in invisible" (past "remember password", offered only with
  // a keyring) and tick it with Space, which takes effect on the key's
  // release (its mnemonic ticks it a moment later).
  Keys({"alt+p", "Tab"});
  if (keyring_) Keys({"Tab"});
  Keys({"space"});
  Screenshot("3-invisible-login");
  Keys({"Return"});
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAlice + "$");
  ASSERT_FALSE(main.empty()) << ZemOutput();
  EXPECT_TRUE(WaitUntil([&] { return server_.presence().State(kAlice) == 2; }, seconds(30)))
      << server_.presence().State(kAlice);
  OpenStatusMenu(main);
  Screenshot("4-invisible");
  Keys({"Escape"});
}

// The tray's Status submenu while logged in: it opens on its first enabled
// item, Online; Down is Busy. Up from Online wraps to Log Out, and the next
// Up skips the disabled "Log In" to Invisible.
TEST_F(ShellPresenceXvfbTest, TrayPresenceItemsEnabledAndLogInDisabled) {
  for (const char* tool : {"/usr/bin/trayer"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  }
  std::unique_ptr<ChildProcess> trayer;
  ASSERT_NO_FATAL_FAILURE(StartTray(&trayer));
  const std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  std::string icon;
  ASSERT_TRUE(WaitUntil([&] { return !(icon = TrayIconWindow()).empty(); }, seconds(30)))
      << ZemOutput();

  const size_t before = ZemWindows().size();
  Xdo({"mousemove", "--window", icon, "8", "8", "click", "3"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > before; }, seconds(30)));
  Keys({"Down", "Right", "Down"});
  Screenshot("5-tray-status");
  Keys({"Return"});
  EXPECT_TRUE(bob.WaitFor(std::string("presence ") + kAlice + " 257", seconds(30)))
      << bob.Output();

  Xdo({"mousemove", "--window", icon, "8", "8", "click", "3"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > before; }, seconds(30)));
  Keys({"Down", "Right", "Up", "Up"});
  Screenshot("6-tray-up-from-log-out");
  Keys({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return server_.presence().State(kAlice) == 2; }, seconds(30)))
      << server_.presence().State(kAlice);
}

// The login and the main window carry the app's icon, and their class is
// the one the desktop entry names (StartupWMClass of zem.desktop), so the
// desktop finds the entry's name and icon for them. (The entry's file name
// itself goes out with the launcher signals, seen in the tray test.)
TEST_F(ShellPresenceXvfbTest, WindowsCarryTheIconAndDesktopEntry) {
  const std::string entry = ReadFile(std::string(ZEM_SOURCE_DIR) + "/data/zem.desktop");
  const size_t at = entry.find("\nStartupWMClass=");
  ASSERT_NE(std::string::npos, at) << entry;
  const size_t from = at + std::string("\nStartupWMClass=").size();
  const std::string wm_class = entry.substr(from, entry.find('\n', from) - from);
  EXPECT_EQ("zem", wm_class);
  auto check = [&](const std::string& window) {
    SCOPED_TRACE(window);
    // The icon comes right after the login window's first paint.
    std::string icon;
    WaitUntil(
        [&] {
          icon = Run("/usr/bin/xprop", {"-id", window, "_NET_WM_ICON"});
          return icon.find("_NET_WM_ICON(CARDINAL) =") != std::string::npos;
        },
        seconds(30));
    EXPECT_NE(std::string::npos, icon.find("_NET_WM_ICON(CARDINAL) =")) << icon.substr(0, 200);
    EXPECT_NE(std::string::npos, icon.find("Icon (32 x 32)")) << icon.substr(0, 200);
    const std::string klass = Run("/usr/bin/xprop", {"-id", window, "WM_CLASS"});
    EXPECT_EQ("WM_CLASS(STRING) = \"" + wm_class + "\", \"ZEM\"\n", klass);
  };
  StartZem();
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ZemOutput();
  check(login);
  Focus(login);
  Keys({"alt+a", "ctrl+a"});
  Type(kAlice);
  Keys({"alt+p", "ctrl+a"});
  Type(kAlicePassword);
  Keys({"Return"});
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAlice + "$");
  ASSERT_FALSE(main.empty()) << ZemOutput();
  check(main);
}

}  // namespace
