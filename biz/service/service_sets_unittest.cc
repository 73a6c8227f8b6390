#include "biz/service/service_sets.h"

#include <gtest/gtest.h>

#include "biz/core/service.h"
#include "biz/core/vela.h"

namespace {

TEST(ServiceSetsTest, PreLoginSet) {
  ASSERT_EQ(GetVela(), nullptr);
  EXPECT_FALSE(RegisterPreLoginServices());

  ASSERT_TRUE(CreateVela());
  GetVela()->SetUser("alice@corp.example");
  EXPECT_TRUE(RegisterPreLoginServices());
  for (uint16_t id : {kServiceAuth, kServicePres, kServiceNotify, kServiceLocal, kServiceLbs, kServiceStat,
                      kServiceUConf, kServiceUpdate}) {
    IService* service = GetVela()->GetService(id);
    ASSERT_NE(service, nullptr) << id;
    EXPECT_EQ(service->service_id(), id);
  }
  // The link service comes with the first login, not with the set.
  EXPECT_EQ(GetVela()->GetService(kServiceLink), nullptr);
  DestroyVela();
}

}  // namespace
