/*
 * Runs three kinds of loopback test servers. RealProxy looks up an external proxy program, writes
 * its configuration into a fresh temporary folder, forks it into a process group of its own, and
 * waits until /proc shows that group holding the listening socket; if something else took the port
 * it retries on another. Stop signals the whole group and deletes the folder. ScriptedProxy and
 * EchoServer each own a loopback listener and threads that poll a wake pipe next to their sockets.
 * Their destructors write one byte to that pipe, which ends the loops, and then join the threads.
 */
#include "base/network/testing/proxy_servers.h"

#include "base/network/testing/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace proxy_test {

using qbase::testing::ConnectLoopback;
using qbase::testing::FreeLoopbackPort;
using qbase::testing::ListenLoopback;
using qbase::testing::SendAll;

namespace {

// Returns the first executable named |name| in PATH or in the fixed directories appended after it,
// or an empty string when none is found. Empty PATH entries are skipped.
std::string FindProgram(const std::string& name) {
  std::string dirs = getenv("PATH") ? getenv("PATH") : "";
  // Appended so that daemons installed in sbin directories are found even when PATH leaves those
  // directories out.
  dirs += ":/usr/sbin:/usr/local/sbin:/sbin:/usr/bin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // True only when the file opened and the whole text was written.
  return static_cast<bool>(out);
}

// Copies bytes both ways until either side closes or |wake| becomes readable.
void Relay(int a, int b, int wake) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before any data, so shutdown takes effect even while bytes are
    // still pending.
    if (fds[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      // Zero means that side closed and negative means an error; either one ends the relay in both
      // directions.
      if (n <= 0) return;
      if (!SendAll(i == 0 ? b : a, buffer, static_cast<size_t>(n))) return;
    }
  }
}

// The inode of the TCP socket listening on 127.0.0.1:|port|, or 0.
unsigned long ListeningInode(uint16_t port) {
  char want[16];
  snprintf(want, sizeof(want), "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    // State "0A" is TCP LISTEN, so a connected socket on the same port is never taken for the
    // listener.
    if (local == want && state == "0A") return inode;
  }
  return 0;
}

// True when a process of process group |group| holds socket |inode|.
bool GroupHoldsSocket(pid_t group, unsigned long inode) {
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // Only directory names made entirely of digits are process ids. A process that has already
    // exited makes getpgid return -1, which never equals |group|.
    if (pid <= 0 || *end != '\0' || getpgid(static_cast<pid_t>(pid)) != group) continue;
    const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      char link[64];
      // readlink adds no terminator, so the comparison below uses the returned length |n|.
      ssize_t n = readlink((fd_dir + "/" + fd->d_name).c_str(), link, sizeof(link) - 1);
      if (n > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

// ---- RealProxy ----

bool RealProxy::Start(Kind kind, const std::string& user, const std::string& password,
                      std::string* error) {
  static const struct {
    const char* program;
    const char* package;
  } kPrograms[] = {{"microsocks", "microsocks"}, {"danted", "dante-server"},
                   {"tinyproxy", "tinyproxy"}};
  // kPrograms is indexed by Kind, so its rows must stay in the enum's order.
  std::string program = FindProgram(kPrograms[kind].program);
  if (program.empty()) {
    *error = std::string(kPrograms[kind].program) + " not found: install the Debian package " +
             kPrograms[kind].package + " (scripts/setup does)";
    return false;
  }
  // The port is free when picked, but only the program's own listen takes
  // it: a test running beside this one may bind it first. The program then
  // fails to start, or something else answers on the port; either way this
  // start is dropped and another port tried.
  for (int attempt = 1;; ++attempt) {
    Outcome outcome = Spawn(kind, program, user, password, error);
    if (outcome == kListening) return true;
    // Stop kills the try that failed and removes its folder, so the next Spawn starts with pid_ at
    // -1 and dir_ empty.
    Stop();
    // At most five tries. A port taken on the fifth try returns false with that try's error.
    if (outcome == kFailed || attempt == 5) return false;
  }
}

RealProxy::Outcome RealProxy::Spawn(Kind kind, const std::string& program,
                                    const std::string& user, const std::string& password,
                                    std::string* error) {
  char dir_template[] = "/tmp/zem_proxy_XXXXXX";
  if (!mkdtemp(dir_template)) {
    *error = "no temporary folder";
    return kFailed;
  }
  dir_ = dir_template;
  // A fresh port and folder on every try.
  port_ = FreeLoopbackPort();
  std::string port_text = std::to_string(port_);
  std::vector<std::string> args;
  if (kind == kMicrosocks) {
    args = {program, "-i", "127.0.0.1", "-p", port_text};
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
  } else if (kind == kDante) {
    std::string conf = "logoutput: stderr\n"
                       "internal: 127.0.0.1 port = " + port_text + "\n"
                       "external: 127.0.0.1\n"
                       "clientmethod: none\n"
                       "socksmethod: none\n";
    if (geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
    conf += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
            "  protocol: tcp\n}\n";
    WriteFile(dir_ + "/danted.conf", conf);
    args = {program, "-f", dir_ + "/danted.conf", "-p", dir_ + "/danted.pid", "-N", "1"};
  } else {
    std::string conf = "Port " + port_text + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                       "LogLevel Info\n";
    if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
    WriteFile(dir_ + "/tinyproxy.conf", conf);
    args = {program, "-d", "-c", dir_ + "/tinyproxy.conf"};
  }

  std::string log_path = dir_ + "/proxy.log";
  // Taken before fork so the child can tell whether the parent died before the death signal was
  // set up.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return kFailed;
  }
  if (pid_ == 0) {
    // Its own group lets Stop reach the helpers dante forks, and lets GroupHoldsSocket accept a
    // socket held by any of them.
    setpgid(0, 0);
    // A test binary killed mid-run (a ctest time-out) takes its proxy along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent has already exited, PR_SET_PDEATHSIG would never fire, so the child gives up.
    if (getppid() != parent) _exit(127);
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      // Both stdout and stderr go to the log that Log() reads.
      dup2(log, 1);
      dup2(log, 2);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  // Set in the parent as well, so the group exists before the checks below whichever process runs
  // first.
  setpgid(pid_, pid_);
  // Ready when the program itself listens on the port: no connection is
  // made to find out, so the test's own connection is the first it sees.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    unsigned long inode = ListeningInode(port_);
    if (inode != 0) {
      // A listener held outside the group belongs to another program.
      if (GroupHoldsSocket(pid_, inode)) return kListening;
      *error = "another program took port " + port_text + " before " + program;
      return kPortTaken;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has already been reaped here, so Stop must not wait for it again.
      pid_ = -1;
      *error = program + " ended before listening on port " + port_text + ": " + Log();
      return kPortTaken;  // most likely the port was taken: try another
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = program + " did not start listening on port " + port_text + ": " + Log();
  // pid_ is still set, so Start's call to Stop kills the program.
  return kFailed;
}

std::string RealProxy::Log() const {
  if (dir_.empty()) return "";
  std::ifstream in(dir_ + "/proxy.log");
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

void RealProxy::Stop() {
  if (pid_ > 0) {
    // A negative pid sends the signal to the whole group.
    kill(-pid_, SIGTERM);  // the process group we made: dante forks helpers
    // 200 polls of 10 ms give the group up to two seconds to exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (!dir_.empty()) {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
    // Once cleared, Log returns an empty string and a second Stop does nothing.
    dir_.clear();
  }
}

// ---- ScriptedProxy ----

ScriptedProxy::ScriptedProxy(Script script, uint16_t target_port)
    : script_(std::move(script)), target_port_(target_port) {
  listen_fd_ = ListenLoopback(&port_);
  // If the pipe fails, both ends stay -1 and the destructor skips the wake write.
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, once every field the loop reads has been set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedProxy::~ScriptedProxy() {
  // The single byte is never read, so wake_[0] stays readable for the accept loop and for every
  // relay alike.
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) != 1) {
  }
  // The acceptor is joined first because it alone appends to workers_. After the join the list no
  // longer changes.
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string ScriptedProxy::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void ScriptedProxy::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first failure is kept, and later calls are ignored.
  if (failure_.empty()) failure_ = why;
}

void ScriptedProxy::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted as soon as the connection is accepted, before its script runs.
    connections_.fetch_add(1);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedProxy::Serve(int fd) {
  // The script runs on this worker thread. A false result closes the connection without relaying.
  if (script_(fd)) {
    int target = ConnectLoopback(target_port_, 0);
    if (target >= 0) {
      // Relays until either side closes or the destructor writes to the wake pipe.
      Relay(fd, target, wake_[0]);
      close(target);
    }
  }
  close(fd);
}

// ---- EchoServer ----

EchoServer::EchoServer() {
  listen_fd_ = ListenLoopback(&port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Loop(); });
}

EchoServer::~EchoServer() {
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) != 1) {
  }
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void EchoServer::Loop() {
  std::vector<int> conns;
  char buffer[65536];
  for (;;) {
    // Rebuilt every round because conns changes. Index 0 is the listener, index 1 the wake pipe,
    // and index 2 onward follow conns in order.
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (int c : conns) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The connections still open are closed after the loop ends.
    if (fds[1].revents) break;
    if (fds[0].revents) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns.push_back(fd);
    }
    // Walks fds rather than conns, because conns is erased from inside this loop.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      // A closed peer, a read error or a failed echo drops that connection.
      if (n <= 0 || !SendAll(fds[i].fd, buffer, static_cast<size_t>(n))) {
        close(fds[i].fd);
        conns.erase(std::find(conns.begin(), conns.end(), fds[i].fd));
      }
    }
  }
  for (int c : conns) close(c);
}

}  // namespace proxy_test
