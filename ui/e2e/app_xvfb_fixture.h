// The fixture of the end-to-end tests under ui/e2e/: the desktop app as a
// user meets it.
//
//   - a virtual X display of the test's own (Xvfb picks a free display
//     number, so tests run side by side);
//   - the stand-in servers in this process, with the demo company's
//     accounts and their recorders (`server_`);
//   - the real `zem` program as a child, one per profile: a temporary
//     folder with its own data, configuration, runtime folder and, when
//     dbus-run-session and gnome-keyring-daemon are installed, its own
//     session bus and unlocked keyring (`keyring_`);
//   - `zem-cli shell` users on the same stand-in (`StartShell`);
//   - xdotool for keys and windows, screenshots into
//     <build>/test-artifacts/, and the profile's log files;
//   - on request, the AT-SPI bus on the profile's session bus, for reading
//     what a screen reader sees (at_spi_tree.h).
//
// A new window test adds one ui/e2e/<name>_xvfb_unittest.cc (picked up by
// the build) with fixtures derived from AppXvfbTest:
//
//   TEST_F(AppXvfbTest, Something) {
//     const std::string main = StartAndLogIn();   // alice in zem, main window
//     zem_test::CliShell bob;
//     ASSERT_NO_FATAL_FAILURE(StartShell(&bob, "bob@demo.zem"));
//     Focus(main);
//     Keys({"ctrl+f"});
//     Screenshot("something-1-search");
//     EXPECT_TRUE(WaitForLog("some line"));
//   }
//
// Everything here runs on the test's thread. Skipped when Xvfb, xdotool,
// ImageMagick's import or xclip is missing (scripts/setup installs them).
#ifndef UI_E2E_APP_XVFB_FIXTURE_H_
#define UI_E2E_APP_XVFB_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/standin.h"
#include "ui/testing/child_process.h"

namespace zem_test {

// The whole text of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// How often |what| occurs in |text|.
size_t Count(const std::string& text, const std::string& what);

// How one `zem` is started.
struct ZemStart {
  std::string profile;              // "" = the test's default profile
  double scale_factor = 0;          // QT_SCALE_FACTOR of this start; 0 = not set
  bool launcher_monitor = false;    // dbus-monitor of the launcher-entry signals
                                    // into <profile>/launcher.out (needs keyring_)
  bool accessibility = false;       // Qt's AT-SPI bridge on, the AT-SPI bus launched on
                                    // the profile's session bus, whose address goes
                                    // into <profile>/session.bus (needs keyring_)
  std::vector<std::string> args{};  // more command-line options
  // A session bus's address: zem runs on it as it is, as in a desktop
  // session whose keyring lives on across starts, instead of on a bus and
  // keyring of its own (launcher_monitor and accessibility need those).
  std::string session_bus{};
};

class AppXvfbTest : public ::testing::Test {
 protected:
  static constexpr char kAlice[] = "alice@demo.zem";
  static constexpr char kAlicePassword[] = "demo-alice";

  void SetUp() override;
  void TearDown() override;
  // What the stand-in starts with: the demo company; a fixture may add to it
  // (for example generated directory employees) before SetUp starts it.
  virtual void ConfigureServer(standin::StandinOptions* /*options*/) {}

  // --- Profiles ---
  // The folder of the profile |name| ("" = the default one, `profile_`),
  // made on first use with data/, config/ and runtime/ (0700).
  std::string Profile(const std::string& name = "");
  // The environment of programs on the display, for the profile |name|.
  std::map<std::string, std::string> Env(const std::string& name = "");

  // --- zem ---
  // Starts `zem` on the stand-in. The default profile's program is `zem_`,
  // the others' Zem(name). The program's output goes to <profile>/zem.out.
  void StartZem(bool monitor = false);
  void StartZem(const ZemStart& start);
  ChildProcess* Zem(const std::string& profile = "");
  std::string ZemOutput(const std::string& profile = "");
  // Whether the display's Xvfb still runs and takes a client, and what it
  // printed: for the message of a failure to reach the display.
  std::string XvfbState();
  // Starts Xvfb on the first free display (display_).
  void StartXvfb();
  // Whether the display takes a connection of the test's own.
  bool DisplayAnswers();
  // The address of the session bus of the profile's `zem` started with
  // `accessibility` ("" until it is up), for ReadAtSpiTree (at_spi_tree.h).
  std::string SessionBus(const std::string& profile = "");
  // Starts `zem` and logs |account| in from its login window; the main
  // window's id ("" after a failure that was reported).
  std::string StartAndLogIn(const std::string& account = kAlice,
                            const std::string& password = kAlicePassword,
                            const ZemStart& start = {});

  // --- zem-cli users ---
  // Starts `zem-cli shell` as |user| (password "demo-" + name) on the
  // stand-in's link and waits for "ready". Use with ASSERT_NO_FATAL_FAILURE.
  void StartShell(CliShell* shell, const std::string& user,
                  const std::vector<std::string>& extra = {});

  // --- The display ---
  // Runs |tool| on the display (default profile's environment); its output.
  std::string Run(const std::string& tool, const std::vector<std::string>& args);
  std::string Xdo(const std::vector<std::string>& args);
  // The id of the visible window whose title matches |title|, waiting for
  // it up to |timeout|.
  std::string WaitForWindow(const std::string& title,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Focus(const std::string& window);
  // Presses keys one after another in xdotool's names ("alt+a", "Return").
  void Keys(const std::vector<std::string>& keys);
  void Type(const std::string& text);
  // The whole screen into <build>/test-artifacts/<name>.png.
  void Screenshot(const std::string& name);
  // The visible windows of the program (its class is "zem").
  std::vector<std::string> ZemWindows();
  // Where |window| is on the screen, in pixels.
  struct WindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
  };
  WindowFrame FrameOf(const std::string& window);
  // Whether |window| lies inside the area the desktop leaves to windows
  // (work_area_, else the whole screen).
  bool InsideWorkArea(const std::string& window);

  // --- The system tray ---
  // Starts trayer as the display's system tray (a panel |height| pixels high
  // at the top right) into |tray| and waits for its panel. The caller skips
  // when /usr/bin/trayer is not installed. Use with ASSERT_NO_FATAL_FAILURE.
  void StartTray(std::unique_ptr<ChildProcess>* tray, int height = 32);
  // The tray icon's window: a window of the program no larger than |most|
  // pixels each way; "" when there is none. A window that goes while it is
  // measured is passed over.
  std::string TrayIconWindow(int most = 64);

  // --- The message history ---
  // The account's history file ("msg.db") in the profile's data folder.
  std::string HistoryFile(const std::string& account, const std::string& profile = "");
  // What the sqlcipher command line prints for |sql| on that file, opened
  // with the account's user |key|; "" while the file does not exist.
  std::string History(const std::string& account, const std::string& key, const std::string& sql,
                      const std::string& profile = "");
  // Waits until History(...) prints |answer|.
  bool WaitForHistory(const std::string& account, const std::string& key, const std::string& sql,
                      const std::string& answer,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const std::string& profile = "");

  // --- Logs ---
  // Every log file of the profile, one after another.
  std::string Logs(const std::string& profile = "");
  // Waits until the profile's logs hold |text|.
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  const std::string& profile = "");

  // The virtual screen, WIDTHxHEIGHTxDEPTH; a fixture may set a larger one
  // in its constructor (windows at QT_SCALE_FACTOR=2 need twice the room).
  std::string screen_ = "1280x800x24";
  // The area the desktop leaves to windows, "X, Y, WIDTH, HEIGHT" in
  // pixels, as a desktop with a panel announces it on the root window
  // (_NET_WORKAREA); a fixture may set one in its constructor. Empty: the
  // whole screen.
  std::string work_area_;
  std::string root_;       // the temporary folder of the test's profiles
  std::string profile_;    // the default profile
  std::string artifacts_;  // <build>/test-artifacts
  std::string display_;
  bool keyring_ = false;
  standin::Standin server_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> zem_;

 private:
  std::map<std::string, std::unique_ptr<ChildProcess>> other_zems_;
};

}  // namespace zem_test

#endif  // UI_E2E_APP_XVFB_FIXTURE_H_
