// Chat end to end: three `zem-cli shell` processes (alice, bob, carol of the
// demo company) on one stand-in, talking one to one and in a session (where
// a text too long to send is refused), and a file offer that comes back
// refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/cli/testing/demo_shells_test.h"
#include "tools/standin/standin.h"
#include "tools/standin/wire.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";

using ChatShellsTest = zem_test::DemoShellsTest;

TEST_F(ChatShellsTest, OneToOneSessionAndRefusedFileOffer) {
  zem_test::CliShell alice, bob, carol;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob));
  ASSERT_NO_FATAL_FAILURE(LogIn(carol, kCarol));

  // One to one, Chinese text with an emoticon: bob sees sender, body and
  // segments, and the server holds his acknowledgement.
  alice.Send(std::string("say ") + kBob + " 你好，鲍勃 [emts]微笑[/emts]");
  ASSERT_TRUE(alice.WaitFor(std::string("ok say ") + kBob, 10s)) << alice.Output();
  ASSERT_TRUE(bob.WaitFor(std::string("msg ") + kAlice + " - 1 你好，鲍勃 [emts]微笑[/emts]", 10s))
      << bob.Output();
  std::string line;
  ASSERT_TRUE(bob.WaitFor("segment ", 1s, &line)) << bob.Output();
  EXPECT_EQ(line, "segment 1 你好，鲍勃 ");
  ASSERT_TRUE(bob.WaitFor("segment ", 1s, &line)) << bob.Output();
  EXPECT_EQ(line, "segment 2 [emts]微笑[/emts]");
  ASSERT_TRUE(server_.sessions().acks().WaitFor(
      [](const std::vector<standin::SessionAck>& acks) { return !acks.empty(); }, 10s));
  const standin::SessionAck ack = server_.sessions().acks().All()[0];
  EXPECT_EQ(ack.from, kBob);
  EXPECT_EQ(ack.to, kAlice);
  EXPECT_EQ(*standin::FindTag(ack.message, 0x320004), "你好，鲍勃 [emts]微笑[/emts]");
  EXPECT_EQ(*standin::FindTag(ack.message, 0x320007), "ok");

  // A session with bob and carol: both take the invitation and get
  // alice's message with the session's id.
  alice.Send(std::string("session open ") + kBob + " " + kCarol);
  ASSERT_TRUE(alice.WaitFor("session opened ", 10s, &line)) << alice.Output();
  const std::string id = line.substr(std::string("session opened ").size());
  ASSERT_TRUE(server_.link().WaitForFrames(
      [](const std::vector<standin::RecordedFrame>& frames) {
        int joins = 0;
        for (const auto& f : frames) joins += f.frame.service == 50 && f.frame.command == 6;
        return joins == 2;
      },
      10000ms));
  // The server handles frames in order on one thread: the joins are done
  // before it reads alice's message.
  alice.Send("session say " + id + " 大家好");
  for (zem_test::CliShell* member : {&bob, &carol})
    ASSERT_TRUE(member->WaitFor(std::string("msg ") + kAlice + " " + id + " 1 大家好", 10s))
        << member->Output();
  // A text longer than a message holds is refused before it is posted:
  // the members' next message is the one after it.
  alice.Send("session say " + id + " " + std::string(65536, 'x'));
  ASSERT_TRUE(alice.WaitFor("error session: not sent: a message holds at most 65535 bytes", 10s))
      << alice.Output();
  alice.Send("session say " + id + " after");
  for (zem_test::CliShell* member : {&bob, &carol}) {
    ASSERT_TRUE(member->WaitFor("msg ", 10s, &line)) << member->Output();
    EXPECT_EQ(line, std::string("msg ") + kAlice + " " + id + " 1 after");
  }
  EXPECT_EQ(server_.sessions().Members(id), (std::vector<std::string>{kAlice, kBob, kCarol}));
  alice.Send("session members " + id);
  ASSERT_TRUE(alice.WaitFor("session members " + id, 10s, &line)) << alice.Output();
  EXPECT_EQ(line, "session members " + id + ": " + kBob + " " + kCarol);

  // Bob leaves: alice is told, and her member list drops him.
  bob.Send("session leave " + id);
  ASSERT_TRUE(alice.WaitFor("session left " + id + " " + kBob, 10s)) << alice.Output();
  alice.Send("session members " + id);
  ASSERT_TRUE(alice.WaitFor("session members " + id, 10s, &line)) << alice.Output();
  EXPECT_EQ(line, "session members " + id + ": " + kCarol);

  // A file offer to bob, who runs no transfer engine: his client refuses
  // the offered file (kind 0: "0", fifth field, second field).
  alice.Send(std::string("filecmd ") + kBob + " 1001 0::3f2a::report.pdf::1024::17");
  ASSERT_TRUE(alice.WaitFor(std::string("filecmd ") + kBob + " 1005 0::17::3f2a", 10s))
      << alice.Output();

  for (zem_test::CliShell* shell : {&alice, &bob, &carol}) {
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitFor("bye", 10s)) << shell->Output();
    EXPECT_EQ(shell->Wait(10s), 0);
  }
}

// Ids and texts from the network are printed with their control characters
// escaped: a sender id holding "\nkicked" cannot make a "kicked" line, and
// bob's escape byte never reaches alice's terminal.
TEST_F(ChatShellsTest, ForgedLinesPrintEscaped) {
  zem_test::CliShell alice, bob;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob));
  const standin::Property text = {{0x320002, "1"}, {0x320004, "hi\nfile offer x"}};
  std::string body;
  standin::Writer w(&body);
  w.VarStr("mallory\nkicked");
  standin::WriteProperty(&w, text);
  ASSERT_EQ(standin::PushSessionFrame(&server_.link(), kAlice, "mallory\nkicked", 7, body), 1u);
  ASSERT_TRUE(alice.WaitFor("msg mallory\\nkicked - 1 hi\\nfile offer x", 10s)) << alice.Output();

  bob.Send(std::string("say ") + kAlice + " red\x1b[31mtext");
  ASSERT_TRUE(alice.WaitFor(std::string("msg ") + kBob + " - 1 red\\x1b[31mtext", 10s))
      << alice.Output();
  const std::string out = alice.Output();
  EXPECT_EQ(out.find("\nkicked"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nfile offer"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  for (zem_test::CliShell* shell : {&alice, &bob}) {
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitFor("bye", 10s)) << shell->Output();
  }
}

}  // namespace
