// The unread list on the real core: conversation counts come from the
// message history, a notice stays listed while its history record is
// unread, and without the history nothing changes.
#include <gtest/gtest.h>

#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/broadcast_bridge.h"
#include "ui/bridge/unread_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

using namespace zem_notify;

class UnreadCoreTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    history_ = vela_->GetService<IMsgLogService>();
    manager_.initListemEvents();
  }
  int64_t Store(const std::string& id, uint32_t type, bool read, const std::string& param = "") {
    MsgLog log;
    log.id = id;
    log.msg_type = type;
    log.msg_body = "hello";
    log.msg_param = param;
    log.readed = read ? 1 : 0;
    history_->InsertMsgLog(log);
    return log.serial;
  }
  void Post(const QString& id, qint64 session_type) {
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_update_unread_msg, nullptr,
        {{session_view_controller_session_id, id},
         {session_view_controller_session_type, QVariant::fromValue(session_type)}});
  }
  int64_t Count(const QString& id, int64_t type) {
    const UnreadMsgObj* entry = manager_.findUnreadMsgObj(id, type);
    return entry ? entry->unreadMsgCount : -1;
  }

  IMsgLogService* history_ = nullptr;
  UnreadMsgManager manager_;
};

TEST_F(UnreadCoreTest, CountsAndNoticesFromTheHistory) {
  ASSERT_TRUE(UnreadSources::current().hasCore());
  EXPECT_TRUE(UnreadSources::current().isLoggedIn());
  Store("bob@demo.zem", kMsgTypeChat, false);
  Store("bob@demo.zem", kMsgTypeChat, false);
  Store("bob@demo.zem", 2, false);  // every message type counts
  Store("bob@demo.zem", kMsgTypeChat, true);
  Store("T1", kMsgTypeTeam, false);
  Store("T1", kMsgTypeTeam, false);
  const int64_t notice = Store(kBroadcastId, kBroadcastMsgType, false, "Fire drill");
  ASSERT_GT(notice, 0);

  Post("bob@demo.zem", 0);
  Post("T1", 1);
  Post(QString::number(notice), 9);
  EXPECT_EQ(3, Count("bob@demo.zem", kUnreadContact));
  EXPECT_EQ(2, Count("T1", kUnreadTeam));
  EXPECT_EQ(1, Count(QString::number(notice), kUnreadBroadcast));
  EXPECT_EQ(6, manager_.getUnreadCount());
  const auto record = UnreadSources::current().noticeBySerial(notice);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(QStringLiteral("Fire drill"), record->title);

  history_->SetMsgsReadById("bob@demo.zem", 0);
  history_->SetMsgRead(notice);
  Post("bob@demo.zem", 0);
  Post(QString::number(notice), 9);
  EXPECT_EQ(-1, Count("bob@demo.zem", kUnreadContact));
  EXPECT_EQ(-1, Count(QString::number(notice), kUnreadBroadcast));

  // A serial with no record: its defaults count as read.
  EXPECT_TRUE(UnreadSources::current().noticeBySerial(notice + 1000)->read);
}

}  // namespace
