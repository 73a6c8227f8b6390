// Condition variable bound to a qbase::Lock.
#ifndef BASE_FRAMEWORK_CONDITION_VARIABLE_H_
#define BASE_FRAMEWORK_CONDITION_VARIABLE_H_

#include <condition_variable>

#include "base/framework/lock.h"
#include "base/util/time.h"

namespace qbase {

// Waits on the monotonic clock. The caller holds the user lock around Wait
// and TimedWait; both may return spuriously, so callers re-check their state.
class ConditionVariable {
 public:
  explicit ConditionVariable(Lock* user_lock) : user_lock_(user_lock) {}
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void Wait();
  // Waits at most |max_time|; a time of 0 or less returns at once.
  void TimedWait(TimeDelta max_time);
  void Signal() { cv_.notify_one(); }
  void Broadcast() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
  Lock* user_lock_;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_CONDITION_VARIABLE_H_
