// A plain joinable thread that runs a virtual body.
#ifndef BASE_FRAMEWORK_THREAD_H_
#define BASE_FRAMEWORK_THREAD_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace qbase {

// Wraps one OS thread. Create starts it and calls Run on it; Join waits for
// it once. The destructor joins a thread still set, but by then a subclass's
// part is already gone: a subclass whose Run uses its own members must join
// (or stop) in its own destructor.
class Thread {
 public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread; false when it could not be created or already runs.
  bool Create();
  // Waits for the thread to end; does nothing when none was created.
  void Join();

  // Identity of the running thread; default-constructed when not running.
  std::thread::id thread_id() const { return thread_id_.load(std::memory_order_acquire); }
  bool has_handle() const { return handle_.joinable(); }

  // Sleeps |ms| milliseconds, resuming after interruptions.
  static void Sleep(int64_t ms);
  // Gives up the processor.
  static void YieldThread();

 protected:
  // The thread body.
  virtual void Run() {}

  void set_thread_id(std::thread::id id) { thread_id_.store(id, std::memory_order_release); }

 private:
  std::atomic<std::thread::id> thread_id_{};
  std::thread handle_;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_THREAD_H_
