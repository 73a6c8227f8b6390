#include "base/framework/waitable_event.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/framework/condition_variable.h"

namespace qbase {

namespace {

// The lock and condition variable a waiting thread sleeps on. Shared by
// reference so that a signalling thread can finish its wake-up after the
// waiter has already left; each thread reuses its own once no signaller
// holds it any more.
struct WakeState : public ThreadSafeRefCount {
  WakeState() : cv(&lock) {}
  Lock lock;
  ConditionVariable cv;
};

// Wake-ups decided under a kernel lock, sent by Signal once it has released
// that lock, so a woken thread never runs into the lock held across the
// system call.
thread_local std::vector<scoped_refptr<WakeState>> t_pending_wakeups;

void SendPendingWakeups() {
  for (auto& state : t_pending_wakeups) state->cv.Broadcast();
  t_pending_wakeups.clear();
}

scoped_refptr<WakeState> AcquireWakeState() {
  thread_local scoped_refptr<WakeState> cached;
  if (!cached || !cached->HasOneRef()) cached = new WakeState;
  return cached;
}

}  // namespace

// The waiter a blocked thread puts on an event's list.
//
// A waiter that is fired has already been taken off the event's list by
// Signal, so the woken thread leaves without touching the kernel lock the
// signalling thread may still hold. Fire only marks the waiter; Signal sends
// the wake-up once it has released both locks, holding its own reference on
// the waiter's lock and condition variable, since the waiter may be gone by
// then.
class SyncWaiter : public WaitableEvent::Waiter {
 public:
  SyncWaiter() : state_(AcquireWakeState()) {}

  bool Fire(WaitableEvent* signaling_event) override {
    AutoLock locked(state_->lock);
    if (fired_) return false;
    fired_ = true;
    signaling_event_ = signaling_event;
    t_pending_wakeups.push_back(state_);
    return true;
  }

  bool Compare(void* tag) override { return this == tag; }

  // Used with lock() held.
  bool fired() const { return fired_; }
  void set_fired() { fired_ = true; }
  WaitableEvent* signaling_event() const { return signaling_event_; }
  Lock* lock() { return &state_->lock; }
  ConditionVariable* cv() { return &state_->cv; }

 private:
  scoped_refptr<WakeState> state_;
  bool fired_ = false;
  WaitableEvent* signaling_event_ = nullptr;
};

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : kernel_(new WaitableEventKernel(manual_reset, initially_signaled)) {}

WaitableEvent::~WaitableEvent() = default;

void WaitableEvent::Reset() {
  AutoLock locked(kernel_->lock_);
  kernel_->signaled_ = false;
}

void WaitableEvent::Signal() {
  // A waiter that is fired may return and destroy this event at once; the
  // local reference keeps the kernel (and its lock) alive until we are done,
  // and nothing below touches |this| after a Fire.
  scoped_refptr<WaitableEventKernel> kernel(kernel_);
  {
    AutoLock locked(kernel->lock_);
    if (kernel->signaled_) return;
    if (kernel->manual_reset_) {
      SignalAll(kernel.get(), this);
      kernel->signaled_ = true;
    } else if (!SignalOne(kernel.get(), this)) {
      kernel->signaled_ = true;
    }
  }
  SendPendingWakeups();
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

  if (got_signal) return true;  // Signal took the waiter off the list
  AutoLock locked(kernel_->lock_);
  RemoveWaiterLocked(&sw);
  return false;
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

bool WaitableEvent::SignalAll(WaitableEventKernel* kernel, WaitableEvent* event) {
  bool any = false;
  for (Waiter* w : kernel->waiters_) any |= w->Fire(event);
  kernel->waiters_.clear();
  return any;
}

bool WaitableEvent::SignalOne(WaitableEventKernel* kernel, WaitableEvent* event) {
  auto& waiters = kernel->waiters_;
  size_t taken = 0;
  bool fired = false;
  while (taken < waiters.size() && !fired) fired = waiters[taken++]->Fire(event);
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
