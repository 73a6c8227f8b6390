#include "base/framework/waitable_event.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/framework/condition_variable.h"

namespace qbase {

// The waiter a blocked thread puts on an event's list.
class SyncWaiter : public WaitableEvent::Waiter {
 public:
  SyncWaiter() : cv_(&lock_) {}

  // Called with the signalling event's kernel lock held, which keeps this
  // waiter alive until the call returns: the waiting thread takes that lock
  // to unlink itself before it leaves. So the wake-up can be sent after the
  // waiter's own lock is released, and the woken thread does not block on it.
  bool Fire(WaitableEvent* signaling_event) override {
    {
      AutoLock locked(lock_);
      if (fired_) return false;
      fired_ = true;
      signaling_event_ = signaling_event;
    }
    cv_.Broadcast();
    return true;
  }

  bool Compare(void* tag) override { return this == tag; }

  // Used with lock() held.
  bool fired() const { return fired_; }
  void set_fired() { fired_ = true; }
  WaitableEvent* signaling_event() const { return signaling_event_; }
  Lock* lock() { return &lock_; }
  ConditionVariable* cv() { return &cv_; }

 private:
  bool fired_ = false;
  WaitableEvent* signaling_event_ = nullptr;
  Lock lock_;
  ConditionVariable cv_;
};

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : kernel_(new WaitableEventKernel(manual_reset, initially_signaled)) {}

WaitableEvent::~WaitableEvent() = default;

void WaitableEvent::Reset() {
  AutoLock locked(kernel_->lock_);
  kernel_->signaled_ = false;
}

void WaitableEvent::Signal() {
  AutoLock locked(kernel_->lock_);
  if (kernel_->signaled_) return;
  if (kernel_->manual_reset_) {
    SignalAll();
    kernel_->signaled_ = true;
  } else if (!SignalOne()) {
    kernel_->signaled_ = true;
  }
}

bool WaitableEvent::IsSignaled() {
  AutoLock locked(kernel_->lock_);
  return TakeSignalLocked();
}

void WaitableEvent::Wait() { TimedWait(TimeDelta::FromMicroseconds(-1000000)); }

bool WaitableEvent::TimedWait(TimeDelta max_time) {
  // Waits longer than a century count as unlimited, so the deadline below
  // cannot overflow.
  constexpr TimeDelta kUnlimited = TimeDelta::FromDays(365 * 100);
  const bool finite = max_time >= TimeDelta() && max_time < kUnlimited;
  const TimeTicks deadline = finite ? TimeTicks::SystemNow() + max_time : TimeTicks();

  kernel_->lock_.Acquire();
  if (TakeSignalLocked()) {
    kernel_->lock_.Release();
    return true;
  }
  if (finite && max_time == TimeDelta()) {
    kernel_->lock_.Release();
    return false;
  }

  SyncWaiter sw;
  sw.lock()->Acquire();
  Enqueue(&sw);
  kernel_->lock_.Release();

  for (;;) {
    if (sw.fired()) break;
    if (finite) {
      const TimeDelta left = deadline - TimeTicks::SystemNow();
      if (left <= TimeDelta()) break;
      sw.cv()->TimedWait(left);
    } else {
      sw.cv()->Wait();
    }
  }
  const bool got_signal = sw.fired();
  // A Signal arriving from now on calls Fire in vain and moves on to the next
  // waiter, or leaves the event signalled.
  sw.set_fired();
  sw.lock()->Release();

  AutoLock locked(kernel_->lock_);
  RemoveWaiterLocked(&sw);
  return got_signal;
}

size_t WaitableEvent::WaitMany(WaitableEvent** events, size_t count) {
  if (count == 0) return 0;
  std::vector<std::pair<WaitableEvent*, size_t>> ordered;
  ordered.reserve(count);
  for (size_t i = 0; i < count; ++i) ordered.emplace_back(events[i], i);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The same event listed twice would be locked twice.
  ordered.erase(std::unique(ordered.begin(), ordered.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                ordered.end());

  for (auto& e : ordered) e.first->kernel_->lock_.Acquire();
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (ordered[i].first->TakeSignalLocked()) {
      for (size_t j = ordered.size(); j-- > 0;) ordered[j].first->kernel_->lock_.Release();
      return ordered[i].second;
    }
  }

  SyncWaiter sw;
  sw.lock()->Acquire();
  for (auto& e : ordered) e.first->Enqueue(&sw);
  for (size_t j = ordered.size(); j-- > 0;) ordered[j].first->kernel_->lock_.Release();

  while (!sw.fired()) sw.cv()->Wait();
  WaitableEvent* signaled = sw.signaling_event();
  sw.lock()->Release();

  size_t index = 0;
  for (auto& e : ordered) {
    AutoLock locked(e.first->kernel_->lock_);
    e.first->RemoveWaiterLocked(&sw);
    if (e.first == signaled) index = e.second;
  }
  return index;
}

bool WaitableEvent::TakeSignalLocked() {
  if (!kernel_->signaled_) return false;
  if (!kernel_->manual_reset_) kernel_->signaled_ = false;
  return true;
}

bool WaitableEvent::SignalAll() {
  bool any = false;
  for (Waiter* w : kernel_->waiters_) any |= w->Fire(this);
  kernel_->waiters_.clear();
  return any;
}

bool WaitableEvent::SignalOne() {
  auto& waiters = kernel_->waiters_;
  size_t taken = 0;
  bool fired = false;
  while (taken < waiters.size() && !fired) fired = waiters[taken++]->Fire(this);
  waiters.erase(waiters.begin(), waiters.begin() + static_cast<std::ptrdiff_t>(taken));
  return fired;
}

void WaitableEvent::Enqueue(Waiter* waiter) { kernel_->waiters_.push_back(waiter); }

void WaitableEvent::RemoveWaiterLocked(void* tag) {
  for (auto it = kernel_->waiters_.begin(); it != kernel_->waiters_.end(); ++it) {
    if ((*it)->Compare(tag)) {
      kernel_->waiters_.erase(it);
      return;
    }
  }
}

}  // namespace qbase
