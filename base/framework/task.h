// Units of work posted to a message loop.
#ifndef BASE_FRAMEWORK_TASK_H_
#define BASE_FRAMEWORK_TASK_H_

#include <cstddef>
#include <cstdint>

#include "base/framework/ref_counted.h"

namespace qbase {

// A reference-counted unit of work run once on a loop's thread. A poster
// normally creates the task and posts it without keeping a reference, so the
// queue's reference is the only one and the task is deleted once it has run
// or has been released unrun.
//
// Tasks up to 256 bytes live in recycled blocks: each thread keeps a few
// free blocks per size and trades them 64 at a time with a shared store, so
// in the steady state a task posted by one thread and freed by the loop's
// thread costs no call into malloc. Any thread.
class Task : public ThreadSafeRefCount {
 public:
  virtual void Run() = 0;

  // True when running the task would do nothing (a stopped timer's task):
  // the loop then drops it unrun instead of waking for it. Loop's thread.
  virtual bool IsCanceled() const { return false; }

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  ~Task() override = default;
};

// One queue entry: holds a reference on its task while it lives.
struct PendingTask {
  PendingTask() = default;
  PendingTask(Task* t, int64_t run_time, bool is_nestable)
      : task(t), delayed_run_time(run_time), nestable(is_nestable) {}

  scoped_refptr<Task> task;
  // Microseconds of TimeTicks; 0 = run as soon as possible.
  int64_t delayed_run_time = 0;
  // Set when the entry enters the delayed queue.
  int32_t sequence_num = 0;
  // False: may run only at the outermost run level.
  bool nestable = true;

  // Heap order for the delayed queue: true when |this| runs after |other|
  // (later run time, or the same run time queued later).
  bool operator<(const PendingTask& other) const {
    if (delayed_run_time != other.delayed_run_time)
      return delayed_run_time > other.delayed_run_time;
    return sequence_num > other.sequence_num;
  }
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_TASK_H_
