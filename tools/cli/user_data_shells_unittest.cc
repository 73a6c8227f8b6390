// Shells on one stand-in: bob keeps a contact group with alice in it, sees
// alice's presence and signature change, ignores news about carol while she
// is offline and asks for it when she logs in, and after a restart shows his
// contacts from his saved store before the sync has answered.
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

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string VarStr(const std::string& text) {
  return std::string{static_cast<char>(text.size() & 0xFF), static_cast<char>(text.size() >> 8)} +
         text;
}

std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string s = U32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) s += U32(tag) + VarStr(value);
  return s;
}

class UserDataShellsTest : public zem_test::DemoShellsTest {
 protected:
  // The first 11/5 request recorded: category -> tag.
  std::vector<std::pair<std::string, uint32_t>> SyncedTags() {
    for (const auto& r : server_.link().Frames()) {
      if (r.frame.service != 11 || r.frame.command != 5) continue;
      standin::Reader rd(r.frame.body);
      std::string org, category;
      uint32_t count = 0, tag = 0;
      std::vector<std::pair<std::string, uint32_t>> out;
      if (!rd.VarStr(&org) || !rd.U32(&count)) return out;
      for (uint32_t i = 0; i < count && rd.VarStr(&category) && rd.U32(&tag); ++i)
        out.emplace_back(category, tag);
      return out;
    }
    return {};
  }

  static bool Sent(const std::vector<standin::RecordedFrame>& frames, uint16_t service,
                   uint16_t command, const std::string& body) {
    for (const auto& r : frames)
      if (r.frame.service == service && r.frame.command == command && r.frame.body == body)
        return true;
    return false;
  }

  zem_test::TempDir bob_dir_;
};

TEST_F(UserDataShellsTest, BobsContactsPresenceSignaturesAndRestart) {
  // Bob already has dave on his list (added elsewhere): the login's sync
  // brings him and moves the stored "fclist" tag.
  standin::DataRow dave;
  dave.key = kDave;
  dave.fields = {{0x1910003, "0"}};
  const uint32_t seeded = server_.data().SetRow(standin::kCatContacts, kBob, dave);
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(LogIn(alice, kAlice));
  {
    zem_test::CliShell bob;
    ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob, {"--data-dir", bob_dir_.path()}));
    ASSERT_TRUE(bob.WaitFor(std::string("contact changed ") + kDave + " 0 ", 30s)) << bob.Output();

    bob.Send("group add Friends");
    ASSERT_TRUE(bob.WaitFor("group changed 1 Friends", 30s)) << bob.Output();
    bob.Send(std::string("contact add ") + kAlice + " 1");
    ASSERT_TRUE(bob.WaitFor(std::string("contact added ") + kAlice, 30s)) << bob.Output();
    bob.Send("contacts");
    ASSERT_TRUE(bob.WaitFor("group 0 ", 10s)) << bob.Output();
    ASSERT_TRUE(bob.WaitFor("group 1 Friends", 10s)) << bob.Output();
    ASSERT_TRUE(bob.WaitFor(std::string("contact ") + kAlice + " 1 ", 10s)) << bob.Output();
    ASSERT_TRUE(bob.WaitFor(std::string("contact ") + kDave + " 0 ", 10s)) << bob.Output();
    ASSERT_TRUE(bob.WaitFor("contacts 2", 10s)) << bob.Output();

    alice.Send("presence set away");
    ASSERT_TRUE(bob.WaitFor(std::string("presence ") + kAlice + " 258 away", 30s)) << bob.Output();
    // The change carries the state alone, as the windows send it.
    EXPECT_TRUE(Sent(server_.link().Frames(), 10, 3, Bag({{0xA0001, "258"}})));
    bob.Send(std::string("presence of ") + kAlice);
    ASSERT_TRUE(bob.WaitFor(std::string("presence of ") + kAlice + " 258 away", 10s));

    alice.Send("sign set 在开会 in a meeting");
    ASSERT_TRUE(alice.WaitFor("ok sign set", 10s)) << alice.Output();
    ASSERT_TRUE(bob.WaitFor(std::string("sign changed ") + kAlice + " 在开会 in a meeting", 30s))
        << bob.Output();

    // News about carol while she is offline: kept on the server, pushed to
    // bob only, and dropped by his client (her card came with the others
    // at login: only what follows counts).
    const size_t before_news = bob.Output().size();
    standin::DataRow info;
    info.key = kCarol;
    info.fields = {{0x150001, "Caro"}};
    server_.data().SetRow(standin::kCatUserInfo, "", info);
    standin::DataRow sign;
    sign.key = kCarol;
    sign.items = {{"0", {{1, "1"}, {2, "Back soon"}}}};
    sign.fields = {{2, "1"}};
    server_.data().SetRow(standin::kCatSignatures, "", sign);
    standin::Frame push;
    push.service = 21;
    push.command = 101;
    push.body = VarStr(kCarol) + U32(7) + Bag({{0x150001, "Caro"}});
    ASSERT_EQ(server_.link().Push(kBob, push), 1u);
    push.service = 24;
    push.body = VarStr(kCarol) + U32(7) + U32(1) + VarStr("0") + Bag({{1, "1"}, {2, "Back soon"}}) +
                Bag({{2, "1"}});
    ASSERT_EQ(server_.link().Push(kBob, push), 1u);
    // Alice's next change reaches bob after both pushes.
    alice.Send("presence set online");
    ASSERT_TRUE(bob.WaitFor(std::string("presence ") + kAlice + " 1 online", 30s)) << bob.Output();
    EXPECT_EQ(bob.Output().find(std::string(" ") + kCarol, before_news), std::string::npos)
        << bob.Output();

    server_.link().ClearFrames();
    zem_test::CliShell carol;
    ASSERT_NO_FATAL_FAILURE(LogIn(carol, kCarol));
    ASSERT_TRUE(bob.WaitFor(std::string("presence ") + kCarol + " 1 online", 30s)) << bob.Output();
    ASSERT_TRUE(server_.link().WaitForFrames(
        [&](const std::vector<standin::RecordedFrame>& frames) {
          return Sent(frames, 21, 1, VarStr(kCarol) + U32(0)) &&
                 Sent(frames, 24, 2, VarStr(kCarol) + U32(0));
        },
        30s));
    // The two answers come in either order.
    std::vector<std::string> lines;
    ASSERT_TRUE(bob.WaitForAll({std::string("info changed ") + kCarol,
                                std::string("sign changed ") + kCarol + " Back soon"},
                               30s, &lines))
        << bob.Output();
    EXPECT_NE(lines[0].find("|Caro"), std::string::npos) << lines[0];

    bob.Send("quit");
    ASSERT_TRUE(bob.WaitFor("bye", 30s)) << bob.Output();
    EXPECT_EQ(bob.Wait(30s), 0);
  }

  // The restart: the sync gets no answer, so what "contacts" shows comes
  // from the saved store; the sync request carries the stored tags.
  server_.link().ClearFrames();
  standin::LinkControl hold;
  hold.service = 11;
  hold.command = 5;
  hold.action = standin::LinkControl::Action::kDrop;
  hold.times = 1;
  server_.link().AddControl(hold);
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(LogIn(bob, kBob, {"--data-dir", bob_dir_.path()}));
  bob.Send("contacts");
  ASSERT_TRUE(bob.WaitFor("group 1 Friends", 10s)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor(std::string("contact ") + kAlice + " 1 ", 10s)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor(std::string("contact ") + kDave + " 0 ", 10s)) << bob.Output();
  ASSERT_TRUE(bob.WaitFor("contacts 2", 10s)) << bob.Output();
  ASSERT_TRUE(server_.link().WaitForFrame(11, 5, 30s));
  uint32_t fclist = 0;
  for (const auto& [category, tag] : SyncedTags())
    if (category == "fclist") fclist = tag;
  EXPECT_GE(fclist, seeded);
}

}  // namespace
