// The file-service and peer-to-peer callbacks: what each event posts, the
// picture callback's hand-over to the transfer misc service, 64-bit sizes,
// and callbacks still firing on their own threads while the core object is
// destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/util/testing/log_capture.h"
#include "biz/core/service.h"
#include "biz/service/transmisc/transmisc_service.h"
#include "ui/bridge/file_callbacks.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using namespace zem_notify;

// Records what the picture callback tells the transfer misc service, and
// how many notifications were already queued at that moment.
class RecordingTransMisc : public ITransMiscService {
 public:
  // One call made on the service: which method, its task, the url for uploads, and how many
  // notifications the hop had pending at that moment, which shows whether posting came first.
  struct Call {
    std::string what, task, ref;
    size_t queued_before = 0;
  };
  // Release deletes the object; after registering misc_, the tests never delete it themselves.
  void Release() override { delete this; }
  void SendMiscMsg(const std::list<std::string>&, const Property&) override {}
  void SendMiscFrame(const std::list<std::string>&, const qbase::Marshallable&) override {}
  void SendImage(const TransMiscTarget&, int32_t, const ImageFileRecord&,
                 const std::list<std::string>&) override {}
  void ReceiveImage(const ImageFileRecord&) override {}
  void OnUploadDone(const std::string& task, const std::string& ref) override { Add("done", task, ref); }
  void RemoveSendTransfer(const std::string& task) override { Add("remove-send", task, ""); }
  void RemoveRecvTransfer(const std::string& task) override { Add("remove-recv", task, ""); }
  // The callback is kept in a public field so a test can check what type InitTransMiscCallback
  // installed.
  void SetCallback(std::shared_ptr<dfs::IDfsCallback> callback) override { callback_ = std::move(callback); }

  // Returns the calls recorded so far and clears the record under the lock, so each Take sees only
  // newer calls.
  std::vector<Call> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    out.swap(calls_);
    return out;
  }
  std::shared_ptr<dfs::IDfsCallback> callback_;

 private:
  void Add(const char* what, const std::string& task, const std::string& ref) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cap bounds memory in the race test, where a firing thread calls in a loop; Pending is
    // read while the lock is held.
    if (calls_.size() < 1000) calls_.push_back({what, task, ref, MainThreadHop::instance().Pending()});
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Every test registers a new recording service with the fixture's core; the two dfs callbacks are
// plain members called directly, never installed in a service.
class FileCallbacksTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    misc_ = new RecordingTransMisc();
    vela_->RegisterService(misc_);
  }
  RecordingTransMisc* misc_ = nullptr;
  ImageTransferCallback image_;
  OfflineFileCallback offline_;
};

// The same checks run on the picture and the offline-file callback, which both drop incomplete
// digests.
TEST_F(FileCallbacksTest, Md5IsPostedOnlyWhenComplete) {
  for (dfs::IDfsCallback* cb : {static_cast<dfs::IDfsCallback*>(&image_),
                                static_cast<dfs::IDfsCallback*>(&offline_)}) {
    cb->OnGenerateMD5("t1", 99, "");
    EXPECT_TRUE(Heard().empty());
    cb->OnGenerateMD5("t1", 100, "0123456789abcdef0123456789abcdef");
    const auto heard = Heard();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(QStringLiteral("0123456789abcdef0123456789abcdef"), heard[0].user_info[dfs_file_md5].toString());
    EXPECT_TRUE(CheckUserInfo(heard[0].name, heard[0].user_info).isEmpty());
  }
}

TEST_F(FileCallbacksTest, PictureUploadPostsFirstThenHandsTheUrlOn) {
  dfs::DfsFileInfo info;
  info.url = "http://files.demo.zem/p/abc";
  image_.OnSendFile("t7", &info, 0);
  const auto calls = misc_->Take();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("done", calls[0].what);
  EXPECT_EQ("t7", calls[0].task);
  EXPECT_EQ("http://files.demo.zem/p/abc", calls[0].ref);
  // One notification was already pending when OnUploadDone ran.
  EXPECT_EQ(1u, calls[0].queued_before);  // the notification went first
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_dfs_image_send_file), heard[0].name);
  EXPECT_EQ(0, heard[0].user_info[dfs_error].toInt());
}

TEST_F(FileCallbacksTest, PictureFailuresPostAndRemoveTheRecord) {
  qbase::testing::LogCapture log;
  image_.OnSendFile("t8", nullptr, dfs::kDfsConnectFailed);
  // The logged code is the numeric error passed to OnSendFile.
  EXPECT_EQ(1u, log.Count("OnSendFile error_cod is 9"));
  image_.OnRecvFile("t9", "/tmp/x.jpg", dfs::kDfsHttpError);
  image_.OnRecvFile("t10", "/tmp/y.jpg", 0);  // success: the record stays
  const auto calls = misc_->Take();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("remove-send", calls[0].what);
  EXPECT_EQ("t8", calls[0].task);
  EXPECT_EQ("remove-recv", calls[1].what);
  EXPECT_EQ("t9", calls[1].task);
  const auto heard = Heard();
  // Failures and the success each post one notification, so three arrive even though the service
  // saw only two calls.
  ASSERT_EQ(3u, heard.size());
  EXPECT_EQ(static_cast<int>(dfs::kDfsConnectFailed), heard[0].user_info[dfs_error].toInt());
  EXPECT_EQ(QLatin1String(vela_notification_dfs_image_recv_file), heard[1].name);
}

// The picture callback's OnTaskCanceled has an empty body, so only the offline-file callback
// posts.
TEST_F(FileCallbacksTest, CancelledPictureTaskPostsNothingCancelledOfflineFileDoes) {
  image_.OnTaskCanceled("t1");
  EXPECT_TRUE(Heard().empty());
  offline_.OnTaskCanceled("t2");
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_dfs_file_task_canceled), heard[0].name);
}

// The upload's address goes out with its expiry, so the offer the window
// sends can announce it.
TEST_F(FileCallbacksTest, GeneratedUriCarriesTheExpiryTime) {
  dfs::DfsUploadInfo info;
  info.uri = "f9";
  info.url = "http://files.demo.zem/f/9";
  info.expiretime = 4102444800;  // beyond 32 bits
  offline_.OnGenerateUri("up", info);
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_dfs_file_generate_uri), heard[0].name);
  EXPECT_TRUE(CheckUserInfo(heard[0].name, heard[0].user_info).isEmpty());
  EXPECT_EQ(QStringLiteral("f9"), heard[0].user_info[dfs_file_id].toString());
  EXPECT_EQ(QStringLiteral("http://files.demo.zem/f/9"), heard[0].user_info[dfs_file_url].toString());
  EXPECT_EQ(4102444800LL, heard[0].user_info[dfs_expire_time].toLongLong());
}

TEST_F(FileCallbacksTest, FileListPostsOnePerFileWithWhole64BitSizes) {
  dfs::DfsFileInfo a, b;
  a.name = "big.iso";
  a.size = 3ull << 30;  // 3 GiB
  a.expiretime = 1893456000;
  a.fid = "f1";
  a.url = "http://files.demo.zem/f/1";
  b.name = "small.txt";
  b.size = 12;
  const std::vector<dfs::DfsFileInfo*> files{&a, &b};
  offline_.OnGetFileInfoList("list", &files, 0);
  auto heard = Heard();
  ASSERT_EQ(2u, heard.size());
  EXPECT_TRUE(CheckUserInfo(heard[0].name, heard[0].user_info).isEmpty());
  EXPECT_EQ(3ull << 30, heard[0].user_info[dfs_file_length].toULongLong());
  EXPECT_EQ(1893456000LL, heard[0].user_info[dfs_expire_time].toLongLong());
  EXPECT_EQ(QStringLiteral("small.txt"), heard[1].user_info[dfs_file_name].toString());

  // An empty list, an error code and a null list each post nothing.
  const std::vector<dfs::DfsFileInfo*> none;
  offline_.OnGetFileInfoList("list", &none, 0);
  offline_.OnGetFileInfoList("list", &files, dfs::kDfsConnectFailed);
  offline_.OnGetFileInfoList("list", nullptr, 0);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(FileCallbacksTest, ProgressKeepsEvery64BitValue) {
  // done is 2^40 + 5 and total is 2^63 + 1; both need all 64 unsigned bits, and total would not
  // fit a signed 64-bit value.
  const uint64_t done = (1ull << 40) + 5, total = (1ull << 63) + 1;
  image_.OnTransferProgress("t", done, total);
  offline_.OnTransferProgress("t", done, total);
  // The peer-to-peer callback has a protected destructor, so it is made with new and ended with
  // Release.
  IPPNCallback* ppn = new PPNNotifyCallback();
  ppn->OnProgress("h1", done, total);
  ppn->Release();
  const auto heard = Heard();
  ASSERT_EQ(3u, heard.size());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(done, heard[i].user_info[dfs_file_progress].toULongLong());
    EXPECT_EQ(total, heard[i].user_info[dfs_file_length].toULongLong());
  }
  EXPECT_EQ(done, heard[2].user_info[ppn_trans_len].toULongLong());
  EXPECT_EQ(total, heard[2].user_info[ppn_total_len].toULongLong());
}

// Progress still waiting for the GUI thread takes the newest value in its
// place; events of the item are never merged and keep their order, and items
// of the three kinds stay apart even under one id.
TEST_F(FileCallbacksTest, WaitingProgressTakesTheNewestValueEventsKeepTheirOrder) {
  IPPNCallback* ppn = new PPNNotifyCallback();
  struct Kind {
    const char* progress_name;
    const char* progress_key;
    std::function<void(const std::string&, uint64_t)> progress;
    std::function<void(const std::string&)> finish;
    const char* finish_name;
  };
  const Kind kinds[] = {
      {vela_notification_dfs_image_progress, dfs_file_progress,
       [&](const std::string& id, uint64_t n) { image_.OnTransferProgress(id, n, 100); },
       [&](const std::string& id) { image_.OnRecvFile(id, "/tmp/p.jpg", 0); },
       vela_notification_dfs_image_recv_file},
      {vela_notification_dfs_file_progress, dfs_file_progress,
       [&](const std::string& id, uint64_t n) { offline_.OnTransferProgress(id, n, 100); },
       [&](const std::string& id) { offline_.OnSendFile(id, nullptr, dfs::kDfsHttpError); },
       vela_notification_dfs_file_send_file},
      {ppn_progress, ppn_trans_len,
       [&](const std::string& id, uint64_t n) { ppn->OnProgress(id, n, 100); },
       [&](const std::string& id) { ppn->OnRecvFile(id, 0); }, ppn_recv_file},
  };
  // For each kind: a gets 1, b gets 1, and a then gets 2 through 50, which replace a's waiting
  // value, so a's progress is heard as 50. The finish of a is queued behind it. 60 starts a new
  // waiting progress behind the finish, and 70 then replaces it. b's 2 replaces b's waiting 1 in
  // its original place. That gives a=50, b=2, the finish of a, and a=70.
  for (const Kind& k : kinds) {
    k.progress("a", 1);
    k.progress("b", 1);
    for (uint64_t n = 2; n <= 50; ++n) k.progress("a", n);
    k.finish("a");
    k.progress("a", 60);  // after the finish: waits behind it
    k.progress("a", 70);
    k.progress("b", 2);
  }
  // This local Heard hides BridgeTest::Heard, which is why the notifications are fetched with the
  // qualified name.
  struct Heard {
    std::string name;
    QString id;
    uint64_t value;
  };
  std::vector<Heard> heard;
  for (const auto& n : BridgeTest::Heard()) {
    // Peer-to-peer payloads are told apart by their handle key; the dfs ones carry the task id.
    const QString id = n.user_info.contains(ppn_key_handle) ? n.user_info[ppn_key_handle].toString()
                                                            : n.user_info[dfs_task_id].toString();
    heard.push_back({n.name.toStdString(), id,
                     n.user_info.value(ppn_trans_len, n.user_info.value(dfs_file_progress))
                         .toULongLong()});
  }
  size_t at = 0;
  for (const Kind& k : kinds) {
    const std::vector<Heard> want = {{k.progress_name, "a", 50}, {k.progress_name, "b", 2},
                                     {k.finish_name, "a", 0},   {k.progress_name, "a", 70}};
    for (const Heard& w : want) {
      ASSERT_LT(at, heard.size());
      EXPECT_EQ(w.name, heard[at].name) << at;
      EXPECT_EQ(w.id, heard[at].id) << at;
      // Finish events carry no progress value, so only the names and ids of those entries are
      // compared.
      if (w.name == k.progress_name) {
        EXPECT_EQ(w.value, heard[at].value) << at;
      }
      ++at;
    }
  }
  // Nothing beyond the twelve expected notifications may arrive.
  EXPECT_EQ(at, heard.size());

  // Progress already heard takes no newer value: the next one is heard too.
  ppn->OnProgress("c", 1, 2);
  // Each Heard call returns only what arrived since the previous one, so both counts are one: the
  // second progress for c is a new item, not a replacement.
  EXPECT_EQ(1u, BridgeTest::Heard().size());
  ppn->OnProgress("c", 2, 2);
  EXPECT_EQ(1u, BridgeTest::Heard().size());
  ppn->Release();
}

// The seven events must arrive once each, in call order. A null message must read back as an empty
// string, and 0xFFFFFFFF must read back as -1.
TEST_F(FileCallbacksTest, EveryPeerToPeerEventPostsItsKeys) {
  IPPNCallback* ppn = new PPNNotifyCallback();
  ppn->OnRegister(0, "ok");
  ppn->OnUnregister(5, nullptr);  // no text: empty
  ppn->OnClose("h", 0xFFFFFFFFu, "gone");
  ppn->OnConnect("h", 0, "");
  ppn->OnSessionCmd("h", 1001);
  ppn->OnSendFile("h", 5026);
  ppn->OnRecvFile("h", 0);
  ppn->Release();
  const auto heard = Heard();
  const char* names[] = {ppn_register, ppn_unregister, ppn_close, ppn_connect,
                         ppn_session_cmd, ppn_send_file, ppn_recv_file};
  ASSERT_EQ(std::size(names), heard.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(QLatin1String(names[i]), heard[i].name);
    EXPECT_TRUE(CheckUserInfo(heard[i].name, heard[i].user_info).isEmpty()) << names[i];
  }
  EXPECT_EQ(QString(), heard[1].user_info[ppn_key_error_msg].toString());
  EXPECT_EQ(-1, heard[2].user_info[ppn_key_result].toInt());  // passed on as a signed int
}

// The fixture registers no peer-to-peer service, so InitPPN finds none and returns false.
TEST_F(FileCallbacksTest, TransMiscTakesTheCallbackTheFrontEndMakes) {
  ASSERT_TRUE(InitTransMiscCallback());
  EXPECT_NE(nullptr, dynamic_cast<ImageTransferCallback*>(misc_->callback_.get()));
  EXPECT_FALSE(InitPPN());  // no peer-to-peer service here
}

// A file-service or peer-to-peer service stand-in: a thread of its own,
// started at registration, calls |fire| in a loop until OnUninit stops it,
// as the real services stop theirs.
class FiringService : public IService {
 public:
  FiringService(uint16_t id, std::function<void()> fire) : IService(id), fire_(std::move(fire)) {}
  void Release() override { delete this; }
  bool OnInit() override {
    // The loop starts when the service is registered and its OnInit runs, and it keeps calling
    // fire_ on its own thread until stop_ is set.
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // Keep the main-thread queue bounded: nobody drains it meanwhile.
        if (MainThreadHop::instance().Pending() < 20000) fire_();
        else std::this_thread::yield();
        // Iterations are counted even when the firing is skipped, so fired_ measures loop turns,
        // not posts.
        fired_.fetch_add(1);
      }
    });
    return true;
  }
  // Setting stop_ and then joining ends the loop before returning. A second call does nothing,
  // because the thread is no longer joinable once joined.
  void OnUninit() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<uint64_t> fired_{0};

 private:
  // The private destructor forces Release; it calls OnUninit, so the thread is stopped even if
  // OnUninit never ran.
  ~FiringService() override { OnUninit(); }
  std::function<void()> fire_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Polls with yield for up to 30 seconds and returns false on timeout, letting the test fail
// instead of hanging.
bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(FileCallbacksRaceTest, CallbacksFiringWhileTheCoreIsDestroyedStayClean) {
  ASSERT_TRUE(CreateVela());
  IVela* vela = GetVela();
  vela->SetUser("alice@demo.zem");
  auto* misc = new RecordingTransMisc();
  vela->RegisterService(misc);
  // The picture callback is held by shared_ptr, and the lambda takes a copy, so the callback lives
  // as long as the firing thread uses it.
  auto image = std::make_shared<ImageTransferCallback>();
  IPPNCallback* ppn_callback = new PPNNotifyCallback();
  dfs::DfsFileInfo info;
  info.url = "http://files.demo.zem/p/1";
  // info lives on this test's stack and is captured by reference, so the firing thread must be
  // stopped before the test returns.
  auto* dfs = new FiringService(kServiceDfs, [image, &info] {
    image->OnSendFile("t", &info, 0);
    image->OnSendFile("t", nullptr, dfs::kDfsConnectFailed);
    image->OnRecvFile("t", "/tmp/p.jpg", dfs::kDfsHttpError);
    image->OnTransferProgress("t", 1, 2);
  });
  auto* ppn = new FiringService(kServicePpn, [ppn_callback] {
    ppn_callback->OnProgress("h", 1, 2);
    ppn_callback->OnClose("h", 0, "");
  });
  vela->RegisterService(dfs);
  vela->RegisterService(ppn);
  // The core is destroyed only once both threads have fired more than 100 times, so it is torn
  // down while callbacks are still running.
  ASSERT_TRUE(WaitFor([&] { return dfs->fired_.load() > 100 && ppn->fired_.load() > 100; }));

  // The core is destroyed from another thread than the test's own, and that thread is joined at
  // once.
  std::thread destroyer([] { DestroyVela(); });
  destroyer.join();
  EXPECT_EQ(nullptr, GetVela());
  // Released only after the core is gone, when nothing fires through it any more.
  ppn_callback->Release();
  // Every call that was queued still runs on the GUI thread.
  MainThreadHop::instance().Drain();
  // Once drained, the hop holds nothing, so every call posted during the teardown was delivered.
  EXPECT_EQ(0u, MainThreadHop::instance().Pending());
}

}  // namespace
