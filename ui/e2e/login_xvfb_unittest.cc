// The desktop app end to end, as a new user would meet it: a virtual X
// display (Xvfb), the stand-in servers in this process with their recorder,
// and the real `zem` program as a child in a temporary profile, driven with
// xdotool. Screenshots go to <build>/test-artifacts/login-*.png.
//
// The user types alice@demo.zem and demo-alice, ticks "remember password"
// (when a keyring can be had: dbus-run-session with gnome-keyring-daemon),
// presses Return; the stand-in sees the password check (2/7), the login
// (2/2) and the configuration request (22/1) and the main window opens.
// Ctrl+Q quits with status 0; started again the app offers alice. Cancel
// while the location look-up or the link stays silent gives the window back
// within a second. Neither the password nor its MD5 is anywhere in the
// profile or the program's output. Log Out in the main window's menu shows
// a fresh login window, from which the user logs in again. With trayer as
// the system tray: the tray icon, its pop-up and menu, and a logout from
// the menu (tray-*.png; tray-1-icon-22x30.png is the icon alone).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::Count;
using zem_test::ReadFile;
using zem_test::WaitUntil;
namespace fs = std::filesystem;

constexpr char kAccount[] = "alice@demo.zem";
constexpr char kPassword[] = "demo-alice";

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

class LoginXvfbTest : public zem_test::AppXvfbTest {
 protected:
  void Screenshot(const std::string& name, const std::string& prefix = "login-") {
    AppXvfbTest::Screenshot(prefix + name);
  }

  // Escape on the progress page; how long until the window had cancelled.
  milliseconds CancelAndTime(const std::string& window) {
    const size_t before = Count(Logs(), "cancel login: end");
    Focus(window);
    Keys({"Escape"});
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return Count(Logs(), "cancel login: end") > before; },
                          seconds(30)));
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent);
  }

  // Types the password into the password field and presses Return.
  void LogIn(const std::string& window) {
    Focus(window);
    Keys({"alt+p", "ctrl+a"});
    Type(kPassword);
    Keys({"Return"});
  }
};

TEST_F(LoginXvfbTest, NewUserLogsInQuitsAndComesBack) {
  StartZem();
  std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  Screenshot("1-start");

  Focus(login);
  Keys({"alt+a"});
  Type(kAccount);
  Keys({"alt+p"});
  Type(kPassword);
  if (keyring_) Keys({"alt+r"});  // "remember password" (offered only with a keyring)
  Screenshot("2-filled");
  Keys({"Return"});

  // The password check, the login and the configuration, in this order.
  EXPECT_TRUE(server_.link().WaitForFrames(
      [](const std::vector<standin::RecordedFrame>& frames) {
        const std::pair<int, int> wanted[] = {{2, 7}, {2, 2}, {22, 1}};
        size_t next = 0;
        for (const auto& f : frames) {
          if (next < 3 && f.frame.service == wanted[next].first &&
              f.frame.command == wanted[next].second)
            ++next;
        }
        return next == 3;
      },
      seconds(30)));
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out");
  Screenshot("3-main-window");

  Focus(main);
  Keys({"ctrl+q"});
  EXPECT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");
  EXPECT_EQ(1u, Count(Logs(), "-----------BrimsolZEM quit-----------"));

  // Started again: alice is offered.
  StartZem();
  login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  Screenshot("4-restart");
  Focus(login);
  Keys({"alt+a", "ctrl+a", "ctrl+c"});
  EXPECT_EQ(kAccount, Run("/usr/bin/xclip", {"-display", display_, "-o", "-selection",
                                             "clipboard"}));

  // Cancel while the location service says nothing.
  standin::HttpResponse silence;
  silence.delay = std::chrono::minutes(5);  // nothing comes back while the test runs
  for (const char* path : {"/lbs/net.jsp", "/lbs/link_em.jsp", "/lbs/ppnx.jsp"})
    server_.lbs(0).Handle(path, [silence](const standin::HttpRequest&) { return silence; });
  server_.lbs(0).ClearRequests();
  LogIn(login);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& r : server_.lbs(0).Requests())
          if (r.path.rfind("/lbs/", 0) == 0) return true;
        return false;
      },
      seconds(30)));
  Screenshot("5-silent-lookup");
  EXPECT_LT(CancelAndTime(login), milliseconds(1000));
  Screenshot("6-cancelled-lookup");

  // Cancel while the link server takes the connection and never answers.
  standin::LocationAnswers answers;
  answers.net_letter = "t";
  answers.link_host = server_.host();
  answers.link_port = server_.link_port();
  answers.ppnx_list = server_.ppn().ServerList();
  standin::InstallLocationHandlers(&server_.lbs(0), answers, &server_.accounts());
  standin::LinkControl drop;
  drop.service = standin::kServiceLink;
  drop.command = standin::kCmdKeyExchange;
  drop.action = standin::LinkControl::Action::kDrop;
  server_.link().AddControl(drop);
  server_.link().ClearFrames();
  LogIn(login);
  ASSERT_TRUE(server_.link().WaitForFrame(standin::kServiceLink, standin::kCmdKeyExchange,
                                          seconds(30)));
  EXPECT_LT(CancelAndTime(login), milliseconds(1000));
  Screenshot("7-cancelled-link");
  server_.link().ClearControls();

  Focus(login);
  Keys({"ctrl+q"});
  EXPECT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");
  EXPECT_EQ(2u, Count(Logs(), "-----------BrimsolZEM quit-----------"));

  // No password and no MD5 of it anywhere in the profile or the output.
  const std::string md5 = Md5Hex(kPassword);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  for (const auto& entry : fs::recursive_directory_iterator(profile_)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadFile(entry.path());
    EXPECT_EQ(std::string::npos, text.find(kPassword)) << entry.path();
    EXPECT_EQ(std::string::npos, text.find(md5)) << entry.path();
    EXPECT_EQ(std::string::npos, text.find(upper)) << entry.path();
  }
}

// A desktop session as a new profile's first run meets it: one session bus
// for both starts of the program, whose keyring (the Secret Service) the
// bus starts on demand with no keyring made yet, so that the first secret
// kept makes the desktop ask for a new keyring's password in a window of
// its own (gcr-prompter on the display).
class DesktopKeyringXvfbTest : public LoginXvfbTest {
 protected:
  void SetUp() override {
    LoginXvfbTest::SetUp();
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon",
                             "/usr/libexec/gcr-prompter"}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    // The bus and what it starts carry the profile's environment (its
    // folders, the display), so the fixture's clean-up ends them too.
    const std::string out = profile_ + "/session-bus.out";
    bus_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + profile_ + "/runtime/bus"},
        Env(), out);
    ASSERT_TRUE(bus_->Start());
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string text = ReadFile(out);
          const size_t at = text.find("unix:");
          const size_t end = text.find('\n', at);
          if (at == std::string::npos || end == std::string::npos) return false;
          bus_address_ = text.substr(at, end - at);
          return true;
        },
        seconds(30)))
        << ReadFile(out);
    ASSERT_FALSE(fs::exists(profile_ + "/data/keyrings"));
  }

  zem_test::ZemStart OnTheSessionBus() const {
    zem_test::ZemStart start;
    start.session_bus = bus_address_;
    return start;
  }
  // The desktop's keyring prompt (a window without a title), once it shows.
  std::string WaitForKeyringPrompt() {
    std::string id;
    WaitUntil(
        [&] {
          // xdotool ends with 1 while there is none.
          const std::string out = profile_ + "/prompt-search.out";
          std::remove(out.c_str());
          ChildProcess search("/usr/bin/xdotool",
                              {"search", "--onlyvisible", "--class", "gcr-prompter"}, Env(), out);
          if (!search.Start() || !search.Wait(seconds(30))) return false;
          id = ReadFile(out);
          id = id.substr(0, id.find('\n'));
          return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
        },
        seconds(30));
    return id;
  }
  // Logs alice in from the login window with "remember password" ticked
  // (offered once the keyring has answered, which starts it first).
  void LogInRemembering(const std::string& login) {
    ASSERT_TRUE(WaitForLog("login window: a keyring answers")) << Logs();
    Focus(login);
    Keys({"alt+a"});
    Type(kAccount);
    Keys({"alt+p"});
    Type(kPassword);
    // Tab to the box and Space (Alt+R ticks it a moment later, after an
    // animated click, which a Return right behind it would overtake).
    Keys({"Tab", "space"});
    Screenshot("remember-0-ticked");
    Keys({"Return"});
  }

  std::unique_ptr<ChildProcess> bus_;
  std::string bus_address_;
};

// The user takes her time with the keyring's question (here: she answers
// once the main window is up): the password is kept all the same, and
// started again in the same session the program logs her in with Return
// alone (the password field holds the remembered one).
TEST_F(DesktopKeyringXvfbTest, FirstRunKeepsThePasswordThroughTheKeyringsQuestion) {
  StartZem(OnTheSessionBus());
  std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  ASSERT_NO_FATAL_FAILURE(LogInRemembering(login));
  const std::string prompt = WaitForKeyringPrompt();
  ASSERT_FALSE(prompt.empty()) << Logs() << ReadFile(profile_ + "/zem.out")
                                << ReadFile(profile_ + "/session-bus.out");
  std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out");
  Screenshot("remember-1-keyring-asks");
  Focus(prompt);
  Type("keyring-pass");
  Keys({"Tab"});
  Type("keyring-pass");
  Keys({"Return"});
  EXPECT_TRUE(WaitForLog("the keyring kept the password of alice@demo.zem")) << Logs();
  Focus(main);
  Keys({"ctrl+q"});
  ASSERT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");

  StartZem(OnTheSessionBus());
  login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  Screenshot("remember-2-restart");
  server_.link().ClearFrames();
  Focus(login);
  Keys({"Return"});
  EXPECT_TRUE(server_.link().WaitForFrame(2, 2, seconds(30))) << Logs();
  main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out") << Logs();
  Focus(main);
  Keys({"ctrl+q"});
  EXPECT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");
}

// She cancels the keyring's question: the password is not kept, and the
// program says so at once rather than leave "remember password" ticked.
TEST_F(DesktopKeyringXvfbTest, ACancelledKeyringQuestionIsSaid) {
  StartZem(OnTheSessionBus());
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  ASSERT_NO_FATAL_FAILURE(LogInRemembering(login));
  const std::string prompt = WaitForKeyringPrompt();
  ASSERT_FALSE(prompt.empty()) << Logs();
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out");
  const size_t windows = ZemWindows().size();
  Focus(prompt);
  Keys({"Escape"});
  EXPECT_TRUE(WaitForLog("the keyring did not keep the password of alice@demo.zem")) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  // The alert came without a wait for the keyring on the way (the user
  // shut out meanwhile).
  EXPECT_EQ(std::string::npos, Logs().find("keyring did not answer")) << Logs();
  Screenshot("remember-3-not-kept");
  Keys({"Return"});  // the alert's OK
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  Focus(main);
  Keys({"ctrl+q"});
  EXPECT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");
}

TEST_F(LoginXvfbTest, MenuLogsOutAndInAgain) {
  StartZem();
  std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  Focus(login);
  Keys({"alt+a"});
  Type(kAccount);
  LogIn(login);
  std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out");

  // ZEM > Log Out, from the keyboard.
  Focus(main);
  Keys({"alt+z"});
  Screenshot("menu-1-open");
  Keys({"o"});
  login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  Screenshot("menu-2-logged-out");

  // The fresh login window logs in again.
  server_.link().ClearFrames();
  LogIn(login);
  EXPECT_TRUE(server_.link().WaitForFrame(2, 2, seconds(30)));
  main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out");
  Focus(main);
  Keys({"ctrl+q"});
  EXPECT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");
}

// The tray: with a system tray on the display (trayer), logging in shows the
// status icon; its context menu opens on a right click and a left click
// opens the unread pop-up; "Log Out" in the menu's status submenu brings a
// fresh login window and takes the icon away. The launcher badge goes out
// as the LauncherEntry signal on the session bus. Screenshots go to
// <build>/test-artifacts/tray-*.png.
TEST_F(LoginXvfbTest, TrayIconMenuLogOutAndLauncherBadge) {
  for (const char* tool : {"/usr/bin/trayer", "/usr/bin/dbus-monitor"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  }
  if (!keyring_) GTEST_SKIP() << "no dbus-run-session / gnome-keyring-daemon";
  std::unique_ptr<ChildProcess> trayer;
  ASSERT_NO_FATAL_FAILURE(StartTray(&trayer));

  StartZem(/*monitor=*/true);
  std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  EXPECT_TRUE(TrayIconWindow().empty());  // no icon before login
  Focus(login);
  Keys({"alt+a"});
  Type(kAccount);
  Keys({"alt+p"});
  Type(kPassword);
  Keys({"Return"});
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
  ASSERT_FALSE(main.empty()) << ReadFile(profile_ + "/zem.out");

  std::string icon;
  ASSERT_TRUE(WaitUntil([&] { return !(icon = TrayIconWindow()).empty(); }, seconds(30)))
      << ReadFile(profile_ + "/zem.out");
  Screenshot("1-icon", "tray-");
  // The icon alone, in trayer's 22x30 slot (a panel 32 high).
  const WindowFrame frame = FrameOf(icon);
  EXPECT_EQ(22, frame.width);
  EXPECT_EQ(30, frame.height);
  Run("/usr/bin/import",
      {"-display", display_, "-window", icon, artifacts_ + "/tray-1-icon-22x30.png"});

  // A left click: the unread pop-up (one more window of ours); Escape.
  size_t before = ZemWindows().size();
  Xdo({"mousemove", "--window", icon, "8", "8", "click", "1"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > before; }, seconds(30)));
  Screenshot("2-popup", "tray-");
  Keys({"Escape"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() == before; }, seconds(30)));

  // A right click: the menu.
  Xdo({"mousemove", "--window", icon, "8", "8", "click", "3"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > before; }, seconds(30)));
  Screenshot("3-menu", "tray-");

  // Status > Log Out: the status entry is the first enabled item; its
  // submenu opens on its first item, and Up wraps round to the last.
  Keys({"Down", "Right", "Up"});
  Screenshot("4-status-submenu", "tray-");
  Keys({"Return"});
  login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ReadFile(profile_ + "/zem.out");
  EXPECT_TRUE(WaitUntil([&] { return TrayIconWindow().empty(); }, seconds(30)));
  Screenshot("5-logged-out", "tray-");

  Focus(login);
  Keys({"ctrl+q"});
  EXPECT_EQ(0, zem_->Wait(seconds(60))) << ReadFile(profile_ + "/zem.out");
  const std::string launcher = ReadFile(profile_ + "/launcher.out");
  EXPECT_NE(std::string::npos,
            launcher.find("path=/com/canonical/unity/launcherentry/zem; "
                          "interface=com.canonical.Unity.LauncherEntry; member=Update"))
      << launcher;
  EXPECT_NE(std::string::npos, launcher.find("string \"application://zem.desktop\"")) << launcher;
  EXPECT_NE(std::string::npos, launcher.find("string \"count-visible\"")) << launcher;
}

}  // namespace
