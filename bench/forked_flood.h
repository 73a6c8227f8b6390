// One link server's flood against a client in a process of its own (a
// forked child), so the client's memory figures are its own.
//
//   parent                              child (|child|, never returns)
//   forks, then starts the server
//   writes the server's port  ------->  reads it, connects, starts
//                             <-------  writes 'r' when ready
//   floods (*start_ns)
//                             <-------  writes its Figures, _exits
//   waits for the child
#ifndef BENCH_FORKED_FLOOD_H_
#define BENCH_FORKED_FLOOD_H_

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "biz/core/testing/flood_link_server.h"

namespace zem_bench {

// The steady clock in ns: the same in the parent and its forked child.
inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In the child: hands |figures| to the parent and ends the child.
template <typename Figures>
[[noreturn]] void ReportToParent(int to_parent, const Figures& figures) {
  if (write(to_parent, &figures, sizeof(figures)) != sizeof(figures)) _exit(1);
  _exit(0);
}

// Forks |child(from_parent, to_parent)|, then makes the FloodLinkServer of
// |server_args| (so the fork happens while this process runs no thread of
// its own), and runs the exchange above. *figures is the child's (default
// ones when it sent none); *start_ns the flood's start, left as it was when
// the child never said it was ready. False when no pipe could be made.
template <typename Figures, typename Child, typename... ServerArgs>
bool FloodForkedChild(const Child& child, Figures* figures, int64_t* start_ns, ServerArgs&&... server_args) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    child(down[0], up[1]);
    _exit(1);
  }
  close(down[0]);
  close(up[1]);
  {
    zem_test::FloodLinkServer server(std::forward<ServerArgs>(server_args)...);
    const uint16_t port = server.port();
    char ready = 0;
    if (write(down[1], &port, sizeof(port)) == sizeof(port) && read(up[0], &ready, 1) == 1 && ready == 'r') {
      *start_ns = SteadyNowNs();
      server.Flood();
    }
    if (read(up[0], figures, sizeof(*figures)) != sizeof(*figures)) *figures = Figures();
  }
  close(down[1]);
  close(up[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return true;
}

}  // namespace zem_bench

#endif  // BENCH_FORKED_FLOOD_H_
