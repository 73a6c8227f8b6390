// The transfer-misc service on the fake link with a fake file service: one
// upload per picture however often it is sent, one relay to everyone who
// waited, exactly one download in either arrival order, cached copies
// checked by their content, and peers' file names kept inside the folder.
// The test callback calls back into the service from every event, as the
// front end's does, so a call made under a service lock would hang here.
#include "biz/service/transmisc/transmisc_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/notify/notify_service.h"

namespace {

using zem_test::Bytes;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

std::string Str(const std::string& s) {
  return std::string{char(s.size() & 0xFF), char(s.size() >> 8)} + s;
}
std::string Field(uint8_t tag, const std::string& value) {
  return Bytes({tag, 0, 0, 0}) + Str(value);
}
// An inner frame header 10014/1 as the client writes it (serial 0).
std::string MiscHeader(const std::string& key = "") {
  return Bytes({0, 0, 0, 0, 0x1E, 0x27, 1, 0, 0, 0, 200, 0, 0}) + Str(key) + Bytes({0, 0, 0});
}

// The file service as far as this service uses it; records the calls.
class FakeDfs : public IDfsService {
 public:
  struct Call {
    std::string what, md5, task_id, path, ref, group;
    uint32_t type = 0;
    bool operator==(const Call&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Call& c) {
      return os << "{" << c.what << " " << c.md5 << " " << c.task_id << " " << c.path << " "
                << c.ref << " " << c.group << " " << c.type << "}";
    }
  };

  void Release() override { delete this; }
  bool GetFileByMd5(const std::string& md5, Md5FileInfo* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(md5);
    if (it == cache_.end()) return false;
    *out = {md5, it->second};
    return true;
  }
  bool SaveMd5File(const Md5FileInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_[info.md5] = info.file_path;
    return true;
  }
  int32_t SendFile(std::string* task_id, uint32_t type, const std::string& path,
                   const std::string& group, dfs::IDfsCallback* callback) override {
    if (send_result != 0) {
      Record({"send", "", "", path, "", group, type});
      return send_result;
    }
    *task_id = Next();
    Record({"send", "", *task_id, path, "", group, type});
    if (callback) callback->OnGenerateMD5(*task_id, 0, "");  // as the real one may, at once
    // The upload's thread may end (no server, or the file is there
    // already) before this call returns.
    if (callback && end_before_return) {
      dfs::DfsFileInfo stored;
      stored.url = "fid-early";
      callback->OnSendFile(*task_id, *end_before_return == 0 ? &stored : nullptr,
                           *end_before_return);
    }
    return 0;
  }
  int32_t ReceiveFile(const std::string& md5, std::string* task_id, uint32_t type,
                      const std::string& ref, const std::string& path, const std::string& group,
                      dfs::IDfsCallback* callback) override {
    *task_id = Next();
    Record({"receive", md5, *task_id, path, ref, group, type});
    if (callback) callback->OnGenerateMD5(*task_id, 100, md5);  // on this thread, as documented
    return 0;
  }
  int32_t DeleteFile(std::string*, uint32_t, const std::string&, const std::string&,
                     dfs::IDfsCallback*) override { return 0; }
  int32_t ReleaseFile(std::string*, uint32_t, const std::string&, const std::string&,
                      dfs::IDfsCallback*) override { return 0; }
  int32_t CancelTask(const std::string&) override { return 0; }
  int32_t CancelCallbackTasks(dfs::IDfsCallback*) override { return 0; }
  bool FindTransFileInfo(int64_t, const std::string&, bool, TransFileInfo*) override { return false; }
  bool QueryTransFileInfo(const std::string&, bool, std::vector<TransFileInfo>*) override {
    return false;
  }
  bool AddTransFileInfo(const TransFileInfo& info, bool is_send) override {
    Record({is_send ? "add-send" : "add-receive", info.md5, info.task_id, info.file_path, "", "",
            static_cast<uint32_t>(info.serial_id)});
    return true;
  }
  bool UpdateTransFileInfo(const std::string& md5, const std::string& task_id,
                           const std::string& path, bool is_send) override {
    Record({is_send ? "update-send" : "update-receive", md5, task_id, path, "", "", 0});
    return true;
  }
  bool RemoveTransFileInfo(int64_t, const std::string&, bool) override { return false; }
  void SetServerSettings(const DfsServerSettings&) override {}
  DfsServerSettings GetServerSettings() override { return {}; }

  // What SendFile answers, and the code the upload ends with before
  // SendFile returns (0: stored as "fid-early"). Set on the test thread
  // while no upload runs.
  int32_t send_result = 0;
  std::optional<uint32_t> end_before_return;

  std::vector<Call> Take(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out, rest;
    for (Call& c : calls_) (c.what == what ? out : rest).push_back(c);
    calls_.swap(rest);
    return out;
  }

 private:
  std::string Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    return "t" + std::to_string(++last_);
  }
  void Record(Call c) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(c));
  }
  std::mutex mutex_;
  int last_ = 0;
  std::map<std::string, std::string> cache_;
  std::vector<Call> calls_;
};

// The front end's file-service callback: records receive-done events and
// calls into the service from every event, as the real one does.
class TestCallback final : public dfs::IDfsCallback {
 public:
  explicit TestCallback(ITransMiscService* service) : service_(service) {}
  void OnGenerateMD5(const std::string&, int32_t, const std::string&) override { Poke(); }
  void OnGenerateUri(const std::string&, const dfs::DfsUploadInfo&) override { Poke(); }
  void OnTransferProgress(const std::string&, uint64_t, uint64_t) override { Poke(); }
  void OnSendFile(const std::string& task_id, const dfs::DfsFileInfo* info,
                  uint32_t error) override {
    Poke();
    if (error != 0)
      service_->RemoveSendTransfer(task_id);
    else
      service_->OnUploadDone(task_id, info ? info->url : std::string());
  }
  void OnRecvFile(const std::string& task_id, const std::string& path, uint32_t error) override {
    Poke();
    received.Add(task_id + " " + path + " " + std::to_string(error));
  }
  void OnGetFileInfoList(const std::string&, const std::vector<dfs::DfsFileInfo*>*,
                         uint32_t) override {}
  void OnDeleteFile(const std::string&, uint32_t) override {}
  void OnTaskCanceled(const std::string&) override {}

  zem_test::CallbackRecord<std::string> received;

 private:
  void Poke() {
    service_->RemoveSendTransfer("no such task");
    service_->RemoveRecvTransfer("no such task");
  }
  ITransMiscService* service_;
};

class TransMiscServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    vela_->SetUser("bob@x");
    vela_->InitLink("bob@x");
    vela_->SetLoggedIn(true);
    ASSERT_TRUE(vela_->RegisterService(new NotifyService()));
    service_ = new TransMiscService();
    ASSERT_TRUE(vela_->RegisterService(service_));
    dfs_ = new FakeDfs();
    ASSERT_TRUE(vela_->RegisterService(dfs_));
    callback_ = std::make_shared<TestCallback>(service_);
    service_->SetCallback(callback_);
  }

  void Settle() {
    link_->Flush();
    for (int i = 0; i < 3; ++i) RunOnCore();
  }

  // The relays (12/1) sent since the last call, bodies as sent.
  std::vector<std::string> TakeRelays() {
    Settle();
    std::vector<std::string> out;
    for (const std::string& packet : link_->TakePackets()) {
      qbase::Unpack up(packet.data(), packet.size());
      LinkFrame frame;
      frame.unmarshal(up);
      if (frame.service_id_ == kServiceNotify && frame.command_id_ == kNotifyCmdCtoC)
        out.emplace_back(up.data(), up.size());
    }
    return out;
  }

  // A message from alice, relayed by the server as a notify push.
  void PushMessage(const std::string& md5, const std::string& name, const std::string& ref) {
    const std::string body = Str("") + Bytes({5, 0, 0, 0}) + Field(2, md5) + Field(3, name) +
                             Field(4, "1") + Field(6, "grp") + Field(8, ref);
    link_->Push(kServiceNotify, kNotifyCmdCtoC, 0, "", Str("") + MiscHeader("alice@x") + body);
    Settle();
  }

  void Request(const std::string& folder, const std::string& md5 = kMd5) {
    service_->ReceiveImage({folder, md5, 77});
    Settle();
  }

  TransMiscService* service_ = nullptr;
  FakeDfs* dfs_ = nullptr;
  std::shared_ptr<TestCallback> callback_;
  zem_test::TempDir dir_;
};

// Three chats get the picture while it uploads, a fourth after.
TEST_F(TransMiscServiceTest, OneUploadPerPictureAndOneRelayToAllWhoWaited) {
  const ImageFileRecord image{"/pics/cat.png", kMd5, 5};
  service_->SendImage({7, "g1"}, 2, image, {"a@x"});
  service_->SendImage({7, "g1"}, 2, image, {"b@x", "c@x"});
  service_->SendImage({7, "g1"}, 2, image, {"d@x"});
  service_->SendImage({7, "g1"}, 2, image, {});  // nobody: nothing
  EXPECT_EQ(dfs_->Take("send"),
            (std::vector<FakeDfs::Call>{{"send", "", "t1", "/pics/cat.png", "", "g1", 7}}));
  EXPECT_EQ(dfs_->Take("add-send"),
            (std::vector<FakeDfs::Call>{{"add-send", kMd5, "t1", "/pics/cat.png", "", "", 5}}));
  EXPECT_TRUE(TakeRelays().empty());

  service_->OnUploadDone("t9", "wrong");  // another upload: nothing
  service_->OnUploadDone("t1", "fid-1");
  const std::string message = Str("") + Bytes({6, 0, 0, 0}) + Field(2, kMd5) +
                              Field(3, "cat.png") + Field(4, "2") + Field(5, "7") +
                              Field(6, "g1") + Field(8, "fid-1");
  auto relay_to = [&](const std::vector<std::string>& uids) {
    std::string body = Bytes({1, 0, static_cast<int>(uids.size()), 0, 0, 0});
    for (const std::string& uid : uids) body += Str(uid);
    return body + MiscHeader() + message;
  };
  EXPECT_EQ(TakeRelays(), std::vector<std::string>{relay_to({"a@x", "b@x", "c@x", "d@x"})});

  service_->SendImage({7, "g1"}, 2, image, {"e@x"});
  EXPECT_EQ(TakeRelays(), std::vector<std::string>{relay_to({"e@x"})});
  EXPECT_TRUE(dfs_->Take("send").empty());

  // A failed upload is forgotten: the next send uploads again.
  service_->SendImage({7, "g1"}, 2, {"/pics/dog.png", std::string(32, 'd'), 6}, {"a@x"});
  service_->RemoveSendTransfer("t2");
  service_->SendImage({7, "g1"}, 2, {"/pics/dog.png", std::string(32, 'd'), 6}, {"a@x"});
  EXPECT_EQ(dfs_->Take("send").size(), 2u);
  // Not an MD5: refused.
  service_->SendImage({7, "g1"}, 2, {"/pics/x.png", "../../x", 6}, {"a@x"});
  EXPECT_TRUE(dfs_->Take("send").empty());
}

// An upload that never got going leaves the picture free: the next send of
// it uploads again and reaches the chats that asked after the failure.
// One that ended before its start returned is settled all the same.
TEST_F(TransMiscServiceTest, PictureWhoseUploadFailedToStartUploadsAgain) {
  struct Row {
    const char* name;
    int32_t send_result;
    std::optional<uint32_t> end_before_return;
    bool fail_after_return;
  };
  const Row rows[] = {
      {"refused at once", 1, std::nullopt, false},
      {"failure reported later", 0, std::nullopt, true},
      {"failure reported before the start returns", 0, 9u, false},
  };
  char fill = 'a';
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ImageFileRecord image{"/pics/p.png", std::string(32, fill++), 8};
    dfs_->send_result = row.send_result;
    dfs_->end_before_return = row.end_before_return;
    service_->SendImage({7, "g1"}, 2, image, {"a@x"});
    std::vector<FakeDfs::Call> sends = dfs_->Take("send");
    ASSERT_EQ(1u, sends.size());
    if (row.fail_after_return) callback_->OnSendFile(sends[0].task_id, nullptr, 9);
    dfs_->send_result = 0;
    dfs_->end_before_return.reset();

    service_->SendImage({7, "g1"}, 2, image, {"b@x"});
    sends = dfs_->Take("send");
    ASSERT_EQ(1u, sends.size());
    service_->OnUploadDone(sends[0].task_id, "fid");
    const std::vector<std::string> relays = TakeRelays();
    ASSERT_EQ(1u, relays.size());
    EXPECT_NE(std::string::npos, relays[0].find("b@x"));
    EXPECT_EQ(std::string::npos, relays[0].find("a@x"));
  }

  // Stored before the start returned: relayed at once, and not again.
  dfs_->end_before_return = 0u;
  const ImageFileRecord image{"/pics/q.png", std::string(32, 'e'), 9};
  service_->SendImage({7, "g1"}, 2, image, {"a@x"});
  dfs_->end_before_return.reset();
  service_->SendImage({7, "g1"}, 2, image, {"b@x"});
  EXPECT_EQ(1u, dfs_->Take("send").size());
  const std::vector<std::string> relays = TakeRelays();
  ASSERT_EQ(2u, relays.size());
  EXPECT_NE(std::string::npos, relays[0].find("fid-early"));
  EXPECT_NE(std::string::npos, relays[1].find("b@x"));
}

// Request then message, and message then request: exactly one download,
// and repeats of either start no second one.
TEST_F(TransMiscServiceTest, EitherArrivalOrderDownloadsOnce) {
  for (bool request_first : {true, false}) {
    SCOPED_TRACE(request_first ? "request first" : "message first");
    const std::string md5 = request_first ? kMd5 : std::string(32, 'e');
    if (request_first) Request("/dl/", md5);
    PushMessage(md5, "cat.png", "fid-7");
    if (!request_first) Request("/dl/", md5);
    std::vector<FakeDfs::Call> downloads = dfs_->Take("receive");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].md5, md5);
    EXPECT_EQ(downloads[0].path, "/dl/" + md5 + ".png");
    EXPECT_EQ(downloads[0].ref, "fid-7");
    EXPECT_EQ(downloads[0].group, "grp");
    EXPECT_EQ(downloads[0].type, 1u);
    EXPECT_EQ(dfs_->Take("update-receive"),
              (std::vector<FakeDfs::Call>{
                  {"update-receive", md5, downloads[0].task_id, "/dl/" + md5 + ".png", "", "",
                   0}}));
    Request("/dl/", md5);
    PushMessage(md5, "cat.png", "fid-7");
    EXPECT_TRUE(dfs_->Take("receive").empty());

    // After a failed download a new request and message start afresh.
    service_->RemoveRecvTransfer(downloads[0].task_id);
    PushMessage(md5, "cat.png", "fid-7");
    Request("/dl/", md5);
    EXPECT_EQ(dfs_->Take("receive").size(), 1u);
    dfs_->Take("update-receive");
  }
}

// The same picture in a later message: while the first download runs, the
// new message's row gets the running task and nothing starts; once it ended
// (the front end cached the file), each repeat, by request or by message, is
// reported at once from the cache and the file service is not asked again.
TEST_F(TransMiscServiceTest, RepeatedPictureCompletesFromTheCache) {
  const std::string content = "picture bytes";
  std::string md5;
  ASSERT_TRUE(TransMiscService::ComputeFileMd5(dir_.Write("probe", content), &md5));
  const std::string folder = dir_.path() + "/";
  Request(folder, md5);
  PushMessage(md5, "p.png", "fid-3");
  std::vector<FakeDfs::Call> downloads = dfs_->Take("receive");
  ASSERT_EQ(downloads.size(), 1u);
  const std::string task = downloads[0].task_id;
  dfs_->Take("update-receive");

  // Still downloading: the repeat joins the running task.
  service_->ReceiveImage({folder, md5, 78});
  Settle();
  EXPECT_TRUE(dfs_->Take("receive").empty());
  EXPECT_EQ(dfs_->Take("update-receive"),
            (std::vector<FakeDfs::Call>{
                {"update-receive", md5, task, folder + md5 + ".png", "", "", 0}}));
  EXPECT_TRUE(callback_->received.Take().empty());

  // The download ended: the front end caches the file.
  dfs_->SaveMd5File({md5, dir_.Write(md5 + ".png", content)});
  struct Case {
    const char* name;
    bool by_request;
    int64_t serial;
  };
  const Case cases[] = {{"request", true, 79}, {"message", false, 0}, {"both", true, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_request) {
      service_->ReceiveImage({folder, md5, c.serial});
      Settle();
    }
    if (!c.by_request || std::string(c.name) == "both") PushMessage(md5, "p.png", "fid-3");
    EXPECT_TRUE(dfs_->Take("receive").empty());
    std::vector<std::string> reports = callback_->received.Take();
    ASSERT_FALSE(reports.empty());
    for (const std::string& report : reports)
      EXPECT_EQ(report, task + " " + folder + md5 + ".png 0");
    std::vector<FakeDfs::Call> updates = dfs_->Take("update-receive");
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), (FakeDfs::Call{"update-receive", md5, task, folder + md5 + ".png",
                                             "", "", 0}));
  }
  // Each request's message row was added with its serial.
  std::vector<FakeDfs::Call> added = dfs_->Take("add-receive");
  std::vector<uint32_t> serials;
  for (const FakeDfs::Call& call : added) serials.push_back(call.type);
  EXPECT_EQ(serials, (std::vector<uint32_t>{77, 78, 79, 80}));
}

// A cached copy is reported at once when its content has the MD5;
// otherwise (wrong content, file gone) the picture is downloaded.
TEST_F(TransMiscServiceTest, CacheCountsOnlyWithTheRightContent) {
  struct Case {
    const char* name;
    std::string content;  // "" = no file on disk
    bool from_cache;
  };
  const Case cases[] = {{"right content", "picture bytes", true},
                        {"wrong content", "other bytes", false},
                        {"file gone", "", false}};
  std::string right;
  ASSERT_TRUE(TransMiscService::ComputeFileMd5(dir_.Write("probe", "picture bytes"), &right));
  ASSERT_TRUE(IsMd5Text(right));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cached = dir_.File(std::string("cached-") + c.name);
    if (!c.content.empty()) dir_.Write(std::string("cached-") + c.name, c.content);
    // Each case its own transfer: the previous one is forgotten.
    service_->RemoveRecvTransfer(right);
    dfs_->SaveMd5File({right, cached});
    Request(dir_.path() + "/", right);
    PushMessage(right, "p.png", "fid-2");
    if (c.from_cache) {
      ASSERT_TRUE(callback_->received.WaitForAny(std::chrono::seconds(5)));
      EXPECT_EQ(callback_->received.Take(), std::vector<std::string>{right + " " + cached + " 0"});
      EXPECT_TRUE(dfs_->Take("receive").empty());
    } else {
      std::vector<FakeDfs::Call> downloads = dfs_->Take("receive");
      ASSERT_EQ(downloads.size(), 1u);
      EXPECT_EQ(downloads[0].path, dir_.path() + "/" + right + ".png");
      EXPECT_TRUE(callback_->received.Take().empty());
      service_->RemoveRecvTransfer(downloads[0].task_id);
    }
    dfs_->Take("update-receive");
  }
  std::string none;
  EXPECT_FALSE(TransMiscService::ComputeFileMd5(dir_.File("absent"), &none));
}

// A received picture is saved under its MD5 in the download folder, never
// under the name its sender announces: whatever the name, the file stays
// in the folder, and a message whose MD5 is not one is dropped.
TEST_F(TransMiscServiceTest, HostileNamesStayInsideTheFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../.ssh/authorized_keys", ""},
      {"..\\..\\boot.ini", ""},
      {"/etc/cron.d/job", ""},
      {"..", ""},
      {"sub/", ""},
      {std::string("a\nb\x01" ".png"), ".png"},
  };
  int n = 0;
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    const std::string md5 = std::string(31, 'a') + static_cast<char>('0' + n++);
    PushMessage(md5, name, "fid");
    Request("/dl/", md5);
    std::vector<FakeDfs::Call> downloads = dfs_->Take("receive");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].path, "/dl/" + md5 + want);
  }
  PushMessage("../../etc/passwd", "x", "fid");
  Request("/dl/", std::string(32, 'f'));
  PushMessage(std::string(31, 'f'), "x", "fid");
  EXPECT_TRUE(dfs_->Take("receive").empty());
}

// Carol's picture and then bob's, both announced as "photo.png": each is
// downloaded to a file of its own, both files keep their content after the
// second download, and a later message with carol's picture is answered
// from her file, not bob's.
TEST_F(TransMiscServiceTest, PicturesAnnouncedUnderOneNameKeepTheirOwnFiles) {
  const std::string folder = dir_.path() + "/";
  const std::string contents[] = {"carol's picture", "bob's picture"};
  std::string md5s[2], paths[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(TransMiscService::ComputeFileMd5(dir_.Write("probe", contents[i]), &md5s[i]));
    Request(folder, md5s[i]);
    PushMessage(md5s[i], "photo.png", "fid-" + std::to_string(i));
    std::vector<FakeDfs::Call> downloads = dfs_->Take("receive");
    ASSERT_EQ(downloads.size(), 1u);
    paths[i] = downloads[0].path;
    // The file service puts the content there once it matched its MD5;
    // the front end then caches the file for that MD5.
    std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << contents[i];
    dfs_->SaveMd5File({md5s[i], paths[i]});
    dfs_->Take("update-receive");
  }
  EXPECT_NE(paths[0], paths[1]);
  for (int i = 0; i < 2; ++i) {
    std::ifstream in(paths[i], std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, contents[i]) << paths[i];
  }
  // Carol's picture again in a later message: her own file, from the cache.
  service_->ReceiveImage({folder, md5s[0], 90});
  Settle();
  EXPECT_TRUE(dfs_->Take("receive").empty());
  std::vector<std::string> reports = callback_->received.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" " + paths[0] + " 0"), std::string::npos) << reports[0];
}

TEST_F(TransMiscServiceTest, PacketResults) {
  auto on_packet = [this](uint16_t command, uint16_t error, const std::string& body) {
    int32_t result = -1;
    RunOnCore([&] {
      LinkFrame frame(kServiceTransMisc, command);
      frame.error_ = error;
      qbase::Unpack up(body.data(), body.size());
      result = service_->OnPacket(nullptr, frame, up);
    });
    return result;
  };
  const std::string good = Str("") + Bytes({1, 0, 0, 0}) + Field(2, kMd5);
  EXPECT_EQ(on_packet(1, 200, good), 1);
  EXPECT_EQ(on_packet(2, 200, good), 0);
  EXPECT_EQ(on_packet(1, 500, good), 0);
  EXPECT_EQ(on_packet(1, 200, "\x05"), 0);
}

}  // namespace
