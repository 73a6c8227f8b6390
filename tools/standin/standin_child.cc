#include "tools/standin/standin_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace standin {

namespace {

// A missing file yields an empty string, which the polling loop treats as not ready yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

StandinChild::~StandinChild() {
  Stop();
  RemoveFolder();
}

void StandinChild::RemoveFolder() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

std::string StandinChild::DefaultBinary() {
#ifdef ZEM_STANDIN_PROGRAM
  return ZEM_STANDIN_PROGRAM;
#else
  return "zem-standin";
#endif
}

bool StandinChild::Start(const std::string& binary, const std::vector<std::string>& args,
                         std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (pid_ > 0) return fail("already running");
  if (access(binary.c_str(), X_OK) != 0) return fail("no program at " + binary);
  RemoveFolder();  // a previous run's
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zem-standin-XXXXXX";
  if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
  dir_ = pattern;
  std::string ports_file = dir_ + "/ports";
  log_path_ = dir_ + "/output.log";

  std::vector<std::string> all = {binary, "--link-port", "0", "--lbs-port", "0",
                                  "--lbs-fallback-port", "0", "--file-port", "0",
                                  "--file-http-port", "0", "--gate-udp-port", "0",
                                  "--gate-tcp-port", "0", "--gate-fetch-port", "0",
                                  "--relay-port", "0", "--stat-port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--ports-file");
  all.push_back(ports_file);
  // argv points into |all| and is built before fork, so the child only opens the log, dup2s and
  // execs.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return fail("fork failed");
  if (pid == 0) {
    int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  // Polls every 10 ms, 2000 times, about 20 s; the first three lines must read link, lbs and
  // lbs_fallback in that order, and a partly written file fails the match and is retried.
  for (int i = 0; i < 2000; ++i) {
    std::string text = ReadFile(ports_file);
    unsigned link = 0, lbs = 0, fallback = 0;
    if (sscanf(text.c_str(), "link=%u\nlbs=%u\nlbs_fallback=%u", &link, &lbs, &fallback) == 3) {
      link_port_ = static_cast<uint16_t>(link);
      lbs_port_ = static_cast<uint16_t>(lbs);
      lbs_fallback_port_ = static_cast<uint16_t>(fallback);
      unsigned file = 0, file_http = 0;
      size_t at = text.find("\nfile=");
      // The file lines are optional; when absent both file ports keep their previous values, 0 on
      // a first run.
      if (at != std::string::npos &&
          sscanf(text.c_str() + at, "\nfile=%u\nfile_http=%u", &file, &file_http) == 2) {
        file_port_ = static_cast<uint16_t>(file);
        file_http_port_ = static_cast<uint16_t>(file_http);
      }
      ports_text_ = text;
      return true;
    }
    int status = 0;
    // An early exit is reaped here so the child's log can be returned as the error.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return fail("zem-standin exited at start: " + ReadFile(log_path_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop(SIGKILL);
  return fail("zem-standin did not start within 20 s");
}

bool StandinChild::Stop(int signal_number) {
  // With no child running nothing is signalled; pid_ is reset afterwards, so a second Stop also
  // returns false, as does a child that died by a signal.
  if (pid_ <= 0) return false;
  kill(pid_, signal_number);
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint16_t StandinChild::port(const std::string& name) const {
  // Prepending "\n" lets the first line match, and the offset lines up with the unprefixed text:
  // for "link=5\nlbs=6" and "lbs", "\nlbs=" is found at 7 in the prefixed string and 7 + 5 - 1 =
  // 11 is where "6" starts; atoi stops at the next newline.
  std::string key = "\n" + name + "=";
  size_t at = ("\n" + ports_text_).find(key);
  if (at == std::string::npos) return 0;
  return static_cast<uint16_t>(atoi(ports_text_.c_str() + at + key.size() - 1));
}

}  // namespace standin
