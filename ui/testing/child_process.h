// A program run as a child for end-to-end tests (the real zem, xdotool,
// Xvfb): its own environment on top of ours, standard output and error into
// one file, waits with a time-out, signals. A child still running when the
// object goes is killed.
//
// A child can be reaped by someone else (KillProcessesWithEnvironment waits
// for what it kills): its number is then free for any new process, so the
// object looks (ECHILD) before it signals and never signals a number that
// is no longer its child's.
//
// Plain fork/exec, as run_program.h explains (no QProcess under TSan). The
// environment is built before the fork; the child only calls exec.
#ifndef UI_TESTING_CHILD_PROCESS_H_
#define UI_TESTING_CHILD_PROCESS_H_

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zem_test {

// Checks |done| every 20 ms (handling Qt events in between) until it holds
// or |timeout| passes; whether it held.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ChildProcess {
 public:
  // |env| entries replace or add variables; an empty value removes one.
  ChildProcess(std::string program, std::vector<std::string> args,
               std::map<std::string, std::string> env = {}, std::string output_file = "/dev/null")
      : program_(std::move(program)), args_(std::move(args)), env_(std::move(env)),
        output_file_(std::move(output_file)) {}
  ~ChildProcess() {
    if (Running()) {
      kill(pid_, SIGKILL);
      Reap(true);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start() {
    std::vector<std::string> argv_text{program_};
    argv_text.insert(argv_text.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env_) {
      if (value.empty())
        merged.erase(name);
      else
        merged[name] = value;
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = open(output_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    return pid_ > 0;
  }

  pid_t pid() const { return pid_; }
  bool Signal(int signal_number) { return Running() && kill(pid_, signal_number) == 0; }

  // The exit code once the child ended within |timeout| (-1: ended by a
  // signal); nullopt while it runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    WaitUntil([this] { return Reap(false); }, timeout);
    return exit_status_;
  }
  bool Running() { return pid_ > 0 && !Reap(false); }

 private:
  bool Reap(bool block) {
    if (exit_status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && errno == ECHILD) {  // reaped elsewhere: it ended
      exit_status_ = -1;
      return true;
    }
    if (r != pid_) return false;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  std::string program_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> env_;
  std::string output_file_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// Ends (SIGKILL) every process other than this one whose environment holds an
// entry starting with |entry_prefix| ("NAME=value..."), and reaps those that
// were our children; how many it ended. A test gives its children an entry
// of its own (a private folder's path), so this finds what they left
// running, daemons that left their parent for init included (a
// gnome-keyring-daemon started under dbus-run-session, the dbus-daemon of a
// killed dbus-run-session), and nothing of anyone else's. A pass that ended
// something is followed by another after a pause, for what forked
// meanwhile; |after_pass| (tests) runs after each such pass, before the
// pause.
inline int KillProcessesWithEnvironment(const std::string& entry_prefix,
                                        const std::function<void()>& after_pass = nullptr) {
  int ended = 0;
  for (int round = 0; round < 5; ++round) {  // again for what forked meanwhile
    int found = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return ended;
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      const long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end || pid == getpid()) continue;
      const int fd = open(("/proc/" + std::string(e->d_name) + "/environ").c_str(),
                          O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      std::string environment;
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) environment.append(buffer, n);
      close(fd);
      for (size_t at = 0; at < environment.size();) {
        const size_t next = environment.find('\0', at);
        const size_t stop = next == std::string::npos ? environment.size() : next;
        if (environment.compare(at, entry_prefix.size(), entry_prefix) == 0 &&
            stop - at >= entry_prefix.size()) {
          if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            ++found;
            // Ours: wait for it (no zombie left); anyone else's: ECHILD at once.
            while (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
            }
          }
          break;
        }
        at = stop + 1;
      }
    }
    closedir(proc);
    ended += found;
    if (found == 0) break;
    if (after_pass) after_pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ended;
}

// Writes into |dir| (a folder of the test's own) a session bus
// configuration whose bus listens in that folder, and returns its path (""
// when it cannot be written): for dbus-run-session and dbus-daemon
// (--config-file=PATH). The desktop's own configuration listens in /tmp,
// where the socket of a bus that is killed stays behind; this one goes with
// the folder. |services|: whether the bus starts the desktop's services
// (the standard service folders) on demand. Any thread.
inline std::string WriteSessionBusConfig(const std::string& dir, bool services = true) {
  // The folder as a D-Bus address value (bytes outside its plain set as
  // %XX), inside XML text.
  std::string value;
  for (unsigned char c : dir) {
    if (isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.') {
      value += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    }
  }
  const std::string path = dir + "/session-bus.conf";
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return std::string();
  const std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n  <type>session</type>\n  <keep_umask/>\n"
      "  <listen>unix:dir=" + value + "</listen>\n  <auth>EXTERNAL</auth>\n" +
      std::string(services ? "  <standard_session_servicedirs/>\n" : "") +
      "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
    return std::string();
  return path;
}

}  // namespace zem_test

#endif  // UI_TESTING_CHILD_PROCESS_H_
