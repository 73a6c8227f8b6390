/*
 * Implements the process-wide file-service facade: a lazily created singleton, account fields
 * guarded by a mutex, and one method per request. Each request method checks its arguments, fills
 * DfsTask::Params through FillParams and posts a new task to the owned DfsTaskManager. Rejections
 * return a code before any id is drawn or any task is posted; accepted requests return 0 and
 * report later through the callback. Task ids come from one atomic counter shared by every request
 * kind, so they rise by one per accepted request.
 */
#include "dfs/task/dfs_link.h"

#include <atomic>
#include <vector>

#include "dfs/task/dfs_task.h"

namespace dfs {

namespace {

// Starts at 1; fetch_add hands each caller a distinct value without a lock, so three concurrent
// requests get "1", "2" and "3" in some order.
std::atomic<int64_t> g_next_task_id{1};
std::mutex g_instance_lock;
DfsLink* g_instance = nullptr;

// Types 1 and 2 are the ones whose uploads, deletes and releases demand a group id.
bool IsGroupType(uint32_t file_type) { return file_type == 1 || file_type == 2; }

}  // namespace

std::string NextDfsTaskId() { return std::to_string(g_next_task_id.fetch_add(1)); }

DfsLink* DfsLink::GetInstance() {
  std::lock_guard<std::mutex> guard(g_instance_lock);
  // Created under the lock so two first callers cannot build two instances; it lives until
  // ReleaseInstance.
  if (!g_instance) g_instance = new DfsLink;
  return g_instance;
}

void DfsLink::ReleaseInstance() {
  DfsLink* link;
  {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    // The pointer is cleared under the lock but deleted outside it, so the destructor, which
    // destroys the task manager, never runs with g_instance_lock held, and a concurrent
    // GetInstance builds a new instance rather than returning the one being deleted.
    link = g_instance;
    g_instance = nullptr;
  }
  delete link;
}

DfsLink::DfsLink() : manager_(std::make_unique<DfsTaskManager>()) {}
DfsLink::~DfsLink() = default;

void DfsLink::Init(const std::string& user, const std::string& password) {
  // The account is stored before manager_->Init(), so tasks posted afterwards pick up the new
  // account in FillParams.
  SetUser(user);
  SetPassword(password);
  manager_->Init();
}

void DfsLink::SetUser(const std::string& user) {
  std::lock_guard<std::mutex> guard(account_lock_);
  user_ = user;
}

std::string DfsLink::GetUser() {
  std::lock_guard<std::mutex> guard(account_lock_);
  return user_;
}

void DfsLink::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> guard(account_lock_);
  password_ = password;
}

std::string DfsLink::GetPassword() {
  std::lock_guard<std::mutex> guard(account_lock_);
  return password_;
}

void DfsLink::SetServer(const std::string& upload_host, uint16_t port,
                        const std::string& download_host) {
  manager_->SetServer(upload_host, port, download_host);
}

void DfsLink::SetProxy(const std::string& type, const std::string& host, uint16_t port,
                       const std::string& user, const std::string& password) {
  if (type == "null") return;
  ProxyInfo proxy = manager_->GetProxy();
  if (type == "http11") proxy.type_ = kDfsProxyHttp;
  else if (type == "socks4") proxy.type_ = kDfsProxySocks4;
  else if (type == "socks5") proxy.type_ = kDfsProxySocks5;
  proxy.host_ = host;
  proxy.port_ = port;
  proxy.user_ = user;
  proxy.password_ = password;
  manager_->SetProxy(proxy);
}

int32_t DfsLink::CancelTask(const std::string& task_id) {
  // Returns 0 whether or not the id names a live task.
  manager_->CancelTask(task_id);
  return 0;
}

int32_t DfsLink::CancelCallbackTasks(IDfsCallback* callback) {
  manager_->CancelCallbackTasks(callback);
  return 0;
}

void DfsLink::FillParams(std::string* task_id, uint32_t file_type, const std::string& group_id,
                         IDfsCallback* callback, void* out) {
  // The caller passes a DfsTask::Params; the cast relies on that.
  DfsTask::Params& params = *static_cast<DfsTask::Params*>(out);
  params.task_id = NextDfsTaskId();
  // The id is written back before the task is posted, so the caller already holds it when any
  // callback for it arrives.
  if (task_id) *task_id = params.task_id;
  {
    // User and password are copied together under one lock, so a racing SetUser or SetPassword can
    // never pair one account's user with another's password in a task.
    std::lock_guard<std::mutex> guard(account_lock_);
    params.user = user_;
    params.password = password_;
  }
  params.group_id = group_id;
  params.file_type = file_type;
  params.callback = callback;
  params.manager = manager_.get();
}

int32_t DfsLink::SendFile(std::string* task_id, uint32_t file_type, const std::string& local_path,
                          const std::string& group_id, IDfsCallback* callback) {
  // Returns 1 here, not kDfsRefused; no id is drawn, so *task_id is left unchanged.
  if (group_id.empty() && IsGroupType(file_type)) return 1;
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  // The task is allocated here and handed to the manager by Post; uploads are the only requests
  // posted with the first flag true, and downloads the only ones with the second.
  manager_->Post(new DfsSendFileTask(std::move(params), local_path), true, false);
  return 0;
}

int32_t DfsLink::ReceiveFile(const std::string& md5, std::string* task_id, uint32_t file_type,
                             const std::string& file_id, const std::string& local_path,
                             const std::string& group_id, IDfsCallback* callback) {
  if (local_path.empty()) return kDfsRefused;
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  // The caller's md5 is echoed at 100 percent on this thread, before the task exists, so for this
  // id it comes ahead of every worker report; a null callback skips it.
  if (callback) callback->OnGenerateMD5(params.task_id, 100, md5);
  manager_->Post(new DfsReceiveTask(std::move(params), file_id, local_path, md5), false, true);
  return 0;
}

int32_t DfsLink::ListFiles(std::string* task_id, uint32_t file_type, const std::string& group_id,
                           IDfsCallback* callback) {
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  // ListFiles and GetFileInfo post the same task kind; the list is the one with an empty file id,
  // which GetFileInfo refuses.
  manager_->Post(new DfsGetFileInfoTask(std::move(params), ""), false, false);
  return 0;
}

int32_t DfsLink::GetFileInfo(std::string* task_id, uint32_t file_type,
                             const std::string& group_id, const std::string& file_id,
                             IDfsCallback* callback) {
  // Unlike uploads and deletes, both ids are required for every file type.
  if (group_id.empty() || file_id.empty()) return kDfsRefused;
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  manager_->Post(new DfsGetFileInfoTask(std::move(params), file_id), false, false);
  return 0;
}

int32_t DfsLink::DeleteFiles(std::string* task_id, uint32_t file_type, const std::string& group_id,
                             const std::list<std::string>& file_ids, IDfsCallback* callback) {
  // The list is copied into a vector for the task, in its given order and with any duplicates
  // kept.
  if ((group_id.empty() && IsGroupType(file_type)) || file_ids.empty()) return kDfsRefused;
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  manager_->Post(new DfsDeleteFileTask(std::move(params),
                                       std::vector<std::string>(file_ids.begin(), file_ids.end())),
                 false, false);
  return 0;
}

int32_t DfsLink::ReleaseFiles(std::string* task_id, uint32_t file_type,
                              const std::string& group_id, const std::list<std::string>& file_ids,
                              IDfsCallback* callback) {
  if ((group_id.empty() && IsGroupType(file_type)) || file_ids.empty()) return kDfsRefused;
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  manager_->Post(new DfsReleaseFileTask(std::move(params),
                                        std::vector<std::string>(file_ids.begin(), file_ids.end())),
                 false, false);
  return 0;
}

int32_t DfsLink::GetProductStatus(std::string* task_id, uint32_t file_type,
                                  const std::string& group_id, IDfsCallback* callback) {
  // kDfsFailed cast to int32_t is negative: 0xFEFEFEFE, which is 4,278,124,286, becomes
  // -16,843,010.
  if (group_id.empty()) return static_cast<int32_t>(kDfsFailed);
  DfsTask::Params params;
  FillParams(task_id, file_type, group_id, callback, &params);
  manager_->Post(new DfsProductStatusTask(std::move(params)), false, false);
  return 0;
}

}  // namespace dfs
