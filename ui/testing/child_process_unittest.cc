// A child that someone else reaped is ended for its ChildProcess: the sweep
// of a test's leftovers waits for what it kills, and the number it frees may
// go to any new process, which the object must then leave alone.
#include "ui/testing/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

TEST(ChildProcessTest, AChildReapedBySweepIsEndedAndNeverSignalled) {
  const std::string mark = "ZEM_CHILD_PROCESS_TEST=" + std::to_string(getpid());
  zem_test::ChildProcess child("/bin/sleep", {"30"},
                               {{"ZEM_CHILD_PROCESS_TEST", std::to_string(getpid())}});
  ASSERT_TRUE(child.Start());
  ASSERT_TRUE(child.Running());
  // Found by its entry once it runs the program, killed and waited for.
  ASSERT_TRUE(zem_test::WaitUntil(
      [&] { return zem_test::KillProcessesWithEnvironment(mark) == 1; }, std::chrono::seconds(10)));
  EXPECT_FALSE(child.Running());
  EXPECT_FALSE(child.Signal(SIGTERM));
  EXPECT_EQ(std::optional<int>(-1), child.Wait(std::chrono::milliseconds(0)));
}

}  // namespace
