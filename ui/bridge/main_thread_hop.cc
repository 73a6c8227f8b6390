#include "ui/bridge/main_thread_hop.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

#include "base/util/log.h"

MainThreadHop::MainThreadHop() : clock_([] { return std::chrono::steady_clock::now(); }) {
  if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
}

MainThreadHop& MainThreadHop::instance() {
  static MainThreadHop* hop = new MainThreadHop();
  return *hop;
}

void MainThreadHop::Post(std::function<void()> call) { Enqueue(nullptr, false, std::move(call)); }

void MainThreadHop::PostForItem(const std::string& item, bool progress,
                                std::function<void()> call) {
  Enqueue(&item, progress, std::move(call));
}

void MainThreadHop::Enqueue(const std::string* item, bool progress, std::function<void()> call) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!QCoreApplication::instance()) {
      if (!warned_no_app_) {
        warned_no_app_ = true;
        ZLOG(qbase::kLogWarning, "main thread hop: no application, call dropped");
      }
      return;
    }
    if (item) {
      auto it = mergeable_.find(*item);
      if (progress && it != mergeable_.end()) {
        // The waiting progress keeps its place and runs with the newest
        // value; the one it replaces is never delivered.
        it->second->call = std::move(call);
        return;
      }
      if (it != mergeable_.end()) {
        it->second->merge_key.clear();
        mergeable_.erase(it);
      }
    }
    queue_.push_back(Entry{std::move(call), std::string()});
    if (item && progress) {
      queue_.back().merge_key = *item;
      mergeable_[*item] = &queue_.back();
    }
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    }
  }
  // Only the wake-up travels through Qt's queue; the calls stay in ours.
  // Invoked by name, so the posting thread allocates nothing that our
  // (instrumented) code reads on the GUI thread: ThreadSanitizer cannot see
  // the locks of Qt's event queue, and a functor slot object made here would
  // be reported as a race when the GUI thread reads it.
  if (wake) QMetaObject::invokeMethod(this, "RunTurn", Qt::QueuedConnection);
}

bool MainThreadHop::PopFront(std::function<void()>* call, bool end_turn_when_empty) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) {
    // Cleared under the same lock a poster checks it with: a call queued
    // after this wakes a new turn.
    if (end_turn_when_empty) wake_pending_ = false;
    return false;
  }
  Entry& front = queue_.front();
  if (!front.merge_key.empty()) {
    // From now on a progress of this item waits behind the calls queued.
    auto it = mergeable_.find(front.merge_key);
    if (it != mergeable_.end() && it->second == &front) mergeable_.erase(it);
  }
  *call = std::move(front.call);
  queue_.pop_front();
  return true;
}

void MainThreadHop::RunTurn() {
  const auto start = clock_();
  bool ran = false;
  for (;;) {
    if (ran && budget_.count() > 0 && clock_() - start >= budget_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty()) {
        wake_pending_ = false;
        break;
      }
      lock.unlock();
      // |wake_pending_| stays set, so posters add no second wake-up.
      QMetaObject::invokeMethod(this, "Yield", Qt::QueuedConnection);
      break;
    }
    std::function<void()> call;
    if (!PopFront(&call, true)) break;
    call();
    ran = true;
  }
  if (ran) ++turns_;
}

void MainThreadHop::Yield() {
  // The event loop looks for due timers, input and paint requests once per
  // pass, before it runs the pass's posted events. A turn queued straight
  // from the last one would run first in the next pass, and what became due
  // during the last turn would wait for the pass after: two turns in a row.
  // This empty pass lets all of it run before the next turn.
  QMetaObject::invokeMethod(this, "RunTurn", Qt::QueuedConnection);
}

void MainThreadHop::Drain() {
  // A call may post again: that lands behind the calls already queued and
  // runs in this same drain.
  std::function<void()> call;
  while (PopFront(&call, false)) {
    call();
    call = nullptr;
  }
}

size_t MainThreadHop::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void MainThreadHop::SetClockForTesting(Clock clock) { clock_ = std::move(clock); }

void MainThreadHop::SetTurnBudgetForTesting(std::chrono::nanoseconds budget) { budget_ = budget; }

void PerformOnMainThread(NotifierMethod notifier, QVariantMap user_info) {
  MainThreadHop::instance().Post(
      [notifier, info = std::move(user_info)] { notifier(info); });
}

void PerformOnMainThread(void (*notifier)()) {
  MainThreadHop::instance().Post([notifier] { notifier(); });
}

void PerformItemEventOnMainThread(const std::string& item, NotifierMethod notifier,
                                  QVariantMap user_info) {
  MainThreadHop::instance().PostForItem(
      item, false, [notifier, info = std::move(user_info)] { notifier(info); });
}

void PerformProgressOnMainThread(const std::string& item, NotifierMethod notifier,
                                 QVariantMap user_info) {
  MainThreadHop::instance().PostForItem(
      item, true, [notifier, info = std::move(user_info)] { notifier(info); });
}
