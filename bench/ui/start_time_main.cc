// zem_start_bench: how long the desktop program takes from its start to
// its login window on the screen, beside a bare Qt Widgets window started
// the same way in the same run.
//
// On a display of its own (Xvfb), with a session bus and an unlocked
// keyring of the run's own (when dbus-daemon and gnome-keyring-daemon are
// installed) and the stand-in servers in this process, each round starts:
//   1. a bare Qt window (this program with --bare-window), the baseline;
//   2. `zem` with an empty profile (a new data folder each time);
//   3. `zem` with a saved login: alice, logged in once with "remember
//      password" before the rounds, so the login window fills her account
//      and remembered password from the saved list and the keyring.
// Each time is from just before the fork to the MapNotify of the window of
// that title, seen by this program's own connection to the display (it
// watches the root window's children, so no polling). Each program is
// ended (SIGTERM, the quit path) before the next one starts.
//
// The target: the median of `zem` within 1.5 times the bare window's
// median, in both profiles; the exit status says whether it was met.
//
//   build/bench/zem_start_bench [--runs N]
#include <QApplication>
#include <QWidget>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/standin/standin.h"
#include "ui/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::WaitUntil;

constexpr char kAccount[] = "alice@demo.zem";
constexpr char kPassword[] = "demo-alice";
constexpr char kBareTitle[] = "zem-start-bench bare window";
constexpr char kLoginTitle[] = "ZEM";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  const size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return text.substr(0, third);
}

// Top-level windows being mapped on the display, told by their titles.
class MapWatch {
 public:
  ~MapWatch() {
    if (connection_) xcb_disconnect(connection_);
  }

  bool Connect(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (!connection_ || xcb_connection_has_error(connection_)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(
        connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      free(error);
      return false;
    }
    net_wm_name_ = Atom("_NET_WM_NAME");
    utf8_string_ = Atom("UTF8_STRING");
    return net_wm_name_ != XCB_NONE;
  }

  // Drops the events seen so far (windows of earlier programs).
  void Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
  }

  // The time the next top-level window titled |title| is mapped; nullopt
  // after |timeout|.
  std::optional<Clock::time_point> WaitForMap(const std::string& title, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto seen = Clock::now();
        bool match = false;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
          auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
          match = !map->override_redirect && Title(map->window) == title;
        }
        free(event);
        if (match) return seen;
      }
      if (xcb_connection_has_error(connection_)) return std::nullopt;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
  }

  std::string Title(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, net_wm_name_, utf8_string_, 0, 256), nullptr);
    std::string title;
    if (reply) {
      title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<size_t>(xcb_get_property_value_length(reply)));
      free(reply);
    }
    return title;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_atom_t net_wm_name_ = XCB_NONE;
  xcb_atom_t utf8_string_ = XCB_NONE;
};

class Bench {
 public:
  ~Bench() {
    children_.clear();
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    server_.Stop();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  bool Start() {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
      if (access(tool, X_OK) != 0) return Fail(std::string(tool) + " is not installed");
    }
    std::string tmpl = fs::temp_directory_path().string() + "/zem-start-bench.XXXXXX";
    if (!mkdtemp(tmpl.data())) return Fail("no temporary folder");
    root_ = tmpl;
    const std::string xvfb_out = root_ + "/xvfb.out";
    auto& xvfb = Child("/usr/bin/Xvfb",
                       {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                        "-noreset"},
                       {}, xvfb_out);
    if (!xvfb.Start()) return Fail("Xvfb does not start");
    const bool up = WaitUntil(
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
        seconds(30));
    if (!up) return Fail("no display");
    if (!watch_.Connect(display_)) return Fail("cannot watch the display");
    StartKeyring();

    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    std::string error;
    if (!server_.Start(options, &error)) return Fail("stand-in: " + error);
    return true;
  }

  bool keyring() const { return keyring_; }

  // Logs alice in once from the profile "saved" with "remember password"
  // and quits from the main window: her login is then in the saved list
  // and her password in the keyring.
  bool SaveLogin() {
    const std::string profile = NewProfile("saved");
    auto& zem = StartZem(profile);
    if (!zem.Start()) return Fail("zem does not start");
    const std::string login = WaitForWindow("^ZEM$", profile);
    if (login.empty()) return Fail("no login window\n" + ReadFile(profile + "/zem.out"));
    Xdo(profile, {"windowfocus", "--sync", login});
    Xdo(profile, {"key", "--delay", "50", "alt+a", "ctrl+a"});
    Xdo(profile, {"type", "--delay", "40", kAccount});
    Xdo(profile, {"key", "--delay", "50", "alt+p", "ctrl+a"});
    Xdo(profile, {"type", "--delay", "40", kPassword});
    if (keyring_) Xdo(profile, {"key", "alt+r"});
    Xdo(profile, {"key", "Return"});
    const std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$", profile);
    if (main.empty()) return Fail("no main window\n" + ReadFile(profile + "/zem.out"));
    if (!End(zem)) return Fail("zem does not quit");
    saved_profile_ = profile;
    return true;
  }

  // Milliseconds from the start of the program to its window mapped.
  std::optional<double> TimeBare(const std::string& self) {
    const std::string profile = NewProfile("bare");
    auto& bare = Child(self, {"--bare-window"}, Env(profile), profile + "/bare.out");
    return Time(bare, kBareTitle);
  }
  std::optional<double> TimeZem(bool saved) {
    const std::string profile = saved ? saved_profile_ : NewProfile("empty");
    return Time(StartZem(profile), kLoginTitle);
  }

 private:
  bool Fail(const std::string& why) {
    std::fprintf(stderr, "zem_start_bench: %s\n", why.c_str());
    return false;
  }

  std::optional<double> Time(ChildProcess& child, const std::string& title) {
    watch_.Drain();
    const auto start = Clock::now();
    if (!child.Start()) return std::nullopt;
    const auto mapped = watch_.WaitForMap(title, seconds(60));
    const bool ended = End(child);
    if (!mapped || !ended) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*mapped - start).count();
  }

  // Ends |child| the way a desktop session does (SIGTERM) and waits.
  bool End(ChildProcess& child) {
    child.Signal(SIGTERM);
    if (child.Wait(seconds(20))) return true;
    child.Signal(SIGKILL);
    child.Wait(seconds(5));
    return false;
  }

  // A session bus of the run's own with an unlocked keyring on it; without
  // them both programs meet a desktop with no bus.
  void StartKeyring() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 ||
        access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
      return;
    const std::string bus_out = root_ + "/bus.out";
    const std::string bus_config = zem_test::WriteSessionBusConfig(root_);
    if (bus_config.empty()) return;
    ChildProcess bus("/usr/bin/dbus-daemon",
                     {"--config-file=" + bus_config, "--fork", "--print-address=1", "--print-pid=1"},
                     {}, bus_out);
    if (!bus.Start() || bus.Wait(seconds(10)) != 0) return;
    std::istringstream lines(ReadFile(bus_out));
    std::string pid;
    std::getline(lines, bus_address_);
    std::getline(lines, pid);
    bus_pid_ = std::atoi(pid.c_str());
    if (bus_address_.empty() || bus_pid_ <= 0) return;
    const std::string home = NewProfile("keyring");
    {
      std::ofstream password(home + "/unlock");
      password << "zem-start-bench";
    }
    std::map<std::string, std::string> env = Env(home);
    env["HOME"] = home;
    auto& keyring = Child("/bin/sh",
                          {"-c", "exec /usr/bin/gnome-keyring-daemon --foreground --unlock "
                                 "--components=secrets <\"$HOME/unlock\""},
                          env, home + "/keyring.out");
    if (!keyring.Start()) return;
    keyring_ = WaitUntil(
        [&] {
          const std::string out = home + "/probe.out";
          std::remove(out.c_str());
          ChildProcess ask("/usr/bin/dbus-send",
                           {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                           env, out);
          return ask.Start() && ask.Wait(seconds(10)) == 0 &&
                 ReadFile(out).find("boolean true") != std::string::npos;
        },
        seconds(20));
  }

  std::string NewProfile(const std::string& name) {
    const std::string dir = root_ + "/" + name + "-" + std::to_string(++profiles_);
    for (const char* sub : {"", "/data", "/config", "/runtime"})
      mkdir((dir + sub).c_str(), 0700);
    return dir;
  }

  std::map<std::string, std::string> Env(const std::string& profile) {
    return {{"DISPLAY", display_},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_SCALE_FACTOR", ""},
            {"XDG_DATA_HOME", profile + "/data"},
            {"XDG_CONFIG_HOME", profile + "/config"},
            {"XDG_RUNTIME_DIR", profile + "/runtime"},
            {"XAUTHORITY", ""},
            {"DBUS_SESSION_BUS_ADDRESS",
             bus_address_.empty() ? "unix:path=" + root_ + "/no-bus" : bus_address_}};
  }

  ChildProcess& StartZem(const std::string& profile) {
    const std::string port = std::to_string(server_.lbs_port(0));
    return Child(ZEM_PROGRAM,
                 {"--lbs-host", "127.0.0.1", "--lbs-port", port, "--update-host",
                  "127.0.0.1:" + port},
                 Env(profile), profile + "/zem.out");
  }

  ChildProcess& Child(const std::string& program, std::vector<std::string> args,
                      std::map<std::string, std::string> env, const std::string& output) {
    children_.push_back(
        std::make_unique<ChildProcess>(program, std::move(args), std::move(env), output));
    return *children_.back();
  }

  std::string Xdo(const std::string& profile, std::vector<std::string> args) {
    const std::string out = profile + "/xdotool.out";
    std::remove(out.c_str());
    ChildProcess xdo("/usr/bin/xdotool", std::move(args),
                     {{"DISPLAY", display_}, {"XAUTHORITY", ""}}, out);
    if (xdo.Start()) xdo.Wait(seconds(30));
    return ReadFile(out);
  }

  std::string WaitForWindow(const std::string& title, const std::string& profile) {
    std::string id = Xdo(profile, {"search", "--sync", "--onlyvisible", "--name", title});
    return id.substr(0, id.find('\n'));
  }

  std::string root_;
  std::string display_;
  std::string bus_address_;
  pid_t bus_pid_ = 0;
  bool keyring_ = false;
  int profiles_ = 0;
  std::string saved_profile_;
  MapWatch watch_;
  standin::Standin server_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

int BareWindowMain(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromUtf8(kBareTitle));
  window.resize(400, 300);
  window.show();
  return app.exec();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* name, const std::vector<double>& times) {
  std::printf("%-26s median %7.1f ms   runs:", name, Median(times));
  for (double t : times) std::printf(" %.1f", t);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return BareWindowMain(argc, argv);
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
  if (runs < 1) {
    std::fprintf(stderr, "--runs needs at least 1\n");
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  Bench bench;
  if (!bench.Start() || !bench.SaveLogin()) return 2;
  const std::string load_before = LoadAverage();
  std::vector<double> bare, empty, saved;
  for (int i = 0; i < runs; ++i) {
    const auto b = bench.TimeBare(self);
    const auto e = bench.TimeZem(false);
    const auto s = bench.TimeZem(true);
    if (!b || !e || !s) {
      std::fprintf(stderr, "zem_start_bench: a window did not show in round %d\n", i + 1);
      return 2;
    }
    bare.push_back(*b);
    empty.push_back(*e);
    saved.push_back(*s);
  }
  std::printf("start to window mapped, %d runs each, interleaved; load %s -> %s; keyring: %s\n",
              runs, load_before.c_str(), LoadAverage().c_str(),
              bench.keyring() ? "yes" : "no (no session bus)");
  Print("bare Qt window", bare);
  Print("zem, empty profile", empty);
  Print("zem, saved login", saved);
  const double empty_ratio = Median(empty) / Median(bare);
  const double saved_ratio = Median(saved) / Median(bare);
  const bool met = empty_ratio <= 1.5 && saved_ratio <= 1.5;
  std::printf("ratio to the bare window: empty %.2f, saved %.2f; target 1.5: %s\n", empty_ratio,
              saved_ratio, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
