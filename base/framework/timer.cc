/*
 * Links a timer to its one pending task and posts new tasks to the calling thread's message loop,
 * unlinking the previous task first.
 */
#include "base/framework/timer.h"

#include "base/framework/message_loop.h"
#include "base/util/log.h"

namespace qbase {

void TimerBase::OrphanDelayedTask() {
  if (delayed_task_) {
    delayed_task_->timer_ = nullptr;
    delayed_task_ = nullptr;
  }
}

bool TimerBase::InitiateDelayedTask(TimerTask* task) {
  scoped_refptr<TimerTask> hold(task);  // released here when refused
  MessageLoop* loop = MessageLoop::current();
  if (!loop) {
    ZLOG(kLogError, "timer started on a thread without a message loop");
    return false;
  }
  // Orphaning before linking keeps at most one live task per timer; the old one now reports
  // IsCanceled.
  OrphanDelayedTask();
  delayed_task_ = task;
  task->timer_ = this;
  loop->PostNonNestableDelayedTask(task, task->delay_.InMillisecondsRoundedUp());
  return true;
}

}  // namespace qbase
