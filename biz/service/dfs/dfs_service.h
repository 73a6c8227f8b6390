// The file service (id 1052): the file-service client (dfs/task) for the
// rest of the program after log-in. It sets up the process-wide facade
// dfs::DfsLink with the account and the server settings, forwards uploads,
// downloads, deletes, releases and cancels to it, keeps the per-user cache
// from an MD5 to a local file ("dfs.db" in the data folder, enciphered with
// the user key of service 22) and two lists of chat pictures in flight.
//
//   auto* dfs = GetService<IDfsService>();
//   std::string id;
//   dfs->SendFile(&id, 7, "/home/a/report.pdf", "", &callback);
//
// Without a user key (or a data folder) "dfs.db" is not opened: the cache
// then lives in memory for the session and nothing is written in the clear.
// The database file is private (0600).
//
// Threads: OnInit and OnUninit run where the core object registers and
// releases its services; "dfs.db" opens on a thread of OnInit's own, which
// OnUninit waits for. Every other method may be called from any thread
// (the front end's and the core thread); the cache and the database are
// guarded by one lock, the two lists by another. Transfer callbacks come on
// the file service's workers ("dfs_task_thread"), see dfs/task/dfs_callback.h.
// The core object owns the service; it sends and receives no link frames.
#ifndef BIZ_SERVICE_DFS_DFS_SERVICE_H_
#define BIZ_SERVICE_DFS_DFS_SERVICE_H_

#include <cstdint>
#include <list>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite_db.h"
#include "base/framework/lock.h"
#include "biz/core/service.h"
#include "dfs/task/dfs_callback.h"

namespace dfs {
class DfsLink;
}

// One row of the MD5 cache.
struct Md5FileInfo {
  std::string md5;  // lower-case hex
  std::string file_path;
};

// A chat picture in flight.
struct TransFileInfo {
  int64_t serial_id = 0;  // serial of the chat message carrying the picture
  std::string md5;
  std::string file_path;
  std::string task_id;  // of its transfer
};

// Where the file service's two servers are.
struct DfsServerSettings {
  std::string upload_host = "dfs.zem.example.net";        // the XML protocol
  uint16_t port = 443;
  std::string download_host = "dfsdl.zem.example.net";    // HTTP downloads ("host[:port]")
};

// The statements on "dfs.db", as the file has always been written.
inline constexpr char kDfsDbName[] = "dfs.db";
inline constexpr char kDfsCreateTableSql[] =
    "CREATE TABLE IF NOT EXISTS dfsdb(serial INTEGER PRIMARY KEY,  md5 TEXT, file_path TEXT);";
inline constexpr char kDfsCreateIndexSql[] = "CREATE UNIQUE INDEX dfsMD5index ON dfsdb(md5);";
inline constexpr char kDfsSelectSql[] = "SELECT * FROM dfsdb";
inline constexpr char kDfsReplaceSql[] =
    "REPLACE INTO dfsdb(serial,md5, file_path) VALUES (NULL,?, ?);";
inline constexpr char kDfsDeleteSql[] = "DELETE FROM dfsdb WHERE md5 = ? AND file_path = ?;";

class IDfsService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceDfs;

  IDfsService() : IService(kServiceId) {}

  // The cached path of |md5| (the file system is not asked): true and |out|
  // filled, or false.
  virtual bool GetFileByMd5(const std::string& md5, Md5FileInfo* out) = 0;
  // Inserts or replaces the entry in the cache and stores its row in
  // "dfs.db" (a store that fails is not reported). Always true.
  virtual bool SaveMd5File(const Md5FileInfo& info) = 0;
  // Erases the entry of |info.md5| from the cache and "dfs.db" when it
  // still names |info.file_path| (a later entry for the MD5 is kept): true
  // when one was erased.
  virtual bool RemoveMd5File(const Md5FileInfo& info) { (void)info; return false; }

  // The facade's requests and immediate codes (0 posted; 1, 36 or
  // 0xFEFEFEFE refused), see dfs/task/dfs_link.h.
  virtual int32_t SendFile(std::string* task_id, uint32_t file_type, const std::string& local_path,
                           const std::string& group_id, dfs::IDfsCallback* callback) = 0;
  virtual int32_t ReceiveFile(const std::string& md5, std::string* task_id, uint32_t file_type,
                              const std::string& file_id, const std::string& local_path,
                              const std::string& group_id, dfs::IDfsCallback* callback) = 0;
  // Delete or release the one file |file_id|.
  virtual int32_t DeleteFile(std::string* task_id, uint32_t file_type, const std::string& file_id,
                             const std::string& group_id, dfs::IDfsCallback* callback) = 0;
  virtual int32_t ReleaseFile(std::string* task_id, uint32_t file_type,
                              const std::string& file_id, const std::string& group_id,
                              dfs::IDfsCallback* callback) = 0;
  virtual int32_t CancelTask(const std::string& task_id) = 0;
  // Cancels every task reporting to |callback|; once it returns, none of
  // them calls |callback| again, so its owner may destroy it.
  virtual int32_t CancelCallbackTasks(dfs::IDfsCallback* callback) = 0;

  // The in-flight lists: |is_send| picks the send list, else the receive
  // list.
  // The first entry with |serial_id| and |md5| copied to |out|; false: none.
  virtual bool FindTransFileInfo(int64_t serial_id, const std::string& md5, bool is_send,
                                 TransFileInfo* out) = 0;
  // The first entry with |task_id| appended to |out|; false for an empty id
  // or none.
  virtual bool QueryTransFileInfo(const std::string& task_id, bool is_send,
                                  std::vector<TransFileInfo>* out) = 0;
  // Appends |info| unless its serial id and md5 are already listed. True.
  virtual bool AddTransFileInfo(const TransFileInfo& info, bool is_send) = 0;
  // Every entry with |md5| gets the task id and path; true when any did.
  virtual bool UpdateTransFileInfo(const std::string& md5, const std::string& task_id,
                                   const std::string& file_path, bool is_send) = 0;
  // Erases the first entry with |serial_id| and |md5|; false: none.
  virtual bool RemoveTransFileInfo(int64_t serial_id, const std::string& md5, bool is_send) = 0;

  // The servers the facade is given (before or after registration).
  virtual void SetServerSettings(const DfsServerSettings& settings) = 0;
  virtual DfsServerSettings GetServerSettings() = 0;
};

class DfsService : public IDfsService {
 public:
  DfsService();

  // IService
  // Sets up the facade (account, servers) and starts opening "dfs.db" with
  // the user key on a thread of its own, which loads the cache; every use
  // of the cache waits for that. True when the open started (a user key and
  // a data folder are set); the registry does not act on it.
  bool OnInit() override;
  // Releases the facade (its workers stop, running tasks are cancelled),
  // closes the database and empties the cache and the lists.
  void OnUninit() override;

  // IDfsService
  bool GetFileByMd5(const std::string& md5, Md5FileInfo* out) override;
  bool SaveMd5File(const Md5FileInfo& info) override;
  bool RemoveMd5File(const Md5FileInfo& info) override;
  int32_t SendFile(std::string* task_id, uint32_t file_type, const std::string& local_path,
                   const std::string& group_id, dfs::IDfsCallback* callback) override;
  int32_t ReceiveFile(const std::string& md5, std::string* task_id, uint32_t file_type,
                      const std::string& file_id, const std::string& local_path,
                      const std::string& group_id, dfs::IDfsCallback* callback) override;
  int32_t DeleteFile(std::string* task_id, uint32_t file_type, const std::string& file_id,
                     const std::string& group_id, dfs::IDfsCallback* callback) override;
  int32_t ReleaseFile(std::string* task_id, uint32_t file_type, const std::string& file_id,
                      const std::string& group_id, dfs::IDfsCallback* callback) override;
  int32_t CancelTask(const std::string& task_id) override;
  int32_t CancelCallbackTasks(dfs::IDfsCallback* callback) override;
  bool FindTransFileInfo(int64_t serial_id, const std::string& md5, bool is_send,
                         TransFileInfo* out) override;
  bool QueryTransFileInfo(const std::string& task_id, bool is_send,
                          std::vector<TransFileInfo>* out) override;
  bool AddTransFileInfo(const TransFileInfo& info, bool is_send) override;
  bool UpdateTransFileInfo(const std::string& md5, const std::string& task_id,
                           const std::string& file_path, bool is_send) override;
  bool RemoveTransFileInfo(int64_t serial_id, const std::string& md5, bool is_send) override;
  void SetServerSettings(const DfsServerSettings& settings) override;
  DfsServerSettings GetServerSettings() override;

  // Tests: whether "dfs.db" is open (once the open has ended).
  bool IsDatabaseOpen();
  // Waits for the open OnInit started; true when the file opened and its
  // index was made then (so false on every start after the first).
  bool WaitForDatabase();

 private:
  ~DfsService() override;

  // Under db_lock_: every row of the table into the cache.
  void LoadCache();
  std::list<TransFileInfo>& List(bool is_send) { return is_send ? send_list_ : receive_list_; }

  // Forwarding holds it shared while it uses link_; OnUninit takes it alone
  // to clear link_ before the facade goes.
  std::shared_mutex link_lock_;
  dfs::DfsLink* link_ = nullptr;  // the process-wide instance; not owned
  DfsServerSettings settings_;

  qbase::Lock db_lock_;  // db_, cache_ and made_index_
  std::thread open_thread_;  // OnInit's open of the file
  bool made_index_ = false;
  qdb::SQLiteDB db_;
  std::map<std::string, Md5FileInfo> cache_;

  qbase::Lock list_lock_;
  std::list<TransFileInfo> receive_list_;
  std::list<TransFileInfo> send_list_;
};

#endif  // BIZ_SERVICE_DFS_DFS_SERVICE_H_
