#include "tools/standin/presence.h"

#include <gtest/gtest.h>

#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin {
namespace {

using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

std::string PresBag(uint32_t state) {
  std::string b;
  PutLe(&b, 1, 4);
  PutLe(&b, kTagPresState, 4);
  return b + VarStr(std::to_string(state));
}

// What a 10/102 push says: {key, P.1}.
std::pair<std::string, std::string> Seen(const RawFrame& f) {
  Reader rd(f.body);
  Property p;
  EXPECT_TRUE(ReadProperty(&rd, &p));
  const std::string* state = FindTag(p, kTagPresState);
  return {f.key, state ? *state : "?"};
}

TEST(PresenceTest, ChangesReachTheOthersAndHiddenShowsOffline) {
  Standin server;
  std::string error;
  ASSERT_TRUE(server.Start(StandinOptions(), &error)) << error;
  for (const char* u : {"a@t.zem", "b@t.zem", "c@t.zem"}) server.accounts().AddAccount(u, "pw");
  RawLinkClient alice, bob, carol;
  ASSERT_TRUE(alice.LogIn(server.link_port(), "a@t.zem", "pw", 1, &error)) << error;

  RawFrame f;
  ASSERT_TRUE(bob.LogIn(server.link_port(), "b@t.zem", "pw", 1, &error)) << error;
  ASSERT_TRUE(alice.ReadUntil(10, 102, &f));
  EXPECT_EQ(Seen(f), std::make_pair(std::string("b@t.zem"), std::string("1")));

  // Carol logs in hidden: nobody hears of it, and a look-up says offline.
  ASSERT_TRUE(carol.LogIn(server.link_port(), "c@t.zem", "pw", 2, &error)) << error;
  ASSERT_TRUE(alice.Request(10, 1, 3, "", VarStr("c@t.zem"), &f));
  EXPECT_EQ(f.command, 1);
  EXPECT_EQ(Seen(f), std::make_pair(std::string("c@t.zem"), std::string("0")));
  EXPECT_EQ(server.presence().State("c@t.zem"), 2u);

  // Bob goes away (258), then hidden (shows as offline), then leaves.
  for (auto [state, seen] : {std::pair<uint32_t, const char*>{258, "258"}, {2, "0"}, {1, "1"}}) {
    ASSERT_TRUE(bob.Send(standin_test::BuildPacket(10, 3, 3, "", PresBag(state))));
    ASSERT_TRUE(alice.ReadUntil(10, 102, &f));
    EXPECT_EQ(Seen(f), std::make_pair(std::string("b@t.zem"), std::string(seen)));
  }
  // Carol shows herself to alice alone.
  std::string to_alice = VarStr("a@t.zem");
  PutLe(&to_alice, 1, 4);
  ASSERT_TRUE(carol.Send(standin_test::BuildPacket(10, 4, 3, "", to_alice)));
  ASSERT_TRUE(alice.ReadUntil(10, 102, &f));
  EXPECT_EQ(Seen(f), std::make_pair(std::string("c@t.zem"), std::string("1")));

  bob.Close();
  ASSERT_TRUE(alice.ReadUntil(10, 102, &f));
  EXPECT_EQ(Seen(f), std::make_pair(std::string("b@t.zem"), std::string("0")));
  // Bob's own view: nothing of carol ever reached him.
  EXPECT_EQ(server.presence().Visible("b@t.zem"), 0u);
  EXPECT_EQ(server.presence().OnlineRows().size(), 1u);  // alice (carol is hidden)
}

}  // namespace
}  // namespace standin
