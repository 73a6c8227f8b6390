// An event a thread can wait on until another thread signals it.
#ifndef BASE_FRAMEWORK_WAITABLE_EVENT_H_
#define BASE_FRAMEWORK_WAITABLE_EVENT_H_

#include <cstddef>
#include <vector>

#include "base/framework/lock.h"
#include "base/framework/ref_counted.h"
#include "base/util/time.h"

namespace qbase {

// A signalled/not-signalled flag that threads wait on. A manual-reset event
// stays signalled, waking every waiter, until Reset; an auto-reset event wakes
// exactly one waiter (or is consumed by the next wait or IsSignaled). Timed
// waits run on the monotonic clock, and a wait that times out while a Signal
// arrives never swallows the signal: it either returns true or leaves the
// signal for another waiter or the next wait.
class WaitableEvent {
 public:
  // Something waiting on an event's kernel: a blocked thread, or any other
  // listener. The signalling thread calls Fire with the kernel lock held.
  class Waiter {
   public:
    // True when this waiter took the signal.
    virtual bool Fire(WaitableEvent* signaling_event) = 0;
    // True when |tag| names this waiter.
    virtual bool Compare(void* tag) = 0;
    virtual ~Waiter() = default;
  };

  WaitableEvent(bool manual_reset, bool initially_signaled);
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Reset();
  void Signal();
  // Returns the state; an auto-reset event that was signalled is reset.
  bool IsSignaled();
  // Waits without limit.
  void Wait();
  // True when signalled within |max_time|; a negative time waits without
  // limit, 0 only tests the state.
  bool TimedWait(TimeDelta max_time);
  // Waits until one of |count| events is signalled and returns its index.
  // When several already are, the one at the lowest address wins.
  static size_t WaitMany(WaitableEvent** events, size_t count);

  // Shared state; kept alive by every holder.
  class WaitableEventKernel : public ThreadSafeRefCount {
   public:
    WaitableEventKernel(bool manual_reset, bool initially_signaled)
        : manual_reset_(manual_reset), signaled_(initially_signaled) {}

    Lock lock_;
    const bool manual_reset_;
    bool signaled_;
    // In arrival order; short, and reused without allocating once grown.
    std::vector<Waiter*> waiters_;
  };

 private:
  friend class SyncWaiter;

  // Called with the kernel lock held. |event| only tags the wake-up.
  static bool SignalAll(WaitableEventKernel* kernel, WaitableEvent* event);
  static bool SignalOne(WaitableEventKernel* kernel, WaitableEvent* event);
  void Enqueue(Waiter* waiter);
  bool TakeSignalLocked();
  void RemoveWaiterLocked(void* tag);

  scoped_refptr<WaitableEventKernel> kernel_;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_WAITABLE_EVENT_H_
