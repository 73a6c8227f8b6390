// A fixture base for end-to-end tests of `zem-cli shell`: the stand-in with
// the demo company's accounts on ephemeral ports, and shells logged in to it.
//
// Threads: everything here runs on the test's thread.
#ifndef TOOLS_CLI_TESTING_DEMO_SHELLS_TEST_H_
#define TOOLS_CLI_TESTING_DEMO_SHELLS_TEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/standin.h"

namespace zem_test {

class DemoShellsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }
  void TearDown() override { server_.Stop(); }

  // Logs |shell| in as |user| (password "demo-" + name) with the |extra|
  // options, and waits for "ready".
  void LogIn(CliShell& shell, const std::string& user,
             const std::vector<std::string>& extra = {}) {
    std::string error;
    const std::string name = user.substr(0, user.find('@'));
    std::vector<std::string> args = {"--account", user, "--password-file", "-", "--host",
                                     "127.0.0.1", "--port", std::to_string(server_.link_port())};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(shell.Start(args, "demo-" + name + "\n", &error)) << error;
    ASSERT_TRUE(shell.WaitFor("ready " + user, std::chrono::seconds(30))) << shell.Output();
  }

  standin::Standin server_;
};

}  // namespace zem_test

#endif  // TOOLS_CLI_TESTING_DEMO_SHELLS_TEST_H_
