// The sweep of a test's leftovers: a child that it reaped is ended for its
// ChildProcess (the number it frees may go to any new process, which the
// object must then leave alone), and a daemon forked while it runs is ended
// too. A test run again in a child runs there whatever shard its binary
// runs as.
#include "ui/testing/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "biz/core/testing/test_util.h"
#include "ui/testing/test_in_child.h"

namespace {

// Whether process |pid| runs with |entry| in its environment (read from
// /proc, as the sweep reads it).
bool Carries(pid_t pid, const std::string& entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return (std::string(1, '\0') + text.str()).find(std::string(1, '\0') + entry + '\0') !=
         std::string::npos;
}

// Whether |pid| has ended (gone, or a zombie its parent has not reaped).
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Starts "sleep 30" with only |entry| in its environment as a daemon: its
// parent ends at once, so it is nobody's child here. Returns its pid once
// it runs the program (the sweep reads the environment it was started
// with), or -1.
pid_t StartDaemon(const std::string& entry) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  std::string entry_copy = entry;
  char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  char* const envp[] = {entry_copy.data(), nullptr};
  const pid_t middle = fork();
  if (middle == 0) {  // only async-signal-safe calls from here
    setsid();
    const pid_t daemon = fork();
    if (daemon == 0) {
      execve("/bin/sleep", argv, envp);
      _exit(127);
    }
    (void)!write(ready[1], &daemon, sizeof daemon);
    _exit(0);
  }
  close(ready[1]);
  pid_t daemon = -1;
  if (middle < 0 || read(ready[0], &daemon, sizeof daemon) != sizeof daemon) daemon = -1;
  // The end of the pipe: the middle process has gone and the daemon runs
  // the program (its copy of the pipe closed on exec).
  char byte;
  while (read(ready[0], &byte, 1) > 0) {
  }
  close(ready[0]);
  if (middle > 0) waitpid(middle, nullptr, 0);
  return daemon;
}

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

// A daemon forked while the sweep runs (here, right after its first pass
// ended the child that would start it) carries the entry too and is ended by
// the next pass, though it left its parent.
TEST(ChildProcessTest, TheSweepEndsADaemonForkedWhileItRuns) {
  const std::string value = std::to_string(getpid());
  const std::string entry = "ZEM_SWEEP_TEST=" + value;
  zem_test::ChildProcess child("/bin/sleep", {"30"}, {{"ZEM_SWEEP_TEST", value}});
  ASSERT_TRUE(child.Start());
  ASSERT_TRUE(zem_test::WaitUntil([&] { return Carries(child.pid(), entry); },
                                  std::chrono::seconds(10)));
  pid_t daemon = -1;
  struct EndLeftDaemon {  // should the sweep have missed it
    const pid_t& pid;
    const std::string& entry;
    ~EndLeftDaemon() {
      if (pid > 0 && Carries(pid, entry)) kill(pid, SIGKILL);
    }
  } end_left{daemon, entry};
  const int ended = zem_test::KillProcessesWithEnvironment(entry, [&] {
    if (daemon < 0) daemon = StartDaemon(entry);
  });
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(zem_test::WaitUntil([&] { return Ended(daemon); }, std::chrono::seconds(10)));
  EXPECT_EQ(2, ended);
  EXPECT_FALSE(child.Running());
}

// A binary run in shards gives each shard GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX. Here this test runs (a child of this binary) as shard
// 1 of 2 of a run of the test above and this one, then runs itself again
// in a child of that: the child, counting its one test as the first, would
// run it in shard 0 only, so none at all had it been handed the variables.
TEST(TestInChildTest, TheChildRunsItsTestWhateverShardTheBinaryRunsAs) {
  constexpr char kDepth[] = "ZEM_TEST_IN_CHILD_DEPTH";
  const std::string depth = getenv(kDepth) ? getenv(kDepth) : "";
  if (depth == "2") return;  // run, in the child of the shard
  zem_test::TempDir dir;
  if (depth == "1") {
    ASSERT_STREQ("1", getenv("GTEST_SHARD_INDEX"));
    ASSERT_NO_FATAL_FAILURE(zem_test::ExpectTestPassesInChild({{kDepth, "2"}}, dir.File("child.out")));
    return;
  }
  // The test above comes first in the run: in shard 0.
  const std::string run = zem_test::ThisTestFilter() +
                          ":ChildProcessTest.TheSweepEndsADaemonForkedWhileItRuns";
  ASSERT_NO_FATAL_FAILURE(zem_test::ExpectTestPassesInChild(
      zem_test::ThisTestBinary(), {run},
      {{kDepth, "1"}, {"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}},
      dir.File("shard.out")));
}

}  // namespace
