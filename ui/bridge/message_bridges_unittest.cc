// The session and broadcast bridges on the real history, session and user
// information services over the fake link: what is stored, what is posted,
// and what is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/session/session_records.h"
#include "biz/service/session/session_service.h"
#include "ui/bridge/broadcast_bridge.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/session_bridge.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using namespace zem_notify;

// The tags are MakeTag values on the session service's number; the tests set them on a Property
// and the session bridge reads the same tags back out of the received message.
constexpr uint32_t kKind = MakeTag(kServiceSession, 2);
constexpr uint32_t kCmd = MakeTag(kServiceSession, 3);
constexpr uint32_t kBody = MakeTag(kServiceSession, 4);
constexpr uint32_t kTime = MakeTag(kServiceSession, 8);
constexpr uint32_t kFont = MakeTag(kServiceSession, 9);
constexpr uint32_t kNested = MakeTag(kServiceSession, 10);
// Setting this tag to 1 makes the bridge handle a chat as a broadcast: the stored body gains a
// prefix and the stored font comes from the record under kNested, as the broadcast test checks.
constexpr uint32_t kBroadcastFlag = MakeTag(kServiceSession, 200);

// BridgeTest supplies vela_, the messages sent over the fake link (TakeSent) and the notifications
// posted so far (Heard); this fixture adds the messaging services and keeps the history service so
// tests can check what was stored.
class MessageBridgeTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // The messaging services are registered only after the base set-up has run, and GetService
    // then finds the history among them; the ASSERT ends the test when it is absent, so the test
    // bodies use history_ without a null check.
    RegisterMessagingServices();
    history_ = vela_->GetService<IMsgLogService>();
    ASSERT_NE(nullptr, history_);
  }

  // Drives the session bridge as the session service would, calling OnSessionMsgReceived directly
  // on the calling thread. With the default empty session id the message is stored and posted; a
  // non-empty one makes the bridge send a leave command instead.
  static void Receive(const Property& message, const std::string& sender = "bob@demo.zem",
                      const std::string& session_id = "") {
    SessionReceiveMsgParam param;
    param.message_ = message;
    param.sender_ = sender;
    param.session_id_ = session_id;
    OnSessionMsgReceived(&param);
  }

  // Fixed time and font text let the tests compare the stored msg_time with MessageTimeFromText of
  // the same text, and msg_font with the same string.
  static Property Chat(uint32_t kind, const std::string& body) {
    Property m;
    m.SetUint32(kKind, kind);
    m.SetString(kBody, body);
    m.SetString(kTime, "2024-03-05 14:07:09");
    m.SetString(kFont, "Lucida Grande;13;0;0");
    return m;
  }

  // Tests that unregister and release the service reset this to null, so nothing touches the
  // released object afterwards.
  IMsgLogService* history_ = nullptr;
};

// CheckUserInfo returns the problems it finds in the user info for the given notification name, so
// an empty list means the info has every key that name needs; the joined list is printed when it
// does not. A count of 0 rows for the sender shows that the offer was announced without being
// stored.
TEST_F(MessageBridgeTest, OfflineFileOfferIsAnnouncedWithItsEightKeysAndNeverStored) {
  Property m;
  m.SetUint32(kKind, 9);
  m.SetInt32(kCmd, 1001);
  m.SetString(kBody, "http://files.demo.zem/f/abc");
  m.SetString(kTime, "2024-03-05 14:07:09");
  m.SetString(MakeTag(kServiceSession, 30), "fid-77");
  // 3221225472 is above the largest int32 (2147483647), so the size check below passes only when
  // the text is parsed and carried as a 64-bit value.
  m.SetString(MakeTag(kServiceSession, 32), "3221225472");  // 3 GiB
  m.SetString(MakeTag(kServiceSession, 33), "1893456000");
  m.SetString(MakeTag(kServiceSession, 34), "report.pdf");
  Receive(m);

  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_offline_file), heard[0].name);
  const QVariantMap& info = heard[0].user_info;
  EXPECT_TRUE(CheckUserInfo(heard[0].name, info).isEmpty()) << CheckUserInfo(heard[0].name, info).join(';').toStdString();
  EXPECT_EQ(QStringLiteral("bob@demo.zem"), info[session_msg_from_key].toString());
  EXPECT_EQ(QStringLiteral("http://files.demo.zem/f/abc"), info[offline_file_url].toString());
  EXPECT_EQ(1001, info[session_cmd_type_key].toInt());
  EXPECT_EQ(3221225472LL, info[offline_file_size].toLongLong());
  EXPECT_EQ(1893456000LL, info[offline_file_expire_time].toLongLong());
  EXPECT_EQ(QStringLiteral("report.pdf"), info[offline_file_name].toString());
  EXPECT_EQ(QStringLiteral("fid-77"), info[offline_file_id].toString());
  EXPECT_EQ(0u, history_->GetMsgCount("bob@demo.zem", 0));
}

// Only plain decimal digits that fit in 64 bits parse. "12abc" has trailing text, "-5" a sign and
// " 7" a leading space; "" is empty, the 20-digit value overflows, and the last case lacks the
// tag. Each of these is announced as -1. Each loop pass expects exactly one notification, so Heard
// must hand over only what was posted since its last call.
TEST_F(MessageBridgeTest, OfflineFileSizeThatIsNoNumberIsAnnouncedAsMinusOne) {
  const struct {
    const char* text;  // nullptr: the tag is missing
    long long size;
  } cases[] = {
      {"0", 0}, {"100000000", 100000000}, {"12abc", -1}, {"-5", -1}, {" 7", -1}, {"", -1},
      {"99999999999999999999", -1}, {nullptr, -1},
  };
  for (const auto& c : cases) {
    Property m;
    m.SetUint32(kKind, 9);
    m.SetInt32(kCmd, 0);
    m.SetString(kBody, "http://files.demo.zem/f/abc");
    m.SetString(MakeTag(kServiceSession, 30), "fid-77");
    if (c.text) m.SetString(MakeTag(kServiceSession, 32), c.text);
    Receive(m);
    const auto heard = Heard();
    // The streamed text names the failing case, with "(none)" for the case whose tag is missing.
    ASSERT_EQ(1u, heard.size()) << (c.text ? c.text : "(none)");
    EXPECT_EQ(c.size, heard[0].user_info[offline_file_size].toLongLong())
        << (c.text ? c.text : "(none)");
  }
}

// A message carrying session-42 is neither posted nor stored. The only traffic is one leave
// command to the session service whose body contains the session id.
TEST_F(MessageBridgeTest, MessageOfAMultiUserSessionOnlyLeavesTheSession) {
  Receive(Chat(1, "hello all"), "bob@demo.zem", "session-42");
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(0u, history_->GetMsgCount("bob@demo.zem", 0));
  const auto sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kServiceSession, sent[0].service);
  EXPECT_EQ(kSessionCmdLeave, sent[0].command);
  EXPECT_NE(std::string::npos, sent[0].body.find("session-42"));
}

// The table pairs each kind with the subtype it is stored under. For example, kind 7 is stored
// with subtype 6 and kind 8 with 2, while kinds 1, 5 and 0 get 0. Every case is stored with
// msg_type 1, is unread (readed 0) and is keyed by the sender.
TEST_F(MessageBridgeTest, ChatIsStoredUnreadWithItsSubtypeThenPostedWithTheSerial) {
  const struct {
    uint32_t kind;
    uint32_t subtype;
  } cases[] = {{1, 0}, {3, 3}, {4, 4}, {7, 6}, {8, 2}, {5, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Receive(Chat(c.kind, "hi " + std::to_string(c.kind)));
    const auto heard = Heard();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(QLatin1String(vela_notification_session_msg), heard[0].name);
    const QVariantMap& info = heard[0].user_info;
    EXPECT_TRUE(CheckUserInfo(heard[0].name, info).isEmpty());
    // The posted serial is the only link from the notification to the stored row, so a failed
    // GetMsgBySerial means a post without its row.
    const int64_t serial = info[session_msg_serial_key].toLongLong();
    MsgLog log;
    ASSERT_TRUE(history_->GetMsgBySerial(serial, log));
    EXPECT_EQ("bob@demo.zem", log.id);
    EXPECT_EQ(1u, log.msg_type);
    EXPECT_EQ("bob@demo.zem", log.msg_from_uid);
    EXPECT_EQ("hi " + std::to_string(c.kind), log.msg_body);
    EXPECT_EQ("Lucida Grande;13;0;0", log.msg_font);
    EXPECT_EQ(MessageTimeFromText("2024-03-05 14:07:09"), log.msg_time);
    // Guards against MessageTimeFromText yielding 0 on both sides, which would let the equality
    // above pass without any real time.
    EXPECT_NE(0, log.msg_time);
    EXPECT_EQ(c.subtype, log.msg_subtype);
    EXPECT_EQ(0, log.readed);
    EXPECT_EQ(QStringLiteral("2024-03-05 14:07:09"), info[session_msg_time_key].toString());
    EXPECT_EQ(QString(), info[session_msg_ssid_key].toString());
  }
}

// The posted body is the text as received. The stored body gains "[Broadcast] ", and the stored
// font comes from the nested record rather than from kFont.
TEST_F(MessageBridgeTest, BroadcastChatIsStoredWithItsPrefixAndPostedWithout) {
  Property m = Chat(1, "server maintenance at 8");
  m.SetInt32(kBroadcastFlag, 1);
  Property nested;
  // The font is read from field 4 of the nested Property; the expected font differs from Chat's,
  // which shows that the outer kFont is not used for a broadcast.
  nested.SetString(4, "Songti;14;1;0");
  m.SetString(kNested, zem_test::Marshal(nested));
  Receive(m);

  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QStringLiteral("server maintenance at 8"), heard[0].user_info[session_msg_body_key].toString());
  MsgLog log;
  ASSERT_TRUE(history_->GetMsgBySerial(heard[0].user_info[session_msg_serial_key].toLongLong(), log));
  // The prefix is data, the same in every language.
  EXPECT_EQ("[Broadcast] server maintenance at 8", log.msg_body);
  EXPECT_EQ("Songti;14;1;0", log.msg_font);

  // A font record that does not unpack leaves the font empty; the message
  // is still stored.
  m.SetString(kNested, std::string("\x05\x00", 2));
  Receive(m);
  const auto again = Heard();
  ASSERT_EQ(1u, again.size());
  ASSERT_TRUE(history_->GetMsgBySerial(again[0].user_info[session_msg_serial_key].toLongLong(), log));
  EXPECT_EQ("", log.msg_font);
}

// Once OnUninit has closed the history, the insert fails, yet the chat is still posted; the serial
// it carries is 0.
TEST_F(MessageBridgeTest, FailedInsertStillPostsTheSerialTheRecordHolds) {
  history_->OnUninit();  // closed: every insert fails
  Receive(Chat(1, "lost?"));
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(0, heard[0].user_info[session_msg_serial_key].toLongLong());
}

// A message the core thread takes in while the core stops (the session
// service acknowledged it already) is stored before the history closes.
TEST_F(MessageBridgeTest, AMessageTakenInWhileTheCoreStopsIsStored) {
  // The posted task spins on the core thread until the core reports IsStopped, capped at ten
  // seconds so a core that never stops cannot hang the test. DestroyVela runs while the task
  // waits, so the message arrives during the stop.
  vela_->PostTask([] {
    // Waits on the core thread until the release has begun: posting is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!GetVela()->IsStopped() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    Receive(Chat(1, "taken in at the quit"));
  });
  DestroyVela();
  // Opens the file the fixture's history wrote, with the same key; finding the row there proves it
  // was stored before the history closed.
  auto* reopened = new MsgLogService();
  ASSERT_TRUE(reopened->OpenFile(data_dir_.path() + "/msg.db", "test-key", false));
  std::vector<MsgLog> logs;
  reopened->GetMsgs("bob@demo.zem", kMsgTypeChat, 10, 0, logs);
  reopened->OnUninit();
  reopened->Release();
  // The checks come after OnUninit and Release, so the reopened service is let go even when an
  // ASSERT ends the test early.
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("taken in at the quit", logs[0].msg_body);
}

// A burst taken in on the core thread is stored a batch (200) at a time,
// and work posted behind the burst runs after the first batch, not after
// all of them. Everything is still stored and announced in arrival order,
// and an offline-file offer after the burst is announced after all of it.
TEST_F(MessageBridgeTest, WorkPostedBehindABurstWaitsForOneBatchAtMost) {
  // 450 messages make batches of 200, 200 and 50, so work posted behind the burst can run while
  // later batches are still waiting.
  constexpr int kBurst = 450;
  const auto body = [](int i) { return "burst " + std::to_string(i); };
  Property offer;
  offer.SetUint32(kKind, 9);
  offer.SetString(kBody, "http://files.demo.zem/f/abc");
  offer.SetString(MakeTag(kServiceSession, 34), "report.pdf");
  // Captured by reference: the posted task writes it on the core thread, and it is read only after
  // the collection loop.
  uint32_t stored_when_posted_work_ran = 0;
  // RunOnCore runs the lambda on the core thread. All 450 Receive calls are made there before
  // PostTask queues the check, so the check sits behind the whole burst in posting order.
  RunOnCore([&] {
    for (int i = 0; i < kBurst; ++i) Receive(Chat(1, body(i)));
    vela_->PostTask([&] {
      // The count at the moment the posted task runs; it is at most 200 when the task ran after
      // the first batch.
      stored_when_posted_work_ran = history_->GetMsgCount("bob@demo.zem", kMsgTypeChat);
      Receive(offer);
    });
  });
  std::vector<Notification> heard;
  // The notifications may come over several Heard calls. Up to ten rounds gather them until all
  // 451 are in, and the ASSERT below fails if they never arrive.
  for (int round = 0; round < 10 && heard.size() < kBurst + 1u; ++round) {
    for (Notification& n : Heard()) heard.push_back(std::move(n));
  }
  EXPECT_LE(stored_when_posted_work_ran, 200u);
  ASSERT_EQ(kBurst + 1u, heard.size());
  int64_t last_serial = 0;
  for (int i = 0; i < kBurst; ++i) {
    SCOPED_TRACE(i);
    const QVariantMap& info = heard[static_cast<size_t>(i)].user_info;
    EXPECT_EQ(QString::fromStdString(body(i)), info[session_msg_body_key].toString());
    // Serials rise strictly in arrival order, and the first is above 0.
    EXPECT_GT(info[session_msg_serial_key].toLongLong(), last_serial);
    last_serial = info[session_msg_serial_key].toLongLong();
  }
  // The offer is announced last, after every burst message, even though the task that received it
  // ran after one batch.
  EXPECT_EQ(QLatin1String(vela_notification_offline_file), heard[kBurst].name);
  // All 450 chats end up stored; the offer adds no row.
  EXPECT_EQ(static_cast<uint32_t>(kBurst), history_->GetMsgCount("bob@demo.zem", kMsgTypeChat));
}

// With the history service unregistered and released, the chat is dropped: nothing is posted.
TEST_F(MessageBridgeTest, MissingServiceStoresAndPostsNothing) {
  vela_->UnregisterService(history_);
  history_->Release();
  history_ = nullptr;
  Receive(Chat(1, "nobody home"));
  EXPECT_TRUE(Heard().empty());
}

// The notice is stored as a system row: id and msg_from are "system", msg_type is 4 and
// msg_subtype 10, the content becomes the body, the title goes in msg_param, and the time is
// parsed. The post carries the time text as received.
TEST_F(MessageBridgeTest, BroadcastNoticeIsStoredAsSystemRecordAndPostedWithTheRawTime) {
  GetBroadcastMessageCallbackParam notice;
  notice.message_.SetString(kEntTagBroadcastTitle, "Holiday");
  notice.message_.SetString(kEntTagBroadcastContent, "<b>Office closed</b> on Friday");
  notice.message_.SetString(kEntTagBroadcastTime, "2024-03-05 09:00:00");
  OnBroadcastMessage(&notice);

  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_get_broadcast_message), heard[0].name);
  const QVariantMap& info = heard[0].user_info;
  EXPECT_TRUE(CheckUserInfo(heard[0].name, info).isEmpty());
  EXPECT_EQ(QStringLiteral("Holiday"), info[broadcast_message_title_key].toString());
  EXPECT_EQ(QStringLiteral("<b>Office closed</b> on Friday"), info[broadcast_message_content_key].toString());
  EXPECT_EQ(QStringLiteral("2024-03-05 09:00:00"), info[broadcast_message_time_key].toString());

  MsgLog log;
  ASSERT_TRUE(history_->GetMsgBySerial(info[broadcast_message_serial_key].toLongLong(), log));
  MsgLog want;
  // The serial is copied from the row because the store assigns it. The comparison of the whole
  // MsgLog then fails on any other field that differs.
  want.serial = log.serial;
  want.id = "system";
  want.msg_type = 4;
  want.msg_from = "system";
  want.msg_body = "<b>Office closed</b> on Friday";
  want.msg_param = "Holiday";
  want.msg_time = MessageTimeFromText("2024-03-05 09:00:00");
  want.msg_subtype = 10;
  want.readed = 0;
  EXPECT_EQ(want, log);
}

// With only a title, the notice is still posted, with an empty time and content, and stored with
// msg_time 0.
TEST_F(MessageBridgeTest, BroadcastWithoutTimeIsStoredWithTimeZeroAndStillPosted) {
  GetBroadcastMessageCallbackParam notice;
  notice.message_.SetString(kEntTagBroadcastTitle, "No time");
  OnBroadcastMessage(&notice);
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QString(), heard[0].user_info[broadcast_message_time_key].toString());
  EXPECT_EQ(QString(), heard[0].user_info[broadcast_message_content_key].toString());
  MsgLog log;
  ASSERT_TRUE(history_->GetMsgBySerial(heard[0].user_info[broadcast_message_serial_key].toLongLong(), log));
  EXPECT_EQ(0, log.msg_time);
}

// Without the history service a broadcast notice is still posted, with serial -1, whereas a chat
// in the same case is not posted at all.
TEST_F(MessageBridgeTest, BroadcastWithoutHistoryIsPostedWithSerialMinusOne) {
  vela_->UnregisterService(history_);
  history_->Release();
  history_ = nullptr;
  GetBroadcastMessageCallbackParam notice;
  notice.message_.SetString(kEntTagBroadcastTitle, "Lost");
  OnBroadcastMessage(&notice);
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(-1, heard[0].user_info[broadcast_message_serial_key].toLongLong());
}

// Both registrations succeed once SetUp has registered the messaging services.
TEST_F(MessageBridgeTest, RegisteredCallbacksHearTheirServices) {
  EXPECT_TRUE(RegisterSessionMsgCallback());
  EXPECT_TRUE(RegisterBroadcastCallback());
}

}  // namespace
