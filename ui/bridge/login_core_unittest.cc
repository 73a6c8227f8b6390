// The login's last steps on the real core over the fake link: the services
// of a logged-in user are registered, the shipped emoticon and portrait
// catalogues are loaded, and the company notices reach the front end.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <chrono>
#include <map>
#include <vector>

#include "base/util/testing/log_capture.h"

#include "base/util/property.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/userface/userface_service.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;

class LoginFinishTest : public zem_test::BridgeTest {};

// Entries per group of a shipped catalogue file: |group| elements carry
// their id in |id_attribute| and hold |entry| elements.
std::map<std::string, uint32_t> CountEntries(const std::string& path, const char* group,
                                             const char* id_attribute, const char* entry) {
  std::map<std::string, uint32_t> counts;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return counts;
  QXmlStreamReader xml(&file);
  std::string current;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String(group)) {
      current = xml.attributes().value(QLatin1String(id_attribute)).toString().toStdString();
      counts[current] = 0;
    } else if (xml.name() == QLatin1String(entry)) {
      ++counts[current];
    }
  }
  return counts;
}

TEST_F(LoginFinishTest, RegistersTheServicesAndTakesCompanyNotices) {
  // Every request the new services send is answered at once (a failure), so
  // no wait holds the core thread up.
  link_->set_responder([](FakeLinkService* link, const LinkFrame& frame) {
    link->Push(frame.service_id_, frame.command_id_, frame.serial_, "", "", 404);
  });
  qbase::testing::LogCapture log;
  LoginCore::current().finishLogin(data_dir_.path() + "/");
  EXPECT_TRUE(vela_->IsLoggedIn());
  EXPECT_EQ(0u, log.Count("does not load")) << log.Text();
  for (uint16_t id : {kServiceSession, kServiceMsgLog, kServiceEnterprise, kServiceTransMisc,
                      kServiceDfs, kServicePpn, kServiceEmoticon, kServiceUserFace}) {
    EXPECT_NE(nullptr, vela_->GetService(id)) << id;
  }

  // The catalogues as shipped, every page and category full.
  const auto pages = CountEntries(VELAUtil::getEmoticonXMLFilePath(), "page", "ID", "emoticon");
  ASSERT_EQ(2u, pages.size());
  auto* emoticons = vela_->GetService<IEmoticonService>();
  for (const auto& [page, count] : pages) {
    EXPECT_GT(count, 0u) << page;
    EXPECT_EQ(count, emoticons->GetPageEmoticonCount(page)) << page;
  }
  EmoticonItem smile;
  EXPECT_TRUE(emoticons->FindEmoticonByTag("/smile", smile));
  const auto categories = CountEntries(VELAUtil::getUserFaceXMLFilePath(), "category", "cataid", "face");
  ASSERT_EQ(2u, categories.size());
  auto* faces = vela_->GetService<IUserFaceService>();
  for (const auto& [category, count] : categories) {
    std::vector<FaceItem> items;
    EXPECT_TRUE(faces->GetCategoryFaces(category, items)) << category;
    EXPECT_GT(count, 0u) << category;
    EXPECT_EQ(count, items.size()) << category;
  }
  FaceItem first;
  EXPECT_TRUE(faces->FindFace(1, first));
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
