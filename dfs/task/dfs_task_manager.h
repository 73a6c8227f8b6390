// The file-service client's worker threads, settings and task map.
#ifndef DFS_TASK_DFS_TASK_MANAGER_H_
#define DFS_TASK_DFS_TASK_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/framework/framework_thread.h"
#include "base/framework/lock.h"
#include "dfs/net/proxy_info.h"

namespace dfs {

class DfsTask;
class IDfsCallback;

// A worker of the file-service client.
class DfsThread : public qbase::FrameworkThread {
 public:
  DfsThread() : qbase::FrameworkThread("dfs_task_thread") {}
  ~DfsThread() override { Stop(); }
};

struct DfsServerInfo {
  uint16_t port = 443;
  std::string upload_host;
  std::string download_host;
  std::string address;  // never set: the verify's "ip" stays empty
};

// Threads: every method may be called from any thread except a worker's
// own (Init and the destructor join the workers). Tasks call Unregister and
// the getters on their worker.
class DfsTaskManager {
 public:
  DfsTaskManager() = default;
  ~DfsTaskManager();
  DfsTaskManager(const DfsTaskManager&) = delete;
  DfsTaskManager& operator=(const DfsTaskManager&) = delete;

  // Stops any workers (cancelling the tasks still mapped), empties the task map, creates the server settings
  // (port 443, no hosts) and starts the first worker.
  void Init();
  // Non-empty hosts replace the stored ones; the port is always stored.
  // Nothing happens before Init.
  void SetServer(const std::string& upload_host, uint16_t port, const std::string& download_host);
  void SetProxy(const ProxyInfo& proxy);

  // Copies of the settings; false when Init has not run.
  bool GetServer(DfsServerInfo* server) const;
  // A download stops when under 1 byte/s arrived for this long (30 s).
  void SetDownloadStallSeconds(int seconds);
  int GetDownloadStallSeconds() const;
  // An upload whose hashing took this long verifies again on a fresh
  // connection before it goes on (21 s).
  void SetRehashVerifySeconds(int seconds);
  int GetRehashVerifySeconds() const;
  ProxyInfo GetProxy() const;

  // Registers |task| (the caller's reference is taken over by the loop) and
  // posts it: uploads (|upload|) and downloads (|download|) of file types
  // other than 0 and 3 go to their own worker, created on first use; all
  // else to the first worker. False (task released) when no worker runs.
  bool Post(DfsTask* task, bool upload, bool download);

  // Under the lock: the task's callback gets OnTaskCanceled, its continue
  // flag is cleared and it leaves the map. Unknown ids do nothing.
  void CancelTask(const std::string& task_id);
  // Clears and drops every task reporting to |callback|, calling nothing.
  // Once it returns none of them calls |callback| again (it waits for a
  // report in progress), so the owner may destroy the object.
  void CancelCallbackTasks(IDfsCallback* callback);

  // Held by a task around each report to its callback (see
  // CancelCallbackTasks). Recursive: a callback may call back in.
  std::recursive_mutex& callback_gate() { return callback_gate_; }
  // Drops |task_id| when it maps to |task|.
  void Unregister(const std::string& task_id, const DfsTask* task);
  size_t TaskCount() const;

 private:
  void StopThreads();

  mutable qbase::Lock lock_;  // the task map and the settings
  std::map<std::string, DfsTask*> tasks_;
  // Tasks CancelTask took out of the map that have not ended yet: their
  // final report is still to come, so CancelCallbackTasks must reach them.
  std::set<DfsTask*> cancelled_;
  std::unique_ptr<DfsServerInfo> server_;
  ProxyInfo proxy_;
  int stall_seconds_ = 30;
  int rehash_seconds_ = 21;
  std::recursive_mutex callback_gate_;

  qbase::Lock threads_lock_;
  std::unique_ptr<DfsThread> first_thread_;
  std::unique_ptr<DfsThread> upload_thread_;
  std::unique_ptr<DfsThread> download_thread_;
};

}  // namespace dfs

#endif  // DFS_TASK_DFS_TASK_MANAGER_H_
