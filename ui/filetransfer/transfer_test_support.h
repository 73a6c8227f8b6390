// Test kit of the file-transfer window: the real core object with a
// scripted peer-to-peer service, the real presence and link services, the
// fake user-information service and the history on a private msg.db; a
// fake clock, scripted prompts, a recording workspace, and helpers that
// post the engine's notifications as PPNNotifyCallback does.
//
// Threads: the test's (GUI) thread.
#ifndef UI_FILETRANSFER_TRANSFER_TEST_SUPPORT_H_
#define UI_FILETRANSFER_TRANSFER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/core/link_service_interface.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/dfs/testing/dfs_store_stub.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/session/session_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/file_transfer_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/util/user_preferences.h"

namespace zem_test {

// The peer-to-peer service as the window sees it: answers scripted, every
// call recorded as one line.
class FakePPNService : public IPPNService {
 public:
  // Each call as one text line, in the order made. Take() empties it, so each test step checks
  // only the calls made since the last check.
  std::vector<std::string> calls;
  // Transfer details by handle, read by GetTransferInfo. Offer fills an entry before posting its
  // command.
  std::map<std::string, PPNTransferInfo> infos;
  // The answer IsRegistered gives. Set it to false to see whether the window calls Register, which
  // is recorded.
  bool registered = true;
  // The value SendFile returns. The call is recorded and last_send_handle is set whatever this
  // holds.
  bool send_answer = true;

  // Releases the callback at once and keeps none. The engine's notifications come from the
  // fixture's Post helpers instead.
  bool Start(IPPNCallback* callback) override {
    if (callback) callback->Release();
    return true;
  }
  bool IsRegistered() override { return registered; }
  void Register() override { calls.push_back("Register"); }
  // Fills the outputs only for a handle found in infos. For an unknown handle it returns false and
  // leaves the outputs untouched.
  bool GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender,
                       std::string* path, uint64_t* total, uint64_t* offset, bool* is_folder) override {
    auto it = infos.find(handle);
    if (it == infos.end()) return false;
    *peer = it->second.peer;
    *is_sender = it->second.is_sender;
    *path = it->second.path;
    *total = it->second.total;
    *offset = it->second.offset;
    *is_folder = it->second.is_folder;
    return true;
  }
  bool SendFile(const std::string& peer, const std::string& handle, const std::string& path,
                int kind) override {
    last_send_handle = handle;
    calls.push_back("SendFile " + peer + " " + path + " " + std::to_string(kind));
    return send_answer;
  }
  bool RecvFile(const std::string& handle, const std::string& path) override {
    calls.push_back("RecvFile " + handle + " " + path);
    return true;
  }
  // These commands all go through Record, so each one answers true and leaves one line such as
  // "CancelSendFile h1".
  bool ResumeBrokenFile(const std::string& h) override { return Record("ResumeBrokenFile " + h); }
  bool RefuseRecvFile(const std::string& h) override { return Record("RefuseRecvFile " + h); }
  bool IgnoreRecvFile(const std::string& h) override { return Record("IgnoreRecvFile " + h); }
  bool CancelSendFile(const std::string& h) override { return Record("CancelSendFile " + h); }
  bool AbortTransferFile(const std::string& h) override { return Record("AbortTransferFile " + h); }
  bool SendError(const std::string& h, int32_t code) override {
    return Record("SendError " + h + " " + std::to_string(code));
  }
  bool SendResume(const std::string& o, const std::string& n) override {
    return Record("SendResume " + o + " " + n);
  }
  void OnSessionMessage(const std::string&, const Property&) override {}

  // Calls since the last Take().
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // The swap leaves calls empty, so a second Take with no new calls returns an empty vector.
    out.swap(calls);
    return out;
  }
  // The handle of the latest SendFile. Take does not clear it, so a test can post events for the
  // transfer the window has just started.
  std::string last_send_handle;

 private:
  bool Record(std::string line) {
    calls.push_back(std::move(line));
    return true;
  }
};

// The file service as the window's offline files use it: every request
// recorded as one line "<what> <type> <id or path> [<local path>] |<group>|"
// with the callback it was given; task ids t1, t2...
class FakeDfsService : public DfsStoreStub {
 public:
  // For example, a SendFile of type 2, path /d/a.txt and an empty group records "SendFile 2
  // /d/a.txt ||".
  std::vector<std::string> calls;
  // Every callback passed with any request, held as a set so a repeated callback counts once.
  // CancelCallbackTasks checks against it.
  std::set<dfs::IDfsCallback*> callbacks;
  // When nonzero, SendFile returns this code without a task id. The request is still recorded, and
  // the id counter does not advance.
  int32_t send_answer = 0;
  int32_t receive_answer = 0;

  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  // Set only when SendFile or ReceiveFile succeeds. DeleteFile and ReleaseFile give ids but leave
  // this alone.
  std::string last_task;

  int32_t SendFile(std::string* task_id, uint32_t type, const std::string& path,
                   const std::string& group, dfs::IDfsCallback* callback) override {
    Record("SendFile", type, path, "", group, callback);
    if (send_answer != 0) return send_answer;
    *task_id = last_task = "t" + std::to_string(++next_);
    return 0;
  }
  int32_t ReceiveFile(const std::string& md5, std::string* task_id, uint32_t type,
                      const std::string& file_id, const std::string& path, const std::string& group,
                      dfs::IDfsCallback* callback) override {
    // The md5 is joined to the word with no space, so md5 "abc" starts the line with
    // "ReceiveFileabc".
    Record("ReceiveFile" + md5, type, file_id, path, group, callback);
    if (receive_answer != 0) return receive_answer;
    *task_id = last_task = "t" + std::to_string(++next_);
    return 0;
  }
  int32_t DeleteFile(std::string* task_id, uint32_t type, const std::string& file_id,
                     const std::string& group, dfs::IDfsCallback* callback) override {
    Record("DeleteFile", type, file_id, "", group, callback);
    *task_id = "t" + std::to_string(++next_);
    return 0;
  }
  int32_t ReleaseFile(std::string* task_id, uint32_t type, const std::string& file_id,
                      const std::string& group, dfs::IDfsCallback* callback) override {
    Record("ReleaseFile", type, file_id, "", group, callback);
    *task_id = "t" + std::to_string(++next_);
    return 0;
  }
  int32_t CancelTask(const std::string& task_id) override {
    // Recorded even for an id this fake never issued.
    calls.push_back("CancelTask " + task_id);
    return 0;
  }
  int32_t CancelCallbackTasks(dfs::IDfsCallback* callback) override {
    // Leaves a line only for a callback that came with an earlier request. An unknown callback
    // leaves no trace.
    if (callbacks.count(callback)) calls.push_back("CancelCallbackTasks");
    return 0;
  }

 private:
  void Record(const std::string& what, uint32_t type, const std::string& ref,
              const std::string& path, const std::string& group, dfs::IDfsCallback* callback) {
    // The local path and its space are left out when the path is empty. The bars make an empty
    // group visible as "||".
    calls.push_back(what + " " + std::to_string(type) + " " + ref + (path.empty() ? "" : " " + path) +
                    " |" + group + "|");
    callbacks.insert(callback);
  }
  int next_ = 0;
};

// The session service as far as offline-file messages go: what SayMsg sent.
class FakeSessionService : public ISessionService {
 public:
  // One SayMsg call: the peer, the session and the message it was given.
  struct Said {
    std::string peer, session;
    Property message;
  };
  std::vector<Said> said;

  void SetReceiveMsgCallback(AsynCallback) override {}
  void SetCommandCallback(AsynCallback) override {}
  void SetPluginMsgCallback(AsynCallback) override {}
  void AddSessionMember(const std::string&, const std::string&) override {}
  // Reports no members for any session.
  bool GetSessionMembers(const std::string&, std::list<std::string>&) override { return false; }
  size_t RemoveSession(const std::string&) override { return 0; }
  // Records every message and answers true.
  bool SayMsg(const std::string& peer, const std::string& session, const Property& m) override {
    said.push_back({peer, session, m});
    return true;
  }
  void CreateSession(const std::string&, const std::list<std::string>&, int32_t) override {}
  void InviteToSession(const std::string&, const std::list<std::string>&) override {}
  void LeaveSession(const std::string&) override {}
  void JoinSession(const std::string&, const Property&) override {}
  void SendMsg(const std::string&, SessionMsgRequest, bool) override {}
  void SendMsgAck(const std::string&, const SessionMsgRequest&) override {}
  void SendInvite(const std::string&, const std::list<std::string>&) override {}
  void SendLeave(const std::string&) override {}
  // No reply object is produced for joins or opens.
  qbase::Unpack* SendJoin(const StrProperty&) override { return nullptr; }
  qbase::Unpack* SendOpen(const StrProperty&) override { return nullptr; }
};

class TransferCoreTest : public ::testing::Test {
 protected:
  TransferCoreTest()
      : core_("alice@demo.zem", [this](IVela* vela) {
          RegisterPreLoginServices();
          ppn_ = new FakePPNService();
          uinfo_ = new FakeUInfoService();
          // The link service is the real one, held through its interface, so SetUp drives its
          // state with SetLinkState.
          link_ = CreateLinkService();
          history_ = new MsgLogService();
          dfs_ = new FakeDfsService();
          session_ = new FakeSessionService();
          vela->RegisterService(dfs_);
          vela->RegisterService(session_);
          vela->RegisterService(ppn_);
          vela->RegisterService(uinfo_);
          vela->RegisterService(link_);
          vela->RegisterService(history_);
          vela->RegisterService(new PreferenceService());
          return history_->OpenFile(core_dir() + "/msg.db", "test-key", false);
        }) {}

  void SetUp() override {
    // A failed assertion returns from SetUp, so no later step runs against a core that failed to
    // start.
    ASSERT_TRUE(core_.ok());
    // Gives bob a nickname row, so the window has a display name for him.
    uinfo_->rows["bob@demo.zem"][kUInfoNickname] = "Bob";
    SetPresence("bob@demo.zem", 1);
    link_->SetLinkState(0);
    // The download folder lies inside the core's data folder and is written as the download-path
    // preference, so each test uses its own folder.
    download_ = QString::fromStdString(core_.data_dir()) + QStringLiteral("/Downloads");
    QDir().mkpath(download_);
    ASSERT_TRUE(UserPreferences::writeText(PreferenceKey::DownloadPath, download_));
  }

  std::string core_dir() const { return core_.data_dir(); }
  void SetPresence(const std::string& uid, uint32_t state) {
    GetService<IPresService>()->SetUserPres(uid, state);
  }

  static void Post(const char* name, QVariantMap info) {
    // Posts with a null sender on the default center, in the same way as engine notifications.
    NotificationCenter::defaultCenter().postNotification(QLatin1String(name), nullptr, info);
  }
  static void Cmd(const QString& handle, int command) {
    // A handle and a command code under the peer-session-command name. Offer uses this to announce
    // an incoming transfer.
    Post(zem_notify::ppn_session_cmd, {{zem_notify::ppn_key_handle, handle},
                                       {zem_notify::ppn_cmd_type, command}});
  }
  static void Event(const char* name, const QString& handle, int result) {
    // Posts a handle and a result code under the given notification name.
    Post(name, {{zem_notify::ppn_key_handle, handle}, {zem_notify::ppn_key_result, result}});
  }
  static void Progress(const QString& handle, uint64_t done, uint64_t total) {
    // Wraps both counts as 64-bit QVariants, so sizes over 4 GiB arrive intact.
    Post(zem_notify::ppn_progress, {{zem_notify::ppn_key_handle, handle},
                                    {zem_notify::ppn_trans_len, QVariant::fromValue(done)},
                                    {zem_notify::ppn_total_len, QVariant::fromValue(total)}});
  }
  // An offer from bob arrives under |handle|.
  void Offer(const QString& handle, const std::string& name, uint64_t size, uint64_t offset = 0,
             const std::string& peer = "bob@demo.zem") {
    // Stored before the command is posted, so GetTransferInfo can answer for this handle while the
    // window handles the command.
    ppn_->infos[handle.toStdString()] = PPNTransferInfo{peer, false, name, size, offset, false};
    Cmd(handle, 1001);
  }
  // Every task posted to the core thread so far has run (a completed
  // transfer's history row is written there).
  static bool DrainCore() {
    // The flag is shared, so it still exists if the wait times out before the task runs.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Relies on the core thread running tasks in the order posted, so this marker runs only after
    // every earlier task has run.
    GetVela()->PostTask([done] { *done = true; });
    // Keeps processing GUI events for up to 10 seconds, and returns false if the marker has not
    // run by then.
    return QTest::qWaitFor([&] { return done->load(); }, 10000);
  }
  // A file of |size| bytes in the test's folder.
  QString MakeFile(const QString& name, qint64 size) {
    const QString path = QString::fromStdString(core_.data_dir()) + QLatin1Char('/') + name;
    QFile file(path);
    // EXPECT rather than ASSERT, because this function returns a value. If the open fails, the
    // path is still returned and nothing is written.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Exactly |size| bytes, all 'x'.
    file.write(QByteArray(size, 'x'));
    return path;
  }

  FakeClock clock_{QDateTime(QDate(2026, 5, 4), QTime(10, 0))};
  ScriptedPrompts prompts_;
  RecordingWorkspace workspace_;
  // Set by the core's hook, so declared before it.
  FakePPNService* ppn_ = nullptr;
  FakeUInfoService* uinfo_ = nullptr;
  FakeDfsService* dfs_ = nullptr;
  FakeSessionService* session_ = nullptr;
  ILinkService* link_ = nullptr;
  MsgLogService* history_ = nullptr;
  CoreHarness core_;
  // The same path SetUp writes as the download preference, kept for tests to compare against.
  QString download_;
};

}  // namespace zem_test

#endif  // UI_FILETRANSFER_TRANSFER_TEST_SUPPORT_H_
