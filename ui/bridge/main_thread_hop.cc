#include "ui/bridge/main_thread_hop.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

#include "base/util/log.h"

MainThreadHop::MainThreadHop() {
  if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
}

MainThreadHop& MainThreadHop::instance() {
  static MainThreadHop* hop = new MainThreadHop();
  return *hop;
}

void MainThreadHop::Post(std::function<void()> call) {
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
    queue_.push_back(std::move(call));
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
  if (wake) QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void MainThreadHop::Drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  // A call may post again: that lands in the fresh queue and wakes a later
  // Drain, after this batch.
  for (auto& call : batch) call();
}

size_t MainThreadHop::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void PerformOnMainThread(NotifierMethod notifier, QVariantMap user_info) {
  MainThreadHop::instance().Post(
      [notifier, info = std::move(user_info)] { notifier(info); });
}

void PerformOnMainThread(void (*notifier)()) {
  MainThreadHop::instance().Post([notifier] { notifier(); });
}
