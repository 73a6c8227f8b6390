/*
 * Checks the uconf wire records byte for byte. Checks that the user key never reaches the row,
 * whether it comes through SetConfig or a push, nor the saved file. Also covers time-tag handling
 * of pushes, packet result codes and flag parsing, and the key fetch failing without a link. Each
 * fixture test starts a fresh core object with user "a@b" and a newly registered UConfService, and
 * TearDown destroys the core.
 */
#include "biz/service/uconf/uconf_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "base/util/marshall.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::Bytes;
using zem_test::Marshal;

// Decoding the reply must use every byte, and re-marshalling it must reproduce the same bytes.
TEST(UConfRecordsTest, RequestAndReplyBytes) {
  EXPECT_EQ(Marshal(GetUConfDataRequest("a@b", 0)),
            Bytes({0x03, 0x00, 'a', '@', 'b', 0x00, 0x00, 0x00, 0x00}));

  // user "a@b", time tag 0x01020304, {1: "1", 0x160002: "k3y"}
  std::string reply = Bytes({0x03, 0x00, 'a', '@', 'b', 0x04, 0x03, 0x02, 0x01,  //
                             0x02, 0x00, 0x00, 0x00,                             //
                             0x01, 0x00, 0x00, 0x00, 0x01, 0x00, '1',            //
                             0x02, 0x00, 0x16, 0x00, 0x03, 0x00, 'k', '3', 'y'});
  SyncUConfDataResponse response;
  qbase::Unpack up(reply.data(), reply.size());
  up.pop(response);
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(response.user_id_, "a@b");
  EXPECT_EQ(response.time_tag_, 0x01020304u);
  EXPECT_EQ(response.config_.GetString(kUConfUserKeyTag), "k3y");
  EXPECT_EQ(response.config_.GetString(kUConfFlagTag), "1");
  EXPECT_EQ(Marshal(response), reply);

  // A reply cut short throws the marshalling error.
  SyncUConfDataResponse cut;
  // Two bytes short of the full reply, unpacking throws rather than yielding a partial record.
  qbase::Unpack short_up(reply.data(), reply.size() - 2);
  EXPECT_THROW(short_up.pop(cut), qbase::NException);
}

class UConfServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser("a@b");
    // Ownership passes to the core object on registration, as the header states.
    uconf_ = new UConfService();
    ASSERT_TRUE(vela_->RegisterService(uconf_));
  }
  void TearDown() override { DestroyVela(); }

  IVela* vela_ = nullptr;
  UConfService* uconf_ = nullptr;
};

// The configuration row never holds the user key, whichever way it comes in.
TEST_F(UConfServiceTest, UserKeyIsNeverStored) {
  EXPECT_EQ(uconf_->GetUserKey(), "");
  Property config;
  // An ordinary field written next to the key shows the row keeps everything else.
  config.SetString(0x160001, "v1");
  config.SetString(kUConfUserKeyTag, "secret-key");
  uconf_->SetConfig(config);
  Property row;
  uconf_->GetConfig(row);
  EXPECT_EQ(row.GetString(0x160001), "v1");
  EXPECT_FALSE(row.Has(kUConfUserKeyTag));

  SyncUConfDataResponse push;
  push.user_id_ = "a@b";
  push.time_tag_ = 7;
  push.config_.SetString(0x160003, "v3");
  push.config_.SetString(kUConfUserKeyTag, "secret-key");
  std::string body = Marshal(push);
  LinkFrame frame(kServiceUConf, kUConfCmdSync);
  qbase::Unpack up(body.data(), body.size());
  // The push merges into the row written by SetConfig. Both the earlier field and the pushed one
  // are present afterwards.
  EXPECT_EQ(uconf_->OnPacket(nullptr, frame, up), kPacketHandled);
  row.Clear();
  uconf_->GetConfig(row);
  EXPECT_EQ(row.GetString(0x160001), "v1");
  EXPECT_EQ(row.GetString(0x160003), "v3");
  EXPECT_FALSE(row.Has(kUConfUserKeyTag));
  // A pushed key does not fill the in-memory key either.
  EXPECT_EQ(uconf_->GetUserKey(), "");

  // Nor does the saved file.
  char pattern[] = "/tmp/zem_uconf_XXXXXX";
  std::string dir = mkdtemp(pattern);
  vela_->SetDataDir(dir.c_str());
  uconf_->SetConfig(config);
  vela_->SaveDoc();
  std::ifstream in(dir + "/user.dat", std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Finding the pushed value shows the row really reached the file, so the missing key is not just
  // an empty file.
  EXPECT_NE(saved.find("v3"), std::string::npos);
  EXPECT_EQ(saved.find("secret-key"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// The push moves the "uconf" time tag once the time-tag service is there.
TEST_F(UConfServiceTest, PushSetsTheUConfTimeTag) {
  auto push = [this](uint32_t tag) {
    SyncUConfDataResponse record;
    record.user_id_ = "a@b";
    record.time_tag_ = tag;
    std::string body = Marshal(record);
    LinkFrame frame(kServiceUConf, kUConfCmdSync);
    qbase::Unpack up(body.data(), body.size());
    EXPECT_EQ(uconf_->OnPacket(nullptr, frame, up), kPacketHandled);
  };
  // The push is handled and its row stored even though ITimetagService is not registered yet.
  push(5);  // no time-tag service: the row is stored, no tag
  EXPECT_FALSE(vela_->HasDocItem(kTimetagDataset, kTagUConf));
  auto* timetag = new TimetagService();
  ASSERT_TRUE(vela_->RegisterService(timetag));
  // A tag with the high bit set checks that the full 32-bit value is kept.
  push(0x80000001u);
  EXPECT_EQ(timetag->GetTimeTag(kTagUConf), 0x80000001u);
}

TEST_F(UConfServiceTest, PacketResultsAndFlag) {
  std::string body;
  // Command 5 is neither Get nor Sync. Since OnPacket returns before unpacking, the empty body
  // never throws.
  LinkFrame other(kServiceUConf, 5);
  qbase::Unpack up(body.data(), body.size());
  EXPECT_EQ(uconf_->OnPacket(nullptr, other, up), kPacketUnknownCommand);
  LinkFrame failed(kServiceUConf, kUConfCmdSync);
  failed.error_ = 500;
  EXPECT_EQ(uconf_->OnPacket(nullptr, failed, up), kPacketResultNotSuccess);

  struct Case {
    const char* stored;
    bool flag;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"", false}};
  for (const auto& c : cases) {
    // The flag is written as text straight into the row, bypassing SetConfigFlag.
    vela_->SetDocValue(kUConfDataset, "a@b", kUConfFlagTag, c.stored, false);
    EXPECT_EQ(uconf_->GetConfigFlag(), c.flag) << c.stored;
  }
  uconf_->SetConfigFlag(true);
  EXPECT_TRUE(uconf_->GetConfigFlag());
  uconf_->SetConfigFlag(false);
  EXPECT_FALSE(uconf_->GetConfigFlag());
}

// Without a link the key request waits its time and fails.
TEST_F(UConfServiceTest, FetchWithoutLinkFails) {
  // The fixture does not shorten the wait, so this call blocks for the default 10 s before
  // failing.
  EXPECT_FALSE(uconf_->FetchUserKey());
  EXPECT_EQ(uconf_->GetUserKey(), "");
}

}  // namespace
