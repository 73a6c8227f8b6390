// The file-transfer window's calls handed to the core's services.
#include "ui/bridge/file_transfer_core.h"

#include "biz/core/link_service_interface.h"
#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "dfs/task/dfs_link.h"

namespace {

// The file service's product for personal offline files.
constexpr uint32_t kDfsTypeOfflineFile = 7;
// Tags of an offline-file session message.
constexpr uint32_t kTagKind = MakeTag(kServiceSession, 2);
constexpr uint32_t kTagCommand = MakeTag(kServiceSession, 3);
constexpr uint32_t kTagBody = MakeTag(kServiceSession, 4);
constexpr uint32_t kTagTime = MakeTag(kServiceSession, 8);
constexpr uint32_t kTagFileId = MakeTag(kServiceSession, 30);
constexpr uint32_t kTagFileSize = MakeTag(kServiceSession, 32);
constexpr uint32_t kTagFileExpiry = MakeTag(kServiceSession, 33);
constexpr uint32_t kTagFileName = MakeTag(kServiceSession, 34);
// Written under kTagKind by sayOfflineFileMsg for every message it sends.
constexpr uint32_t kKindOfflineFile = 9;

// Every call fetches its service afresh and degrades to a no-op or a default answer when the
// service is absent. Nothing is kept between calls, so the object holds no state of its own.
class CoreFileTransfer : public FileTransferCore {
 public:
  bool hasCore() override { return GetVela() != nullptr; }
  bool hasPPN() override { return GetService<IPPNService>() != nullptr; }

  bool isPPNRegistered() override {
    auto* ppn = GetService<IPPNService>();
    return ppn && ppn->IsRegistered();
  }

  void registerPPN() override {
    if (auto* ppn = GetService<IPPNService>()) ppn->Register();
  }

  std::optional<PPNTransferInfo> transferInfo(const std::string& handle) override {
    auto* ppn = GetService<IPPNService>();
    if (!ppn) return std::nullopt;
    PPNTransferInfo info;
    // All six fields are filled by the one engine call through out-pointers. When the engine
    // refuses, the partly filled info is dropped and nullopt returned.
    if (!ppn->GetTransferInfo(handle, &info.peer, &info.is_sender, &info.path, &info.total,
                              &info.offset, &info.is_folder)) {
      return std::nullopt;
    }
    return info;
  }

  bool sendFile(const std::string& peer, const std::string& handle, const std::string& path,
                int kind) override {
    // An engine that is not registered could not carry the offer (asking
    // starts its registration): the caller's row waits.
    auto* ppn = GetService<IPPNService>();
    // The && chain stops at the first false: without the service nothing is asked, and an
    // unregistered engine never sees SendFile.
    return ppn && ppn->IsRegistered() && ppn->SendFile(peer, handle, path, kind);
  }

  void recvFile(const std::string& handle, const std::string& path) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->RecvFile(handle, path);
  }
  void resumeBrokenFile(const std::string& handle) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->ResumeBrokenFile(handle);
  }
  void refuseRecvFile(const std::string& handle) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->RefuseRecvFile(handle);
  }
  void ignoreRecvFile(const std::string& handle) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->IgnoreRecvFile(handle);
  }
  void cancelSendFile(const std::string& handle) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->CancelSendFile(handle);
  }
  void abortTransferFile(const std::string& handle) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->AbortTransferFile(handle);
  }
  void sendError(const std::string& handle, int32_t code) override {
    // Forwards |code| to the engine for |handle|. Like the other handle calls here, it does
    // nothing when the service is missing.
    if (auto* ppn = GetService<IPPNService>()) ppn->SendError(handle, code);
  }
  void sendResume(const std::string& old_handle, const std::string& new_handle) override {
    if (auto* ppn = GetService<IPPNService>()) ppn->SendResume(old_handle, new_handle);
  }

  std::optional<uint32_t> userPresence(const std::string& uid) override {
    auto* pres = GetService<IPresService>();
    if (!pres) return std::nullopt;
    return pres->GetUserPres(uid, false);
  }

  std::optional<uint32_t> myPresence() override {
    IVela* vela = GetVela();
    if (!vela) return std::nullopt;
    // Reads the own state through userPresence, so a missing presence service answers nullopt even
    // when a core exists.
    return userPresence(vela->GetUser());
  }

  std::optional<uint32_t> clientKind(const std::string& uid) override {
    auto* pres = GetService<IPresService>();
    if (!pres) return std::nullopt;
    return pres->GetUserClientKind(uid);
  }

  bool linkUp() override {
    auto* link = GetService<ILinkService>();
    // Any state other than 0 counts as down, as does a missing link service.
    return link && link->LoadLinkState() == 0;
  }

  std::string showName(const std::string& uid) override {
    auto* uinfo = GetService<IUInfoService>();
    if (!uinfo) return uid;
    std::string name = uinfo->GetShowName(uid);
    // A known user with an empty show name also falls back: for uid "u1" and an empty name the
    // answer is "u1".
    return name.empty() ? uid : name;
  }

  std::string ownUserId() override {
    IVela* vela = GetVela();
    return vela ? vela->GetUser() : std::string();
  }

  int64_t saveFileRecord(const FileTransferRecord& record) override { return InsertFileRecord(record); }

  void saveFileRecordLater(const FileTransferRecord& record) override {
    // The lambda captures |record| by copy, so the caller's record may go away before the core
    // thread runs the insert; the serial it yields is dropped.
    if (IVela* vela = GetVela()) vela->PostTask([record] { InsertFileRecord(record); });
  }

  // Static, so the posted lambda can call it without an object. The fixed font, the chat type, the
  // file subtype and the read flag 1 are the same for every file record.
  static int64_t InsertFileRecord(const FileTransferRecord& record) {
    auto* history = GetService<IMsgLogService>();
    // Either the core or the history service missing answers 0 before anything is stored.
    if (!GetVela() || !history) return 0;
    MsgLog log;
    log.id = record.peer;
    log.msg_type = kMsgTypeChat;
    log.msg_subtype = kMsgSubtypeFile;
    log.msg_from_uid = record.from_uid;
    log.msg_from = record.from_name;
    log.msg_body = record.body;
    log.msg_font = "Times_Roman";
    log.msg_time = record.time;
    log.msg_param = record.param;
    log.msg_format = record.path;
    log.readed = 1;
    history->InsertMsgLog(log);
    // The serial is read from |log| after InsertMsgLog returns, so it is whatever the history
    // service left there.
    return log.serial;
  }

  int32_t dfsSendFile(const std::string& path, dfs::IDfsCallback* callback,
                      std::string* task_id) override {
    auto* dfs = GetService<IDfsService>();
    if (!dfs) return -1;
    return dfs->SendFile(task_id, kDfsTypeOfflineFile, path, std::string(), callback);
  }

  int32_t dfsReceiveFile(const std::string& file_id, const std::string& path,
                         dfs::IDfsCallback* callback, std::string* task_id) override {
    auto* dfs = GetService<IDfsService>();
    if (!dfs) return -1;
    return dfs->ReceiveFile(std::string(), task_id, kDfsTypeOfflineFile, file_id, path,
                            std::string(), callback);
  }

  int32_t dfsDeleteFile(const std::string& file_id, dfs::IDfsCallback* callback) override {
    auto* dfs = GetService<IDfsService>();
    // The task id written here is local and dropped when the method returns, so the caller never
    // sees it.
    std::string task_id;
    return dfs ? dfs->DeleteFile(&task_id, kDfsTypeOfflineFile, file_id, std::string(), callback)
               : -1;
  }

  int32_t dfsReleaseFile(const std::string& file_id, dfs::IDfsCallback* callback) override {
    auto* dfs = GetService<IDfsService>();
    std::string task_id;
    return dfs ? dfs->ReleaseFile(&task_id, kDfsTypeOfflineFile, file_id, std::string(), callback)
               : -1;
  }

  void dfsCancelTask(const std::string& task_id) override {
    if (auto* dfs = GetService<IDfsService>()) dfs->CancelTask(task_id);
  }

  void dfsCancelCallbackTasks(dfs::IDfsCallback* callback) override {
    if (auto* dfs = GetService<IDfsService>()) dfs->CancelCallbackTasks(callback);
  }

  bool sayOfflineFileMsg(const std::string& peer, const OfflineFileMessage& m) override {
    auto* session = GetService<ISessionService>();
    if (!session) return false;
    Property message;
    message.SetUint32(kTagKind, kKindOfflineFile);
    message.SetInt32(kTagCommand, m.command);
    message.SetString(kTagBody, m.body);
    // Size, expiry and name go only with an offer. An acknowledgement, or any other command,
    // carries kind, command, body, file id and time alone.
    if (m.command == 0) {
      message.SetUint64(kTagFileSize, m.file_size);
      message.SetUint64(kTagFileExpiry, m.expire_time);
      message.SetString(kTagFileName, m.file_name);
    }
    message.SetString(kTagFileId, m.file_id);
    message.SetString(kTagTime, m.time_text);
    session->SayMsg(peer, std::string(), message);
    // True means only that a session service was there to take the message.
    return true;
  }

  // Releases the process-wide instance whether or not a core object exists.
  void stopFileServiceLink() override { dfs::DfsLink::ReleaseInstance(); }
};

FileTransferCore* g_installed = nullptr;

}  // namespace

FileTransferCore& FileTransferCore::current() {
  static CoreFileTransfer core;
  // The installed one is used if set; otherwise the core one, built on the first call.
  return g_installed ? *g_installed : core;
}

void FileTransferCore::setCurrent(FileTransferCore* core) { g_installed = core; }
