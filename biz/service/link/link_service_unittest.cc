#include "biz/service/link/link_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela_impl.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::milliseconds;

const char kUser[] = "alice@test.zem";

// Stands in for the auth service: notes each connect result and whether it
// arrived on the core thread.
class ConnectListener {
 public:
  void set_core(std::thread::id core) { core_ = core; }
  void OnLinkConnected(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::string(ok ? "ok" : "failed") +
                       (std::this_thread::get_id() == core_ ? "" : " off the core thread"));
    cv_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= n; });
    return results_;
  }

 private:
  std::thread::id core_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> results_;
};

class LinkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(standin::StandinOptions(), &error)) << error;
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser(kUser);
    RunOnCore([&] { core_ = std::this_thread::get_id(); });
    listener_.set_core(core_);
    vela_->InitLink(kUser);
    link_ = vela_->GetService<LinkService>();
    ASSERT_NE(nullptr, link_);
    link_->SetConnectResultCallback([this](bool ok) { listener_.OnLinkConnected(ok); });
  }
  void TearDown() override { DestroyVela(); }

  void RunOnCore(std::function<void()> fn) {
    zem_test::RunOnCore(vela_, std::move(fn), std::chrono::seconds(30));
  }

  size_t Pings() {
    size_t n = 0;
    for (const auto& f : server_.link().Frames()) n += f.frame.service == 1 && f.frame.command == 2;
    return n;
  }

  void ConnectAndWait() {
    size_t before = listener_.WaitFor(0).size();
    link_->Connect("127.0.0.1", server_.link_port());
    ASSERT_EQ(before + 1, listener_.WaitFor(before + 1).size());
  }

  standin::Standin server_;
  IVela* vela_ = nullptr;
  LinkService* link_ = nullptr;
  ConnectListener listener_;
  std::thread::id core_;
};

TEST_F(LinkServiceTest, ConnectResultReachesTheAuthServiceOnTheCoreThread) {
  link_->Connect("127.0.0.1", server_.link_port());
  EXPECT_EQ(std::vector<std::string>{"ok"}, listener_.WaitFor(1));
  link_->Connect("127.0.0.1", qbase::testing::FreeLoopbackPort());  // refused
  EXPECT_EQ((std::vector<std::string>{"ok", "failed"}), listener_.WaitFor(2));
}

TEST_F(LinkServiceTest, RequestsRoundTripThroughTheCoreObject) {
  ConnectAndWait();
  uint16_t code = 0;
  bool answered = false;
  RunOnCore([&] {
    // The stand-in answers a request it does not serve before login at once.
    LinkFrame frame(kServiceSession, 3);
    answered = vela_->SendFrameAndWait(frame, qbase::Voidmable(), 10) != nullptr;
    code = frame.error_;
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(standin::kResultNotAuthed, code);
}

TEST_F(LinkServiceTest, KeepAlivePingsOnlyWhileLoggedIn) {
  link_->SetKeepAliveIntervalForTesting(qbase::TimeDelta::FromMilliseconds(40));
  ConnectAndWait();
  RunOnCore([&] {
    link_->StartKeepAlive();
    link_->StartKeepAlive();  // keeps the one timer
  });
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(0u, Pings()) << "pinged before login";

  vela_->SetLoggedIn(true);
  EXPECT_TRUE(server_.link().WaitForFrames(
      [](const std::vector<standin::RecordedFrame>& frames) {
        size_t n = 0;
        for (const auto& f : frames) n += f.frame.service == 1 && f.frame.command == 2;
        return n >= 2;
      },
      milliseconds(10000)));
  for (const auto& f : server_.link().Frames()) {
    if (f.frame.service != 1 || f.frame.command != 2) continue;
    EXPECT_EQ(0u, f.frame.body.size());
  }

  // One stop ends it: a second timer would go on pinging.
  RunOnCore([&] { link_->StopKeepAlive(); });
  EXPECT_FALSE(link_->IsKeepAliveRunning());
  std::this_thread::sleep_for(milliseconds(100));
  size_t stopped_at = Pings();
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(stopped_at, Pings());
}

TEST_F(LinkServiceTest, LinkObserverSeesEveryStateChange) {
  std::mutex mutex;
  std::vector<uint32_t> seen;
  RunOnCore([&] {
    vela_->AddDocObserver(
        this,
        [&](const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back(link_->LoadLinkState());
        },
        kLinkDataset, kUser, kDocTagAll);
  });
  auto settle = [&] { RunOnCore([] {}); };

  RunOnCore([&] { link_->SetLinkState(2); });
  settle();
  EXPECT_EQ(2u, link_->LoadLinkState());
  EXPECT_EQ(2u, link_->GetState());

  // A drop after connecting is stored as state 1 by the core object.
  ConnectAndWait();
  vela_->SetLoggedIn(true);
  // The server holds the connection once it has the key exchange.
  ASSERT_TRUE(server_.link().WaitForFrame(1, 3, milliseconds(10000)));
  server_.link().CloseConnections("");
  for (int i = 0; i < 500 && link_->LoadLinkState() != 1; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  settle();
  EXPECT_FALSE(vela_->IsLoggedIn());

  RunOnCore([&] { link_->SetLinkState(0); });
  settle();
  RunOnCore([&] { vela_->RemoveDocObservers(this); });
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ((std::vector<uint32_t>{2, 1, 0}), seen);
}

TEST_F(LinkServiceTest, CloseAnswersFalseAndDisconnectTrue) {
  ConnectAndWait();
  EXPECT_FALSE(link_->Close());
  EXPECT_TRUE(link_->Disconnect());
  // SetState only stores.
  link_->SetState(7);
  EXPECT_EQ(7u, link_->GetState());
  EXPECT_EQ(0u, link_->LoadLinkState());
}

}  // namespace
