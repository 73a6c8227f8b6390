// A fixture base: the core object with its link replaced by a
// FakeLinkService, which it creates on InitLink.
#ifndef BIZ_CORE_TESTING_FAKE_LINK_VELA_TEST_H_
#define BIZ_CORE_TESTING_FAKE_LINK_VELA_TEST_H_

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "biz/core/service_ids.h"
#include "biz/core/testing/fake_link_service.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/core/vela_impl.h"

class FakeLinkVelaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateVela());
    vela_ = static_cast<Vela_Impl*>(GetVela());
    link_ = new FakeLinkService(&log_);
    vela_->set_link_service_factory([this] { return link_; });
  }
  void TearDown() override {
    // A link the registry never took is still ours.
    if (link_ && GetVela() && GetVela()->GetService(kServiceLink) != link_) link_->Release();
    DestroyVela();
    EXPECT_EQ(nullptr, GetVela());
  }

  // Runs |fn| on the core thread and waits for it; everything posted before
  // has run by then.
  void RunOnCore(std::function<void()> fn = [] {}) { zem_test::RunOnCore(vela_, std::move(fn)); }

  // |user| logged in on the fake link (nothing is sent).
  void LogInOnFakeLink(const char* user) {
    vela_->SetUser(user);
    vela_->InitLink(user);
    vela_->SetLoggedIn(true);
  }

  // The frames sent once everything posted so far (and what that posted)
  // has run.
  std::vector<zem_test::SentFrame> TakeSent() {
    RunOnCore();
    RunOnCore();
    link_->Flush();
    return zem_test::DecodePackets(link_->TakePackets());
  }

  EventLog log_;
  Vela_Impl* vela_ = nullptr;
  FakeLinkService* link_ = nullptr;  // owned by the registry once the link is made
};

#endif  // BIZ_CORE_TESTING_FAKE_LINK_VELA_TEST_H_
