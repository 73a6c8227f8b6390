// Proxies for the link tests, all on loopback ports:
//  - RealProxy starts microsocks, danted or tinyproxy with a generated
//    configuration in a temporary folder (a missing program is a test
//    failure naming its Debian package);
//  - ScriptedProxy answers each connection with a script of its own (for
//    what no real proxy does: SOCKS4a, refusals, replies in pieces) and then
//    relays the connection to a target port;
//  - EchoServer sends back whatever it receives.
#ifndef BASE_NETWORK_TESTING_PROXY_SERVERS_H_
#define BASE_NETWORK_TESTING_PROXY_SERVERS_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proxy_test {

class RealProxy {
 public:
  enum Kind { kMicrosocks, kDante, kTinyproxy };

  // Starts the program; with a user, it requires these credentials (dante
  // always runs without authentication). |error| names what went wrong.
  bool Start(Kind kind, const std::string& user, const std::string& password, std::string* error);
  void Stop();
  ~RealProxy() { Stop(); }

  uint16_t port() const { return port_; }
  // What the program wrote to its output so far (for a failing test's log).
  std::string Log() const;

 private:
  enum Outcome { kListening, kPortTaken, kFailed };
  // One try on a freshly picked port.
  Outcome Spawn(Kind kind, const std::string& program, const std::string& user,
                const std::string& password, std::string* error);

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string dir_;
};

class ScriptedProxy {
 public:
  // Runs against one accepted connection; true: relay it to the target.
  using Script = std::function<bool(int fd)>;

  ScriptedProxy(Script script, uint16_t target_port);
  ~ScriptedProxy();

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Why the script gave up (set by scripts through Fail), for the test log.
  std::string failure() const;
  void Fail(const std::string& why);

 private:
  void AcceptLoop();
  void Serve(int fd);

  Script script_;
  uint16_t target_port_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string failure_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  uint16_t port() const { return port_; }

 private:
  void Loop();
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace proxy_test

#endif  // BASE_NETWORK_TESTING_PROXY_SERVERS_H_
