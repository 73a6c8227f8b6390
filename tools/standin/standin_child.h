// Runs the zem-standin program as a child process on ephemeral loopback
// ports, for tests that want the server outside their own process (to kill
// it, or to keep its threads out of the test's sanitizer run).
//
//   standin::StandinChild child;
//   ASSERT_TRUE(child.Start(standin::StandinChild::DefaultBinary(), {"--demo"}, &error));
//   child.link_port(); child.lbs_port(0); child.lbs_port(1);
//   child.Stop();   // SIGTERM, then waits; true when it exited with 0
//
// The temporary folder (ports file, log) goes with the object.
#ifndef TOOLS_STANDIN_STANDIN_CHILD_H_
#define TOOLS_STANDIN_STANDIN_CHILD_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

class StandinChild {
 public:
  StandinChild() = default;
  ~StandinChild();
  StandinChild(const StandinChild&) = delete;
  StandinChild& operator=(const StandinChild&) = delete;

  // The program as built in this build tree.
  static std::string DefaultBinary();

  // Starts |binary| with |args| plus ephemeral ports and a ports file, and
  // waits up to 20 s until it listens. Its stdout and stderr go to a log
  // file in the same temporary folder (log_path()).
  bool Start(const std::string& binary, const std::vector<std::string>& args,
             std::string* error);
  // SIGTERM (or |signal_number|), then waits up to 20 s (SIGKILL after that).
  // True when the child exited with status 0.
  bool Stop(int signal_number = 15);

  pid_t pid() const { return pid_; }
  uint16_t link_port() const { return link_port_; }
  uint16_t lbs_port(int which) const { return which ? lbs_fallback_port_ : lbs_port_; }
  uint16_t file_port() const { return file_port_; }
  uint16_t file_http_port() const { return file_http_port_; }
  // Any line of the ports file ("gate_udp", "gate_tcp", "gate_fetch",
  // "relay", "stat", ...); 0 when absent.
  uint16_t port(const std::string& name) const;
  const std::string& log_path() const { return log_path_; }

 private:
  void RemoveFolder();

  pid_t pid_ = -1;
  std::string dir_;
  std::string log_path_;
  uint16_t link_port_ = 0;
  uint16_t lbs_port_ = 0;
  uint16_t lbs_fallback_port_ = 0;
  uint16_t file_port_ = 0;
  uint16_t file_http_port_ = 0;
  std::string ports_text_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_STANDIN_CHILD_H_
