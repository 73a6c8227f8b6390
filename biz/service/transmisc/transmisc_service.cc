/*
 * Sends chat pictures to other clients and receives pictures they announce, with the dfs service
 * moving the files and the notify service relaying the announcement. On the send side, SendImage
 * claims an entry in sends_ keyed by MD5 and starts an upload. OnUploadDone then adds the file
 * reference and sends the message to every waiting uid. early_ends_ keeps uploads that end before
 * SendImage has learned their task id. On the receive side, ReceiveImage (local folder) and
 * OnPacket (peer message) both feed OnTransData, which joins the two halves in recvs_ and calls
 * Fetch once both are there.
 */
#include "biz/service/transmisc/transmisc_service.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/notify/notify_service.h"

namespace {

// stat follows symlinks; only a regular file passes, so a directory or device at the cached path
// is not served.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool TransMiscService::ComputeFileMd5(const std::string& path, std::string* md5) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
  if (!file) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
  char block[4096];
  size_t n = 0;
  // The file is read in 4 KiB blocks until fread returns 0; ferror then tells a read error apart
  // from end of file.
  while ((n = fread(block, 1, sizeof(block), file.get())) > 0) {
    if (EVP_DigestUpdate(ctx.get(), block, n) != 1) return false;
  }
  if (ferror(file.get())) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
  *md5 = qbase::BinaryToHexString(digest, length);
  return true;
}

void TransMiscService::OnUninit() {
  std::vector<std::shared_ptr<dfs::IDfsCallback>> callbacks;
  {
    qbase::AutoLock hold(recv_lock_);
    // The callbacks are gathered under the lock and cancelled after it is released, so no dfs call
    // runs while recv_lock_ is held.
    callbacks.swap(old_callbacks_);
    if (callback_) callbacks.push_back(std::move(callback_));
  }
  // Transfers still running must not report to a callback object that is
  // gone.
  if (auto* dfs = GetService<IDfsService>()) {
    for (const auto& callback : callbacks) dfs->CancelCallbackTasks(callback.get());
  }
}

void TransMiscService::SetCallback(std::shared_ptr<dfs::IDfsCallback> callback) {
  qbase::AutoLock hold(recv_lock_);
  // The replaced callback stays alive in old_callbacks_ because transfers started with its raw
  // pointer may still report to it; OnUninit cancels those transfers.
  if (callback_) old_callbacks_.push_back(std::move(callback_));
  callback_ = std::move(callback);
}

void TransMiscService::SendMiscMsg(const std::list<std::string>& uids, const Property& message) {
  IVela* vela = GetVela();
  if (!vela) return;
  // uids and message are captured by value. The service is looked up again on the core thread, so
  // a service that is gone by then sends nothing.
  vela->PostTask([uids, message] {
    if (auto* self = GetService<ITransMiscService>()) self->SendMiscFrame(uids, StrProperty("", message));
  });
}

void TransMiscService::SendMiscFrame(const std::list<std::string>& uids,
                                     const qbase::Marshallable& body) {
  auto* notify = GetService<INotifyService>();
  if (!notify) return;
  LinkFrame header(kServiceTransMisc, kTransMiscMsg);
  notify->SendCtoCNotify(uids, header, body, true, false);
}

void TransMiscService::SendImage(const TransMiscTarget& target, int32_t image_type,
                                 const ImageFileRecord& image, const std::list<std::string>& uids) {
  if (uids.empty()) return;
  if (!IsMd5Text(image.md5)) {
    ZLOG(qbase::kLogWarning, "TransMiscService::SendImage: not an MD5: %s", image.md5.c_str());
    return;
  }
  const std::string md5 = LowerAscii(image.md5);
  Property ready;
  {
    qbase::AutoLock hold(send_lock_);
    auto it = sends_.find(md5);
    // An upload for this MD5 is still running: the new uids join its waiting list and get the
    // message in OnUploadDone.
    if (it != sends_.end() && it->second.state == kUploading) {
      it->second.waiting.insert(it->second.waiting.end(), uids.begin(), uids.end());
      return;
    }
    // The upload is already done: the stored message, which already holds the file reference, is
    // sent again with no new upload.
    if (it != sends_.end()) {
      ready = it->second.message;
    } else {
      // Claimed before the upload starts, so a second send waits for it.
      ++starting_;
      SendTransfer& t = sends_[md5];
      t.image_type = image_type;
      t.waiting = uids;
      const size_t slash = image.path.rfind('/');
      t.message.SetString(kMiscFieldName,
                          slash == std::string::npos ? image.path : image.path.substr(slash + 1));
      t.message.SetString(kMiscFieldMd5, md5);
      t.message.SetInt32(kMiscFieldImageType, image_type);
      // target.type goes into field 5 and is also passed to SendFile as its type.
      t.message.SetInt32(kMiscFieldValue, target.type);
      t.message.SetString(kMiscFieldText, target.text);
    }
  }
  if (!ready.empty()) return SendMiscMsg(uids, ready);

  std::shared_ptr<dfs::IDfsCallback> callback;
  {
    qbase::AutoLock hold(recv_lock_);
    callback = callback_;
  }
  auto* dfs = GetService<IDfsService>();
  std::string task_id;
  // SendFile runs outside send_lock_. The upload can end, and reach OnUploadDone or
  // RemoveSendTransfer, before task_id is stored below; starting_ and early_ends_ cover that gap.
  const int32_t rc = dfs ? dfs->SendFile(&task_id, static_cast<uint32_t>(target.type), image.path,
                                         target.text, callback.get())
                         : -1;
  // The outer optional says whether an early end was recorded; the inner one holds the file
  // reference, or nullopt for a transfer that was removed.
  std::optional<std::optional<std::string>> early_end;
  {
    qbase::AutoLock hold(send_lock_);
    --starting_;
    auto it = sends_.find(md5);
    if (rc != 0) {
      ZLOG(qbase::kLogWarning, "TransMiscService::SendImage: upload of %s not started (%d)",
           md5.c_str(), rc);
      // The entry is dropped only while it is still kUploading, so a later send of this MD5 starts
      // a new upload.
      if (it != sends_.end() && it->second.state == kUploading) sends_.erase(it);
      // early_ends_ is needed only while some SendImage is between its claim and its task id. When
      // no call is starting, the map is cleared so it cannot grow.
      if (starting_ == 0) early_ends_.clear();
      return;
    }
    if (it != sends_.end() && it->second.task_id.empty()) it->second.task_id = task_id;
    auto end = early_ends_.find(task_id);
    if (end != early_ends_.end()) early_end = end->second;
    if (starting_ == 0) early_ends_.clear();
  }
  TransFileInfo info;
  info.serial_id = image.serial;
  info.md5 = md5;
  info.file_path = image.path;
  info.task_id = task_id;
  // dfs is not null here: rc is 0 only when SendFile actually ran.
  dfs->AddTransFileInfo(info, true);
  // The upload ended before its task id was known here: settle it now.
  if (early_end) {
    if (*early_end)
      OnUploadDone(task_id, **early_end);
    else
      RemoveSendTransfer(task_id);
  }
}

void TransMiscService::OnUploadDone(const std::string& task_id, const std::string& file_ref) {
  std::list<std::string> uids;
  Property message;
  {
    qbase::AutoLock hold(send_lock_);
    auto it = sends_.begin();
    while (it != sends_.end() && it->second.task_id != task_id) ++it;
    if (it == sends_.end() || task_id.empty()) {
      // An unknown task is kept for a SendImage that is still starting, which replays it; an empty
      // task id is never recorded.
      if (!task_id.empty() && starting_ > 0) early_ends_[task_id] = file_ref;
      return;
    }
    it->second.message.SetString(kMiscFieldRef, file_ref);
    // The entry stays in sends_ as kUploaded, so later sends of this MD5 reuse the message.
    it->second.state = kUploaded;
    // Swapping empties the waiting list, so each uid receives the message once.
    uids.swap(it->second.waiting);
    message = it->second.message;
  }
  if (!uids.empty()) SendMiscMsg(uids, message);
}

void TransMiscService::RemoveSendTransfer(const std::string& task_id) {
  qbase::AutoLock hold(send_lock_);
  for (auto it = sends_.begin(); it != sends_.end(); ++it) {
    if (it->second.task_id == task_id) {
      sends_.erase(it);
      return;
    }
  }
  // Same rule as in OnUploadDone; the nullopt tells SendImage to remove the entry instead of
  // sending.
  if (!task_id.empty() && starting_ > 0) early_ends_[task_id] = std::nullopt;
}

void TransMiscService::RemoveRecvTransfer(const std::string& task_id) {
  qbase::AutoLock hold(recv_lock_);
  for (auto it = recvs_.begin(); it != recvs_.end(); ++it) {
    if (it->second.task_id == task_id) {
      recvs_.erase(it);
      return;
    }
  }
}

void TransMiscService::ReceiveImage(const ImageFileRecord& image) {
  if (!IsMd5Text(image.md5)) {
    ZLOG(qbase::kLogWarning, "TransMiscService::ReceiveImage: not an MD5: %s", image.md5.c_str());
    return;
  }
  TransMiscData data;
  data.md5 = LowerAscii(image.md5);
  // Here path is the local folder; OnTransData joins it with the file name from the peer's
  // message.
  data.path = image.path;
  {
    qbase::AutoLock hold(recv_lock_);
    data.callback = callback_;
  }
  if (auto* dfs = GetService<IDfsService>()) {
    TransFileInfo info;
    info.serial_id = image.serial;
    info.md5 = data.md5;
    // false marks a receive, as opposed to true in SendImage.
    dfs->AddTransFileInfo(info, false);
  }
  ZLOG(qbase::kLogNormal, "Receive md5 is %s", data.md5.c_str());
  OnTransData(std::move(data), Side::kLocal);
}

int32_t TransMiscService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  if (frame.command_id_ != kTransMiscMsg) {
    ZLOG(qbase::kLogNormal, "lf.command_id_ is not kTransMiscMsg");
    // Other commands and error frames are reported as handled and then dropped.
    return kPacketHandled;
  }
  if (frame.error_ != kResSuccess) {
    ZLOG(qbase::kLogNormal, "TransMiscService::OnPacket: lf.error != RES_SUCCESS errorcode is %d",
         static_cast<int>(frame.error_));
    return kPacketHandled;
  }
  TransMiscMessage message;
  if (!ParseTransMiscMessage(body, &message)) {
    ZLOG(qbase::kLogWarning, "TransMiscService::OnPacket: a message from %s does not read",
         frame.key_.c_str());
    return kPacketHandled;
  }
  TransMiscData data;
  data.md5 = message.md5;
  data.file_ref = message.file_ref;
  data.path = message.name;
  data.image_type = message.image_type;
  data.value = message.value;
  data.text = message.text;
  ZLOG(qbase::kLogNormal, "OnPacket md5 is %s", data.md5.c_str());
  OnTransData(std::move(data), Side::kRemote);
  return 1;
}

void TransMiscService::OnTransData(TransMiscData data, Side side) {
  TransMiscData fetch;
  bool cache_only = false;
  {
    qbase::AutoLock hold(recv_lock_);
    auto it = recvs_.find(data.md5);
    if (it == recvs_.end()) {
      (side == Side::kLocal ? data.local_ready : data.remote_ready) = true;
      recvs_.emplace(data.md5, std::move(data));
      return;
    }
    TransMiscData& held = it->second;
    if (side == Side::kLocal) {
      if (held.local_ready) {
        ZLOG(qbase::kLogNormal,
             "md5= %s data.trans_ready == true and  it_client->second.trans_ready == true",
             held.md5.c_str());
      } else {
        // Whichever half comes second, the result is folder + name: a folder "/p/" and a name
        // "abc.png" give "/p/abc.png" here or at the += below.
        held.path = data.path + held.path;  // the folder, then the picture's file name
        held.callback = data.callback;
        held.local_ready = true;
      }
    } else if (held.remote_ready) {
      // A repeated peer message only fills a file reference that is still empty; every other field
      // keeps its first value.
      if (held.file_ref.empty()) held.file_ref = data.file_ref;
      ZLOG(qbase::kLogNormal,
           "md5= %s data.trans_ready == true and  it_client->second.trans_ready == true",
           held.md5.c_str());
    } else {
      held.image_type = data.image_type;
      held.value = data.value;
      held.text = data.text;
      held.file_ref = data.file_ref;
      held.path += data.path;
      held.remote_ready = true;
    }
    if (held.local_ready && held.remote_ready && !held.started) {
      ZLOG(qbase::kLogNormal, "it_client->second.trans_started = true");
      held.started = true;
    }
    if (!held.started) return;
    // A download started for an earlier message leaves the flag set: a
    // repeat then only looks at the cache, which holds the picture once
    // that download ended, and starts no second download to the same path.
    cache_only = held.downloading;
    held.downloading = true;
    fetch = held;
  }
  // Fetch works on a copy made under the lock and runs after the lock is released, because it
  // calls into dfs.
  Fetch(fetch, cache_only);
}

void TransMiscService::Fetch(const TransMiscData& data, bool cache_only) {
  auto* dfs = GetService<IDfsService>();
  Md5FileInfo cached;
  std::string content_md5;
  // A cached file is used only if it exists, is a regular file and hashes to the expected MD5; a
  // stale or changed file falls through to a download.
  if (dfs && dfs->GetFileByMd5(data.md5, &cached) && IsRegularFile(cached.file_path) &&
      ComputeFileMd5(cached.file_path, &content_md5) && content_md5 == data.md5) {
    ZLOG(qbase::kLogNormal, "Receive_By_DFS file exist path is %s", cached.file_path.c_str());
    // When no task is running, the MD5 itself is the task id given to dfs and the callback.
    const std::string task_id = data.task_id.empty() ? data.md5 : data.task_id;
    {
      qbase::AutoLock hold(recv_lock_);
      auto it = recvs_.find(data.md5);
      if (it != recvs_.end()) {
        it->second.task_id = task_id;
        it->second.downloading = false;  // nothing runs: a repeat looks again
      }
    }
    dfs->UpdateTransFileInfo(data.md5, task_id, cached.file_path, false);
    if (data.callback) data.callback->OnRecvFile(task_id, cached.file_path, dfs::kDfsOk);
    return;
  }
  if (cache_only) {
    // Still running: the new message's row gets the running task, so that
    // its end completes this message too.
    ZLOG(qbase::kLogNormal, "md5= %s is being downloaded already", data.md5.c_str());
    // data.task_id is empty when the earlier download's id has not been recorded yet; in that case
    // nothing is updated.
    if (dfs && !data.task_id.empty())
      dfs->UpdateTransFileInfo(data.md5, data.task_id, data.path, false);
    return;
  }
  if (!data.callback) ZLOG(qbase::kLogNormal, "clientTransData.dfsCallBack == 0");
  std::string task_id;
  const int32_t rc = dfs ? dfs->ReceiveFile(data.md5, &task_id,
                                            static_cast<uint32_t>(data.image_type), data.file_ref,
                                            data.path, data.text, data.callback.get())
                         : -1;
  {
    qbase::AutoLock hold(recv_lock_);
    auto it = recvs_.find(data.md5);
    if (it != recvs_.end()) {
      if (rc == 0) {
        it->second.task_id = task_id;
      } else {
        // The download did not start, so the flag is cleared and the next message for this MD5
        // tries again.
        it->second.downloading = false;
      }
    }
  }
  if (rc != 0) {
    ZLOG(qbase::kLogWarning, "TransMiscService: download of %s not started (%d)", data.md5.c_str(),
         rc);
    return;
  }
  // dfs is not null here, since rc is 0 only after ReceiveFile actually ran.
  dfs->UpdateTransFileInfo(data.md5, task_id, data.path, false);
}
