// zem_idle_bench: what a logged-in `zem` costs the machine while nobody
// touches it, beside a bare Qt window in the same run.
//
// On a display of its own (Xvfb) with the stand-in servers in this process:
//   1. a bare Qt window (this program with --bare-window) is shown and left
//      alone, the baseline;
//   2. the real `zem` logs alice in from its login window (xdotool) and is
//      left alone with its main window open.
//      With --conversation it then opens bob's conversation through the
//      quick search (a click into the search field, "bob", Down, Return)
//      and gives the focus back to the bare window, so the input's blinking
//      caret is left out of the figures.
// Each is given --settle seconds (default 5) after its window shows, then
// measured for --seconds (default 60): wake-ups (voluntary context switches, summed over its
// threads) and processor time (the threads' run time from schedstat).
// The target for `zem`: under one wake-up a second (half a wake-up with
// --conversation) and under 20 ms of processor time a minute; the exit
// status says whether it was met.
//
//   build/bench/zem_idle_bench [--seconds N] [--settle N] [--conversation]
#include <QApplication>
#include <QWidget>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/standin.h"
#include "ui/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::WaitUntil;

constexpr char kAccount[] = "alice@demo.zem";
constexpr char kPassword[] = "demo-alice";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Per thread of a process: voluntary context switches and run time (ns).
struct ThreadUsage {
  std::string name;
  int64_t wakeups = 0;
  int64_t run_ns = 0;
};

std::map<std::string, ThreadUsage> ReadUsage(pid_t pid) {
  std::map<std::string, ThreadUsage> usage;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tasks, ec)) {
    ThreadUsage thread;
    thread.name = ReadFile(entry.path() / "comm");
    if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
    std::istringstream status(ReadFile(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        thread.wakeups = std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
    }
    std::istringstream schedstat(ReadFile(entry.path() / "schedstat"));
    schedstat >> thread.run_ns;
    usage[entry.path().filename().string()] = thread;
  }
  return usage;
}

struct Cost {
  double seconds = 0;
  int64_t wakeups = 0;
  double cpu_ms = 0;
  std::vector<ThreadUsage> threads;  // those that woke, with their share
};

// Leaves |pid| alone for |stretch| and gives what it cost (threads that
// start within the stretch count from zero).
Cost Measure(pid_t pid, seconds stretch) {
  const auto before = ReadUsage(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(stretch);
  const auto after = ReadUsage(pid);
  Cost cost;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t run_ns = 0;
  for (const auto& [tid, now] : after) {
    auto it = before.find(tid);
    const ThreadUsage then = it == before.end() ? ThreadUsage{} : it->second;
    ThreadUsage share{now.name, now.wakeups - then.wakeups, now.run_ns - then.run_ns};
    cost.wakeups += share.wakeups;
    run_ns += share.run_ns;
    if (share.wakeups > 0 || share.run_ns > 0) cost.threads.push_back(share);
  }
  cost.cpu_ms = run_ns / 1e6;
  return cost;
}

void Print(const char* name, const Cost& cost) {
  std::printf("%-22s %6.1f s  %7lld wake-ups  %6.2f /s  %8.2f ms CPU\n", name, cost.seconds,
              static_cast<long long>(cost.wakeups), cost.wakeups / cost.seconds, cost.cpu_ms);
  for (const ThreadUsage& thread : cost.threads) {
    std::printf("    thread %-16s %7lld wake-ups  %8.2f ms CPU\n", thread.name.c_str(),
                static_cast<long long>(thread.wakeups), thread.run_ns / 1e6);
  }
}

class Bench {
 public:
  ~Bench() {
    for (auto& child : children_) child.reset();
    server_.Stop();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  bool Start() {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
      if (access(tool, X_OK) != 0) return Fail(std::string(tool) + " is not installed");
    }
    std::string tmpl = fs::temp_directory_path().string() + "/zem-idle-bench.XXXXXX";
    if (!mkdtemp(tmpl.data())) return Fail("no temporary folder");
    root_ = tmpl;
    for (const char* sub : {"/data", "/config", "/runtime"}) {
      if (mkdir((root_ + sub).c_str(), 0700) != 0) return Fail("cannot make " + root_ + sub);
    }
    const std::string xvfb_out = root_ + "/xvfb.out";
    auto& xvfb = Child("/usr/bin/Xvfb",
                       {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                        "-noreset"},
                       xvfb_out, /*with_display=*/false);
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

    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    std::string error;
    if (!server_.Start(options, &error)) return Fail("stand-in: " + error);
    return true;
  }

  // The bare window, shown and left alone.
  explicit Bench(seconds settle) : settle_(settle) {}

  bool BareWindow(const std::string& self, seconds stretch, Cost* cost) {
    auto& bare = Child(self, {"--bare-window"}, root_ + "/bare.out");
    if (!bare.Start()) return Fail("the bare window does not start");
    bare_window_ = WaitForWindow("^zem-idle-bench bare window$");
    if (bare_window_.empty()) return Fail("no bare window");
    std::this_thread::sleep_for(settle_);
    *cost = Measure(bare.pid(), stretch);
    return true;
  }

  // zem, logged in from its login window and left alone.
  bool LoggedInZem(seconds stretch, bool conversation, Cost* cost) {
    const std::string port = std::to_string(server_.lbs_port(0));
    auto& zem = Child(ZEM_PROGRAM,
                      {"--lbs-host", "127.0.0.1", "--lbs-port", port, "--update-host",
                       "127.0.0.1:" + port},
                      root_ + "/zem.out");
    if (!zem.Start()) return Fail("zem does not start");
    const std::string login = WaitForWindow("^ZEM$");
    if (login.empty()) return Fail("no login window\n" + ReadFile(root_ + "/zem.out"));
    Xdo({"windowfocus", "--sync", login});
    Xdo({"key", "--delay", "50", "alt+a", "ctrl+a"});
    Xdo({"type", "--delay", "40", kAccount});
    Xdo({"key", "--delay", "50", "alt+p", "ctrl+a"});
    Xdo({"type", "--delay", "40", kPassword});
    Xdo({"key", "Return"});
    const std::string main = WaitForWindow(std::string("^ZEM - ") + kAccount + "$");
    if (main.empty()) return Fail("no main window\n" + ReadFile(root_ + "/zem.out"));
    if (conversation && !OpenConversation(main)) return false;
    std::this_thread::sleep_for(settle_);
    *cost = Measure(zem.pid(), stretch);
    return true;
  }

 private:
  // bob's conversation, opened from the quick search of |main|; then the
  // bare window takes the focus.
  bool OpenConversation(const std::string& main) {
    Xdo({"windowfocus", "--sync", main});
    std::istringstream geometry(Xdo({"getwindowgeometry", "--shell", main}));
    int width = 0;
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
    }
    if (width < 300) return Fail("no main window geometry");
    Xdo({"mousemove", "--window", main, std::to_string(width - 100), "76"});
    Xdo({"click", "1"});
    Xdo({"type", "--delay", "40", "bob"});
    if (!WaitUntil([&] { return Logs().find("quick search: found") != std::string::npos; },
                   seconds(30)))
      return Fail("the quick search found nothing");
    Xdo({"key", "--delay", "100", "Down", "Return"});
    if (!WaitUntil([&] { return Logs().find("open the conversation of") != std::string::npos; },
                   seconds(30)))
      return Fail("no conversation opened");
    Xdo({"windowfocus", "--sync", bare_window_});
    return true;
  }

  std::string Logs() {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ + "/data/Brimsol/ZEM/logs", ec))
      all += ReadFile(entry.path().string());
    return all;
  }

  bool Fail(const std::string& why) {
    std::fprintf(stderr, "zem_idle_bench: %s\n", why.c_str());
    return false;
  }

  ChildProcess& Child(const std::string& program, std::vector<std::string> args,
                      const std::string& output, bool with_display = true) {
    std::map<std::string, std::string> env;
    if (with_display) {
      // No session bus: both programs meet the same desktop.
      env = {{"DISPLAY", display_},
             {"QT_QPA_PLATFORM", "xcb"},
             {"QT_SCALE_FACTOR", ""},
             {"XDG_DATA_HOME", root_ + "/data"},
             {"XDG_CONFIG_HOME", root_ + "/config"},
             {"XDG_RUNTIME_DIR", root_ + "/runtime"},
             {"XAUTHORITY", ""},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-bus"}};
    }
    children_.push_back(
        std::make_unique<ChildProcess>(program, std::move(args), std::move(env), output));
    return *children_.back();
  }

  std::string Xdo(std::vector<std::string> args) {
    const std::string out = root_ + "/xdotool.out";
    std::remove(out.c_str());
    ChildProcess xdo("/usr/bin/xdotool", std::move(args),
                     {{"DISPLAY", display_}, {"XAUTHORITY", ""}}, out);
    if (xdo.Start()) xdo.Wait(seconds(30));
    return ReadFile(out);
  }

  std::string WaitForWindow(const std::string& title) {
    std::string id = Xdo({"search", "--sync", "--onlyvisible", "--name", title});
    return id.substr(0, id.find('\n'));
  }

  const seconds settle_;
  std::string root_;
  std::string display_;
  std::string bare_window_;
  standin::Standin server_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

int BareWindowMain(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("zem-idle-bench bare window"));
  window.resize(400, 300);
  window.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return BareWindowMain(argc, argv);
  int stretch = 60;
  int settle = 5;
  bool conversation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      stretch = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
      settle = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--conversation") == 0) {
      conversation = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--settle N] [--conversation]\n", argv[0]);
      return 2;
    }
  }
  if (stretch < 1 || settle < 0) {
    std::fprintf(stderr, "--seconds needs at least 1 second, --settle at least 0\n");
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  Bench bench{seconds(settle)};
  Cost bare, zem;
  if (!bench.Start() || !bench.BareWindow(self, seconds(stretch), &bare) ||
      !bench.LoggedInZem(seconds(stretch), conversation, &zem)) {
    return 2;
  }
  std::printf("idle for %d s, each after %d s to settle\n", stretch, settle);
  Print("bare Qt window", bare);
  Print("logged-in zem", zem);
  const double wakeups_per_s = conversation ? 0.5 : 1.0;
  const bool met =
      zem.wakeups < wakeups_per_s * zem.seconds && zem.cpu_ms < 20.0 * stretch / 60.0;
  std::printf("target (zem%s under %.1f wake-up/s and 20 ms CPU a minute): %s\n",
              conversation ? " with a conversation open" : "", wakeups_per_s,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
