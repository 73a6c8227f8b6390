#include "tools/standin/libevent_init.h"

#include <event2/thread.h>

#include <csignal>
#include <mutex>

namespace standin {

void EnsureLibeventThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    evthread_use_pthreads();
    // libevent writes with writev: a peer that went away must give EPIPE,
    // not end the process.
    signal(SIGPIPE, SIG_IGN);
  });
}

}  // namespace standin
