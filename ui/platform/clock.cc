/*
 * Backs Clock with the system: wall time from QDateTime, monotonic milliseconds from
 * std::chrono::steady_clock, and timers on QTimer at precise timing, with delays clamped into
 * QTimer's int range. Clock::current() hands out an installed clock when one is set and otherwise
 * a process-wide SystemClock; setCurrent() publishes the pointer with a release store that the
 * acquire load in current() pairs with.
 */
#include "ui/platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace {

// QTimer takes an int of milliseconds.
int TimerMs(int64_t ms, bool repeating) {
  // Repeating intervals keep at least 1 ms so that a zero interval cannot fire on every pass of
  // the event loop; for example, repeating 0 gives 1, single-shot -5 gives 0, and 5,000,000,000
  // gives 2147483647.
  const int64_t low = repeating ? 1 : 0;
  return static_cast<int>(std::clamp<int64_t>(ms, low, std::numeric_limits<int>::max()));
}

class SystemTimer : public ClockTimer {
 public:
  SystemTimer(int64_t delay_ms, bool repeating, std::function<void()> fire)
      : fire_(std::move(fire)) {
    timer_.setSingleShot(!repeating);
    timer_.setTimerType(Qt::PreciseTimer);
    // The timer is the connection's context, so the lambda's use of this ends when the timer is
    // destroyed.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      // A copy: the callback may destroy this timer.
      std::function<void()> fire = fire_;
      if (fire) fire();
    });
    timer_.start(TimerMs(delay_ms, repeating));
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  std::function<void()> fire_;
  QTimer timer_;
};

class SystemClock : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  int64_t monotonicMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::unique_ptr<ClockTimer> startTimer(int64_t delay_ms, bool repeating,
                                         std::function<void()> fire) override {
    return std::make_unique<SystemTimer>(delay_ms, repeating, std::move(fire));
  }
  void singleShot(int64_t delay_ms, QObject* context, std::function<void()> fire) override {
    QTimer::singleShot(TimerMs(delay_ms, false), Qt::PreciseTimer, context, std::move(fire));
  }
};

std::atomic<Clock*> g_installed{nullptr};

}  // namespace

Clock& Clock::current() {
  static SystemClock system;
  Clock* clock = g_installed.load(std::memory_order_acquire);
  return clock ? *clock : system;
}

void Clock::setCurrent(Clock* clock) { g_installed.store(clock, std::memory_order_release); }
