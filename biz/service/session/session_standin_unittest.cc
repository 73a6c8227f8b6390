// The session service against the stand-in on loopback: a message a peer
// sends with fields this client does not read (a newer client's, another
// service's) comes back to that peer in the acknowledgement tag for tag,
// as the server relays it. Alice speaks the protocol by hand; bob is the
// core object.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/session/session_service.h"
#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"

namespace {

using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::VarStr;

constexpr char kBob[] = "bob@test.zem";

// A bag as written: u32 count, then (u32 tag, varstr value) in this order.
std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string out;
  PutLe(&out, static_cast<uint32_t>(fields.size()), 4);
  for (const auto& [tag, value] : fields) {
    PutLe(&out, tag, 4);
    out += VarStr(value);
  }
  return out;
}

class SessionStandinTest : public zem_test::StandinCoreTest {};

TEST_F(SessionStandinTest, AcknowledgementCarriesEveryTagOfTheMessage) {
  server_.accounts().AddAccount(kBob, "pb", 1000, "key-b");
  standin_test::RawLinkClient alice;
  std::string error;
  ASSERT_TRUE(alice.LogIn(server_.link_port(), kUser, kPassword, 1, &error)) << error;
  ASSERT_TRUE(LogIn(kBob, "pb"));
  auto* session = new SessionService();
  zem_test::CallbackRecord<std::string> received;
  session->SetReceiveMsgCallback(ParamCallback<SessionReceiveMsgParam>(
      [&received](const SessionReceiveMsgParam& p) { received.Add(p.message_.GetString(kMsgTagText)); }));
  ASSERT_TRUE(vela_->RegisterService(session));

  const std::string wide(4000, 'w');
  const std::string sent = Bag({{0x320002, "1"}, {0x320004, "hi"}, {0x320063, "new"}, {0x510004, wide}});
  std::string body = VarStr(kBob) + sent;
  ASSERT_TRUE(alice.Send(standin_test::BuildPacket(kServiceSession, kSessionCmdPeerMsg, 7, "", body)));
  RawFrame ack;
  ASSERT_TRUE(alice.ReadUntil(kServiceSession, kSessionCmdAck, &ack));
  EXPECT_EQ(ack.key, kBob);
  EXPECT_EQ(ack.body, VarStr("") + Bag({{0x320002, "1"}, {0x320004, "hi"}, {0x320007, "ok"},
                                        {0x320063, "new"}, {0x510004, wide}}));
  EXPECT_TRUE(received.WaitFor(std::chrono::seconds(10),
                               [](const std::vector<std::string>& seen) { return !seen.empty(); }));
  EXPECT_EQ(received.Take(), std::vector<std::string>{"hi"});
}

}  // namespace
