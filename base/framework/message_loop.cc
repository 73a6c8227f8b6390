/*
 * Implements MessageLoop: posting, queue transfer, delayed-task scheduling, nested run levels and
 * teardown. Posts from any thread go to the locked incoming queue; the pump calls DoWork,
 * DoDelayedWork and DoIdleWork on the owning thread, which take one task at a time from the work,
 * delayed and deferred queues. RunState records form a stack of nested Run levels through state_,
 * and RunTask clears nestable_tasks_allowed_ while a task runs, which stops DoWork and
 * DoDelayedWork at deeper levels. Loop types other than the default are made by factories kept in
 * a small table indexed by type.
 */
#include "base/framework/message_loop.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace qbase {

namespace {

// Set by the constructor and cleared by the destructor only when it still points at the loop being
// destroyed.
thread_local MessageLoop* g_current_loop = nullptr;

// Entries whose storage a drained work queue keeps (24 bytes each).
constexpr size_t kKeptQueueCapacity = 4096;

constexpr int kMaxLoopTypes = 8;
// Indexed by loop type; atomics let factories registered during static initialization be read by
// Create on any thread.
std::atomic<MessageLoop::Factory> g_factories[kMaxLoopTypes];

// Run time for a delay in milliseconds; 0 = immediate. Saturates far-off
// delays instead of overflowing.
int64_t CalculateRunTime(int64_t delay_ms) {
  // Example: with now at 5000000 and a 20 ms delay, 20 × 1000 is added, giving 5000000 + 20000 =
  // 5020000; a delay too large for that sum returns the int64 maximum.
  if (delay_ms <= 0) return 0;
  const int64_t now = TimeTicks::Now().ToInternalValue();
  const int64_t max = std::numeric_limits<int64_t>::max();
  if (delay_ms > (max - now) / 1000) return max;
  return now + delay_ms * 1000;
}

}  // namespace

MessageLoop::MessageLoop() : MessageLoop(TYPE_DEFAULT, new DefaultMessagePump) {}

MessageLoop::MessageLoop(int type, scoped_refptr<MessagePump> pump)
    : type_(type), pump_(std::move(pump)) {
  g_current_loop = this;
}

MessageLoop::~MessageLoop() {
  // Releasing a task may post more; keep going until a pass finds nothing.
  for (int i = 0; i < 100; ++i) {
    // The first pass releases what is queued; ReloadWorkQueue then pulls in tasks posted
    // meanwhile, including by released tasks, and the second pass reports whether any appeared.
    // There are at most 100 rounds.
    DeletePendingTasks();
    ReloadWorkQueue();
    if (!DeletePendingTasks()) break;
  }
  // Observers run only after every queued task has been released.
  destruction_observers_.Notify(
      [](DestructionObserver* o) { o->WillDestroyCurrentMessageLoop(); });
  if (g_current_loop == this) g_current_loop = nullptr;
}

MessageLoop* MessageLoop::current() { return g_current_loop; }

MessageLoop* MessageLoop::Create(int type) {
  // The default type needs no factory; any type outside 0 to 7, or one with none registered, gives
  // null.
  if (type == TYPE_DEFAULT) return new MessageLoop;
  if (type < 0 || type >= kMaxLoopTypes) return nullptr;
  Factory factory = g_factories[type].load(std::memory_order_acquire);
  return factory ? factory() : nullptr;
}

void MessageLoop::RegisterFactory(int type, Factory factory) {
  // Silently ignores TYPE_DEFAULT and out-of-range types; a second registration for a type
  // replaces the first.
  if (type <= TYPE_DEFAULT || type >= kMaxLoopTypes) return;
  g_factories[type].store(factory, std::memory_order_release);
}

void MessageLoop::Run() { RunInternal(false); }

void MessageLoop::RunAllPending() { RunInternal(true); }

void MessageLoop::RunInternal(bool quit_when_idle) {
  RunState state;
  // Each Run level keeps its RunState on its own stack frame and links to the outer one through
  // |previous|.
  state.run_depth = state_ ? state_->run_depth + 1 : 1;
  // RunAllPending starts with quit already requested, so the pump leaves at the first idle point
  // instead of sleeping.
  state.quit_received = quit_when_idle;
  state.previous = state_;
  state_ = &state;
  // Restores the outer level also when an exception leaves the pump.
  struct Restore {
    MessageLoop* loop;
    RunState* previous;
    ~Restore() { loop->state_ = previous; }
  } restore{this, state.previous};
  pump_->Run(this);
}

void MessageLoop::Quit() {
  // Marks only the innermost level; outer levels keep running after it returns.
  if (state_) state_->quit_received = true;
}

void MessageLoop::QuitNow() { pump_->Quit(); }

void MessageLoop::PostTask(Task* task) { AddToIncomingQueue(task, 0, true); }

void MessageLoop::PostDelayedTask(Task* task, int64_t delay_ms) {
  AddToIncomingQueue(task, delay_ms, true);
}

void MessageLoop::PostNonNestableTask(Task* task) { AddToIncomingQueue(task, 0, false); }

void MessageLoop::PostNonNestableDelayedTask(Task* task, int64_t delay_ms) {
  AddToIncomingQueue(task, delay_ms, false);
}

void MessageLoop::SetNestableTasksAllowed(bool allowed) {
  if (nestable_tasks_allowed_ == allowed) return;
  nestable_tasks_allowed_ = allowed;
  if (allowed) pump_->ScheduleWork();
}

void MessageLoop::AddToIncomingQueue(Task* task, int64_t delay_ms, bool nestable) {
  // A null task is dropped without waking anything.
  if (!task) return;
  PendingTask pending(task, CalculateRunTime(delay_ms), nestable);
  scoped_refptr<MessagePump> pump;
  {
    AutoLock locked(incoming_queue_lock_);
    const bool was_empty = incoming_queue_.empty();
    incoming_queue_.push_back(std::move(pending));
    // Only the post into an empty queue wakes the pump; the loop takes the whole incoming queue at
    // once, so later posts are picked up by the same wake-up.
    if (!was_empty) return;  // a wake-up is already pending
    // Keeps the pump alive even if the task destroys the loop meanwhile.
    pump = pump_;
  }
  // Called outside the lock, so a pump wake-up never holds up other posters.
  pump->ScheduleWork();
}

void MessageLoop::ReloadWorkQueue() {
  // Refills only once every entry of the current work queue has been taken.
  if (work_next_ < work_queue_.size()) return;
  work_queue_.clear();
  work_next_ = 0;
  // Storage left by a burst goes back; a usual queue keeps its own.
  if (work_queue_.capacity() > kKeptQueueCapacity) std::vector<PendingTask>().swap(work_queue_);
  AutoLock locked(incoming_queue_lock_);
  // Swapping hands the emptied work storage to the incoming queue, so the two buffers alternate.
  if (!incoming_queue_.empty()) work_queue_.swap(incoming_queue_);
}

void MessageLoop::AddToDelayedWorkQueue(PendingTask&& pending) {
  // The sequence number orders tasks with equal run times by arrival; the cast wraps the counter
  // into int32.
  pending.sequence_num = static_cast<int32_t>(next_sequence_num_++);
  delayed_work_queue_.push_back(std::move(pending));
  std::push_heap(delayed_work_queue_.begin(), delayed_work_queue_.end());
}

bool MessageLoop::DeferOrRunPendingTask(PendingTask&& pending) {
  // Runs at once when the task is nestable, no Run is active (teardown) or this is the outermost
  // level; otherwise it waits in the deferred queue.
  if (pending.nestable || !state_ || state_->run_depth == 1) {
    RunTask(std::move(pending));
    return true;
  }
  deferred_non_nestable_work_queue_.push_back(std::move(pending));
  return false;
}

void MessageLoop::RunTask(PendingTask&& pending) {
  PendingTask entry(std::move(pending));
  // Cleared for the task's duration, so a nested Run started by the task runs no queued work
  // unless the task calls SetNestableTasksAllowed(true).
  nestable_tasks_allowed_ = false;
  // Allows nestable tasks again even when the task throws, so the loop stays
  // usable for whoever catches the exception.
  struct AllowAgain {
    bool* flag;
    ~AllowAgain() { *flag = true; }
  } allow_again{&nestable_tasks_allowed_};
  task_observers_.Notify([](TaskObserver* o) { o->WillProcessTask(); });
  entry.task->Run();
  task_observers_.Notify([](TaskObserver* o) { o->DidProcessTask(); });
}  // |entry| releases the task here

bool MessageLoop::DoWork() {
  // A nested level with nestable tasks disallowed takes nothing from the queues.
  if (!nestable_tasks_allowed_) return false;
  for (;;) {
    ReloadWorkQueue();
    if (work_next_ >= work_queue_.size()) return false;
    do {
      PendingTask pending = std::move(work_queue_[work_next_++]);
      if (pending.delayed_run_time) {
        // |seq| is the number AddToDelayedWorkQueue is about to assign; if that entry ends up at
        // the heap's top, it is the new earliest deadline and the pump is told. Example: front due
        // at 500 ms, new entry due at 100 ms, so the pump gets the 100 ms time.
        const int32_t seq = static_cast<int32_t>(next_sequence_num_);
        const int64_t run_time = pending.delayed_run_time;
        AddToDelayedWorkQueue(std::move(pending));
        if (delayed_work_queue_.front().sequence_num == seq)
          pump_->ScheduleDelayedWork(TimeTicks::FromInternalValue(run_time));
      } else if (DeferOrRunPendingTask(std::move(pending))) {
        // Returns after one task, so the pump can interleave socket and delayed work between
        // tasks.
        return true;
      }
    } while (work_next_ < work_queue_.size());
  }
}

void MessageLoop::DropCanceledDelayedWork() {
  // Stops at the first live task; canceled tasks deeper in the heap stay until they reach the top.
  while (!delayed_work_queue_.empty() && delayed_work_queue_.front().task->IsCanceled()) {
    std::pop_heap(delayed_work_queue_.begin(), delayed_work_queue_.end());
    delayed_work_queue_.pop_back();
  }
}

bool MessageLoop::DoDelayedWork(TimeTicks* next_delayed_work_time) {
  // A stopped timer's task left at the front would wake the thread for
  // nothing (a keep-alive's retry stopped by the answer, every period).
  if (nestable_tasks_allowed_) DropCanceledDelayedWork();
  if (!nestable_tasks_allowed_ || delayed_work_queue_.empty()) {
    recent_time_ = *next_delayed_work_time = TimeTicks();
    return false;
  }
  const TimeTicks next_run_time =
      TimeTicks::FromInternalValue(delayed_work_queue_.front().delayed_run_time);
  // recent_time_ lets a due task run without reading the clock. Example: recent_time_ 1000 and
  // front 900 means the task is due at once; front 1200 forces a clock read.
  if (next_run_time > recent_time_) {
    recent_time_ = TimeTicks::Now();  // read the clock only when behind
    if (next_run_time > recent_time_) {
      *next_delayed_work_time = next_run_time;
      return false;
    }
  }
  std::pop_heap(delayed_work_queue_.begin(), delayed_work_queue_.end());
  PendingTask pending = std::move(delayed_work_queue_.back());
  delayed_work_queue_.pop_back();
  DropCanceledDelayedWork();
  // The next deadline is reported only when tasks remain; otherwise the pump keeps the value it
  // passed in.
  if (!delayed_work_queue_.empty()) {
    *next_delayed_work_time =
        TimeTicks::FromInternalValue(delayed_work_queue_.front().delayed_run_time);
  }
  // A deferred non-nestable task returns false, so the pump does not count it as work.
  return DeferOrRunPendingTask(std::move(pending));
}

bool MessageLoop::DoIdleWork() {
  // Deferred non-nestable tasks run only once control is back at the outermost level, one per idle
  // call.
  if (state_ && state_->run_depth == 1 && !deferred_non_nestable_work_queue_.empty()) {
    PendingTask pending = std::move(deferred_non_nestable_work_queue_.front());
    deferred_non_nestable_work_queue_.pop_front();
    RunTask(std::move(pending));
    return true;
  }
  // A requested Quit takes effect only here, after immediate, delayed and deferred work found
  // nothing to do.
  if (state_ && state_->quit_received) pump_->Quit();
  return false;
}

bool MessageLoop::DeletePendingTasks() {
  bool did_work = work_next_ < work_queue_.size();
  while (work_next_ < work_queue_.size()) {
    PendingTask pending = std::move(work_queue_[work_next_++]);
    // Immediate tasks are released as |pending| goes out of scope; delayed ones go through the
    // heap and are released below.
    if (pending.delayed_run_time) AddToDelayedWorkQueue(std::move(pending));
  }
  did_work |= !deferred_non_nestable_work_queue_.empty();
  while (!deferred_non_nestable_work_queue_.empty()) {
    PendingTask pending = std::move(deferred_non_nestable_work_queue_.front());
    deferred_non_nestable_work_queue_.pop_front();
  }
  did_work |= !delayed_work_queue_.empty();
  while (!delayed_work_queue_.empty()) {
    PendingTask pending = std::move(delayed_work_queue_.back());
    delayed_work_queue_.pop_back();
  }
  // True when any queue held something, which tells the destructor to run another round.
  return did_work;
}

}  // namespace qbase
