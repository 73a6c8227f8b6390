#include "base/framework/condition_variable.h"

#include <chrono>

namespace qbase {

void ConditionVariable::Wait() {
  std::unique_lock<std::mutex> guard(user_lock_->mutex_, std::adopt_lock);
  cv_.wait(guard);
  guard.release();  // the caller still holds the lock
}

void ConditionVariable::TimedWait(TimeDelta max_time) {
  if (max_time <= TimeDelta()) return;
  // Cap far-off deadlines so the clock arithmetic cannot overflow.
  constexpr int64_t kMaxWaitUs = TimeDelta::kMicrosecondsPerDay * 365 * 100;
  int64_t us = max_time.InMicroseconds();
  if (us > kMaxWaitUs) us = kMaxWaitUs;
  std::unique_lock<std::mutex> guard(user_lock_->mutex_, std::adopt_lock);
  cv_.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::microseconds(us));
  guard.release();
}

}  // namespace qbase
