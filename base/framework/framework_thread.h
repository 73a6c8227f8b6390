// A worker thread that owns one message loop.
#ifndef BASE_FRAMEWORK_FRAMEWORK_THREAD_H_
#define BASE_FRAMEWORK_FRAMEWORK_THREAD_H_

#include <string>

#include "base/framework/lock.h"
#include "base/framework/message_loop.h"
#include "base/framework/task.h"
#include "base/framework/thread.h"
#include "base/framework/waitable_event.h"

namespace qbase {

// A thread that creates its message loop, calls Init, runs the loop until
// Stop, calls CleanUp and destroys the loop (releasing queued tasks).
//
//   FrameworkThread thread("vela");
//   thread.Start();                                    // or StartWithLoop(2)
//   thread.message_loop()->PostNonNestableTask(task);
//   thread.Stop();                                     // runs queued tasks first
//
// Start returns after Init has run on the new thread, so the loop can be
// posted to at once. Stop (never from the thread itself) posts a quit task
// behind every task already queued and joins. A thread can be started again
// after Stop. A subclass that overrides Init or CleanUp, or whose tasks touch
// its members, must call Stop in its own destructor: the base destructor
// stops too, but only after the subclass's part is gone.
class FrameworkThread : public Thread {
 public:
  explicit FrameworkThread(const char* name);
  ~FrameworkThread() override;

  // StartWithLoop(MessageLoop::TYPE_DEFAULT).
  bool Start();
  // |loop_type| 0 = MessageLoop, 2 = IOMessageLoop. False when the thread
  // already has a loop, cannot be created, or the loop type is unknown.
  bool StartWithLoop(int loop_type);
  void Stop();

  // The thread's loop, for posting; valid from a successful start until Stop.
  MessageLoop* message_loop() const;
  const std::string& thread_name() const { return name_; }
  int loop_type() const { return loop_type_; }
  bool IsRunning() const { return running_; }

 protected:
  // Called on the new thread before the loop runs.
  virtual void Init() {}
  // Called on the thread after the loop has returned.
  virtual void CleanUp() {}

  void Run() override;

 private:
  bool running_ = false;
  bool stopping_ = false;
  bool start_failed_ = false;
  int loop_type_ = MessageLoop::TYPE_DEFAULT;
  mutable Lock loop_lock_;       // guards message_loop_ against the body's clear
  MessageLoop* message_loop_ = nullptr;
  WaitableEvent started_event_;
  const std::string name_;
};

// Quits the current thread's loop and marks the thread as properly quit.
class ThreadQuitTask : public Task {
 public:
  void Run() override;
};

// The record a framework thread keeps for itself while its body runs.
struct FrameworkThreadRecord {
  FrameworkThread* thread = nullptr;
  bool quit_properly = false;
  int count = 0;
  int id = -1;
  void* user = nullptr;
};

// The calling thread's record, or null when it is not a framework thread.
FrameworkThreadRecord* CurrentFrameworkThreadRecord();

}  // namespace qbase

#endif  // BASE_FRAMEWORK_FRAMEWORK_THREAD_H_
