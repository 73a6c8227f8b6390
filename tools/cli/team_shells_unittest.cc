// Four shells on one stand-in with team T1 (owner alice, member carol,
// joining needs approval): bob is invited (a stand-in control: the client
// has no invite command) and accepts; alice's team message reaches bob and
// carol (one too long for a frame is refused); dave asks to join and alice
// accepts; alice makes bob an administrator and both see it; after a
// restart bob's teams come from his user.dat while the server does not
// answer the team list; bob leaves and alice sees it.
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
constexpr char kCarol[] = "carol@demo.zem";
constexpr char kDave[] = "dave@demo.zem";

std::string S(const char* a, const std::string& b) { return std::string(a) + b; }

class TeamShellsTest : public zem_test::DemoShellsTest {};

TEST_F(TeamShellsTest, InviteTalkJoinAdminRestartLeave) {
  zem_test::TempDir bob_dir;
  zem_test::CliShell alice, bob, carol, dave;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob, {"--data-dir", bob_dir.path()}));
  ASSERT_NO_FATAL_FAILURE(LogIn(carol, kCarol));
  ASSERT_NO_FATAL_FAILURE(LogIn(dave, kDave));
  // The team sync after login: the member list of T1 for its members.
  for (zem_test::CliShell* member : {&alice, &carol})
    ASSERT_TRUE(member->WaitFor("team updated T1", 30s)) << member->Output();
  alice.Send("teams");
  ASSERT_TRUE(alice.WaitFor("teams T1 0 Launch", 10s)) << alice.Output();
  ASSERT_TRUE(alice.WaitFor("ok teams 1", 10s));
  alice.Send("team info T1");
  ASSERT_TRUE(alice.WaitFor(S("team info T1 ", kAlice) + " 1 1000 valid Launch", 10s))
      << alice.Output();
  ASSERT_TRUE(bob.WaitFor("team updated -", 30s)) << bob.Output();

  // bob is invited and accepts; alice and carol see it.
  ASSERT_TRUE(server_.teams().Invite("T1", kAlice, kBob, "join us"));
  ASSERT_TRUE(bob.WaitFor(S("team invited T1 ", kAlice) + " join us", 30s)) << bob.Output();
  bob.Send("team accept T1");
  ASSERT_TRUE(bob.WaitFor("ok team accept T1", 10s)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor(S("team joined T1 ", kBob), 30s)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor("team updated T1", 30s)) << bob.Output();  // the member list
  for (zem_test::CliShell* member : {&alice, &carol})
    ASSERT_TRUE(member->WaitFor(S("team joined T1 ", kBob), 30s)) << member->Output();
  bob.Send("teams");
  ASSERT_TRUE(bob.WaitFor("teams T1 2 Launch", 10s)) << bob.Output();

  // A team message reaches the other members.
  alice.Send("team say T1 hello team 你好");
  ASSERT_TRUE(alice.WaitFor("ok team say T1", 10s));
  for (zem_test::CliShell* member : {&bob, &carol})
    ASSERT_TRUE(member->WaitFor(S("team msg T1 ", kAlice) + " hello team 你好", 30s))
        << member->Output();
  // A text longer than a message holds is refused before it is posted.
  alice.Send("team say T1 " + std::string(65536, 'x'));
  ASSERT_TRUE(alice.WaitFor("error team: not sent: a message holds at most 65535 bytes", 10s))
      << alice.Output();

  // dave asks to join; alice (the owner) sees the request and accepts.
  dave.Send("team join T1 please let me in");
  ASSERT_TRUE(dave.WaitFor("team join T1 200", 30s)) << dave.Output();
  ASSERT_TRUE(alice.WaitFor(S("team request T1 ", kDave) + " please let me in", 30s))
      << alice.Output();
  // dave's client fetches his pending row after the request (as alice's
  // does); accepted before that, it would find him a member already and
  // report nothing.
  ASSERT_TRUE(server_.link().WaitForFrames(
      [](const std::vector<standin::RecordedFrame>& frames) {
        int asked = 0;
        for (const auto& r : frames)
          asked += r.frame.service == 60 && r.frame.command == 21 &&
                   r.frame.body.find(kDave) != std::string::npos;
        return asked >= 2;
      },
      30s));
  server_.link().LoggedInUsers();  // runs on the server's loop after those answers
  alice.Send(S("team accept T1 ", kDave));
  ASSERT_TRUE(alice.WaitFor(S("ok team accept T1 ", kDave), 10s)) << alice.Output();
  ASSERT_TRUE(alice.WaitFor(S("team accepted T1 ", kDave), 30s)) << alice.Output();
  ASSERT_TRUE(dave.WaitFor(S("team accepted T1 ", kDave), 30s)) << dave.Output();
  ASSERT_TRUE(dave.WaitFor("team updated T1", 30s)) << dave.Output();
  dave.Send("teams");
  ASSERT_TRUE(dave.WaitFor("teams T1 2 Launch", 10s)) << dave.Output();

  // alice makes bob an administrator; both see it.
  alice.Send(S("team admin T1 ", kBob));
  ASSERT_TRUE(alice.WaitFor(S("ok team admin T1 ", kBob), 10s)) << alice.Output();
  for (zem_test::CliShell* shell : {&alice, &bob})
    ASSERT_TRUE(shell->WaitFor(S("team admin T1 ", kBob), 30s)) << shell->Output();
  EXPECT_EQ(server_.teams().Role("T1", kBob), 1u);

  // bob restarts while the server refuses him the team list: his teams come
  // from the user.dat in his data folder.
  bob.Send("quit");
  ASSERT_TRUE(bob.WaitFor("bye", 30s)) << bob.Output();
  EXPECT_EQ(bob.Wait(30s), 0);
  standin::LinkControl refuse;
  refuse.service = 60;
  refuse.command = 10;
  refuse.result = 503;
  server_.link().AddControl(refuse);
  zem_test::CliShell bob2;
  ASSERT_NO_FATAL_FAILURE(LogIn(bob2, kBob, {"--data-dir", bob_dir.path()}));
  bob2.Send("teams");
  ASSERT_TRUE(bob2.WaitFor("teams T1 1 Launch", 10s)) << bob2.Output();
  ASSERT_TRUE(bob2.WaitFor("ok teams 1", 10s));
  server_.link().ClearControls();

  // bob leaves; alice sees it.
  bob2.Send("team leave T1");
  ASSERT_TRUE(bob2.WaitFor("ok team leave T1", 10s)) << bob2.Output();
  ASSERT_TRUE(bob2.WaitFor(S("team left T1 ", kBob), 30s)) << bob2.Output();
  ASSERT_TRUE(alice.WaitFor(S("team left T1 ", kBob), 30s)) << alice.Output();
  bob2.Send("teams");
  ASSERT_TRUE(bob2.WaitFor("ok teams 0", 10s)) << bob2.Output();
}

// Answers the front end reads: no such team, a refused text; a kick seen
// by the kicked member.
TEST_F(TeamShellsTest, SearchJoinCodesAndKick) {
  zem_test::CliShell alice, carol;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(LogIn(carol, kCarol));
  for (zem_test::CliShell* member : {&alice, &carol})
    ASSERT_TRUE(member->WaitFor("team updated T1", 30s)) << member->Output();
  alice.Send("team search T9");
  ASSERT_TRUE(alice.WaitFor("team search T9 404", 30s)) << alice.Output();
  alice.Send("team join T1 [pic]abc[/pic]");
  ASSERT_TRUE(alice.WaitFor("team join T1 1100", 30s)) << alice.Output();  // markup refused
  carol.Send("team join T9 hi");
  ASSERT_TRUE(carol.WaitFor("team join T9 404", 30s)) << carol.Output();
  alice.Send(S("team kick T1 ", kCarol));
  ASSERT_TRUE(alice.WaitFor(S("ok team kick T1 ", kCarol), 10s));
  ASSERT_TRUE(alice.WaitFor(S("team kicked T1 ", kCarol) + " " + kAlice, 30s)) << alice.Output();
  ASSERT_TRUE(carol.WaitFor(S("team kicked T1 ", kCarol) + " " + kAlice, 30s)) << carol.Output();
  carol.Send("teams");
  ASSERT_TRUE(carol.WaitFor("ok teams 0", 10s)) << carol.Output();
  carol.Send("team say T1 still here?");
  ASSERT_TRUE(carol.WaitFor("error team: not a team of yours: T1", 10s)) << carol.Output();
}

}  // namespace
