// The one way from a core, file-service or peer-to-peer thread to the GUI
// thread. A bridge packs what a notification needs into a QVariantMap on its
// own thread and hands a notifier call to Post(); the call runs later on the
// GUI thread, where the notifier posts its fixed name to the default
// NotificationCenter.
//
//   bridge (core thread)                    GUI thread
//   PerformOnMainThread(&LoginCallback::notifyLoginResult, info)
//     -> lock, push_back, unlock            RunTurn(): try the lock, take up
//     -> wake the receiver once                        to kTakeAtOnce, unlock,
//                                                      run them one by one;
//                                                      again until the turn's
//                                                      budget is spent or none
//                                                      is left
//
// The hand-over is our own FIFO under a std::mutex (so ThreadSanitizer sees
// every hand-over; Qt's event queue is invisible to it); Qt's queue carries
// only the wake-up, one queued call at a time. Post never blocks on the GUI
// thread and never waits for the call to run; calls run in the order Post()
// took them, across all threads. The GUI thread never waits for a poster
// either: a poster holds the lock only for the queue's own steps (the call
// is built before), and when the lock is held anyway (a poster that lost its
// processor in there) the turn hands the event loop back and comes again.
//
// Bursts: one event-loop turn runs queued calls for at most kTurnBudget
// (the call that crosses it finishes; none is cut short), then leaves one
// whole pass of the event loop to what came due meanwhile (painting, input,
// timers) before the next turn goes on, in order.
//
// Spent calls: a call's closure and its userInfo were allocated by its
// poster, and glibc frees a block under the lock of the arena it came from,
// the poster's. A core thread posting a burst takes that lock for nearly
// every allocation, and the lock never spins: each free that met it put the
// GUI thread to sleep until the poster's next unlock woke it, and the blocks
// freed went on to the GUI thread's own text layout and painting, whose
// reallocs met the same lock (a paint after a turn slept 567 times, 11 ms,
// while a burst was posted). So the GUI thread keeps the calls it ran, in
// order, and destroys them once the hop has been quiet for kReleaseQuiet
// (the queue ran empty and no turn ran since: the burst is over; a queue
// that runs empty for a moment, as at a burst's start when the GUI thread
// catches up with its poster, is not enough), or when kKeepSpent of them
// wait. A call's captures are released on the GUI thread as before, only
// later.
//
// Transfer progress: a progress call posted for an item (a file-service task,
// a peer-to-peer handle) while an earlier progress call of that item still
// waits replaces the waiting one's work in place: the item's newest value runs
// once, where the first one waited. Any other call about the item (start,
// finish, failure) is queued as usual and ends the merging, so a progress
// posted after it waits behind it. Once the GUI thread has taken the waiting
// one out of the queue, a newer progress queues behind it.
//
// Progress pace: after a turn that ran progress (a transfer's, or the
// history search's), progress posted meanwhile waits up to kProgressPause
// for the next turn instead of waking the GUI thread, so a transfer wakes it
// about once a frame, not once per chunk (an upload reports every 64 KiB,
// and each wake-up cost the uploading thread more than the report itself).
// Any other call wakes the GUI thread at once, and runs behind the waiting
// progress, in order.
#ifndef UI_BRIDGE_MAIN_THREAD_HOP_H_
#define UI_BRIDGE_MAIN_THREAD_HOP_H_

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

class MainThreadHop : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // How long one event-loop turn runs queued calls before it yields: a
  // quarter of a 60 Hz frame. The pass after a turn also paints what the
  // turn changed (a few milliseconds for a window of rows rewritten by a
  // burst), and a turn of half a frame with that paint held the GUI thread
  // 12-15 ms between two ticks of a 1 ms timer.
  static constexpr std::chrono::milliseconds kTurnBudget{4};
  // How long progress posted after a turn that ran progress may wait for
  // the next turn: one 60 Hz frame.
  static constexpr std::chrono::milliseconds kProgressPause{16};
  // How long the hop stays quiet before the calls it ran are destroyed.
  static constexpr std::chrono::milliseconds kReleaseQuiet{20};

  // The process-wide hop; it lives on the application's thread. The first
  // call makes it: the app (and the test main) call it on the GUI thread
  // right after the QCoreApplication exists, before any core thread posts.
  static MainThreadHop& instance();

  // Queues |call| for the GUI thread. Any thread. Without a
  // QCoreApplication the call is dropped (and logged once).
  void Post(std::function<void()> call);

  // Queues |call| about |item| (a key naming one transfer; callers prefix
  // it with their kind of item so two kinds never share a key). Any thread.
  // A |progress| call merges into the item's waiting progress call, as the
  // header's comment says; any other call ends the merging.
  void PostForItem(const std::string& item, bool progress, std::function<void()> call);

  // Runs every queued call now, with no budget. GUI thread only; tests use
  // it to drain without spinning the event loop.
  void Drain();

  // Calls waiting to run. Any thread.
  size_t Pending();

  // GUI thread only, while nothing is queued: the time source of the turn's
  // budget (tests step a fake one), and the budget itself (the benchmark's
  // baseline runs a burst in one turn with zero, "no budget").
  void SetClockForTesting(Clock clock);
  void SetTurnBudgetForTesting(std::chrono::nanoseconds budget);

  // Event-loop turns that ran at least one call since the start. GUI thread.
  uint64_t turns() const { return turns_; }

 private:
  struct Entry {
    std::function<void()> call;
    std::string merge_key;  // set while later progress may merge into it
    bool progress = false;
  };

  MainThreadHop();
  void Enqueue(const std::string* item, bool progress, std::function<void()> call);

  // How many calls the GUI thread takes from the queue in one hand-over, and
  // how often it tries the lock before it hands the event loop back.
  static constexpr size_t kTakeAtOnce = 64;
  static constexpr int kTakeAttempts = 3;
  // How many calls that ran may wait to be destroyed: what a burst's first
  // turns run while its poster may still be posting (a notifier's call with
  // its userInfo keeps a few hundred bytes).
  static constexpr size_t kKeepSpent = 4096;
  enum class Take { kTaken, kNone, kBusy };
  // Under |mutex_|: moves up to kTakeAtOnce calls to |taken_| (kTaken).
  // When none is queued (kNone) and |end_turn_when_empty|, the turn ends:
  // the next Post wakes a new turn, or with |pause| (set in |*paused|) the
  // next call that is not progress does, and the pause timer runs the turn
  // otherwise.
  Take TakeLocked(bool end_turn_when_empty, bool pause, bool* paused);
  // The same without waiting for the lock: kBusy when a poster holds it.
  Take TakeSome(bool end_turn_when_empty, bool pause, bool* paused);
  // The oldest taken call; false when none.
  bool PopTaken(Entry* entry);
  // Destroys the spent calls, oldest first, and trims the queue's spare
  // blocks. GUI thread.
  void ReleaseSpent();
  // Ends a turn whose queue ran empty; true when it starts a pause. Under
  // |mutex_|.
  bool EndTurnLocked(bool pause);

  // Qt delivers the wake-up event here (GUI thread).
  bool event(QEvent* event) override;
  // The queued wake-up: one turn's worth of calls.
  Q_INVOKABLE void RunTurn();
  // Between two turns of a burst: queues the next turn one pass later.
  Q_INVOKABLE void Yield();
  // The pause timer: runs the turn the pause held back, unless a call that
  // is not progress woke one meanwhile.
  void EndPause();

  // The queue's blocks of entries. A block a poster allocated and the GUI
  // thread emptied would be freed into the poster's arena (see "Spent
  // calls"), so it waits here for the next push_back instead; blocks beyond
  // kKeepBlocks are freed with the spent calls. Under |mutex_| (the queue's
  // own steps), through the queue's allocator.
  struct BlockPool {
    void* free = nullptr;  // linked through each block's first word
    size_t count = 0;
    size_t block_entries = 0;  // the queue's block size, in entries
    void Trim(size_t keep);
  };
  static constexpr size_t kKeepBlocks = 256;
  template <typename T>
  struct PoolAllocator {
    using value_type = T;
    BlockPool* pool;
    explicit PoolAllocator(BlockPool* p) : pool(p) {}
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}
    T* allocate(size_t n) {
      if constexpr (std::is_same_v<T, Entry>) {
        if (n == pool->block_entries && pool->free) {
          void* block = pool->free;
          pool->free = *static_cast<void**>(block);
          --pool->count;
          return static_cast<T*>(block);
        }
        if (pool->block_entries == 0) pool->block_entries = n;
      }
      return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
      if constexpr (std::is_same_v<T, Entry>) {
        if (n == pool->block_entries) {
          *reinterpret_cast<void**>(p) = pool->free;
          pool->free = p;
          ++pool->count;
          return;
        }
      }
      std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const PoolAllocator& a, const PoolAllocator& b) {
      return a.pool == b.pool;
    }
  };

  std::mutex mutex_;
  BlockPool blocks_;
  // References stay valid across push_back/pop_front.
  std::deque<Entry, PoolAllocator<Entry>> queue_{PoolAllocator<Entry>(&blocks_)};
  // item -> its waiting progress entry in |queue_|.
  std::unordered_map<std::string, Entry*> mergeable_;
  bool wake_pending_ = false;  // a RunTurn is queued or running, or a pause holds it
  bool paused_ = false;        // the pending turn waits for the pause timer
  std::atomic<bool> warned_no_app_{false};
  // The wake-up event a poster hands to Qt's queue. The GUI thread makes it
  // before a poster needs it, and Qt deletes it there after delivery, so a
  // poster allocates nothing the GUI thread frees (see "Spent calls"). One
  // wake-up at most is in flight, and its delivery makes the next.
  QEvent* spare_wake_ = nullptr;
  const QEvent::Type wake_type_;

  // GUI thread only: calls taken from |queue_| in one hand-over, run in
  // order before the next take. Taken progress no longer merges: a newer
  // one of its item queues behind it. |taken_count_| is its size for
  // Pending() (any thread).
  std::deque<Entry> taken_;
  std::atomic<size_t> taken_count_{0};
  // GUI thread only: calls that ran, destroyed by ReleaseSpent(). Its
  // capacity is reserved once, so keeping them allocates nothing.
  std::vector<Entry> spent_;
  QTimer* pause_timer_;
  QTimer* release_timer_;  // runs ReleaseSpent() once the hop is quiet
  Clock clock_;
  std::chrono::nanoseconds budget_ = kTurnBudget;
  uint64_t turns_ = 0;
};

// A notifier class method: posts one fixed name with |user_info|.
using NotifierMethod = void (*)(const QVariantMap& user_info);

// performSelectorOnMainThread:withObject:waitUntilDone:NO for a notifier.
// Any thread; never blocks.
void PerformOnMainThread(NotifierMethod notifier, QVariantMap user_info);
// The same for a notifier that takes no userInfo.
void PerformOnMainThread(void (*notifier)());
// The same for an event of one transfer |item| (start, finish, failure...):
// never merged, and it ends the merging of the item's waiting progress.
void PerformItemEventOnMainThread(const std::string& item, NotifierMethod notifier,
                                  QVariantMap user_info);
// A progress notification of |item|: merged into the item's waiting one, if
// any (the newest value wins).
void PerformProgressOnMainThread(const std::string& item, NotifierMethod notifier,
                                 QVariantMap user_info);

#endif  // UI_BRIDGE_MAIN_THREAD_HOP_H_
