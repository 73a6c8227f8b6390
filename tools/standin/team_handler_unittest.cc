// The team handlers (service 60) against raw link clients: alice (owner of
// T1), bob, carol (member) and dave; bodies are written byte by byte here.
#include "tools/standin/team_handler.h"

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

// Exercises the team service end to end over real sockets. Each test gets fresh accounts, the
// teams T1, T2 and T3, and four clients that have done the key exchange and logged in. Requests
// whose answer is awaited go through Ask. Requests whose only answer is an error or a push go
// through Send, followed by Next. Frames on a client are read strictly in arrival order, so each
// test must drain every push it causes, in the order sent, before the next Ask or Next on that
// client.
const char kAlice[] = "alice@test.zem";
const char kBob[] = "bob@test.zem";
const char kCarol[] = "carol@test.zem";
const char kDave[] = "dave@test.zem";

// Four little-endian bytes, the u32 of the bodies.
std::string U32(uint32_t v) {
  std::string out;
  PutLe(&out, v, 4);
  return out;
}

// Bodies are compared byte for byte, so the expected bags below list their tags in ascending
// order, as the replies do.
std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string out = U32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) out += U32(tag) + VarStr(value);
  return out;
}

class TeamHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every account's password is "pw"; the login below sends its MD5 hex.
    for (const char* user : kUsers) accounts_.AddAccount(user, "pw", 1000, "key");
    // The tests show what 0x3C0010 selects: "1" (T1) makes a join a request needing approval, "2"
    // (T2) refuses joins with 803, and "0" (T3) joins at once.
    book_.AddTeam("T1", {{0x3C0002, "Launch"}, {0x3C0010, "1"}}, kAlice, {kAlice, kCarol});
    book_.AddTeam("T2", {{0x3C0010, "2"}}, kCarol, {});
    book_.AddTeam("T3", {{0x3C0010, "0"}}, kCarol, {});
    InstallTeamHandlers(&server_, &book_);
    ASSERT_TRUE(server_.Start());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(clients_[i].Connect(server_.port()));
      std::string error;
      ASSERT_TRUE(clients_[i].KeyExchange(kUsers[i], &error)) << error;
      RawFrame reply;
      // Login on service 2, command 7, serial 1, with the user id as key and the password's MD5
      // hex as body; it must answer 200 before any team request.
      ASSERT_TRUE(
          clients_[i].Request(2, 7, 1, kUsers[i], VarStr(RawLinkClient::Md5Hex("pw")), &reply));
      ASSERT_EQ(reply.error, 200);
    }
  }

  // Advances serial_ first, so afterwards serial_ equals this frame's serial (used for the 52
  // check).
  void Send(RawLinkClient& client, uint16_t command, const std::string& body) {
    ASSERT_TRUE(client.Send(BuildPacket(60, command, ++serial_, "", body)));
  }
  // Request blocks for the answer, and the answer must carry the request's serial, so a stray push
  // arriving first fails here.
  RawFrame Ask(RawLinkClient& client, uint16_t command, const std::string& body) {
    RawFrame reply;
    EXPECT_TRUE(client.Request(60, command, ++serial_, "", body, &reply));
    EXPECT_EQ(reply.serial, serial_);
    return reply;
  }
  // The next frame |client| gets, which must be 60/|command|.
  RawFrame Next(RawLinkClient& client, uint16_t command) {
    // Waits up to five seconds; a missing or out-of-order frame shows up as a wrong service or
    // command.
    RawFrame f;
    EXPECT_TRUE(client.ReadFrame(&f, 5000));
    EXPECT_EQ(f.service, 60);
    EXPECT_EQ(f.command, command);
    return f;
  }

  // The order of kUsers fixes which client index, and which reference below, belongs to which
  // user.
  static constexpr const char* kUsers[4] = {kAlice, kBob, kCarol, kDave};
  Accounts accounts_;
  LinkServer server_{&accounts_};
  TeamBook book_;
  RawLinkClient clients_[4];
  RawLinkClient& alice_ = clients_[0];
  RawLinkClient& bob_ = clients_[1];
  RawLinkClient& carol_ = clients_[2];
  RawLinkClient& dave_ = clients_[3];
  // Starts at 10, so every test serial differs from the login's 1 and from the pushes' 0.
  uint16_t serial_ = 10;
};

// Role 2 (member) or 0 (owner), each with 0x3C0079 = 1 for an active member.
const std::string kMemberRow = Bag({{0x3C006C, "2"}, {0x3C0079, "1"}});
const std::string kOwnerRow = Bag({{0x3C006C, "0"}, {0x3C0079, "1"}});

TEST_F(TeamHandlerTest, ListsAndReads) {
  RawFrame conf = Ask(alice_, 5, U32(0));
  EXPECT_EQ(conf.body, Bag({{1, "200"}, {2, "500"}, {3, "1000"}}));

  const std::string t1_row =
      Bag({{0x3C0002, "Launch"}, {0x3C0004, kAlice}, {0x3C0010, "1"}, {0x3C0079, "1"}});
  // Only T1 is listed, because T2 and T3 are carol's. The row gains 0x3C0004 = owner and 0x3C0079
  // = 1, and the team-list tag is still 1.
  RawFrame list = Ask(alice_, 10, VarStr(kAlice) + U32(0));
  ASSERT_EQ(list.error, 200);
  EXPECT_EQ(list.body, VarStr(kAlice) + U32(1) + U32(1) + VarStr("T1") + t1_row);
  EXPECT_EQ(Ask(alice_, 10, VarStr(kBob) + U32(0)).error, 403);

  // One member-list push per own team whose tag differs; serial 0.
  Send(alice_, 26, U32(2) + VarStr("T1") + U32(0) + VarStr("T2") + U32(0));
  RawFrame lists = Next(alice_, 26);
  EXPECT_EQ(lists.serial, 0);
  const std::string t1_members = U32(2) + VarStr(kAlice) + kOwnerRow + VarStr(kCarol) + kMemberRow;
  EXPECT_EQ(lists.body, VarStr("T1") + U32(1) + t1_members);
  // An up-to-date tag produces no frame; the Ask after it proves this, since its serial check
  // would catch a push read first.
  Send(alice_, 26, U32(1) + VarStr("T1") + U32(1));  // up to date: nothing
  EXPECT_EQ(Ask(alice_, 24, "").error, 200);          // the next frame is this answer

  struct Read {
    uint16_t command;
    std::string body;
    uint16_t code;
    std::string answer;
  };
  // bob is in no team, yet every read answers him. Command 21 gives an empty bag (count 0) for a
  // user without a row, and command 22 skips such users (map count 1). A trailing byte makes the
  // body unreadable (400).
  const Read reads[] = {
      {4, VarStr("T1"), 200, VarStr("T1") + U32(1) + t1_row},
      {4, VarStr("T9"), 404, ""},
      {11, VarStr("T1") + U32(0), 200, VarStr("T1") + U32(1) + t1_members},
      {21, VarStr("T1") + VarStr(kCarol), 200, VarStr("T1") + U32(1) + kMemberRow + VarStr(kCarol)},
      {21, VarStr("T1") + VarStr(kBob), 200, VarStr("T1") + U32(1) + U32(0) + VarStr(kBob)},
      {22, VarStr("T1") + U32(2) + VarStr(kCarol) + VarStr(kBob), 200,
       VarStr("T1") + U32(1) + U32(1) + VarStr(kCarol) + kMemberRow},
      {23, VarStr("T1"), 200, U32(0)},
      {4, VarStr("T1") + "x", 400, ""},
  };
  for (const Read& r : reads) {
    RawFrame answer = Ask(bob_, r.command, r.body);
    EXPECT_EQ(answer.error, r.code) << r.command;
    if (r.code == 200) {
      EXPECT_EQ(answer.body, r.answer) << r.command;
    }
  }
}

TEST_F(TeamHandlerTest, JoinRequestAcceptedAndRefused) {
  struct Refused {
    const char* team;
    std::string text;
    uint16_t code;
  };
  // dave's requests fail in turn: unknown team (404), closed team (803), markup (1100) and 201
  // bytes of text (1101).
  for (const Refused& r : {Refused{"T9", "hi", 404}, Refused{"T2", "hi", 803},
                           Refused{"T1", "see [pic]x[/pic]", 1100},
                           Refused{"T1", std::string(201, 'a'), 1101}}) {
    EXPECT_EQ(Ask(dave_, 15, VarStr(r.team) + Bag({{0x3C0071, r.text}})).error, r.code) << r.team;
  }
  // T4 gets 1000 members, the owner u0 among them, and a further join is refused as full (806).
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("u" + std::to_string(i));
  book_.AddTeam("T4", {{0x3C0010, "1"}}, "u0", many);
  EXPECT_EQ(Ask(dave_, 15, VarStr("T4") + Bag({{0x3C0071, "hi"}})).error, 806);

  // Approval needed: the owner and the requester are told.
  EXPECT_EQ(Ask(dave_, 15, VarStr("T1") + Bag({{0x3C0071, "let me in"}})).error, 200);
  const std::string request = VarStr("T1") + U32(0) + Bag({{0x3C0071, "let me in"}}) + VarStr(kDave);
  for (RawLinkClient* told : {&alice_, &dave_}) {
    RawFrame push = Next(*told, 15);
    EXPECT_NE(push.serial, 0);
    EXPECT_EQ(push.body, request);
  }
  EXPECT_EQ(book_.Role("T1", kDave), 4u);
  EXPECT_EQ(Ask(alice_, 23, VarStr("T1")).body, U32(1) + VarStr(kDave));

  // A member may not accept; the owner may. The answer carries the
  // request's serial, the others (dave included) get pushes.
  Send(carol_, 16, VarStr("T1") + VarStr(kDave));
  EXPECT_EQ(Next(carol_, 16).error, 803);
  RawFrame accepted = Ask(alice_, 16, VarStr("T1") + VarStr(kDave));
  EXPECT_EQ(accepted.body, VarStr("T1") + U32(0) + VarStr(kDave));
  for (RawLinkClient* told : {&carol_, &dave_}) {
    RawFrame push = Next(*told, 16);
    EXPECT_NE(push.serial, 0);
    EXPECT_EQ(push.key, kAlice);
    EXPECT_EQ(push.body, VarStr("T1") + U32(0) + VarStr(kDave));
  }
  EXPECT_EQ(book_.Role("T1", kDave), 2u);

  // bob asks and is refused: he alone is told, with the refuser in the key.
  ASSERT_EQ(Ask(bob_, 15, VarStr("T1") + Bag({{0x3C0071, "me too"}})).error, 200);
  Next(bob_, 15);
  Next(alice_, 15);
  RawFrame refused =
      Ask(alice_, 17, VarStr("T1") + U32(0) + Bag({{0x3C0071, "sorry"}}) + VarStr(kBob));
  EXPECT_EQ(refused.command, 17);
  RawFrame push = Next(bob_, 17);
  EXPECT_EQ(push.key, kAlice);
  EXPECT_EQ(push.body, VarStr("T1") + U32(2) + Bag({{0x3C0071, "sorry"}}) + VarStr(kBob));
  // A refusal removes the requester's row entirely.
  EXPECT_EQ(book_.Role("T1", kBob), 0xFFFFFFFFu);

  // Joining an open team needs no approval.
  EXPECT_EQ(Ask(bob_, 15, VarStr("T3") + Bag({{0x3C0071, ""}})).error, 200);
  EXPECT_EQ(Next(carol_, 16).body, VarStr("T3") + U32(0) + VarStr(kBob));
  EXPECT_EQ(book_.Role("T3", kBob), 2u);
}

TEST_F(TeamHandlerTest, InvitationAdminKickLeaveSayDismiss) {
  // The invitation moves T1's member tag from 1 to 2, as the row read below shows.
  ASSERT_TRUE(book_.Invite("T1", kAlice, kBob, "join us"));
  EXPECT_FALSE(book_.Invite("T1", kAlice, kCarol, "already in"));
  const std::string invitation =
      VarStr("T1") + U32(0) + Bag({{0x3C0074, "join us"}}) + U32(1) + VarStr(kBob);
  for (RawLinkClient* told : {&bob_, &alice_, &carol_}) {
    RawFrame push = Next(*told, 12);
    EXPECT_EQ(push.key, kAlice);
    EXPECT_EQ(push.body, invitation);
  }
  // The pending row holds role 3, the inviter and the text, with 0x3C0079 = 0 until accepted.
  EXPECT_EQ(Ask(bob_, 21, VarStr("T1") + VarStr(kBob)).body,
            VarStr("T1") + U32(2) +
                Bag({{0x3C006C, "3"}, {0x3C006F, kAlice}, {0x3C0074, "join us"}, {0x3C0079, "0"}}) +
                VarStr(kBob));
  EXPECT_EQ(Ask(dave_, 13, VarStr("T1")).error, 404);  // not invited
  // Acceptance moves the member tag to 3; later role change, mute, kick and leave move it to 4, 5,
  // 6 and 7.
  RawFrame accepted = Ask(bob_, 13, VarStr("T1"));
  EXPECT_EQ(accepted.body, VarStr("T1") + U32(3) + VarStr(kBob));
  for (RawLinkClient* told : {&alice_, &carol_})
    EXPECT_EQ(Next(*told, 13).body, VarStr("T1") + U32(3) + VarStr(kBob));

  // Roles: a member may not change them, the owner may.
  EXPECT_EQ(Ask(carol_, 20, VarStr("T1") + VarStr(kBob) + Bag({{0x3C006C, "1"}})).error, 803);
  EXPECT_EQ(Ask(alice_, 20, VarStr("T1") + VarStr(kBob) + Bag({{0x3C006C, "1"}})).error, 200);
  for (RawLinkClient* told : {&alice_, &bob_, &carol_})
    EXPECT_EQ(Next(*told, 20).body, VarStr("T1") + U32(0) + VarStr(kBob));
  EXPECT_EQ(book_.Role("T1", kBob), 1u);
  // Command 3 changes the team row, which bob as administrator may do. The push carries the
  // team-list tag, which moves from 1 to 2.
  EXPECT_EQ(Ask(carol_, 3, VarStr("T1") + Bag({{0x3C0012, "board"}})).error, 803);
  EXPECT_EQ(Ask(bob_, 3, VarStr("T1") + Bag({{0x3C0012, "board"}})).error, 200);
  for (RawLinkClient* told : {&alice_, &bob_, &carol_})
    EXPECT_EQ(Next(*told, 3).body, VarStr("T1") + U32(2) + Bag({{0x3C0012, "board"}}));

  // Messages go to the other members with serial 0; a muted sender's come back as 52.
  const std::string said = VarStr("T1") + U32(0) + Bag({{0x3C00CB, "hi"}}) + VarStr(kAlice);
  // The sender gets no answer; bob and carol each get a copy.
  Send(alice_, 50, said);
  for (RawLinkClient* told : {&bob_, &carol_}) {
    RawFrame msg = Next(*told, 50);
    EXPECT_EQ(msg.serial, 0);
    EXPECT_EQ(msg.key, kAlice);
    EXPECT_EQ(msg.body, said);
  }
  // bob mutes carol through a row change (0x3C006E), which sends three pushes to drain.
  ASSERT_EQ(Ask(bob_, 20, VarStr("T1") + VarStr(kCarol) + Bag({{0x3C006E, "1"}})).error, 200);
  for (RawLinkClient* told : {&alice_, &bob_, &carol_}) Next(*told, 20);
  // The muted send is answered with 52 under this request's serial (serial_), and the body drops
  // the tag.
  Send(carol_, 50, VarStr("T1") + U32(0) + Bag({{0x3C00CB, "x"}}) + VarStr(kCarol));
  RawFrame failed = Next(carol_, 52);
  EXPECT_EQ(failed.serial, serial_);
  EXPECT_EQ(failed.body, VarStr("T1") + VarStr(kCarol) + Bag({{0x3C00CB, "x"}}));

  // Kick: only a higher role; the kicked user hears it too.
  Send(carol_, 18, VarStr("T1") + VarStr(kBob));
  EXPECT_EQ(Next(carol_, 18).error, 803);
  RawFrame kicked = Ask(bob_, 18, VarStr("T1") + VarStr(kCarol));
  EXPECT_EQ(kicked.body, VarStr("T1") + U32(6) + VarStr(kCarol));
  for (RawLinkClient* told : {&alice_, &carol_}) {
    RawFrame push = Next(*told, 18);
    EXPECT_EQ(push.key, kBob);
    EXPECT_EQ(push.body, VarStr("T1") + U32(6) + VarStr(kCarol));
  }

  // Leave: not for another user, not for the owner.
  EXPECT_EQ(Ask(bob_, 19, VarStr("T1") + VarStr(kAlice)).error, 403);
  EXPECT_EQ(Ask(alice_, 19, VarStr("T1") + VarStr(kAlice)).error, 803);
  EXPECT_EQ(Ask(bob_, 19, VarStr("T1") + VarStr(kBob)).error, 200);
  EXPECT_EQ(Next(alice_, 19).body, VarStr("T1") + U32(7) + VarStr(kBob));

  // The member list tells who is gone.
  EXPECT_EQ(Ask(alice_, 11, VarStr("T1") + U32(0)).body,
            VarStr("T1") + U32(7) + U32(3) + VarStr(kAlice) + kOwnerRow + VarStr(kBob) +
                Bag({{0x3C006C, "1"}, {0x3C006F, kAlice}, {0x3C0074, "join us"}, {0x3C0079, "0"}}) +
                VarStr(kCarol) +
                Bag({{0x3C006C, "2"}, {0x3C006E, "1"}, {0x3C0079, "0"}}));

  // alice is the only member left, so she alone gets the 2 push, and the team then reads as
  // unknown.
  ASSERT_TRUE(book_.Dismiss("T1"));
  EXPECT_EQ(Next(alice_, 2).body, VarStr("T1"));
  EXPECT_EQ(Ask(alice_, 4, VarStr("T1")).error, 404);
}

}  // namespace
}  // namespace standin
