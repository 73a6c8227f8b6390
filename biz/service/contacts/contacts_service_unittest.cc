// The contact list on the fake link: request bytes written by hand, the
// group-id rules as one table, each command against an answer, an error and
// silence, the sync pushes, and group edits in quick succession.
#include "biz/service/contacts/contacts_service.h"

#include <gtest/gtest.h>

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

// The logged-in account; every request body built below starts with it as the user id.
constexpr char kMe[] = "alice@x";

// Update requests marshal as the user id, a zero word, the changed properties and then the contact
// id. The list answer marshals as the user id, the time tag and a row count, then each row as its
// contact id followed by its properties.
TEST(FcListRecordsTest, Bytes) {
  Property memo;
  memo.SetString(kFcMemo, "hi");
  EXPECT_EQ(Marshal(UpdateFcRequest("me", memo, "bob")),
            VarStr("me") + LeU32(0) + PropertyBytes({{kFcMemo, "hi"}}) + VarStr("bob"));

  // One row: "bob" with a memo and the group text "1,2". Unpacking it and marshalling it again
  // must give back the same bytes.
  std::string pushed = VarStr("me") + LeU32(7) + LeU32(1) + VarStr("bob") +
                       PropertyBytes({{kFcMemo, "m"}, {kFcGroupIds, "1,2"}});
  GetAllFcListResponse response;
  qbase::Unpack up(pushed.data(), pushed.size());
  up.pop(response);
  EXPECT_EQ(response.user_id_, "me");
  EXPECT_EQ(response.time_tag_, 7u);
  EXPECT_EQ(response.contacts_.GetProperty("bob").GetString(kFcGroupIds), "1,2");
  EXPECT_EQ(Marshal(response), pushed);

  // A count beyond the body is a marshalling error, not a large allocation.
  std::string cut = VarStr("me") + LeU32(7) + LeU32(0x7FFFFFFF) + VarStr("bob");
  // The count claims 0x7FFFFFFF rows but only one contact id follows, so pop has to throw
  // qbase::NException.
  qbase::Unpack short_up(cut.data(), cut.size());
  GetAllFcListResponse bad;
  EXPECT_THROW(short_up.pop(bad), qbase::NException);
}

// Ids are compared whole: "1" is not in "12,5" (a plain substring test would
// find it there and lose the copy).
TEST(FcListGroupTextTest, CopyMoveAndRemove) {
  struct Copy {
    const char* text;
    const char* group;
    const char* out;
  };
  // Adding "5" to "12,5" leaves the text unchanged because 5 is already a whole id there. An empty
  // text gains a leading comma (",7"), which SplitGroupIds below reads back as the single id "7".
  for (const Copy& c : std::vector<Copy>{{"12,5", "1", "12,5,1"},
                                         {"12,5", "5", "12,5"},
                                         {"", "7", ",7"},
                                         {"3", "3", "3"}}) {
    EXPECT_EQ(fclist::CopiedGroupIds(c.text, c.group), c.out) << c.text << " + " << c.group;
  }
  EXPECT_EQ(fclist::SplitGroupIds(",7"), std::vector<std::string>{"7"});

  struct Move {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  };
  // The from id is dropped and the to id is appended once. "a,c" moved a to b gives "c,b". "12,1"
  // moved 1 to 12 gives "12", because 12 is already present. An absent from id ("" with 0) still
  // adds the to id.
  for (const Move& m : std::vector<Move>{{"a,c", "a", "b", "c,b"},
                                         {"12,5", "1", "2", "12,5,2"},
                                         {"12,1", "1", "12", "12"},
                                         {"", "0", "4", "4"}}) {
    EXPECT_EQ(fclist::MovedGroupIds(m.text, m.from, m.to), m.out)
        << m.text << ": " << m.from << " -> " << m.to;
  }

  using fclist::GroupRemoval;
  // Each removal yields an action. Only kUpdate fills |out| with the text left; the other actions
  // leave it empty.
  struct Remove {
    const char* text;
    const char* group;
    GroupRemoval action;
    const char* out;
  };
  // Removing the last id ("5" minus "5"), removing "0" from an empty text, or removing an empty
  // group id asks for the contact to be deleted. An id not present as a whole ("1" in "12,5", "8"
  // in "7", "3" in "") asks for nothing.
  for (const Remove& r : std::vector<Remove>{{"a,b,c", "b", GroupRemoval::kUpdate, "a,c"},
                                             {"5", "5", GroupRemoval::kDeleteContact, ""},
                                             {"", "0", GroupRemoval::kDeleteContact, ""},
                                             {"12,5", "", GroupRemoval::kDeleteContact, ""},
                                             {"12,5", "1", GroupRemoval::kNothing, ""},
                                             {"7", "8", GroupRemoval::kNothing, ""},
                                             {"", "3", GroupRemoval::kNothing, ""}}) {
    std::string out;
    EXPECT_EQ(fclist::RemovedGroupIds(r.text, r.group, &out), r.action) << r.text << " - " << r.group;
    EXPECT_EQ(out, r.out) << r.text << " - " << r.group;
  }
}

// The fixture logs in on the fake link and registers the time-tag service and then the contact
// service.
class FcListServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    // The time-tag service is registered first; the sync test reads the tag it stores for
    // kTagFcList.
    timetag_ = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    service_ = new FcListService();
    // A one-second wait for an answer lets the silence case end with a 408 result inside the test.
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  // Builds a row property from tag/value pairs, each set as a string.
  static Property Row(std::initializer_list<std::pair<uint32_t, const char*>> fields) {
    Property p;
    for (const auto& [tag, value] : fields) p.SetString(tag, value);
    return p;
  }
  // Reads the stored group text of |contact| straight from the dataset, not through the service.
  std::string Fc3(const std::string& contact) {
    std::string text;
    vela_->GetDocValue(kFcListDataset, contact, kFcGroupIds, text);
    return text;
  }
  // The callback records only the result code; Results() collects the codes.
  UpdateFcListCallback Record() {
    return [this](const UpdateFcListCallbackParam& p) { results_.Add(p.result_); };
  }
  // The core loop runs first so that callbacks posted there are delivered before the record is
  // taken.
  std::vector<int32_t> Results() {
    RunOnCore();
    return results_.Take();
  }

  TimetagService* timetag_ = nullptr;
  FcListService* service_ = nullptr;
  zem_test::CallbackRecord<int32_t> results_;
};

// Add, delete and update against an answer, an error and silence: the frames
// sent, the rows kept and the code each callback gets.
TEST_F(FcListServiceTest, CommandsAgainstAnswerErrorAndSilence) {
  // One reply mode: |code| is what the fake link answers with, and |result| is what each callback
  // must get. Silence yields 408 once the one-second wait ends.
  struct Case {
    const char* name;
    bool silent;
    uint16_t code;
    int32_t result;
  };
  for (const Case& c : {Case{"answer", false, 200, 200}, Case{"error", false, 404, 404},
                        Case{"silence", true, 0, 408}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a dataset holding only "carol" with memo "old", so rows left by an
    // earlier case do not carry over.
    vela_->ClearDataset(kFcListDataset);
    vela_->SetDocItem(kFcListDataset, "carol", Row({{kFcMemo, "old"}}), false);
    // The same reply mode is set for all three commands.
    for (uint16_t command : {kFcCmdAdd, kFcCmdDelete, kFcCmdUpdate}) {
      if (c.silent)
        link_->SetSilence(kServiceFcList, command);
      else
        link_->SetReply(kServiceFcList, command, "", c.code);
    }

    // Two contacts added: the second is sent only after the first succeeded.
    MapProperty contacts;
    contacts.SetProperty("bob", Row({{kFcGroupIds, "1"}}));
    contacts.SetProperty("dave", Row({}));
    service_->AddFc(contacts, Record());
    // With a failing or silent reply only bob's frame goes out: the add stops after the first
    // failure, reports one result for the whole call, and stores neither contact.
    std::vector<SentFrame> sent = TakeSent();
    ASSERT_EQ(sent.size(), c.result == 200 ? 2u : 1u);
    EXPECT_EQ(sent[0], (SentFrame{kServiceFcList, kFcCmdAdd, "",
                                  VarStr(kMe) + LeU32(0) + PropertyBytes({{kFcGroupIds, "1"}}) +
                                      VarStr("bob")}));
    EXPECT_EQ(Results(), std::vector<int32_t>{c.result});
    EXPECT_EQ(service_->IsFc("bob"), c.result == 200);
    EXPECT_EQ(service_->IsFc("dave"), c.result == 200);

    // The update frame carries only the changed memo. The stored memo changes only when the answer
    // is 200.
    service_->UpdateFc("carol", Row({{kFcMemo, "new"}}), Record());
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, kFcCmdUpdate);
    EXPECT_EQ(sent[0].body, VarStr(kMe) + LeU32(0) + PropertyBytes({{kFcMemo, "new"}}) +
                                VarStr("carol"));
    EXPECT_EQ(Results(), std::vector<int32_t>{c.result});
    EXPECT_EQ(service_->GetFcMemo("carol"), c.result == 200 ? "new" : "old");

    service_->DeleteFc("carol", Record());
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The delete body carries no contact properties. Carol stays on any result other than 200.
    EXPECT_EQ(sent[0].body, VarStr(kMe) + LeU32(0) + LeU32(0) + VarStr("carol"));
    EXPECT_EQ(Results(), std::vector<int32_t>{c.result});
    EXPECT_EQ(service_->IsFc("carol"), c.result != 200);
  }
}

// The sync push stores and removes rows by FC.6, marks the list loaded and
// moves the tag; the answer to command 1 replaces the whole list and the
// dataset stays persistent.
TEST_F(FcListServiceTest, SyncPushAndWholeList) {
  // "gone" is stored beforehand so the push can remove it; the change record then counts one
  // stored row and one removed row.
  vela_->SetDocItem(kFcListDataset, "gone", Row({{kFcMemo, "x"}}), false);
  zem_test::DocChangeRecord changes;
  changes.Watch(vela_, kFcListDataset);

  GetAllFcListResponse push;
  push.user_id_ = kMe;
  push.time_tag_ = 31;
  // kFcExists "1" stores the row and "0" removes it.
  push.contacts_.SetProperty("bob", Row({{kFcMemo, "Bobby"}, {kFcExists, "1"}}));
  push.contacts_.SetProperty("gone", Row({{kFcExists, "0"}}));
  EXPECT_FALSE(service_->IsFcListLoaded());
  link_->Push(kServiceFcList, kFcCmdSync, 0, "", Marshal(push));
  link_->Flush();
  RunOnCore();
  EXPECT_TRUE(service_->IsFcListLoaded());
  EXPECT_EQ(service_->GetFcMemo("bob"), "Bobby");
  EXPECT_FALSE(service_->IsFc("gone"));
  // The push's time tag 31 reaches the time-tag service.
  EXPECT_EQ(timetag_->GetTimeTag(kTagFcList), 31u);
  EXPECT_EQ(changes.Take().size(), 2u);

  // An answer to the get-all command replaces the list: "gone" and "bob" disappear and only "erin"
  // is left.
  GetAllFcListResponse whole;
  whole.user_id_ = kMe;
  whole.contacts_.SetProperty("erin", Row({{kFcGroupIds, "4"}}));
  link_->Push(kServiceFcList, kFcCmdGetAll, 0, "", Marshal(whole));
  link_->Flush();
  RunOnCore();
  std::list<std::string> ids;
  service_->GetAllFcIds(ids);
  EXPECT_EQ(ids, std::list<std::string>{"erin"});
  bool persistent = false, second = false, local = true;
  // The dataset keeps its flags after the replacement: persistent, with the second flag set and
  // not local.
  vela_->GetDatasetFlags(kFcListDataset, &persistent, &second, &local);
  EXPECT_TRUE(persistent);
  EXPECT_TRUE(second);
  EXPECT_FALSE(local);
  std::vector<std::string> ids_of_group;
  service_->GetFcGroupIds("erin", ids_of_group);
  EXPECT_EQ(ids_of_group, std::vector<std::string>{"4"});

  // Results: a failed frame, an unknown command, a sync without the time-tag
  // service.
  auto on_packet = [this](uint16_t command, uint16_t error, const std::string& body) {
    LinkFrame frame(kServiceFcList, command);
    frame.error_ = error;
    qbase::Unpack up(body.data(), body.size());
    return service_->OnPacket(nullptr, frame, up);
  };
  // A frame with error 500 is refused before its body is read.
  EXPECT_EQ(on_packet(kFcCmdSync, 500, ""), kPacketResultNotSuccess);
  EXPECT_EQ(on_packet(7, 200, ""), kPacketUnknownCommand);
  // With the time-tag service gone, a sync push is not applied at all, so zed is not stored.
  vela_->UnregisterService(timetag_);
  timetag_->Release();
  timetag_ = nullptr;
  GetAllFcListResponse late;
  late.contacts_.SetProperty("zed", Row({{kFcExists, "1"}}));
  EXPECT_EQ(on_packet(kFcCmdSync, 200, Marshal(late)), kPacketNotApplied);
  EXPECT_FALSE(service_->IsFc("zed"));
}

// Group edits posted back to back each start from the groups the one before
// left; a removal from a group the contact is not in sends nothing; removing
// the only group deletes the contact.
TEST_F(FcListServiceTest, GroupEditsInQuickSuccession) {
  // Update and delete both get an answer, so every edit below takes effect.
  link_->SetReply(kServiceFcList, kFcCmdUpdate, "");
  link_->SetReply(kServiceFcList, kFcCmdDelete, "");
  vela_->SetDocItem(kFcListDataset, "bob", Row({{kFcGroupIds, "1"}}), false);

  // Three edits are posted back to back. The copy gives "1,2", and the move from 1 to 3 starts
  // from that result and gives "2,3". Removing 9, which is not one of bob's groups, sends nothing,
  // so two frames go out.
  service_->CopyFcToGroup("bob", "2");
  service_->MoveFcToGroup("bob", "1", "3");
  service_->DeleteFcFromGroup("bob", "9");
  std::vector<SentFrame> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, VarStr(kMe) + LeU32(0) + PropertyBytes({{kFcGroupIds, "1,2"}}) +
                              VarStr("bob"));
  EXPECT_EQ(sent[1].body, VarStr(kMe) + LeU32(0) + PropertyBytes({{kFcGroupIds, "2,3"}}) +
                              VarStr("bob"));
  EXPECT_EQ(Fc3("bob"), "2,3");

  // Removing 2 leaves "3" and is sent as an update. Removing 3 empties the text, so a delete is
  // sent and bob is gone.
  service_->DeleteFcFromGroup("bob", "2");
  service_->DeleteFcFromGroup("bob", "3");
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, kFcCmdUpdate);
  EXPECT_EQ(sent[1].command, kFcCmdDelete);
  EXPECT_FALSE(service_->IsFc("bob"));

  // Edits on a contact not in the list still send update frames, each carrying only its own field.
  service_->SetFcMemo("nobody", "m");
  service_->SetFcGroupIds("nobody", "5");
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, VarStr(kMe) + LeU32(0) + PropertyBytes({{kFcMemo, "m"}}) +
                              VarStr("nobody"));
}

}  // namespace
