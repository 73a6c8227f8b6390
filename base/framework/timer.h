// One-shot and repeating timers that post delayed tasks to the current
// thread's message loop.
#ifndef BASE_FRAMEWORK_TIMER_H_
#define BASE_FRAMEWORK_TIMER_H_

#include "base/framework/task.h"
#include "base/util/time.h"

namespace qbase {

// The part of a timer that does not depend on its receiver: the link to the
// pending task. A timer and its tasks belong to the thread whose loop runs
// them; Start and Stop must be called there. Stopping (or destroying) a timer
// orphans its pending task, which does nothing if it runs; the loop releases
// it unrun once it reaches the front of the delayed queue, so it never wakes
// the thread.
class TimerBase {
 public:
  bool IsRunning() const { return delayed_task_ != nullptr; }

 protected:
  class TimerTask : public Task {
   public:
    explicit TimerTask(TimeDelta delay) : delay_(delay) {}

    // Unlinks the timer from this task when it still points here.
    void ClearBaseTimer() {
      if (timer_ && timer_->delayed_task_ == this) timer_->delayed_task_ = nullptr;
      timer_ = nullptr;
    }

    bool IsCanceled() const override { return timer_ == nullptr; }

    TimerBase* timer_ = nullptr;  // null once orphaned
    const TimeDelta delay_;

   protected:
    ~TimerTask() override { ClearBaseTimer(); }
  };

  TimerBase() = default;
  ~TimerBase() { OrphanDelayedTask(); }
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;

  // Detaches the pending task, if any.
  void OrphanDelayedTask();
  // Replaces the pending task with |task| and posts it, non-nestable, with
  // the delay rounded up to whole milliseconds. Refuses (releases |task|,
  // keeps the timer as it was, returns false) when the calling thread has no
  // message loop.
  bool InitiateDelayedTask(TimerTask* task);

  TimerTask* delayed_task_ = nullptr;
};

// A timer calling |Receiver|'s member operation after a delay, once or (when
// |kIsRepeating|) every delay, measured from the start of the previous call.
//
//   qbase::Timer<LinkSocket, false> connect_timer_;
//   connect_timer_.Start(qbase::TimeDelta::FromSeconds(10), this, &LinkSocket::OnTimeout);
//
// Start while running restarts with the new delay. A one-shot timer is no
// longer running while its operation runs, so the operation may start it
// again; a repeating timer has already queued its next firing, which Stop
// from inside the operation cancels.
template <class Receiver, bool kIsRepeating>
class Timer : public TimerBase {
 public:
  using ReceiverMethod = void (Receiver::*)();

  Timer() = default;

  // False when the calling thread has no message loop.
  bool Start(TimeDelta delay, Receiver* receiver, ReceiverMethod method) {
    return InitiateDelayedTask(new TimerTaskImpl(delay, receiver, method));
  }

  void Stop() { OrphanDelayedTask(); }

  // Restarts the running timer with its delay, receiver and operation.
  void Reset() {
    if (!delayed_task_) return;
    TimerTaskImpl* running = static_cast<TimerTaskImpl*>(delayed_task_);
    InitiateDelayedTask(new TimerTaskImpl(running->delay_, running->receiver_, running->method_));
  }

 private:
  class TimerTaskImpl : public TimerTask {
   public:
    TimerTaskImpl(TimeDelta delay, Receiver* receiver, ReceiverMethod method)
        : TimerTask(delay), receiver_(receiver), method_(method) {}

    void Run() override {
      if (!timer_) return;  // orphaned
      if (kIsRepeating)
        static_cast<Timer*>(timer_)->Reset();
      else
        ClearBaseTimer();
      (receiver_->*method_)();
    }

    Receiver* const receiver_;
    const ReceiverMethod method_;
  };
};

template <class Receiver>
using OneShotTimer = Timer<Receiver, false>;
template <class Receiver>
using RepeatingTimer = Timer<Receiver, true>;

}  // namespace qbase

#endif  // BASE_FRAMEWORK_TIMER_H_
