// The file-service facade and its tasks end to end against the stand-in
// file service: requests, ids, worker threads, cancels and the upload's
// callbacks and codes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/proxy_servers.h"
#include "base/util/testing/log_capture.h"
#include "dfs/net/base_tcp_socket.h"
#include "dfs/testing/callback_recorder.h"
#include "dfs/testing/test_bytes.h"
#include "dfs/task/dfs_link.h"
#include "dfs/task/dfs_task.h"
#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace dfs {
namespace {

using standin::FileControl;
using standin::FileEvent;

// The one account every test logs in as; SetUp registers it, and Init receives the MD5 hex of its
// password.
const char kAlice[] = "alice@files.zem";
// 4 << 20 is 4,194,304 bytes, the server's per-account capacity, which the "big" and "over quota"
// rows exceed by one byte.
constexpr uint64_t kCapacity = 4 << 20;

using dfs_test::TestData;

using dfs_test::ReadAll;
using Recorder = dfs_test::Recorder;

// A loopback port nothing listens on.
uint16_t DeadPort() {
  // Binding to port 0 lets the kernel pick a free port; closing the socket releases it, so
  // connecting there is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class DfsLinkStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNetworkCheckHost("");
    server_.accounts().AddAccount(kAlice, "pw-alice", 1000);
    standin::StandinOptions options;
    options.file_capacity = kCapacity;
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
    link_.Init(kAlice, standin::Md5Hex("pw-alice"));
    // Uploads go to the server's file port, while downloads go to host:port of its HTTP side,
    // given as one string.
    link_.SetServer("127.0.0.1", server_.file_port(),
                    "127.0.0.1:" + std::to_string(server_.file_http_port()));
  }
  void TearDown() override {
    link_.manager()->Init();  // joins the workers before the server goes
    server_.Stop();
    SetNetworkCheckHost(kDefaultNetworkCheckHost);
    // Temp files are removed only after the workers have been joined above, so no task still holds
    // them.
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  std::string WriteFile(const std::string& name, const std::string& data) {
    // The pid suffix keeps test processes that share TempDir apart.
    std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << data;
    files_.push_back(path);
    return path;
  }
  std::string Stored(const std::string& fid) {
    standin::StoredFile f;
    // Returns a marker instead of content when the file is absent or only partly held, so an
    // equality check against the data fails visibly.
    if (!server_.files().store().Find(fid, &f) || !f.complete) return "<not complete>";
    return ReadAll(server_.files().store().PathOf(f));
  }
  size_t DataFrames() {
    size_t n = 0;
    // Counts the data frames the server logged; an upload of content it already stores should log
    // none.
    for (const FileEvent& e : server_.files().Events()) n += e.kind == FileEvent::Kind::kData;
    return n;
  }
  // A partial upload of |data| as if a first try stopped after |held| bytes.
  std::string Partial(const std::string& name, const std::string& data, uint64_t held) {
    standin::StoredFile proto;
    proto.product = "vela.personal";
    proto.md5 = standin::Md5Hex(data);
    proto.size = data.size();
    proto.name = name;
    proto.owner = kAlice;
    proto.holders = {kAlice};
    // Create records the metadata, and the first held bytes written to its path plus SetHeld give
    // the server a resumable offset of held.
    std::string fid = server_.files().store().Create(proto);
    standin::StoredFile f;
    server_.files().store().Find(fid, &f);
    std::ofstream(server_.files().store().PathOf(f), std::ios::binary) << data.substr(0, held);
    server_.files().store().SetHeld(fid, held);
    return fid;
  }
  // Uploads |path| as type |type| and waits for its one final callback.
  Recorder::Final Upload(Recorder* rec, const std::string& path, uint32_t type = 0) {
    std::string id;
    // The group id is empty, so types 1 and 2 would be refused with 1; callers here use 0 or 7.
    EXPECT_EQ(0, link_.SendFile(&id, type, path, "", rec));
    EXPECT_TRUE(rec->WaitFinals(1));
    EXPECT_EQ(1u, rec->finals.size());
    // Returns an empty Final when nothing arrived, so the caller's checks fail instead of indexing
    // past the end.
    return rec->finals.empty() ? Recorder::Final{} : rec->finals[0];
  }

  standin::Standin server_;
  DfsLink link_;
  std::vector<std::string> files_;
};

TEST_F(DfsLinkStandinTest, IdsAndRefusals) {
  Recorder rec;
  std::string a, b, c;
  // Every refusal returns before an id is drawn, which is why a stays empty and the manager holds
  // no task.
  EXPECT_EQ(1, link_.SendFile(&a, 1, "/tmp/x", "", &rec));
  EXPECT_EQ(1, link_.SendFile(&a, 2, "/tmp/x", "", &rec));
  EXPECT_EQ(36, link_.GetFileInfo(&a, 7, "g", "", &rec));
  EXPECT_EQ(36, link_.GetFileInfo(&a, 7, "", "fid", &rec));
  EXPECT_EQ(36, link_.DeleteFiles(&a, 7, "", {}, &rec));
  EXPECT_EQ(36, link_.ReleaseFiles(&a, 1, "", {"fid"}, &rec));
  EXPECT_EQ(static_cast<int32_t>(0xFEFEFEFE), link_.GetProductStatus(&a, 7, "", &rec));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(0u, link_.manager()->TaskCount());

  // Ids follow each other whatever the kind of task.
  const std::string path = WriteFile("ids", "abc");
  ASSERT_EQ(0, link_.ListFiles(&a, 7, "", &rec));
  ASSERT_EQ(0, link_.SendFile(&b, 7, path, "", &rec));
  ASSERT_EQ(0, link_.GetProductStatus(&c, 7, "g", &rec));
  // Consecutive ids across ListFiles, SendFile and GetProductStatus show one counter for all
  // request kinds.
  EXPECT_EQ(std::stoll(a) + 1, std::stoll(b));
  EXPECT_EQ(std::stoll(b) + 1, std::stoll(c));
  // Waits only for the list and the upload.
  ASSERT_TRUE(rec.WaitFinals(2));
  // Init joins the workers, so every report has been made before the recorder is read.
  link_.manager()->Init();
  EXPECT_EQ(2u, rec.finals.size());  // the product status never reports
  EXPECT_TRUE(rec.log.empty() || rec.canceled.empty());
  // A cancel of a finished task calls nothing.
  link_.CancelTask(a);
  EXPECT_TRUE(rec.canceled.empty());
}

TEST_F(DfsLinkStandinTest, TypeZeroUploadsRunInTurnBesideTypeSeven) {
  // 200,000 bytes; all three uploads send this same file.
  const std::string path = WriteFile("turns", TestData(200000, 9));
  Recorder zero_a, zero_b, seven;
  std::string ida, idb, id7;
  ASSERT_EQ(0, link_.SendFile(&ida, 0, path, "", &zero_a));
  ASSERT_EQ(0, link_.SendFile(&idb, 0, path, "", &zero_b));
  ASSERT_EQ(0, link_.SendFile(&id7, 7, path, "", &seven));
  ASSERT_TRUE(zero_a.WaitFinals(1));
  ASSERT_TRUE(zero_b.WaitFinals(1));
  ASSERT_TRUE(seven.WaitFinals(1));
  EXPECT_EQ(0u, zero_a.finals[0].error);
  EXPECT_EQ(0u, zero_b.finals[0].error);
  EXPECT_EQ(0u, seven.finals[0].error);
  // The same worker thread for both type-0 finals is how the test sees they ran in turn, and a
  // different thread for type 7 shows it did not wait behind them.
  EXPECT_EQ(zero_a.finals[0].thread, zero_b.finals[0].thread);
  EXPECT_NE(zero_a.finals[0].thread, seven.finals[0].thread);
  // Each task leaves the map just after its final callback.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s because removal from the map happens on the worker after the final
  // callback and can lag the waits above.
  while (link_.manager()->TaskCount() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_EQ(0u, link_.manager()->TaskCount());
}

TEST_F(DfsLinkStandinTest, UploadSucceedsThenFindsTheSameContent) {
  const std::string data = TestData(300000, 1);
  const std::string path = WriteFile("upload", data);
  Recorder first;
  Recorder::Final f = Upload(&first, path);
  EXPECT_EQ(0u, f.error);
  ASSERT_TRUE(f.has_record);
  EXPECT_EQ(300000u, f.record.size);
  EXPECT_EQ(path, f.record.localpath);
  EXPECT_EQ(standin::Md5Hex(data), first.md5);
  EXPECT_EQ(100, first.percents.back());
  EXPECT_EQ(75u, first.percents.size());  // 74 blocks, then the digest
  EXPECT_EQ((std::vector<std::string>{"md5", "uri", "progress", "send"}), first.log);
  // Progress is cumulative per 65,536-byte send: 65,536, 131,072, 196,608 and 262,144, and then
  // the 37,856-byte tail reaches 300,000.
  EXPECT_EQ((std::vector<uint64_t>{65536, 131072, 196608, 262144, 300000}), first.progress);
  EXPECT_EQ(300000u, first.totals.back());
  // Stored reads the server's copy from its store, so this compares bytes, not just the size.
  EXPECT_EQ(data, Stored(first.uri));

  server_.files().ClearEvents();
  Recorder again;
  // A second upload of the same content gets the same uri and sends nothing: no progress reports
  // and no data frames.
  f = Upload(&again, path);
  EXPECT_EQ(0u, f.error);
  EXPECT_TRUE(f.has_record);
  EXPECT_EQ(300000u, f.record.size);
  EXPECT_EQ(first.uri, again.uri);
  EXPECT_TRUE(again.progress.empty());
  EXPECT_EQ(0u, DataFrames());
}

// The file is read in large pieces; the reports stay one per 4,096-byte
// block, and a cancel still stops the digest at the block it came on.
TEST_F(DfsLinkStandinTest, HashingReportsEveryBlockAndStopsAtACancel) {
  // 2,097,152 + 12,288 + 100 = 2,109,540 bytes; (2,109,540 + 4,095) / 4,096 gives 516 blocks, the
  // last holding 100 bytes.
  const std::string data = TestData((2u << 20) + 3 * 4096 + 100, 4);  // ends inside a block
  const std::string path = WriteFile("large", data);
  Recorder cancelled;
  // The first OnGenerateMD5 call comes at percent 0, and cancelling there must stop hashing after
  // that block, with the final reporting 8, kDfsCancelled.
  cancelled.on_md5 = [&](const std::string& id) { link_.CancelTask(id); };
  EXPECT_EQ(8u, Upload(&cancelled, path).error);
  // The first block, then the digest of that block alone.
  EXPECT_EQ((std::vector<int32_t>{0, 100}), cancelled.percents);
  EXPECT_EQ(standin::Md5Hex(data.substr(0, 4096)), cancelled.md5);

  Recorder large;
  ASSERT_EQ(0u, Upload(&large, path).error);
  EXPECT_EQ(standin::Md5Hex(data), large.md5);
  const size_t blocks = (data.size() + 4095) / 4096;
  ASSERT_EQ(blocks + 1, large.percents.size());
  for (size_t i = 0; i < blocks; ++i) {
    const uint64_t bytes = std::min<uint64_t>((i + 1) * 4096, data.size());
    // Each percent is the bytes hashed so far times 100 over the size, truncated: the first block
    // gives 409,600 / 2,109,540 = 0, and the last full block gives 210,944,000 / 2,109,540 = 99.
    ASSERT_EQ(static_cast<int32_t>(bytes * 100 / data.size()), large.percents[i]) << i;
  }
  EXPECT_EQ(100, large.percents.back());
}

TEST_F(DfsLinkStandinTest, ResumeAndCorruptedPartial) {
  const std::string data = TestData(300000, 2);
  const std::string path = WriteFile("resume", data);
  // The server already holds the first 100,000 bytes under this file id, so the upload is expected
  // to resume from there and keep the same uri.
  const std::string fid = Partial("resume", data, 100000);
  Recorder rec;
  Recorder::Final f = Upload(&rec, path);
  EXPECT_EQ(0u, f.error);
  EXPECT_EQ(fid, rec.uri);
  // Progress includes the resume offset: 100,000 + 65,536 = 165,536, then steps of 65,536, until
  // the 3,392-byte tail reaches 300,000.
  EXPECT_EQ((std::vector<uint64_t>{165536, 231072, 296608, 300000}), rec.progress);
  EXPECT_EQ(data, Stored(fid));

  const std::string other = TestData(200000, 3);
  const std::string other_path = WriteFile("corrupt", other);
  const std::string bad = Partial("corrupt", other, 100000);
  ASSERT_TRUE(server_.files().store().CorruptPartial(bad, 10));
  Recorder broken;
  f = Upload(&broken, other_path);
  EXPECT_NE(0u, f.error);
  EXPECT_FALSE(f.has_record);
  EXPECT_EQ("<not complete>", Stored(bad));
}

TEST_F(DfsLinkStandinTest, UploadFailures) {
  const std::string small = WriteFile("small", TestData(5000, 4));
  // One byte over capacity, so the client refuses before asking the server, which is why
  // asks_server is false for this row.
  const std::string big = WriteFile("big", TestData(kCapacity + 1, 5));
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    uint32_t error;
    bool asks_server;  // the refusal is the server's answer to "preparesend"
  };
  FileControl refuse;
  // Used after the table: the server refuses the verify stanza with 403.
  refuse.stanza = "verify";
  refuse.error_code = 403;
  FileControl full;
  full.stanza = "preparesend";
  // With times = 1, only the first preparesend gets 515, which the client reports as 5,
  // kDfsNoSpace.
  full.times = 1;
  full.error_code = 515;
  const uint16_t dead = DeadPort();
  const Row rows[] = {
      {"no server", [&] { link_.SetServer("", dead, ""); }, small, 9, false},
      {"capacity", [] {}, big, 5, false},
      {"515", [&] { server_.files().AddControl(full); }, small, 5, true},
      {"missing file", [] {}, "/nonexistent/file", 0xFEFEFEFE, true},
      // The account already stores more than its capacity (last: it stays
      // over quota): no room at all, not a free space that wraps around.
      {"over quota", [&] { Partial("hog", TestData(kCapacity + 1, 6), 0); }, small, 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    server_.files().ClearEvents();
    Recorder rec;
    Recorder::Final f = Upload(&rec, row.path);
    EXPECT_EQ(row.error, f.error);
    EXPECT_FALSE(f.has_record);
    EXPECT_TRUE(rec.progress.empty());
    size_t asked = 0;
    for (const FileEvent& e : server_.files().Events())
      asked += e.kind == FileEvent::Kind::kStanza && e.text.find("preparesend") != std::string::npos;
    EXPECT_EQ(row.asks_server ? 1u : 0u, asked);
    server_.files().ClearControls();
    // Points uploads back at the real port after a row that used a dead one; ClearControls drops
    // any control left unused.
    link_.SetServer("", server_.file_port(), "");
  }

  // Refused three times: two pauses of a second, then 2.
  server_.files().AddControl(refuse);
  Recorder rec;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(2u, Upload(&rec, small).error);
  // The 1,900 ms floor leaves room for timer slack in the two pauses.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(DfsLinkStandinTest, SizeChangeAndCancelAndEmptyFile) {
  const std::string data = TestData(300000, 6);
  const std::string grows = WriteFile("grows", data);
  Recorder changed;
  // Appending once the uri arrives changes the local file between hashing and sending, which must
  // fail with 11, kDfsLocalFileChanged.
  changed.on_uri = [&] { std::ofstream(grows, std::ios::app) << "more"; };
  EXPECT_EQ(11u, Upload(&changed, grows).error);

  const std::string path = WriteFile("cancel", TestData(300000, 7));
  Recorder cancelled;
  // A cancel on the first progress report leaves one progress entry and one OnTaskCanceled, and
  // the final reports 8.
  cancelled.on_progress = [&](const std::string& id) { link_.CancelTask(id); };
  Recorder::Final f = Upload(&cancelled, path);
  EXPECT_EQ(8u, f.error);
  EXPECT_EQ(1u, cancelled.canceled.size());
  EXPECT_EQ(1u, cancelled.progress.size());

  const std::string empty = WriteFile("empty", "");
  Recorder zero;
  f = Upload(&zero, empty);
  EXPECT_EQ(0u, f.error);
  ASSERT_TRUE(f.has_record);
  EXPECT_EQ(0u, f.record.size);
  // An empty file has no blocks, so the only report is the final 100 percent.
  EXPECT_EQ((std::vector<int32_t>{100}), zero.percents);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", zero.md5);
}

TEST_F(DfsLinkStandinTest, ListInformationDeleteAndRelease) {
  const std::string data = TestData(70000, 8);
  const std::string path = WriteFile("listed", data);
  Recorder up;
  // Type 7 with no group id; the list, info and delete below also use type 7.
  ASSERT_EQ(0u, Upload(&up, path, 7).error);

  Recorder list;
  std::string id;
  ASSERT_EQ(0, link_.ListFiles(&id, 7, "", &list));
  ASSERT_TRUE(list.WaitFinals(1));
  EXPECT_EQ(0u, list.finals[0].error);
  ASSERT_EQ(1u, list.finals[0].files.size());
  EXPECT_EQ(up.uri, list.finals[0].files[0].fid);
  EXPECT_EQ(70000u, list.finals[0].files[0].size);

  Recorder info;
  // GetFileInfo refuses an empty group id even for type 7, hence the placeholder "-".
  ASSERT_EQ(0, link_.GetFileInfo(&id, 7, "-", up.uri, &info));
  ASSERT_TRUE(info.WaitFinals(1));
  EXPECT_EQ(0u, info.finals[0].error);
  ASSERT_EQ(1u, info.finals[0].files.size());

  Recorder del;
  ASSERT_EQ(0, link_.DeleteFiles(&id, 7, "", {up.uri}, &del));
  ASSERT_TRUE(del.WaitFinals(1));
  EXPECT_EQ(0u, del.finals[0].error);
  standin::StoredFile gone;
  // The delete must remove the server's record, not just report 0.
  EXPECT_FALSE(server_.files().store().Find(up.uri, &gone));

  // A list reply of 16 MiB is refused unread, with its own code (not 9).
  standin::FileControl huge;
  huge.stanza = "list";
  huge.times = 1;
  // 16 << 20 is 16,777,216 bytes of padding, which puts the reply over the client's size cap for
  // list replies.
  huge.pad_to = 16 << 20;
  server_.files().AddControl(huge);
  Recorder big;
  ASSERT_EQ(0, link_.ListFiles(&id, 7, "", &big));
  // The stand-in writes 16 MiB of fresh memory for this reply and records
  // a copy: seconds of page faults on a loaded machine, more under
  // ThreadSanitizer, so this step has a longer limit than the others.
  ASSERT_TRUE(big.WaitFinals(1, std::chrono::seconds(90)));
  EXPECT_EQ(37u, big.finals[0].error);

  // With a dead port for the file service, connecting fails: the final reports 9 and carries no
  // file list.
  link_.SetServer("", DeadPort(), "");
  Recorder dead;
  ASSERT_EQ(0, link_.ListFiles(&id, 7, "", &dead));
  ASSERT_TRUE(dead.WaitFinals(1));
  EXPECT_EQ(9u, dead.finals[0].error);
  EXPECT_FALSE(dead.finals[0].has_record);
}

TEST_F(DfsLinkStandinTest, Downloads) {
  const std::string data = TestData(400000, 10);
  Recorder up;
  ASSERT_EQ(0u, Upload(&up, WriteFile("source", data), 7).error);
  const std::string target = ::testing::TempDir() + "target_" + std::to_string(getpid());
  files_.push_back(target);
  // A stall window of 1 s: the "slow" row must keep moving within it, and the "stall" row must
  // trip it.
  link_.manager()->SetDownloadStallSeconds(1);

  struct Row {
    const char* name;
    uint32_t type;
    std::string fid;
    std::string group;
    std::function<void()> arrange;
    uint32_t error;
    std::string uri;  // as the server got it; "" = not checked
  };
  standin::DownloadControl slow;  // keeps moving: never under 1 byte/s for 1 s
  // 50,000 bytes every 150 ms keeps data arriving well inside each second, so the download must
  // finish.
  slow.drip_bytes = 50000;
  slow.drip_pause = std::chrono::milliseconds(150);
  standin::DownloadControl stall;
  // The server stops sending after 100,000 bytes; with the 1 s window the client gives up with 9.
  stall.stall_after = 100000;
  standin::DownloadControl missing;
  missing.status = 404;
  standin::DownloadControl loop;  // the same URL again, for ever
  loop.redirect = 302;
  standin::DownloadControl to_ftp;
  to_ftp.redirect = 302;
  // The redirect points at an ftp URL, and the row expects it to end in 9, not a download.
  to_ftp.location = "ftp://127.0.0.1:" + std::to_string(DeadPort()) + "/x";
  const Row rows[] = {
      {"type 7", 7, up.uri, "g", [] {}, 0, "/fs/display/?file=" + up.uri},
      {"slow", 7, up.uri, "", [&] { server_.downloads().AddControl(slow); }, 0, ""},
      {"type 4", 4, up.uri, "g1", [&] { server_.downloads().AddControl(missing); }, 4,
       "/fs/display/?file=" + up.uri + "&gid=g1"},
      {"type 1", 1, "x", "g", [&] { server_.downloads().AddControl(missing); }, 4,
       "/fs/display/?file=x&gid=g"},
      {"type 2", 2, "x", "g2", [] {}, 4, "/fs/display/?file=x&gid=g2"},
      {"type 5", 5, "x", "g5", [] {}, 4, "/fs/display/?file=x&gid=g5"},
      {"redirect loop", 7, up.uri, "", [&] { server_.downloads().AddControl(loop); }, 9, ""},
      {"redirect to ftp", 7, up.uri, "", [&] { server_.downloads().AddControl(to_ftp); }, 9, ""},
      {"encoded", 7, "a b#c\x01\xC3", "", [] {}, 4, "/fs/display/?file=a%20b%23c%01%C3"},
      {"stall", 7, up.uri, "", [&] { server_.downloads().AddControl(stall); }, 9, ""},
      {"unreachable", 7, up.uri, "", [&] { link_.SetServer("", server_.file_port(),
                                                          "127.0.0.1:" + std::to_string(DeadPort())); },
       9, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.files_http().ClearRequests();
    row.arrange();
    Recorder rec;
    std::string id;
    // Every row reuses the same target, so any row after the first must leave the first row's
    // content in place.
    ASSERT_EQ(0, link_.ReceiveFile("m", &id, row.type, row.fid, target, row.group, &rec));
    EXPECT_EQ((std::vector<int32_t>{100}), rec.percents);  // before the call returned
    ASSERT_TRUE(rec.WaitFinals(1));
    EXPECT_EQ(row.error, rec.finals[0].error);
    // The first row fills the target; a failed download leaves it as it was
    // and no partial file beside it.
    EXPECT_EQ(data, ReadAll(target));
    EXPECT_NE(0, access((target + ".zem-part").c_str(), F_OK));
    if (!row.uri.empty()) {
      auto seen = server_.files_http().Requests();
      ASSERT_FALSE(seen.empty());
      // The first request's uri shows how the ids reach the server: types 1, 2, 4 and 5 add &gid=,
      // type 7 does not, and the "encoded" row expects "a b#c\x01\xC3" as a%20b%23c%01%C3.
      EXPECT_EQ(row.uri, seen[0].uri);
    }
    server_.downloads().ClearControls();
  }
  Recorder refused;
  std::string id;
  // Refused before OnGenerateMD5, so no percent is reported.
  EXPECT_EQ(36, link_.ReceiveFile("m", &id, 7, up.uri, "", "", &refused));
  EXPECT_TRUE(refused.percents.empty());
}

// An MD5 named by the caller is checked: the right one (in either case)
// keeps the file, a wrong one fails with 13 and leaves no file, and a text
// that is no MD5 is not checked. A symbolic link planted at the target is
// not followed: the download fails with 12 and the link's file is untouched.
TEST_F(DfsLinkStandinTest, DownloadChecksTheMd5AndFollowsNoLink) {
  const std::string data = TestData(120000, 13);
  Recorder up;
  ASSERT_EQ(0u, Upload(&up, WriteFile("md5_source", data), 7).error);
  const std::string right = standin::Md5Hex(data);
  std::string upper = right;
  // An upper-case copy of the digest, which must still be accepted.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string target = ::testing::TempDir() + "md5_target_" + std::to_string(getpid());
  const std::string victim = WriteFile("md5_victim", "keep me");
  files_.push_back(target);
  struct Row {
    const char* name;
    std::string md5;
    bool link;
    uint32_t error;
    bool file_left;
  };
  const Row rows[] = {
      {"right", right, false, 0, true},
      {"right, upper case", upper, false, 0, true},
      {"wrong", std::string(32, '0'), false, 13, false},
      {"not an MD5", "m", false, 0, true},
      {"link at the target", right, true, 12, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the previous row's file or link, so each row starts with no target.
    std::remove(target.c_str());
    if (row.link) {
      // Plants a link at the target pointing at the victim file; the download must not write
      // through it.
      ASSERT_EQ(0, ::symlink(victim.c_str(), target.c_str()));
    }
    Recorder rec;
    std::string id;
    ASSERT_EQ(0, link_.ReceiveFile(row.md5, &id, 7, up.uri, target, "", &rec));
    ASSERT_TRUE(rec.WaitFinals(1));
    EXPECT_EQ(row.error, rec.finals[0].error);
    // symlink_status looks at the target path itself, so a planted link counts as present even
    // though it is not followed.
    EXPECT_EQ(row.file_left, std::filesystem::exists(std::filesystem::symlink_status(target)));
    if (row.error == 0) {
      EXPECT_EQ(data, ReadAll(target));
    }
    EXPECT_EQ("keep me", ReadAll(victim));
  }
}

TEST(DfsTaskTest, HeaderTextMasksCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET /fs/display/?file=x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n\r\n",
       "GET /fs/display/?file=x HTTP/1.1\r\nHost: h\r\nAuthorization: ***\r\n\r\n"},
      {"CONNECT h:80 HTTP/1.1\r\nproxy-authorization: Basic cHU6cHA=\r\n",
       "CONNECT h:80 HTTP/1.1\r\nproxy-authorization: ***\r\n"},
      {"Cookie: sid=1; k=2\r\n", "Cookie: ***\r\n"},
      {"Set-Cookie: sid=1\n", "Set-Cookie: ***\n"},
      {"COOKIE :a", "COOKIE : ***"},
      {"X-Cookie: a\r\nContent-Length: 5\r\n", "X-Cookie: a\r\nContent-Length: 5\r\n"},
      {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n"},
      {"", ""},
  };
  // Only the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie lines are masked,
  // matched in any case: the text after the colon becomes " ***" and the line end is kept, while
  // X-Cookie, a status line and an empty text pass unchanged.
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactHeaderText(in), want) << in;
}

// Through real proxies (HTTP and SOCKS5, with credentials) set by SetProxy:
// the file arrives whole; a wrong proxy password fails, so the download did
// go through the proxy.
TEST_F(DfsLinkStandinTest, DownloadsThroughProxies) {
  const std::string data = TestData(300000, 12);
  Recorder up;
  ASSERT_EQ(0u, Upload(&up, WriteFile("proxied_source", data), 7).error);
  const std::string target = ::testing::TempDir() + "proxied_" + std::to_string(getpid());
  files_.push_back(target);
  struct Row {
    proxy_test::RealProxy::Kind kind;
    const char* type;
  };
  // One HTTP proxy and one SOCKS5 proxy, each started with the same user and password.
  for (const Row& row : {Row{proxy_test::RealProxy::kTinyproxy, "http11"},
                         Row{proxy_test::RealProxy::kMicrosocks, "socks5"}}) {
    SCOPED_TRACE(row.type);
    proxy_test::RealProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(row.kind, "puser", "ppass", &error)) << error;
    for (const char* password : {"ppass", "wrong"}) {
      SCOPED_TRACE(password);
      // SetProxy runs again for each password, and the next task uses the latest setting.
      link_.SetProxy(row.type, "127.0.0.1", proxy.port(), "puser", password);
      qbase::testing::LogCapture log;
      Recorder rec;
      std::string id;
      ASSERT_EQ(0, link_.ReceiveFile("m", &id, 7, up.uri, target, "", &rec));
      ASSERT_TRUE(rec.WaitFinals(1));
      if (std::string(password) == "ppass") {
        EXPECT_EQ(0u, rec.finals[0].error);
        EXPECT_EQ(data, ReadAll(target));
        // The headers reach the detail log, the proxy credentials masked.
        const std::string text = log.Text();
        EXPECT_NE(text.find("=> Send header, GET "), std::string::npos) << text;
        EXPECT_NE(text.find("<= Recv header, HTTP/1."), std::string::npos) << text;
        // Only the HTTP proxy carries a Proxy-Authorization header; SOCKS5 sends its credentials
        // in its own handshake.
        if (row.kind == proxy_test::RealProxy::kTinyproxy) {
          EXPECT_NE(text.find("Proxy-Authorization: ***"), std::string::npos) << text;
        }
      }
      EXPECT_EQ(log.Count("cHVzZXI6cHBhc3M"), 0u);  // base64 of "puser:ppass"
      EXPECT_EQ(log.Count("ppass"), 0u);
    }
  }
}

// Hashing that took the re-verify time (a setting, 21 s) verifies again on a
// fresh connection, and prepares the upload there.
TEST_F(DfsLinkStandinTest, LongHashingVerifiesAgainOnAFreshConnection) {
  const std::string path = WriteFile("rehash", TestData(100000, 13));
  for (int seconds : {21, 0}) {
    SCOPED_TRACE(seconds);
    // At 21 s this hashing stays under the limit, so there is one verify; at 0 s any hashing
    // counts as long, so a second verify must go out on a new connection.
    link_.manager()->SetRehashVerifySeconds(seconds);
    server_.files().ClearEvents();
    Recorder rec;
    ASSERT_EQ(0u, Upload(&rec, path).error);
    std::vector<uint64_t> verified;
    uint64_t prepared = 0;
    for (const FileEvent& e : server_.files().Events()) {
      if (e.kind != FileEvent::Kind::kStanza) continue;
      if (e.text.find("<verify") != std::string::npos) verified.push_back(e.connection);
      if (e.text.find("preparesend") != std::string::npos) prepared = e.connection;
    }
    ASSERT_EQ(seconds == 0 ? 2u : 1u, verified.size());
    // preparesend must travel on the connection that made the last verify.
    EXPECT_EQ(verified.back(), prepared);
    if (seconds == 0) {
      EXPECT_NE(verified.front(), verified.back());
    }
  }
}

TEST_F(DfsLinkStandinTest, CancelledDownloadStopsAtTheNextWrite) {
  const std::string data = TestData(400000, 11);
  Recorder up;
  ASSERT_EQ(0u, Upload(&up, WriteFile("cancel_source", data), 7).error);
  standin::DownloadControl drip;
  drip.drip_bytes = 20000;
  // 20,000 bytes every 60 ms keeps the transfer running long enough for the cancel on the first
  // progress report to land mid-download.
  drip.drip_pause = std::chrono::milliseconds(60);
  server_.downloads().AddControl(drip);
  const std::string target = ::testing::TempDir() + "cancelled_" + std::to_string(getpid());
  files_.push_back(target);
  Recorder rec;
  rec.on_progress = [&](const std::string& id) { link_.CancelTask(id); };
  std::string id;
  ASSERT_EQ(0, link_.ReceiveFile("m", &id, 7, up.uri, target, "", &rec));
  ASSERT_TRUE(rec.WaitFinals(1));
  // A cancelled download reports 12, kDfsLocalFileError, where a cancelled upload reports 8.
  EXPECT_EQ(12u, rec.finals[0].error);
  EXPECT_EQ(1u, rec.canceled.size());
}

TEST(DfsLinkTest, ProxySettings) {
  DfsLink link;
  link.Init("u", "p");
  link.SetProxy("socks5", "127.0.0.1", 1080, "pu", "pp");
  // "null" leaves the socks5 settings as they were.
  link.SetProxy("null", "", 0, "", "");
  ProxyInfo p = link.manager()->GetProxy();
  EXPECT_EQ(kDfsProxySocks5, p.type_);
  EXPECT_EQ(1080, p.port_);
  // An unknown type name keeps socks5 but still replaces the host, port and credentials.
  link.SetProxy("other", "h", 8, "", "");
  p = link.manager()->GetProxy();
  EXPECT_EQ(kDfsProxySocks5, p.type_);
  EXPECT_EQ("h", p.host_);
  DfsServerInfo server;
  ASSERT_TRUE(link.manager()->GetServer(&server));
  // Init is expected to give the manager a server on port 443, while a link that was never
  // initialised has no server even after SetServer.
  EXPECT_EQ(443, server.port);
  DfsLink fresh;
  fresh.SetServer("h", 1, "d");
  EXPECT_FALSE(fresh.manager()->GetServer(&server));
}

}  // namespace
}  // namespace dfs
