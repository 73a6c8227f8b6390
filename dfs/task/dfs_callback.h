// What the file-service client reports to its caller.
#ifndef DFS_TASK_DFS_CALLBACK_H_
#define DFS_TASK_DFS_CALLBACK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dfs/nmmp/nmmp_records.h"

namespace dfs {

// Implemented by the caller and never owned by the file-service client.
// Every report comes on the task's worker thread ("dfs_task_thread"),
// except: OnGenerateMD5 of a download comes on the thread calling
// ReceiveFile, before it returns; OnTaskCanceled comes on the thread calling
// CancelTask, with the task map's lock held (so it must not call CancelTask
// or CancelCallbackTasks). Records are valid only during the call.
class IDfsCallback {
 public:
  // Upload: the percentage after each 4,096-byte block with an empty md5,
  // then once 100 and the lower-case hex digest.
  virtual void OnGenerateMD5(const std::string& task_id, int32_t percent,
                             const std::string& md5) = 0;
  // Upload: the server's answer to preparesend; the uri is the file id.
  virtual void OnGenerateUri(const std::string& task_id, const DfsUploadInfo& info) = 0;
  // Bytes transferred (an upload counts the resume offset in) of |total|.
  virtual void OnTransferProgress(const std::string& task_id, uint64_t transferred,
                                  uint64_t total) = 0;
  // Upload finished: error 0 with a record, else the error and null.
  virtual void OnSendFile(const std::string& task_id, const DfsFileInfo* info,
                          uint32_t error) = 0;
  virtual void OnRecvFile(const std::string& task_id, const std::string& local_path,
                          uint32_t error) = 0;
  // List or file information finished; null when connecting failed.
  virtual void OnGetFileInfoList(const std::string& task_id,
                                 const std::vector<DfsFileInfo*>* files, uint32_t error) = 0;
  // Delete or release finished.
  virtual void OnDeleteFile(const std::string& task_id, uint32_t error) = 0;
  virtual void OnTaskCanceled(const std::string& task_id) = 0;

 protected:
  ~IDfsCallback() = default;
};

// Result codes handed to the callbacks.
enum DfsError : uint32_t {
  kDfsOk = 0,
  kDfsVerifyFailed = 2,
  kDfsHttpError = 4,
  kDfsNoSpace = 5,
  kDfsNoServer = 7,
  kDfsCancelled = 8,
  kDfsConnectFailed = 9,
  kDfsLocalFileChanged = 11,
  kDfsLocalFileError = 12,
  // download: the bytes received do not have the MD5 the caller named; the
  // file is removed.
  kDfsContentMismatch = 13,
  kDfsRefused = 36,
  kDfsReplyTooLarge = 37,  // the server's list reply is over the size cap
  kDfsFailed = 0xFEFEFEFE,
};

}  // namespace dfs

#endif  // DFS_TASK_DFS_CALLBACK_H_
