#include "base/framework/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/framework/testing/fake_clock.h"
#include "base/framework/testing/function_task.h"
#include "base/framework/waitable_event.h"

namespace qbase {
namespace {

using testing::FunctionTask;
using testing::NewTask;

using testing::FakeClock;

TEST(MessageLoopTest, CurrentAndImmediateOrder) {
  EXPECT_EQ(MessageLoop::current(), nullptr);
  std::string order;
  {
    MessageLoop loop;
    EXPECT_EQ(MessageLoop::current(), &loop);
    EXPECT_EQ(loop.ToIOMessageLoop(), nullptr);
    loop.Quit();  // not running: nothing happens
    loop.PostTask(NewTask([&] { order += 'a'; }));
    loop.PostDelayedTask(NewTask([&] { order += 'b'; }), 0);   // immediate
    loop.PostDelayedTask(NewTask([&] { order += 'c'; }), -5);  // immediate
    loop.PostNonNestableTask(NewTask([&] { order += 'd'; }));
    loop.PostNonNestableDelayedTask(NewTask([&] { order += 'e'; }), 0);
    loop.RunAllPending();
  }
  EXPECT_EQ(order, "abcde");
  EXPECT_EQ(MessageLoop::current(), nullptr);
}

TEST(MessageLoopTest, EqualRunTimesRunFirstPostedFirst) {
  FakeClock clock;
  std::string order;
  MessageLoop loop;
  loop.PostDelayedTask(NewTask([&] { order += '1'; }), 10);
  loop.PostDelayedTask(NewTask([&] { order += 'y'; }), 5);
  loop.PostNonNestableDelayedTask(NewTask([&] { order += '2'; }), 10);
  loop.PostDelayedTask(NewTask([&] { order += 'z'; }), 100);
  loop.PostDelayedTask(NewTask([&] { order += '3'; }), 10);
  loop.RunAllPending();
  EXPECT_EQ(order, "");  // nothing due yet
  clock.AdvanceMs(10);
  loop.RunAllPending();
  EXPECT_EQ(order, "y123");
  // A task posted later with the same run time still runs after them.
  loop.PostDelayedTask(NewTask([&] { order += '4'; }), 90);
  loop.PostDelayedTask(NewTask([&] { order += '5'; }), 90);
  clock.AdvanceMs(90);
  loop.RunAllPending();
  EXPECT_EQ(order, "y123z45");
}

// Quit runs the rest of the immediate work and every due delayed task, then
// returns; a delayed task due later is released unrun with the loop.
TEST(MessageLoopTest, QuitRunsDueWorkOnly) {
  FakeClock clock;
  std::string order;
  bool later_released = false;
  {
    MessageLoop loop;
    loop.PostDelayedTask(NewTask([&] { order += 'd'; }), 5);
    loop.PostDelayedTask(
        new FunctionTask([&] { order += 'L'; }, [&] { later_released = true; }), 1000);
    clock.AdvanceMs(10);
    loop.PostTask(NewTask([&] {
      order += 'q';
      MessageLoop::current()->Quit();
      MessageLoop::current()->PostTask(NewTask([&] { order += 'a'; }));
    }));
    loop.PostTask(NewTask([&] { order += 'b'; }));
    loop.Run();
    EXPECT_FALSE(later_released);
  }
  EXPECT_EQ(order.size(), 4u);
  for (char c : std::string("qabd")) EXPECT_NE(order.find(c), std::string::npos) << c;
  EXPECT_EQ(order.find('L'), std::string::npos);
  EXPECT_TRUE(later_released);
}

TEST(MessageLoopTest, NonNestableTaskWaitsForOuterLevel) {
  std::string order;
  MessageLoop loop;
  loop.PostTask(NewTask([&] {
    MessageLoop* l = MessageLoop::current();
    l->PostNonNestableTask(NewTask([&] { order += 'N'; }));
    l->PostTask(NewTask([&] {
      order += 'n';
      EXPECT_TRUE(MessageLoop::current()->IsNested());
    }));
    // Nested tasks stay disallowed until the task opts in.
    l->RunAllPending();
    order += '|';
    l->SetNestableTasksAllowed(true);
    l->RunAllPending();
    order += 'o';
  }));
  loop.RunAllPending();
  EXPECT_EQ(order, "|noN");
  EXPECT_FALSE(loop.IsNested());
}

// Destroying the loop releases every queued task without running it,
// including tasks posted by the destructors of released tasks.
TEST(MessageLoopTest, DestructionReleasesEveryTaskUnrun) {
  int ran = 0;
  int released = 0;
  auto loop = std::make_unique<MessageLoop>();
  MessageLoop* l = loop.get();
  std::function<void(int)> post_chain = [&](int left) {
    l->PostTask(new FunctionTask([&] { ++ran; }, [&, left] {
      ++released;
      if (left > 0) post_chain(left - 1);
    }));
  };
  // One delayed task already sits in the delayed queue.
  l->PostTask(NewTask([&] {
    l->PostDelayedTask(new FunctionTask([&] { ++ran; }, [&] { ++released; }), 70);
  }));
  l->RunAllPending();
  post_chain(5);
  l->PostDelayedTask(new FunctionTask([&] { ++ran; }, [&] { ++released; }), 50);
  l->PostNonNestableDelayedTask(new FunctionTask([&] { ++ran; }, [&] { ++released; }), 60);
  l->PostNonNestableTask(new FunctionTask([&] { ++ran; }, [&] { ++released; }));
  loop.reset();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(released, 6 + 3 + 1);
}

// A pump that counts its wake-ups.
class CountingPump : public DefaultMessagePump {
 public:
  void ScheduleWork() override {
    ++wakeups;
    DefaultMessagePump::ScheduleWork();
  }
  std::atomic<int> wakeups{0};
};

class CountingLoop : public MessageLoop {
 public:
  explicit CountingLoop(CountingPump* pump) : MessageLoop(TYPE_DEFAULT, pump) {}
};

TEST(MessageLoopTest, PumpWokenOncePerEmptyToNonEmptyTransition) {
  scoped_refptr<CountingPump> pump(new CountingPump);
  WaitableEvent loop_ready(true, false), gate_entered(true, false), gate(true, false),
      batch_done(true, false), single_done(true, false);
  MessageLoop* loop = nullptr;
  std::thread owner([&] {
    CountingLoop l(pump.get());
    loop = &l;
    loop_ready.Signal();
    l.Run();
  });
  loop_ready.Wait();

  loop->PostTask(NewTask([&] {
    gate_entered.Signal();
    gate.Wait();
  }));
  gate_entered.Wait();  // the loop has taken the gate task: incoming is empty
  const int before_batch = pump->wakeups;
  constexpr int kBatch = 50;
  std::atomic<int> ran{0};
  for (int i = 0; i < kBatch; ++i) {
    loop->PostTask(NewTask([&] {
      if (++ran == kBatch) batch_done.Signal();
    }));
  }
  EXPECT_EQ(pump->wakeups - before_batch, 1);
  gate.Signal();
  batch_done.Wait();

  // The loop now sleeps without limit; one post wakes it once.
  const int before_single = pump->wakeups;
  loop->PostTask(NewTask([&] { single_done.Signal(); }));
  single_done.Wait();
  EXPECT_EQ(pump->wakeups - before_single, 1);

  loop->PostTask(NewTask([] { MessageLoop::current()->Quit(); }));
  owner.join();
}

// A task carrying |N| bytes of its poster's pattern: two live tasks in one
// recycled block would break it.
template <size_t N>
class PatternTask : public Task {
 public:
  PatternTask(unsigned char pattern, std::function<void(bool intact)> done)
      : pattern_(pattern), done_(std::move(done)) {
    for (unsigned char& b : bytes_) b = pattern;
  }
  void Run() override {
    bool intact = true;
    for (unsigned char b : bytes_) intact &= b == pattern_;
    done_(intact);
  }

 private:
  ~PatternTask() override = default;
  unsigned char pattern_;
  std::function<void(bool)> done_;
  unsigned char bytes_[N];
};

// Tasks of several sizes (small, mid, beyond the recycled sizes) posted
// from several threads all run intact, each poster's in its order; the
// posters then exit, leaving their spare blocks for the next round.
TEST(MessageLoopTest, CrossThreadPostsKeepPerPosterOrder) {
  constexpr int kPosters = 4, kEach = 2000;
  MessageLoop loop;
  for (int round = 0; round < 2; ++round) {
    std::vector<int> last(kPosters, -1);
    int total = 0;
    bool in_order = true, intact = true;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          auto done = [&, p, i](bool ok) {
            intact &= ok;
            in_order &= (last[p] == i - 1);
            last[p] = i;
            if (++total == kPosters * kEach) MessageLoop::current()->Quit();
          };
          const unsigned char pattern = static_cast<unsigned char>(p * 37 + i);
          switch (i % 4) {
            case 0: loop.PostTask(NewTask([done] { done(true); })); break;
            case 1: loop.PostTask(new PatternTask<8>(pattern, done)); break;
            case 2: loop.PostTask(new PatternTask<150>(pattern, done)); break;
            default: loop.PostTask(new PatternTask<400>(pattern, done)); break;
          }
        }
      });
    }
    loop.Run();
    for (auto& t : posters) t.join();
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(intact);
    EXPECT_EQ(total, kPosters * kEach);
  }
}

TEST(MessageLoopTest, ObserversAreNotified) {
  struct Observer : MessageLoop::TaskObserver, MessageLoop::DestructionObserver {
    void WillProcessTask() override { log += '<'; }
    void DidProcessTask() override { log += '>'; }
    void WillDestroyCurrentMessageLoop() override { log += 'x'; }
    std::string log;
  } obs;
  {
    MessageLoop loop;
    loop.AddTaskObserver(&obs);
    loop.AddTaskObserver(&obs);  // added once
    loop.AddDestructionObserver(&obs);
    loop.PostTask(NewTask([&] { obs.log += 't'; }));
    loop.PostTask(NewTask([&] { MessageLoop::current()->RemoveTaskObserver(&obs); }));
    loop.PostTask(NewTask([&] { obs.log += 'u'; }));
    loop.RunAllPending();
  }
  // Removed while notifying: it misses the rest of that task.
  EXPECT_EQ(obs.log, "<t><ux");
}

TEST(MessageLoopTest, ThrowingTaskLeavesLoopUsable) {
  MessageLoop loop;
  std::string order;
  loop.PostTask(NewTask([] { throw std::runtime_error("boom"); }));
  loop.PostTask(NewTask([&] { order += 'a'; }));
  EXPECT_THROW(loop.RunAllPending(), std::runtime_error);
  EXPECT_FALSE(loop.IsNested());
  loop.RunAllPending();
  EXPECT_EQ(order, "a");
}

TEST(MessageLoopTest, UnknownLoopTypeIsRefused) {
  EXPECT_EQ(MessageLoop::Create(7), nullptr);
  EXPECT_EQ(MessageLoop::Create(-1), nullptr);
  std::unique_ptr<MessageLoop> loop(MessageLoop::Create(MessageLoop::TYPE_DEFAULT));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->type(), MessageLoop::TYPE_DEFAULT);
}

}  // namespace
}  // namespace qbase
