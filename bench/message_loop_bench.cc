// Cross-thread posting into a FrameworkThread's message loop, measured beside
// a plain mutex + condition-variable queue served by one worker thread.
//
//   The plain queue runs twice: with std::function items (no allocation for
//   small captures) and with the same heap tasks the message loop carries.
//
//   *_Throughput: one poster sends a batch of tasks, then waits for the last
//                 one to run; items/s is tasks per second.
//   *_Latency:    post one task and spin until it has run; time per
//                 iteration is post-to-run latency, including the wake-up of
//                 the sleeping worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/framework/framework_thread.h"
#include "base/framework/message_loop.h"
#include "base/framework/task.h"

namespace {

constexpr int kBatch = 1000;

class CountTask : public qbase::Task {
 public:
  explicit CountTask(std::atomic<int>* counter) : counter_(counter) {}
  ~CountTask() override = default;  // public: the baseline owns it directly
  void Run() override { counter_->fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int>* counter_;
};


// The baseline: a deque guarded by one mutex and one condition variable,
// served by one worker. Items are std::function (no allocation for small
// captures) or heap tasks owned by the queue, like the message loop's.
template <class Item>
class PlainQueueThread {
 public:
  PlainQueueThread() : worker_([this] { Loop(); }) {}
  ~PlainQueueThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_one();
    worker_.join();
  }

  void Post(Item item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(item));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      RunItem(item);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  static void RunItem(std::function<void()>& fn) { fn(); }
  static void RunItem(std::unique_ptr<CountTask>& task) { task->Run(); }

  std::deque<Item> queue_;
  bool quit_ = false;
  std::thread worker_;
};

using FunctionQueue = PlainQueueThread<std::function<void()>>;
using HeapTaskQueue = PlainQueueThread<std::unique_ptr<CountTask>>;

// The counter each task bumps, alone on its cache line. Left on the
// poster's stack beside its own locals it would share a line with them at
// some stack offsets (they change from process to process), and every bump
// would pull that line away from the posting loop.
struct alignas(64) CounterLine {
  std::atomic<int> value{0};
};

// The machine is shared; the fastest repetition is the least disturbed one.
double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void WaitFor(const std::atomic<int>& counter, int value) {
  while (counter.load(std::memory_order_acquire) < value) std::this_thread::yield();
}

void BM_MessageLoop_Throughput(benchmark::State& state) {
  qbase::FrameworkThread thread("bench_loop");
  thread.Start();
  qbase::MessageLoop* loop = thread.message_loop();
  CounterLine line;
  std::atomic<int>& counter = line.value;
  int expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) loop->PostTask(new CountTask(&counter));
    expected += kBatch;
    WaitFor(counter, expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  thread.Stop();
}
BENCHMARK(BM_MessageLoop_Throughput)->UseRealTime()->ComputeStatistics("min", MinOf);

void BM_PlainQueue_Throughput(benchmark::State& state) {
  FunctionQueue thread;
  CounterLine line;
  std::atomic<int>& counter = line.value;
  int expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      thread.Post([&counter] { counter.fetch_add(1, std::memory_order_release); });
    expected += kBatch;
    WaitFor(counter, expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainQueue_Throughput)->UseRealTime()->ComputeStatistics("min", MinOf);

void BM_PlainQueueHeapTasks_Throughput(benchmark::State& state) {
  HeapTaskQueue thread;
  CounterLine line;
  std::atomic<int>& counter = line.value;
  int expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) thread.Post(std::make_unique<CountTask>(&counter));
    expected += kBatch;
    WaitFor(counter, expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainQueueHeapTasks_Throughput)->UseRealTime()->ComputeStatistics("min", MinOf);

void BM_MessageLoop_Latency(benchmark::State& state) {
  qbase::FrameworkThread thread("bench_loop");
  thread.Start();
  qbase::MessageLoop* loop = thread.message_loop();
  CounterLine line;
  std::atomic<int>& counter = line.value;
  int expected = 0;
  for (auto _ : state) {
    loop->PostTask(new CountTask(&counter));
    WaitFor(counter, ++expected);
  }
  thread.Stop();
}
BENCHMARK(BM_MessageLoop_Latency)->UseRealTime()->ComputeStatistics("min", MinOf);

void BM_PlainQueue_Latency(benchmark::State& state) {
  FunctionQueue thread;
  CounterLine line;
  std::atomic<int>& counter = line.value;
  int expected = 0;
  for (auto _ : state) {
    thread.Post([&counter] { counter.fetch_add(1, std::memory_order_release); });
    WaitFor(counter, ++expected);
  }
}
BENCHMARK(BM_PlainQueue_Latency)->UseRealTime()->ComputeStatistics("min", MinOf);

void BM_PlainQueueHeapTasks_Latency(benchmark::State& state) {
  HeapTaskQueue thread;
  CounterLine line;
  std::atomic<int>& counter = line.value;
  int expected = 0;
  for (auto _ : state) {
    thread.Post(std::make_unique<CountTask>(&counter));
    WaitFor(counter, ++expected);
  }
}
BENCHMARK(BM_PlainQueueHeapTasks_Latency)->UseRealTime()->ComputeStatistics("min", MinOf);

}  // namespace
