// Favourite departments on the fake link: request bytes written by hand, add
// and remove against an answer, an error and silence, and the two pushes.
#include "biz/service/favourites/favourites_service.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

// The user id the fake link logs in with; every request body below starts with it as a varstr.
constexpr char kMe[] = "alice@x";

// Checks the byte layout against hand-built wire bytes, without the service or the fake link.
TEST(FdListRecordsTest, Bytes) {
  // After the reserved word, the empty fields_ property accounts for the second LeU32(0).
  EXPECT_EQ(Marshal(UpdateFdlistRequest("me", "d7")),
            VarStr("me") + LeU32(0) + LeU32(0) + VarStr("d7"));

  // Rows stay in the order sent.
  std::string pushed = VarStr("") + LeU32(9) + LeU32(2) + VarStr("d9") +
                       PropertyBytes({{kFdExists, "0"}}) + VarStr("d1") +
                       PropertyBytes({{kFdDepartmentId, "d1"}, {kFdExists, "1"}});
  SyncFdListDataResponse response;
  qbase::Unpack up(pushed.data(), pushed.size());
  up.pop(response);
  EXPECT_EQ(response.time_tag_, 9u);
  ASSERT_EQ(response.rows_.size(), 2u);
  EXPECT_EQ(response.rows_[0].first, "d9");
  EXPECT_EQ(response.rows_[1].second.GetString(kFdDepartmentId), "d1");
  // Marshalling the parsed response gives back the same bytes, which also shows rows_ kept d9
  // before d1.
  EXPECT_EQ(Marshal(response), pushed);

  // The count claims a million rows but only one id follows, so unmarshal runs out of body partway
  // through and throws.
  std::string cut = VarStr("") + LeU32(9) + LeU32(1000000) + VarStr("d9");
  qbase::Unpack short_up(cut.data(), cut.size());
  SyncFdListDataResponse bad;
  EXPECT_THROW(short_up.pop(bad), qbase::NException);
}

class FdListServiceTest : public FakeLinkVelaTest {
 protected:
  // The time-tag service is registered as well so that OnPacket can store the tag, and the
  // one-second wait keeps the silence case short.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    timetag_ = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    service_ = new FdListService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  // OnPacket runs on the core thread, so the push is flushed off the fake link and the core queue
  // is run before anything is checked.
  void PushAndRun(uint16_t command, const SyncFdListDataResponse& body) {
    link_->Push(kServiceFdList, command, 0, "", Marshal(body));
    link_->Flush();
    RunOnCore();
  }

  TimetagService* timetag_ = nullptr;
  FdListService* service_ = nullptr;
};

// Only a 200 changes the list; an error or silence leaves it as it was.
TEST_F(FdListServiceTest, AddAndRemoveAgainstAnswerErrorAndSilence) {
  // applied says whether d1 should end up added and d2 removed.
  struct Case {
    const char* name;
    bool silent;
    uint16_t code;
    bool applied;
  };
  for (const Case& c : {Case{"answer", false, 200, true}, Case{"refused", false, 403, false},
                        Case{"silence", true, 0, false}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same list, holding only d2, so the remove has a row to take away.
    vela_->ClearDataset(kFdListDataset);
    vela_->SetDocItem(kFdListDataset, "d2", Property(), false);
    // Within one case the add and the remove get the same treatment, either the same code or
    // silence.
    for (uint16_t command : {kFdCmdAdd, kFdCmdRemove}) {
      if (c.silent)
        link_->SetSilence(kServiceFdList, command);
      else
        link_->SetReply(kServiceFdList, command, "", c.code);
    }
    service_->AddFd("d1");
    service_->RemoveFd("d2");
    // Both requests go out in every case, even when the answer is a refusal or never comes; only
    // the change to the list differs.
    std::vector<SentFrame> sent = TakeSent();
    EXPECT_EQ(sent, (std::vector<SentFrame>{
                        {kServiceFdList, kFdCmdAdd, "", VarStr(kMe) + LeU32(0) + LeU32(0) + VarStr("d1")},
                        {kServiceFdList, kFdCmdRemove, "",
                         VarStr(kMe) + LeU32(0) + LeU32(0) + VarStr("d2")}}));
    EXPECT_EQ(service_->IsFd("d1"), c.applied);
    EXPECT_EQ(service_->IsFd("d2"), !c.applied);
    if (c.applied) {
      std::string id;
      vela_->GetDocValue(kFdListDataset, "d1", kFdDepartmentId, id);
      EXPECT_EQ(id, "d1");
    }
  }
}

// Push 200 adds and removes by FD.4 and moves the tag; push 1 replaces the
// whole list, which stays persistent.
TEST_F(FdListServiceTest, Pushes) {
  // d9 is seeded so that the push's row with FD.4 set to 0 has something to remove.
  vela_->SetDocItem(kFdListDataset, "d9", Property(), false);
  zem_test::DocChangeRecord changes;
  changes.Watch(vela_, kFdListDataset);

  SyncFdListDataResponse sync;
  sync.time_tag_ = 12;
  Property on, off;
  on.SetString(kFdExists, "1");
  off.SetString(kFdExists, "0");
  sync.rows_ = {{"d9", off}, {"d1", on}};
  PushAndRun(kFdCmdSync, sync);
  std::list<std::string> ids;
  service_->GetAllFd(ids);
  EXPECT_EQ(ids, std::list<std::string>{"d1"});
  EXPECT_EQ(timetag_->GetTimeTag(kTagFdList), 12u);
  std::vector<zem_test::DocChange> seen = changes.Take();
  // d9 comes first in the push but d1 is reported first, because OnPacket applies rows in key
  // order.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, "d1");  // in key order
  EXPECT_EQ(seen[1].key, "d9");

  SyncFdListDataResponse whole;
  whole.rows_ = {{"d5", on}};
  // whole carries time tag 0 and only d5; the clear drops d1 before d5 is merged.
  PushAndRun(kFdCmdAll, whole);
  ids.clear();
  service_->GetAllFd(ids);
  EXPECT_EQ(ids, std::list<std::string>{"d5"});
  // The flags are read after the clear to show the dataset stayed persistent.
  bool persistent = false;
  vela_->GetDatasetFlags(kFdListDataset, &persistent, nullptr, nullptr);
  EXPECT_TRUE(persistent);

  LinkFrame frame(kServiceFdList, kFdCmdSync);
  frame.error_ = 500;
  // Both of the following calls return before the body is read, so an empty one is enough.
  qbase::Unpack empty("", 0);
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketResultNotSuccess);
  // Command 2 is a request command, not a push; with error_ still 500 the result is unknown
  // command, which shows the command check runs before the error check.
  frame.command_id_ = 2;
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketUnknownCommand);
}

}  // namespace
