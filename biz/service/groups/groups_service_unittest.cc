// Contact groups on the fake link: request bytes written by hand, id
// allocation and name order as tables, add/rename/delete against an answer,
// an error and silence, and the sync push.
#include "biz/service/groups/groups_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

// The user logged in on the fake link for every test of the fixture.
constexpr char kMe[] = "alice@x";

// A request is the name as a variable-length string followed by the id as a little-endian 32-bit
// value. The sync record is decoded from bytes built by hand, then re-marshalled to the same
// bytes.
TEST(UGroupRecordsTest, Bytes) {
  EXPECT_EQ(Marshal(UpdateUGroupRequest("Friends", 3)), VarStr("Friends") + LeU32(3));
  std::string sync = VarStr("") + LeU32(6) + PropertyBytes({{1, "Work"}, {4, "Friends"}});
  SyncUGroupDataResponse response;
  qbase::Unpack up(sync.data(), sync.size());
  up.pop(response);
  EXPECT_EQ(response.time_tag_, 6u);
  EXPECT_EQ(response.groups_.GetString(4), "Friends");
  EXPECT_EQ(Marshal(response), sync);
}

class UGroupServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    // The time-tag service is registered because OnPacket records the pushed tag through it.
    timetag_ = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    service_ = new UGroupService();
    // One second instead of ten keeps the silent case short, since each silent Send waits out the
    // whole limit.
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  void Group(const std::string& id, const std::string& name) {
    // Writes a row straight into the dataset, bypassing the server, to set up the state under
    // test.
    vela_->SetDocValue(kUGroupDataset, id, kUGroupName, name, false);
  }
  std::vector<std::string> Ids(bool by_name) {
    std::vector<std::string> ids;
    service_->GetGroupIds(ids, by_name);
    return ids;
  }

  TimetagService* timetag_ = nullptr;
  UGroupService* service_ = nullptr;
};

TEST_F(UGroupServiceTest, IdsNamesAndExpandedMarks) {
  // With no rows the next id is "1", and the list holds only the default group.
  EXPECT_EQ(service_->NewGroupId(), "1");
  EXPECT_EQ(Ids(false), std::vector<std::string>{"0"});

  Group("2", "Work");
  Group("10", "Friends");
  Group("x", "Odd");
  Group("7", "Friends");
  EXPECT_EQ(service_->NewGroupId(), "11");
  // Row keys come back in the dataset's string order ("10" before "2"), with "0" appended last.
  EXPECT_EQ(Ids(false), (std::vector<std::string>{"10", "2", "7", "x", "0"}));
  // By name; the default group's empty name first; equal names keep order.
  EXPECT_EQ(Ids(true), (std::vector<std::string>{"0", "10", "7", "x", "2"}));

  struct Custom {
    const char* id;
    bool custom;
  };
  // Only a decimal id that fits in 32 bits and is not 0 counts as custom; "4294967296" is one past
  // the 32-bit range.
  for (const Custom& c : {Custom{"0", false}, Custom{"abc", false}, Custom{"", false},
                          Custom{"7", true}, Custom{"4294967296", false}}) {
    EXPECT_EQ(service_->IsCustomGroup(c.id), c.custom) << c.id;
  }
  EXPECT_TRUE(service_->IsEnabled());

  service_->SetGroupExpanded("2", true);
  // The second set must not add a second mark, as the key list checked below shows.
  service_->SetGroupExpanded("2", true);
  EXPECT_TRUE(service_->IsGroupExpanded("2"));
  std::list<std::string> marks;
  vela_->GetDocKeys(kExpandUGroupsDataset, marks);
  EXPECT_EQ(marks, std::list<std::string>{"2"});
  // Clearing a mark that was never set must be harmless.
  service_->SetGroupExpanded("9", false);
  service_->SetGroupExpanded("2", false);
  EXPECT_FALSE(service_->IsGroupExpanded("2"));
}

TEST_F(UGroupServiceTest, EditsAgainstAnswerErrorAndSilence) {
  struct Case {
    const char* name;
    bool silent;
    uint16_t code;
  };
  for (const Case& c : {Case{"answer", false, 200}, Case{"error", false, 409},
                        Case{"silence", true, 0}}) {
    SCOPED_TRACE(c.name);
    // Only a 200 answer changes the dataset; a 409 reply and no reply both leave it alone.
    const bool ok = !c.silent && c.code == 200;
    // The dataset is reset for each case so the next id always starts at 6, one above row "5".
    vela_->ClearDataset(kUGroupDataset);
    Group("3", "Old");
    Group("5", "Gone");
    for (uint16_t command : {kUGroupCmdAdd, kUGroupCmdRename, kUGroupCmdDelete}) {
      if (c.silent)
        link_->SetSilence(kServiceUGroup, command);
      else
        link_->SetReply(kServiceUGroup, command, "", c.code);
    }
    // Two adds in a row get different ids when the first is stored.
    EXPECT_TRUE(service_->AddGroup("Friends"));
    EXPECT_TRUE(service_->AddGroup("Family"));
    EXPECT_FALSE(service_->AddGroup(""));
    EXPECT_TRUE(service_->RenameGroup("3", "New"));
    EXPECT_FALSE(service_->RenameGroup("3", ""));
    service_->DeleteGroup("5");
    // The second add gets id 7 only when the first add's row "6" was stored; otherwise NewGroupId
    // sees the same rows again and sends 6 once more. The delete carries an empty name.
    EXPECT_EQ(TakeSent(),
              (std::vector<SentFrame>{
                  {kServiceUGroup, kUGroupCmdAdd, "", VarStr("Friends") + LeU32(6)},
                  {kServiceUGroup, kUGroupCmdAdd, "", VarStr("Family") + LeU32(ok ? 7 : 6)},
                  {kServiceUGroup, kUGroupCmdRename, "", VarStr("New") + LeU32(3)},
                  {kServiceUGroup, kUGroupCmdDelete, "", VarStr("") + LeU32(5)}}));
    EXPECT_EQ(service_->GetGroupName("6"), ok ? "Friends" : "");
    EXPECT_EQ(service_->GetGroupName("3"), ok ? "New" : "Old");
    EXPECT_EQ(vela_->HasDocItem(kUGroupDataset, "5"), !ok);
  }
}

// The push replaces the list (an empty one removes every row) and moves the
// tag.
TEST_F(UGroupServiceTest, SyncPush) {
  // Row "8" is absent from the push and must go; row "1" is renamed by it.
  Group("1", "Old");
  Group("8", "Stale");
  SyncUGroupDataResponse sync;
  sync.time_tag_ = 21;
  sync.groups_.SetString(1, "Work");
  sync.groups_.SetString(3, "Friends");
  link_->Push(kServiceUGroup, kUGroupCmdSync, 0, "", Marshal(sync));
  link_->Flush();
  RunOnCore();
  EXPECT_EQ(Ids(false), (std::vector<std::string>{"1", "3", "0"}));
  EXPECT_EQ(service_->GetGroupName("1"), "Work");
  EXPECT_EQ(timetag_->GetTimeTag(kTagUGroup), 21u);

  // A default-built record has no groups, so every row is removed and only "0" is left.
  link_->Push(kServiceUGroup, kUGroupCmdSync, 0, "", Marshal(SyncUGroupDataResponse()));
  link_->Flush();
  RunOnCore();
  EXPECT_EQ(Ids(false), std::vector<std::string>{"0"});

  LinkFrame frame(kServiceUGroup, kUGroupCmdAdd);
  qbase::Unpack empty("", 0);
  // Called directly with an empty body: a wrong command and a failed sync both return before the
  // body would be read.
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketUnknownCommand);
  frame.command_id_ = kUGroupCmdSync;
  frame.error_ = 500;
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketResultNotSuccess);
}

}  // namespace
