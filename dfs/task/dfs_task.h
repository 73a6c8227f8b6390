// The file-service client's tasks: each request runs once on a worker
// ("dfs_task_thread"), ends in one final callback and leaves the task map.
// Created by DfsLink on the requesting thread; Run and every callback on
// the worker; the continue flag is cleared by cancelling threads.
#ifndef DFS_TASK_DFS_TASK_H_
#define DFS_TASK_DFS_TASK_H_

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/framework/task.h"
#include "dfs/nmmp/nmmp.h"
#include "dfs/task/dfs_callback.h"

namespace dfs {

class DfsTaskManager;

// The product of a file type (0..7); 8 and above leave id 0 and no name.
void ProductOfFileType(uint32_t file_type, int32_t* product_id, std::string* product_name);

class DfsTask : public qbase::Task {
 public:
  struct Params {
    std::string task_id;
    std::string user;
    std::string password;
    std::string group_id;
    uint32_t file_type = 0;
    IDfsCallback* callback = nullptr;
    DfsTaskManager* manager = nullptr;
  };
  explicit DfsTask(Params params);

  // Runs the operation when the flag is still set and callback and manager
  // exist; then leaves the manager's task map.
  void Run() override;

  const std::string& task_id() const { return params_.task_id; }
  IDfsCallback* callback() const { return params_.callback; }
  uint32_t file_type() const { return params_.file_type; }
  void Cancel() { continue_.store(false); }
  // The callback is not called any more (its owner is going away).
  void Detach() { detached_.store(true); }
  bool Continuing() const { return continue_.load(); }
  int32_t result() const { return result_; }

 protected:
  ~DfsTask() override;
  virtual void DoRun() {}
  // Calls |call| with the callback unless the task was detached from it;
  // under the manager's callback gate.
  void Report(const std::function<void(IDfsCallback*)>& call);

  Params params_;
  int32_t product_id_ = 0;
  std::string product_name_;
  std::atomic<bool> continue_{true};
  std::atomic<bool> detached_{false};
  int32_t result_ = 0;
};

// Base of the tasks that speak the upload protocol.
class DfsSendTask : public DfsTask {
 public:
  using DfsTask::DfsTask;

 protected:
  ~DfsSendTask() override;
  // Connects and verifies, up to three rounds: 0, 7 (no settings), 8
  // (cancelled), 9 (connect failed) or 2 (verify refused three times).
  int32_t ConnectAndVerify();

  std::string cid_;
  INmmpProtocol* protocol_ = nullptr;
  DfsVerifyInfo verify_;
};

class DfsSendFileTask : public DfsSendTask, public IProtocolSendNotifyCB {
 public:
  DfsSendFileTask(Params params, std::string local_path);

  void OnSendBytes(int32_t n) override;

 protected:
  void DoRun() override;

 private:
  int32_t Prepare();
  int32_t SendData();
  // Hashes the working path into md5_, reporting the percentage.
  void ComputeMd5();

  std::string local_path_;
  bool already_stored_ = false;
  uint64_t planned_size_ = 0;
  uint64_t sent_ = 0;
  std::string md5_;
  std::string file_name_;
  std::string working_path_;
  int64_t size_on_disk_ = 0;
  DfsUploadInfo upload_;
};

// Told how many bytes of a download arrived so far.
class IProtocolRecvNotifyCB {
 public:
  virtual void OnRecvBytes(uint64_t received) = 0;

 protected:
  ~IProtocolRecvNotifyCB() = default;
};

// The download path of |file_id|: control, blank, non-ASCII and "#" bytes
// are percent-encoded so an id cannot cut or bend the request.
std::string EncodeFileId(const std::string& file_id);

// Header text for the log: the values of Authorization,
// Proxy-Authorization, Cookie and Set-Cookie lines become "***".
std::string RedactHeaderText(const std::string& text);

// A download over HTTP ("/fs/display/?file=ID[&gid=G]" on the download
// host) into a local file. It stops when under 1 byte/s arrives for the
// manager's stall bound (9), not after a fixed total time. The target is
// opened without following a symbolic link at its path. When |md5| is an
// MD5 (32 hex digits), the bytes received are checked against it: a
// mismatch ends with kDfsContentMismatch and removes the file.
class DfsReceiveTask : public DfsTask, public IProtocolRecvNotifyCB {
 public:
  DfsReceiveTask(Params params, std::string file_id, std::string local_path,
                 std::string md5 = "");

  void OnRecvBytes(uint64_t received) override;

  // libcurl's write and progress functions (the task is their data).
  static size_t WriteData(char* data, size_t size, size_t count, void* task);
  static int Progress(void* task, int64_t total, int64_t now, int64_t, int64_t);

 protected:
  ~DfsReceiveTask() override;
  void DoRun() override;

 private:
  int32_t Transfer(const std::string& url);
  // The MD5 of the bytes written, lower-case hex ("" without a digest).
  std::string ReceivedMd5();
  // Unlinks |path|, when it still names the file written (file_ open).
  void RemoveWritten(const std::string& path);

  std::string local_path_;
  std::string file_id_;
  std::string md5_;  // lower-case; empty: not checked
  uint64_t total_ = 0;
  uint64_t received_ = 0;
  FILE* file_ = nullptr;
  void* digest_ = nullptr;  // EVP_MD_CTX of the bytes written, when checked
  std::chrono::steady_clock::time_point last_report_;
};

// A list (no file id) or one file's information.
class DfsGetFileInfoTask : public DfsSendTask {
 public:
  DfsGetFileInfoTask(Params params, std::string file_id);

 protected:
  ~DfsGetFileInfoTask() override;
  void DoRun() override;

 private:
  std::string file_id_;
  std::vector<DfsFileInfo*> results_;
};

class DfsDeleteFileTask : public DfsSendTask {
 public:
  DfsDeleteFileTask(Params params, std::vector<std::string> file_ids, bool release = false);

 protected:
  void DoRun() override;

 private:
  std::vector<std::string> file_ids_;
  std::map<std::string, bool> results_;
  bool release_;
};

class DfsReleaseFileTask : public DfsDeleteFileTask {
 public:
  DfsReleaseFileTask(Params params, std::vector<std::string> file_ids)
      : DfsDeleteFileTask(std::move(params), std::move(file_ids), true) {}
};

// Does nothing and never reports.
class DfsProductStatusTask : public DfsSendTask {
 public:
  using DfsSendTask::DfsSendTask;
};

}  // namespace dfs

#endif  // DFS_TASK_DFS_TASK_H_
