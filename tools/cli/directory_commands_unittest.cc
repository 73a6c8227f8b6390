// The company directory end to end: zem-cli shells on the demo company of
// an in-process stand-in, lines in, event lines out, and the server's
// controls (directory edits, a broadcast, a held-back sync) in between.
#include "tools/cli/directory_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/enterprise_handler.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::seconds;

class DirectoryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    std::string error;
    // An ASSERT failure in SetUp ends the test before its body runs.
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }
  void TearDown() override { server_.Stop(); }

  // Starts alice's shell on the shared data folder and waits for "ready".
  void StartAlice(zem_test::CliShell* shell) {
    // "--password-file -" makes the shell read the password from its input, which Start fills with
    // "demo-alice" and a newline.
    std::string error;
    ASSERT_TRUE(shell->Start({"--account", "alice@demo.zem", "--password-file", "-", "--host",
                              "127.0.0.1", "--port", std::to_string(server_.link_port()),
                              "--data-dir", data_.path()},
                             "demo-alice\n", &error))
        << error;
    // Commands sent before "ready " could reach a shell that has not logged in yet.
    ASSERT_TRUE(shell->WaitFor("ready ", seconds(30))) << shell->Output();
  }

  void Quit(zem_test::CliShell* shell) {
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitFor("bye", seconds(30))) << shell->Output();
    // A clean quit must also end the process with exit code 0.
    EXPECT_EQ(shell->Wait(seconds(10)), 0);
  }

  // The lines of one "dir tree", up to its summary.
  std::vector<std::string> Tree(zem_test::CliShell* shell) {
    shell->Send("dir tree");
    std::vector<std::string> lines;
    std::string line;
    // Only lines starting with "dir " are taken. If the wait times out, the lines collected so far
    // are returned, so a caller compares against a shorter list rather than hanging.
    while (shell->WaitFor("dir ", seconds(10), &line)) {
      // rfind(prefix, 0) == 0 is a prefix test. Tag and sync lines arrive asynchronously and can
      // fall between the tree's lines, so they are dropped.
      if (line.rfind("dir tag ", 0) == 0 || line.rfind("dir sync", 0) == 0) continue;
      lines.push_back(line);
      if (line.rfind("dir tree:", 0) == 0) break;
    }
    return lines;
  }

  // The (category, tag) pairs of the last command 5 the server received.
  std::map<std::string, uint32_t> LastSyncTags() {
    std::map<std::string, uint32_t> tags;
    // Walks every recorded frame with service 11 and command 5. The map is cleared at each match,
    // so only the last such frame's pairs remain.
    for (const standin::RecordedFrame& r : server_.link().Frames()) {
      if (r.frame.service != 11 || r.frame.command != 5) continue;
      standin::Reader rd(r.frame.body);
      std::string org, name;
      uint32_t count = 0, tag = 0;
      tags.clear();
      EXPECT_TRUE(rd.VarStr(&org) && rd.U32(&count));
      // The body is an org string, a count, then that many (name, tag) pairs; the loop stops early
      // if the body runs short.
      for (uint32_t i = 0; i < count && rd.VarStr(&name) && rd.U32(&tag); ++i) tags[name] = tag;
    }
    return tags;
  }

  standin::Standin server_;
  zem_test::TempDir data_;
};

TEST_F(DirectoryEndToEndTest, TreeEditsBroadcastAndRestart) {
  // Expected order: each department followed at once by its employees one level deeper, then its
  // sub-departments, depth first. A second root whose id is "null" comes last.
  const std::vector<std::string> first_tree = {
      "dir dept 0 1 Demo Company",
      "dir member 1 erin@demo.zem Erin Sun",
      "dir dept 1 2 Product",
      "dir member 2 alice@demo.zem Alice Chen",
      "dir dept 1 3 Engineering",
      "dir member 2 bob@demo.zem Bob Li",
      "dir member 2 carol@demo.zem Carol Wang",
      "dir dept 1 4 Sales",
      "dir member 2 dave@demo.zem Dave Zhao",
      "dir dept 0 null 默认部门",
      "dir tree: 5 departments, 5 employees",
  };
  {
    zem_test::CliShell alice;
    ASSERT_NO_FATAL_FAILURE(StartAlice(&alice));
    // Waiting for the employees tag ensures the directory rows are stored before "dir tree" reads
    // them.
    ASSERT_TRUE(alice.WaitFor("dir tag employees ", seconds(20))) << alice.Output();
    EXPECT_EQ(Tree(&alice), first_tree) << alice.Output();
    alice.Send("dir who carol@demo.zem");
    // The path is the department names from the root joined by "|".
    ASSERT_TRUE(alice.WaitFor("dir who carol@demo.zem 3 Demo Company|Engineering Carol Wang",
                              seconds(10)))
        << alice.Output();

    // A company notice in Chinese reaches the shell.
    EXPECT_EQ(standin::PushBroadcast(&server_.link(), "通知", "全体会议", "10:00"), 1u);
    // The broadcast text must pass through unchanged, multi-byte characters included.
    ASSERT_TRUE(alice.WaitFor("broadcast 通知 | 全体会议 | 10:00", seconds(10))) << alice.Output();
    Quit(&alice);
  }
  const std::map<std::string, uint32_t> first_tags = LastSyncTags();
  // The first login has stored nothing, so its sync asks with an employees tag of 0.
  EXPECT_EQ(first_tags.at("employees"), 0u);

  // While alice is away: a new employee, and carol moves to Sales.
  standin::DirEmployee carol;
  ASSERT_TRUE(server_.data().FindEmployee("carol", &carol));
  // carol moves to department 4 and frank is added to department 2. newest is the tag the server
  // returned for that last edit.
  carol.department = 4;
  server_.data().SetEmployee(carol);
  uint32_t newest = server_.data().SetEmployee({"frank", "Frank Wu", 2, 9});
  // Clearing the frames makes LastSyncTags see only the next login's requests.
  server_.link().ClearFrames();
  {
    zem_test::CliShell alice;
    ASSERT_NO_FATAL_FAILURE(StartAlice(&alice));
    std::string line;
    ASSERT_TRUE(alice.WaitFor("dir tag employees ", seconds(20), &line)) << alice.Output();
    // The tag line must carry the tag of the newest edit, which shows that both changed rows were
    // applied.
    EXPECT_EQ(line, "dir tag employees " + std::to_string(newest));
    // The relogin asked with the stored tags, so only the two rows came.
    std::map<std::string, uint32_t> tags = LastSyncTags();
    EXPECT_EQ(tags.at("employees"), 1u);
    EXPECT_EQ(tags.at("departments"), 1u);
    EXPECT_EQ(tags.at("present"), 0u);
    alice.Send("dir employees 4");
    // Department 4 now holds carol as well as dave, so its count is 2; department 3 keeps only
    // bob.
    ASSERT_TRUE(alice.WaitFor("dir employee carol@demo.zem Carol Wang", seconds(10)));
    ASSERT_TRUE(alice.WaitFor("dir employee dave@demo.zem Dave Zhao", seconds(10)));
    ASSERT_TRUE(alice.WaitFor("dir employees 4: 2", seconds(10))) << alice.Output();
    alice.Send("dir employees 3");
    ASSERT_TRUE(alice.WaitFor("dir employees 3: 1", seconds(10))) << alice.Output();
    alice.Send("dir who frank@demo.zem");
    ASSERT_TRUE(alice.WaitFor("dir who frank@demo.zem 2 Demo Company|Product Frank Wu", seconds(10)))
        << alice.Output();
    Quit(&alice);
  }

  // After a restart with the sync held back, the stored directory is there.
  server_.link().AddControl({11, 5, standin::LinkControl::Action::kDrop});
  {
    zem_test::CliShell alice;
    ASSERT_NO_FATAL_FAILURE(StartAlice(&alice));
    std::vector<std::string> tree = Tree(&alice);
    ASSERT_FALSE(tree.empty()) << alice.Output();
    // Five departments as before; six employees are the original five plus frank.
    EXPECT_EQ(tree.back(), "dir tree: 5 departments, 6 employees") << alice.Output();
    EXPECT_NE(std::find(tree.begin(), tree.end(), "dir member 2 carol@demo.zem Carol Wang"),
              tree.end());
    // The dropped request must still have been sent.
    EXPECT_TRUE(server_.link().WaitForFrame(11, 5, std::chrono::seconds(10)));
    alice.Send("dir who carol@demo.zem");
    ASSERT_TRUE(alice.WaitFor("dir who carol@demo.zem 4 Demo Company|Sales Carol Wang", seconds(10)))
        << alice.Output();
    Quit(&alice);
  }
}

TEST_F(DirectoryEndToEndTest, UsageErrors) {
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(StartAlice(&alice));
  // Each line has a wrong word count or an unknown verb; the usage text begins "dir tree", so that
  // prefix marks the usage error.
  for (const char* line : {"dir", "dir tree 1 2", "dir who", "dir fly"}) {
    alice.Send(line);
    ASSERT_TRUE(alice.WaitFor("error dir: dir tree", seconds(10))) << line << alice.Output();
  }
  alice.Send("dir who nobody@demo.zem");
  ASSERT_TRUE(alice.WaitFor("error dir: no such employee: nobody@demo.zem", seconds(10)));
  alice.Send("dir tree 99");
  ASSERT_TRUE(alice.WaitFor("error dir: no such department: 99", seconds(10)));
  alice.Send("dir sync");
  // The acknowledgement is printed before the sync starts, and the completion line follows once
  // the refresh tag is stored.
  ASSERT_TRUE(alice.WaitFor("ok dir sync", seconds(10)));
  ASSERT_TRUE(alice.WaitFor("dir sync ok", seconds(20))) << alice.Output();
  Quit(&alice);
}

}  // namespace
