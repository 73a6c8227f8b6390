/*
 * Drives one PPNEngineHolder from start to stop, using a Recorder as both its notify and its
 * progress callback. The checks: Start refuses a missing notify and a second start; send and
 * receive tasks on a handle with no link report nothing; connecting while unregistered comes back
 * as a close; after Stop, posting calls fail or do nothing.
 */
#include "biz/service/ppn/ppn_engine_holder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ppn/ppn_control/testing/engine_test_util.h"

namespace {

using namespace std::chrono_literals;

// Counts what the engine thread reports.
class Recorder : public ppn::PPNNotify, public ppn::IDataTransferProgressCallback {
 public:
  void OnRegister(uint32_t, const std::string&) override {}
  void OnUnregister(uint32_t, const std::string&) override { Bump(&unregisters); }
  void OnUlpExtendMessage(const std::string&, const ppn::PPNProperty&) override {}
  void OnConnect(uint32_t, const std::string&, const std::string&) override {}
  void OnClose(uint32_t code, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex);
    close_codes.push_back(code);
  }
  void OnNotifyRecv(const std::string&) override {}
  void OnNotifySend(const std::string&) override {}
  void OnProgress(const std::string&, uint64_t) override { Bump(&reports); }
  void OnDataSended(const std::string&, uint64_t) override { Bump(&reports); }
  void OnDataReceived(const std::string&, const char*, uint64_t) override { Bump(&reports); }

  // The engine thread bumps while the test thread waits or reads, so the count changes under the
  // mutex and every waiter is woken.
  void Bump(int* n) {
    std::lock_guard<std::mutex> lock(mutex);
    ++*n;
    cv.notify_all();
  }
  // Waits at most five seconds for |n| unregistrations and returns false on timeout, so a hung
  // engine fails the test's ASSERT instead of blocking it.
  bool WaitUnregisters(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return unregisters >= n; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  int unregisters = 0;
  int reports = 0;
  std::vector<uint32_t> close_codes;
};

TEST(PPNEngineHolderTest, StartPostAndStop) {
  qbase::scoped_refptr<Recorder> recorder(new Recorder);
  const ppn::PPNProperty config = ppn::testing::GateConfig(1, 1, 1);
  PPNEngineHolder holder;
  // Zero ports let the system choose, so runs of this test do not collide on fixed ports; this
  // runs before any task reaches the engine thread.
  holder.SetPrepareForTesting([](ppn::PPNControlImpl* control) {
    control->sys()->local_udp_common_port_setting = 0;
    control->sys()->tcp_listen_port = 0;
    control->sys()->udp_detect_port = 0;
  });
  // A null notify fails before anything starts, so the next Start with both callbacks still
  // succeeds.
  EXPECT_FALSE(holder.Start("me", config, nullptr, recorder.get()));
  ASSERT_TRUE(holder.Start("me", config, recorder.get(), recorder.get()));
  EXPECT_FALSE(holder.Start("me", config, recorder.get(), recorder.get()));
  ASSERT_TRUE(holder.PostRegister());

  // Tasks on a handle that has no link report nothing; sizes above 4 MiB
  // are not even posted. The unregistration behind them says they ran.
  std::string big(ppn::kMaxTaskBytes + 1, 'x');
  holder.PostSend("nobody", big.data(), ppn::kMaxTaskBytes);
  holder.PostSend("nobody", big.data(), ppn::kMaxTaskBytes + 1);
  holder.PostRecv("nobody");
  // Connecting while not registered is told as a close (5003).
  holder.PostConnect("h", 0);
  ASSERT_TRUE(holder.PostUnregister());
  ASSERT_TRUE(recorder->WaitUnregisters(1));
  EXPECT_EQ(0, recorder->reports);
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    EXPECT_EQ(std::vector<uint32_t>{5003}, recorder->close_codes);
  }

  // After Stop every call must be harmless: posting returns false or does nothing, and
  // IsRegistered is false.
  holder.Stop();
  EXPECT_FALSE(holder.PostRegister());
  EXPECT_FALSE(holder.PostUnregister());
  holder.PostSend("h", "x", 1);
  holder.PostClose("h");
  EXPECT_FALSE(holder.IsRegistered());
}

}  // namespace
