// End to end against the stand-in: a logged-in core with the login's last
// steps done and the right pane's receive callback set; the stand-in pushes
// a company notice and relays a one-to-one message from another user. Both
// land in the history, both reach the GUI thread as notifications, and the
// notice view shows the stored notice (screenshot "notice_view_standin").
#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <vector>

#include "biz/core/testing/standin_core_test.h"
#include "biz/service/msglog/msglog_service.h"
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

  void SetUp() override {
    StandinCoreTest::SetUp();
    server_.accounts().AddAccount(kBob, "pw", 1001, "key-of-bob");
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

}  // namespace
