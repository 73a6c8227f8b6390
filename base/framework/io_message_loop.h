// The message loop of threads that own sockets: tasks and socket readiness
// wake the same thread, which sleeps inside libevent's dispatcher.
//
//   FrameworkThread net("LinkNioThread");
//   net.StartWithLoop(MessageLoop::TYPE_IO);
//   // then, in a task running on that thread:
//   event_base* base = MessageLoop::current()->ToIOMessageLoop()->GetEventBase();
//   auto* client = new TcpClient(base);   // sockets register their events on it
//
// Sockets must be created, used and destroyed on the loop's thread, and
// destroyed before the loop is (their events live in its event base).
// libevent cannot dispatch re-entrantly: a socket callback must not run a
// nested loop (post a task instead); nested runs from tasks are fine.
#ifndef BASE_FRAMEWORK_IO_MESSAGE_LOOP_H_
#define BASE_FRAMEWORK_IO_MESSAGE_LOOP_H_

#include "base/framework/message_loop.h"
#include "base/framework/message_pump.h"
#include "base/util/time.h"

struct event;
struct event_base;

namespace qbase {

// A pump that sleeps in event_base_loop. A post from another thread writes one
// byte to a non-blocking pipe whose read end is a persistent event on the
// base; delayed work arms a one-shot timer event for the sleep.
class LibeventMessagePump : public MessagePump {
 public:
  LibeventMessagePump();

  // The libevent base sockets on this loop register their events with.
  event_base* GetEventBase() const { return event_base_; }

  void Run(Delegate* delegate) override;
  // Leaves Run after the current pass; does nothing before Run was entered.
  void Quit() override;
  // Any thread.
  void ScheduleWork() override;
  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override;

 protected:
  ~LibeventMessagePump() override;

 private:
  static void OnWakeup(int fd, short flags, void* context);
  static void OnTimer(int fd, short flags, void* context);

  bool keep_running_ = true;
  bool in_run_ = false;
  bool processed_io_events_ = false;
  TimeTicks delayed_work_time_;
  event_base* event_base_;
  int wakeup_pipe_in_ = -1;   // write end
  int wakeup_pipe_out_ = -1;  // read end
  event* wakeup_event_ = nullptr;
};

// A MessageLoop of type TYPE_IO driven by a LibeventMessagePump.
class IOMessageLoop : public MessageLoop {
 public:
  IOMessageLoop();

  // The calling thread's loop when it is an I/O loop, else null.
  static IOMessageLoop* current();

  IOMessageLoop* ToIOMessageLoop() override { return this; }
  event_base* GetEventBase() const;

  // Lets MessageLoop::Create (and so FrameworkThread::StartWithLoop) make I/O
  // loops. Every file that includes this header calls it before main.
  static bool RegisterFactory();

 private:
  LibeventMessagePump* libevent_pump() const;
};

namespace internal {
inline const bool kIOMessageLoopRegistered = IOMessageLoop::RegisterFactory();
}  // namespace internal

}  // namespace qbase

#endif  // BASE_FRAMEWORK_IO_MESSAGE_LOOP_H_
