/*
 * Tests the presence service: how states fold, the login record's fields and wire bytes, how
 * requests are marshalled, and, through a live core with a change observer, how pushed rows are
 * stored, reported, bounded and set offline. The standalone tests create a PresService and Release
 * it themselves. The fixture instead registers one with the core that SetUp creates and TearDown
 * destroys. Expected bytes are written by hand: a little-endian 32-bit field count, then for each
 * field a 32-bit little-endian tag, a 16-bit length and the value.
 */
#include "biz/service/pres/pres_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/network/net_address.h"
#include "base/util/marshall.h"
#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"

namespace {

using zem_test::Bytes;
using zem_test::Marshal;

// tag (LE) + varstr
std::string Entry(uint32_t tag, const std::string& value) {
  // The tag is written lowest byte first, so 0xA000C gives 0C 00 0A 00. The length takes two
  // bytes, which fits values under 65,536 bytes.
  std::string out = Bytes({static_cast<int>(tag & 0xFF), static_cast<int>((tag >> 8) & 0xFF),
                           static_cast<int>((tag >> 16) & 0xFF), static_cast<int>(tag >> 24)});
  out += Bytes({static_cast<int>(value.size() & 0xFF), static_cast<int>(value.size() >> 8)});
  return out + value;
}

TEST(PresServiceTest, FoldRule) {
  struct Case {
    uint32_t state, folded;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {255, 255}, {256, 1}, {257, 1}, {258, 1}, {513, 2}};
  PresService* pres = new PresService();
  for (const auto& c : cases) {
    // The free function and the member must agree on every case.
    EXPECT_EQ(FoldPres(c.state), c.folded) << c.state;
    EXPECT_EQ(pres->FoldPresState(c.state), c.folded) << c.state;
  }
  EXPECT_EQ(pres->GetPresConst30(), 30u);
  pres->Release();
}

// The login record, checked against bytes written from its field table.
TEST(PresServiceTest, LoginRecordBytes) {
  PresService* pres = new PresService();
  Property out;
  pres->BuildLoginPres(out, 0, false);

  std::vector<std::string> ips;
  std::string ip_entry;
  if (qbase::GetLocalIPStrings(ips) && !ips.empty()) {
    EXPECT_EQ(out.GetString(kPresLocalIp), ips.front());
    ip_entry = Entry(0xA000C, ips.front());
  } else {
    EXPECT_FALSE(out.Has(kPresLocalIp));
  }
  ASSERT_TRUE(out.Has(kPresMac));
  std::string mac = out.GetString(kPresMac);
  if (!mac.empty()) {
    // The MAC is either empty or 17 characters long.
    EXPECT_EQ(mac.size(), 17u) << mac;
  }

  // Eight fields are always expected; the local address adds a ninth only when one could be read.
  uint32_t count = 8 + (ip_entry.empty() ? 0 : 1);
  std::string expected = Bytes({static_cast<int>(count), 0, 0, 0});
  // 01 00 0A 00 is tag 0xA0001, followed by the length 1 and the value '1'.
  expected += Bytes({0x01, 0x00, 0x0A, 0x00, 0x01, 0x00, '1'});
  expected += Bytes({0x02, 0x00, 0x0A, 0x00, 0x02, 0x00, '3', '0'});
  expected += Bytes({0x03, 0x00, 0x0A, 0x00, 0x01, 0x00, '1'});
  expected += Bytes({0x04, 0x00, 0x0A, 0x00, 0x01, 0x00, '0'});
  expected += Bytes({0x05, 0x00, 0x0A, 0x00, 0x01, 0x00, '0'});
  // The address entry sits between tags 0xA0005 and 0xA000E, so the fields come out in ascending
  // tag order.
  expected += ip_entry;
  expected += Entry(0xA000E, mac);
  expected += Bytes({0x10, 0x00, 0x0A, 0x00, 0x04, 0x00, '2', '2', '0', '2'});
  expected += Bytes({0x13, 0x00, 0x0A, 0x00, 0x01, 0x00, '4'});
  EXPECT_EQ(Marshal(out), expected);
  pres->Release();
}

TEST(PresServiceTest, LoginRecordState) {
  struct Case {
    const char* name;
    uint32_t my_state_before;
    uint32_t state;
    bool relogin;
    uint32_t sent;
    uint32_t login_state_after;
  } cases[] = {
      {"first login online", 0, 0, false, 1, 1},
      {"first login hidden", 0, 1, false, 2, 2},
      {"low byte only", 0, 0x101, false, 2, 2},
      {"relogin keeps own away state", 258, 0, true, 258, 0},
      {"relogin keeps own hidden state", 2, 1, true, 2, 0},
  };
  for (const auto& c : cases) {
    PresService* pres = new PresService();
    pres->SetMyPres(c.my_state_before);
    Property out;
    // Per the table, a first login sends the requested state's low byte plus one (0 gives 1; both
    // 1 and 0x101 give 2) and records it as the login state. A relogin resends the state already
    // held and leaves the login state at 0.
    pres->BuildLoginPres(out, c.state, c.relogin);
    EXPECT_EQ(out.GetUint32(kPresState), c.sent) << c.name;
    EXPECT_EQ(pres->GetMyPres(), c.sent) << c.name;
    EXPECT_EQ(pres->GetLoginPres(), c.login_state_after) << c.name;
    pres->Release();
  }
}

TEST(PresServiceTest, RequestBytes) {
  // A key is a two-byte length followed by its characters.
  EXPECT_EQ(Marshal(PresGetRequst("u7")), Bytes({0x02, 0x00, 'u', '7'}));
  // The state follows the key as four little-endian bytes, so 258 is 02 01 00 00.
  EXPECT_EQ(Marshal(SendPresRequest("u7", 258)),
            Bytes({0x02, 0x00, 'u', '7', 0x02, 0x01, 0x00, 0x00}));
}

// The dataset "present" with a change observer, fed by pushes.
class PresDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser("me@corp");
    pres_ = new PresService();
    ASSERT_TRUE(vela_->RegisterService(pres_));
    // Watching starts before any push, so Changes() sees every report from the first one on.
    changes_.Watch(vela_, kPresDataset);
  }
  void TearDown() override { DestroyVela(); }

  // The changes reported so far as "key:tag,tag," (tags without their high
  // half, the row-added tag left out).
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (const zem_test::DocChange& change : changes_.Take()) {
      std::string note = change.key + ":";
      for (uint32_t tag : change.tags)
        if (tag != 0) note += std::to_string(tag & 0xFFFF) + ",";
      out.push_back(note);
    }
    return out;
  }

  // Frames succeed with error 200 unless a caller passes another value, as the 500 case below
  // does.
  int32_t Push(uint16_t command, const std::string& key, const qbase::Marshallable& body,
               uint16_t error = 200) {
    LinkFrame frame(kServicePres, command);
    frame.key_ = key;
    frame.error_ = error;
    std::string bytes = Marshal(body);
    qbase::Unpack up(bytes.data(), bytes.size());
    // The link argument is null: the handler gets only the frame and an unpacker over the
    // marshalled body.
    return pres_->OnPacket(nullptr, frame, up);
  }

  static Property Row(std::initializer_list<std::pair<uint32_t, const char*>> fields) {
    Property p;
    for (const auto& f : fields) p.SetString(f.first, f.second);
    return p;
  }

  IVela* vela_ = nullptr;
  PresService* pres_ = nullptr;
  zem_test::DocChangeRecord changes_;
};

TEST_F(PresDataTest, SyncRowsAndOnePersonPushes) {
  MapProperty rows;
  rows.SetProperty("u1", Row({{kPresState, "258"}, {kPresClientKind, "4"}}));
  rows.SetProperty("u2", Row({{kPresState, "0"}}));
  EXPECT_EQ(Push(kPresCmdSync, "", rows), kPacketHandled);
  // A row with state 0 is stored without a report.
  EXPECT_EQ(Changes(), std::vector<std::string>{"u1:1,19,"});
  EXPECT_EQ(pres_->GetUserPres("u1", false), 258u);
  // The raw state 258 is stored; the folded read maps it to 1.
  EXPECT_EQ(pres_->GetUserPres("u1", true), 1u);
  // The state-0 row is stored even though no change was reported for it.
  EXPECT_TRUE(vela_->HasDocItem(kPresDataset, "u2"));
  EXPECT_EQ(pres_->GetUserClientKind("u1"), 4u);
  EXPECT_EQ(pres_->GetUserClientKind("nobody"), 0u);

  // Only what changed is stored and reported.
  EXPECT_EQ(Push(kPresCmdChanged, "u1", Row({{kPresState, "1"}, {kPresClientKind, "4"}})),
            kPacketHandled);
  // Client kind 4 was already stored, so only the state tag is reported.
  EXPECT_EQ(Changes(), std::vector<std::string>{"u1:1,"});
  EXPECT_EQ(pres_->GetUserPres("u1", false), 1u);
  // A repeat changes nothing and tells nobody.
  EXPECT_EQ(Push(kPresCmdGet, "u1", Row({{kPresState, "1"}, {kPresClientKind, "4"}})),
            kPacketHandled);
  // A get answer goes through the same merge, so an identical row is silent.
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(pres_->GetUserPres("u1", false), 1u);

  // Results: unknown command, failed frame, a push without a user.
  EXPECT_EQ(Push(5, "u1", Row({{kPresState, "0"}})), kPacketUnknownCommand);
  EXPECT_EQ(Push(kPresCmdChanged, "u1", Row({{kPresState, "0"}}), 500), kPacketResultNotSuccess);
  // A push without a key is handled but stores and reports nothing.
  EXPECT_EQ(Push(kPresCmdChanged, "", Row({{kPresState, "1"}})), kPacketHandled);
  EXPECT_EQ(pres_->GetUserPres("u1", false), 1u);
  EXPECT_TRUE(Changes().empty());
}

// A pushed row keeps the fields this client does not read, as they came, up
// to their bound, counted with those the stored row holds already; the
// fields it reads always. Rows of the server's map likewise, each a record
// of its own.
TEST_F(PresDataTest, PushedRowsKeepUnknownFieldsUpToTheBound) {
  auto push = [this](uint16_t command, const std::string& key, const std::string& body) {
    LinkFrame frame(kServicePres, command);
    frame.key_ = key;
    qbase::Unpack up(body.data(), body.size());
    return pres_->OnPacket(nullptr, frame, up);
  };
  auto stored = [this](const std::string& key) {
    Property row;
    vela_->GetDocItem(kPresDataset, key, row);
    return row;
  };
  const std::string wide(4000, 'w'), big(30000, 'b'), half(40000, 'h');
  auto bag = [](std::initializer_list<std::string> entries) {
    std::string out = Bytes({static_cast<int>(entries.size()), 0, 0, 0});
    for (const std::string& e : entries) out += e;
    return out;
  };
  const std::string one = Entry(kPresState, "1");

  EXPECT_EQ(push(kPresCmdChanged, "u1", bag({one, Entry(0xA0063, "new"), Entry(0xA0013, "4"), Entry(0x510004, wide)})),
            kPacketHandled);
  // The read field 0xA0013 and the unread fields, the 4000-byte one included, stay within the
  // bound and are all kept.
  EXPECT_EQ(stored("u1"), Row({{kPresState, "1"}, {0xA0013, "4"}, {0xA0063, "new"}, {0x510004, wide.c_str()}}));

  EXPECT_EQ(push(kPresCmdChanged, "u2", bag({Entry(0xA0064, half), one, Entry(0xA0065, half)})), kPacketHandled);
  // Together the two 40,000-byte unread fields pass the bound, so both are dropped and only the
  // state stays.
  EXPECT_EQ(stored("u2"), Row({{kPresState, "1"}}));

  // One row, pushed again and again with other fields each time.
  push(kPresCmdChanged, "u3", bag({one, Entry(0xA0070, big)}));
  push(kPresCmdChanged, "u3", bag({Entry(kPresState, "258"), Entry(0xA0071, big)}));
  push(kPresCmdChanged, "u3", bag({Entry(kPresState, "2"), Entry(0xA0072, big)}));
  // Two 30,000-byte fields were kept. The third would take the row past the bound together with
  // them, so it is dropped, while the state still moves to 2.
  EXPECT_EQ(stored("u3"), Row({{kPresState, "2"}, {0xA0070, big.c_str()}, {0xA0071, big.c_str()}}));

  auto key = [](const std::string& k) { return Bytes({static_cast<int>(k.size()), 0}) + k; };
  // A sync body is a row count, then each row's key and field bag. Each row is bounded against its
  // own stored row.
  EXPECT_EQ(push(kPresCmdSync, "",
                 Bytes({3, 0, 0, 0}) + key("u3") + bag({Entry(0xA0073, big)}) +
                     key("u4") + bag({one, Entry(0xA0063, half), Entry(0xA0064, half)}) +
                     key("u5") + bag({one, Entry(0xA0063, wide)})),
            kPacketHandled);
  // u3's row carries no state and its new field is dropped, so the stored row is unchanged.
  EXPECT_EQ(stored("u3"), Row({{kPresState, "2"}, {0xA0070, big.c_str()}, {0xA0071, big.c_str()}}));
  EXPECT_EQ(stored("u4"), Row({{kPresState, "1"}}));
  EXPECT_EQ(stored("u5"), Row({{kPresState, "1"}, {0xA0063, wide.c_str()}}));
}

TEST_F(PresDataTest, AllOfflineAndWatchList) {
  pres_->SetUserPres("on", 1);
  pres_->SetUserPres("away", 258);
  pres_->SetUserPres("hidden", 513);
  pres_->SetUserPres("off", 0);
  // Discards the reports these setup calls made.
  Changes();

  // Watching is refused for a user whose folded state is online (258 folds to 1). Offline users,
  // hidden ones (513 folds to 2) and unseen users are accepted.
  EXPECT_FALSE(pres_->WatchUser("away"));  // online
  EXPECT_TRUE(pres_->WatchUser("off"));
  EXPECT_TRUE(pres_->WatchUser("hidden"));
  EXPECT_TRUE(pres_->WatchUser("unknown"));
  EXPECT_FALSE(pres_->IsWatched("away"));
  EXPECT_TRUE(pres_->IsWatched("off"));

  pres_->SetAllPresOffline();
  std::vector<std::string> changes = Changes();
  // Report order is not fixed, so the notes are sorted. The row already at 0 gives no report.
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{"away:1,", "hidden:1,", "on:1,"}));
  for (const char* user : {"on", "away", "hidden", "off"}) EXPECT_EQ(pres_->GetUserPres(user, false), 0u);

  pres_->SetMyPres(257);
  // The client's own state is kept as given, not folded.
  EXPECT_EQ(pres_->GetMyPres(), 257u);
}

}  // namespace
