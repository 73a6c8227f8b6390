#include "ui/bridge/main_thread_hop.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

#include "base/util/log.h"

MainThreadHop::MainThreadHop()
    : pause_timer_(new QTimer(this)), clock_([] { return std::chrono::steady_clock::now(); }) {
  pause_timer_->setSingleShot(true);
  pause_timer_->setInterval(kProgressPause);
  connect(pause_timer_, &QTimer::timeout, this, &MainThreadHop::EndPause);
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
    queue_.push_back(Entry{std::move(call), std::string(), item && progress});
    if (item && progress) {
      queue_.back().merge_key = *item;
      mergeable_[*item] = &queue_.back();
    }
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    } else if (paused_ && !(item && progress)) {
      // Only progress waits out a pause.
      paused_ = false;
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

bool MainThreadHop::EndTurnLocked(bool pause) {
  // Set under the same lock a poster checks it with: a call queued after
  // this wakes a new turn, or, during a pause, a call that is not progress
  // does.
  if (pause) {
    paused_ = true;
  } else {
    wake_pending_ = false;
  }
  return pause;
}

bool MainThreadHop::PopFront(std::function<void()>* call, bool* progress, bool end_turn_when_empty,
                             bool pause, bool* paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) {
    if (end_turn_when_empty) *paused = EndTurnLocked(pause);
    return false;
  }
  Entry& front = queue_.front();
  if (!front.merge_key.empty()) {
    // From now on a progress of this item waits behind the calls queued.
    auto it = mergeable_.find(front.merge_key);
    if (it != mergeable_.end() && it->second == &front) mergeable_.erase(it);
  }
  *call = std::move(front.call);
  *progress = front.progress;
  queue_.pop_front();
  return true;
}

void MainThreadHop::RunTurn() {
  // This turn runs what a pause held back.
  pause_timer_->stop();
  const auto start = clock_();
  bool ran = false;
  bool ran_progress = false;
  bool paused = false;
  for (;;) {
    if (ran && budget_.count() > 0 && clock_() - start >= budget_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty()) {
        paused = EndTurnLocked(ran_progress);
        break;
      }
      lock.unlock();
      // |wake_pending_| stays set, so posters add no second wake-up.
      QMetaObject::invokeMethod(this, "Yield", Qt::QueuedConnection);
      break;
    }
    std::function<void()> call;
    bool progress = false;
    if (!PopFront(&call, &progress, true, ran_progress, &paused)) break;
    call();
    ran = true;
    ran_progress = ran_progress || progress;
  }
  if (ran) ++turns_;
  if (paused) pause_timer_->start();
}

void MainThreadHop::EndPause() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call that is not progress woke a turn meanwhile.
    if (!paused_) return;
    paused_ = false;
  }
  RunTurn();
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
  bool progress = false;
  bool paused = false;
  while (PopFront(&call, &progress, false, false, &paused)) {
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
