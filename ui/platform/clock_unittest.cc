/*
 * Checks the timers behind Clock: FakeClock's Advance fires due timers in time order, including
 * timers started or dropped by callbacks, and ends context-bound single shots with their context;
 * the system clock's timers run on the Qt event loop and honour stop, reset and a destroyed
 * context. The fake tests go through Clock::current(), relying on a constructed FakeClock being
 * the installed clock.
 */
#include "ui/platform/clock.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <QTest>

#include <memory>

#include "ui/testing/fakes.h"

namespace {

using zem_test::FakeClock;

TEST(FakeClockTimerTest, AdvanceFiresDueTimersInOrderAtTheirTimes) {
  FakeClock clock(QDateTime::fromSecsSinceEpoch(1'800'000'000));
  Clock& c = Clock::current();
  const int64_t start = c.monotonicMs();
  QStringList fired;
  auto note = [&](const char* name) {
    fired << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(c.monotonicMs() - start);
  };

  auto once = c.startSingleShot(30, [&] { note("once"); });
  auto tick = c.startRepeating(20, [&] { note("tick"); });
  auto tie = c.startSingleShot(40, [&] { note("tie"); });  // due with tick's second: started later
  std::unique_ptr<ClockTimer> chained;
  auto parent = c.startSingleShot(10, [&] {
    note("parent");
    chained = c.startSingleShot(15, [&] { note("chained"); });  // 25, within this Advance
  });
  auto stopper = std::make_shared<std::unique_ptr<ClockTimer>>();
  *stopper = c.startRepeating(35, [&, stopper] {
    note("self-stop");
    stopper->reset();  // drops itself while firing
  });
  auto never = c.startSingleShot(100, [&] { note("never"); });
  never.reset();
  auto late = c.startSingleShot(61, [&] { note("late"); });

  // Trace of the 60 ms: parent at 10, tick at 20, chained at 25 (10 + 15), once at 30, self-stop
  // at 35, tick and tie at 40, tick at 60; never was dropped, and late at 61 is not yet due.
  clock.Advance(60);
  EXPECT_EQ(fired, QStringList({"parent@10", "tick@20", "chained@25", "once@30", "self-stop@35",
                                "tick@40", "tie@40", "tick@60"}));
  EXPECT_EQ(c.monotonicMs() - start, 60);
  EXPECT_EQ(c.now(), QDateTime::fromSecsSinceEpoch(1'800'000'000).addMSecs(60));
  EXPECT_FALSE(once->isActive());
  EXPECT_TRUE(tick->isActive());
  EXPECT_TRUE(late->isActive());
  // Every other timer has fired once, dropped itself or been reset, leaving the repeating tick and
  // the not-yet-due late.
  EXPECT_EQ(clock.activeTimers(), 2);  // tick, late

  fired.clear();
  tick->stop();
  // With tick stopped, one more millisecond reaches late alone.
  clock.Advance(1);
  EXPECT_EQ(fired, QStringList({"late@61"}));
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(FakeClockTimerTest, ContextSingleShotEndsWithItsContext) {
  FakeClock clock(QDateTime::fromSecsSinceEpoch(1'800'000'000));
  int kept = 0;
  int dropped = 0;
  QObject keeper;
  auto goner = std::make_unique<QObject>();
  Clock::current().singleShot(5, &keeper, [&] { ++kept; });
  Clock::current().singleShot(5, goner.get(), [&] { ++dropped; });
  goner.reset();
  // Destroying goner has already taken its shot off the active timers.
  EXPECT_EQ(clock.activeTimers(), 1);
  clock.Advance(5);
  // A second, longer Advance shows that the shot fired once and not again.
  clock.Advance(100);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
}

TEST(SystemClockTimerTest, TimersRunOnTheEventLoop) {
  Clock& c = Clock::current();
  int once = 0;
  int ticks = 0;
  int dropped = 0;
  int bound = 0;
  auto single = c.startSingleShot(1, [&] { ++once; });
  std::unique_ptr<ClockTimer> repeating;
  repeating = c.startRepeating(1, [&] {
    if (++ticks == 3) repeating.reset();  // a callback may drop its own timer
  });
  auto stopped = c.startSingleShot(1, [&] { ++dropped; });
  stopped->stop();
  EXPECT_FALSE(stopped->isActive());
  auto goner = std::make_unique<QObject>();
  c.singleShot(1, goner.get(), [&] { ++dropped; });
  goner.reset();
  QObject context;
  c.singleShot(1, &context, [&] { ++bound; });

  // All three counts are waited for together, for up to 10 seconds of event-loop time.
  EXPECT_TRUE(QTest::qWaitFor([&] { return once == 1 && ticks == 3 && bound == 1; }, 10000));
  EXPECT_FALSE(single->isActive());
  EXPECT_FALSE(repeating);
  // Other timers run well past the stopped ones' due time.
  int later = 0;
  auto after = c.startSingleShot(20, [&] { ++later; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return later == 1; }, 10000));
  // dropped counts both the stopped timer and the shot whose context was destroyed; either of them
  // firing would show here.
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
