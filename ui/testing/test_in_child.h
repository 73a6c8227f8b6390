// Runs the test now running again, alone, in a child of this binary (under
// another display set-up, scale or session bus) and checks that it passed
// there. The test tells the two runs apart by a variable of the child's
// environment.
#ifndef UI_TESTING_TEST_IN_CHILD_H_
#define UI_TESTING_TEST_IN_CHILD_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/util/testing/child_test_environment.h"
#include "ui/testing/child_process.h"

namespace zem_test {

// This binary, and the filter that runs only the test now running.
inline std::string ThisTestBinary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
inline std::string ThisTestFilter() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
}

// Runs |program| with |args| (which end by running ThisTestBinary() with
// ThisTestFilter()) and |env| on top of ours, its output into |output|, for
// at most a minute; checks that it ended well and that its one test passed
// (neither failed nor skipped). gtest's sharding variables of ours are not
// passed on (child_test_environment.h), so the child runs its test whatever
// shard this binary runs as; |env| may still set them.
inline void ExpectTestPassesInChild(const std::string& program, std::vector<std::string> args,
                                    std::map<std::string, std::string> env,
                                    const std::string& output) {
  for (const char* name : qbase::testing::kGtestShardVariables) env.emplace(name, "");  // removed
  ChildProcess child(program, std::move(args), std::move(env), output);
  ASSERT_TRUE(child.Start());
  EXPECT_EQ(std::optional<int>(0), child.Wait(std::chrono::seconds(60)));
  std::ifstream in(output, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("[  PASSED  ] 1 test")) << text.str();
  EXPECT_EQ(std::string::npos, text.str().find("[  SKIPPED ]")) << text.str();
}

// The same for this binary itself.
inline void ExpectTestPassesInChild(std::map<std::string, std::string> env, const std::string& output) {
  ExpectTestPassesInChild(ThisTestBinary(), {ThisTestFilter()}, std::move(env), output);
}

}  // namespace zem_test

#endif  // UI_TESTING_TEST_IN_CHILD_H_
