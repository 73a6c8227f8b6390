/*
 * Turns file-service and peer-to-peer events into QVariantMap payloads and posts them to the GUI
 * thread through the main-thread hop. Small builders make the payloads, and each event of a task
 * or handle is posted under an item key, so its events stay in order while its waiting progress is
 * replaced by newer values. Item keys carry a prefix for each kind, so the same id from the
 * picture, offline-file and peer-to-peer paths makes three separate items. The picture callback
 * also reports each upload's outcome to the transfer misc service, always after posting. The two
 * init functions install new callback objects in their services.
 */
#include "ui/bridge/file_callbacks.h"

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/transmisc/transmisc_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"

using namespace zem_notify;

namespace {

// MD5 events below this percent are dropped: 99 posts nothing, while 100 or more posts once with
// the digest.
constexpr int32_t kMd5Done = 100;

// The unsigned error is cast to int32_t for the payload, so codes above INT32_MAX read back as
// negative numbers.
QVariantMap TaskResult(const std::string& task_id, uint32_t error) {
  return UserInfoBuilder()
      .Text(dfs_task_id, task_id)
      .Int(dfs_error, static_cast<int32_t>(error))
      .Take();
}

// Both counts go in as unsigned 64-bit values, so sizes past 4 GiB, or even past 2^63, arrive
// whole.
QVariantMap Progress(const std::string& task_id, uint64_t transferred, uint64_t total) {
  return UserInfoBuilder()
      .Text(dfs_task_id, task_id)
      .ULongLong(dfs_file_progress, transferred)
      .ULongLong(dfs_file_length, total)
      .Take();
}

QVariantMap Md5(const std::string& task_id, const std::string& md5) {
  return UserInfoBuilder().Text(dfs_task_id, task_id).Text(dfs_file_md5, md5).Take();
}

// Keys of one transfer in the hop: a task of the picture callback, of the
// offline-file callback, a peer-to-peer handle.
std::string ImageTask(const std::string& task_id) { return "dfs_image:" + task_id; }
// Without the prefixes, task "a" of the picture path and handle "a" of the peer-to-peer path would
// share one item, and their progress could overwrite each other's.
std::string FileTask(const std::string& task_id) { return "dfs_file:" + task_id; }
std::string PeerHandle(const std::string& handle) { return "ppn:" + handle; }

// The transfer misc service of the core object as it is now; read on every
// call, never kept.
ITransMiscService* TransMisc() { return GetService<ITransMiscService>(); }

}  // namespace

// ---------------------------------------------------------------------------
// ImageTransferCallback

void ImageTransferCallback::OnGenerateMD5(const std::string& task_id, int32_t percent,
                                          const std::string& md5) {
  // Only a complete digest is posted; the percent steps before it produce no notification.
  if (percent >= kMd5Done)
    PerformItemEventOnMainThread(ImageTask(task_id), &ImageTransferNotifier::notifyGenerateMD5,
                                 Md5(task_id, md5));
}

void ImageTransferCallback::OnTransferProgress(const std::string& task_id, uint64_t transferred,
                                               uint64_t total) {
  // Progress goes through the progress path of the hop: a value still waiting for the GUI thread
  // is replaced instead of queued again.
  PerformProgressOnMainThread(ImageTask(task_id), &ImageTransferNotifier::notifyTransferProgess,
                              Progress(task_id, transferred, total));
}

void ImageTransferCallback::OnSendFile(const std::string& task_id, const dfs::DfsFileInfo* info,
                                       uint32_t error) {
  // Without a core object nothing is posted and the transfer misc service is not touched; only the
  // picture callback's send and receive handlers check this, and they are the ones that call into
  // a service.
  if (!GetVela()) return;
  // Posting comes before the service call, so the notification is already queued when OnUploadDone
  // runs.
  PerformItemEventOnMainThread(ImageTask(task_id), &ImageTransferNotifier::notifySendFile,
                               TaskResult(task_id, error));
  if (error == 0) {
    // A success without file info still ends the upload, handing over an empty url.
    if (auto* misc = TransMisc()) misc->OnUploadDone(task_id, info ? info->url : std::string());
  } else {
    ZLOG(qbase::kLogError, "OnSendFile error_cod is %d", static_cast<int>(error));
    // A failed upload is logged with its raw error code, and its send record is dropped from the
    // transfer misc service.
    if (auto* misc = TransMisc()) misc->RemoveSendTransfer(task_id);
  }
}

void ImageTransferCallback::OnRecvFile(const std::string& task_id, const std::string&,
                                       uint32_t error) {
  if (!GetVela()) return;
  PerformItemEventOnMainThread(ImageTask(task_id), &ImageTransferNotifier::notifyRecvFile,
                               TaskResult(task_id, error));
  // A successful receive leaves the service's record in place; only an error removes it.
  if (error != 0) {
    if (auto* misc = TransMisc()) misc->RemoveRecvTransfer(task_id);
  }
}

// ---------------------------------------------------------------------------
// OfflineFileCallback

void OfflineFileCallback::OnGenerateMD5(const std::string& task_id, int32_t percent,
                                        const std::string& md5) {
  if (percent >= kMd5Done)
    PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyGenerateMD5,
                                 Md5(task_id, md5));
}

void OfflineFileCallback::OnGenerateUri(const std::string& task_id,
                                        const dfs::DfsUploadInfo& info) {
  // The expiry is stored as a signed 64-bit value, so times beyond 32 bits survive.
  PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyGenerateUri,
                               UserInfoBuilder()
                                   .Text(dfs_task_id, task_id)
                                   .Text(dfs_file_url, info.url)
                                   .Text(dfs_file_id, info.uri)
                                   .LongLong(dfs_expire_time, info.expiretime)
                                   .Take());
}

void OfflineFileCallback::OnTransferProgress(const std::string& task_id, uint64_t transferred,
                                             uint64_t total) {
  PerformProgressOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyTransferProgess,
                              Progress(task_id, transferred, total));
}

void OfflineFileCallback::OnSendFile(const std::string& task_id, const dfs::DfsFileInfo*,
                                     uint32_t error) {
  PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifySendFile,
                               TaskResult(task_id, error));
}

void OfflineFileCallback::OnRecvFile(const std::string& task_id, const std::string&,
                                     uint32_t error) {
  PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyRecvFile,
                               TaskResult(task_id, error));
}

void OfflineFileCallback::OnGetFileInfoList(const std::string& task_id,
                                            const std::vector<dfs::DfsFileInfo*>* files,
                                            uint32_t error) {
  // An error or a null list posts nothing; an empty list also posts nothing, because the loop
  // never runs.
  if (error != 0 || !files) return;
  for (const dfs::DfsFileInfo* file : *files) {
    // Null entries are skipped. Each file is posted separately under the same task item, in list
    // order, with dfs_error fixed at 0 because only error-free lists reach here.
    if (!file) continue;
    PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyGetFileInfoList,
                                 UserInfoBuilder()
                                     .Text(dfs_task_id, task_id)
                                     .Text(dfs_file_name, file->name)
                                     .ULongLong(dfs_file_length, file->size)
                                     .LongLong(dfs_expire_time, file->expiretime)
                                     .Text(dfs_file_id, file->fid)
                                     .Int(dfs_error, 0)
                                     .Text(dfs_file_url, file->url)
                                     .Take());
  }
}

void OfflineFileCallback::OnDeleteFile(const std::string& task_id, uint32_t error) {
  PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyDeleteFile,
                               TaskResult(task_id, error));
}

void OfflineFileCallback::OnTaskCanceled(const std::string& task_id) {
  // The payload carries only the task id.
  PerformItemEventOnMainThread(FileTask(task_id), &OfflineFileNotifier::notifyDfsTaskCanceld,
                               UserInfoBuilder().Text(dfs_task_id, task_id).Take());
}

// ---------------------------------------------------------------------------
// PPNNotifyCallback

namespace {

// Used only for register and unregister, which have no handle; those two are posted with
// PerformOnMainThread, outside any item.
QVariantMap Result(uint32_t result, const char* message) {
  return UserInfoBuilder()
      .Int(ppn_key_result, static_cast<int32_t>(result))
      .Text(ppn_key_error_msg, message)
      .Take();
}

QVariantMap HandleResult(const std::string& handle, uint32_t result, const char* message) {
  return UserInfoBuilder()
      .Text(ppn_key_handle, handle)
      .Int(ppn_key_result, static_cast<int32_t>(result))
      .Text(ppn_key_error_msg, message)
      .Take();
}

QVariantMap HandleOnlyResult(const std::string& handle, uint32_t result) {
  return UserInfoBuilder()
      .Text(ppn_key_handle, handle)
      .Int(ppn_key_result, static_cast<int32_t>(result))
      .Take();
}

}  // namespace

void PPNNotifyCallback::OnRegister(uint32_t result, const char* message) {
  PerformOnMainThread(&PPNNotifier::onNotifyRegister, Result(result, message));
}

void PPNNotifyCallback::OnUnregister(uint32_t result, const char* message) {
  PerformOnMainThread(&PPNNotifier::onNotifyUnregister, Result(result, message));
}

void PPNNotifyCallback::OnClose(const std::string& handle, uint32_t result, const char* message) {
  PerformItemEventOnMainThread(PeerHandle(handle), &PPNNotifier::onNotifyClose,
                               HandleResult(handle, result, message));
}

void PPNNotifyCallback::OnConnect(const std::string& handle, uint32_t result,
                                  const char* message) {
  PerformItemEventOnMainThread(PeerHandle(handle), &PPNNotifier::onNotifyConnect,
                               HandleResult(handle, result, message));
}

// The command is cast to int32_t, as result codes are.
void PPNNotifyCallback::OnSessionCmd(const std::string& handle, uint32_t command) {
  PerformItemEventOnMainThread(PeerHandle(handle), &PPNNotifier::onNotifySessionCmd,
                               UserInfoBuilder()
                                   .Text(ppn_key_handle, handle)
                                   .Int(ppn_cmd_type, static_cast<int32_t>(command))
                                   .Take());
}

void PPNNotifyCallback::OnProgress(const std::string& handle, uint64_t transferred,
                                   uint64_t total) {
  // Peer-to-peer progress uses the same replacing progress path, keyed by the handle.
  PerformProgressOnMainThread(PeerHandle(handle), &PPNNotifier::onNotifyProgress,
                              UserInfoBuilder()
                                  .Text(ppn_key_handle, handle)
                                  .ULongLong(ppn_trans_len, transferred)
                                  .ULongLong(ppn_total_len, total)
                                  .Take());
}

// Send and receive results carry no message text, unlike close and connect.
void PPNNotifyCallback::OnSendFile(const std::string& handle, uint32_t result) {
  PerformItemEventOnMainThread(PeerHandle(handle), &PPNNotifier::onNotifySendFile,
                               HandleOnlyResult(handle, result));
}

void PPNNotifyCallback::OnRecvFile(const std::string& handle, uint32_t result) {
  PerformItemEventOnMainThread(PeerHandle(handle), &PPNNotifier::onNotifyRecvFile,
                               HandleOnlyResult(handle, result));
}

// ---------------------------------------------------------------------------

bool InitTransMiscCallback() {
  // The service is given shared ownership of a new picture callback; without the service nothing
  // is created and false is returned.
  auto* misc = TransMisc();
  if (!misc) return false;
  misc->SetCallback(std::make_shared<ImageTransferCallback>());
  return true;
}

bool InitPPN() {
  auto* ppn = GetService<IPPNService>();
  if (!ppn) return false;
  // The callback is created with new and handed to Start; its destructor is protected, so it is
  // ended through Release and never by delete.
  return ppn->Start(new PPNNotifyCallback());
}
