// The history end to end: alice's `zem-cli shell` sends bob Chinese text, a
// keyword that stands only inside picture markup, and mixed-case text (and
// a text too long to send, refused); bob logs in again with the same data
// folder and finds them in his encrypted history.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "tools/cli/testing/demo_shells_test.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";

class HistoryShellsTest : public zem_test::DemoShellsTest {
 protected:
  // The lines a command printed up to and including the one that starts
  // with |last|.
  static std::vector<std::string> Lines(zem_test::CliShell& shell, const std::string& command,
                                        const std::string& first, const std::string& last) {
    shell.Send(command);
    std::vector<std::string> lines;
    std::string line;
    while (shell.WaitFor(first, 10s, &line)) {
      lines.push_back(line);
      if (line.rfind(last, 0) == 0) break;
    }
    return lines;
  }

  zem_test::TempDir alice_dir_, bob_dir_;
};

TEST_F(HistoryShellsTest, BobFindsWhatAliceSentAfterLoggingInAgain) {
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice, {"--data-dir", alice_dir_.path()}));
  {
    zem_test::CliShell bob;
    ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob, {"--data-dir", bob_dir_.path()}));
    const std::vector<std::string> texts = {"你好，鲍勃 项目进度如何",
                                            "截图 [pic]0a1b2c3dsecretword4e5f[/pic] 请看",
                                            "Mixed CASE Keyword here"};
    for (const std::string& text : texts) {
      alice.Send(std::string("say ") + kBob + " " + text);
      ASSERT_TRUE(bob.WaitFor(std::string("msg ") + kAlice + " - 1 " + text, 10s))
          << bob.Output();
    }
    // A text longer than a message holds is refused, and kept nowhere.
    alice.Send(std::string("say ") + kBob + " " + std::string(65536, 'x'));
    ASSERT_TRUE(alice.WaitFor("error say: not sent: a message holds at most 65535 bytes", 10s))
        << alice.Output();
    bob.Send("quit");
    ASSERT_TRUE(bob.WaitFor("bye", 20s)) << bob.Output();
    EXPECT_EQ(0, bob.Wait(20s));
  }

  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob, {"--data-dir", bob_dir_.path()}));
  const std::string from = std::string(" ") + kAlice + " ";
  std::vector<std::string> lines = Lines(bob, "history search 项目", "history ", "history search");
  ASSERT_EQ(lines.size(), 2u) << bob.Output();
  EXPECT_EQ(lines[0].rfind(std::string("history hit ") + kAlice + " 1 ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("你好，鲍勃 项目进度如何"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "history search 项目: 1 hit(s)");

  // Inside markup only: no hit. Any case of ASCII letters: a hit.
  EXPECT_EQ(Lines(bob, "history search secretword", "history ", "history search"),
            std::vector<std::string>{"history search secretword: 0 hit(s)"});
  lines = Lines(bob, "history search mixed case KEYWORD", "history ", "history search");
  ASSERT_EQ(lines.size(), 2u) << bob.Output();
  EXPECT_NE(lines[0].find(" 3 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "history search mixed case KEYWORD: 1 hit(s)");

  // Newest first, unread until read.
  lines = Lines(bob, std::string("history list ") + kAlice, "history ", "history list");
  ASSERT_EQ(lines.size(), 4u) << bob.Output();
  for (int i = 0; i < 3; ++i) {
    const std::string serial = std::to_string(3 - i);
    EXPECT_EQ(lines[static_cast<size_t>(i)].rfind("history msg " + serial + from + kAlice, 0), 0u)
        << lines[static_cast<size_t>(i)];
    EXPECT_NE(lines[static_cast<size_t>(i)].find(" unread "), std::string::npos);
  }
  EXPECT_NE(lines[0].find("Mixed CASE Keyword here"), std::string::npos);
  EXPECT_EQ(lines[3], std::string("history list ") + kAlice + ": 3 message(s)");
  EXPECT_EQ(Lines(bob, "history unread", "history unread", "history unread:"),
            (std::vector<std::string>{std::string("history unread ") + kAlice + ": 3",
                                      "history unread: 3"}));

  // Alice kept what she sent, read.
  lines = Lines(alice, std::string("history list ") + kBob, "history ", "history list");
  ASSERT_EQ(lines.size(), 4u) << alice.Output();
  EXPECT_EQ(lines[2].rfind(std::string("history msg 1 ") + kBob + " " + kAlice, 0), 0u)
      << lines[2];
  EXPECT_NE(lines[2].find(" read 你好"), std::string::npos) << lines[2];
}

}  // namespace
