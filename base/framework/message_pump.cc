/*
 * Drives a delegate in passes: immediate work, then delayed work, then idle work, sleeping on the
 * auto-reset event only when none of them did anything. ScheduleWork signals that event to end a
 * sleep, and DoDelayedWork writes back the next delayed run time that bounds the sleep.
 */
#include "base/framework/message_pump.h"

namespace qbase {

DefaultMessagePump::DefaultMessagePump() : event_(false, false) {}

DefaultMessagePump::~DefaultMessagePump() = default;

void DefaultMessagePump::Run(Delegate* delegate) {
  for (;;) {
    bool did_work = delegate->DoWork();
    if (quit_requested_) break;

    did_work |= delegate->DoDelayedWork(&delayed_work_time_);
    if (quit_requested_) break;
    if (did_work) continue;

    did_work = delegate->DoIdleWork();
    if (quit_requested_) break;
    if (did_work) continue;

    if (delayed_work_time_.is_null()) {
      event_.Wait();
    } else {
      const TimeDelta delay = delayed_work_time_ - TimeTicks::Now();
      if (delay > TimeDelta())
        event_.TimedWait(delay);
      else
        delayed_work_time_ = TimeTicks();  // due now: the next pass runs it
    }
  }
  // Cleared on exit so a later or nested Run does not stop at once.
  quit_requested_ = false;
}

void DefaultMessagePump::Quit() { quit_requested_ = true; }

void DefaultMessagePump::ScheduleWork() { event_.Signal(); }

void DefaultMessagePump::ScheduleDelayedWork(const TimeTicks& delayed_work_time) {
  delayed_work_time_ = delayed_work_time;
}

}  // namespace qbase
