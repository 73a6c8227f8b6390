/*
 * Tests IOMessageLoop both inside a FrameworkThread started with TYPE_IO and standalone on the
 * test thread. It checks cross-thread wake-ups of a loop asleep in libevent, delayed-task order
 * and timing, bulk posting, Quit and re-Run, and dispatch of a caller's own libevent event on the
 * loop's base.
 */
#include "base/framework/io_message_loop.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/framework/framework_thread.h"
#include "base/framework/testing/function_task.h"
#include "base/framework/waitable_event.h"

namespace qbase {
namespace {

using testing::NewTask;

// "Does not hang" bound for waits on the loop thread.
const TimeDelta kGenerous = TimeDelta::FromSeconds(10);

TEST(IOMessageLoopTest, FrameworkThreadRunsAnIOLoop) {
  FrameworkThread thread("io_test");
  ASSERT_TRUE(thread.StartWithLoop(MessageLoop::TYPE_IO));
  ASSERT_NE(nullptr, thread.message_loop());
  EXPECT_EQ(MessageLoop::TYPE_IO, thread.message_loop()->type());

  WaitableEvent done(false, false);
  bool on_loop = false;
  thread.message_loop()->PostTask(NewTask([&] {
    IOMessageLoop* loop = IOMessageLoop::current();
    // Checks on the loop thread that both ways of reaching the I/O loop agree and that the event
    // base exists.
    on_loop = loop && loop == MessageLoop::current()->ToIOMessageLoop() && loop->GetEventBase();
    done.Signal();
  }));
  ASSERT_TRUE(done.TimedWait(kGenerous));
  thread.Stop();
  EXPECT_TRUE(on_loop);
}

// The thread sleeps inside libevent with no socket and no timer; a post from
// another thread must still wake it.
TEST(IOMessageLoopTest, PostWakesLoopBlockedInLibevent) {
  FrameworkThread thread("io_test");
  ASSERT_TRUE(thread.StartWithLoop(MessageLoop::TYPE_IO));
  for (int round = 0; round < 3; ++round) {
    // The pause lets the loop reach its blocking dispatch with nothing armed, so only the wake-up
    // pipe can end the sleep.
    usleep(20 * 1000);  // let it fall asleep in event_base_loop(EVLOOP_ONCE)
    WaitableEvent ran(false, false);
    thread.message_loop()->PostTask(NewTask([&] { ran.Signal(); }));
    ASSERT_TRUE(ran.TimedWait(kGenerous)) << "round " << round;
  }
  thread.Stop();
}

TEST(IOMessageLoopTest, DelayedTasksRunWithoutSocketActivity) {
  FrameworkThread thread("io_test");
  ASSERT_TRUE(thread.StartWithLoop(MessageLoop::TYPE_IO));
  WaitableEvent ran(false, false);
  std::vector<int> order;
  TimeTicks posted = TimeTicks::Now(), first_run;
  thread.message_loop()->PostTask(NewTask([&] {
    posted = TimeTicks::Now();
    MessageLoop* loop = MessageLoop::current();
    // Posted from the loop thread in reverse order; the delayed heap must still run the 30 ms task
    // before the 60 ms one.
    loop->PostDelayedTask(NewTask([&] { order.push_back(2); ran.Signal(); }), 60);
    loop->PostDelayedTask(NewTask([&] { order.push_back(1); first_run = TimeTicks::Now(); }), 30);
  }));
  ASSERT_TRUE(ran.TimedWait(kGenerous));
  thread.Stop();
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  // |posted| is re-read inside the task, so the bound measures from when the delays were actually
  // computed.
  EXPECT_GE((first_run - posted).InMilliseconds(), 30) << "ran before it was due";
}

TEST(IOMessageLoopTest, ManyCrossThreadPostsAllRun) {
  constexpr int kThreads = 4;
  constexpr int kPostsPerThread = 2500;
  FrameworkThread thread("io_test");
  ASSERT_TRUE(thread.StartWithLoop(MessageLoop::TYPE_IO));
  MessageLoop* loop = thread.message_loop();
  // Only the loop thread increments it, and the posters are joined and the loop is stopped before
  // it is read.
  int ran = 0;  // touched only on the loop thread
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsPerThread; ++i) loop->PostTask(NewTask([&] { ++ran; }));
    });
  for (auto& p : posters) p.join();
  thread.Stop();  // runs everything queued before it
  // 4 threads × 2500 posts gives 10000 tasks, none lost by the one-wake-up-per-empty-queue rule.
  EXPECT_EQ(kThreads * kPostsPerThread, ran);
}

// Quit from a task on the loop's own thread leaves Run; the loop can run again.
TEST(IOMessageLoopTest, QuitFromTaskAndRunAgain) {
  // Constructed on the test thread, it becomes that thread's current loop with no FrameworkThread
  // involved.
  IOMessageLoop loop;
  EXPECT_EQ(&loop, IOMessageLoop::current());
  std::vector<int> order;
  loop.PostTask(NewTask([&] { order.push_back(1); }));
  loop.PostTask(NewTask([&] {
    order.push_back(2);
    MessageLoop::current()->Quit();
  }));
  // Quit only marks the level, and the pump quits once DoIdleWork finds nothing left, so task 3
  // runs before Run returns.
  loop.PostTask(NewTask([&] { order.push_back(3); }));  // queued before the quit: still runs
  loop.Run();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);

  loop.PostDelayedTask(NewTask([&] {
    order.push_back(4);
    MessageLoop::current()->Quit();
  }), 5);
  // Works because the pump re-arms keep_running_ when it leaves Run.
  loop.Run();
  EXPECT_EQ(4, order.back());
}

// Socket events registered on the base and tasks share the one thread.
TEST(IOMessageLoopTest, DispatchesEventsRegisteredOnItsBase) {
  IOMessageLoop loop;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  struct Context {
    int reads = 0;
    int fd;
  } context{0, fds[0]};
  event* ev = event_new(loop.GetEventBase(), fds[0], EV_READ | EV_PERSIST,
                        [](evutil_socket_t fd, short, void* arg) {
                          char c;
                          if (read(fd, &c, 1) == 1) ++static_cast<Context*>(arg)->reads;
                          // Quits from inside a libevent callback by marking the level; the loop
                          // leaves once it is idle, without running a nested loop here.
                          if (static_cast<Context*>(arg)->reads == 2) MessageLoop::current()->Quit();
                        },
                        &context);
  ASSERT_EQ(0, event_add(ev, nullptr));
  std::thread writer([&] {
    for (int i = 0; i < 2; ++i) {
      usleep(10 * 1000);
      ASSERT_EQ(1, write(fds[1], "x", 1));
    }
  });
  // If it never fires, it is released unrun when |loop| is destroyed.
  loop.PostDelayedTask(NewTask([] { MessageLoop::current()->Quit(); }), 10000);  // safety net
  loop.Run();
  writer.join();
  EXPECT_EQ(2, context.reads);
  event_free(ev);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace qbase
