// The chat commands over a core logged in to the stand-in: what "say" sends
// as the server reads it, a pushed message printed with its segments and
// acknowledged, "parse", and the refusals of bad usage.
#include "tools/cli/session_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "tools/standin/standin.h"
#include "tools/standin/wire.h"

namespace {

using std::chrono::seconds;

// The peer of every test here: the receiver of what "say" sends, the sender of the pushed message
// and the user the acknowledgement must go to.
constexpr char kBob[] = "bob@test.zem";

class SessionCommandsTest : public zem_test::StandinCoreTest {
 protected:
  // Each test starts logged in; a failed fixture set-up or login ends the test before any command
  // runs, so Start always finds a core with a user.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zem_test::StandinCoreTest::SetUp());
    ASSERT_TRUE(LogIn());
  }

  // Waits for a printed line starting with |prefix|; the line, or "".
  std::string WaitForLine(const std::string& prefix) { return zem_test::WaitForLine(lines_, prefix); }

  zem_test::CallbackRecord<std::string> lines_;
  // Every printed block is recorded as one entry; lines_ is declared first, so it is constructed
  // before the callback that captures it can be used.
  SessionCommands commands_{[this](const std::string& line) { lines_.Add(line); }};
};

TEST_F(SessionCommandsTest, SayReceiveAndAck) {
  ASSERT_TRUE(commands_.Start());
  // The two text words are sent as one text joined by a single space, which the tag checks below
  // confirm.
  ASSERT_TRUE(commands_.Run("say", {kBob, "你好", "[emts]微笑[/emts]"}));
  EXPECT_EQ(lines_.Take(), std::vector<std::string>{std::string("ok say ") + kBob});
  // Waits up to ten seconds on the server side; the loop then keeps the last frame of service 50,
  // command 7 that the server saw.
  ASSERT_TRUE(server_.link().WaitForFrame(50, 7, std::chrono::milliseconds(10000)));
  standin::Frame sent;
  for (const auto& f : server_.link().Frames())
    if (f.frame.service == 50 && f.frame.command == 7) sent = f.frame;
  standin::Reader r(sent.body);
  std::string peer;
  standin::Property message;
  // The body must be exactly a peer string followed by one property, with no bytes left over.
  ASSERT_TRUE(r.VarStr(&peer) && standin::ReadProperty(&r, &message) && r.left() == 0);
  EXPECT_EQ(peer, kBob);
  ASSERT_TRUE(standin::FindTag(message, 0x320004));
  EXPECT_EQ(*standin::FindTag(message, 0x320004), "你好 [emts]微笑[/emts]");
  EXPECT_EQ(*standin::FindTag(message, 0x320002), "1");
  EXPECT_EQ(*standin::FindTag(message, 0x320014), "1");

  // Bob's message, pushed with a serial: printed with its segments (one
  // print, so nothing comes between), and acknowledged to bob.
  const standin::Property incoming = {{0x320002, "1"}, {0x320004, "hi\r\n[pic]ab12[/pic]!"}};
  std::string body;
  standin::Writer w(&body);
  w.VarStr(kBob);
  standin::WriteProperty(&w, incoming);
  ASSERT_EQ(standin::PushSessionFrame(&server_.link(), kUser, kBob, 7, body), 1u);
  // The whole block is one recorded entry because SessionCommands hands it to print in one call:
  // the SESSION field is "-" for a one-to-one message, and "hi\r\n" stays one type-1 segment that
  // ends at the picture tag.
  EXPECT_EQ(WaitForLine("msg "), std::string("msg ") + kBob +
                                      " - 1 hi\\r\\n[pic]ab12[/pic]!\n"
                                      "segment 1 hi\\r\\n\n"
                                      "segment 8 [pic]ab12[/pic]\n"
                                      "segment 1 !");
  // The acknowledgement is sent asynchronously, so the test waits up to ten seconds for the server
  // to record at least one.
  ASSERT_TRUE(server_.sessions().acks().WaitFor(
      [](const std::vector<standin::SessionAck>& acks) { return !acks.empty(); },
      std::chrono::milliseconds(10000)));
  const standin::SessionAck ack = server_.sessions().acks().All()[0];
  EXPECT_EQ(ack.from, kUser);
  EXPECT_EQ(ack.to, kBob);
  ASSERT_TRUE(standin::FindTag(ack.message, 0x320007));
  EXPECT_EQ(*standin::FindTag(ack.message, 0x320007), "ok");
}

TEST_F(SessionCommandsTest, ParseAndBadUsage) {
  ASSERT_TRUE(commands_.Start());
  // The two words are joined with a space, which becomes its own type-1 segment: "a",
  // "[EMTS]1[/emts]" as type 2 (an upper-case opening tag still pairs with a lower-case closing
  // one), " ", then "[link]x[/link]" as type 11, giving 4 segments.
  ASSERT_TRUE(commands_.Run("parse", {"a[EMTS]1[/emts]", "[link]x[/link]"}));
  EXPECT_EQ(lines_.Take(), std::vector<std::string>{"segment 1 a\n"
                                                    "segment 2 [EMTS]1[/emts]\n"
                                                    "segment 1  \n"
                                                    "segment 11 [link]x[/link]\n"
                                                    "parse: 4 segment(s)"});
  // Each case must return false and print exactly one error line; "session members nope" is the
  // only one refused because of its content (an unknown session id) rather than its shape, and a
  // CODE of "x1001" gets the usage line.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"parse", {}, "error parse: parse TEXT..."},
      {"say", {kBob}, "error say: say PEER TEXT..."},
      {"session", {"open"}, std::string("error session: ") + SessionCommands::Usage("session")},
      {"session", {"leave"}, std::string("error session: ") + SessionCommands::Usage("session")},
      {"session", {"members", "nope"}, "error session: no such session: nope"},
      {"filecmd", {kBob, "x1001", "0::a"}, "error filecmd: filecmd PEER CODE TEXT"},
  };
  // Take hands over the recorded lines and empties the record, so each case is compared only with
  // the line it printed itself.
  for (const Case& c : cases) {
    EXPECT_FALSE(commands_.Run(c.name, c.args)) << c.name;
    EXPECT_EQ(lines_.Take(), std::vector<std::string>{c.line}) << c.name;
  }
}

}  // namespace
