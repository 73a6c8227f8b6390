#include "ui/msglog/msg_log_times_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/bridge/main_thread_hop.h"
#include "ui/testing/seam_fakes.h"

namespace {

// A list read that is no longer wanted is stopped while it runs (the store
// ends it at its next slice) and what it still answers is dropped: a newer
// load, a cancel and the loader's end alike. A newer load's list comes.
TEST(MsgLogTimesLoaderTest, AReadNoLongerWantedIsStopped) {
  enum class End { kNewerLoad, kCancel, kDestroy };
  for (End end : {End::kNewerLoad, End::kCancel, End::kDestroy}) {
    SCOPED_TRACE(static_cast<int>(end));
    zem_test::ScriptedWorkerReads reads;
    reads.history_times = [](const std::string& id, uint32_t, bool) {
      return WorkerReads::Times{{id == "big" ? 1 : 7, 100}};
    };
    std::mutex lock;
    std::condition_variable changed;
    const std::atomic<bool>* first_stop = nullptr;
    bool first_reading = false, release = false;
    // The first list read waits here until the test lets it go.
    reads.on_history_list_stop = [&](const std::atomic<bool>* stop) {
      std::unique_lock<std::mutex> hold(lock);
      if (first_reading) return;
      first_reading = true;
      first_stop = stop;
      changed.notify_all();
      changed.wait(hold, [&] { return release; });
    };

    auto loader = std::make_unique<MsgLogTimesLoader>();
    std::vector<std::string> arrived;
    std::optional<uint64_t> big_count;
    loader->load(
        "big", 1, false, [&](uint64_t count) { big_count = count; },
        [&](std::vector<MsgLogItem> times) {
          arrived.push_back("big:" + std::to_string(times.size()));
        });
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return first_reading; }));
      ASSERT_NE(first_stop, nullptr);
      EXPECT_FALSE(first_stop->load());
    }
    switch (end) {
      case End::kNewerLoad:
        loader->load("small", 1, false, nullptr, [&](std::vector<MsgLogItem> times) {
          ASSERT_EQ(times.size(), 1u);
          arrived.push_back("small:" + std::to_string(times[0].serial));
        });
        break;
      case End::kCancel:
        loader->cancel();
        break;
      case End::kDestroy:
        loader.reset();
        break;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      EXPECT_TRUE(first_stop->load());
      release = true;
      changed.notify_all();
    }
    ASSERT_TRUE(MsgLogTimesLoader::WaitForIdle(10000));
    MainThreadHop::instance().Drain();
    EXPECT_EQ(arrived, end == End::kNewerLoad ? std::vector<std::string>{"small:7"}
                                              : std::vector<std::string>{});
    EXPECT_FALSE(big_count.has_value());
    if (loader) {
      EXPECT_FALSE(loader->loading());
    }
  }
}

}  // namespace
