// The recent-session list as alice meets it: bob and carol write to her
// from `zem-cli shell`s and come to the top of her list with the unread
// badge; she walks the list with the keyboard to open carol, and removes
// bob through his row's menu. Quit and started again in the same profile,
// carol is under the earlier sessions and bob is gone (the encrypted
// "session_data" holds carol only). A company notice pushed by the server
// adds a row that counts one until she opens it. Screenshots:
// <build>/test-artifacts/recent-*.png.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/enterprise_handler.h"
#include "ui/e2e/app_xvfb_fixture.h"
#include "ui/testing/run_program.h"

namespace {

using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";

using RecentSessionsXvfbTest = zem_test::AppXvfbTest;

// The one "session_data" under |root|, or "".
std::string FindSessionData(const std::string& root) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (entry.path().filename() == "session_data") return entry.path().string();
  }
  return "";
}

TEST_F(RecentSessionsXvfbTest, MessagesRemovalRestartAndANotice) {
  std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(WaitForLog("recent sessions: 0 earlier sessions read")) << Logs();
  zem_test::CliShell bob, carol;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_NO_FATAL_FAILURE(StartShell(&carol, kCarol));

  // Both write; the last writer is on top, the badge counts all three.
  ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " hello alice"));
  ASSERT_TRUE(bob.WaitFor(std::string("ok say ") + kAlice, seconds(30))) << bob.Output();
  EXPECT_TRUE(WaitForLog("recent sessions: message for bob@demo.zem (type 0): 1 current"))
      << Logs();
  for (const char* text : {"one", "two"}) {
    ASSERT_TRUE(carol.Send(std::string("say ") + kAlice + " " + text));
    ASSERT_TRUE(carol.WaitFor(std::string("ok say ") + kAlice, seconds(30))) << carol.Output();
  }
  EXPECT_TRUE(WaitForLog(
      "recent sessions: message for carol@demo.zem (type 0): 2 current, 0 earlier, 3 unread"))
      << Logs();
  Screenshot("recent-1-two-writers");

  // Into the list (its first row), then down past the separator and the
  // header to carol, the top session.
  Focus(main);
  Xdo({"mousemove", "--window", main, "60", "100", "click", "1"});
  Keys({"Down", "Down", "Down"});
  EXPECT_TRUE(WaitForLog("recent sessions: opened carol@demo.zem")) << Logs();
  Screenshot("recent-2-carol-opened");

  // Bob's row, its menu from the keyboard: the remove item is the one
  // before the last.
  Keys({"Down"});
  EXPECT_TRUE(WaitForLog("recent sessions: opened bob@demo.zem")) << Logs();
  Keys({"shift+F10"});
  Screenshot("recent-3-bob-menu");
  Keys({"Up", "Up", "Return"});
  EXPECT_TRUE(WaitForLog("recent sessions: removed bob@demo.zem: 1 current, 0 earlier"))
      << Logs();
  Screenshot("recent-4-bob-removed");

  Focus(main);
  Keys({"ctrl+q"});
  ASSERT_EQ(0, zem_->Wait(seconds(60))) << ZemOutput();

  // The file holds carol, not bob, and only under its pass phrase.
  const std::string path = FindSessionData(profile_);
  ASSERT_FALSE(path.empty());
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const QByteArray cipher = QByteArray::fromStdString(zem_test::ReadFile(path));
  EXPECT_FALSE(cipher.contains(kCarol));
  const auto plain = zem_test::OpensslAes256Cbc(cipher, "room_cache_lock_words", true);
  ASSERT_EQ(0, plain.exit_code) << plain.err.toStdString();
  EXPECT_TRUE(plain.out.contains(kCarol));
  EXPECT_FALSE(plain.out.contains(kBob));

  // Started again in the same profile: carol under the earlier sessions.
  main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(WaitForLog("recent sessions: 1 earlier sessions read")) << Logs();
  ASSERT_TRUE(zem_test::WaitUntil(
      [&] { return server_.link().UserConnectionCount(kAlice) == 1; }, seconds(30)));
  Screenshot("recent-5-restarted");

  // A company notice: a row on top that counts one until it is opened.
  ASSERT_EQ(1u, standin::PushBroadcast(&server_.link(), "Office closed",
                                       "The office is closed on Friday.", "2026-12-13 18:00:00",
                                       kAlice));
  EXPECT_TRUE(WaitForLog("(type 9): 1 current, 1 earlier, 1 unread")) << Logs();
  Screenshot("recent-6-notice");
  Focus(main);
  Xdo({"mousemove", "--window", main, "60", "100", "click", "1"});
  Keys({"Down", "Down", "Down"});
  EXPECT_TRUE(WaitForLog(" read: 0 unread")) << Logs();
  Screenshot("recent-7-notice-read");
}

}  // namespace
