// The one way from a core, file-service or peer-to-peer thread to the GUI
// thread. A bridge packs what a notification needs into a QVariantMap on its
// own thread and hands a notifier call to Post(); the call runs later on the
// GUI thread, where the notifier posts its fixed name to the default
// NotificationCenter.
//
//   bridge (core thread)                    GUI thread
//   PerformOnMainThread(&LoginCallback::notifyLoginResult, info)
//     -> lock, push_back, unlock            Drain(): lock, take all, unlock,
//     -> wake the receiver once                      run each in order
//
// The hand-over is our own FIFO under a std::mutex (so ThreadSanitizer sees
// every hand-over; Qt's event queue is invisible to it); Qt's queue carries
// only the wake-up, one queued call per empty-to-non-empty change. Post never
// blocks on the GUI thread and never waits for the call to run; calls run in
// the order Post() took them, across all threads.
#ifndef UI_BRIDGE_MAIN_THREAD_HOP_H_
#define UI_BRIDGE_MAIN_THREAD_HOP_H_

#include <QObject>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <mutex>

class MainThreadHop : public QObject {
  Q_OBJECT

 public:
  // The process-wide hop; it lives on the application's thread. The first
  // call makes it: the app (and the test main) call it on the GUI thread
  // right after the QCoreApplication exists, before any core thread posts.
  static MainThreadHop& instance();

  // Queues |call| for the GUI thread. Any thread. Without a
  // QCoreApplication the call is dropped (and logged once).
  void Post(std::function<void()> call);

  // Runs every queued call now. GUI thread only; tests use it to drain
  // without spinning the event loop.
  Q_INVOKABLE void Drain();

  // Calls waiting to run. Any thread.
  size_t Pending();

 private:
  MainThreadHop();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool warned_no_app_ = false;
};

// A notifier class method: posts one fixed name with |user_info|.
using NotifierMethod = void (*)(const QVariantMap& user_info);

// performSelectorOnMainThread:withObject:waitUntilDone:NO for a notifier.
// Any thread; never blocks.
void PerformOnMainThread(NotifierMethod notifier, QVariantMap user_info);
// The same for a notifier that takes no userInfo.
void PerformOnMainThread(void (*notifier)());

#endif  // UI_BRIDGE_MAIN_THREAD_HOP_H_
