// Signatures on the fake link: record bytes written by hand, the current
// signature rules as one table, fetch and own update against an answer, an
// error and silence, and the pushes.
#include "biz/service/signatures/signatures_service.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

Property Sig(const char* flag, const char* text) {
  Property p;
  p.SetString(kUSignFlag, flag);
  p.SetString(kUSignText, text);
  return p;
}

// USignDataResponse of one signature "0" -> {flag, text} and mode |mode|.
std::string DataBytes(const char* flag, const char* text, const char* mode) {
  return LeU32(1) + VarStr("0") + PropertyBytes({{kUSignFlag, flag}, {kUSignText, text}}) +
         PropertyBytes({{kUSignMode, mode}});
}

TEST(USignRecordsTest, Bytes) {
  EXPECT_EQ(Marshal(GetUSignDataRequest("bob")), VarStr("bob") + LeU32(0));

  // A broadcast without data, and one with.
  std::string bare = VarStr("bob") + LeU32(4);
  USignUpdateBroadcast b1;
  qbase::Unpack up1(bare.data(), bare.size());
  up1.pop(b1);
  EXPECT_FALSE(b1.has_data_);
  std::string full = bare + DataBytes("1", "hi", "1");
  USignUpdateBroadcast b2;
  qbase::Unpack up2(full.data(), full.size());
  up2.pop(b2);
  ASSERT_TRUE(b2.has_data_);
  EXPECT_EQ(b2.data_.signatures_.GetProperty("0").GetString(kUSignText), "hi");
  EXPECT_EQ(Marshal(b2), full);

  // The sync push: data behind a 32-bit length; an empty entry is allowed.
  std::string data = DataBytes("0", "yo", "0");
  std::string sync = VarStr("") + LeU32(8) + LeU32(2) + VarStr("bob") +
                     LeU32(static_cast<uint32_t>(data.size())) + data + VarStr("carol") + LeU32(0);
  SyncUSignDataResponse response;
  qbase::Unpack up3(sync.data(), sync.size());
  up3.pop(response);
  ASSERT_EQ(response.packed_.size(), 2u);
  EXPECT_EQ(response.packed_[0].second, data);
  EXPECT_TRUE(response.packed_[1].second.empty());
  EXPECT_EQ(Marshal(response), sync);

  // A length beyond the body is an error, not an allocation of its size.
  std::string cut = VarStr("") + LeU32(8) + LeU32(1) + VarStr("bob") + LeU32(0xFFFFFFF0u) + "ab";
  SyncUSignDataResponse bad;
  qbase::Unpack up4(cut.data(), cut.size());
  EXPECT_THROW(up4.pop(bad), qbase::NException);
}

class USignServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    LogInOnFakeLink(kMe);
    timetag_ = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    pres_ = new PresService();
    ASSERT_TRUE(vela_->RegisterService(pres_));
    service_ = new USignService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
  }

  void PushAndRun(uint16_t command, const std::string& body) {
    link_->Push(kServiceUSign, command, 0, "", body);
    link_->Flush();
    RunOnCore();
  }
  void Store(const std::string& user, const MapProperty& sigs, const char* mode, uint32_t current) {
    for (const auto& [index, row] : sigs.props())
      vela_->SetDocItem(kUSignDataset, user + ":" + index, row, false);
    vela_->SetDocValue(kUSignSettingDataset, user, kUSignMode, mode, false);
    vela_->SetDocUInt(kUSignDataset, user, kUSignCurrentIndex, current, false);
  }

  TimetagService* timetag_ = nullptr;
  PresService* pres_ = nullptr;
  USignService* service_ = nullptr;
};

// Flag mode takes the first flagged one (none: index 10, empty); otherwise
// the stored index. The index chosen is stored back as tag 10 later, on the
// core thread, with a note only where it changed.
TEST_F(USignServiceTest, CurrentSignature) {
  struct Case {
    const char* user;
    std::vector<std::pair<const char*, Property>> sigs;
    const char* mode;
    uint32_t current;
    const char* shown;
    uint32_t stored;
  };
  const std::vector<Case> cases = {
      {"u1", {{"0", Sig("0", "a")}, {"3", Sig("1", "d")}, {"5", Sig("1", "f")}}, "1", 0, "d", 3},
      {"u2", {{"0", Sig("0", "a")}, {"1", Sig("0", "b")}}, "1", 1, "", 10},
      {"u3", {{"0", Sig("1", "a")}, {"2", Sig("0", "c")}}, "0", 2, "c", 2},
      {"u4", {}, "0", 0, "", 0},
  };
  for (const Case& c : cases) {
    MapProperty sigs;
    for (const auto& [index, row] : c.sigs) sigs.SetProperty(index, row);
    Store(c.user, sigs, c.mode, c.current);
  }
  zem_test::DocChangeRecord changes;
  changes.Watch(vela_, kUSignDataset);
  for (const Case& c : cases) EXPECT_EQ(service_->GetCurrentSignature(c.user), c.shown) << c.user;
  RunOnCore();
  std::set<std::string> noted;
  for (const auto& change : changes.Take()) noted.insert(change.key);
  EXPECT_EQ(noted, (std::set<std::string>{"u1", "u2"}));
  for (const Case& c : cases) {
    uint32_t stored = 99;
    vela_->GetDocUInt(kUSignDataset, c.user, kUSignCurrentIndex, stored);
    EXPECT_EQ(stored, c.stored) << c.user;
    EXPECT_EQ(service_->GetCurrentSignature(c.user), c.shown) << c.user;
  }
  // Read again: nothing changed, nothing noted.
  RunOnCore();
  EXPECT_TRUE(changes.Take().empty());

  MapProperty out;
  Property setting;
  service_->GetSignatures("u1", out, setting);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(out.GetProperty("5").GetString(kUSignText), "f");
  EXPECT_EQ(setting.GetString(kUSignMode), "1");

  std::string user, index;
  EXPECT_TRUE(service_->SplitSignatureKey("a@b:1:2", &user, &index));
  EXPECT_EQ(user, "a@b");
  EXPECT_EQ(index, "1:2");
  EXPECT_FALSE(service_->SplitSignatureKey("a@b", &user, &index));
}

// The fetch stores for the user the answer names; the own update stores the
// sent data and the tag only on a 200.
TEST_F(USignServiceTest, FetchAndUpdateAgainstAnswerErrorAndSilence) {
  struct Case {
    const char* name;
    bool silent;
    uint16_t code;
  };
  for (const Case& c : {Case{"answer", false, 200}, Case{"error", false, 500},
                        Case{"silence", true, 0}}) {
    SCOPED_TRACE(c.name);
    vela_->ClearDataset(kUSignDataset);
    vela_->ClearDataset(kUSignSettingDataset);
    timetag_->DeleteTimeTag(kTagUSign);
    const bool ok = !c.silent && c.code == 200;
    if (c.silent) {
      link_->SetSilence(kServiceUSign, kUSignCmdGet);
      link_->SetSilence(kServiceUSign, kUSignCmdUpdateOwn);
    } else {
      link_->SetReply(kServiceUSign, kUSignCmdGet, VarStr("bob") + LeU32(3) + DataBytes("1", "busy", "1"),
                      c.code);
      link_->SetReply(kServiceUSign, kUSignCmdUpdateOwn, VarStr(kMe) + LeU32(77), c.code);
    }
    service_->RequestSignatures("bob");
    MapProperty mine;
    mine.SetProperty("2", Sig("1", "at lunch"));
    Property mode;
    mode.SetString(kUSignMode, "1");
    service_->UpdateOwnSignatures(mine, mode);
    EXPECT_EQ(TakeSent(),
              (std::vector<SentFrame>{
                  {kServiceUSign, kUSignCmdGet, "", VarStr("bob") + LeU32(0)},
                  {kServiceUSign, kUSignCmdUpdateOwn, "",
                   LeU32(1) + VarStr("2") + PropertyBytes({{kUSignFlag, "1"}, {kUSignText, "at lunch"}}) +
                       PropertyBytes({{kUSignMode, "1"}})}}));
    EXPECT_EQ(service_->GetCurrentSignature("bob"), ok ? "busy" : "");
    EXPECT_EQ(service_->GetCurrentSignature(kMe), ok ? "at lunch" : "");
    EXPECT_EQ(timetag_->GetTimeTag(kTagUSign), ok ? 77u : 0u);
  }
}

// Push 101 is stored for an online user only (else 3 and the user watched);
// push 200 skips empty entries and moves the tag.
TEST_F(USignServiceTest, Pushes) {
  zem_test::DocChangeRecord settings;
  settings.Watch(vela_, kUSignSettingDataset);
  pres_->SetUserPres("bob", 1);
  std::string bob = VarStr("bob") + LeU32(1) + DataBytes("1", "online!", "1");
  PushAndRun(kUSignCmdChanged, bob);
  EXPECT_EQ(service_->GetCurrentSignature("bob"), "online!");
  EXPECT_EQ(settings.Take().size(), 1u);  // one note for the whole change

  LinkFrame frame(kServiceUSign, kUSignCmdChanged);
  std::string carol = VarStr("carol") + LeU32(1) + DataBytes("1", "away", "1");
  qbase::Unpack up(carol.data(), carol.size());
  EXPECT_EQ(service_->OnPacket(nullptr, frame, up), kPacketNotApplied);
  EXPECT_TRUE(pres_->IsWatched("carol"));
  EXPECT_EQ(service_->GetCurrentSignature("carol"), "");

  std::string data = DataBytes("1", "synced", "1");
  PushAndRun(kUSignCmdSync, VarStr("") + LeU32(55) + LeU32(2) + VarStr("carol") +
                                LeU32(static_cast<uint32_t>(data.size())) + data + VarStr("bob") +
                                LeU32(0));
  EXPECT_EQ(service_->GetCurrentSignature("carol"), "synced");
  EXPECT_EQ(service_->GetCurrentSignature("bob"), "online!");
  EXPECT_EQ(timetag_->GetTimeTag(kTagUSign), 55u);

  frame.error_ = 500;
  qbase::Unpack empty("", 0);
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketResultNotSuccess);
  frame.command_id_ = 7;
  EXPECT_EQ(service_->OnPacket(nullptr, frame, empty), kPacketUnknownCommand);
}

// A pushed user's rows and setting keep the fields this client does not
// read, as they came, up to one bound for the record (all of them, or none
// past it), and each stored row within it however many pushes merge into
// it; the fields it reads always. The own rows, kept so, go back whole with
// the next update of the own signatures.
TEST_F(USignServiceTest, PushedSignaturesKeepUnknownFieldsUpToTheBound) {
  for (const char* user : {kMe, "bob", "carol"}) pres_->SetUserPres(user, 1);
  auto row = [](std::initializer_list<std::pair<uint32_t, std::string>> fields) {
    Property p;
    for (const auto& [tag, value] : fields) p.SetString(tag, value);
    return p;
  };
  auto stored = [this](const std::string& dataset, const std::string& key) {
    Property p;
    vela_->GetDocItem(dataset, key, p);
    return p;
  };
  const std::string wide(4000, 'w'), big(30000, 'b'), half(40000, 'h');

  // Small unknown fields in a row and in the setting, for the own user.
  PushAndRun(kUSignCmdChanged,
             VarStr(kMe) + LeU32(1) + LeU32(1) + VarStr("0") +
                 PropertyBytes({{kUSignFlag, "1"}, {kUSignText, "mine"}, {0x180063, "new"}}) +
                 PropertyBytes({{kUSignMode, "1"}, {0x510004, wide}}));
  EXPECT_EQ(stored(kUSignDataset, std::string(kMe) + ":0"),
            row({{kUSignFlag, "1"}, {kUSignText, "mine"}, {0x180063, "new"}}));
  EXPECT_EQ(stored(kUSignSettingDataset, kMe), row({{kUSignMode, "1"}, {0x510004, wide}}));
  MapProperty mine;
  Property setting;
  service_->GetSignatures(kMe, mine, setting);
  link_->SetReply(kServiceUSign, kUSignCmdUpdateOwn, VarStr(kMe) + LeU32(9));
  service_->UpdateOwnSignatures(mine, setting);
  link_->Flush();
  RunOnCore();
  const std::vector<SentFrame> sent = zem_test::DecodePackets(link_->TakePackets());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, LeU32(1) + VarStr("0") +
                              PropertyBytes({{kUSignFlag, "1"}, {kUSignText, "mine"}, {0x180063, "new"}}) +
                              PropertyBytes({{kUSignMode, "1"}, {0x510004, wide}}));

  // Past the bound in all, over two rows and the setting: none kept.
  PushAndRun(kUSignCmdChanged,
             VarStr("bob") + LeU32(1) + LeU32(2) +                                              //
                 VarStr("0") + PropertyBytes({{kUSignFlag, "1"}, {kUSignText, "a"}, {3, half}}) +  //
                 VarStr("1") + PropertyBytes({{kUSignText, "b"}, {3, half}}) +                   //
                 PropertyBytes({{kUSignMode, "0"}, {4, wide}}));
  EXPECT_EQ(stored(kUSignDataset, "bob:0"), row({{kUSignFlag, "1"}, {kUSignText, "a"}}));
  EXPECT_EQ(stored(kUSignDataset, "bob:1"), row({{kUSignText, "b"}}));
  EXPECT_EQ(stored(kUSignSettingDataset, "bob"), row({{kUSignMode, "0"}}));

  // One row, pushed again with other fields each time.
  for (uint32_t tag : {5, 6, 7})
    PushAndRun(kUSignCmdChanged, VarStr("carol") + LeU32(1) + LeU32(1) + VarStr("0") +
                                     PropertyBytes({{kUSignText, "c"}, {tag, big}}) + PropertyBytes({}));
  EXPECT_EQ(stored(kUSignDataset, "carol:0"), row({{kUSignText, "c"}, {5, big}, {6, big}}));
}

}  // namespace
