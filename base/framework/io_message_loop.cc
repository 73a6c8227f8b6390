/*
 * Implements the I/O message loop on libevent. LibeventMessagePump runs the MessageLoop delegate's
 * immediate, socket, delayed and idle work in a fixed order each pass, then sleeps in
 * event_base_loop. Posts from other threads wake it through one byte on a self-pipe, and a per-Run
 * timer event bounds the sleep when delayed work is pending. IOMessageLoop pairs a MessageLoop of
 * TYPE_IO with this pump and registers a factory so that MessageLoop::Create can make one.
 */
#include "base/framework/io_message_loop.h"

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/util/log.h"

namespace qbase {

namespace {

// Returns false only when the non-blocking flag could not be set.
bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // If the current flags can't be read, the code still tries to set O_NONBLOCK on top of empty
  // flags.
  if (flags == -1) flags = 0;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return false;
  // The pipe is ours alone; keep it out of spawned programs.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// LibeventMessagePump

LibeventMessagePump::LibeventMessagePump() : event_base_(event_base_new()) {
  // Each early return leaves the remaining members at their defaults (fds -1, event null), which
  // the destructor and Run check for.
  if (!event_base_) {
    ZLOG(kLogError, "event_base_new() failed");
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    ZLOG(kLogError, "pipe() failed, errno:%d", errno);
    return;
  }
  // pipe() gives the read end in fds[0] and the write end in fds[1].
  wakeup_pipe_out_ = fds[0];
  wakeup_pipe_in_ = fds[1];
  if (!SetNonBlocking(wakeup_pipe_out_)) {
    ZLOG(kLogError, "set_block for pipe fd[0] failed, errno:%d", errno);
    return;
  }
  if (!SetNonBlocking(wakeup_pipe_in_)) {
    ZLOG(kLogError, "set_block for pipe fd[1] failed, errno:%d", errno);
    return;
  }
  // EV_PERSIST keeps the read event armed after each callback, so it is added once for the pump's
  // whole life.
  wakeup_event_ = event_new(event_base_, wakeup_pipe_out_, EV_READ | EV_PERSIST, OnWakeup, this);
  if (!wakeup_event_ || event_add(wakeup_event_, nullptr) != 0)
    ZLOG(kLogError, "LibeventMessagePump wakeup event could not be added");
}

LibeventMessagePump::~LibeventMessagePump() {
  // The event is removed before the fds close and the base is freed, because it refers to both.
  if (wakeup_event_) {
    event_del(wakeup_event_);
    event_free(wakeup_event_);
  }
  if (wakeup_pipe_in_ >= 0 && close(wakeup_pipe_in_) != 0)
    ZLOG(kLogError, "LibeventMessagePump close wakeup_pipe_in_ error:%d", errno);
  if (wakeup_pipe_out_ >= 0 && close(wakeup_pipe_out_) != 0)
    ZLOG(kLogError, "LibeventMessagePump close wakeup_pipe_out_ error:%d", errno);
  if (event_base_) event_base_free(event_base_);
}

void LibeventMessagePump::OnWakeup(int fd, short, void* context) {
  auto* pump = static_cast<LibeventMessagePump*>(context);
  // Ignores callbacks for any fd other than the wake-up pipe's read end.
  if (fd != pump->wakeup_pipe_out_) return;
  char byte;
  // One byte per callback; more bytes fire the persistent event again.
  if (read(fd, &byte, 1) == 1) {
    // Counts the wake-up as work so the pass does not fall through to sleep, and stops dispatch so
    // Run's loop checks keep_running_ and the queues again.
    pump->processed_io_events_ = true;
    event_base_loopbreak(pump->event_base_);
  }
}

void LibeventMessagePump::OnTimer(int, short, void* context) {
  auto* pump = static_cast<LibeventMessagePump*>(context);
  // Ends the EVLOOP_ONCE sleep when the earliest delayed task falls due.
  event_base_loopbreak(pump->event_base_);
}

void LibeventMessagePump::Run(Delegate* delegate) {
  in_run_ = true;
  if (!event_base_) {
    ZLOG(kLogError, "LibeventMessagePump has no event base");
    return;
  }
  // One timer per Run, so a nested Run keeps its own.
  event* timer = evtimer_new(event_base_, OnTimer, this);

  for (;;) {
    // Each pass runs one immediate task, polls sockets without blocking, runs one due delayed task
    // and, only if none of these did anything, runs idle work before sleeping.
    bool did_work = delegate->DoWork();
    if (!keep_running_) break;

    event_base_loop(event_base_, EVLOOP_NONBLOCK);
    did_work |= processed_io_events_;
    processed_io_events_ = false;
    if (!keep_running_) break;

    did_work |= delegate->DoDelayedWork(&delayed_work_time_);
    if (!keep_running_) break;
    if (did_work) continue;

    did_work = delegate->DoIdleWork();
    if (!keep_running_) break;
    if (did_work) continue;

    if (delayed_work_time_.is_null()) {
      event_base_loop(event_base_, EVLOOP_ONCE);
    } else {
      // Example: a task due 1.5 s from now gives 1500000 µs, split into tv_sec 1 and tv_usec
      // 500000 for the timer.
      const int64_t delay = (delayed_work_time_ - TimeTicks::Now()).InMicroseconds();
      if (delay > 0) {
        timeval tv;
        tv.tv_sec = static_cast<time_t>(delay / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(delay % 1000000);
        // If the timer could not be created, the sleep has no deadline and only a wake-up byte or
        // a socket event ends it.
        if (timer) evtimer_add(timer, &tv);
        event_base_loop(event_base_, EVLOOP_ONCE);
        if (timer) evtimer_del(timer);
      } else {
        delayed_work_time_ = TimeTicks();  // due now: the next pass runs it
      }
    }
  }

  // Re-armed on exit so a later Run, or the outer level after a nested Run quit, keeps looping.
  keep_running_ = true;
  if (timer) event_free(timer);
}

void LibeventMessagePump::Quit() {
  // A Quit before Run was ever entered is ignored, so keep_running_ is not left false for the
  // first Run.
  if (!in_run_) return;
  keep_running_ = false;
  // Wakes a dispatcher that may be sleeping, so the break check runs promptly.
  ScheduleWork();
}

void LibeventMessagePump::ScheduleWork() {
  const char byte = 0;
  ssize_t n;
  do {
    // Retries writes interrupted by a signal.
    n = write(wakeup_pipe_in_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // A full pipe already holds a pending wake-up.
  if (n != 1 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
    ZLOG(kLogError, "LibeventMessagePump ScheduleWork write errno %d", errno);
}

void LibeventMessagePump::ScheduleDelayedWork(const TimeTicks& delayed_work_time) {
  // Only stored; Run reads it before deciding how long to sleep. It is called from the delegate on
  // the loop's own thread.
  delayed_work_time_ = delayed_work_time;
}

// ---------------------------------------------------------------------------
// IOMessageLoop

IOMessageLoop::IOMessageLoop() : MessageLoop(TYPE_IO, new LibeventMessagePump) {}

IOMessageLoop* IOMessageLoop::current() {
  MessageLoop* loop = MessageLoop::current();
  // Goes through the virtual ToIOMessageLoop, so a default loop on this thread yields null.
  return loop ? loop->ToIOMessageLoop() : nullptr;
}

LibeventMessagePump* IOMessageLoop::libevent_pump() const {
  // The static_cast is valid because the IOMessageLoop constructor always supplies a
  // LibeventMessagePump.
  return static_cast<LibeventMessagePump*>(pump());
}

event_base* IOMessageLoop::GetEventBase() const { return libevent_pump()->GetEventBase(); }

bool IOMessageLoop::RegisterFactory() {
  // The function-local static runs the registration once, even when many translation units call
  // this before main.
  static const bool registered = [] {
    MessageLoop::RegisterFactory(TYPE_IO, []() -> MessageLoop* { return new IOMessageLoop; });
    return true;
  }();
  return registered;
}

}  // namespace qbase
