// A dfs::IDfsCallback for tests that keeps everything a task reported, in
// order, and lets the test wait for the final callbacks. Reports may come
// from any thread (the recorder locks itself); the hooks on_uri,
// on_progress and on_md5 run on the reporting thread, outside the lock.
#ifndef DFS_TESTING_CALLBACK_RECORDER_H_
#define DFS_TESTING_CALLBACK_RECORDER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dfs/task/dfs_callback.h"

namespace dfs_test {

using dfs::DfsFileInfo;
using dfs::DfsUploadInfo;

// Everything a task reported, in order, with the final result.
class Recorder final : public dfs::IDfsCallback {
 public:
  struct Final {
    std::string task_id;
    uint32_t error = 0;
    bool has_record = false;
    DfsFileInfo record;
    std::vector<DfsFileInfo> files;
    std::thread::id thread;
  };
  static Final Make(const std::string& id, uint32_t error, bool has_record = false) {
    Final f;
    f.task_id = id;
    f.error = error;
    f.has_record = has_record;
    return f;
  }

  void OnGenerateMD5(const std::string& id, int32_t percent, const std::string& md5) override {
    NoteCall();
    {
      std::lock_guard<std::mutex> g(mu_);
      percents.push_back(percent);
      if (!md5.empty()) this->md5 = md5;
      if (log.empty() || log.back() != "md5") log.push_back("md5");
    }
    if (on_md5) on_md5(id);
  }
  void OnGenerateUri(const std::string&, const DfsUploadInfo& info) override {
    NoteCall();
    {
      std::lock_guard<std::mutex> g(mu_);
      uri = info.uri;
      url = info.url;
      expiretime = info.expiretime;
      log.push_back("uri");
    }
    if (on_uri) on_uri();
  }
  void OnTransferProgress(const std::string& id, uint64_t done, uint64_t total) override {
    NoteCall();
    {
      std::lock_guard<std::mutex> g(mu_);
      progress.push_back(done);
      totals.push_back(total);
      if (log.empty() || log.back() != "progress") log.push_back("progress");
    }
    if (on_progress) on_progress(id);
  }
  void OnSendFile(const std::string& id, const DfsFileInfo* info, uint32_t error) override {
    NoteCall();
    Final f = Make(id, error, info != nullptr);
    if (info) f.record = *info;
    AddFinal(std::move(f), "send");
  }
  void OnRecvFile(const std::string& id, const std::string&, uint32_t error) override {
    NoteCall();
    AddFinal(Make(id, error), "recv");
  }
  void OnGetFileInfoList(const std::string& id, const std::vector<DfsFileInfo*>* files,
                         uint32_t error) override {
    NoteCall();
    Final f = Make(id, error, files != nullptr);
    if (files)
      for (const DfsFileInfo* i : *files) f.files.push_back(*i);
    AddFinal(std::move(f), "list");
  }
  void OnDeleteFile(const std::string& id, uint32_t error) override {
    NoteCall();
    AddFinal(Make(id, error), "delete");
  }
  void OnTaskCanceled(const std::string& id) override {
    NoteCall();
    std::lock_guard<std::mutex> g(mu_);
    canceled.push_back(id);
  }

  // Calls that came after Close(): a task reporting to a callback its owner
  // had cancelled with CancelCallbackTasks.
  void Close() { closed_.store(true); }
  int late_calls() const { return late_calls_.load(); }
  size_t FinalCount() {
    std::lock_guard<std::mutex> g(mu_);
    return finals.size();
  }

  // Waits until |n| reports of any kind came.
  bool WaitCalls(size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, limit, [&] { return calls_ >= n; });
  }

  // Waits for |n| final callbacks.
  bool WaitFinals(size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, limit, [&] { return finals.size() >= n; });
  }

  std::vector<int32_t> percents;
  std::string md5;
  std::string uri;
  std::string url;        // of the last OnGenerateUri
  int64_t expiretime = 0;
  std::vector<uint64_t> progress;
  std::vector<uint64_t> totals;
  std::vector<std::string> log;
  std::vector<std::string> canceled;
  std::vector<Final> finals;
  std::function<void()> on_uri;
  std::function<void(const std::string&)> on_progress;
  std::function<void(const std::string&)> on_md5;

 private:
  void AddFinal(Final f, const char* kind) {
    f.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(mu_);
    finals.push_back(std::move(f));
    log.push_back(kind);
    cv_.notify_all();
  }
  void NoteCall() {
    if (closed_.load()) late_calls_.fetch_add(1);
    std::lock_guard<std::mutex> g(mu_);
    ++calls_;
    cv_.notify_all();
  }
  size_t calls_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<int> late_calls_{0};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace dfs_test

#endif  // DFS_TESTING_CALLBACK_RECORDER_H_
