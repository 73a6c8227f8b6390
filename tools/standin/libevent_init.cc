#include "tools/standin/libevent_init.h"

#include <event2/thread.h>

#include <mutex>

namespace standin {

void EnsureLibeventThreads() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

}  // namespace standin
