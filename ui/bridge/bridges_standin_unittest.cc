// End to end against the stand-in: a logged-in core with the login's last
// steps done and the right pane's receive callback set; the stand-in pushes
// a company notice and relays a one-to-one message from another user. Both
// land in the history, both reach the GUI thread as notifications, and the
// notice view shows the stored notice (screenshot "notice_view_standin").
#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "biz/core/testing/standin_core_test.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/uconf/uconf_service.h"
#include "tools/standin/enterprise_handler.h"
#include "tools/standin/testing/raw_link_client.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/session_bridge.h"
#include "ui/broadcast/broadcast_view_controller.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/screenshot.h"

namespace {

using namespace zem_notify;

class BridgesStandinTest : public zem_test::StandinCoreTest {
 protected:
  static constexpr char kBob[] = "bob@test.zem";
  static constexpr char kCarol[] = "carol@test.zem";

  void SetUp() override {
    StandinCoreTest::SetUp();
    server_.accounts().AddAccount(kBob, "pw", 1001, "key-of-bob");
    server_.accounts().AddAccount(kCarol, "pw", 1002, "key-of-carol");
    token_ = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token_);
    StandinCoreTest::TearDown();
    MainThreadHop::instance().Drain();
  }

  // Drains the hop until |count| notifications of |name| arrived (30 s).
  std::vector<Notification> WaitFor(const char* name, size_t count) {
    std::vector<Notification> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
      MainThreadHop::instance().Drain();
      for (const Notification& n : heard_)
        if (n.name == QLatin1String(name)) out.push_back(n);
      heard_.clear();
      if (out.size() < count) QTest::qWait(10);
    }
    return out;
  }

  // The core logged in as the app leaves it, with the receive callback set.
  void LogInAsTheApp() {
    ASSERT_TRUE(LogIn());
    LoginCore::current().finishLogin(data_dir_.path() + "/");
    ASSERT_TRUE(RegisterSessionMsgCallback());
    auto* history = dynamic_cast<MsgLogService*>(vela_->GetService<IMsgLogService>());
    ASSERT_NE(nullptr, history);
    ASSERT_TRUE(history->IsOpen());
  }

  // A one-to-one text message to alice, as another client sends it.
  static std::string ChatTo(const std::string& body) {
    std::string message = standin_test::VarStr(kUser);
    standin_test::PutLe(&message, 3, 4);
    standin_test::PutLe(&message, 0x320002, 4);
    message += standin_test::VarStr("1");
    standin_test::PutLe(&message, 0x320004, 4);
    message += standin_test::VarStr(body);
    standin_test::PutLe(&message, 0x320008, 4);
    message += standin_test::VarStr("2024-03-05 09:05:00");
    return standin_test::BuildPacket(kServiceSession, 7, 5, "", message);
  }

  static std::string FloodBody(int i) {
    char text[32];
    snprintf(text, sizeof text, "flood %05d", i);
    return text;
  }

  // The bodies of |sender|'s messages stored in the history, oldest first.
  static std::vector<std::string> Stored(IMsgLogService* history, const std::string& sender) {
    std::vector<MsgLog> logs;
    history->GetMsgs(sender, kMsgTypeChat, 1000000, 0, logs);
    std::vector<std::string> bodies;
    for (const MsgLog& log : logs) bodies.push_back(log.msg_body);
    return bodies;
  }

  zem_test::TempDir data_dir_;
  ObserverToken token_ = 0;
  std::vector<Notification> heard_;
};

TEST_F(BridgesStandinTest, NoticeAndChatFromTheServerAreStoredAndAnnounced) {
  ASSERT_TRUE(LogIn());
  LoginCore::current().finishLogin(data_dir_.path() + "/");
  ASSERT_TRUE(RegisterSessionMsgCallback());
  auto* history = vela_->GetService<IMsgLogService>();
  ASSERT_NE(nullptr, history);
  ASSERT_TRUE(dynamic_cast<MsgLogService*>(history)->IsOpen());

  ASSERT_EQ(1u, standin::PushBroadcast(&server_.link(), "Fire drill",
                                       "<i>Leave</i> by the east stairs at 10:00.",
                                       "2024-03-05 09:00:00", kUser));
  const auto notices = WaitFor(vela_notification_get_broadcast_message, 1);
  ASSERT_EQ(1u, notices.size());
  const int64_t notice_serial = notices[0].user_info[broadcast_message_serial_key].toLongLong();
  MsgLog row;
  ASSERT_TRUE(history->GetMsgBySerial(notice_serial, row));
  EXPECT_EQ("system", row.id);
  EXPECT_EQ(4u, row.msg_type);
  EXPECT_EQ("Fire drill", row.msg_param);

  standin_test::RawLinkClient bob;
  std::string error;
  ASSERT_TRUE(bob.LogIn(server_.link_port(), kBob, "pw", 1, &error)) << error;
  std::string message = standin_test::VarStr(kUser);
  standin_test::PutLe(&message, 3, 4);
  standin_test::PutLe(&message, 0x320002, 4);
  message += standin_test::VarStr("1");
  standin_test::PutLe(&message, 0x320004, 4);
  message += standin_test::VarStr("hello alice");
  standin_test::PutLe(&message, 0x320008, 4);
  message += standin_test::VarStr("2024-03-05 09:05:00");
  ASSERT_TRUE(bob.Send(standin_test::BuildPacket(kServiceSession, 7, 5, "", message)));
  const auto chats = WaitFor(vela_notification_session_msg, 1);
  ASSERT_EQ(1u, chats.size());
  EXPECT_EQ(QLatin1String(kBob), chats[0].user_info[session_msg_from_key].toString());
  EXPECT_EQ(QStringLiteral("hello alice"), chats[0].user_info[session_msg_body_key].toString());
  ASSERT_TRUE(history->GetMsgBySerial(chats[0].user_info[session_msg_serial_key].toLongLong(), row));
  EXPECT_EQ(kBob, row.id);
  EXPECT_EQ("hello alice", row.msg_body);
  EXPECT_EQ(0, row.readed);

  BroadcastViewController view;
  view.resize(600, 320);
  view.setMsgSerialID(QString::number(notice_serial));
  view.initReadBroadCastMessage();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(QStringLiteral("<i>Leave</i> by the east stairs at 10:00."),
            view.contentTextView()->toPlainText());
  EXPECT_FALSE(zem_test::SaveScreenshot(&view, QStringLiteral("notice_view_standin")).isEmpty());
}

// One sender's flood does not hold up another's message: bob's burst is
// stored whole and in order (in batches), and carol's message, sent after
// it, is stored and announced with it. Bounds are generous; the timing goals
// are in bench/ui/message_routing_bench.cc.
TEST_F(BridgesStandinTest, AFloodIsStoredInOrderAndAnotherSendersMessageGetsThrough) {
  LogInAsTheApp();
  auto* history = vela_->GetService<IMsgLogService>();
  constexpr int kFlood = 2000;
  standin_test::RawLinkClient bob, carol;
  std::string error;
  ASSERT_TRUE(bob.LogIn(server_.link_port(), kBob, "pw", 1, &error)) << error;
  ASSERT_TRUE(carol.LogIn(server_.link_port(), kCarol, "pw", 1, &error)) << error;
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(bob.Send(ChatTo(FloodBody(i))));
  ASSERT_TRUE(carol.Send(ChatTo("hello from carol")));

  const auto chats = WaitFor(vela_notification_session_msg, kFlood + 1);
  ASSERT_EQ(static_cast<size_t>(kFlood + 1), chats.size());
  int next = 0;
  for (const Notification& chat : chats) {
    const QString from = chat.user_info[session_msg_from_key].toString();
    const QString body = chat.user_info[session_msg_body_key].toString();
    MsgLog row;
    ASSERT_TRUE(history->GetMsgBySerial(chat.user_info[session_msg_serial_key].toLongLong(), row))
        << body.toStdString();
    EXPECT_EQ(body.toStdString(), row.msg_body);
    if (from == QLatin1String(kBob)) EXPECT_EQ(QString::fromStdString(FloodBody(next++)), body);
  }
  EXPECT_EQ(kFlood, next);
  EXPECT_EQ(std::vector<std::string>{"hello from carol"}, Stored(history, kCarol));
  const std::vector<std::string> flood = Stored(history, kBob);
  ASSERT_EQ(static_cast<size_t>(kFlood), flood.size());
  for (int i = 0; i < kFlood; ++i) ASSERT_EQ(FloodBody(i), flood[static_cast<size_t>(i)]);
}

// Quitting in the middle of a flood: every message the core acknowledged to
// the server is in the history afterwards (the rest the server keeps), in
// the order sent.
TEST_F(BridgesStandinTest, QuittingMidFloodKeepsEveryAcknowledgedMessage) {
  LogInAsTheApp();
  const std::string key = vela_->GetService<IUConfService>()->GetUserKey();
  constexpr int kFlood = 3000;
  standin_test::RawLinkClient bob;
  std::string error;
  ASSERT_TRUE(bob.LogIn(server_.link_port(), kBob, "pw", 1, &error)) << error;
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(bob.Send(ChatTo(FloodBody(i))));
  auto acked_by_alice = [](const std::vector<standin::SessionAck>& acks) {
    size_t n = 0;
    for (const standin::SessionAck& ack : acks) n += ack.from == kUser ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(server_.sessions().acks().WaitFor(
      [&](const std::vector<standin::SessionAck>& acks) { return acked_by_alice(acks) >= 300; },
      std::chrono::seconds(30)));
  FreshCore();  // the quit: the core released as the app releases it
  std::set<std::string> acked;
  for (const standin::SessionAck& ack : server_.sessions().acks().All())
    if (ack.from == kUser) {
      for (const auto& [tag, value] : ack.message)
        if (tag == 0x320004) acked.insert(value);
    }
  ASSERT_GE(acked.size(), 300u);

  auto* reopened = new MsgLogService();
  ASSERT_TRUE(reopened->OpenFile(data_dir_.path() + "/" + kMsgLogFileName, key, false));
  const std::vector<std::string> stored = Stored(reopened, kBob);
  reopened->OnUninit();
  reopened->Release();
  ASSERT_GE(stored.size(), acked.size());
  for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(FloodBody(static_cast<int>(i)), stored[i]);
  for (const std::string& body : acked)
    EXPECT_LT(body, FloodBody(static_cast<int>(stored.size()))) << body << " was acknowledged, not stored";
}

}  // namespace
