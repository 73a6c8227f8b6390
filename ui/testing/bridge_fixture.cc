/*
 * Sets up each bridge test on a fake-link core with a logged-in user and a private data folder,
 * then records every notification. Heard() runs pending core work and drains the hop before
 * handing over, and TearDown drops the observer before tearing the core down.
 */
#include "ui/testing/bridge_fixture.h"

#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"

namespace zem_test {

void BridgeTest::SetUp() {
  FakeLinkVelaTest::SetUp();
  const std::string dir = data_dir_.path() + "/";
  vela_->SetDataDir(dir.c_str());
  LogInOnFakeLink("alice@demo.zem");
  // Draining before the observer is added keeps work queued during login out of heard_.
  MainThreadHop::instance().Drain();
  token_ = NotificationCenter::defaultCenter().addObserver(
      QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); });
}

void BridgeTest::TearDown() {
  // Removed first so notifications posted while the core is torn down never reach heard_.
  NotificationCenter::defaultCenter().removeObserver(token_);
  FakeLinkVelaTest::TearDown();
  MainThreadHop::instance().Drain();
}

void BridgeTest::RegisterMessagingServices() {
  auto* history = new MsgLogService();
  vela_->RegisterService(history);  // its own open fails without a user key
  // The history opens on its own file with a fixed key; a failed ASSERT returns at once, before
  // the other services are registered.
  ASSERT_TRUE(history->OpenFile(data_dir_.path() + "/msg.db", "test-key", false));
  vela_->RegisterService(new SessionService());
  vela_->RegisterService(new UInfoService());
  vela_->RegisterService(new EnterpriseService());
}

std::vector<Notification> BridgeTest::Heard() {
  RunOnCore();
  MainThreadHop::instance().Drain();
  std::vector<Notification> out;
  // Swapping leaves heard_ empty, so the next call returns only newer notifications.
  out.swap(heard_);
  return out;
}

}  // namespace zem_test
