// Pumps decide how a loop's thread sleeps between tasks.
#ifndef BASE_FRAMEWORK_MESSAGE_PUMP_H_
#define BASE_FRAMEWORK_MESSAGE_PUMP_H_

#include "base/framework/ref_counted.h"
#include "base/framework/waitable_event.h"
#include "base/util/time.h"

namespace qbase {

// Drives a Delegate (the message loop) and sleeps when it has nothing to do.
// Shared by reference between the loop and posters, so it stays alive while a
// poster on another thread is about to wake it. ScheduleWork is the only
// operation called from other threads.
class MessagePump : public ThreadSafeRefCount {
 public:
  // What the pump drives. Each operation returns true when it did work.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual bool DoWork() = 0;
    // |next_delayed_work_time| is the pump's delayed run time, written back:
    // the earliest pending delayed task, or null when there is none.
    virtual bool DoDelayedWork(TimeTicks* next_delayed_work_time) = 0;
    virtual bool DoIdleWork() = 0;
  };

  // Runs |delegate| until Quit; may be entered again after it returns.
  virtual void Run(Delegate* delegate) = 0;
  // Leaves Run at the next opportunity (called on the loop's thread).
  virtual void Quit() = 0;
  // Any thread: wake the pump so it calls DoWork soon.
  virtual void ScheduleWork() = 0;
  // Loop's thread: the earliest delayed task is due at |delayed_work_time|.
  virtual void ScheduleDelayedWork(const TimeTicks& delayed_work_time) = 0;

 protected:
  ~MessagePump() override = default;
};

// The plain pump: sleeps on an auto-reset WaitableEvent, with a time limit
// when delayed work is pending.
class DefaultMessagePump : public MessagePump {
 public:
  DefaultMessagePump();

  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override;

 protected:
  ~DefaultMessagePump() override;

 private:
  WaitableEvent event_;
  bool quit_requested_ = false;
  TimeTicks delayed_work_time_;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_MESSAGE_PUMP_H_
