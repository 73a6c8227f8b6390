// Shells on one stand-in: a message to bob while he is offline reaches his
// shell at his next login (acknowledged to alice, deleted on the server,
// not delivered again); a picture's message goes from alice's shell through
// the relay to bob's transfer service, which fetches the file; urls finds
// the links of a text offline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "dfs/testing/test_bytes.h"
#include "tools/cli/testing/demo_shells_test.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";

std::string Word(const std::string& line, int n) {
  size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    size_t end = line.find(' ', at);
    if (i == n) return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos) return "";
    at = end + 1;
  }
  return "";
}

class NotifyShellsTest : public zem_test::DemoShellsTest {
 protected:
  size_t Frames(uint16_t service, uint16_t command) {
    size_t n = 0;
    for (const auto& r : server_.link().Frames())
      n += r.frame.service == service && r.frame.command == command;
    return n;
  }
};

TEST_F(NotifyShellsTest, OfflineMessageArrivesAtTheNextLoginOnly) {
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  alice.Send(std::string("say ") + kBob + " 明天见 see you tomorrow");
  ASSERT_TRUE(alice.WaitFor(std::string("ok say ") + kBob, 10s)) << alice.Output();
  ASSERT_TRUE(server_.link().WaitForFrame(50, 7, 10s));
  server_.link().LoggedInUsers();  // the server has handled the message
  ASSERT_EQ(server_.notify().Kept(kBob).size(), 1u);

  {
    zem_test::CliShell bob;
    ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob));
    // Asked for by the time-tag sync after login, 5 s later.
    ASSERT_TRUE(bob.WaitFor(std::string("msg ") + kAlice + " - 1 明天见 see you tomorrow", 30s))
        << bob.Output();
    ASSERT_TRUE(server_.sessions().acks().WaitFor(
        [](const std::vector<standin::SessionAck>& acks) { return !acks.empty(); }, 10s));
    EXPECT_EQ(server_.sessions().acks().All()[0].from, kBob);
    EXPECT_EQ(server_.sessions().acks().All()[0].to, kAlice);
    ASSERT_TRUE(server_.link().WaitForFrame(12, 3, 10s));
    server_.link().LoggedInUsers();
    EXPECT_EQ(Frames(12, 3), 1u);
    EXPECT_TRUE(server_.notify().Kept(kBob).empty());
    bob.Send("quit");
    ASSERT_TRUE(bob.WaitFor("bye", 10s)) << bob.Output();
  }

  // The next login asks again and gets nothing.
  server_.link().ClearFrames();
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob));
  ASSERT_TRUE(server_.link().WaitForFrame(12, 4, 30s));
  server_.link().LoggedInUsers();
  bob.Send("whoami");
  ASSERT_TRUE(bob.WaitFor("me ", 10s)) << bob.Output();
  EXPECT_EQ(bob.Output().find("msg "), std::string::npos) << bob.Output();
  EXPECT_EQ(Frames(12, 3), 0u);
}

// Alice uploads a file and tells bob about it with "misc send"; bob's
// request and her message meet in his transfer service, which downloads it.
TEST_F(NotifyShellsTest, MiscMessageReachesTheTransferServiceThroughTheRelay) {
  zem_test::TempDir dir;
  const std::string data = dfs_test::TestData(70000, 7);
  const std::string source = dir.Write("cat.png", data);
  zem_test::CliShell alice, bob;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob));
  const std::string servers = "dfs server 127.0.0.1 " + std::to_string(server_.file_port()) +
                              " 127.0.0.1:" + std::to_string(server_.file_http_port());
  for (zem_test::CliShell* shell : {&alice, &bob}) {
    shell->Send(servers);
    ASSERT_TRUE(shell->WaitFor("ok dfs server 127.0.0.1", 10s)) << shell->Output();
  }
  std::string line;
  alice.Send("dfs upload " + source);
  ASSERT_TRUE(alice.WaitFor("dfs uploaded ", 20s, &line)) << alice.Output();
  const std::string fid = Word(line, 3);
  const std::string md5 = Word(line, 5);
  const std::string folder = dir.File("in");
  ASSERT_TRUE(std::filesystem::create_directory(folder));

  bob.Send("misc receive " + md5 + " " + folder);
  ASSERT_TRUE(bob.WaitFor("ok misc receive " + md5, 10s)) << bob.Output();
  alice.Send(std::string("misc send ") + kBob + " " + md5 + " ../../cat.png " + fid);
  ASSERT_TRUE(alice.WaitFor(std::string("ok misc send ") + kBob + " " + md5, 10s))
      << alice.Output();
  ASSERT_TRUE(bob.WaitFor("misc fetching ", 20s, &line)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor("misc received ", 20s, &line)) << bob.Output();
  // Saved under its MD5 in the folder asked for; the peer's "../../" has no say.
  const std::string copy = folder + "/" + md5 + ".png";
  EXPECT_EQ(Word(line, 3), copy);
  EXPECT_EQ(Word(line, 4), "0");
  EXPECT_EQ(dfs_test::ReadAll(copy), data);

  alice.Send("misc send bob " + md5 + " x y");
  ASSERT_TRUE(alice.WaitFor("error misc: ", 10s)) << alice.Output();
}

// Bob sends alice the same picture in two messages: the first is
// downloaded, the second completes at once from alice's cache, and the
// file service is asked once.
TEST_F(NotifyShellsTest, RepeatedPictureCompletesBothMessages) {
  zem_test::TempDir dir;
  const std::string data = dfs_test::TestData(50000, 9);
  const std::string source = dir.Write("dog.png", data);
  zem_test::CliShell alice, bob;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob));
  const std::string servers = "dfs server 127.0.0.1 " + std::to_string(server_.file_port()) +
                              " 127.0.0.1:" + std::to_string(server_.file_http_port());
  for (zem_test::CliShell* shell : {&alice, &bob}) {
    shell->Send(servers);
    ASSERT_TRUE(shell->WaitFor("ok dfs server 127.0.0.1", 10s)) << shell->Output();
  }
  std::string line;
  bob.Send("dfs upload " + source);
  ASSERT_TRUE(bob.WaitFor("dfs uploaded ", 20s, &line)) << bob.Output();
  const std::string fid = Word(line, 3);
  const std::string md5 = Word(line, 5);
  const std::string folder = dir.File("in");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  server_.files_http().ClearRequests();

  // Saved under its MD5, whatever name the sender announced.
  const std::string copy = folder + "/" + md5 + ".png";
  for (int message = 0; message < 2; ++message) {
    SCOPED_TRACE(message);
    alice.Send("misc receive " + md5 + " " + folder);
    ASSERT_TRUE(alice.WaitFor("ok misc receive " + md5, 10s)) << alice.Output();
    bob.Send(std::string("misc send ") + kAlice + " " + md5 + " dog.png " + fid);
    ASSERT_TRUE(bob.WaitFor(std::string("ok misc send ") + kAlice + " " + md5, 10s)) << bob.Output();
    ASSERT_TRUE(alice.WaitFor("misc received ", 20s, &line)) << alice.Output();
    EXPECT_EQ(Word(line, 3), copy);
    EXPECT_EQ(Word(line, 4), "0");
    EXPECT_EQ(dfs_test::ReadAll(copy), data);
  }
  EXPECT_EQ(server_.files_http().Requests().size(), 1u);
}

TEST_F(NotifyShellsTest, UrlsFoundOffline) {
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  alice.Send("urls 看 http://intranet.demo.zem/wiki?x=1, or WWW.DEMO.ZEM. (ftp://f/p)");
  ASSERT_TRUE(alice.WaitFor("ok urls 3", 10s)) << alice.Output();
  const std::string out = alice.Output();
  const size_t a = out.find("url http://intranet.demo.zem/wiki?x=1,\n");
  const size_t b = out.find("url WWW.DEMO.ZEM.\n");
  const size_t c = out.find("url ftp://f/p\n");
  EXPECT_TRUE(a != std::string::npos && b > a && c > b && c != std::string::npos) << out;
}

}  // namespace
