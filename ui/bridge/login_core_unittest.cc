// The login's last steps on the real core over the fake link: the services
// of a logged-in user are registered and the company notices reach the
// front end.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/util/property.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using namespace zem_notify;

class LoginFinishTest : public zem_test::BridgeTest {};

TEST_F(LoginFinishTest, RegistersTheServicesAndTakesCompanyNotices) {
  // Every request the new services send is answered at once (a failure), so
  // no wait holds the core thread up.
  link_->set_responder([](FakeLinkService* link, const LinkFrame& frame) {
    link->Push(frame.service_id_, frame.command_id_, frame.serial_, "", "", 404);
  });
  LoginCore::current().finishLogin(data_dir_.path() + "/");
  EXPECT_TRUE(vela_->IsLoggedIn());
  for (uint16_t id : {kServiceSession, kServiceMsgLog, kServiceEnterprise, kServiceTransMisc,
                      kServiceDfs, kServicePpn, kServiceEmoticon, kServiceUserFace}) {
    EXPECT_NE(nullptr, vela_->GetService(id)) << id;
  }
  Heard();

  Property notice;
  notice.SetString(kEntTagBroadcastTitle, "Welcome");
  notice.SetString(kEntTagBroadcastContent, "Hello everyone");
  notice.SetString(kEntTagBroadcastTime, "2024-03-05 09:00:00");
  link_->Push(kServiceEnterprise, kEntCmdBroadcast, 0, "", zem_test::Marshal(notice));
  // The push crosses the link's thread first: wait for it (30 s at most).
  std::vector<Notification> heard;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (heard.empty() && std::chrono::steady_clock::now() < until) heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_get_broadcast_message), heard[0].name);
  EXPECT_EQ(QStringLiteral("Welcome"), heard[0].user_info[broadcast_message_title_key].toString());
}

}  // namespace
