#include "ui/bridge/main_thread_hop.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>
#include <utility>

#include "base/util/log.h"

MainThreadHop::MainThreadHop()
    : wake_type_(static_cast<QEvent::Type>(QEvent::registerEventType())),
      pause_timer_(new QTimer(this)),
      release_timer_(new QTimer(this)),
      clock_([] { return std::chrono::steady_clock::now(); }) {
  spare_wake_ = new QEvent(wake_type_);
  spent_.reserve(kKeepSpent);
  release_timer_->setSingleShot(true);
  release_timer_->setTimerType(Qt::CoarseTimer);
  release_timer_->setInterval(kReleaseQuiet);
  connect(release_timer_, &QTimer::timeout, this, &MainThreadHop::ReleaseSpent);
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
  if (!QCoreApplication::instance()) {
    if (!warned_no_app_.exchange(true))
      ZLOG(qbase::kLogWarning, "main thread hop: no application, call dropped");
    return;
  }
  // Everything that may allocate happens before the lock: a poster that
  // loses its processor while holding the lock holds the GUI thread's next
  // take up too, so the lock covers the queue's own steps only.
  const bool mergeable = item && progress;
  Entry entry{std::move(call), mergeable ? *item : std::string(), mergeable};
  std::function<void()> replaced;  // released after the lock
  bool wake = false;
  QEvent* wake_event = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (item) {
      auto it = mergeable_.find(*item);
      if (progress && it != mergeable_.end()) {
        // The waiting progress keeps its place and runs with the newest
        // value; the one it replaces is never delivered.
        replaced.swap(it->second->call);
        it->second->call = std::move(entry.call);
        return;
      }
      if (it != mergeable_.end()) {
        it->second->merge_key.clear();
        mergeable_.erase(it);
      }
    }
    queue_.push_back(std::move(entry));
    if (mergeable) mergeable_[queue_.back().merge_key] = &queue_.back();
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    } else if (paused_ && !mergeable) {
      // Only progress waits out a pause.
      paused_ = false;
      wake = true;
    }
    if (wake) wake_event = std::exchange(spare_wake_, nullptr);
  }
  // Only the wake-up travels through Qt's queue; the calls stay in ours.
  // The event was made on the GUI thread, so the posting thread allocates
  // nothing: nothing of its arena reaches the GUI thread, and nothing that
  // our (instrumented) code reads there was written here (ThreadSanitizer
  // cannot see the locks of Qt's event queue). Invoking by name is the
  // fallback should the spare ever be missing.
  if (wake_event) {
    QCoreApplication::postEvent(this, wake_event);
  } else if (wake) {
    QMetaObject::invokeMethod(this, "RunTurn", Qt::QueuedConnection);
  }
}

bool MainThreadHop::event(QEvent* event) {
  if (event->type() != wake_type_) return QObject::event(event);
  // The next wake-up, made before this turn can end and let a poster need
  // it; allocated outside the lock.
  QEvent* next = new QEvent(wake_type_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_wake_) std::swap(spare_wake_, next);
  }
  delete next;
  RunTurn();
  return true;
}

void MainThreadHop::BlockPool::Trim(size_t keep) {
  while (count > keep) {
    void* block = free;
    free = *static_cast<void**>(block);
    --count;
    std::allocator<Entry>().deallocate(static_cast<Entry*>(block), block_entries);
  }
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

MainThreadHop::Take MainThreadHop::TakeLocked(bool end_turn_when_empty, bool pause, bool* paused) {
  if (queue_.empty()) {
    if (end_turn_when_empty) *paused = EndTurnLocked(pause);
    return Take::kNone;
  }
  for (size_t n = 0; n < kTakeAtOnce && !queue_.empty(); ++n) {
    Entry& front = queue_.front();
    if (!front.merge_key.empty()) {
      // From now on a progress of this item waits behind the calls queued.
      auto it = mergeable_.find(front.merge_key);
      if (it != mergeable_.end() && it->second == &front) mergeable_.erase(it);
    }
    taken_.push_back(std::move(front));
    queue_.pop_front();
  }
  taken_count_.store(taken_.size(), std::memory_order_relaxed);
  return Take::kTaken;
}

MainThreadHop::Take MainThreadHop::TakeSome(bool end_turn_when_empty, bool pause, bool* paused) {
  // Never waits for a poster: one that lost its processor while holding the
  // lock would hold the event loop for as long as it waits to run again.
  // A few tries, then the caller hands the event loop back and comes again.
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  for (int attempt = 0; !lock.try_lock(); ++attempt) {
    if (attempt == kTakeAttempts) return Take::kBusy;
    std::this_thread::yield();
  }
  return TakeLocked(end_turn_when_empty, pause, paused);
}

bool MainThreadHop::PopTaken(Entry* entry) {
  if (taken_.empty()) return false;
  *entry = std::move(taken_.front());
  taken_.pop_front();
  taken_count_.store(taken_.size(), std::memory_order_relaxed);
  return true;
}

void MainThreadHop::ReleaseSpent() {
  // clear() keeps the capacity.
  spent_.clear();
  // The queue's spare blocks beyond kKeepBlocks go too, unless a poster
  // holds the lock (the GUI thread never waits for one): the next release
  // trims them then.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) blocks_.Trim(kKeepBlocks);
}

void MainThreadHop::RunTurn() {
  // This turn runs what a pause held back; the hop is not quiet.
  pause_timer_->stop();
  release_timer_->stop();
  const auto start = clock_();
  bool ran = false;
  bool ran_progress = false;
  bool paused = false;
  bool emptied = false;  // the turn ended with nothing queued
  for (;;) {
    if (ran && budget_.count() > 0 && clock_() - start >= budget_) {
      // |wake_pending_| stays set while calls wait, so posters add no second
      // wake-up.
      if (!taken_.empty()) {
        QMetaObject::invokeMethod(this, "Yield", Qt::QueuedConnection);
        break;
      }
      std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
      if (lock.owns_lock() && queue_.empty()) {
        paused = EndTurnLocked(ran_progress);
        emptied = true;
        break;
      }
      if (lock.owns_lock()) lock.unlock();
      QMetaObject::invokeMethod(this, "Yield", Qt::QueuedConnection);
      break;
    }
    Entry entry;
    if (!PopTaken(&entry)) {
      const Take take = TakeSome(true, ran_progress, &paused);
      if (take == Take::kNone) {
        emptied = true;
        break;
      }
      if (take == Take::kBusy) {
        QMetaObject::invokeMethod(this, "Yield", Qt::QueuedConnection);
        break;
      }
      continue;
    }
    entry.call();
    ran = true;
    ran_progress = ran_progress || entry.progress;
    spent_.push_back(std::move(entry));
    if (spent_.size() >= kKeepSpent) ReleaseSpent();
  }
  if (emptied && !spent_.empty()) release_timer_->start();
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
  Entry entry;
  bool paused = false;
  for (;;) {
    while (PopTaken(&entry)) {
      entry.call();
      entry = Entry();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (TakeLocked(false, false, &paused) == Take::kNone) break;
  }
  ReleaseSpent();
}

size_t MainThreadHop::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + taken_count_.load(std::memory_order_relaxed);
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
