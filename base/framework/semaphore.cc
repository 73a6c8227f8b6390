/*
 * Wraps an unnamed POSIX semaphore; every operation returns false until Init has succeeded, and
 * the destructor destroys it only in that case.
 */
#include "base/framework/semaphore.h"

#include <errno.h>
#include <limits.h>

#include "base/framework/thread.h"

namespace qbase {

Semaphore::~Semaphore() {
  if (initialized_) sem_destroy(&sem_);
}

bool Semaphore::Init(const char* /*name*/, unsigned initial, unsigned maximum) {
  // The maximum is checked against the initial count only; later Posts are not capped by it.
  if (initialized_ || initial > maximum || initial > SEM_VALUE_MAX) return false;
  if (sem_init(&sem_, 0, initial) != 0) return false;
  initial_count_ = initial;
  initialized_ = true;
  return true;
}

bool Semaphore::Wait() {
  if (!initialized_) return false;
  while (sem_wait(&sem_) != 0) {
    // A wait cut short by a signal is retried; any other error fails.
    if (errno != EINTR) return false;
  }
  return true;
}

bool Semaphore::TryWait(unsigned attempts) {
  if (!initialized_) return false;
  for (unsigned i = 0; i < attempts; ++i) {
    if (sem_trywait(&sem_) == 0) return true;
    Thread::Sleep(1);
  }
  return false;
}

bool Semaphore::Post(unsigned count) {
  if (!initialized_) return false;
  bool ok = true;
  for (unsigned i = 0; i < count; ++i) ok &= (sem_post(&sem_) == 0);
  return ok;
}

}  // namespace qbase
