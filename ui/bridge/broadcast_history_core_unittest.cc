// The history of company notices on the core: what the broadcast bridge
// stored lists oldest first, reads back unread until marked; without the history
// service or a core object every read is empty. The fake answers the same
// over the same records.
#include "ui/bridge/broadcast_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/broadcast_bridge.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/broadcast_history_fake.h"

namespace {

using zem_test::FakeBroadcastHistory;

std::string Line(const BroadcastRecord& r) {
  return std::to_string(r.serial) + ":" + r.title + ":" + r.content + ":" + std::to_string(r.time) +
         (r.read ? ":read" : ":unread");
}

// Every answer of |h| about the notice |known| (and one it does not hold),
// marking |known| read on the way, then all up to |last|, with the unread
// count before and after.
std::string Describe(BroadcastHistory& h, int64_t known, int64_t last) {
  std::string out = h.hasCore() ? "core" : "no core";
  const auto all = h.list();
  if (!all) out += " | none";
  for (const BroadcastRecord& r : all.value_or(std::vector<BroadcastRecord>{})) out += " | " + Line(r);
  out += " | " + std::to_string(h.unreadCount()) + " unread";
  const auto head = h.titleHead(known, 2);
  out += " | head " + head.value_or("-");
  out += h.titleHead(987654, 2) ? " | unknown head +" : " | unknown head -";
  const auto one = h.read(known);
  out += " | known " + (one ? Line(*one) : std::string("-"));
  out += h.read(987654) ? " | unknown +" : " | unknown -";
  out += h.markRead(known) ? " | marked" : " | not marked";
  const auto after = h.read(known);
  out += " | after " + (after ? Line(*after) : std::string("-"));
  out += h.markReadUpTo(last) ? " | all marked" : " | all not marked";
  out += " | " + std::to_string(h.unreadCount()) + " unread";
  for (const BroadcastRecord& r : all.value_or(std::vector<BroadcastRecord>{})) {
    const auto now = h.read(r.serial);
    out += now && now->read ? " | read" : " | unread";
  }
  return out;
}

class BroadcastHistoryCoreTest : public zem_test::BridgeTest {
 protected:
  int64_t Push(const std::string& title, const std::string& content, const std::string& time) {
    GetBroadcastMessageCallbackParam notice;
    notice.message_.SetString(kEntTagBroadcastTitle, title);
    notice.message_.SetString(kEntTagBroadcastContent, content);
    notice.message_.SetString(kEntTagBroadcastTime, time);
    OnBroadcastMessage(&notice);
    const auto heard = Heard();
    return heard.size() == 1
               ? heard[0].user_info[zem_notify::broadcast_message_serial_key].toLongLong()
               : -2;
  }
};

// The list holds serials and times only (no title or content read), a
// title's head is its first bytes, and a mark of all up to a serial reaches
// the file, leaving a notice after it unread.
TEST_F(BroadcastHistoryCoreTest, StoredNoticesReadBackOldestFirstUnreadUntilMarked) {
  RegisterMessagingServices();
  BroadcastHistory& real = BroadcastHistory::current();
  EXPECT_FALSE(real.list().has_value());  // none stored
  const int64_t first = Push("One", "first", "2024-03-01 09:00:00");
  const int64_t second = Push("Two", "second", "2024-03-02 09:00:00");
  const int64_t third = Push("Three", "third", "2024-03-03 09:00:00");
  ASSERT_GT(first, 0);
  const BroadcastRecord one{first, "One", "first", MessageTimeFromText("2024-03-01 09:00:00"),
                            false};
  BroadcastRecord two{second, "Two", "second", MessageTimeFromText("2024-03-02 09:00:00"), false};
  const BroadcastRecord three{third, "Three", "third", MessageTimeFromText("2024-03-03 09:00:00"),
                              false};
  ASSERT_NE(0, one.time);
  const std::vector<BroadcastRecord> stored{one, two, three};
  const std::string unread_two = Line(two);
  two.read = true;
  auto listed = [](const BroadcastRecord& r) {
    return std::to_string(r.serial) + ":::" + std::to_string(r.time) + ":read";
  };
  const std::string expected = "core | " + listed(one) + " | " + listed(two) + " | " +
                               listed(three) + " | 3 unread | head Tw | unknown head - | known " +
                               unread_two + " | unknown - | marked | after " + Line(two) +
                               " | all marked | 1 unread | read | read | unread";

  FakeBroadcastHistory fake;
  fake.records = stored;
  EXPECT_EQ(Describe(real, second, second), expected);
  EXPECT_EQ(Describe(fake, second, second), expected);
  // The history counts read rows from the file once the marks are in it.
  auto* history = GetService<IMsgLogService>();
  ASSERT_NE(nullptr, history);
  EXPECT_EQ(2u, history->GetReadMsgCount(kBroadcastId, kBroadcastMsgType));
  EXPECT_EQ(1u, history->GetUnreadMsgCount(kBroadcastId, kBroadcastMsgType));
}

TEST_F(BroadcastHistoryCoreTest, WithoutTheHistoryServiceEveryReadIsEmpty) {
  BroadcastHistory& real = BroadcastHistory::current();
  FakeBroadcastHistory fake;
  fake.has_history = false;
  fake.records = {{7, "Kept", "", 0, false}};
  EXPECT_EQ(Describe(real, 7, 7),
            "core | none | 0 unread | head - | unknown head - | known - | unknown - | not marked | "
            "after - | all not marked | 0 unread");
  EXPECT_EQ(Describe(fake, 7, 7), Describe(real, 7, 7));
}

TEST(BroadcastHistoryCoreDefaultsTest, WithoutACoreObjectEveryReadIsEmpty) {
  BroadcastHistory& real = BroadcastHistory::current();
  FakeBroadcastHistory fake;
  fake.has_core = false;
  fake.records = {{7, "Kept", "", 0, false}};
  EXPECT_EQ(Describe(real, 7, 7),
            "no core | none | 0 unread | head - | unknown head - | known - | unknown - | "
            "not marked | after - | all not marked | 0 unread");
  EXPECT_EQ(Describe(fake, 7, 7), Describe(real, 7, 7));
}

}  // namespace
