#include "ui/platform/clock.h"

#include <atomic>
#include <chrono>

namespace {

class SystemClock : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  int64_t monotonicMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
