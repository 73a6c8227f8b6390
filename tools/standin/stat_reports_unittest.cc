/*
 * Runs the statistics handler end to end: a raw link client talks to a live server that holds one
 * account. One test sends a valid report and checks that it gets no answer and is kept byte for
 * byte, with both maps parsed. The other sends bodies the handler must refuse, checks each error
 * code, and checks that none of them reached the book.
 */
#include "tools/standin/stat_reports.h"

#include <gtest/gtest.h>

#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/link_server.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

const char kBob[] = "bob@test.zem";

// One row map: rows of (key, [(tag, value)]).
std::string Rows(const std::vector<std::pair<std::string, Property>>& rows) {
  // Lays out one row map: a 4-byte row count, then for each row a varstr key, a 4-byte tag count,
  // and each tag followed by its varstr value.
  std::string out;
  PutLe(&out, rows.size(), 4);
  for (const auto& [key, bag] : rows) {
    out += VarStr(key);
    PutLe(&out, bag.size(), 4);
    for (const auto& [tag, value] : bag) {
      PutLe(&out, tag, 4);
      out += VarStr(value);
    }
  }
  return out;
}

class StatReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts_.AddAccount(kBob, "pw-bob", 1000, "key-of-bob");
    ASSERT_TRUE(server_.Start());
  }

  // Key exchange and, with |check|, the password check as bob.
  void Connect(RawLinkClient* c, bool check = true) {
    ASSERT_TRUE(c->Connect(server_.port()));
    std::string error;
    ASSERT_TRUE(c->KeyExchange(kBob, &error)) << error;
    if (!check) return;
    RawFrame reply;
    // The hashed password goes out as service 2, command 7, and the fixture requires error 200
    // before any test request is sent.
    ASSERT_TRUE(c->Request(2, 7, 1, kBob, VarStr(Md5Hex("pw-bob")), &reply));
    ASSERT_EQ(reply.error, 200);
  }

  Accounts accounts_;
  LinkServer server_{&accounts_};
};

TEST_F(StatReportTest, KeepsReportsWithoutAnswering) {
  RawLinkClient c;
  Connect(&c);
  // Both maps are keyed by the connection's own user, which the handler requires for every row.
  const std::string body = Rows({{kBob, {{5, "60"}, {0x1234, "1"}}}}) + Rows({{kBob, {{9, "1"}}}});
  ASSERT_TRUE(c.Send(standin_test::BuildPacket(41, 1, 7, "", body)));
  // The next frame to arrive answers the request after the report: the
  // report itself got none.
  std::string conf = VarStr(kBob);
  // A conf request with the user and a zero count, sent only so that some reply arrives after the
  // report.
  PutLe(&conf, 0, 4);
  RawFrame reply;
  ASSERT_TRUE(c.Request(22, 1, 8, "", conf, &reply));
  EXPECT_EQ(reply.service, 22);
  EXPECT_EQ(reply.serial, 8);

  // The report is stored on the server's side, so the test waits for it before reading the book.
  ASSERT_TRUE(server_.stat_reports().WaitFor(1, 5s));
  auto reports = server_.stat_reports().Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].user, kBob);
  EXPECT_EQ(reports[0].body, body);
  // The parsed maps must equal the rows built above, tag order included.
  EXPECT_EQ(reports[0].counted, (StatRows{{kBob, {{5, "60"}, {0x1234, "1"}}}}));
  EXPECT_EQ(reports[0].once, (StatRows{{kBob, {{9, "1"}}}}));
}

TEST_F(StatReportTest, RefusesWhatItCannotTake) {
  const std::string good = Rows({{kBob, {{1, "1"}}}});
  // Every case opens a fresh connection. Only the first skips the password check, so that its
  // refusal comes before the handler runs.
  struct Case {
    const char* name;
    bool check;
    std::string body;
    uint16_t error;
  } cases[] = {
      {"before the password check", false, good + good, kResultNotAuthed},
      {"one map only", true, good, kResultBadRequest},
      {"a byte left over", true, good + good + "x", kResultBadRequest},
      {"row count beyond the body", true, std::string("\xff\xff\xff\x00", 4) + good, kResultBadRequest},
      {"counted row of another user", true, Rows({{"eve@test.zem", {{1, "1"}}}}) + good,
       kResultForbidden},
      {"once row of another user", true, good + Rows({{kBob, {}}, {"", {}}}), kResultForbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawLinkClient client;
    Connect(&client, c.check);
    RawFrame reply;
    // Unlike a kept report, a refused one is answered, echoing the request's service, command and
    // serial.
    ASSERT_TRUE(client.Request(41, 1, 3, "", c.body, &reply));
    EXPECT_EQ(reply.service, 41);
    EXPECT_EQ(reply.command, 1);
    EXPECT_EQ(reply.serial, 3);
    EXPECT_EQ(reply.error, c.error);
  }
  // Every case was refused, so the book must still be empty.
  EXPECT_TRUE(server_.stat_reports().Reports().empty());
}

}  // namespace
}  // namespace standin
