// The notify service's server side with raw clients: a relay reaches an
// online target at once and is kept for an offline one until it logs in,
// fetches and deletes it; one-to-one chat to an offline user is kept too.
#include "tools/standin/notify_handler.h"

#include <gtest/gtest.h>

#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin {
namespace {

using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

const char kAlice[] = "alice@t.zem";
const char kBob[] = "bob@t.zem";
const char kCarol[] = "carol@t.zem";

// A header as the client writes it: the given length, result 200, flags 0,
// reserved 0, empty extra string.
std::string Header(uint32_t length, uint16_t service, uint16_t command, uint16_t serial,
                   const std::string& key) {
  std::string h;
  PutLe(&h, length, 4);
  PutLe(&h, service, 2);
  PutLe(&h, command, 2);
  PutLe(&h, serial, 2);
  PutLe(&h, 200, 2);
  h.push_back('\0');
  h += VarStr(key);
  h.push_back('\0');
  h += VarStr("");
  return h;
}

std::string RelayBody(const std::vector<std::string>& targets, const std::string& inner_body) {
  std::string body = {1, 0};
  PutLe(&body, targets.size(), 4);
  for (const std::string& t : targets) body += VarStr(t);
  return body + Header(0, 10014, 1, 0, "") + inner_body;
}

class NotifyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(StandinOptions(), &error)) << error;
    for (const char* user : {kAlice, kBob, kCarol}) server_.accounts().AddAccount(user, "pw", 1000);
    ASSERT_TRUE(alice_.LogIn(server_.link_port(), kAlice, "pw", 1, &error)) << error;
    ASSERT_TRUE(bob_.LogIn(server_.link_port(), kBob, "pw", 1, &error)) << error;
  }

  // Waits until the server has handled everything |client| sent before: a
  // request nobody handles is answered at once, in order.
  bool Sync(RawLinkClient& client) {
    RawFrame f;
    return client.Send(standin_test::BuildPacket(999, 1, 900, "", "")) &&
           client.ReadUntil(999, 1, &f);
  }

  bool SendRequest(RawLinkClient& client, uint16_t command, uint16_t serial,
                   const std::string& body) {
    return client.Send(standin_test::BuildPacket(kServiceNotify, command, serial, "", body));
  }

  Standin server_;
  RawLinkClient alice_, bob_, carol_;
};

TEST_F(NotifyHandlerTest, RelayGoesOutOrIsKeptUntilFetchedAndDeleted) {
  ASSERT_TRUE(SendRequest(alice_, kCmdNotifyRelay, 3, RelayBody({kBob, kCarol, "nobody@t.zem"}, "IMG")));
  RawFrame f;
  ASSERT_TRUE(bob_.ReadUntil(kServiceNotify, kCmdNotifyRelay, &f));
  EXPECT_EQ(f.body, VarStr("") + Header(0, 10014, 1, 0, kAlice) + "IMG");
  EXPECT_EQ(f.serial, 0);

  // Carol was offline: kept for her (and for nobody unknown).
  ASSERT_TRUE(Sync(alice_));
  std::vector<KeptNotification> kept = server_.notify().Kept(kCarol);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(server_.notify().Kept(kBob).empty());
  EXPECT_TRUE(server_.notify().Kept("nobody@t.zem").empty());

  std::string error;
  ASSERT_TRUE(carol_.LogIn(server_.link_port(), kCarol, "pw", 1, &error)) << error;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SendRequest(carol_, kCmdNotifyFetch, 3 + round, ""));
    ASSERT_TRUE(carol_.ReadUntil(kServiceNotify, kCmdNotifyFetch, &f));
    EXPECT_EQ(f.body, VarStr(kept[0].key) + Header(0, 10014, 1, 0, kAlice) + "IMG");
  }
  ASSERT_TRUE(SendRequest(carol_, kCmdNotifyDelete, 5,
                          VarStr(kept[0].key) + Header(0, 10014, 1, 1, kAlice)));
  // Nothing left: a fetch brings nothing (the next frame is the answer to
  // the request after it).
  ASSERT_TRUE(SendRequest(carol_, kCmdNotifyFetch, 6, ""));
  RawFrame next;
  ASSERT_TRUE(carol_.Request(999, 1, 7, "", "", &next));
  EXPECT_EQ(next.service, 999);
  EXPECT_TRUE(server_.notify().Kept(kCarol).empty());
}

TEST_F(NotifyHandlerTest, ChatToAnOfflineUserIsKept) {
  std::string message = VarStr(kCarol);
  PutLe(&message, 0, 4);  // an empty property bag
  ASSERT_TRUE(alice_.Send(standin_test::BuildPacket(50, 7, 4, "", message)));
  ASSERT_TRUE(Sync(alice_));
  const std::vector<KeptNotification> kept = server_.notify().Kept(kCarol);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].inner.service, 50);
  EXPECT_EQ(kept[0].inner.command, 7);
  EXPECT_EQ(kept[0].inner.key, kAlice);
  std::string pushed = VarStr(kAlice);
  PutLe(&pushed, 0, 4);
  EXPECT_EQ(kept[0].inner.body, pushed);  // the sender in place of the peer
}

// Bodies that do not read are dropped; nobody's connection suffers and
// only the own user's keys can be deleted.
TEST_F(NotifyHandlerTest, BadRequestsAndForeignKeysChangeNothing) {
  server_.notify().Keep(kCarol, Frame(), 0);
  const std::string kept_key = server_.notify().Kept(kCarol)[0].key;
  std::string huge_count = {1, 0};
  PutLe(&huge_count, 0xFFFFFFFF, 4);
  const std::pair<uint16_t, std::string> bad[] = {
      {kCmdNotifyRelay, ""},
      {kCmdNotifyRelay, huge_count},
      {kCmdNotifyRelay, RelayBody({kBob}, "").substr(0, 12)},
      {kCmdNotifyDelete, VarStr("1")},
      {kCmdNotifyDelete, VarStr(kept_key) + Header(0, 50, 7, 1, "")},  // carol's, not bob's
  };
  uint16_t serial = 10;
  for (const auto& [command, body] : bad) ASSERT_TRUE(SendRequest(bob_, command, serial++, body));
  RawFrame next;
  ASSERT_TRUE(bob_.Request(999, 1, serial, "", "", &next));
  EXPECT_EQ(next.service, 999);  // the first frame back: nothing answered the bad ones
  EXPECT_EQ(server_.notify().Kept(kCarol).size(), 1u);
}

}  // namespace
}  // namespace standin
