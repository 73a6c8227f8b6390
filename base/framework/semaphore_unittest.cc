/*
 * Checks that an uninitialized semaphore refuses every call, that Init rejects a bad count or a
 * second call, and that Wait blocks until Post supplies the count.
 */
#include "base/framework/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qbase {
namespace {

TEST(SemaphoreTest, InitRules) {
  Semaphore unset;
  EXPECT_FALSE(unset.Wait());
  EXPECT_FALSE(unset.TryWait(1));
  EXPECT_FALSE(unset.Post());

  Semaphore bad;
  EXPECT_FALSE(bad.Init(nullptr, 2, 1));

  Semaphore twice;
  EXPECT_TRUE(twice.Init("a", 2, 5));
  EXPECT_FALSE(twice.Init("a", 1, 5));
  EXPECT_TRUE(twice.TryWait(1));
  EXPECT_TRUE(twice.TryWait(1));
  // The two takes above used up the initial count of 2, so both attempts fail.
  EXPECT_FALSE(twice.TryWait(2));
}

TEST(SemaphoreTest, WaitBlocksUntilPost) {
  Semaphore sem;
  ASSERT_TRUE(sem.Init(nullptr, 0, 1));
  EXPECT_FALSE(sem.TryWait(1));
  ASSERT_TRUE(sem.Post());
  EXPECT_FALSE(sem.TryWait(0));  // 0 attempts never takes the count
  EXPECT_TRUE(sem.TryWait(1));

  std::atomic<int> passed{0};
  std::thread waiter([&] {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(sem.Wait());
      ++passed;
    }
  });
  // Gives the waiter time to block; none may pass before the Post of 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(passed.load(), 0);
  EXPECT_TRUE(sem.Post(3));
  waiter.join();
  EXPECT_EQ(passed.load(), 3);
}

}  // namespace
}  // namespace qbase
