/*
 * Forwards file-transfer requests to the process-wide dfs::DfsLink, keeps an MD5-to-path cache
 * mirrored in an SQLite file, and keeps two in-flight lists of TransFileInfo. OnInit sets up the
 * link under link_lock_ and starts a thread that opens and loads the database while holding
 * db_lock_. Every cache method takes db_lock_ and so waits for that load. Forwarders hold
 * link_lock_ shared and refuse when link_ is null; OnUninit sets it null under the exclusive lock
 * before releasing the facade. The lists have their own list_lock_, separate from the cache.
 */
#include "biz/service/dfs/dfs_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/service/uconf/uconf_service.h"
#include "dfs/task/dfs_link.h"

namespace {

// Creates |path| private (0600) when missing and makes an existing file
// private, so SQLite (which gives its journal the database's mode) never
// writes the cache world-readable. False when the path is not a plain file
// we can open (a symbolic link is refused).
bool MakePrivateFile(const std::string& path) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link. The 0600 given
  // with O_CREAT applies only to a new file, hence the fchmod below for an existing one.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZLOG(qbase::kLogWarning, "dfs.db cannot be created, errno %d", errno);
    return false;
  }
  struct stat st;
  // Anything but a regular file is refused, and the mode is forced to 0600 even on a file that
  // already exists.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

DfsService::DfsService() = default;
// Waits for a still-running open, so the thread never touches a destroyed object.
DfsService::~DfsService() {
  if (open_thread_.joinable()) open_thread_.join();
}

bool DfsService::OnInit() {
  IVela* vela = GetVela();
  if (!vela) return false;
  {
    // link_ is set under the exclusive lock so no forwarder sees it half set up. The stored
    // settings_ reach the facade here, including settings given before registration.
    std::unique_lock<std::shared_mutex> guard(link_lock_);
    link_ = dfs::DfsLink::GetInstance();
    link_->Init(vela->GetUser(), vela->GetPassword());
    link_->SetServer(settings_.upload_host, settings_.port, settings_.download_host);
  }

  auto* uconf = vela->GetService<IUConfService>();
  // When the user-key service is missing, the key stays empty and the in-memory path below is
  // taken.
  std::string key = uconf ? uconf->GetUserKey() : std::string();
  const std::string dir = vela->GetDataDir();
  if (key.empty() || dir.empty()) {
    // Without a key the file would be written in the clear: the cache stays
    // in memory for this session.
    ZLOG(qbase::kLogWarning, "dfs.db not opened (%s): the file cache lives in memory only",
         key.empty() ? "no user key" : "no data folder");
    // Wipes the key's bytes before the copy goes out of scope.
    std::fill(key.begin(), key.end(), '\0');
    return false;
  }
  // The key derivation and the first read take tens of milliseconds (more
  // on a busy machine), and OnInit runs on the front end's thread: the
  // file opens on a thread of its own, which holds db_lock_ from before
  // OnInit returns until the cache is loaded, so every use of the cache
  // waits for it.
  if (open_thread_.joinable()) open_thread_.join();
  // The promise is fulfilled only once the thread holds db_lock_. Waiting on it below guarantees
  // that no cache call made after OnInit returns can take the lock before the load.
  std::promise<void> locked;
  std::future<void> taken = locked.get_future();
  open_thread_ = std::thread([this, path = dir + "/" + kDfsDbName, key = std::move(key),
                              locked = std::move(locked)]() mutable {
    qbase::AutoLock guard(db_lock_);
    locked.set_value();
    // The database is opened only after MakePrivateFile succeeds. The key copy is wiped whether or
    // not it opened.
    const bool opened = MakePrivateFile(path) && db_.Open(path.c_str(), qdb::kSQLiteOpenFlags, key);
    std::fill(key.begin(), key.end(), '\0');
    if (!opened) {
      ZLOG(qbase::kLogWarning, "dfs.db cannot be opened: the file cache lives in memory only");
      // A failed open leaves db_ closed, so SaveMd5File and RemoveMd5File work on the cache alone.
      made_index_ = false;
      return;
    }
    // The cache loads only when the table statement succeeds. The index statement runs either way,
    // and made_index_ records whether it succeeded.
    if (db_.Exec(kDfsCreateTableSql) == SQLITE_OK) LoadCache();
    made_index_ = db_.Exec(kDfsCreateIndexSql) == SQLITE_OK;
  });
  taken.wait();
  return true;
}

bool DfsService::WaitForDatabase() {
  // Taking db_lock_ blocks until the open thread releases it.
  qbase::AutoLock guard(db_lock_);
  return db_.IsOpen() && made_index_;
}

void DfsService::LoadCache() {
  qdb::SQLiteStatement select;
  if (db_.Compile(select, kDfsSelectSql) != SQLITE_OK) return;
  while (select.Step() == SQLITE_ROW) {
    Md5FileInfo info;
    // Column 0 is the serial; columns 1 and 2 hold the md5 and the path. A null column leaves its
    // field empty.
    if (const char* md5 = select.ColumnText(1)) info.md5 = md5;
    if (const char* path = select.ColumnText(2)) info.file_path = path;
    cache_.emplace(info.md5, info);  // an md5 already there keeps its entry
  }
}

void DfsService::OnUninit() {
  // The open thread must finish before db_ is closed below.
  if (open_thread_.joinable()) open_thread_.join();
  {
    // Clearing link_ under the exclusive lock waits out forwarders in flight, so none of them
    // calls the facade after ReleaseInstance.
    std::unique_lock<std::shared_mutex> guard(link_lock_);
    link_ = nullptr;
  }
  dfs::DfsLink::ReleaseInstance();
  {
    qbase::AutoLock guard(db_lock_);
    db_.Close();
    cache_.clear();
  }
  qbase::AutoLock guard(list_lock_);
  receive_list_.clear();
  send_list_.clear();
}

bool DfsService::IsDatabaseOpen() {
  qbase::AutoLock guard(db_lock_);
  return db_.IsOpen();
}

bool DfsService::GetFileByMd5(const std::string& md5, Md5FileInfo* out) {
  qbase::AutoLock guard(db_lock_);
  auto it = cache_.find(md5);
  if (it == cache_.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool DfsService::SaveMd5File(const Md5FileInfo& info) {
  qbase::AutoLock guard(db_lock_);
  // The cache is updated first, so the entry is kept for the session even when the database is
  // closed or the store fails.
  cache_[info.md5] = info;
  if (!db_.IsOpen()) return true;
  qdb::SQLiteStatement replace;
  // A statement that fails to compile is skipped without a log, and the result stays true.
  if (db_.Compile(replace, kDfsReplaceSql) == SQLITE_OK) {
    replace.BindText(1, info.md5.c_str(), static_cast<int>(info.md5.size()));
    replace.BindText(2, info.file_path.c_str(), static_cast<int>(info.file_path.size()));
    if (replace.Step() != SQLITE_DONE)
      ZLOG(qbase::kLogWarning, "dfs.db: storing a row failed (%d)", db_.ErrorCode());
  }
  return true;
}

bool DfsService::RemoveMd5File(const Md5FileInfo& info) {
  qbase::AutoLock guard(db_lock_);
  auto it = cache_.find(info.md5);
  // Only an entry whose path still equals |info.file_path| is erased. With md5 "ab" cached as
  // "/b", removing {"ab", "/a"} returns false and changes nothing.
  if (it == cache_.end() || it->second.file_path != info.file_path) return false;
  cache_.erase(it);
  if (!db_.IsOpen()) return true;
  qdb::SQLiteStatement remove;
  if (db_.Compile(remove, kDfsDeleteSql) == SQLITE_OK) {
    remove.BindText(1, info.md5.c_str(), static_cast<int>(info.md5.size()));
    remove.BindText(2, info.file_path.c_str(), static_cast<int>(info.file_path.size()));
    if (remove.Step() != SQLITE_DONE)
      ZLOG(qbase::kLogWarning, "dfs.db: removing a row failed (%d)", db_.ErrorCode());
  }
  return true;
}

// Every request goes to the facade while the service is initialised;
// outside that span it is refused with 0xFEFEFEFE.
#define DFS_FORWARD(call)                                    \
  do {                                                       \
    std::shared_lock<std::shared_mutex> guard(link_lock_);   \
    if (!link_) return static_cast<int32_t>(dfs::kDfsFailed); \
    return link_->call;                                      \
  } while (0)

int32_t DfsService::SendFile(std::string* task_id, uint32_t file_type,
                             const std::string& local_path, const std::string& group_id,
                             dfs::IDfsCallback* callback) {
  DFS_FORWARD(SendFile(task_id, file_type, local_path, group_id, callback));
}

int32_t DfsService::ReceiveFile(const std::string& md5, std::string* task_id, uint32_t file_type,
                                const std::string& file_id, const std::string& local_path,
                                const std::string& group_id, dfs::IDfsCallback* callback) {
  DFS_FORWARD(ReceiveFile(md5, task_id, file_type, file_id, local_path, group_id, callback));
}

int32_t DfsService::DeleteFile(std::string* task_id, uint32_t file_type,
                               const std::string& file_id, const std::string& group_id,
                               dfs::IDfsCallback* callback) {
  // The single id is wrapped in a one-element list for the facade's batch call.
  DFS_FORWARD(DeleteFiles(task_id, file_type, group_id, {file_id}, callback));
}

int32_t DfsService::ReleaseFile(std::string* task_id, uint32_t file_type,
                                const std::string& file_id, const std::string& group_id,
                                dfs::IDfsCallback* callback) {
  DFS_FORWARD(ReleaseFiles(task_id, file_type, group_id, {file_id}, callback));
}

int32_t DfsService::CancelTask(const std::string& task_id) { DFS_FORWARD(CancelTask(task_id)); }

int32_t DfsService::CancelCallbackTasks(dfs::IDfsCallback* callback) {
  DFS_FORWARD(CancelCallbackTasks(callback));
}

#undef DFS_FORWARD

void DfsService::SetServerSettings(const DfsServerSettings& settings) {
  // The exclusive lock is taken because settings_ is written. Before OnInit there is no facade,
  // and the settings are applied there.
  std::unique_lock<std::shared_mutex> guard(link_lock_);
  settings_ = settings;
  if (link_) link_->SetServer(settings_.upload_host, settings_.port, settings_.download_host);
}

DfsServerSettings DfsService::GetServerSettings() {
  std::shared_lock<std::shared_mutex> guard(link_lock_);
  return settings_;
}

bool DfsService::FindTransFileInfo(int64_t serial_id, const std::string& md5, bool is_send,
                                   TransFileInfo* out) {
  qbase::AutoLock guard(list_lock_);
  // List picks send_list_ or receive_list_; a match needs both the serial id and the md5.
  for (const TransFileInfo& info : List(is_send)) {
    if (info.serial_id == serial_id && info.md5 == md5) {
      if (out) *out = info;
      return true;
    }
  }
  return false;
}

bool DfsService::QueryTransFileInfo(const std::string& task_id, bool is_send,
                                    std::vector<TransFileInfo>* out) {
  if (task_id.empty()) return false;
  qbase::AutoLock guard(list_lock_);
  for (const TransFileInfo& info : List(is_send)) {
    if (info.task_id == task_id) {
      // Only the first match is appended, even when several entries share the task id.
      if (out) out->push_back(info);
      return true;
    }
  }
  return false;
}

bool DfsService::AddTransFileInfo(const TransFileInfo& info, bool is_send) {
  qbase::AutoLock guard(list_lock_);
  std::list<TransFileInfo>& list = List(is_send);
  // An entry with the same serial id and md5 keeps its place and fields; the new one is dropped,
  // yet true is still returned.
  for (const TransFileInfo& known : list)
    if (known.serial_id == info.serial_id && known.md5 == info.md5) return true;
  list.push_back(info);
  return true;
}

bool DfsService::UpdateTransFileInfo(const std::string& md5, const std::string& task_id,
                                     const std::string& file_path, bool is_send) {
  qbase::AutoLock guard(list_lock_);
  bool changed = false;
  // Unlike the lookups, this changes every entry with the md5, whatever its serial id.
  for (TransFileInfo& info : List(is_send)) {
    if (info.md5 != md5) continue;
    info.task_id = task_id;
    info.file_path = file_path;
    changed = true;
  }
  return changed;
}

bool DfsService::RemoveTransFileInfo(int64_t serial_id, const std::string& md5, bool is_send) {
  qbase::AutoLock guard(list_lock_);
  std::list<TransFileInfo>& list = List(is_send);
  // Returning right after erase means the erased iterator is never advanced.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->serial_id == serial_id && it->md5 == md5) {
      list.erase(it);
      return true;
    }
  }
  return false;
}
