// The chat handlers (service 50) against raw link clients: alice, bob and
// carol talk through the server; bodies are written byte by byte here.
#include "tools/standin/session_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/standin/accounts.h"
#include "tools/standin/link_server.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::BuildPacket;
using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

// Three accounts, all with password "pw", each logged in on its own client.
const char kAlice[] = "alice@test.zem";
const char kBob[] = "bob@test.zem";
const char kCarol[] = "carol@test.zem";

// Four little-endian bytes, matching the u32 counts and tags of the wire format.
std::string U32(uint32_t v) {
  std::string out;
  PutLe(&out, v, 4);
  return out;
}

std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string out = U32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) out += U32(tag) + VarStr(value);
  return out;
}

// A two-field message bag reused by several tests.
const std::string kText = Bag({{0x320002, "1"}, {0x320004, "hi [emts]1[/emts]"}});

class SessionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* user : {kAlice, kBob, kCarol}) accounts_.AddAccount(user, "pw", 1000, "key");
    InstallSessionHandlers(&server_, &book_);
    ASSERT_TRUE(server_.Start());
    // Clients are logged in in the same order the alice_, bob_ and carol_ references point into
    // clients_.
    for (int i = 0; i < 3; ++i) {
      const char* user = i == 0 ? kAlice : i == 1 ? kBob : kCarol;
      ASSERT_TRUE(clients_[i].Connect(server_.port()));
      std::string error;
      ASSERT_TRUE(clients_[i].KeyExchange(user, &error)) << error;
      RawFrame reply;
      ASSERT_TRUE(clients_[i].Request(2, 7, 1, user, VarStr(RawLinkClient::Md5Hex("pw")), &reply));
      ASSERT_EQ(reply.error, 200);
    }
  }

  // Sends 50/|command| without waiting for anything.
  void Send(RawLinkClient& client, uint16_t command, const std::string& body) {
    ASSERT_TRUE(client.Send(BuildPacket(50, command, ++serial_, "", body)));
  }
  // For commands that do answer, including refusals of commands that otherwise stay silent.
  RawFrame Ask(RawLinkClient& client, uint16_t command, const std::string& body) {
    RawFrame reply;
    EXPECT_TRUE(client.Request(50, command, ++serial_, "", body, &reply));
    EXPECT_EQ(reply.command, command);
    EXPECT_EQ(reply.serial, serial_);
    return reply;
  }
  // The next frame |client| gets, which must be 50/|command|.
  RawFrame Next(RawLinkClient& client, uint16_t command) {
    RawFrame f;
    EXPECT_TRUE(client.ReadFrame(&f, 5000));
    EXPECT_EQ(f.service, 50);
    EXPECT_EQ(f.command, command);
    return f;
  }

  Accounts accounts_;
  LinkServer server_{&accounts_};
  SessionBook book_;
  RawLinkClient clients_[3];
  // These references are declared after clients_, so they bind to elements already constructed.
  RawLinkClient& alice_ = clients_[0];
  RawLinkClient& bob_ = clients_[1];
  RawLinkClient& carol_ = clients_[2];
  // One counter for all three clients, so every request carries a distinct serial.
  uint16_t serial_ = 10;
};

TEST_F(SessionHandlerTest, PeerMessageReachesThePeerAndTheAckComesBack) {
  // Alice sends an empty key; the server puts her uid both in the frame key and in the message id.
  Send(alice_, 7, VarStr(kBob) + kText);
  RawFrame push = Next(bob_, 7);
  EXPECT_EQ(push.key, kAlice);
  EXPECT_NE(push.serial, 0) << "a chat push is acknowledged only with a serial";
  EXPECT_EQ(push.error, 200);
  EXPECT_EQ(push.body, VarStr(kAlice) + kText);

  // The ack's message has an empty id and one field more than kText; it must reach alice byte for
  // byte.
  const std::string acked = VarStr("") + Bag({{0x320002, "1"}, {0x320004, "hi [emts]1[/emts]"},
                                              {0x320007, "ok"}});
  Send(bob_, 10, VarStr(kAlice) + acked);
  RawFrame ack = Next(alice_, 10);
  EXPECT_EQ(ack.key, kBob);
  EXPECT_EQ(ack.body, acked);
  std::vector<SessionAck> acks = book_.acks().All();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].from, kBob);
  EXPECT_EQ(acks[0].to, kAlice);
  // The added field is last, so the parsed message keeps the fields in wire order.
  EXPECT_EQ(acks[0].message.back(), (std::pair<uint32_t, std::string>{0x320007, "ok"}));
}

TEST_F(SessionHandlerTest, OpenInviteJoinSayLeave) {
  // An empty varstr and a one-field bag, the shape open requires.
  RawFrame opened = Ask(alice_, 1, VarStr("") + Bag({{0, "2"}}));
  ASSERT_EQ(opened.error, 200);
  ASSERT_GT(opened.body.size(), 2u);
  // The id follows the two-byte length; the check below confirms nothing trails it.
  const std::string id = opened.body.substr(2);
  EXPECT_EQ(opened.body, VarStr(id));

  // Alice lists herself as well; she is already a member and is skipped, so only bob and carol are
  // pushed.
  Send(alice_, 2, VarStr(id) + U32(3) + VarStr(kBob) + VarStr(kCarol) + VarStr(kAlice));
  for (RawLinkClient* invited : {&bob_, &carol_}) {
    RawFrame invite = Next(*invited, 2);
    EXPECT_EQ(invite.key, kAlice);
    // The session id followed by an empty bag.
    EXPECT_EQ(invite.body, VarStr(id) + U32(0));
  }

  RawFrame joined = Ask(bob_, 6, VarStr(id) + U32(0));
  ASSERT_EQ(joined.error, 200);
  // When bob joins, the members are alice and him, sorted, each with an empty bag; carol is still
  // only invited.
  EXPECT_EQ(joined.body, VarStr(id) + U32(2) + VarStr(kAlice) + U32(0) + VarStr(kBob) + U32(0));
  ASSERT_EQ(Ask(carol_, 6, VarStr(id) + U32(0)).error, 200);
  EXPECT_EQ(book_.Members(id), (std::vector<std::string>{kAlice, kBob, kCarol}));

  const std::string said = VarStr(id) + kText;
  // Forwarded unchanged to bob and carol; alice, the speaker, gets nothing.
  Send(alice_, 3, said);
  for (RawLinkClient* member : {&bob_, &carol_}) {
    RawFrame msg = Next(*member, 3);
    EXPECT_EQ(msg.key, kAlice);
    EXPECT_NE(msg.serial, 0);
    EXPECT_EQ(msg.body, said);
  }

  // The joins told alice nothing: her next frame is bob's leave.
  Send(bob_, 4, VarStr(id));
  for (RawLinkClient* rest : {&alice_, &carol_}) {
    RawFrame left = Next(*rest, 4);
    EXPECT_EQ(left.key, kBob);
    EXPECT_EQ(left.body, VarStr(id) + VarStr(kBob));
  }
  EXPECT_EQ(book_.Members(id), (std::vector<std::string>{kAlice, kCarol}));
  // Bob is out: he may no longer say anything there.
  EXPECT_EQ(Ask(bob_, 3, said).error, kResultForbidden);
}

TEST_F(SessionHandlerTest, RefusedRequests) {
  // A session whose only member is alice, for the cases below.
  const std::string id = Ask(alice_, 1, VarStr("") + Bag({{0, "2"}})).body.substr(2);
  // Every case, including those for commands that are silent on success, must answer with the code
  // given.
  struct Case {
    const char* name;
    RawLinkClient* client;
    uint16_t command;
    std::string body;
    uint16_t code;
  } cases[] = {
      {"peer message cut short", &alice_, 7, VarStr(kBob) + U32(1), kResultBadRequest},
      {"peer message with bytes after the bag", &alice_, 7, VarStr(kBob) + kText + "x",
       kResultBadRequest},
      {"peer message without a peer", &alice_, 7, VarStr("") + kText, kResultBadRequest},
      {"open without its bag", &alice_, 1, VarStr(""), kResultBadRequest},
      {"invite counting more uids than bytes", &alice_, 2, VarStr(id) + U32(0xFFFFFFFF),
       kResultBadRequest},
      {"invite to an unknown session", &alice_, 2, VarStr("nope") + U32(0), kResultNotFound},
      {"invite by a non-member", &bob_, 2, VarStr(id) + U32(1) + VarStr(kCarol), kResultForbidden},
      {"join uninvited", &carol_, 6, VarStr(id) + U32(0), kResultForbidden},
      {"join an unknown session", &carol_, 6, VarStr("nope") + U32(0), kResultNotFound},
      {"say in a session one is not in", &bob_, 3, VarStr(id) + kText, kResultForbidden},
      {"leave a session one is not in", &bob_, 4, VarStr(id), kResultForbidden},
      {"ack without its message", &bob_, 10, VarStr(kAlice), kResultBadRequest},
  };
  // Streaming the name labels which case failed.
  for (const Case& c : cases) EXPECT_EQ(Ask(*c.client, c.command, c.body).error, c.code) << c.name;
  // The refused ack left nothing in the recorder.
  EXPECT_TRUE(book_.acks().All().empty());
  // Neither the refused invite nor the refused join added a member.
  EXPECT_EQ(book_.Members(id), (std::vector<std::string>{kAlice}));
}

TEST_F(SessionHandlerTest, PushControls) {
  Property message = {{0x320002, "1"}, {0x320004, "x"}};
  // "tail" follows the bag's bytes in the body and is not read as part of the bag.
  EXPECT_EQ(PushPropertyMsg(&server_, kBob, kAlice, message, "tail"), 1u);
  RawFrame f = Next(bob_, 8);
  EXPECT_EQ(f.key, kAlice);
  EXPECT_EQ(f.body, Bag({{0x320002, "1"}, {0x320004, "x"}}) + "tail");

  EXPECT_EQ(PushPluginMsg(&server_, kBob, kCarol, {{0x32001E, "20001"}}), 1u);
  f = Next(bob_, 9);
  EXPECT_EQ(f.key, kCarol);
  EXPECT_EQ(f.body, Bag({{0x32001E, "20001"}}));

  // The header error and the body are taken as given; the body is not parsed as a bag.
  EXPECT_EQ(PushSessionFrame(&server_, kBob, kAlice, 7, "\x05", 500), 1u);
  f = Next(bob_, 7);
  EXPECT_EQ(f.error, 500);
  EXPECT_EQ(f.body, "\x05");
  // No connection is logged in as that user, so the count is 0.
  EXPECT_EQ(PushSessionFrame(&server_, "nobody@test.zem", kAlice, 7, ""), 0u);
}

}  // namespace
}  // namespace standin
