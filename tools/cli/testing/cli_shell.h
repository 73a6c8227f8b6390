// Runs `zem-cli shell` as a child process for end-to-end tests, so a test
// reads like a conversation between users:
//
//   zem_test::CliShell alice;
//   ASSERT_TRUE(alice.Start({"--account", "alice@demo.zem", "--password-file", "-",
//                            "--host", "127.0.0.1", "--port", port},
//                           "demo-alice\n", &error)) << error;
//   ASSERT_TRUE(alice.WaitFor("ready ", 20s));
//   alice.Send("presence away");
//   ASSERT_TRUE(bob.WaitFor("presence alice@demo.zem 258", 10s)) << bob.Output();
//
// Lines are read on a thread of their own. WaitFor looks at the lines after
// the one it matched last (a cursor), so consecutive waits follow the order
// of the output: they are for lines whose order the program promises (a
// command's own lines before its "ok"). Lines it does not put in an order
// are awaited together with WaitForAll. All methods are for the test's
// thread; Output() and the waits may also be called while the reader adds
// lines.
//
// The shell's temporary files go to a folder of its own (its TMPDIR, made
// in the test's), removed once the shell has ended, also when it was killed
// before it could remove them itself; unless the test names the TMPDIR the
// program gets (SetTmpdir).
#ifndef TOOLS_CLI_TESTING_CLI_SHELL_H_
#define TOOLS_CLI_TESTING_CLI_SHELL_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zem_test {

class CliShell {
 public:
  CliShell() = default;
  CliShell(const CliShell&) = delete;
  CliShell& operator=(const CliShell&) = delete;
  ~CliShell() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
    if (!scratch_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_, ignored);
    }
  }

  // The TMPDIR the program gets, taken as it is (empty or relative, say),
  // instead of the folder of its own; before Start.
  void SetTmpdir(std::string value) { tmpdir_ = std::move(value); }

  // The zem-cli of this build.
  static std::string DefaultBinary() { return std::string(ZEM_BINARY_DIR) + "/tools/cli/zem-cli"; }

  // Starts "zem-cli shell ARGS..." and writes |input| (say, the password
  // line for --password-file -) to its standard input.
  bool Start(const std::vector<std::string>& args, const std::string& input, std::string* error,
             const std::string& binary = DefaultBinary()) {
    return StartCommand("shell", args, input, error, binary);
  }

  // The same for another command ("login --stay N", say).
  bool StartCommand(const std::string& command, const std::vector<std::string>& args,
                    const std::string& input, std::string* error,
                    const std::string& binary = DefaultBinary()) {
    if (scratch_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/zem-shell.XXXXXX";
      if (!mkdtemp(pattern.data())) {
        *error = "cannot make a temporary folder";
        return false;
      }
      scratch_ = pattern;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).compare(0, 7, "TMPDIR=") != 0) env_text.push_back(*e);
    env_text.push_back("TMPDIR=" + tmpdir_.value_or(scratch_));
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    std::vector<std::string> argv_text = {binary, command};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    if (rc != 0) {
      pid_ = -1;
      *error = "cannot start " + binary;
      return false;
    }
    reader_ = std::thread([this] { ReadLines(); });
    return input.empty() || Write(input);
  }

  // Sends one command line.
  bool Send(const std::string& line) { return Write(line + "\n"); }

  // The shell's process id (-1 before Start or after it failed).
  pid_t pid() const { return pid_; }

  // Ends the shell's input (as Ctrl-D would).
  void CloseInput() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
  }

  // Waits for a line that starts with |prefix| after the last line matched;
  // the line goes to |line|. False on time-out, or when the output ended.
  bool WaitFor(const std::string& prefix, std::chrono::milliseconds timeout,
               std::string* line = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = 0;
    bool ok = cv_.wait_for(lock, timeout, [&] {
      for (size_t i = cursor_; i < lines_.size(); ++i) {
        if (lines_[i].compare(0, prefix.size(), prefix) == 0) {
          found = i;
          return true;
        }
      }
      return eof_;
    });
    if (!ok || found < cursor_ || found >= lines_.size() ||
        lines_[found].compare(0, prefix.size(), prefix) != 0)
      return false;
    cursor_ = found + 1;
    if (line) *line = lines_[found];
    return true;
  }

  // Waits for a line for each of |prefixes|, in any order: each is looked
  // for after the last line matched, as WaitFor does, and takes a line of its
  // own (the first one left that starts with it). For outputs whose order the
  // program does not promise: an event printed from another thread beside a
  // command's "ok", or two such events. Then the cursor is past the last of
  // the lines; they go to |lines| in the order of |prefixes|. False on
  // time-out, or when the output ended first.
  bool WaitForAll(const std::vector<std::string>& prefixes, std::chrono::milliseconds timeout,
                  std::vector<std::string>* lines = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<size_t> found;
    const auto match = [&] {
      found.clear();
      std::vector<bool> taken(lines_.size(), false);
      for (const std::string& prefix : prefixes) {
        size_t i = cursor_;
        while (i < lines_.size() && (taken[i] || lines_[i].compare(0, prefix.size(), prefix) != 0)) ++i;
        if (i == lines_.size()) return false;
        taken[i] = true;
        found.push_back(i);
      }
      return true;
    };
    if (!cv_.wait_for(lock, timeout, [&] { return match() || eof_; }) || !match()) return false;
    if (lines) lines->clear();
    for (size_t i : found) {
      cursor_ = std::max(cursor_, i + 1);
      if (lines) lines->push_back(lines_[i]);
    }
    return true;
  }

  // Sends |signal| to the running program (Ctrl-C is SIGINT).
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Waits for the program to end: its exit status, or -1 after |timeout|
  // (then it is killed).
  int Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      // The end of output comes with the exit: wait for it, not a fixed time.
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return eof_; });
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Everything printed so far, one line each.
  std::string Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  bool Write(const std::string& text) {
    size_t done = 0;
    while (in_fd_ >= 0 && done < text.size()) {
      ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return done == text.size();
  }

  void ReadLines() {
    std::string partial;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(out_fd_, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buffer, static_cast<size_t>(n));
      size_t nl;
      std::lock_guard<std::mutex> lock(mutex_);
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  std::string scratch_;  // the shell's TMPDIR
  std::optional<std::string> tmpdir_;  // the test's TMPDIR instead
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  size_t cursor_ = 0;
  bool eof_ = false;
};

}  // namespace zem_test

#endif  // TOOLS_CLI_TESTING_CLI_SHELL_H_
