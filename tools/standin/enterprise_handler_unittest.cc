/*
 * Tests the enterprise handlers against a real Standin server started on the demo company file,
 * with a raw link client logged in as alice. A table-driven test sends each request and checks the
 * result code and, for successes, the key content. A second test covers the two presence pushes
 * and a broadcast. A third edits the directory and the user configuration, then checks that
 * BuildSyncFrames from the earlier tag brings exactly those changes. The helpers encode property
 * and string-list bodies by hand and decode map bodies.
 */
#include "tools/standin/enterprise_handler.h"

#include <gtest/gtest.h>

#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"
#include "tools/standin/timetag_handler.h"

namespace standin {
namespace {

using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

const char kAlice[] = "alice@demo.zem";

// Encodes through the same Writer and WriteProperty the server uses, so the handler reads exactly
// the layout it expects.
std::string Props(const Property& p) {
  std::string out;
  Writer w(&out);
  WriteProperty(&w, p);
  return out;
}

// Builds the layout ReadStrings reads: a four-byte count followed by each string as a varstr.
std::string Strings(const std::vector<std::string>& items) {
  std::string out;
  PutLe(&out, items.size(), 4);
  for (const std::string& s : items) out += VarStr(s);
  return out;
}

// Besides decoding the map, it expects the body to be fully used, so any trailing bytes fail the
// test.
MapProperty ReadMap(const std::string& body) {
  Reader rd(body);
  MapProperty rows;
  EXPECT_TRUE(ReadMapProperty(&rd, &rows));
  EXPECT_EQ(rd.left(), 0u);
  return rows;
}

std::vector<std::string> Keys(const MapProperty& rows) {
  std::vector<std::string> keys;
  for (const auto& [key, row] : rows) keys.push_back(key);
  return keys;
}

class EnterpriseHandlerTest : public ::testing::Test {
 protected:
  // The account is added after Start and then used for the only login. Every test therefore has
  // exactly one logged-in connection, which the broadcast count of 1 depends on.
  void SetUp() override {
    StandinOptions options;
    options.accounts_file = DemoCompanyFile();
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
    server_.accounts().AddAccount(kAlice, "pw", 1000);
    ASSERT_TRUE(client_.LogIn(server_.link_port(), kAlice, "pw", 1, &error)) << error;
  }

  Standin server_;
  RawLinkClient client_;
};

// The expected codes follow the handlers: a missing domain is 404 rather than 400, "\x05" cannot
// be read as a property and gives 400, a department "x" is 404, and an empty id list is 400.
TEST_F(EnterpriseHandlerTest, Requests) {
  struct Case {
    const char* name;
    uint16_t command;
    std::string body;
    uint16_t code;
  } cases[] = {
      {"info", 1, Props({{EnterpriseTag(2), "demo.zem"}}), 200},
      {"info for another domain", 1, Props({{EnterpriseTag(2), "other.zem"}}), 404},
      {"info without a domain", 1, Props({}), 404},
      {"info unreadable", 1, "\x05", 400},
      {"departments of the top", 2, Props({{EnterpriseTag(1), "1"}, {EnterpriseTag(100), "1"}}), 200},
      {"departments of a word", 2, Props({{EnterpriseTag(100), "x"}}), 404},
      {"employees of Product", 3, VarStr("1") + Strings({"2"}), 200},
      {"employees of nothing", 3, VarStr("1") + Strings({}), 400},
  };
  // Each request gets a fresh serial, starting at 11.
  uint16_t serial = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawFrame r;
    ASSERT_TRUE(client_.Request(400, c.command, ++serial, "", c.body, &r));
    EXPECT_EQ(r.error, c.code);
    if (c.code != 200) continue;
    if (c.command == 1) {
      Reader rd(r.body);
      Property info;
      ASSERT_TRUE(ReadProperty(&rd, &info));
      EXPECT_EQ(*FindTag(info, EnterpriseTag(1)), "1");
    } else if (c.command == 2) {
      // The demo company file has departments "2", "3" and "4" under department 1, sorted by key.
      EXPECT_EQ(Keys(ReadMap(r.body)), (std::vector<std::string>{"2", "3", "4"}));
    } else {
      MapProperty rows = ReadMap(r.body);
      // Department 2 holds only alice, and her row carries the company domain in E.2.
      EXPECT_EQ(Keys(rows), std::vector<std::string>{"alice"});
      EXPECT_EQ(*FindTag(rows[0].second, EnterpriseTag(2)), "demo.zem");
    }
  }
}

// Presence by department and by user comes back as a push; a broadcast
// reaches the logged-in connection.
TEST_F(EnterpriseHandlerTest, PresencePushesAndBroadcast) {
  // The "x" id is skipped when collecting employees but is still echoed in the push, so two
  // varstrs are read before the map; the count itself is not checked.
  ASSERT_TRUE(client_.Send(standin_test::BuildPacket(400, 202, 20, "", VarStr("1") + Strings({"2", "x"}))));
  RawFrame r;
  ASSERT_TRUE(client_.ReadFrame(&r, 5000));
  EXPECT_EQ(r.command, 202);
  Reader rd(r.body);
  uint32_t count = 0;
  std::string id;
  ASSERT_TRUE(rd.U32(&count) && rd.VarStr(&id) && rd.VarStr(&id));
  MapProperty rows;
  ASSERT_TRUE(ReadMapProperty(&rd, &rows));
  EXPECT_EQ(Keys(rows), std::vector<std::string>{"alice@demo.zem"});

  // Bob is named before alice, and the push comes back sorted by user id.
  ASSERT_TRUE(client_.Send(standin_test::BuildPacket(400, 203, 21, "", Strings({"bob@demo.zem", "alice@demo.zem"}))));
  ASSERT_TRUE(client_.ReadFrame(&r, 5000));
  EXPECT_EQ(r.command, 203);
  EXPECT_EQ(Keys(ReadMap(r.body)), (std::vector<std::string>{"alice@demo.zem", "bob@demo.zem"}));

  // Exactly one connection is logged in, so the broadcast reaches one client.
  EXPECT_EQ(PushBroadcast(&server_.link(), "通知", "全体会议", "10:00"), 1u);
  ASSERT_TRUE(client_.ReadFrame(&r, 5000));
  EXPECT_EQ(r.command, 206);
  Reader notice(r.body);
  Property p;
  ASSERT_TRUE(ReadProperty(&notice, &p));
  EXPECT_EQ(*FindTag(p, EnterpriseTag(238)), "全体会议");
}

// Directory edits and the user configuration come with the next sync.
TEST_F(EnterpriseHandlerTest, EditsReachTheNextSync) {
  // The tag is taken before the edits, so a sync from it covers exactly these changes.
  uint32_t since = server_.data().tag();
  DirEmployee carol;
  ASSERT_TRUE(server_.data().FindEmployee("carol", &carol));
  carol.department = 4;
  server_.data().SetEmployee(carol);
  server_.data().SetEmployee({"dave", "Dave", 2, 9});
  DataRow config;
  config.key = "main";
  config.fields = {{0x160005, "on"}};
  server_.data().SetRow(kCatUserConf, kAlice, config);

  // Carol's move to department 4 and the new dave both show up in the one employee sync frame, and
  // nothing else does.
  std::vector<Frame> employees = BuildSyncFrames(server_.data(), server_.presence(), kAlice,
                                                 kCatEmployees, since);
  ASSERT_EQ(employees.size(), 1u);
  EXPECT_EQ(Keys(ReadMap(employees[0].body)), (std::vector<std::string>{"carol", "dave"}));

  std::vector<Frame> uconf =
      BuildSyncFrames(server_.data(), server_.presence(), kAlice, kCatUserConf, since);
  ASSERT_EQ(uconf.size(), 1u);
  EXPECT_EQ(uconf[0].service, 22);
  Reader rd(uconf[0].body);
  std::string user;
  uint32_t tag = 0;
  Property p;
  // A user configuration frame is a varstr user, a u32 tag and a property, and the test reads it
  // in that order.
  ASSERT_TRUE(rd.VarStr(&user) && rd.U32(&tag) && ReadProperty(&rd, &p));
  EXPECT_EQ(user, kAlice);
  EXPECT_EQ(tag, server_.data().tag());
  EXPECT_EQ(p, (Property{{0x160005, "on"}}));
  // A sync from the current tag has nothing newer to bring, so no frames come back.
  EXPECT_TRUE(BuildSyncFrames(server_.data(), server_.presence(), kAlice, kCatUserConf,
                              server_.data().tag())
                  .empty());
}

}  // namespace
}  // namespace standin
