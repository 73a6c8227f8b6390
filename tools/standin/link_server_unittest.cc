/*
 * Drives the link server end to end through a raw client on loopback, covering the key exchange,
 * the password check, login, user configuration, unknown requests, the test controls, split and
 * coalesced writes, the one-login-per-account kick-out, pushes and their serials, compressed
 * frames, the handler table with close observers, framing faults and a load run. Each test gets a
 * new server and two accounts from the fixture. The fixture's LogIn always sends the password
 * check with serial 1, and some expectations about push serials and later request serials depend
 * on that.
 */
#include "tools/standin/link_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/testing/raw_link_client.h"

// Needed so posix_spawn can hand the child the environment of the test process.
extern char** environ;

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::BuildPacket;
using standin_test::GetLe;
using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

// The account most tests log in as; SetUp gives it the password "pw-bob" and the user key
// "key-of-bob".
const char kBob[] = "bob@test.zem";

// The password check's body is the MD5 hex of the password as a VarStr; the "plain password" case
// shows that the raw password gets 301.
std::string Credential(const std::string& password) { return VarStr(Md5Hex(password)); }

class LinkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts_.AddAccount(kBob, "pw-bob", 1000, "key-of-bob");
    // An account with no user key, whose configuration is answered without the user-key tag.
    accounts_.AddAccount("nokey@test.zem", "pw-nokey", 1000, "");
    // Start with its defaults; every client then connects to whatever server_.port() reports.
    ASSERT_TRUE(server_.Start());
  }

  // Key exchange and password check as |user|.
  void LogIn(RawLinkClient* c, const std::string& user = kBob,
             const std::string& password = "pw-bob") {
    // An ASSERT here only leaves LogIn, not the test, so callers that must stop on failure wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(c->Connect(server_.port()));
    std::string error;
    ASSERT_TRUE(c->KeyExchange(user, &error)) << error;
    RawFrame reply;
    // Serial 1: later requests on a fixture login start from 2, and push serial checks count on 1
    // having been answered.
    ASSERT_TRUE(c->Request(2, 7, 1, user, Credential(password), &reply));
    ASSERT_EQ(reply.error, 200);
  }

  // Declared before server_ so it is built first and destroyed last, because the server keeps only
  // a pointer to it.
  Accounts accounts_;
  LinkServer server_{&accounts_};
};

TEST_F(LinkServerTest, KeyExchangeLoginAndUserKey) {
  RawLinkClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  std::string error;
  ASSERT_TRUE(c.KeyExchange(kBob, &error)) << error;
  EXPECT_EQ(c.session_key().size(), 16u);

  RawFrame r;
  ASSERT_TRUE(c.Request(2, 7, 1, kBob, Credential("pw-bob"), &r));
  EXPECT_EQ(r.service, 2);
  EXPECT_EQ(r.command, 7);
  EXPECT_EQ(r.serial, 1);
  EXPECT_EQ(r.error, 200);
  // The password check answers with the client's address as a VarStr.
  EXPECT_EQ(r.body, VarStr("127.0.0.1"));  // the client's address as seen here

  std::string pres;
  // The login body is a count of two, followed by two pairs of a 4-byte tag and a VarStr value.
  PutLe(&pres, 2, 4);
  PutLe(&pres, 0xA0001, 4);
  pres += VarStr("1");
  PutLe(&pres, 0xA0002, 4);
  pres += VarStr("30");
  ASSERT_TRUE(c.Request(2, 2, 2, "", pres, &r));
  EXPECT_EQ(r.error, 200);
  // A login is answered with four zero bytes.
  EXPECT_EQ(r.body, std::string(4, '\0'));

  // The request is the user as a VarStr plus a 4-byte zero; the answer repeats the user, then 1
  // and an entry count, then the kTagUserKey entry.
  std::string conf_req = VarStr(kBob);
  PutLe(&conf_req, 0, 4);
  ASSERT_TRUE(c.Request(22, 1, 3, "", conf_req, &r));
  EXPECT_EQ(r.error, 200);
  std::string want = VarStr(kBob);
  PutLe(&want, 1, 4);  // time tag
  PutLe(&want, 1, 4);  // one entry
  PutLe(&want, 0x160002, 4);
  want += VarStr("key-of-bob");
  EXPECT_EQ(r.body, want);

  // A ping is not answered; the next request still is, at once.
  ASSERT_TRUE(c.Send(BuildPacket(1, 2, 4, "", "")));
  ASSERT_TRUE(c.Request(77, 5, 5, "", "x", &r));
  EXPECT_EQ(r.serial, 5);
  // 77/5 has no handler, so it gets 501 at once with its own serial.
  EXPECT_EQ(r.error, kResultUnknown);

  // Waits until the recorder holds 77/5, so that Frames() is complete before its order is
  // compared.
  ASSERT_TRUE(server_.WaitForFrame(77, 5, 5s));
  auto frames = server_.Frames();
  std::vector<std::pair<int, int>> seen;
  for (const auto& f : frames) seen.emplace_back(f.frame.service, f.frame.command);
  // The recorder keeps arrival order, including the unanswered ping.
  std::vector<std::pair<int, int>> expected = {{1, 3}, {2, 7}, {2, 2}, {22, 1}, {1, 2}, {77, 5}};
  EXPECT_EQ(seen, expected);
  // The key exchange as recorded: name, the constant 30, the modulus in hex.
  Reader kx(frames[0].frame.body);
  std::string name, modulus;
  uint32_t constant = 0;
  ASSERT_TRUE(kx.VarStr(&name) && kx.U32(&constant) && kx.VarStr(&modulus));
  EXPECT_EQ(name, kBob);
  EXPECT_EQ(constant, 30u);
  EXPECT_EQ(modulus, standin_test::TestModulusHex());
  // The password check carries the user in its header key.
  EXPECT_EQ(frames[1].frame.key, kBob);
  EXPECT_EQ(frames[1].frame.serial, 1);
}

TEST_F(LinkServerTest, RefusesWhatThePasswordCheckDoesNotAllow) {
  struct Case {
    const char* name;
    std::string exchange_name;
    uint16_t service, command;
    std::string key, body;
    uint16_t want;
  } cases[] = {
      {"before the check", kBob, 22, 1, "", VarStr(kBob) + std::string(4, '\0'), kResultNotAuthed},
      {"login before the check", kBob, 2, 2, "", std::string(4, '\0'), kResultNotAuthed},
      {"wrong password", kBob, 2, 7, kBob, Credential("pw-bobb"), kResultBadCredential},
      {"plain password", kBob, 2, 7, kBob, VarStr("pw-bob"), kResultBadCredential},
      {"unknown user", "eve@test.zem", 2, 7, "eve@test.zem", Credential("x"), kResultBadCredential},
      {"key is not the exchange name", kBob, 2, 7, "nokey@test.zem", Credential("pw-nokey"),
       kResultForbidden},
      {"body does not parse", kBob, 2, 7, kBob, "\x05", kResultBadRequest},
  };
  // Each case uses a fresh connection, so one refusal cannot change the state another case sees;
  // serial 9 must come back even when the request is refused.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawLinkClient c;
    ASSERT_TRUE(c.Connect(server_.port()));
    ASSERT_TRUE(c.KeyExchange(tc.exchange_name));
    RawFrame r;
    ASSERT_TRUE(c.Request(tc.service, tc.command, 9, tc.key, tc.body, &r));
    EXPECT_EQ(r.error, tc.want);
    EXPECT_EQ(r.serial, 9);
  }

  // After the check: user configuration of somebody else, and an account
  // without a user key (answered without the tag).
  RawLinkClient c;
  LogIn(&c);
  RawFrame r;
  // Once logged in, bob asking for another account's configuration gets 403.
  ASSERT_TRUE(c.Request(22, 1, 2, "", VarStr("nokey@test.zem") + std::string(4, '\0'), &r));
  EXPECT_EQ(r.error, kResultForbidden);
  RawLinkClient nokey;
  LogIn(&nokey, "nokey@test.zem", "pw-nokey");
  ASSERT_TRUE(nokey.Request(22, 1, 2, "", VarStr("nokey@test.zem") + std::string(4, '\0'), &r));
  EXPECT_EQ(r.error, 200);
  std::string want = VarStr("nokey@test.zem");
  // 1 followed by an entry count of 0: no user-key tag for an account without one.
  PutLe(&want, 1, 4);
  PutLe(&want, 0, 4);
  EXPECT_EQ(r.body, want);
}

TEST_F(LinkServerTest, ControlsShapeTheAnswers) {
  using A = LinkControl::Action;
  std::string conf = VarStr(kBob) + std::string(4, '\0');
  {
    SCOPED_TRACE("chosen code and wrong serial, once");
    // Fields in order: service, command, action, delay, result, serial_delta, times. Serial 7
    // comes back as 7 + 3 = 10 with code 10010, and the control is removed after that single use.
    server_.AddControl({22, 1, A::kAnswer, 0ms, 10010, 3, 1});
    RawLinkClient c;
    LogIn(&c);
    RawFrame r;
    ASSERT_TRUE(c.Request(22, 1, 7, "", conf, &r));
    EXPECT_EQ(r.error, 10010);
    EXPECT_EQ(r.serial, 10);
    ASSERT_TRUE(c.Request(22, 1, 8, "", conf, &r));  // used up
    EXPECT_EQ(r.error, 200);
    EXPECT_EQ(r.serial, 8);
  }
  {
    SCOPED_TRACE("drop, then delay");
    // Both controls match 2/2 and the first one added wins, so the first login is dropped and the
    // second one, once the first is used up, is delayed by 300 ms.
    server_.AddControl({2, 2, A::kDrop, 0ms, -1, 0, 1});
    server_.AddControl({2, 2, A::kAnswer, 300ms, -1, 0, 1});
    RawLinkClient c;
    LogIn(&c);
    RawFrame r;
    ASSERT_TRUE(c.Send(BuildPacket(2, 2, 1, "", std::string(4, '\0'))));
    // The 200 ms read time-out must pass with nothing arriving.
    EXPECT_FALSE(c.ReadFrame(&r, 200));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Request(2, 2, 2, "", std::string(4, '\0'), &r));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(r.serial, 2);
  }
  {
    SCOPED_TRACE("refused before the handler runs, once");
    std::atomic<int> ran{0};
    server_.Handle(77, 6, [&ran](LinkCall& call) {
      ++ran;
      call.Reply(200);
    });
    // kRefuse answers with the given 403 before the handler runs, so |ran| stays 0 for this
    // request.
    server_.AddControl({77, 6, A::kRefuse, 0ms, 403, 0, 1});
    RawLinkClient c;
    LogIn(&c);
    RawFrame r;
    ASSERT_TRUE(c.Request(77, 6, 5, "", "", &r));
    EXPECT_EQ(r.error, 403);
    EXPECT_EQ(r.serial, 5);
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(c.Request(77, 6, 6, "", "", &r));  // used up
    EXPECT_EQ(r.error, 200);
    EXPECT_EQ(ran, 1);
    server_.Handle(77, 6, nullptr);  // |ran| goes with this block
  }
  {
    SCOPED_TRACE("close instead of answering");
    // With the password check answered by a close, the client sees EOF instead of a reply.
    server_.AddControl({2, 7, A::kClose, 0ms, -1, 0, 1});
    RawLinkClient c;
    ASSERT_TRUE(c.Connect(server_.port()));
    ASSERT_TRUE(c.KeyExchange(kBob));
    ASSERT_TRUE(c.Send(BuildPacket(2, 7, 1, kBob, Credential("pw-bob"))));
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {
    SCOPED_TRACE("cut in the middle of the answer");
    server_.AddControl({22, 1, A::kCutMidFrame, 0ms, -1, 0, 1});
    RawLinkClient c;
    LogIn(&c);
    ASSERT_TRUE(c.Send(BuildPacket(22, 1, 3, "", conf)));
    std::string packet;
    // Only half of the answer is sent, so no whole packet can be read before EOF.
    EXPECT_FALSE(c.ReadPacket(&packet, 5000));  // half a frame, then EOF
  }
  {
    SCOPED_TRACE("bad length word");
    server_.AddControl({22, 1, A::kBadLength, 0ms, -1, 0, 1});
    RawLinkClient c;
    LogIn(&c);
    ASSERT_TRUE(c.Send(BuildPacket(22, 1, 3, "", conf)));
    std::string packet;
    // ReadPacket fails on the short length word; the check that follows relies on |packet| keeping
    // the bytes that did arrive.
    EXPECT_FALSE(c.ReadPacket(&packet));
    EXPECT_EQ(GetLe(packet, 0, 4), 5u);
  }
  {
    SCOPED_TRACE("wrong frame for the key exchange, dropped key answer");
    // The first control answers |wrong|'s exchange with 1/4; once it is used up, the second one
    // drops |silent|'s key answer.
    server_.AddControl({1, 3, A::kWrongFrame, 0ms, -1, 0, 1});
    server_.AddControl({1, 3, A::kDrop, 0ms, -1, 0, 1});
    RawLinkClient wrong, silent;
    ASSERT_TRUE(wrong.Connect(server_.port()));
    std::string error;
    EXPECT_FALSE(wrong.KeyExchange(kBob, &error));
    EXPECT_EQ(error, "answer is not 1/3");
    ASSERT_TRUE(silent.Connect(server_.port()));
    // A key exchange built by hand with serial 0: name, a 4-byte zero and the test modulus.
    ASSERT_TRUE(silent.Send(BuildPacket(1, 3, 0, "", VarStr(kBob) + std::string(4, '\0') +
                                                         VarStr(standin_test::TestModulusHex()))));
    RawFrame r;
    EXPECT_FALSE(silent.ReadFrame(&r, 200));
  }
}

TEST_F(LinkServerTest, SplitAndCoalescedWrites) {
  std::string conf = VarStr(kBob) + std::string(4, '\0');
  RawLinkClient c;
  LogIn(&c);

  // One-byte pieces with a 5 ms pause between them; last_read_size() of 1 shows the answer arrived
  // piecewise.
  server_.SetSplitWrites(1, 5ms);
  RawFrame r;
  ASSERT_TRUE(c.Request(22, 1, 1, "", conf, &r));
  EXPECT_EQ(r.error, 200);
  EXPECT_EQ(c.last_read_size(), 1u);  // the answer came byte by byte
  // Back to whole writes so the coalescing check below is not mixed with splitting.
  server_.SetSplitWrites(0);

  // The second request comes 50 ms after the first, inside the 300 ms window, so both answers
  // leave in one write; they are the same size, so one read sees 2 * r.length bytes.
  server_.SetCoalesceWrites(300ms);
  ASSERT_TRUE(c.Send(BuildPacket(22, 1, 2, "", conf)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.Send(BuildPacket(22, 1, 3, "", conf)));
  ASSERT_TRUE(c.ReadFrame(&r));
  EXPECT_EQ(r.serial, 2);
  EXPECT_EQ(c.last_read_size(), 2 * r.length);  // both answers in one write
  // The second answer is already buffered, so a time-out of 0 is enough.
  ASSERT_TRUE(c.ReadFrame(&r, 0));
  EXPECT_EQ(r.serial, 3);
}

// One login per account: bob's second login kicks his first out with reason
// 1 and the server closes it; the second stays. With multiple logins
// allowed both stay, and a push reaches both.
TEST_F(LinkServerTest, ASecondLoginKicksTheFirstOutUnlessMultipleAreAllowed) {
  // Both modes run on the same server, one after the other, with SetMultipleLogins switched before
  // each round.
  for (const bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "multiple logins" : "one login per account");
    server_.SetMultipleLogins(multiple);
    RawLinkClient first, second;
    std::string error;
    ASSERT_TRUE(first.LogIn(server_.port(), kBob, "pw-bob", 1, &error)) << error;
    ASSERT_TRUE(second.LogIn(server_.port(), kBob, "pw-bob", 1, &error)) << error;
    RawFrame r;
    if (!multiple) {
      ASSERT_TRUE(first.ReadFrame(&r));
      EXPECT_EQ(r.service, 2);
      EXPECT_EQ(r.command, 101);
      // The kick-out is a push that awaits nothing, so it carries serial 0.
      EXPECT_EQ(r.serial, 0);
      EXPECT_EQ(r.body, std::string("\0\0\0\0\x01\0\0\0", 8));  // {0, reason 1}
      EXPECT_TRUE(first.ClosedByPeer());
    }
    // Only logged-in connections count, so after the kick-out it is 1.
    EXPECT_EQ(server_.UserConnectionCount(kBob), multiple ? 2u : 1u);
    Frame note;
    note.service = 10;
    note.command = 102;
    note.body = "n";
    // Push returns how many connections got the frame.
    EXPECT_EQ(server_.Push(kBob, note), multiple ? 2u : 1u);
    // The nullptr entry leaves |first| out when it was kicked out.
    for (RawLinkClient* c : {&second, multiple ? &first : nullptr}) {
      if (!c) continue;
      ASSERT_TRUE(c->ReadFrame(&r));
      EXPECT_EQ(r.command, 102);
    }
    // The login that stays is served as before.
    ASSERT_TRUE(second.Request(22, 1, 3, "", VarStr(kBob) + std::string(4, '\0'), &r));
    EXPECT_EQ(r.error, 200);
  }
}

TEST_F(LinkServerTest, PushesKickoutAndCompressedFrames) {
  RawLinkClient c;
  LogIn(&c);
  Frame big;
  big.service = 10;
  big.command = 102;
  big.key = kBob;
  big.body.assign(5000, 'p');
  // A 5000-byte push leaves compressed (flag set, length word under 1000) and the client inflates
  // it back.
  EXPECT_EQ(server_.Push(kBob, big), 1u);
  RawFrame r;
  ASSERT_TRUE(c.ReadFrame(&r));
  EXPECT_EQ(r.flags, kFlagCompressed);
  EXPECT_LT(r.length, 1000u);
  EXPECT_EQ(r.body, big.body);

  EXPECT_EQ(server_.Kickout(kBob, 1, 7), 1u);
  // An account with no connection gets no notice, so 0.
  EXPECT_EQ(server_.Kickout("nobody@test.zem", 1, 7), 0u);
  ASSERT_TRUE(c.ReadFrame(&r));
  EXPECT_EQ(r.service, 2);
  EXPECT_EQ(r.command, 101);
  EXPECT_EQ(r.serial, 0);
  // The body is {first, second} = {1, 7}, each as a 4-byte little-endian value.
  EXPECT_EQ(r.body, std::string("\x01\0\0\0\x07\0\0\0", 8));

  // A compressed request is recorded inflated.
  std::string body(3000, 'q');
  // zlib-compresses 3000 bytes; the wire body is the 4-byte uncompressed size followed by the zlib
  // data.
  uLongf n = compressBound(body.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(body.data()),
           body.size());
  z.resize(n);
  std::string wire;
  PutLe(&wire, body.size(), 4);
  // Without the flag the same bytes are taken as a raw body.
  ASSERT_TRUE(c.Request(30, 1, 4, "", wire + z, &r));  // unflagged: raw bytes
  ASSERT_TRUE(c.Send(BuildPacket(30, 1, 5, "", wire + z, kFlagCompressed)));
  ASSERT_TRUE(c.ReadFrame(&r));
  EXPECT_EQ(r.serial, 5);
  // Waits until the flagged request is recorded: its body is stored inflated while its flags stay
  // as they were on the wire.
  ASSERT_TRUE(server_.WaitForFrames(
      [](const std::vector<RecordedFrame>& f) { return !f.empty() && f.back().frame.serial == 5; },
      5s));
  auto frames = server_.Frames();
  EXPECT_EQ(frames.back().frame.body, body);
  EXPECT_EQ(frames.back().frame.flags, kFlagCompressed);

  // One connection of bob was open, so one was closed.
  EXPECT_EQ(server_.CloseConnections(kBob), 1u);
  EXPECT_TRUE(c.ClosedByPeer());
}

// A program started by the test while a client is connected (a second
// user's client, say) must not keep that connection open: closing it from
// the server reaches the client.
TEST_F(LinkServerTest, ClosedConnectionIsNotHeldByAChildProgram) {
  RawLinkClient c;
  ASSERT_NO_FATAL_FAILURE(LogIn(&c));
  pid_t child = 0;
  char sleep_arg[] = "30";
  char* argv[] = {const_cast<char*>("/bin/sleep"), sleep_arg, nullptr};
  // The child starts while the client socket is open; the test expects the client still to see the
  // close below.
  ASSERT_EQ(0, posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ));
  EXPECT_EQ(server_.CloseConnections(kBob), 1u);
  EXPECT_TRUE(c.ClosedByPeer());
  // Kills and reaps the child so no process outlives the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A push never carries the serial of a request the client still waits for:
// the client would take it as its reply.
TEST_F(LinkServerTest, PushesKeepOffSerialsTheClientAwaits) {
  RawLinkClient c;
  LogIn(&c);  // the password check went as serial 1
  // Every 77/5 answer is held for 400 ms, so the request stays awaited while the push goes out.
  server_.AddControl({77, 5, LinkControl::Action::kAnswer, 400ms});
  Frame push;
  push.service = 10;
  push.command = 102;
  push.key = kBob;
  RawFrame r;
  for (uint16_t slow : {0, 9}) {
    SCOPED_TRACE(slow);
    ASSERT_TRUE(c.Send(BuildPacket(77, 5, slow, "", "")));
    // Waits until the server has recorded the slow request, so its serial is already known to be
    // awaited when the push is sent.
    ASSERT_TRUE(server_.WaitForFrames(
        [&](const auto& f) { return f.back().frame.serial == slow; }, 5s));
    EXPECT_EQ(server_.Push(kBob, push), 1u);
    ASSERT_TRUE(c.ReadFrame(&r));
    EXPECT_EQ(r.command, 102);
    EXPECT_NE(r.serial, slow);
    // 0 unless 0 is awaited; then one that was answered (the check's 1).
    EXPECT_EQ(r.serial, slow == 0 ? 1 : 0);
    // The delayed reply arrives after the push, with its own serial.
    ASSERT_TRUE(c.ReadFrame(&r));  // the slow reply itself
    EXPECT_EQ(r.command, 5);
    EXPECT_EQ(r.serial, slow);
  }
  // Nothing awaited any more: serial 0.
  EXPECT_EQ(server_.Push(kBob, push), 1u);
  ASSERT_TRUE(c.ReadFrame(&r));
  EXPECT_EQ(r.serial, 0);
}

TEST_F(LinkServerTest, HandlerTableChainsRepliesAndReportsClosedConnections) {
  std::vector<std::string> order;
  std::mutex mu;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(std::move(what));
  };
  // Handle returns an empty handler when the slot was free.
  EXPECT_FALSE(server_.Handle(60, 1, [&](LinkCall& call) {
    note("first");
    call.Reply(201, call.user());
  }));
  // Setting nullptr takes the handler out and returns it, so a wrapper can call it first and then
  // look at its reply code.
  LinkHandler first = server_.Handle(60, 1, nullptr);
  ASSERT_TRUE(first);
  server_.Handle(60, 1, [&, first](LinkCall& call) {
    first(call);
    EXPECT_EQ(call.reply_code(), 201);
    // The connection id is captured by value because the LinkCall exists only during the handler's
    // call; the push is sent after the reply and gets serial 0.
    call.AfterReply([&, conn = call.connection()] {
      note("after");
      Frame f;
      f.service = 60;
      f.command = 300;
      server_.PushToConnection(conn, f);
    });
  });
  std::condition_variable closed_cv;
  int closed = 0;
  server_.AddCloseObserver([&](const ClosedConnection& gone) {
    std::lock_guard<std::mutex> lock(mu);
    // Only the password check passed, with no 2/2 login, so the closed connection reports bob with
    // logged_in false.
    if (gone.user == kBob && gone.logged_in == false) closed++;
    closed_cv.notify_all();
  });

  RawLinkClient c;
  LogIn(&c);
  RawFrame r;
  ASSERT_TRUE(c.Request(60, 1, 2, "k", "", &r));
  EXPECT_EQ(r.error, 201);
  EXPECT_EQ(r.key, "k");
  EXPECT_EQ(r.body, kBob);
  ASSERT_TRUE(c.ReadFrame(&r));  // pushed after the reply went out
  EXPECT_EQ(r.command, 300);
  EXPECT_EQ(r.serial, 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "after"}));
  }
  // Controls apply on top of a handler's answer.
  server_.AddControl({60, 1, LinkControl::Action::kAnswer, 0ms, 555, 0, 1});
  ASSERT_TRUE(c.Request(60, 1, 3, "", "", &r));
  EXPECT_EQ(r.error, 555);
  c.Close();
  std::unique_lock<std::mutex> lock(mu);
  // Close observers run on the loop thread, so the test waits on the condition variable.
  EXPECT_TRUE(closed_cv.wait_for(lock, 5s, [&] { return closed == 1; }));
}

TEST_F(LinkServerTest, BadInputClosesOnlyThatConnection) {
  RawLinkClient good;
  LogIn(&good);
  std::string kx_body = VarStr(kBob) + std::string(4, '\0');

  struct Case {
    const char* name;
    bool keyed;  // sent after a key exchange
    std::string bytes;
  } cases[] = {
      {"length word 3", false, std::string("\x03\0\0\0", 4)},
      {"length word 17", false, std::string("\x11\0\0\0", 4) + std::string(13, '\0')},
      {"length word 2 GiB", false, std::string("\0\0\0\x80", 4)},
      {"first frame not the key exchange", false, BuildPacket(2, 7, 1, kBob, "x")},
      {"key exchange body short", false, BuildPacket(1, 3, 0, "", VarStr(kBob))},
      {"modulus not hex", false, BuildPacket(1, 3, 0, "", kx_body + VarStr("XYZ"))},
      {"modulus too small", false, BuildPacket(1, 3, 0, "", kx_body + VarStr("C0FFEE"))},
      {"key past the packet", true, BuildPacket(22, 1, 1, "", "").replace(13, 2, "\x40\0", 2)},
      {"not zlib", true, BuildPacket(22, 1, 1, "", std::string("\x10\0\0\0garbage", 11),
                                     kFlagCompressed)},
      {"service id 0", true, BuildPacket(0, 1, 1, "", "")},
      {"length word 5 after the key", true, std::string("\x05\0\0\0\0", 5)},
  };
  // After each bad connection the good one must still be answered, with serials 101, 102 and so
  // on.
  uint16_t serial = 100;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawLinkClient c;
    ASSERT_TRUE(c.Connect(server_.port()));
    if (tc.keyed) {
      ASSERT_TRUE(c.KeyExchange(kBob));
    }
    ASSERT_TRUE(c.Send(tc.bytes));
    EXPECT_TRUE(c.ClosedByPeer());
    RawFrame r;
    ASSERT_TRUE(good.Request(22, 1, ++serial, "", kx_body, &r));
    EXPECT_EQ(r.serial, serial);
  }
  // Each case counts as exactly one fault close.
  EXPECT_EQ(server_.stats().closed_for_faults, std::size(cases));
  // Only |good| is left open.
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(LinkServerTest, TwoHundredConnectionsUnderLoad) {
  constexpr int kConnections = 200;
  constexpr int kRequests = 100;
  // Turned off so 20,000 requests are not all kept in memory.
  server_.SetRecording(false);
  std::string conf = VarStr(kBob) + std::string(4, '\0');
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&] {
      RawLinkClient c;
      RawFrame r;
      bool ok = c.Connect(server_.port()) && c.KeyExchange(kBob) &&
                c.Request(2, 7, 1, kBob, Credential("pw-bob"), &r) && r.error == 200;
      // Counted even when setup failed, so the main thread never waits forever for |ready|.
      ready++;
      while (!go.load()) std::this_thread::sleep_for(1ms);
      for (int k = 0; ok && k < kRequests; ++k) {
        // Serials start at 2 because the password check used 1.
        uint16_t serial = static_cast<uint16_t>(k + 2);
        ok = c.Request(22, 1, serial, "", conf, &r) && r.error == 200 && r.serial == serial;
      }
      if (!ok) failures++;
    });
  }
  while (ready.load() < kConnections) std::this_thread::sleep_for(1ms);
  // All 200 connections are open at the same time before any request goes out.
  EXPECT_EQ(server_.ConnectionCount(), static_cast<size_t>(kConnections));
  auto requests_start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  auto end = std::chrono::steady_clock::now();
  EXPECT_EQ(failures.load(), 0);
  double secs = std::chrono::duration<double>(end - requests_start).count();
  double total = std::chrono::duration<double>(end - start).count();
  printf("[ load     ] %d connections x %d requests: %.0f requests/s (%.2f s for the requests, "
         "%.2f s in all incl. key exchanges)\n",
         kConnections, kRequests, kConnections * kRequests / secs, secs, total);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  printf("[ load     ] peak resident size of the test process: %ld MiB\n", usage.ru_maxrss / 1024);
  EXPECT_LT(total, 120.0);  // does not hang
  // Every connection is released once its client is gone.
  for (int i = 0; i < 200 && server_.ConnectionCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  // frames_in counts even with recording off: 200 connections × (key exchange + password check +
  // 100 requests) = 20,400.
  EXPECT_EQ(server_.stats().frames_in, static_cast<uint64_t>(kConnections) * (kRequests + 2));
}

}  // namespace
}  // namespace standin
