/*
 * Implements Thread on top of std::thread, and its sleep and yield helpers on POSIX nanosleep and
 * sched_yield.
 */
#include "base/framework/thread.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <system_error>

namespace qbase {

Thread::~Thread() { Join(); }

bool Thread::Create() {
  // A second Create while a thread is still joinable is refused.
  if (handle_.joinable()) return false;
  try {
    handle_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::Join() {
  if (handle_.joinable()) handle_.join();
}

void Thread::Sleep(int64_t ms) {
  if (ms <= 0) return;
  struct timespec req;
  req.tv_sec = static_cast<time_t>(ms / 1000);
  // Splits ms into whole seconds and nanoseconds: 2500 ms gives tv_sec 2 and tv_nsec 500000000.
  req.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  struct timespec rem;
  while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

void Thread::YieldThread() { sched_yield(); }

}  // namespace qbase
