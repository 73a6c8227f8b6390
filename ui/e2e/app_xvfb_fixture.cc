#include "ui/e2e/app_xvfb_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/db/testing/sqlcipher_cli.h"

namespace zem_test {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Reads through rdbuf in binary mode; a file that cannot be opened leaves the stream empty, so the
// answer is "".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts overlapping matches, since each search restarts one past the last hit: Count("aaa", "aa")
// finds at 0 and at 1, giving 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void AppXvfbTest::SetUp() {
  // Any missing tool skips the whole test; GTEST_SKIP returns from SetUp, so nothing below starts.
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import",
                           "/usr/bin/xclip"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  }
  // mkdtemp replaces the XXXXXX in place and creates the folder, so root_ is unique to this test
  // and is set before Profile() builds under it.
  std::string tmpl = fs::temp_directory_path().string() + "/zem-e2e.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
  root_ = tmpl;
  profile_ = Profile();
  ASSERT_FALSE(profile_.empty());
  artifacts_ = std::string(ZEM_BINARY_DIR) + "/test-artifacts";
  fs::create_directories(artifacts_);

  // The display: Xvfb takes the first free number and tells it on the
  // descriptor given, so parallel tests each get their own.
  ASSERT_NO_FATAL_FAILURE(StartXvfb());

  standin::StandinOptions options;
  options.accounts_file = standin::DemoCompanyFile();
  ConfigureServer(&options);
  std::string error;
  ASSERT_TRUE(server_.Start(options, &error)) << error;

  // keyring_ decides in StartZem whether zem runs under dbus-run-session with a bus and unlocked
  // keyring of its own; both tools must be executable.
  keyring_ = access("/usr/bin/dbus-run-session", X_OK) == 0 &&
             access("/usr/bin/gnome-keyring-daemon", X_OK) == 0;
}

void AppXvfbTest::TearDown() {
  zem_.reset();
  other_zems_.clear();
  // What the programs left running: the keyring and bus daemons of each
  // profile (gone to init when their dbus-run-session ended), and the
  // AT-SPI bus launcher with its bus and registry, carry the profile's path
  // in their environment.
  if (!root_.empty()) KillProcessesWithEnvironment("ZEM_E2E_PROFILE=" + root_ + "/");
  xvfb_.reset();
  server_.Stop();
  // remove_all takes an error code, so a file that cannot be removed does not throw out of
  // TearDown.
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

// Only a missing folder is built; an existing one is taken as complete. The folder comes first,
// then data, config and runtime, each 0700; the first mkdir that fails reports a failure and
// answers "", keeping what was made. Example: name "bob" gives root_ + "/profile-bob".
std::string AppXvfbTest::Profile(const std::string& name) {
  const std::string dir = root_ + (name.empty() ? "/profile" : "/profile-" + name);
  if (access(dir.c_str(), F_OK) != 0) {
    for (const std::string& sub : {std::string(), std::string("/data"), std::string("/config"),
                                   std::string("/runtime")}) {
      if (mkdir((dir + sub).c_str(), 0700) != 0) {
        ADD_FAILURE() << "cannot make " << dir << sub;
        return "";
      }
    }
  }
  return dir;
}

// Each call goes through Profile, so asking for a profile's environment also creates that profile.
// ZEM_E2E_PROFILE gives the folder to StartZem's shell script and marks the process for TearDown's
// kill. The scale factor, X authority and session bus start empty; StartZem fills the scale and
// the bus per start.
std::map<std::string, std::string> AppXvfbTest::Env(const std::string& name) {
  const std::string dir = Profile(name);
  return {{"DISPLAY", display_},
          {"QT_QPA_PLATFORM", "xcb"},
          {"QT_SCALE_FACTOR", ""},
          {"XDG_DATA_HOME", dir + "/data"},
          {"XDG_CONFIG_HOME", dir + "/config"},
          {"XDG_RUNTIME_DIR", dir + "/runtime"},
          {"XAUTHORITY", ""},
          {"DBUS_SESSION_BUS_ADDRESS", ""},
          {"ZEM_E2E_PROFILE", dir}};
}

// The default profile with only the launcher monitor chosen.
void AppXvfbTest::StartZem(bool monitor) {
  ZemStart start;
  start.launcher_monitor = monitor;
  StartZem(start);
}

void AppXvfbTest::StartZem(const ZemStart& start) {
  const std::string port = std::to_string(server_.lbs_port(0));
  std::vector<std::string> zem_args = {"--lbs-host", "127.0.0.1", "--lbs-port", port,
                                       "--update-host", "127.0.0.1:" + port};
  zem_args.insert(zem_args.end(), start.args.begin(), start.args.end());
  std::string program = ZEM_PROGRAM;
  std::vector<std::string> args = zem_args;
  // With a keyring and no bus given, the program becomes dbus-run-session, and zem is started last
  // by a shell script. The script may start dbus-monitor and the AT-SPI launcher in the
  // background, then pipes a fixed password into gnome-keyring-daemon --unlock. It ends with exec
  // "$0" "$@", where $0 is ZEM_PROGRAM and $@ are the zem arguments appended below, so zem takes
  // over the script's process.
  if (keyring_ && start.session_bus.empty()) {
    // A session bus and an unlocked keyring of the profile's own, gone
    // with the program.
    program = "/usr/bin/dbus-run-session";
    // WriteSessionBusConfig answers "" when it fails, and that stops the start before any child
    // runs.
    const std::string bus_config = WriteSessionBusConfig(Profile(start.profile) + "/runtime");
    ASSERT_FALSE(bus_config.empty());
    args = {"--config-file=" + bus_config, "--", "/bin/sh", "-c",
            std::string(start.launcher_monitor
                            ? "dbus-monitor --session "
                              "\"type='signal',interface='com.canonical.Unity.LauncherEntry'\" "
                              ">\"$ZEM_E2E_PROFILE/launcher.out\" 2>&1 & "
                            : "") +
                std::string(start.accessibility
                                ? "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" "
                                  ">\"$ZEM_E2E_PROFILE/session.bus\"; "
                                  "/usr/libexec/at-spi-bus-launcher --launch-immediately "
                                  ">\"$ZEM_E2E_PROFILE/at-spi.out\" 2>&1 & "
                                : "") +
                "printf zem-e2e | gnome-keyring-daemon --unlock --components=secrets "
                ">/dev/null 2>&1; exec \"$0\" \"$@\"",
            ZEM_PROGRAM};
    args.insert(args.end(), zem_args.begin(), zem_args.end());
  }
  std::map<std::string, std::string> env = Env(start.profile);
  // std::to_string of a double prints six decimals, so 2 becomes "2.000000"; a scale of 0 keeps
  // Env's empty value.
  if (start.scale_factor > 0) env["QT_SCALE_FACTOR"] = std::to_string(start.scale_factor);
  if (start.accessibility) env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  if (!start.session_bus.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = start.session_bus;
  auto child = std::make_unique<ChildProcess>(program, args, env,
                                              Profile(start.profile) + "/zem.out");
  ASSERT_TRUE(child->Start());
  // A second start of the same profile replaces the earlier ChildProcess in its slot.
  if (start.profile.empty())
    zem_ = std::move(child);
  else
    other_zems_[start.profile] = std::move(child);
}

// nullptr for a named profile never started.
ChildProcess* AppXvfbTest::Zem(const std::string& profile) {
  if (profile.empty()) return zem_.get();
  auto it = other_zems_.find(profile);
  return it == other_zems_.end() ? nullptr : it->second.get();
}

std::string AppXvfbTest::ZemOutput(const std::string& profile) {
  return ReadFile(Profile(profile) + "/zem.out");
}

void AppXvfbTest::StartXvfb() {
  const std::string xvfb_out = root_ + "/xvfb.out";
  // The old output goes first, since the display number is read back from this file and a stale
  // number would otherwise be taken.
  std::remove(xvfb_out.c_str());
  display_.clear();
  xvfb_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb",
      // -noreset: by default the server resets when its last client leaves
      // (an xdotool search while zem starts, say), and a client connecting
      // meanwhile is dropped ("could not connect to display").
      std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen_, "-nolisten", "tcp",
                               "-noreset"},
      std::map<std::string, std::string>{}, xvfb_out);
  ASSERT_TRUE(xvfb_->Start());
  // With -displayfd 1, Xvfb prints its chosen display number on standard output, which lands in
  // xvfb.out. The first line made only of digits, say "99", becomes display_ ":99", and other
  // lines are passed over. After 30 s the failure message carries the whole output.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::istringstream lines(ReadFile(xvfb_out));
        for (std::string line; std::getline(lines, line);) {
          if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            display_ = ":" + line;
            return true;
          }
        }
        return false;
      },
      seconds(30)))
      << ReadFile(xvfb_out);
  // _NET_WORKAREA is set as 32-bit cardinals from the "X, Y, WIDTH, HEIGHT" text, in the same form
  // InsideWorkArea scans.
  if (!work_area_.empty()) {
    Run("/usr/bin/xprop",
        {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", work_area_});
  }
}

bool AppXvfbTest::DisplayAnswers() {
  // A connection of the test's own, closed again; a null or failed connection counts as not
  // answering.
  xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
  const bool answers = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return answers;
}

std::string AppXvfbTest::XvfbState() {
  // The connection is tried only while Xvfb runs.
  const bool running = xvfb_ && xvfb_->Running();
  return "Xvfb " + display_ + (running ? " runs" : " has ended") +
         (running ? (DisplayAnswers() ? " and takes a client" : " and refuses a client") : "") +
         ", its output:\n" + ReadFile(root_ + "/xvfb.out");
}

std::string AppXvfbTest::SessionBus(const std::string& profile) {
  // "" until the profile's start script has written session.bus.
  return ReadFile(Profile(profile) + "/session.bus");
}

std::string AppXvfbTest::StartAndLogIn(const std::string& account, const std::string& password,
                                       const ZemStart& start) {
  StartZem(start);
  // StartZem's ASSERT only leaves StartZem, so its fatal failure is checked here before waiting
  // for windows.
  if (::testing::Test::HasFatalFailure()) return "";
  const std::string login = WaitForWindow("^ZEM$");
  if (login.empty()) {
    ADD_FAILURE() << "no login window\n" << ZemOutput(start.profile) << XvfbState();
    return "";
  }
  Focus(login);
  // Each field is reached by its key and its text selected with ctrl+a, so the typed text replaces
  // whatever the field held.
  Keys({"alt+a", "ctrl+a"});
  Type(account);
  Keys({"alt+p", "ctrl+a"});
  Type(password);
  Keys({"Return"});
  const std::string main = WaitForWindow("^ZEM - " + account + "$");
  if (main.empty()) ADD_FAILURE() << "no main window\n" << ZemOutput(start.profile) << XvfbState();
  return main;
}

void AppXvfbTest::StartShell(CliShell* shell, const std::string& user,
                             const std::vector<std::string>& extra) {
  std::string error;
  const std::string name = user.substr(0, user.find('@'));
  std::vector<std::string> args = {"--account", user, "--password-file", "-", "--host",
                                   "127.0.0.1", "--port", std::to_string(server_.link_port())};
  args.insert(args.end(), extra.begin(), extra.end());
  ASSERT_TRUE(shell->Start(args, "demo-" + name + "\n", &error)) << error;
  ASSERT_TRUE(shell->WaitFor("ready " + user, seconds(30))) << shell->Output();
}

std::string AppXvfbTest::Run(const std::string& tool, const std::vector<std::string>& args) {
  // Each Run shares tool.out in the default profile; removing it first keeps a tool that prints
  // nothing from answering with the previous tool's output. A tool that cannot start answers ""; a
  // non-zero Wait result is a non-fatal failure, but the output is still returned.
  const std::string out = profile_ + "/tool.out";
  std::remove(out.c_str());
  ChildProcess child(tool, args, Env(), out);
  if (!child.Start()) return "";
  EXPECT_EQ(0, child.Wait(seconds(30))) << tool << " " << args.front();
  return ReadFile(out);
}

std::string AppXvfbTest::Xdo(const std::vector<std::string>& args) {
  return Run("/usr/bin/xdotool", args);
}

void AppXvfbTest::StartTray(std::unique_ptr<ChildProcess>* tray, int height) {
  *tray = std::make_unique<ChildProcess>(
      "/usr/bin/trayer",
      std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                               "--height", std::to_string(height), "--SetDockType", "true",
                               "--transparent", "false"},
      Env(), profile_ + "/trayer.out");
  ASSERT_TRUE((*tray)->Start());
  // The tray counts as ready once a visible window titled "panel" appears.
  ASSERT_FALSE(WaitForWindow("^panel$").empty()) << ReadFile(profile_ + "/trayer.out");
}

std::string AppXvfbTest::TrayIconWindow(int most) {
  const std::string out = profile_ + "/geometry.out";
  // Measures each visible zem window from xdotool's --shell output, reading the WIDTH= and HEIGHT=
  // lines (rfind at 0 tests the prefix). The first window with both sides in 1..|most| wins: with
  // most 64, a 22x22 icon passes and any wider window does not.
  for (const std::string& id : ZemWindows()) {
    std::remove(out.c_str());
    ChildProcess child("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, Env(), out);
    if (!child.Start() || child.Wait(seconds(30)) != 0) continue;
    std::istringstream lines(ReadFile(out));
    int width = 0, height = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    if (width > 0 && width <= most && height > 0 && height <= most) return id;
  }
  return "";
}

std::string AppXvfbTest::WaitForWindow(const std::string& title,
                                       std::chrono::milliseconds timeout) {
  // One search at a time, again until it finds the window. A search walks
  // every window's properties; one destroyed meanwhile (the main window
  // going at a kick-out, a menu closing) makes xdotool fail with BadWindow
  // and exit 1, which is a reason to look again, not a missing window.
  // (`search --sync` gives up at such an error.)
  const std::string out = profile_ + "/search.out";
  std::string id;
  WaitUntil(
      [&] {
        std::remove(out.c_str());
        ChildProcess child("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", title}, Env(),
                           out);
        if (!child.Start() || !child.Wait(seconds(30))) return false;
        const std::string found = ReadFile(out);
        // Only digits and newlines count as an answer; anything else, such as an error text, means
        // searching again. With several matches the first id is taken.
        if (found.empty() || found.find_first_not_of("0123456789\n") != std::string::npos)
          return false;
        id = found.substr(0, found.find('\n'));
        return !id.empty();
      },
      timeout);
  // A timeout is a non-fatal failure, and the answer is "".
  EXPECT_FALSE(id.empty()) << "no window " << title;
  return id;
}

AppXvfbTest::WindowFrame AppXvfbTest::FrameOf(const std::string& window) {
  WindowFrame frame;
  std::istringstream geometry(Xdo({"getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(geometry, line);) {
    // Takes the text after the first '='. Only the X, Y, WIDTH and HEIGHT lines are parsed;
    // others, such as WINDOW=, are ignored, and fields not printed stay 0.
    const std::string value = line.substr(line.find('=') + 1);
    if (line.rfind("X=", 0) == 0) frame.x = std::stoi(value);
    if (line.rfind("Y=", 0) == 0) frame.y = std::stoi(value);
    if (line.rfind("WIDTH=", 0) == 0) frame.width = std::stoi(value);
    if (line.rfind("HEIGHT=", 0) == 0) frame.height = std::stoi(value);
  }
  return frame;
}

bool AppXvfbTest::InsideWorkArea(const std::string& window) {
  int x = 0, y = 0, width = 0, height = 0;
  // Without a work area, the screen text "1280x800x24" scans as width 1280 and height 800 at
  // origin 0,0. Example: a frame at x 100 with width 1200 ends at 1300 > 1280 and is outside. A
  // zero width counts as outside, which also covers a window that could not be measured.
  if (work_area_.empty()) {
    std::sscanf(screen_.c_str(), "%dx%d", &width, &height);
  } else {
    std::sscanf(work_area_.c_str(), "%d, %d, %d, %d", &x, &y, &width, &height);
  }
  const WindowFrame f = FrameOf(window);
  return f.width > 0 && f.x >= x && f.y >= y && f.x + f.width <= x + width &&
         f.y + f.height <= y + height;
}

void AppXvfbTest::Focus(const std::string& window) { Xdo({"windowfocus", "--sync", window}); }

void AppXvfbTest::Keys(const std::vector<std::string>& keys) {
  // xdotool waits 50 ms between keys; Type waits 40 ms between characters.
  std::vector<std::string> args = {"key", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  Xdo(args);
}

void AppXvfbTest::Type(const std::string& text) { Xdo({"type", "--delay", "40", text}); }

void AppXvfbTest::Screenshot(const std::string& name) {
  // import grabs the root window of display_, which is the whole virtual screen.
  Run("/usr/bin/import",
      {"-display", display_, "-window", "root", artifacts_ + "/" + name + ".png"});
}

std::vector<std::string> AppXvfbTest::ZemWindows() {
  // Shares search.out with WaitForWindow. An empty or missing output file gives an empty list.
  const std::string out = profile_ + "/search.out";
  std::remove(out.c_str());
  ChildProcess search("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "zem"}, Env(),
                      out);
  if (search.Start()) search.Wait(seconds(30));  // exit 1: none found
  std::istringstream lines(ReadFile(out));
  std::vector<std::string> ids;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

std::string AppXvfbTest::HistoryFile(const std::string& account, const std::string& profile) {
  // Builds the path only; the file need not exist.
  return Profile(profile) + "/data/Brimsol/ZEM/" + account + "/msg.db";
}

std::string AppXvfbTest::History(const std::string& account, const std::string& key,
                                 const std::string& sql, const std::string& profile) {
  // The command line would make an empty file of its own.
  const std::string path = HistoryFile(account, profile);
  if (access(path.c_str(), R_OK) != 0) return "";
  return qdb::testing::RunSqlcipher(path, "PRAGMA key = '" + key + "';\n" + sql);
}

bool AppXvfbTest::WaitForHistory(const std::string& account, const std::string& key,
                                 const std::string& sql, const std::string& answer,
                                 std::chrono::milliseconds timeout, const std::string& profile) {
  // The whole printed text must equal |answer|, so any trailing newline the command line prints
  // belongs in it. A missing file answers "", which keeps waiting unless |answer| is "".
  return WaitUntil([&] { return History(account, key, sql, profile) == answer; }, timeout);
}

std::string AppXvfbTest::Logs(const std::string& profile) {
  std::string all;
  // Files are joined in directory order, which the filesystem decides. A missing logs folder gives
  // "" through the error code instead of an exception.
  const fs::path dir = fs::path(Profile(profile)) / "data/Brimsol/ZEM/logs";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) all += ReadFile(entry.path());
  return all;
}

bool AppXvfbTest::WaitForLog(const std::string& text, std::chrono::milliseconds timeout,
                             const std::string& profile) {
  // Every log file is read again on each try.
  return WaitUntil([&] { return Logs(profile).find(text) != std::string::npos; }, timeout);
}

}  // namespace zem_test
