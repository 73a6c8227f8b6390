// The scheduler handlers against a raw link client: bodies written byte by
// byte here, answers read the same way.
#include "tools/standin/scheduler_handler.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/link_server.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::GetLe;
using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

// The fixture's logged-in user; every key the tests expect to be accepted ends in ":" followed by
// it.
const char kBob[] = "bob@test.zem";

// Builds {varstr, u32} by hand rather than with the server's Writer, so an encoding mismatch on
// either side shows as a failed comparison.
std::string TextNumber(const std::string& text, uint32_t number) {
  std::string out = VarStr(text);
  PutLe(&out, number, 4);
  return out;
}

// The fields are written in the order given; expected bodies below rely on the server keeping that
// order byte for byte.
std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string out;
  PutLe(&out, fields.size(), 4);
  for (const auto& [tag, value] : fields) {
    PutLe(&out, tag, 4);
    out += VarStr(value);
  }
  return out;
}

class SchedulerHandlerTest : public ::testing::Test {
 protected:
  // Handlers are installed before Start, and the service-2 request must answer 200 before any
  // scheduler call, since the handlers check keys and users against the connection's user.
  void SetUp() override {
    accounts_.AddAccount(kBob, "pw-bob", 1000, "key-of-bob");
    InstallSchedulerHandlers(&server_, &book_);
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(client_.Connect(server_.port()));
    std::string error;
    ASSERT_TRUE(client_.KeyExchange(kBob, &error)) << error;
    RawFrame reply;
    ASSERT_TRUE(client_.Request(2, 7, 1, kBob, VarStr(Md5Hex("pw-bob")), &reply));
    ASSERT_EQ(reply.error, 200);
  }

  // Every request gets a fresh serial, and the reply must echo the service, command and serial it
  // answers.
  RawFrame Ask(uint16_t command, const std::string& body) {
    RawFrame reply;
    EXPECT_TRUE(client_.Request(330, command, ++serial_, "", body, &reply));
    EXPECT_EQ(reply.service, 330);
    EXPECT_EQ(reply.command, command);
    EXPECT_EQ(reply.serial, serial_);
    return reply;
  }

  Accounts accounts_;
  LinkServer server_{&accounts_};
  SchedulerBook book_;
  RawLinkClient client_;
  // The first Ask uses serial 11.
  uint16_t serial_ = 10;
};

TEST_F(SchedulerHandlerTest, KeepsItemsAndListsChanges) {
  // Taken before the request, so the time in the reply must be at least this.
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  RawFrame reply = Ask(1, Bag({{0x014A0001, "5:100-0:a:bob@test.zem"}, {0x014A001B, "A"}}));
  ASSERT_EQ(reply.error, 200);
  // Six bytes: the two-byte length of the empty varstr, then the four-byte time.
  ASSERT_EQ(reply.body.size(), 6u);
  EXPECT_EQ(GetLe(reply.body, 0, 2), 0u);
  EXPECT_GE(GetLe(reply.body, 2, 4), before);
  // The second item gets change tag 2, and the modify below gets tag 3.
  ASSERT_EQ(Ask(1, Bag({{0x014A0001, "1:200:b:bob@test.zem"}})).error, 200);
  ASSERT_EQ(Ask(2, Bag({{0x014A0001, "5:100-0:a:bob@test.zem"}, {0x014A001B, "A2"}})).error, 200);
  // Three changes but only two items, because the modify replaced the first key's whole bag.
  EXPECT_EQ(book_.Items(kBob).size(), 2u);

  // Everything there is, since tag 0: the two items, tag 3.
  reply = Ask(4, TextNumber(kBob, 0));
  ASSERT_EQ(reply.error, 200);
  // Rows come in key order and each row's present field follows its stored fields; the modified
  // item's bag holds "A2", not "A".
  const std::string all = VarStr(kBob) + std::string("\x03\x00\x00\x00\x02\x00\x00\x00", 8) +
                          VarStr("1:200:b:bob@test.zem") +
                          Bag({{0x014A0001, "1:200:b:bob@test.zem"}, {0x014A0022, "1"}}) +
                          VarStr("5:100-0:a:bob@test.zem") +
                          Bag({{0x014A0001, "5:100-0:a:bob@test.zem"}, {0x014A001B, "A2"},
                               {0x014A0022, "1"}});
  EXPECT_EQ(reply.body, all);

  // A deletion is listed to a client that saw the item, never to a new one.
  ASSERT_EQ(Ask(3, TextNumber("1:200:b:bob@test.zem", 0)).error, 200);
  // Since tag 3 only the deletion, stamped 4, is newer.
  reply = Ask(4, TextNumber(kBob, 3));
  EXPECT_EQ(reply.body, VarStr(kBob) + std::string("\x04\x00\x00\x00\x01\x00\x00\x00", 8) +
                            VarStr("1:200:b:bob@test.zem") + Bag({{0x014A0022, "0"}}));
  reply = Ask(4, TextNumber(kBob, 0));
  EXPECT_EQ(GetLe(reply.body, 14 + 4, 4), 1u) << "one row";
  reply = Ask(4, TextNumber(kBob, 4));
  // Asking since the last tag yields the header with zero rows.
  EXPECT_EQ(reply.body, VarStr(kBob) + std::string("\x04\x00\x00\x00\x00\x00\x00\x00", 8));
}

TEST_F(SchedulerHandlerTest, SettingsTimeAndPush) {
  // An empty varstr, then the three numbers checked against the book below.
  RawFrame reply = Ask(11, VarStr("") + std::string("\x05\x00\x00\x00\x06\x00\x00\x00"
                                                    "\x07\x00\x00\x00", 12));
  ASSERT_EQ(reply.error, 200);
  // The update time sits at offset 2, just after the empty varstr's length.
  const uint32_t update_time = GetLe(reply.body, 2, 4);
  const SchedulerSettingsRecord kept = book_.Settings(kBob);
  EXPECT_EQ(kept.soundalert, 5u);
  EXPECT_EQ(kept.acceptnoticetype, 6u);
  EXPECT_EQ(kept.noticefriendbirthday, 7u);
  EXPECT_EQ(kept.update_time, update_time);

  reply = Ask(10, TextNumber(kBob, 0));
  ASSERT_EQ(reply.error, 200);
  // The bag carries soundalert as decimal text.
  EXPECT_EQ(reply.body, TextNumber("", update_time) + Bag({{0x014A000E, "5"}}));

  // The offset is set before |now| is read, so the reply can only be at or after now + 3600.
  book_.SetClockOffset(3600);
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  reply = Ask(20, TextNumber("f1", 0));
  ASSERT_EQ(reply.error, 200);
  EXPECT_EQ(reply.body.substr(0, 4), VarStr("f1"));
  EXPECT_GE(GetLe(reply.body, 4, 4), now + 3600);
  // A two-second window allows for the clock moving on between reading |now| and the server
  // reading its own time.
  EXPECT_LE(GetLe(reply.body, 4, 4), now + 3602);

  // Only this client is logged in as bob, so exactly one connection gets the push.
  EXPECT_EQ(PushSchedulerNotice(&server_, kBob, "5:100-0:a"), 1u);
  RawFrame push;
  // The push arrives unasked, so it is read as a plain frame and not as an answer.
  ASSERT_TRUE(client_.ReadFrame(&push));
  EXPECT_EQ(push.service, 330);
  EXPECT_EQ(push.command, 21);
  EXPECT_EQ(push.body, TextNumber("5:100-0:a:bob@test.zem", 1));
  // No connection belongs to that user, so nobody gets it.
  EXPECT_EQ(PushSchedulerNotice(&server_, "eve@test.zem", "5:100-0:a"), 0u);
}

TEST_F(SchedulerHandlerTest, RefusesWhatItCannotTake) {
  // Each case must be refused; "create without a key" is forbidden rather than bad because the bag
  // itself reads.
  struct Case {
    const char* name;
    uint16_t command;
    std::string body;
    uint16_t error;
  } cases[] = {
      {"create without a key", 1, Bag({{0x014A001B, "A"}}), kResultForbidden},
      {"create for another user", 1, Bag({{0x014A0001, "5:1:a:eve@test.zem"}}), kResultForbidden},
      {"create, bag cut short", 1, std::string("\x02\x00\x00\x00", 4), kResultBadRequest},
      {"delete for another user", 3, TextNumber("5:1:a:eve@test.zem", 0), kResultForbidden},
      {"delete with a byte left", 3, TextNumber("5:1:a:bob@test.zem", 0) + "x",
       kResultBadRequest},
      {"list of another user", 4, TextNumber("eve@test.zem", 0), kResultForbidden},
      {"list without a tag", 4, VarStr(kBob), kResultBadRequest},
      {"settings of another user", 10, TextNumber("eve@test.zem", 0), kResultForbidden},
      {"save settings cut short", 11, TextNumber("", 1), kResultBadRequest},
      {"verify time without a number", 20, VarStr("f"), kResultBadRequest},
      {"a command it does not know", 9, "", kResultUnknown},
  };
  // SCOPED_TRACE names the case in any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(c.command, c.body).error, c.error);
  }
  // None of the refused creates left an item behind.
  EXPECT_TRUE(book_.Items(kBob).empty());
}

}  // namespace
}  // namespace standin
