#include "tools/standin/timetag_handler.h"

#include <gtest/gtest.h>

#include <map>

#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin {
namespace {

using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

const char kAlice[] = "a@t.zem";

std::string SyncRequest(const std::vector<std::pair<std::string, uint32_t>>& tags) {
  std::string body = VarStr("7");
  PutLe(&body, tags.size(), 4);
  for (const auto& [category, tag] : tags) {
    body += VarStr(category);
    PutLe(&body, tag, 4);
  }
  return body;
}

class TimetagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StandinOptions options;
    options.employees = 30000;  // about 3 MiB of employee rows
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
    server_.accounts().AddAccount(kAlice, "pw", 1000);
    ASSERT_TRUE(client_.LogIn(server_.link_port(), kAlice, "pw", 1, &error)) << error;
  }

  Standin server_;
  RawLinkClient client_;
};

// The reply carries the current tag; then each category's new rows come as
// 200 pushes (201 for employees) to the owning service, in frames of at most
// 1 MiB, the current tag on the last.
TEST_F(TimetagTest, SyncPushesWhatIsNewerThanTheClientsTags) {
  DataRow contact;
  contact.key = "b@t.zem";
  contact.fields = {{0x1910001, "memo"}};
  uint32_t tag = server_.data().SetRow(kCatContacts, kAlice, contact);
  ASSERT_EQ(tag, 2u);

  RawFrame r;
  ASSERT_TRUE(client_.Request(11, 5, 3, "",
                              SyncRequest({{"departments", 0}, {"employees", 0}, {"fclist", 0},
                                           {"ugroup", 0}, {"present", 0}}),
                              &r));
  EXPECT_EQ(r.service, 11);
  EXPECT_EQ(r.serial, 3);
  EXPECT_EQ(r.body, std::string("\x02\0\0\0", 4));

  size_t departments = 0, employees = 0, employee_frames = 0;
  uint32_t last_max = 0;
  while (client_.ReadFrame(&r, 5000)) {
    EXPECT_LE(r.body.size(), kSyncFrameBodyMax);
    EXPECT_EQ(r.serial, 0);
    if (r.service == 400) {
      Reader rd(r.body);
      MapProperty rows;
      ASSERT_TRUE(ReadMapProperty(&rd, &rows));
      EXPECT_EQ(rd.left(), 0u);
      if (r.command == 200) departments += rows.size();
      if (r.command == 201) {
        employees += rows.size();
        ++employee_frames;
        for (const auto& [key, row] : rows) {
          uint32_t t = std::stoul(*FindTag(row, EnterpriseTag(3)));
          EXPECT_GE(t, last_max);  // tags never go back across frames
          last_max = std::max(last_max, t);
        }
      }
      continue;
    }
    // The contact list, byte for byte: {varstr user, u32 tag, map}.
    ASSERT_EQ(r.service, 401);
    ASSERT_EQ(r.command, 200);
    std::string want = VarStr(kAlice);
    PutLe(&want, 2, 4);
    PutLe(&want, 1, 4);
    want += VarStr("b@t.zem");
    PutLe(&want, 2, 4);
    PutLe(&want, 0x1910001, 4);
    want += VarStr("memo");
    PutLe(&want, 0x1910006, 4);  // FC.6 = 1: the contact exists
    want += VarStr("1");
    EXPECT_EQ(r.body, want);
    break;  // the last category asked for with something to say
  }
  EXPECT_EQ(departments, 1500u);
  EXPECT_EQ(employees, 30000u);
  EXPECT_GE(employee_frames, 3u);

  // A change later: a sync from tag 2 brings only that.
  ASSERT_EQ(server_.data().RemoveRow(kCatContacts, kAlice, "b@t.zem"), 3u);
  ASSERT_TRUE(client_.Request(11, 5, 4, "",
                              SyncRequest({{"employees", 2}, {"fclist", 2}}), &r));
  EXPECT_EQ(r.body, std::string("\x03\0\0\0", 4));
  ASSERT_TRUE(client_.ReadFrame(&r));
  ASSERT_EQ(r.service, 401);
  Reader rd(r.body);
  std::string user;
  uint32_t t = 0;
  MapProperty rows;
  ASSERT_TRUE(rd.VarStr(&user) && rd.U32(&t) && ReadMapProperty(&rd, &rows));
  EXPECT_EQ(t, 3u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*FindTag(rows[0].second, 0x1910006), "0");  // removed
  EXPECT_FALSE(client_.ReadFrame(&r, 300));          // nothing for the employees
}

TEST_F(TimetagTest, BadRequestsAreRefused) {
  RawFrame r;
  std::string huge_count = VarStr("7");
  PutLe(&huge_count, 0x7FFFFFFF, 4);
  for (const std::string& body : {std::string("\x01", 1), huge_count,
                                  SyncRequest({{"fclist", 0}}).substr(0, 10)}) {
    ASSERT_TRUE(client_.Request(11, 5, 9, "", body, &r));
    EXPECT_EQ(r.error, kResultBadRequest);
  }
  ASSERT_TRUE(client_.Request(11, 3, 10, "", VarStr("100"), &r));
  EXPECT_EQ(r.error, 200);
  EXPECT_EQ(r.body.size(), 4u);
}

}  // namespace
}  // namespace standin
