// The file-service facade end to end on loopback against the stand-in:
// dfs::DfsLink::SendFile of 256 MiB as the user starts it (the MD5 of the
// file, verify, preparesend, the data) and ReceiveFile of the same file over
// HTTP (libcurl into a local file). The baseline is the same bytes through a
// plain loopback socket (BM_PlainLoopbackCopy256MiB in
// standin_file_bench.cc); run them in one go:
//   zem_bench --benchmark_filter='PlainLoopbackCopy256MiB|DfsLink'
// The upload reports "hash_share": the part of its time spent hashing
// before anything is sent.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "dfs/net/base_tcp_socket.h"
#include "dfs/task/dfs_link.h"
#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace {

constexpr size_t kTotal = 256u << 20;
const char kUser[] = "bench@files.zem";

// Waits for a task's end; notes when the upload's digest was ready.
class Waiter : public dfs::IDfsCallback {
 public:
  void OnGenerateMD5(const std::string&, int32_t percent, const std::string& md5) override {
    if (percent == 100 && !md5.empty()) hashed_at = std::chrono::steady_clock::now();
  }
  void OnGenerateUri(const std::string&, const dfs::DfsUploadInfo& info) override {
    uri = info.uri;
  }
  void OnTransferProgress(const std::string&, uint64_t, uint64_t) override {}
  void OnSendFile(const std::string&, const dfs::DfsFileInfo*, uint32_t error) override {
    End(error);
  }
  void OnRecvFile(const std::string&, const std::string&, uint32_t error) override { End(error); }
  void OnGetFileInfoList(const std::string&, const std::vector<dfs::DfsFileInfo*>*,
                         uint32_t error) override {
    End(error);
  }
  void OnDeleteFile(const std::string&, uint32_t error) override { End(error); }
  void OnTaskCanceled(const std::string&) override {}

  // The task's result, or -1 after a minute.
  int64_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::minutes(1), [&] { return done_; })) return -1;
    done_ = false;
    return error_;
  }

  std::chrono::steady_clock::time_point hashed_at;
  std::string uri;

 private:
  void End(uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  uint32_t error_ = 0;
};

// A stand-in and a facade logged in to it, with the store, the source file
// and the download target in memory (/dev/shm) where there is one, so that
// no disk is measured.
class Bench {
 public:
  bool Start(std::string* error) {
    dfs::SetNetworkCheckHost("");
    scratch_ = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
               std::string("/zem_dfs_link_bench_") + std::to_string(getpid());
    std::filesystem::create_directories(scratch_ + "/store");
    server_.accounts().AddAccount(kUser, "pw", 1000);
    standin::StandinOptions options;
    options.file_capacity = 4ull << 30;
    options.file_store = scratch_ + "/store";
    if (!server_.Start(options, error)) return false;
    server_.files().SetRecording(false);
    std::string data(kTotal, '\0');
    uint32_t x = 777;
    for (size_t i = 0; i < kTotal; ++i) {
      x = x * 1103515245u + 12345;
      data[i] = static_cast<char>(x >> 16);
    }
    std::ofstream(source(), std::ios::binary) << data;
    link_.Init(kUser, standin::Md5Hex("pw"));
    link_.SetServer("127.0.0.1", server_.file_port(),
                    "127.0.0.1:" + std::to_string(server_.file_http_port()));
    return true;
  }
  ~Bench() {
    link_.manager()->Init();  // joins the workers
    server_.Stop();
    std::filesystem::remove_all(scratch_);
    dfs::SetNetworkCheckHost(dfs::kDefaultNetworkCheckHost);
  }

  std::string source() const { return scratch_ + "/source.bin"; }
  std::string target() const { return scratch_ + "/target.bin"; }
  dfs::DfsLink& link() { return link_; }

  // Uploads the source; the task's result.
  int64_t Upload(Waiter* waiter) {
    std::string id;
    if (link_.SendFile(&id, 7, source(), "", waiter) != 0) return -1;
    return waiter->Wait();
  }
  // Deletes |uri| so that the next upload sends every byte again.
  void Delete(Waiter* waiter, const std::string& uri) {
    std::string id;
    if (link_.DeleteFiles(&id, 7, "", {uri}, waiter) == 0) waiter->Wait();
  }

 private:
  std::string scratch_;
  standin::Standin server_;
  dfs::DfsLink link_;
};

void BM_DfsLinkSendFile256MiB(benchmark::State& state) {
  Bench bench;
  std::string error;
  if (!bench.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double hashing = 0, total = 0;
  for (auto _ : state) {
    Waiter waiter;
    const auto start = std::chrono::steady_clock::now();
    int64_t result = bench.Upload(&waiter);
    const auto end = std::chrono::steady_clock::now();
    if (result != 0) {
      state.SkipWithError(("upload failed: " + std::to_string(result)).c_str());
      break;
    }
    hashing += std::chrono::duration<double>(waiter.hashed_at - start).count();
    total += std::chrono::duration<double>(end - start).count();
    state.PauseTiming();
    bench.Delete(&waiter, waiter.uri);
    state.ResumeTiming();
  }
  if (total > 0) state.counters["hash_share"] = hashing / total;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_DfsLinkSendFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DfsLinkReceiveFile256MiB(benchmark::State& state) {
  Bench bench;
  std::string error;
  Waiter waiter;
  if (!bench.Start(&error) || bench.Upload(&waiter) != 0) {
    state.SkipWithError(error.empty() ? "upload failed" : error.c_str());
    return;
  }
  for (auto _ : state) {
    std::string id;
    int64_t result = bench.link().ReceiveFile("", &id, 7, waiter.uri, bench.target(), "", &waiter) == 0
                         ? waiter.Wait()
                         : -1;
    if (result != 0) {
      state.SkipWithError(("download failed: " + std::to_string(result)).c_str());
      break;
    }
  }
  if (std::filesystem::file_size(bench.target()) != kTotal) state.SkipWithError("short download");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_DfsLinkReceiveFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
