// The file service end to end: a core logged in to the stand-in (its user
// key opens "dfs.db"), uploads, downloads and deletes through service 1052
// against the stand-in file service, and cancels racing running tasks from
// several threads (run under ThreadSanitizer by scripts/test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/network/http.h"
#include "biz/core/testing/standin_login.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/service_sets.h"
#include "dfs/task/dfs_link.h"
#include "dfs/testing/callback_recorder.h"
#include "dfs/testing/test_bytes.h"
#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace {

using dfs_test::Recorder;

constexpr char kUser[] = "alice@test.zem";
constexpr char kPassword[] = "s3cret";

class DfsServiceStandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qbase::Http::GlobalInit(3); }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(standin::StandinOptions(), &error)) << error;
    server_.accounts().AddAccount(kUser, kPassword, 1000, "key-of-alice");
    ASSERT_TRUE(CreateVela());
    GetVela()->SetUser(kUser);
    ASSERT_TRUE(RegisterPreLoginServices());
    ASSERT_TRUE(zem_test::LogInToStandin(server_, kUser, kPassword));
    GetVela()->SetDataDir(dir_.path().c_str());
    service_ = new DfsService();
    EXPECT_TRUE(GetVela()->RegisterService(service_));  // a fresh folder
    service_->SetServerSettings({"127.0.0.1", server_.file_port(),
                                 "127.0.0.1:" + std::to_string(server_.file_http_port())});
  }
  void TearDown() override {
    DestroyVela();
    server_.Stop();
  }

  standin::Standin server_;
  zem_test::TempDir dir_;
  DfsService* service_ = nullptr;
};

TEST_F(DfsServiceStandinTest, UploadDownloadAndDeleteThroughTheService) {
  ASSERT_TRUE(service_->IsDatabaseOpen());  // opened with the key from the login
  const std::string data = dfs_test::TestData(250000, 21);
  const std::string source = dir_.Write("report.pdf", data);

  Recorder up;
  std::string id;
  ASSERT_EQ(0, service_->SendFile(&id, 7, source, "", &up));
  ASSERT_TRUE(up.WaitFinals(1));
  ASSERT_EQ(0u, up.finals[0].error);
  EXPECT_EQ(standin::Md5Hex(data), up.md5);
  EXPECT_TRUE(service_->SaveMd5File({up.md5, source}));

  Recorder down;
  const std::string target = dir_.File("copy.pdf");
  ASSERT_EQ(0, service_->ReceiveFile(up.md5, &id, 7, up.uri, target, "", &down));
  ASSERT_TRUE(down.WaitFinals(1));
  EXPECT_EQ(0u, down.finals[0].error);
  EXPECT_EQ(data, dfs_test::ReadAll(target));
  EXPECT_EQ(up.md5, down.md5);  // reported back before the download ran

  Recorder del;
  ASSERT_EQ(0, service_->DeleteFile(&id, 7, up.uri, "", &del));
  ASSERT_TRUE(del.WaitFinals(1));
  EXPECT_EQ(0u, del.finals[0].error);
  standin::StoredFile gone;
  EXPECT_FALSE(server_.files().store().Find(up.uri, &gone));

  Md5FileInfo cached;
  ASSERT_TRUE(service_->GetFileByMd5(up.md5, &cached));
  EXPECT_EQ(source, cached.file_path);
}

// An offline file: the offer names it by its download URL, which the
// receiver passes as the file id; after the download the sender releases
// its copy, and nothing is deleted.
TEST_F(DfsServiceStandinTest, OfflineFileFetchedByItsOfferedUrlThenReleased) {
  const std::string data = dfs_test::TestData(300000, 23);
  const std::string source = dir_.Write("offline.bin", data);
  Recorder up;
  std::string id;
  ASSERT_EQ(0, service_->SendFile(&id, 7, source, "", &up));
  ASSERT_TRUE(up.WaitFinals(1));
  ASSERT_EQ(0u, up.finals[0].error);
  ASSERT_NE(up.url.find("/fs/display/?file="), std::string::npos) << up.url;
  EXPECT_GT(up.expiretime, 0);

  Recorder down;
  const std::string target = dir_.File("fetched.bin");
  ASSERT_EQ(0, service_->ReceiveFile("", &id, 7, up.url, target, "", &down));
  ASSERT_TRUE(down.WaitFinals(1));
  EXPECT_EQ(0u, down.finals[0].error);
  EXPECT_EQ(data, dfs_test::ReadAll(target));

  Recorder rel;
  ASSERT_EQ(0, service_->ReleaseFile(&id, 7, up.uri, "", &rel));
  ASSERT_TRUE(rel.WaitFinals(1));
  EXPECT_EQ(0u, rel.finals[0].error);
  int releases = 0;
  for (const standin::FileEvent& e : server_.files().Events()) {
    if (e.kind != standin::FileEvent::Kind::kStanza) continue;
    if (e.text.find("release") != std::string::npos) ++releases;
    EXPECT_EQ(e.text.find("delete"), std::string::npos) << e.text;
  }
  EXPECT_EQ(releases, 1);
}

// Uploads and downloads of every worker run while other threads cancel them
// by id and by callback. Each task reports its end at most once, a callback
// cancelled with CancelCallbackTasks is never called again, the tasks nobody
// cancels all succeed, and log-out does not wait for the running transfers.
TEST_F(DfsServiceStandinTest, CancelsRacingRunningTasks) {
  const std::string data = dfs_test::TestData(300000, 22);
  const std::string source = dir_.Write("race.bin", data);
  Recorder seed;
  std::string id;
  ASSERT_EQ(0, service_->SendFile(&id, 7, source, "", &seed));
  ASSERT_TRUE(seed.WaitFinals(1));
  ASSERT_EQ(0u, seed.finals[0].error);
  standin::DownloadControl drip;  // downloads stay busy while cancels come
  drip.drip_bytes = 30000;
  drip.drip_pause = std::chrono::milliseconds(20);
  server_.downloads().AddControl(drip);

  constexpr int kCallbacks = 6;
  Recorder untouched;  // nobody cancels its tasks
  std::vector<std::unique_ptr<Recorder>> recs;
  for (int i = 0; i < kCallbacks; ++i) recs.push_back(std::make_unique<Recorder>());

  std::mutex ids_mutex;
  std::vector<std::string> cancellable;
  std::atomic<bool> posting_done{false};
  // Posts a mix on all three workers: uploads of types 0 and 7, downloads of
  // types 3 and 7.
  auto post = [&](Recorder* rec, int n, std::vector<std::string>* ids) {
    std::string task;
    const int kind = n % 4;
    const std::string target = dir_.File("race_" + std::to_string(n) + "_" +
                                         std::to_string(reinterpret_cast<uintptr_t>(rec)));
    if (kind < 2) {
      // The untouched uploads have contents of their own: the server refuses
      // to prepare what another connection is sending.
      const std::string path =
          rec == &untouched
              ? dir_.Write("own_" + std::to_string(n), dfs_test::TestData(200000, 100 + n))
              : source;
      EXPECT_EQ(0, service_->SendFile(&task, kind == 0 ? 0 : 7, path, "", rec));
    } else {
      EXPECT_EQ(0, service_->ReceiveFile(seed.md5, &task, kind == 2 ? 3 : 7, seed.uri, target, "",
                                         rec));
    }
    std::lock_guard<std::mutex> g(ids_mutex);
    ids->push_back(task);
  };

  std::vector<std::string> untouched_ids;
  std::thread poster([&] {
    for (int n = 0; n < 4 * kCallbacks; ++n) post(recs[n % kCallbacks].get(), n, &cancellable);
    for (int n = 0; n < 4; ++n) post(&untouched, n, &untouched_ids);
    posting_done.store(true);
  });
  // Odd callbacks lose every task by id, even ones are cancelled whole
  // once something of theirs runs.
  std::thread by_id([&] {
    size_t next = 0;
    for (;;) {
      std::string task;
      {
        std::lock_guard<std::mutex> g(ids_mutex);
        if (next == cancellable.size()) {
          if (posting_done.load()) break;
        } else {
          if (next % 2 == 1) task = cancellable[next];
          ++next;
        }
      }
      if (!task.empty()) service_->CancelTask(task);
      std::this_thread::yield();
    }
  });
  poster.join();
  // An owner lets its callback go once it posts nothing more for it: one
  // task of each even callback is cancelled by id first, as the window does
  // when the user stops one transfer and then closes.
  std::thread by_callback([&] {
    for (int i = 0; i < kCallbacks; i += 2) {
      recs[i]->WaitCalls(1);
      service_->CancelTask(cancellable[i]);
      service_->CancelCallbackTasks(recs[i].get());
      recs[i]->Close();
    }
  });
  by_id.join();
  by_callback.join();

  ASSERT_TRUE(untouched.WaitFinals(untouched_ids.size(), std::chrono::seconds(60)));
  for (const Recorder::Final& f : untouched.finals) EXPECT_EQ(0u, f.error) << f.task_id;

  // Log-out with whatever still runs: the workers stop at their next test.
  const auto start = std::chrono::steady_clock::now();
  GetVela()->UnregisterService(service_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  service_->Release();

  std::set<std::string> ended;
  for (auto& rec : recs) {
    EXPECT_EQ(0, rec->late_calls());
    for (const Recorder::Final& f : rec->finals)
      EXPECT_TRUE(ended.insert(f.task_id).second) << "two ends for task " << f.task_id;
  }
  std::set<std::string> posted(cancellable.begin(), cancellable.end());
  for (const std::string& task : ended) EXPECT_TRUE(posted.count(task)) << task;
}

}  // namespace
