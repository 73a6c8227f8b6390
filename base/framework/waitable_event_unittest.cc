#include "base/framework/waitable_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "base/framework/condition_variable.h"
#include "base/framework/lock.h"

namespace qbase {
namespace {

TEST(WaitableEventTest, ManualAndAutoResetStates) {
  WaitableEvent manual(true, false);
  EXPECT_FALSE(manual.IsSignaled());
  manual.Signal();
  EXPECT_TRUE(manual.IsSignaled());
  EXPECT_TRUE(manual.IsSignaled());  // stays signalled until Reset
  EXPECT_TRUE(manual.TimedWait(TimeDelta()));
  manual.Reset();
  EXPECT_FALSE(manual.TimedWait(TimeDelta()));

  WaitableEvent automatic(false, true);
  EXPECT_TRUE(automatic.IsSignaled());  // consumed by the test
  EXPECT_FALSE(automatic.IsSignaled());
  automatic.Signal();
  automatic.Signal();  // a second signal before any wait is one signal
  EXPECT_TRUE(automatic.TimedWait(TimeDelta()));
  EXPECT_FALSE(automatic.TimedWait(TimeDelta()));
  EXPECT_FALSE(automatic.TimedWait(TimeDelta::FromMilliseconds(5)));
}

// Manual reset wakes every waiter; auto reset wakes exactly one per signal.
TEST(WaitableEventTest, WakesAllOrOne) {
  for (bool manual : {true, false}) {
    WaitableEvent event(manual, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        if (event.TimedWait(TimeDelta::FromSeconds(10))) ++woken;
      });
    }
    while (woken.load() == 0) {
      event.Signal();
      if (!manual) break;
      std::this_thread::yield();
    }
    if (manual) {
      for (auto& t : waiters) t.join();
      EXPECT_EQ(woken.load(), 4);
      continue;
    }
    // Each auto-reset signal releases exactly one waiter.
    for (int expected = 1; expected <= 4; ++expected) {
      while (woken.load() < expected) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(woken.load(), expected);
      if (expected < 4) event.Signal();
    }
    for (auto& t : waiters) t.join();
    EXPECT_FALSE(event.IsSignaled());
  }
}

// A wait that times out just as Signal arrives must not swallow the signal:
// either the wait returns true or the signal stays on the event for the next
// wait. Two waiters spin on very short timed waits; every signal must be
// taken by exactly one of them, or the count below never completes.
TEST(WaitableEventTest, TimeoutRacingSignalNeverLosesIt) {
  WaitableEvent event(false, false);
  constexpr int kSignals = 3000;
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  auto wait_loop = [&](int salt) {
    for (int i = salt; !done.load(); ++i) {
      if (event.TimedWait(TimeDelta::FromMicroseconds(i % 40))) ++taken;
    }
  };
  std::thread w1(wait_loop, 0), w2(wait_loop, 17);
  const TimeTicks give_up = TimeTicks::SystemNow() + TimeDelta::FromSeconds(60);
  int sent = 0;
  while (sent < kSignals && taken.load() == sent) {
    event.Signal();
    ++sent;
    while (taken.load() < sent && TimeTicks::SystemNow() < give_up) std::this_thread::yield();
  }
  done = true;
  w1.join();
  w2.join();
  EXPECT_EQ(sent, kSignals);
  EXPECT_EQ(taken.load(), kSignals);
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, WaitManyReturnsSignalledIndex) {
  WaitableEvent a(false, false), b(false, false), c(true, false);
  WaitableEvent* events[] = {&a, &b, &c};
  b.Signal();
  EXPECT_EQ(WaitableEvent::WaitMany(events, 3), 1u);
  EXPECT_FALSE(b.IsSignaled());  // auto-reset signal consumed

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.Signal();
  });
  EXPECT_EQ(WaitableEvent::WaitMany(events, 3), 2u);
  signaller.join();
  EXPECT_TRUE(c.IsSignaled());  // manual reset stays signalled

  // After a wait the waiter is gone from every event: later signals stay.
  a.Signal();
  EXPECT_TRUE(a.TimedWait(TimeDelta()));
}

// The waiting thread may destroy the event as soon as its wait returns, while
// the signalling thread is still finishing Signal.
TEST(WaitableEventTest, DestroyedRightAfterWaitReturns) {
  std::atomic<WaitableEvent*> slot{nullptr};
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done.load()) {
      if (WaitableEvent* e = slot.exchange(nullptr)) e->Signal();
    }
  });
  for (int i = 0; i < 3000; ++i) {
    auto* event = new WaitableEvent(i % 2 == 0, false);
    slot.store(event);
    if (i % 3 == 0)
      event->Wait();
    else
      EXPECT_TRUE(event->TimedWait(TimeDelta::FromSeconds(30)));
    delete event;
  }
  done = true;
  signaller.join();
}

// Far-off limits (the pump's sleep before a task due in years) still wake on
// a signal.
TEST(WaitableEventTest, HugeTimeoutWaitsForSignal) {
  for (int64_t us : {int64_t{1} << 62, std::numeric_limits<int64_t>::max()}) {
    WaitableEvent event(false, false);
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      event.Signal();
    });
    EXPECT_TRUE(event.TimedWait(TimeDelta::FromMicroseconds(us))) << us;
    signaller.join();
  }
}

TEST(ConditionVariableTest, SignalAndTimedWait) {
  Lock lock;
  ConditionVariable cv(&lock);
  bool ready = false;
  std::thread t([&] {
    AutoLock locked(lock);
    ready = true;
    cv.Signal();
  });
  {
    AutoLock locked(lock);
    while (!ready) cv.Wait();
  }
  t.join();

  AutoLock locked(lock);
  const TimeTicks start = TimeTicks::SystemNow();
  cv.TimedWait(TimeDelta::FromMilliseconds(20));
  EXPECT_LT(TimeTicks::SystemNow() - start, TimeDelta::FromSeconds(10));  // does not hang
}

}  // namespace
}  // namespace qbase
