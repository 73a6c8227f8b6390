// Retry timers of the command and fetch links: a one-shot timer that calls
// its receiver and re-arms itself a bounded number of times.
//
//   BackoffRetryTimer: the n-th re-arm waits base × trunc(factor^n); with
//     base 1 s, factor 1.5 and maximum 5 the callback runs 1, 2, 4, 7, 12 and
//     19 s after Start (counts 1 to 6).
//   RetryTimer: the same with a fixed interval (factor 1).
//
// The callback reads count() (1 at the first expiry) and may Stop the timer.
// Engine thread only (the thread whose message loop runs the timer).
#ifndef PPN_PPN_CONTROL_LINK_RETRY_TIMER_H_
#define PPN_PPN_CONTROL_LINK_RETRY_TIMER_H_

#include <cmath>
#include <cstdint>
#include <memory>

#include "base/framework/timer.h"

namespace ppn {

template <class Receiver>
class BackoffRetryTimer {
 public:
  using Callback = void (Receiver::*)();

  BackoffRetryTimer(Receiver* receiver, Callback callback, uint64_t base_us, float factor, uint32_t maximum)
      : receiver_(receiver), callback_(callback), base_us_(base_us), factor_(factor), maximum_(maximum) {}
  ~BackoffRetryTimer() { *alive_ = false; }
  BackoffRetryTimer(const BackoffRetryTimer&) = delete;
  BackoffRetryTimer& operator=(const BackoffRetryTimer&) = delete;

  void Start() {
    count_ = 0;
    stopped_ = false;
    Arm(base_us_);
    count_ = 1;
  }

  void Stop() {
    timer_.Stop();
    stopped_ = true;
  }

  // Changes the base interval (and maximum) for the next Start.
  void Configure(uint64_t base_us, uint32_t maximum) {
    base_us_ = base_us;
    maximum_ = maximum;
  }

  uint32_t count() const { return count_; }
  uint32_t maximum() const { return maximum_; }
  bool IsRunning() const { return timer_.IsRunning(); }

 private:
  void Arm(uint64_t us) {
    timer_.Start(qbase::TimeDelta::FromMicroseconds(static_cast<int64_t>(us)), this, &BackoffRetryTimer::OnExpiry);
  }

  void OnExpiry() {
    // The callback may end the receiver, and this timer with it.
    std::shared_ptr<bool> alive = alive_;
    (receiver_->*callback_)();
    if (!*alive) return;
    if (stopped_ || count_ > maximum_ || timer_.IsRunning()) return;
    const float multiplier = static_cast<float>(std::pow(static_cast<double>(factor_), count_));
    Arm(base_us_ * static_cast<uint64_t>(std::trunc(multiplier)));
    ++count_;
  }

  qbase::OneShotTimer<BackoffRetryTimer> timer_;
  Receiver* receiver_;
  Callback callback_;
  uint64_t base_us_;
  float factor_;
  uint32_t maximum_;
  uint32_t count_ = 0;
  bool stopped_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <class Receiver>
class RetryTimer : public BackoffRetryTimer<Receiver> {
 public:
  RetryTimer(Receiver* receiver, typename BackoffRetryTimer<Receiver>::Callback callback, uint64_t interval_us,
             uint32_t maximum)
      : BackoffRetryTimer<Receiver>(receiver, callback, interval_us, 1.0f, maximum) {}
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_RETRY_TIMER_H_
