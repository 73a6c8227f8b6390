#include "ui/msglog/msg_log_times_loader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"

namespace {

std::mutex g_running_lock;
std::condition_variable g_running_changed;
int g_running = 0;

}  // namespace

// Touched on the GUI thread only: the generation of the newest load,
// whether the loader still lives, and the stop flag of the newest load (the
// flag itself is read by its thread).
struct MsgLogTimesLoader::Shared {
  uint64_t generation = 0;
  bool alive = true;
  bool loading = false;
  std::shared_ptr<std::atomic<bool>> stop;

  void StopRunning() {
    if (stop) stop->store(true);
    stop.reset();
  }
};

MsgLogTimesLoader::MsgLogTimesLoader() : shared_(std::make_shared<Shared>()) {}

MsgLogTimesLoader::~MsgLogTimesLoader() {
  shared_->alive = false;
  shared_->StopRunning();
}

void MsgLogTimesLoader::cancel() {
  ++shared_->generation;
  shared_->loading = false;
  shared_->StopRunning();
}

bool MsgLogTimesLoader::loading() const { return shared_->loading; }

void MsgLogTimesLoader::load(const std::string& id, uint32_t msg_type, bool files_only,
                             Counted counted, Done done) {
  MainThreadHop::instance();  // made on the GUI thread before a worker posts
  const uint64_t generation = ++shared_->generation;
  shared_->loading = true;
  shared_->StopRunning();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  shared_->stop = stop;
  {
    std::lock_guard<std::mutex> hold(g_running_lock);
    ++g_running;
  }
  std::thread([shared = shared_, stop = std::move(stop), id, msg_type, files_only, generation,
               counted = std::move(counted), done = std::move(done)]() mutable {
    // The shared state is only read on the GUI thread; the calls posted
    // there carry their own references.
    if (!files_only && counted && !stop->load()) {
      const uint64_t count = WorkerReads::current().historyCount(id, msg_type);
      MainThreadHop::instance().Post([shared, generation, counted = std::move(counted), count] {
        if (shared->alive && shared->generation == generation) counted(count);
      });
    }
    WorkerReads::Times read =
        stop->load() ? WorkerReads::Times()
                     : WorkerReads::current().historyTimes(id, msg_type, files_only, stop.get());
    std::vector<MsgLogItem> times;
    times.reserve(read.size());
    for (const auto& [serial, time] : read) times.push_back({serial, time});
    MainThreadHop::instance().Post([shared = std::move(shared), generation, done = std::move(done),
                                    times = std::move(times)]() mutable {
      if (!shared->alive || shared->generation != generation) return;
      shared->loading = false;
      done(std::move(times));
    });
    std::lock_guard<std::mutex> hold(g_running_lock);
    --g_running;
    g_running_changed.notify_all();
  }).detach();
}

bool MsgLogTimesLoader::WaitForIdle(int timeout_ms) {
  std::unique_lock<std::mutex> hold(g_running_lock);
  return g_running_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                    [] { return g_running == 0; });
}
