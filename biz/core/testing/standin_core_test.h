// A fixture base for service tests against the in-process stand-in servers
// on loopback: the stand-in started on ephemeral ports with one account, a
// fresh core object, and the steps the login window takes before a login.
//
// Threads: everything here runs on the test's thread.
#ifndef BIZ_CORE_TESTING_STANDIN_CORE_TEST_H_
#define BIZ_CORE_TESTING_STANDIN_CORE_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "base/network/http.h"
#include "biz/core/testing/standin_login.h"
#include "biz/core/vela.h"
#include "biz/service/service_sets.h"
#include "tools/standin/standin.h"

namespace zem_test {

class StandinCoreTest : public ::testing::Test {
 protected:
  // The account the stand-in knows from the start.
  static constexpr char kUser[] = "alice@test.zem";
  static constexpr char kPassword[] = "s3cret";
  static constexpr char kUserKey[] = "key-of-alice";

  static void SetUpTestSuite() { qbase::Http::GlobalInit(3); }

  // The stand-in's options; a fixture that needs others overrides this.
  virtual standin::StandinOptions ServerOptions() { return standin::StandinOptions(); }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(ServerOptions(), &error)) << error;
    server_.accounts().AddAccount(kUser, kPassword, 1000, kUserKey);
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
  }

  void TearDown() override {
    DestroyVela();
    vela_ = nullptr;
    server_.Stop();
  }

  // A new core object in place of the current one.
  void FreshCore() {
    DestroyVela();
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
  }

  // The core object as the login window leaves it before the login: the
  // user set and the pre-login services registered.
  void PrepareCore(const std::string& user = kUser) {
    vela_->SetUser(user.c_str());
    ASSERT_TRUE(RegisterPreLoginServices());
  }

  // Prepares the core object and logs it in; true when the login finished.
  bool LogIn(const std::string& user = kUser, const std::string& password = kPassword) {
    vela_->SetUser(user.c_str());
    return RegisterPreLoginServices() && LogInToStandin(server_, user, password);
  }

  standin::Standin server_;
  IVela* vela_ = nullptr;
};

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_STANDIN_CORE_TEST_H_
