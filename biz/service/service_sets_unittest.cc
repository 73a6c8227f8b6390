#include "biz/service/service_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "biz/core/service.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/vela.h"

namespace {

TEST(ServiceSetsTest, PreLoginSet) {
  ASSERT_EQ(GetVela(), nullptr);
  EXPECT_FALSE(RegisterPreLoginServices());

  ASSERT_TRUE(CreateVela());
  GetVela()->SetUser("alice@corp.example");
  EXPECT_TRUE(RegisterPreLoginServices());
  for (uint16_t id : {kServiceAuth, kServicePres, kServiceNotify, kServiceLocal, kServiceLbs, kServiceStat,
                      kServiceWeather, kServiceUConf, kServiceUpdate}) {
    IService* service = GetVela()->GetService(id);
    ASSERT_NE(service, nullptr) << id;
    EXPECT_EQ(service->service_id(), id);
  }
  // The link service comes with the first login, not with the set.
  EXPECT_EQ(GetVela()->GetService(kServiceLink), nullptr);
  DestroyVela();
}

class PostLoginSetTest : public FakeLinkVelaTest {};

// Every service of the post-login set is there, the statistics service that
// came before it keeps its id, and nothing else joined the registry.
TEST_F(PostLoginSetTest, RegistersTheSet) {
  vela_->SetUser("alice@corp.example");
  ASSERT_TRUE(RegisterPreLoginServices());
  IService* stat = vela_->GetService(kServiceStat);
  vela_->InitLink("alice@corp.example");
  ASSERT_TRUE(RegisterPostLoginServices());

  const std::vector<uint16_t> expected = {
      // the link, then the pre-login set
      kServiceLink, kServiceAuth, kServicePres, kServiceNotify, kServiceLocal, kServiceLbs,
      kServiceStat, kServiceWeather, kServiceUConf, kServiceUpdate,
      // the post-login set
      kServiceTimetag, kServiceEnterprise, kServiceFcList, kServiceFdList, kServiceUGroup,
      kServiceUInfo, kServiceUSign, kServiceUCard, kServiceSession, kServiceTeam, kServiceMsgLog,
      kServiceEmoticon, kServiceMsgHelp, kServiceTransMisc, kServiceDfs, kServiceScheduler,
      kServicePpn, kServiceUserFace, kServicePreference};
  int registered = 0;
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (IService* service = vela_->GetService(static_cast<uint16_t>(id))) {
      ++registered;
      EXPECT_EQ(service->service_id(), id);
      EXPECT_NE(std::find(expected.begin(), expected.end(), id), expected.end()) << id;
    }
  }
  EXPECT_EQ(registered, static_cast<int>(expected.size()));
  EXPECT_EQ(registered, 29);  // statistics counted once
  EXPECT_EQ(vela_->GetService(kServiceStat), stat);
}

TEST(ServiceSetsTest, PostLoginSetNeedsTheCore) {
  ASSERT_EQ(GetVela(), nullptr);
  EXPECT_FALSE(RegisterPostLoginServices());
}

}  // namespace
