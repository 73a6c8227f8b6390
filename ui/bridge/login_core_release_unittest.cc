#include "ui/bridge/login_core.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <future>

#include "biz/core/service.h"
#include "biz/core/service_ids.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "ui/testing/child_process.h"

namespace {

using std::chrono::seconds;
using zem_test::TempDir;
using zem_test::WaitUntil;

// A service whose release waits until the test lets it go, as a look-up in
// flight holds a core object's release.
class HeldService : public IService {
 public:
  explicit HeldService(std::shared_future<void> go) : IService(kServiceLocal), go_(go) {}
  void Release() override { delete this; }
  bool OnInit() override { return true; }
  void OnUninit() override { go_.wait(); }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame&, const qbase::Unpack&) override {
    return kPacketUnknownCommand;
  }

 private:
  std::shared_future<void> go_;
};

// The real LoginCore with servers that refuse at once (127.0.0.1 port 1).
class LoginCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoginServers servers;
    servers.lbs_host = "127.0.0.1";
    servers.lbs_port = 1;
    servers.update_host = "127.0.0.1:1";
    LoginCore::setServers(servers);
  }
  void TearDown() override {
    LoginCore::current().destroyCore();
    LoginCore::waitForReleasedCores();
    LoginCore::setServers(LoginServers());
  }

  // A core object whose release is held until |go| is set.
  void MakeHeldCore(std::promise<void>* go) {
    ASSERT_TRUE(CreateVela());
    GetVela()->RegisterService(new HeldService(go->get_future().share()));
  }

  TempDir dir_;
  std::string config_ = dir_.File("Config_vela.xml");
};

// A login begun while the last core object is still being released never
// waits on the GUI thread: it begins once that object is gone, or not at all
// when cancelled first.
TEST_F(LoginCoreTest, LoginBegunDuringAReleaseWaitsOffTheGuiThread) {
  LoginCore& core = LoginCore::current();
  {
    std::promise<void> go;
    MakeHeldCore(&go);
    core.destroyCore();
    ASSERT_TRUE(WaitUntil([] { return GetVela() == nullptr; }, seconds(30)));  // release began
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(core.beginLogin("alice@demo.zem", std::nullopt, config_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(1));
    EXPECT_EQ(nullptr, GetVela());  // not yet: the old one is still going
    go.set_value();
    ASSERT_TRUE(WaitUntil([] { return GetVela() != nullptr; }, seconds(30)));
    EXPECT_NE(nullptr, GetVela()->GetService(kServiceAuth));
    core.destroyCore();
    LoginCore::waitForReleasedCores();
  }
  {
    // Cancelled while waiting: nothing begins.
    std::promise<void> go;
    MakeHeldCore(&go);
    core.destroyCore();
    EXPECT_TRUE(core.beginLogin("alice@demo.zem", std::nullopt, config_));
    core.destroyCore();
    go.set_value();
    LoginCore::waitForReleasedCores();
    QCoreApplication::processEvents();  // the stale begin, posted before the join, runs here
    EXPECT_EQ(nullptr, GetVela());
  }
}

}  // namespace
