// The shell test kit's waits over a program that prints fixed lines: two
// lines in an order the shell does not promise (the engine's report before
// the command's "ok", as a busy main thread prints them) pass the waits that
// take them in any order and defeat consecutive ones.
#include "tools/cli/testing/cli_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A program that prints |lines| and ends.
void Print(zem_test::CliShell& shell, const std::string& lines) {
  std::string error;
  ASSERT_TRUE(shell.StartCommand("-c", {"printf '" + lines + "'"}, "", &error, "/bin/sh")) << error;
}

TEST(CliShellTest, WaitForAllTakesLinesInEitherOrder) {
  const std::vector<std::string> wanted = {"ok p2p start", "p2p registered "};
  for (const std::string lines : {"p2p registered 0\\nok p2p start\\nnext\\n",
                                  "ok p2p start\\np2p registered 0\\nnext\\n"}) {
    SCOPED_TRACE(lines);
    zem_test::CliShell shell;
    ASSERT_NO_FATAL_FAILURE(Print(shell, lines));
    std::vector<std::string> got;
    ASSERT_TRUE(shell.WaitForAll(wanted, 30s, &got)) << shell.Output();
    EXPECT_EQ(got, (std::vector<std::string>{"ok p2p start", "p2p registered 0"}));
    // The cursor is past both: what follows is still found, what was
    // taken is not again.
    EXPECT_TRUE(shell.WaitFor("next", 30s)) << shell.Output();
    EXPECT_FALSE(shell.WaitFor("p2p registered ", 30s));
  }

  // Consecutive waits miss the report that came first.
  zem_test::CliShell shell;
  ASSERT_NO_FATAL_FAILURE(Print(shell, "p2p registered 0\\nok p2p start\\n"));
  EXPECT_TRUE(shell.WaitFor("ok p2p start", 30s)) << shell.Output();
  EXPECT_FALSE(shell.WaitFor("p2p registered ", 30s)) << shell.Output();
}

// Each prefix takes a line of its own; the output's end stops the wait.
TEST(CliShellTest, WaitForAllNeedsALineForEachPrefix) {
  zem_test::CliShell shell;
  ASSERT_NO_FATAL_FAILURE(Print(shell, "file progress a 1\\nfile received a 0\\n"));
  EXPECT_FALSE(shell.WaitForAll({"file ", "file ", "file "}, 30s)) << shell.Output();
  EXPECT_TRUE(shell.WaitForAll({"file ", "file "}, 30s)) << shell.Output();
}

}  // namespace
