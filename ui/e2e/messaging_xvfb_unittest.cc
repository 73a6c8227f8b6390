// Messages reaching alice's `zem` on the display, with bob and carol in
// `zem-cli shell`s on the same stand-in and trayer as the system tray:
//   - bob says hi: her history file holds it (read with the sqlcipher
//     command line and her key), the tray pop-up lists bob with 1, her log
//     has the "message" sound;
//   - she goes away from the tray menu: bob's next message gets the
//     automatic answer in her message font (his shell prints it, the
//     stand-in's recorder holds her frame), a message quoting the answer's
//     title gets none;
//   - carol's team message and a company notice are stored and announced
//     (the notice with the "system" sound);
//   - typing in the title pane's search field shows the search page, and
//     emptying it returns to the page before.
// Screenshots go to <build>/test-artifacts/messaging-*.png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/db/testing/sqlcipher_cli.h"
#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/enterprise_handler.h"
#include "tools/standin/presence.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::Count;
using zem_test::ReadFile;
using zem_test::WaitUntil;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
// Alice's history key (tools/standin/data/demo_company.json).
constexpr char kAliceKey[] = "39321c29f6529148c7ce9f3a4a6d3def";
constexpr char kReplyTitle[] = "[Auto-reply] ";
// Her message font with no font preference written.
constexpr char kAliceFont[] = "Times-Roman;-14;400;0;0;0;0;0;0";
constexpr uint32_t kAway = 258;

class MessagingXvfbTest : public zem_test::AppXvfbTest {
 protected:
  void Geometry(const std::string& id, int* width, int* height) {
    const WindowFrame frame = FrameOf(id);
    *width = frame.width;
    *height = frame.height;
  }
  // |sql| on her history, from outside, with her key.
  std::string History(const std::string& sql) {
    return AppXvfbTest::History(kAlice, kAliceKey, sql);
  }
  bool WaitForHistory(const std::string& sql, const std::string& answer) {
    return AppXvfbTest::WaitForHistory(kAlice, kAliceKey, sql, answer);
  }
  // Lines of |shell| starting with |prefix|.
  static size_t Lines(const zem_test::CliShell& shell, const std::string& prefix) {
    size_t n = 0;
    std::istringstream lines(shell.Output());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  void Shot(const std::string& name) { Screenshot("messaging-" + name); }
};

TEST_F(MessagingXvfbTest, ChatsReachTheWindowTrayAndHistoryAndAwayAnswers) {
  for (const char* tool : {"/usr/bin/trayer", qdb::testing::kSqlcipherPath}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  }
  std::unique_ptr<ChildProcess> trayer;
  ASSERT_NO_FATAL_FAILURE(StartTray(&trayer));

  const std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  std::string icon;
  ASSERT_TRUE(WaitUntil([&] { return !(icon = TrayIconWindow()).empty(); }, seconds(30)))
      << ZemOutput();
  zem_test::CliShell bob, carol;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_NO_FATAL_FAILURE(StartShell(&carol, kCarol));
  ASSERT_TRUE(WaitUntil([&] { return server_.link().UserConnectionCount(kAlice) == 1; },
                        seconds(30)));

  // Bob says hi: stored unread, announced, sounded.
  ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " hi alice"));
  ASSERT_TRUE(bob.WaitFor(std::string("ok say ") + kAlice, seconds(30))) << bob.Output();
  EXPECT_TRUE(WaitForHistory("SELECT id, msg_type, msg_from_uid, msg_body, readed FROM msglog;",
                             std::string(kBob) + "|1|" + kBob + "|hi alice|0\n"))
      << History("SELECT * FROM msglog;");
  EXPECT_TRUE(WaitForLog("play sound message")) << Logs();
  // The tray's pop-up lists him with 1.
  size_t windows = ZemWindows().size();
  Xdo({"mousemove", "--window", icon, "8", "8", "click", "1"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Shot("1-tray-popup-bob");
  Keys({"Escape"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));

  // Away from the tray menu: the unread header, bob's entry, then Status;
  // its submenu opens on Online, then Busy, Away.
  Xdo({"mousemove", "--window", icon, "8", "8", "click", "3"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Keys({"Down", "Down", "Right"});
  Keys({"Down", "Down"});
  Shot("2-tray-menu-away");
  Keys({"Return"});
  ASSERT_TRUE(WaitUntil([&] { return server_.presence().Visible(kAlice) == kAway; }, seconds(30)))
      << server_.presence().Visible(kAlice);

  // Bob's next message is answered; one quoting the answer's title is not;
  // the one after is answered again.
  server_.link().ClearFrames();
  const std::string reply = std::string("msg ") + kAlice + " - 1 " + kReplyTitle;
  ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " are you there?"));
  ASSERT_TRUE(bob.WaitFor(reply, seconds(30))) << bob.Output();
  ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " " + kReplyTitle + "I am away too"));
  ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " ping"));
  EXPECT_TRUE(WaitUntil([&] { return Lines(bob, reply) >= 2; }, seconds(30))) << bob.Output();
  EXPECT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE id = 'bob@demo.zem';", "4\n"));
  EXPECT_EQ(2u, Lines(bob, reply)) << bob.Output();
  size_t answers = 0;
  for (const auto& recorded : server_.link().Frames()) {
    const auto& f = recorded.frame;
    // Her answers: to bob (the body starts with the peer), holding the title.
    if (f.service != 50 || f.command != 7 || f.body.compare(2, strlen(kBob), kBob) != 0 ||
        f.body.find(kReplyTitle) == std::string::npos)
      continue;
    ++answers;
    EXPECT_NE(std::string::npos, f.body.find(kAliceFont));
  }
  EXPECT_EQ(2u, answers);

  // Carol's team message and a company notice: stored and announced.
  ASSERT_TRUE(carol.WaitFor("team updated T1", seconds(30))) << carol.Output();
  const size_t message_sounds = Count(Logs(), "play sound message");
  ASSERT_TRUE(carol.Send("team say T1 the launch is on"));
  ASSERT_TRUE(carol.WaitFor("ok team say T1", seconds(30))) << carol.Output();
  EXPECT_TRUE(WaitForHistory("SELECT id, msg_from_uid, msg_body FROM msglog WHERE msg_type = 3;",
                             std::string("T1|") + kCarol + "|the launch is on\n"))
      << History("SELECT * FROM msglog;");
  EXPECT_TRUE(WaitUntil([&] { return Count(Logs(), "play sound message") > message_sounds; },
                        seconds(30)));
  ASSERT_EQ(1u, standin::PushBroadcast(&server_.link(), "Fire drill", "Leave by the east stairs.",
                                       "2026-12-13 09:00:00", kAlice));
  EXPECT_TRUE(WaitForLog("play sound system")) << Logs();
  EXPECT_TRUE(WaitForHistory("SELECT msg_param, msg_body FROM msglog WHERE msg_type = 4;",
                             "Fire drill|Leave by the east stairs.\n"));
  windows = ZemWindows().size();
  Xdo({"mousemove", "--window", icon, "8", "8", "click", "1"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Shot("3-tray-popup-all");
  Keys({"Escape"});
  EXPECT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));

  // The title pane's search: the search page while there is text, the page
  // before once it is empty.
  int width = 0, height = 0;
  Geometry(main, &width, &height);
  Focus(main);
  // The field sits at the right of the title pane, under the menu bar.
  Xdo({"mousemove", "--window", main, std::to_string(width - 120), "76", "click", "1"});
  const size_t searches = Count(Logs(), "right pane shows page 7");
  Type("bo");
  EXPECT_TRUE(WaitUntil([&] { return Count(Logs(), "right pane shows page 7") > searches; },
                        seconds(30)))
      << Logs();
  Shot("4-search");
  const size_t backs = Count(Logs(), "right pane shows page 1");
  Keys({"BackSpace", "BackSpace"});
  EXPECT_TRUE(WaitUntil([&] { return Count(Logs(), "right pane shows page 1") > backs; },
                        seconds(30)))
      << Logs();
  Shot("5-search-emptied");
}

// At twice the scale: the keyboard stays in the title pane's field while a
// search is typed (the search page shows, every letter lands in the field)
// and the page before comes back when it is emptied.
TEST_F(MessagingXvfbTest, TitleSearchAtTwiceTheScale) {
  zem_test::ZemStart start;
  start.scale_factor = 2;
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(WaitForLog("right pane shows page 1")) << Logs();
  int width = 0, height = 0;
  Geometry(main, &width, &height);
  Focus(main);
  Xdo({"mousemove", "--window", main, std::to_string(width - 240), "152", "click", "1"});
  Type("carol");
  EXPECT_TRUE(WaitForLog("right pane shows page 7")) << Logs();
  Shot("6-search-scale-2");
  // All five letters reached the field: five searches, none elsewhere.
  EXPECT_TRUE(WaitUntil([&] { return Count(Logs(), "right pane shows page 7") == 5; }, seconds(30)))
      << Logs();
  Keys({"ctrl+a", "BackSpace"});
  EXPECT_TRUE(WaitUntil([&] { return Count(Logs(), "right pane shows page 1") == 2; }, seconds(30)))
      << Logs();
  Shot("7-search-emptied-scale-2");
}

}  // namespace
