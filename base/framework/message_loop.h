// The per-thread task queue that every worker thread of the core runs.
#ifndef BASE_FRAMEWORK_MESSAGE_LOOP_H_
#define BASE_FRAMEWORK_MESSAGE_LOOP_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "base/framework/lock.h"
#include "base/framework/message_pump.h"
#include "base/framework/observer_list.h"
#include "base/framework/ref_counted.h"
#include "base/framework/task.h"
#include "base/util/time.h"

namespace qbase {

class IOMessageLoop;

// A queue of reference-counted tasks owned by one thread. Any thread may post;
// only the owning thread runs the tasks, one at a time, driven by a
// MessagePump that decides how the thread sleeps.
//
// Four queues: the incoming queue (the only one other threads touch, under a
// lock), the work queue (swapped with the incoming queue in one step when it
// runs dry; both keep their storage, so a steady stream of posts allocates
// no queue memory), the deferred queue (non-nestable tasks that reached a nested run
// level; they run once the outermost level is back in control) and the
// delayed queue (a heap by run time, then by arrival).
//
// Run may be nested: a task that calls Run again runs a deeper level, during
// which nestable tasks are disallowed unless it calls SetNestableTasksAllowed.
// Quit marks the innermost level: it still runs every immediate task and every
// due delayed task, and returns once a pass finds nothing to do. Destroying
// the loop releases every queued task without running it.
//
// The loop must be created, run and destroyed on its own thread.
class MessageLoop : public MessagePump::Delegate {
 public:
  enum Type {
    TYPE_DEFAULT = 0,
    TYPE_IO = 2,  // IOMessageLoop, sleeping in the event library
  };

  // Called around every task the loop runs.
  class TaskObserver {
   public:
    virtual void WillProcessTask() = 0;
    virtual void DidProcessTask() = 0;

   protected:
    virtual ~TaskObserver() = default;
  };

  // Called while the loop is being destroyed, after its tasks were released.
  class DestructionObserver {
   public:
    virtual void WillDestroyCurrentMessageLoop() = 0;

   protected:
    virtual ~DestructionObserver() = default;
  };

  // A default loop with a DefaultMessagePump, owned by the calling thread.
  MessageLoop();
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The calling thread's loop, or null.
  static MessageLoop* current();

  // Makes a loop of |type| for the calling thread: TYPE_DEFAULT always works;
  // other types need a factory registered with RegisterFactory. Null when no
  // factory is known for |type|.
  using Factory = MessageLoop* (*)();
  static MessageLoop* Create(int type);
  static void RegisterFactory(int type, Factory factory);

  int type() const { return type_; }
  // This loop as an IOMessageLoop when its type is TYPE_IO, else null.
  virtual IOMessageLoop* ToIOMessageLoop() { return nullptr; }

  // Runs until Quit.
  void Run();
  // Runs what is ready now and returns instead of sleeping.
  void RunAllPending();
  // Loop's thread: leave the innermost run level once it is idle. Does
  // nothing when the loop is not running.
  void Quit();
  // Loop's thread: leave the innermost run level after the current task.
  void QuitNow();

  // Any thread. Delays are in milliseconds; 0 or less posts an immediate task.
  // The loop takes its own reference on |task|.
  void PostTask(Task* task);
  void PostDelayedTask(Task* task, int64_t delay_ms);
  // Non-nestable tasks run only at the outermost run level.
  void PostNonNestableTask(Task* task);
  void PostNonNestableDelayedTask(Task* task, int64_t delay_ms);

  void SetNestableTasksAllowed(bool allowed);
  bool NestableTasksAllowed() const { return nestable_tasks_allowed_; }
  // True while a task runs a nested Run.
  bool IsNested() const { return state_ && state_->run_depth > 1; }

  void AddTaskObserver(TaskObserver* observer) { task_observers_.AddObserver(observer); }
  void RemoveTaskObserver(TaskObserver* observer) { task_observers_.RemoveObserver(observer); }
  void AddDestructionObserver(DestructionObserver* observer) {
    destruction_observers_.AddObserver(observer);
  }
  void RemoveDestructionObserver(DestructionObserver* observer) {
    destruction_observers_.RemoveObserver(observer);
  }

 protected:
  // For loops with their own pump (the I/O loop, tests).
  MessageLoop(int type, scoped_refptr<MessagePump> pump);
  MessagePump* pump() const { return pump_.get(); }

  // MessagePump::Delegate
  bool DoWork() override;
  bool DoDelayedWork(TimeTicks* next_delayed_work_time) override;
  bool DoIdleWork() override;

 private:
  struct RunState {
    int run_depth;
    bool quit_received;
    RunState* previous;
  };

  void RunInternal(bool quit_when_idle);
  void AddToIncomingQueue(Task* task, int64_t delay_ms, bool nestable);
  void ReloadWorkQueue();
  // Releases the stopped timers' tasks at the front of the delayed queue.
  void DropCanceledDelayedWork();
  void AddToDelayedWorkQueue(PendingTask&& pending);
  bool DeferOrRunPendingTask(PendingTask&& pending);
  void RunTask(PendingTask&& pending);
  bool DeletePendingTasks();

  const int type_;
  RunState* state_ = nullptr;
  bool nestable_tasks_allowed_ = true;

  // What posters on other threads write has cache lines of its own, apart
  // from the fields the loop's thread writes for every task it runs.
  alignas(64) Lock incoming_queue_lock_;
  std::vector<PendingTask> incoming_queue_;  // guarded by incoming_queue_lock_
  scoped_refptr<MessagePump> pump_;  // set once, read by posters too
  // Entries before work_next_ have been taken.
  alignas(64) std::vector<PendingTask> work_queue_;
  size_t work_next_ = 0;
  std::deque<PendingTask> deferred_non_nestable_work_queue_;
  std::vector<PendingTask> delayed_work_queue_;  // a heap, earliest on top
  uint32_t next_sequence_num_ = 0;
  TimeTicks recent_time_;

  ObserverList<TaskObserver> task_observers_;
  ObserverList<DestructionObserver> destruction_observers_;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_MESSAGE_LOOP_H_
