/*
 * Keeps the file-service client's task map, its server, proxy and timing settings, and the workers
 * that tasks run on. Post maps a task under its id and hands it to the first worker or to an
 * upload or download worker made on demand; the task leaves through Unregister when it ends. lock_
 * guards the map and settings, threads_lock_ the workers, and Post reaches a worker only after
 * Init.
 */
#include "dfs/task/dfs_task_manager.h"

#include <utility>
#include <vector>

#include "dfs/task/dfs_task.h"

namespace dfs {

DfsTaskManager::~DfsTaskManager() { StopThreads(); }

void DfsTaskManager::StopThreads() {
  {
    // A running transfer stops at its next test instead of holding up the
    // join (log-out, re-initialisation) until it ends.
    qbase::AutoLock guard(lock_);
    for (auto& entry : tasks_) entry.second->Cancel();
  }
  // The workers are moved out under threads_lock_ and destroyed only after it is released, so a
  // task ending during the join can still take lock_ in Unregister or the getters. A Post made
  // meanwhile finds no first worker and drops its task.
  std::unique_ptr<DfsThread> first, upload, download;
  {
    qbase::AutoLock guard(threads_lock_);
    first = std::move(first_thread_);
    upload = std::move(upload_thread_);
    download = std::move(download_thread_);
  }
  // Destroying a worker stops it; tasks left unrun leave the map as they go.
  first.reset();
  upload.reset();
  download.reset();
}

void DfsTaskManager::Init() {
  // The old workers are joined before the map is emptied, so no task from the old map is still
  // running when it is cleared.
  StopThreads();
  {
    qbase::AutoLock guard(lock_);
    tasks_.clear();
    cancelled_.clear();
    server_ = std::make_unique<DfsServerInfo>();
  }
  auto thread = std::make_unique<DfsThread>();
  thread->Start();
  qbase::AutoLock guard(threads_lock_);
  first_thread_ = std::move(thread);
}

void DfsTaskManager::SetServer(const std::string& upload_host, uint16_t port,
                               const std::string& download_host) {
  qbase::AutoLock guard(lock_);
  if (!server_) return;
  if (!download_host.empty()) server_->download_host = download_host;
  if (!upload_host.empty()) server_->upload_host = upload_host;
  server_->port = port;
}

void DfsTaskManager::SetProxy(const ProxyInfo& proxy) {
  qbase::AutoLock guard(lock_);
  proxy_ = proxy;
}

bool DfsTaskManager::GetServer(DfsServerInfo* server) const {
  qbase::AutoLock guard(lock_);
  if (!server_) return false;
  *server = *server_;
  return true;
}

void DfsTaskManager::SetDownloadStallSeconds(int seconds) {
  qbase::AutoLock guard(lock_);
  stall_seconds_ = seconds;
}

int DfsTaskManager::GetDownloadStallSeconds() const {
  qbase::AutoLock guard(lock_);
  return stall_seconds_;
}

void DfsTaskManager::SetRehashVerifySeconds(int seconds) {
  qbase::AutoLock guard(lock_);
  rehash_seconds_ = seconds;
}

int DfsTaskManager::GetRehashVerifySeconds() const {
  qbase::AutoLock guard(lock_);
  return rehash_seconds_;
}

ProxyInfo DfsTaskManager::GetProxy() const {
  qbase::AutoLock guard(lock_);
  return proxy_;
}

bool DfsTaskManager::Post(DfsTask* task, bool upload, bool download) {
  // This reference keeps the task alive through posting and the Release below, even if a worker
  // runs it to the end at once.
  task->AddRef();  // held until posted or dropped
  {
    qbase::AutoLock guard(lock_);
    tasks_[task->task_id()] = task;
  }
  // For example, an upload of file type 5 goes to upload_thread_, while an upload of type 3 or a
  // request with neither flag goes to the first worker.
  const bool own_thread = (upload || download) && task->file_type() != 0 && task->file_type() != 3;
  bool posted = false;
  {
    qbase::AutoLock guard(threads_lock_);
    DfsThread* thread = first_thread_.get();
    // An extra worker is made only while the first one exists, so none is started before Init or
    // after StopThreads.
    if (own_thread && first_thread_) {
      std::unique_ptr<DfsThread>& slot = upload ? upload_thread_ : download_thread_;
      if (!slot) {
        slot = std::make_unique<DfsThread>();
        slot->Start();
      }
      thread = slot.get();
    }
    if (thread && thread->IsRunning()) {
      thread->message_loop()->PostTask(task);
      posted = true;
    }
  }
  task->Release();  // unposted: destroyed here, leaving the map
  return posted;
}

void DfsTaskManager::CancelTask(const std::string& task_id) {
  qbase::AutoLock guard(lock_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return;
  // Holding lock_ while OnTaskCanceled runs keeps Unregister from dropping the task before it has
  // moved into cancelled_.
  if (it->second->callback()) it->second->callback()->OnTaskCanceled(task_id);
  it->second->Cancel();
  cancelled_.insert(it->second);
  tasks_.erase(it);
}

void DfsTaskManager::CancelCallbackTasks(IDfsCallback* callback) {
  {
    qbase::AutoLock guard(lock_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second->callback() == callback) {
        it->second->Cancel();
        it->second->Detach();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    // CancelTask already cleared the flag of the tasks in cancelled_, so only the detach is left
    // to do.
    for (auto it = cancelled_.begin(); it != cancelled_.end();) {
      if ((*it)->callback() == callback) {
        (*it)->Detach();
        it = cancelled_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A report that began before the detach ends before we return; later ones
  // see the mark and call nothing. Taken after the map lock is released, as
  // a report may itself cancel.
  std::lock_guard<std::recursive_mutex> wait(callback_gate_);
}

void DfsTaskManager::Unregister(const std::string& task_id, const DfsTask* task) {
  qbase::AutoLock guard(lock_);
  auto it = tasks_.find(task_id);
  // The pointer check leaves a later task posted under the same id in the map. Removing the task
  // from cancelled_ means CancelCallbackTasks no longer has to reach it.
  if (it != tasks_.end() && it->second == task) tasks_.erase(it);
  cancelled_.erase(const_cast<DfsTask*>(task));
}

size_t DfsTaskManager::TaskCount() const {
  qbase::AutoLock guard(lock_);
  return tasks_.size();
}

}  // namespace dfs
