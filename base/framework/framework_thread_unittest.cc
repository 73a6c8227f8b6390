/*
 * Tests FrameworkThread's life cycle. A RecordingThread subclass captures what its Init and
 * CleanUp hooks observe on the worker thread, and each test checks those captures against the
 * thread's public state across Start, Stop, restart, loop-type selection, delayed tasks and a loop
 * that quits itself.
 */
#include "base/framework/framework_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "base/framework/testing/function_task.h"

namespace qbase {
namespace {

using testing::NewTask;

// Reads the calling thread's name as the system stores it, which may be shorter than the name
// FrameworkThread was given.
std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Stops in its own destructor, so no hook runs on a half-destroyed object.
class RecordingThread : public FrameworkThread {
 public:
  explicit RecordingThread(const char* name) : FrameworkThread(name) {}
  ~RecordingThread() override { Stop(); }

  bool init_saw_loop = false;
  std::string init_name;
  int cleanups = 0;
  bool quit_properly = false;

 protected:
  void Init() override {
    // Init runs on the new thread, so MessageLoop::current() there must already be the loop the
    // thread object reports.
    init_saw_loop = MessageLoop::current() != nullptr && MessageLoop::current() == message_loop();
    init_name = CurrentThreadName();
  }
  void CleanUp() override {
    ++cleanups;
    // Each of the three conditions is read again on every call; quit_properly stays false unless
    // the current thread's record exists, says it quit properly and points back at this object.
    quit_properly = CurrentFrameworkThreadRecord() &&
                    CurrentFrameworkThreadRecord()->quit_properly &&
                    CurrentFrameworkThreadRecord()->thread == this;
  }
};

TEST(FrameworkThreadTest, StartRunsInitAndStopDrainsQueuedTasks) {
  RecordingThread thread("dfs_task_thread");
  EXPECT_FALSE(thread.IsRunning());
  thread.Stop();  // not running: nothing happens
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.init_saw_loop);  // Init ran before Start returned
  EXPECT_EQ(thread.init_name, "dfs_task_thread");
  // A second Start on a running thread is refused rather than creating another loop.
  EXPECT_FALSE(thread.Start());  // already has a loop
  EXPECT_NE(thread.thread_id(), std::thread::id());

  int ran = 0;
  std::thread::id ran_on;
  for (int i = 0; i < 100; ++i) {
    // Non-nestable tasks still run here because they arrive at the outermost run level.
    thread.message_loop()->PostNonNestableTask(NewTask([&] {
      ++ran;
      ran_on = std::this_thread::get_id();
    }));
  }
  // Stop returns only after all 100 queued tasks ran and CleanUp ran once, which is why |ran| can
  // be read without synchronization afterwards.
  thread.Stop();
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(thread.cleanups, 1);
  EXPECT_TRUE(thread.quit_properly);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.message_loop(), nullptr);
  EXPECT_EQ(thread.thread_id(), std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // It can start again after Stop.
  ASSERT_TRUE(thread.Start());
  thread.message_loop()->PostTask(NewTask([&] { ++ran; }));
  thread.Stop();
  EXPECT_EQ(ran, 101);
  EXPECT_EQ(thread.cleanups, 2);
}

TEST(FrameworkThreadTest, LongNameIsShortenedForTheSystem) {
  RecordingThread thread("a_rather_long_thread_name");
  ASSERT_TRUE(thread.Start());
  // The system name keeps 15 characters, since Linux thread names hold at most 16 bytes including
  // the terminator; thread_name() keeps the full string.
  EXPECT_EQ(thread.init_name, "a_rather_long_t");
  EXPECT_EQ(thread.thread_name(), "a_rather_long_thread_name");
}

TEST(FrameworkThreadTest, UnknownLoopTypeFailsToStart) {
  RecordingThread thread("worker");
  // 7 lies within the loop-type table, but no factory is registered for it, so MessageLoop::Create
  // returns null and Start fails.
  EXPECT_FALSE(thread.StartWithLoop(7));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.message_loop(), nullptr);
  ASSERT_TRUE(thread.StartWithLoop(MessageLoop::TYPE_DEFAULT));
  EXPECT_EQ(thread.loop_type(), MessageLoop::TYPE_DEFAULT);
}

// Delayed tasks posted to a running thread fire; one due much later is
// released at Stop without running.
TEST(FrameworkThreadTest, DelayedTasksRunOnTheThread) {
  FrameworkThread thread("delayed");
  ASSERT_TRUE(thread.Start());
  WaitableEvent fired(false, false);
  std::atomic<bool> late_ran{false};
  const TimeTicks start = TimeTicks::Now();
  thread.message_loop()->PostDelayedTask(NewTask([&] { fired.Signal(); }), 20);
  // Due in 600000 ms, far past the test's end, so only its release at Stop can happen.
  thread.message_loop()->PostNonNestableDelayedTask(NewTask([&] { late_ran = true; }), 600000);
  ASSERT_TRUE(fired.TimedWait(TimeDelta::FromSeconds(30)));
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::FromMilliseconds(20));
  thread.Stop();
  EXPECT_FALSE(late_ran);
}

// A thread that quits its own loop can still be stopped and restarted.
TEST(FrameworkThreadTest, SelfQuitThenStop) {
  FrameworkThread thread("selfquit");
  ASSERT_TRUE(thread.Start());
  thread.message_loop()->PostTask(NewTask([] { MessageLoop::current()->Quit(); }));
  // Join waits for the body to end after the self-quit; Stop afterwards must cope with a loop that
  // already left Run.
  thread.Join();  // the body ends by itself
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.Start());
}

}  // namespace
}  // namespace qbase
