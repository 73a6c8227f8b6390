// The front end's callback objects for the file-service client and the
// peer-to-peer engine. Each turns every event into a notification:
//
//   ImageTransferCallback  pictures of chat messages; given to the transfer
//                          misc service (10014), which it also tells when an
//                          upload ended ("vela_notification_dfs_image_...")
//   OfflineFileCallback    offline files of the file-transfer window
//                          ("vela_notification_dfs_file_...")
//   PPNNotifyCallback      peer-to-peer transfers ("ppn_...")
//
// Sizes, lengths and progress are handed on as 64-bit numbers.
//
// Threads: the dfs::IDfsCallback operations run on the file-service task
// thread of the task ("dfs_task_thread"; the exceptions are in
// dfs/task/dfs_callback.h), the IPPNCallback operations on the peer-to-peer
// thread (or on the GUI thread when a front-end call into the transfer
// manager fails at once). Each call reads the core object anew (GetVela)
// and keeps nothing: the file and peer-to-peer services stop their threads
// before the core frees any service. Notifications go through the hop
// (ui/bridge/main_thread_hop.h), each about its task or handle: progress
// still waiting for the GUI thread takes the newest value instead of queuing
// another (one per item and turn); every other event of the item is queued
// as it comes, in order. The objects keep no state; any number of tasks may
// share one.
#ifndef UI_BRIDGE_FILE_CALLBACKS_H_
#define UI_BRIDGE_FILE_CALLBACKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "biz/service/ppn/file_transfer_manager.h"
#include "dfs/task/dfs_callback.h"

class ImageTransferCallback : public dfs::IDfsCallback {
 public:
  ImageTransferCallback() = default;
  virtual ~ImageTransferCallback() = default;

  // Percent 100 only: "dfs_task_id", "dfs_file_md5".
  void OnGenerateMD5(const std::string& task_id, int32_t percent, const std::string& md5) override;
  void OnGenerateUri(const std::string&, const dfs::DfsUploadInfo&) override {}
  void OnTransferProgress(const std::string& task_id, uint64_t transferred,
                          uint64_t total) override;
  // Posts first; then success hands the url to the transfer misc service,
  // an error is logged and the service's send record removed.
  void OnSendFile(const std::string& task_id, const dfs::DfsFileInfo* info,
                  uint32_t error) override;
  // Posts first; an error removes the service's receive record.
  void OnRecvFile(const std::string& task_id, const std::string& local_path,
                  uint32_t error) override;
  void OnGetFileInfoList(const std::string&, const std::vector<dfs::DfsFileInfo*>*,
                         uint32_t) override {}
  void OnDeleteFile(const std::string&, uint32_t) override {}
  void OnTaskCanceled(const std::string&) override {}
};

class OfflineFileCallback : public dfs::IDfsCallback {
 public:
  OfflineFileCallback() = default;
  virtual ~OfflineFileCallback() = default;

  void OnGenerateMD5(const std::string& task_id, int32_t percent, const std::string& md5) override;
  void OnGenerateUri(const std::string& task_id, const dfs::DfsUploadInfo& info) override;
  void OnTransferProgress(const std::string& task_id, uint64_t transferred,
                          uint64_t total) override;
  void OnSendFile(const std::string& task_id, const dfs::DfsFileInfo* info,
                  uint32_t error) override;
  void OnRecvFile(const std::string& task_id, const std::string& local_path,
                  uint32_t error) override;
  // One notification per listed file; none on an error or without a list.
  void OnGetFileInfoList(const std::string& task_id, const std::vector<dfs::DfsFileInfo*>* files,
                         uint32_t error) override;
  void OnDeleteFile(const std::string& task_id, uint32_t error) override;
  void OnTaskCanceled(const std::string& task_id) override;
};

class PPNNotifyCallback : public IPPNCallback {
 public:
  PPNNotifyCallback() = default;

  void OnRegister(uint32_t result, const char* message) override;
  void OnUnregister(uint32_t result, const char* message) override;
  void OnClose(const std::string& handle, uint32_t result, const char* message) override;
  void OnConnect(const std::string& handle, uint32_t result, const char* message) override;
  void OnSessionCmd(const std::string& handle, uint32_t command) override;
  void OnProgress(const std::string& handle, uint64_t transferred, uint64_t total) override;
  void OnSendFile(const std::string& handle, uint32_t result) override;
  void OnRecvFile(const std::string& handle, uint32_t result) override;

 protected:
  ~PPNNotifyCallback() override = default;
};

// ImageTransferManager initTransmiscService: a new ImageTransferCallback
// becomes the transfer misc service's callback. False without the service.
bool InitTransMiscCallback();

// FileTransferHelper initPPN: starts the peer-to-peer service with a new
// PPNNotifyCallback; the result of its Start, false without the service.
bool InitPPN();

#endif  // UI_BRIDGE_FILE_CALLBACKS_H_
