/*
 * Tests timers on a fake clock and a real one: a table of start, stop and in-callback restarts
 * checked after each clock step, the wake-up time a loop computes once timers are stopped, refusal
 * on a thread without a message loop, and teardown when the receiver or the loop goes first. Each
 * case builds its own loop and Receiver, runs pending work after every clock advance and counts
 * Fire calls.
 */
#include "base/framework/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/framework/message_loop.h"
#include "base/framework/testing/fake_clock.h"

namespace qbase {
namespace {

using testing::FakeClock;

// Holds one timer of each kind and counts firings; on_fire runs after the count is raised, so a
// hook sees the current call included.
struct Receiver {
  void Fire() {
    ++fired;
    if (on_fire) on_fire(this);
  }
  OneShotTimer<Receiver> one;
  RepeatingTimer<Receiver> rep;
  int fired = 0;
  std::function<void(Receiver*)> on_fire;
};

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

TEST(TimerTest, Table) {
  struct Step {
    int64_t advance_us;
    int fired;
  };
  struct Case {
    const char* name;
    std::function<void(Receiver*)> start;
    std::function<void(Receiver*)> on_fire;
    std::vector<Step> steps;
    bool running_at_end;
  } cases[] = {
      {"stop then start: only the new task fires",
       [](Receiver* r) {
         r->one.Start(Ms(10), r, &Receiver::Fire);
         r->one.Stop();
         // Stop orphans the 10 ms task, so nothing fires at +10 ms and one firing comes at +30 ms
         // in total.
         r->one.Start(Ms(30), r, &Receiver::Fire);
       },
       nullptr, {{10000, 0}, {20000, 1}, {100000, 1}}, false},
      {"start while running restarts",
       [](Receiver* r) {
         r->one.Start(Ms(10), r, &Receiver::Fire);
         // The second Start replaces the 10 ms task: still 0 at +10 ms, then one firing at +50 ms.
         r->one.Start(Ms(50), r, &Receiver::Fire);
       },
       nullptr, {{10000, 0}, {40000, 1}, {100000, 1}}, false},
      {"one-shot restarted from inside its callback",
       [](Receiver* r) { r->one.Start(Ms(5), r, &Receiver::Fire); },
       [](Receiver* r) {
         // A one-shot unlinks itself before calling, so it is idle here and may rearm: firings at
         // 5, 10 and 15 ms, then none once fired reaches 3.
         EXPECT_FALSE(r->one.IsRunning());
         if (r->fired < 3) r->one.Start(Ms(5), r, &Receiver::Fire);
       },
       {{4000, 0}, {1000, 1}, {5000, 2}, {5000, 3}, {50000, 3}}, false},
      {"repeating fires every period",
       [](Receiver* r) { r->rep.Start(Ms(10), r, &Receiver::Fire); },
       [](Receiver* r) { EXPECT_TRUE(r->rep.IsRunning()); },
       {{10000, 1}, {10000, 2}, {100000, 3}}, true},
      {"repeating stopped from inside does not fire again",
       [](Receiver* r) { r->rep.Start(Ms(10), r, &Receiver::Fire); },
       [](Receiver* r) {
         // Reset has already queued the third firing before this call; Stop orphans it, so the
         // count stays at 2.
         if (r->fired == 2) r->rep.Stop();
       },
       {{10000, 1}, {10000, 2}, {10000, 2}, {100000, 2}}, false},
      {"delay 0 runs at once",
       [](Receiver* r) { r->one.Start(TimeDelta(), r, &Receiver::Fire); },
       nullptr, {{0, 1}, {100000, 1}}, false},
      {"1 us rounds up to a whole millisecond",
       [](Receiver* r) { r->one.Start(TimeDelta::FromMicroseconds(1), r, &Receiver::Fire); },
       nullptr, {{0, 0}, {999, 0}, {1, 1}}, false},
  };

  FakeClock clock(5000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is shared across cases, so each case's step times count from where the previous
    // case left it.
    MessageLoop loop;
    Receiver r;
    r.on_fire = c.on_fire;
    c.start(&r);
    for (const Step& s : c.steps) {
      // Advances add up within a case: the 1 us timer is still 0 at +999 us and fires one
      // microsecond later, its delay having been rounded up to 1 ms.
      clock.AdvanceUs(s.advance_us);
      loop.RunAllPending();
      EXPECT_EQ(r.fired, s.fired) << "after +" << s.advance_us << " us";
    }
    // Only the repeating case that is never stopped still has a linked task at the end.
    EXPECT_EQ(r.one.IsRunning() || r.rep.IsRunning(), c.running_at_end);
  }
}

// The time a loop would sleep until (null: no limit).
class ProbeLoop : public MessageLoop {
 public:
  // Runs the loop's delayed-work step once and returns the time it writes to next.
  TimeTicks NextWakeUp() {
    TimeTicks next;
    DoDelayedWork(&next);
    return next;
  }
};

// A stopped timer never wakes its thread: an idle thread with a keep-alive
// whose retry was stopped by the answer sleeps until the next keep-alive.
TEST(TimerTest, StoppedTimersDoNotWakeTheLoop) {
  using RetryOwner = std::unique_ptr<Receiver>;
  struct Case {
    const char* name;
    std::function<void(Receiver*, RetryOwner&)> act;
    int64_t wake_in_ms;  // -1: no limit
    int retry_fired;     // over the next minute
  } cases[] = {
      {"retry stopped before the keep-alive",
       [](Receiver* keep, RetryOwner& retry) {
         keep->rep.Start(Ms(30000), keep, &Receiver::Fire);
         retry->one.Start(Ms(1000), retry.get(), &Receiver::Fire);
         // The orphan sits ahead of the 30 s keep-alive, so the loop must drop it instead of
         // waking at 1000 ms.
         retry->one.Stop();
       },
       30000, 0},
      {"retry restarted later",
       [](Receiver* keep, RetryOwner& retry) {
         keep->rep.Start(Ms(30000), keep, &Receiver::Fire);
         retry->one.Start(Ms(1000), retry.get(), &Receiver::Fire);
         // Restarting orphans the 1000 ms task; the wake-up follows the live 2000 ms one, which
         // fires once in the minute.
         retry->one.Start(Ms(2000), retry.get(), &Receiver::Fire);
       },
       2000, 1},
      {"retry's owner gone",
       [](Receiver* keep, RetryOwner& retry) {
         keep->rep.Start(Ms(30000), keep, &Receiver::Fire);
         retry->one.Start(Ms(1000), retry.get(), &Receiver::Fire);
         // Destroying the owner destroys its timer, which orphans the task just as Stop does.
         retry.reset();
       },
       30000, 0},
      {"everything stopped",
       [](Receiver* keep, RetryOwner& retry) {
         keep->rep.Start(Ms(30000), keep, &Receiver::Fire);
         retry->one.Start(Ms(1000), retry.get(), &Receiver::Fire);
         keep->rep.Stop();
         // With no live task left, the expected wake-up is null.
         retry->one.Stop();
       },
       -1, 0},
      {"stopped behind a running one",
       [](Receiver* keep, RetryOwner& retry) {
         retry->one.Start(Ms(1000), retry.get(), &Receiver::Fire);
         keep->rep.Start(Ms(30000), keep, &Receiver::Fire);
         // Here the orphan is queued behind the live 1000 ms retry, which still sets the wake-up.
         keep->rep.Stop();
       },
       1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(5000000);
    ProbeLoop loop;
    Receiver keep;
    auto retry = std::make_unique<Receiver>();
    c.act(&keep, retry);
    loop.RunAllPending();
    const TimeTicks next = loop.NextWakeUp();
    if (c.wake_in_ms < 0) {
      EXPECT_TRUE(next.is_null());
    } else {
      EXPECT_EQ((next - TimeTicks::Now()).InMilliseconds(), c.wake_in_ms);
    }
    clock.AdvanceMs(60000);
    loop.RunAllPending();
    // After the owner-gone case retry is null, so there is no count to read.
    if (retry) {
      EXPECT_EQ(retry->fired, c.retry_fired);
    }
    keep.rep.Stop();
  }
}

TEST(TimerTest, RefusesToStartWithoutMessageLoop) {
  // Both flags start true, so the test passes only when the thread writes false to each.
  bool started = true, running = true;
  std::thread t([&] {
    Receiver r;
    // The new thread runs no message loop, so Start must refuse and leave the timer idle.
    started = r.one.Start(Ms(1), &r, &Receiver::Fire);
    running = r.one.IsRunning();
  });
  t.join();
  EXPECT_FALSE(started);
  EXPECT_FALSE(running);
}

// A timer destroyed while its task is queued leaves an orphan that does
// nothing; a loop destroyed first leaves the timer not running.
TEST(TimerTest, OwnershipEndsCleanly) {
  FakeClock clock(5000000);
  {
    MessageLoop loop;
    auto r = std::make_unique<Receiver>();
    r->one.Start(Ms(1), r.get(), &Receiver::Fire);
    r->rep.Start(Ms(1), r.get(), &Receiver::Fire);
    // Destroying the receiver orphans both queued tasks; once they come due at +5 ms they must not
    // reach Fire.
    r.reset();
    clock.AdvanceUs(5000);
    loop.RunAllPending();
  }
  Receiver r;
  {
    MessageLoop loop;
    r.rep.Start(Ms(1), &r, &Receiver::Fire);
    EXPECT_TRUE(r.rep.IsRunning());
  }
  // Destroying the loop released the queued task, whose destructor unlinked it through
  // ClearBaseTimer.
  EXPECT_FALSE(r.rep.IsRunning());
  EXPECT_EQ(r.fired, 0);
}

// On a real thread and clock a repeating timer keeps firing until stopped.
TEST(TimerTest, RepeatingOnRealClock) {
  MessageLoop loop;
  Receiver r;
  r.on_fire = [](Receiver* self) {
    // Quits inside the third firing; Reset has already queued a fourth, which the Stop below
    // orphans.
    if (self->fired == 3) MessageLoop::current()->Quit();
  };
  const TimeTicks start = TimeTicks::Now();
  r.rep.Start(Ms(2), &r, &Receiver::Fire);
  loop.Run();
  r.rep.Stop();
  EXPECT_EQ(r.fired, 3);
  // Three 2 ms periods, each counted from the start of the previous firing, take at least 6 ms.
  EXPECT_GE(TimeTicks::Now() - start, Ms(6));
}

}  // namespace
}  // namespace qbase
