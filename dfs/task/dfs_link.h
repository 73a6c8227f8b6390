// The file-service client's facade: one per process. It keeps the account
// and server settings, turns each request into a task with a fresh id and
// posts it to a "dfs_task_thread" worker; results come through
// dfs::IDfsCallback (dfs/task/dfs_callback.h).
//
//   dfs::DfsLink* link = dfs::DfsLink::GetInstance();
//   link->Init(user, password_md5);
//   link->SetServer("files.example.com", 443, "dl.example.com");
//   std::string id;
//   link->SendFile(&id, 7, "/home/a/report.pdf", "", &callback);
//
// Threads: GetInstance and ReleaseInstance at log-in and log-out (never
// from a worker). Settings, requests and cancels may come from any thread
// but a worker's; Init also joins the workers.
#ifndef DFS_TASK_DFS_LINK_H_
#define DFS_TASK_DFS_LINK_H_

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "dfs/task/dfs_callback.h"
#include "dfs/task/dfs_task_manager.h"

namespace dfs {

class DfsTask;

class IDfsLink {
 public:
  virtual ~IDfsLink() = default;
  virtual void Init(const std::string& user, const std::string& password) = 0;
  virtual void SetUser(const std::string& user) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetPassword(const std::string& password) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetServer(const std::string& upload_host, uint16_t port,
                         const std::string& download_host) = 0;
  virtual void SetProxy(const std::string& type, const std::string& host, uint16_t port,
                        const std::string& user, const std::string& password) = 0;
  virtual int32_t CancelTask(const std::string& task_id) = 0;
  virtual int32_t CancelCallbackTasks(IDfsCallback* callback) = 0;
  virtual int32_t SendFile(std::string* task_id, uint32_t file_type, const std::string& local_path,
                           const std::string& group_id, IDfsCallback* callback) = 0;
  virtual int32_t ReceiveFile(const std::string& md5, std::string* task_id, uint32_t file_type,
                              const std::string& file_id, const std::string& local_path,
                              const std::string& group_id, IDfsCallback* callback) = 0;
  virtual int32_t ListFiles(std::string* task_id, uint32_t file_type, const std::string& group_id,
                            IDfsCallback* callback) = 0;
  virtual int32_t GetFileInfo(std::string* task_id, uint32_t file_type,
                              const std::string& group_id, const std::string& file_id,
                              IDfsCallback* callback) = 0;
  virtual int32_t DeleteFiles(std::string* task_id, uint32_t file_type,
                              const std::string& group_id, const std::list<std::string>& file_ids,
                              IDfsCallback* callback) = 0;
  virtual int32_t ReleaseFiles(std::string* task_id, uint32_t file_type,
                               const std::string& group_id,
                               const std::list<std::string>& file_ids, IDfsCallback* callback) = 0;
  virtual int32_t GetProductStatus(std::string* task_id, uint32_t file_type,
                                   const std::string& group_id, IDfsCallback* callback) = 0;
};

class DfsLink : public IDfsLink {
 public:
  static DfsLink* GetInstance();
  static void ReleaseInstance();

  DfsLink();
  ~DfsLink() override;
  DfsLink(const DfsLink&) = delete;
  DfsLink& operator=(const DfsLink&) = delete;

  void Init(const std::string& user, const std::string& password) override;
  void SetUser(const std::string& user) override;
  std::string GetUser() override;
  void SetPassword(const std::string& password) override;
  std::string GetPassword() override;
  void SetServer(const std::string& upload_host, uint16_t port,
                 const std::string& download_host) override;
  // "null" keeps every proxy setting; "http11", "socks4", "socks5" set the
  // type, any other name keeps it; all names but "null" store the rest.
  void SetProxy(const std::string& type, const std::string& host, uint16_t port,
                const std::string& user, const std::string& password) override;
  int32_t CancelTask(const std::string& task_id) override;
  int32_t CancelCallbackTasks(IDfsCallback* callback) override;
  // 1 for types 1 and 2 without a group id.
  int32_t SendFile(std::string* task_id, uint32_t file_type, const std::string& local_path,
                   const std::string& group_id, IDfsCallback* callback) override;
  // 36 without a local path; else OnGenerateMD5(id, 100, md5) on this
  // thread before the task is posted.
  int32_t ReceiveFile(const std::string& md5, std::string* task_id, uint32_t file_type,
                      const std::string& file_id, const std::string& local_path,
                      const std::string& group_id, IDfsCallback* callback) override;
  int32_t ListFiles(std::string* task_id, uint32_t file_type, const std::string& group_id,
                    IDfsCallback* callback) override;
  // 36 without a group id or a file id.
  int32_t GetFileInfo(std::string* task_id, uint32_t file_type, const std::string& group_id,
                      const std::string& file_id, IDfsCallback* callback) override;
  // 36 for an empty list, or types 1 and 2 without a group id.
  int32_t DeleteFiles(std::string* task_id, uint32_t file_type, const std::string& group_id,
                      const std::list<std::string>& file_ids, IDfsCallback* callback) override;
  int32_t ReleaseFiles(std::string* task_id, uint32_t file_type, const std::string& group_id,
                       const std::list<std::string>& file_ids, IDfsCallback* callback) override;
  // 0xFEFEFEFE without a group id.
  int32_t GetProductStatus(std::string* task_id, uint32_t file_type, const std::string& group_id,
                           IDfsCallback* callback) override;

  DfsTaskManager* manager() { return manager_.get(); }

 private:
  // A fresh id and the facade's account for a task of |file_type|.
  void FillParams(std::string* task_id, uint32_t file_type, const std::string& group_id,
                  IDfsCallback* callback, void* params);

  std::mutex account_lock_;
  std::string user_;
  std::string password_;
  std::unique_ptr<DfsTaskManager> manager_;
};

// The next task id ("1", "2", ...), unique for the process.
std::string NextDfsTaskId();

}  // namespace dfs

#endif  // DFS_TASK_DFS_LINK_H_
