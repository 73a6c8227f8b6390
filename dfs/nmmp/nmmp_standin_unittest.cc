// dfs::Nmmp end to end against the stand-in file service: the stanzas as
// its recorder got them, uploads with resume and cancel, replies in pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/proxy_servers.h"
#include "dfs/net/base_tcp_socket.h"
#include "dfs/testing/test_bytes.h"
#include "dfs/nmmp/nmmp.h"
#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace dfs {
namespace {

using standin::FileControl;
using standin::FileEvent;

// The account is registered in SetUp, and the product is sent by most calls. Both appear literally
// inside the expected texts in StanzasArriveByteForByte, so changing either means editing those
// strings too.
const char kAlice[] = "alice@files.zem";
const char kPersonal[] = "vela.personal";

using dfs_test::TestData;

using dfs_test::ReadAll;

// A control for the next |stanza|: an error code, forbidsend, or a cut.
FileControl Control(const char* stanza, int error_code, bool forbidsend = false,
                    int cut_after_chunks = -1) {
  // A control applies to a single use (times = 1). Callers pass -1 for error_code when they want
  // only forbidsend or a cut, and the default cut_after_chunks of -1 is what the non-cut callers
  // use.
  FileControl c;
  c.stanza = stanza;
  c.times = 1;
  c.error_code = error_code;
  c.forbidsend = forbidsend;
  c.cut_after_chunks = cut_after_chunks;
  return c;
}

class Progress : public IProtocolSendNotifyCB {
 public:
  void OnSendBytes(int32_t n) override {
    // The size is recorded before on_send runs, so CancelFromAnotherThread sees the first chunk
    // counted even though the callback cancels the upload.
    sizes.push_back(n);
    if (on_send) on_send();
  }
  std::vector<int32_t> sizes;
  std::function<void()> on_send;
};

class NmmpStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The network check host is emptied for each test and restored to kDefaultNetworkCheckHost in
    // TearDown, so later tests in the process see the default again.
    SetNetworkCheckHost("");
    server_.accounts().AddAccount(kAlice, "pw-alice", 1000);
    standin::StandinOptions options;
    // 64 << 20 is 67108864 bytes, and Login checks that the verify reply reports exactly this
    // capacity.
    options.file_capacity = 64 << 20;
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }
  void TearDown() override {
    // The protocol object is released before the server stops, so its connection ends while the
    // server is still listening.
    if (nmmp_) nmmp_->Release();
    server_.Stop();
    SetNetworkCheckHost(kDefaultNetworkCheckHost);
  }

  // A fresh protocol object, connected and verified as alice.
  void Login(const std::string& cid = "", const std::string& group = "",
             const std::string& product = kPersonal) {
    // Every call starts a new object and a new connection. ResumeAfterACut and the per-case loops
    // rely on this, and it also drops settings such as SetMaxListReply from an earlier case.
    if (nmmp_) nmmp_->Release();
    nmmp_ = new Nmmp;
    ASSERT_EQ(0, nmmp_->Init(false));
    ASSERT_EQ(0, nmmp_->Connect("127.0.0.1", server_.file_port(), nullptr, &go_));
    // An empty cid sends a verify stanza with no cid attribute; Verify then overwrites session
    // with the cid the server returns.
    std::string session = cid;
    DfsVerifyInfo info;
    ASSERT_EQ(0, nmmp_->Verify(4, product, kAlice, standin::Md5Hex("pw-alice"), "", &session,
                               group, &info, &go_));
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(64u << 20, info.capacity);
  }

  std::string WriteFile(const std::string& name, const std::string& data) {
    // The pid suffix keeps parallel test processes apart. Writing the same name again overwrites
    // the same path, which the kGrown case uses, and pushes a duplicate entry whose later
    // std::remove simply fails.
    std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << data;
    files_.push_back(path);
    return path;
  }

  // Prepares |data| (read later from |path|); the local path the server is
  // told is only a label, "/home/a/photo.png".
  int32_t Prepare(const std::string& path, const std::string& data, DfsUploadInfo* info) {
    (void)path;
    // The file name and local-path label are fixed so the expected preparesend text stays
    // constant. The size and md5 come from data, so data must match the file that UploadData reads
    // later.
    return nmmp_->PrepareUploadFile(kPersonal, "photo.png", static_cast<int64_t>(data.size()),
                                    standin::Md5Hex(data), "/home/a/photo.png", &go_, info);
  }

  std::vector<FileEvent> Events(FileEvent::Kind kind) {
    std::vector<FileEvent> out;
    // Filters the server's full record on every call, so ClearEvents decides which events a test
    // sees.
    for (const FileEvent& e : server_.files().Events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::vector<size_t> DataSizes() {
    std::vector<size_t> sizes;
    for (const FileEvent& e : Events(FileEvent::Kind::kData)) sizes.push_back(e.size);
    return sizes;
  }
  std::string Stored(const std::string& fid) {
    standin::StoredFile f;
    // Returns a sentinel rather than "" for a missing or partial file, so EXPECT_EQ(data,
    // Stored(...)) fails with a readable message.
    if (!server_.files().store().Find(fid, &f) || !f.complete) return "<not complete>";
    return ReadAll(server_.files().store().PathOf(f));
  }
  // Waits until the server recorded |n| events of |kind|.
  void WaitFor(FileEvent::Kind kind, size_t n) {
    // Events are recorded asynchronously, so tests wait up to 10 seconds rather than read the
    // record at once.
    EXPECT_TRUE(server_.files().WaitForEvents(
        [&](const std::vector<FileEvent>& events) {
          size_t count = 0;
          for (const FileEvent& e : events) count += e.kind == kind;
          return count >= n;
        },
        std::chrono::seconds(10)));
  }

  ~NmmpStandinTest() override {
    // Only regular files are removed here; ChangedFileTest deletes its own FIFO and folder.
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  standin::Standin server_;
  INmmpProtocol* nmmp_ = nullptr;
  // This is the continue flag passed to every call, and storing false cancels the call in
  // progress.
  std::atomic<bool> go_{true};
  std::vector<std::string> files_;
};

// Drives each stanza-building call once across two connections, then compares the server's
// recorded texts with literal strings, so any change to a builder in nmmp_stanzas.cc must be
// mirrored here.
TEST_F(NmmpStandinTest, StanzasArriveByteForByte) {
  const std::string data = TestData(1000, 1);
  const std::string path = WriteFile("golden", data);
  const std::string md5 = standin::Md5Hex(data);
  const std::string credential = standin::Md5Hex("pw-alice");
  // Cleared before Login so the first verify is recorded too.
  server_.files().ClearEvents();

  Login();  // no cid, no group
  DfsUploadInfo upload;
  ASSERT_EQ(0, Prepare(path, data, &upload));
  std::string error;
  ASSERT_EQ(0, nmmp_->UploadData(path, data.size(), &upload, nullptr, &go_, &error));
  bool exist = false, finish = false;
  uint64_t lack = 0;
  EXPECT_EQ(0, nmmp_->CheckUri(upload.uri, &exist, &finish, &lack, &go_));
  EXPECT_TRUE(exist);
  EXPECT_TRUE(finish);
  std::vector<DfsFileInfo> files;
  EXPECT_EQ(0, nmmp_->ListFiles(kPersonal, "", &files, &go_));
  EXPECT_EQ(0, nmmp_->GetFileInfo(kPersonal, upload.uri, &files, &go_));
  std::map<std::string, bool> results;
  // Passing true produces the release status; the second call produces a delete that carries both
  // ids, including an unknown one.
  EXPECT_EQ(0, nmmp_->DeleteFiles(kPersonal, {upload.uri}, &go_, &results, true));
  EXPECT_EQ(0, nmmp_->DeleteFiles(kPersonal, {upload.uri, "nope"}, &go_, &results, false));
  EXPECT_EQ(0, nmmp_->Noop());
  // No reply to the logout is awaited, which is why its record can land after the next
  // connection's verify.
  EXPECT_EQ(0, nmmp_->Logout());
  Login("c-given", "g7", "vela.group.fs");  // with cid and group
  EXPECT_EQ(0, nmmp_->ListFiles("vela.group.fs", "g7", &files, &go_));
  nmmp_->Disconnect();

  const std::string fid = upload.uri;
  const std::string size = std::to_string(data.size());
  const std::vector<std::string> expected = {
      "<verify pid='4'><user>alice@files.zem</user><product>vela.personal</product>"
      "<password>" + credential + "</password><ip></ip></verify>",
      "<iq type='si' id='s2c1237708526573' to='upload.dfs.zem' ><si sid='s2c1237708526573' "
      "status='preparesend' format='huge' product='vela.personal' ><file name='cGhvdG8ucG5n' "
      "size='1000' hash='" + md5 + "' localpath='L2hvbWUvYS9waG90by5wbmc=' /></si></iq>",
      "<iq type='si' id='s2c1237708526573' from='upload.dfs.zem'><si sid='s2c1237708526573' "
      "status ='send'><file><uri value='" + fid + "'/><range offset='0' length='1000'/>"
      "</file></si></iq>",
      "<transfer sid='87654321'><uri value='" + fid + "'/></transfer>",
      "<iq type='si' id='12345678' to= 'upload.dfs.zem'><si sid='87654321' status='checkuri'>"
      "<file><uri value='" + fid + "'/></file></si></iq>",
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' status='list' "
      "listtype='all' product='vela.personal'></si></iq>",
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='getfileinfo' product='vela.personal'><file fid='" + fid + "'/></si></iq>",
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='release' product='vela.personal'><file fid='" + fid + "'/></si></iq>",
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='delete' product='vela.personal'><file fid='" + fid + "'/><file fid='nope'/>"
      "</si></iq>",
      "<iq to='dfs.zem' type='set' id='s2c1237708526573'><noop/></iq>",
      "<iq to='dfs.zem' type='set' id='s2c1237708526573'><logout></logout></iq>",
      "<verify pid='4' cid='c-given'><user>alice@files.zem</user>"
      "<product>vela.group.fs</product><group>g7</group><password>" + credential +
          "</password><ip></ip></verify>",
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' status='list' "
      "listtype='all' product='vela.group.fs' groupid='g7'></si></iq>",
  };
  // The second connection's stanzas may still be in flight when Disconnect returns.
  WaitFor(FileEvent::Kind::kStanza, expected.size());
  // In order per connection (the unanswered logout may be recorded after
  // the next connection's verify).
  std::vector<FileEvent> events = Events(FileEvent::Kind::kStanza);
  // A stable sort by connection moves the late logout back among its own connection's stanzas
  // while keeping each connection's order.
  std::stable_sort(events.begin(), events.end(),
                   [](const FileEvent& a, const FileEvent& b) { return a.connection < b.connection; });
  std::vector<std::string> got;
  for (const FileEvent& e : events) got.push_back(e.text);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]) << i;
}

TEST_F(NmmpStandinTest, UploadInChunksThenTheSameFileExists) {
  const std::string data = TestData(150000, 2);
  const std::string path = WriteFile("chunks", data);
  Login();
  server_.files().ClearEvents();
  DfsUploadInfo info;
  ASSERT_EQ(0, Prepare(path, data, &info));
  EXPECT_FALSE(info.exist);
  EXPECT_EQ(0u, info.existlen);
  Progress progress;
  std::string error;
  ASSERT_EQ(0, nmmp_->UploadData(path, data.size(), &info, &progress, &go_, &error)) << error;
  // 150000 bytes go as 65536, 65536 and 150000 - 131072 = 18928, and progress reports the same
  // three sizes.
  EXPECT_EQ((std::vector<size_t>{65536, 65536, 18928}), DataSizes());
  EXPECT_EQ((std::vector<int32_t>{65536, 65536, 18928}), progress.sizes);
  std::vector<std::string> replies;
  for (const FileEvent& e : Events(FileEvent::Kind::kReply)) replies.push_back(e.text);
  // Indices 2 to 4 are the three chunk acknowledgements, and index 5 is the finish reply.
  ASSERT_EQ(6u, replies.size());  // preparesend, send, ok x3, finish
  EXPECT_NE(std::string::npos, replies[2].find("type='ok'"));
  EXPECT_NE(std::string::npos, replies[4].find("type='ok'"));
  EXPECT_NE(std::string::npos, replies[5].find("type='finish'"));
  EXPECT_EQ(data, Stored(info.uri));

  // The same content again: the server holds it all and nothing is sent.
  server_.files().ClearEvents();
  DfsUploadInfo again;
  ASSERT_EQ(0, Prepare(path, data, &again));
  // The server already holds the whole file, so existlen equals its size, and UploadData succeeds
  // without sending any data.
  EXPECT_TRUE(again.exist);
  EXPECT_EQ(data.size(), again.existlen);
  EXPECT_EQ(0, nmmp_->UploadData(path, data.size(), &again, nullptr, &go_, &error));
  EXPECT_TRUE(DataSizes().empty());

  std::vector<DfsFileInfo> files;
  ASSERT_EQ(0, nmmp_->GetFileInfo(kPersonal, info.uri, &files, &go_));
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(info.uri, files[0].fid);
  EXPECT_EQ(150000u, files[0].size);
  EXPECT_TRUE(files[0].complete);
  // The label sent at prepare time comes back decoded, not the temporary path the data was read
  // from.
  EXPECT_EQ("/home/a/photo.png", files[0].localpath);
  EXPECT_EQ(kAlice, files[0].owner);
}

// The file changed between the look-up and the upload: grown, or swapped
// for a FIFO (which must not be waited on for a writer) or a folder.
enum class Change { kGrown, kFifo, kFolder };

class ChangedFileTest : public NmmpStandinTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedFileTest, SendsNoData) {
  const std::string data = TestData(5000, 3);
  const std::string path = WriteFile("changed", data);
  Login();
  DfsUploadInfo info;
  ASSERT_EQ(0, Prepare(path, data, &info));
  switch (GetParam()) {
    case Change::kGrown:
      // The same name maps to the same path, so this rewrites the file 5 bytes longer than the
      // size given to Prepare.
      WriteFile("changed", data + "grown");
      break;
    case Change::kFifo:
      ASSERT_EQ(0, unlink(path.c_str()));
      // A FIFO with no writer would block an ordinary open, so the upload must reject it without
      // waiting.
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
      break;
    case Change::kFolder:
      ASSERT_EQ(0, unlink(path.c_str()));
      ASSERT_EQ(0, mkdir(path.c_str(), 0700));
      break;
  }
  server_.files().ClearEvents();
  std::string error;
  // All three changes are caught before any data is sent, and each gives 10004.
  EXPECT_EQ(10004, nmmp_->UploadData(path, data.size(), &info, nullptr, &go_, &error));
  EXPECT_TRUE(DataSizes().empty());
  // Only one of these applies in each case, and the other simply fails.
  unlink(path.c_str());
  rmdir(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFileTest,
                         ::testing::Values(Change::kGrown, Change::kFifo, Change::kFolder));

TEST_F(NmmpStandinTest, CancelFromAnotherThread) {
  const std::string data = TestData(300000, 4);
  const std::string path = WriteFile("cancel", data);
  Login();
  DfsUploadInfo info;
  ASSERT_EQ(0, Prepare(path, data, &info));
  Progress progress;
  // Joining the helper thread makes sure go_ is already false when OnSendBytes returns, so the
  // upload stops right after the first chunk.
  progress.on_send = [this] { std::thread([this] { go_ = false; }).join(); };
  std::string error;
  EXPECT_EQ(-10002, nmmp_->UploadData(path, data.size(), &info, &progress, &go_, &error));
  // After the cancel, existlen holds the 65536 bytes the server acknowledged.
  EXPECT_EQ(65536u, info.existlen);
  EXPECT_EQ((std::vector<int32_t>{65536}), progress.sizes);
}

TEST_F(NmmpStandinTest, ResumeAfterACut) {
  const std::string data = TestData(150000, 5);
  const std::string path = WriteFile("resume", data);
  Login();
  // One send is cut after its first chunk, so the server keeps 65536 bytes.
  server_.files().AddControl(Control("send", -1, false, 1));
  DfsUploadInfo info;
  ASSERT_EQ(0, Prepare(path, data, &info));
  std::string error;
  int32_t cut = nmmp_->UploadData(path, data.size(), &info, nullptr, &go_, &error);
  // Either side may notice the closed connection first, so both socket codes are accepted.
  EXPECT_TRUE(cut == kSocketReceiveFailed || cut == kSocketSendFailed) << cut;

  // A new connection resumes from what the server holds.
  Login();
  DfsUploadInfo resumed;
  ASSERT_EQ(0, Prepare(path, data, &resumed));
  // A new prepare returns the same uri together with the bytes already held.
  EXPECT_EQ(65536u, resumed.existlen);
  EXPECT_EQ(info.uri, resumed.uri);
  server_.files().ClearEvents();
  ASSERT_EQ(0, nmmp_->UploadData(path, data.size(), &resumed, nullptr, &go_, &error)) << error;
  // Only the remaining 150000 - 65536 = 84464 bytes are sent, as 65536 and 18928.
  EXPECT_EQ((std::vector<size_t>{65536, 18928}), DataSizes());
  EXPECT_EQ(data, Stored(resumed.uri));
}

TEST_F(NmmpStandinTest, RepliesSplitByteByByteStillParse) {
  // Every reply arrives one byte per write with no delay, so each read must keep gathering until a
  // whole stanza is in.
  server_.files().SetSplitWrites(1, std::chrono::milliseconds(0));
  const std::string data = TestData(70000, 6);
  const std::string path = WriteFile("split", data);
  Login();
  DfsUploadInfo info;
  ASSERT_EQ(0, Prepare(path, data, &info));
  std::string error;
  ASSERT_EQ(0, nmmp_->UploadData(path, data.size(), &info, nullptr, &go_, &error)) << error;
  std::vector<DfsFileInfo> files;
  ASSERT_EQ(0, nmmp_->ListFiles(kPersonal, "", &files, &go_));
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(info.uri, files[0].fid);
  std::map<std::string, bool> results;
  ASSERT_EQ(0, nmmp_->DeleteFiles(kPersonal, {info.uri}, &go_, &results, false));
  EXPECT_TRUE(results[info.uri]);
}

// A list reply is read only up to the cap: a longer one is refused from its
// length word with its own code; one just under the cap still parses.
TEST_F(NmmpStandinTest, ListReplyOverTheCapRefused) {
  const std::string data = TestData(100, 9);
  const std::string path = WriteFile("listed", data);
  Login();
  DfsUploadInfo info;
  ASSERT_EQ(0, Prepare(path, data, &info));
  std::string error;
  ASSERT_EQ(0, nmmp_->UploadData(path, data.size(), &info, nullptr, &go_, &error)) << error;
  // With a cap of 0, the cases show the default limit lies between (4 << 20) - 64 and (4 << 20) +
  // 1; a refused reply leaves files empty.
  struct Case {
    size_t pad_to;
    int32_t cap;
    int32_t want;
  } const kCases[] = {
      {(4 << 20) - 64, 0, 0},
      {16 << 20, 0, kNmmpReplyTooLarge},
      {(4 << 20) + 1, 0, kNmmpReplyTooLarge},
      {8 << 20, 10 << 20, 0},  // the setting raises the cap
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pad_to);
    // A fresh login for each case keeps one case's cap and any refused reply from affecting the
    // next.
    Login();
    static_cast<Nmmp*>(nmmp_)->SetMaxListReply(c.cap);
    FileControl pad;
    pad.stanza = "list";
    pad.times = 1;
    pad.pad_to = c.pad_to;
    server_.files().AddControl(pad);
    std::vector<DfsFileInfo> files;
    EXPECT_EQ(c.want, nmmp_->ListFiles(kPersonal, "", &files, &go_));
    EXPECT_EQ(c.want == 0 ? 1u : 0u, files.size());
  }
}

// Each verify-stage control gets a fresh connection. 402 and 503 go through MapVerifyCode, while
// forbidsend is caught in ParseVerifyReply before any code is read.
TEST_F(NmmpStandinTest, ServerRefusals) {
  struct Case {
    const char* name;
    FileControl control;
    int32_t verify_result;
  } const kCases[] = {
      {"verify 402", Control("verify", 402), 20004},
      {"verify 503", Control("verify", 503), 20007},
      {"forbidsend", Control("verify", -1, true), 20009},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.files().AddControl(c.control);
    Nmmp* nmmp = new Nmmp;
    ASSERT_EQ(0, nmmp->Init(false));
    ASSERT_EQ(0, nmmp->Connect("127.0.0.1", server_.file_port(), nullptr, &go_));
    std::string cid;
    DfsVerifyInfo info;
    EXPECT_EQ(c.verify_result, nmmp->Verify(4, kPersonal, kAlice, standin::Md5Hex("pw-alice"),
                                            "", &cid, "", &info, &go_));
    nmmp->Release();
  }
  {
    Nmmp* nmmp = new Nmmp;
    ASSERT_EQ(0, nmmp->Init(false));
    ASSERT_EQ(0, nmmp->Connect("127.0.0.1", server_.file_port(), nullptr, &go_));
    std::string cid;
    DfsVerifyInfo info;
    // A wrong password is checked only for a nonzero result.
    EXPECT_NE(0, nmmp->Verify(4, kPersonal, kAlice, standin::Md5Hex("wrong"), "", &cid, "",
                              &info, &go_));
    nmmp->Release();
  }

  const std::string data = TestData(100, 7);
  const std::string path = WriteFile("refused", data);
  Login();
  server_.files().AddControl(Control("preparesend", 515));
  DfsUploadInfo info;
  EXPECT_EQ(20003, Prepare(path, data, &info));
  // ParsePrepareSendReply takes the error code text, so info.error reads "515".
  EXPECT_EQ("515", info.error);
  FileControl busy;
  busy.stanza = "preparesend";
  busy.times = 1;
  busy.status = "busy";
  server_.files().AddControl(busy);
  // A status other than ready makes ParsePrepareSendReply return kNmmpNotReady, and the call
  // reports 2.
  EXPECT_EQ(2, Prepare(path, data, &info));
}

// As a user behind a proxy would: every proxy kind the socket speaks, each a
// real program, carries a verified upload to the stand-in.
TEST_F(NmmpStandinTest, UploadThroughRealProxies) {
  const struct {
    const char* name;
    proxy_test::RealProxy::Kind kind;
    int32_t type;
    const char* user;
  } kCases[] = {
      {"microsocks, SOCKS5 with a user", proxy_test::RealProxy::kMicrosocks, kDfsProxySocks5, "zem"},
      {"dante, SOCKS4", proxy_test::RealProxy::kDante, kDfsProxySocks4, ""},
      {"tinyproxy, CONNECT with Basic", proxy_test::RealProxy::kTinyproxy, kDfsProxyHttp, "zem"},
  };
  const std::string data = TestData(150000, 8);
  const std::string path = WriteFile("proxied", data);
  // Each case starts its own proxy and protocol object; the SOCKS4 case passes no user name.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy_test::RealProxy real;
    std::string error;
    ASSERT_TRUE(real.Start(c.kind, c.user, "s3cret", &error)) << error;
    ProxyInfo proxy;
    proxy.type_ = c.type;
    proxy.host_ = "127.0.0.1";
    proxy.port_ = real.port();
    proxy.user_ = c.user;
    proxy.password_ = "s3cret";
    Nmmp* nmmp = new Nmmp;
    ASSERT_EQ(0, nmmp->Init(false));
    ASSERT_EQ(0, nmmp->Connect("127.0.0.1", server_.file_port(), &proxy, &go_));
    std::string cid;
    DfsVerifyInfo verify;
    ASSERT_EQ(0, nmmp->Verify(4, kPersonal, kAlice, standin::Md5Hex("pw-alice"), "", &cid, "",
                              &verify, &go_));
    DfsUploadInfo info;
    ASSERT_EQ(0, nmmp->PrepareUploadFile(kPersonal, "photo.png", 150000, standin::Md5Hex(data),
                                         "/home/a/photo.png", &go_, &info));
    ASSERT_EQ(0, nmmp->UploadData(path, data.size(), &info, nullptr, &go_, &error)) << error;
    EXPECT_EQ(data, Stored(info.uri));
    std::map<std::string, bool> deleted;  // the next proxy uploads again
    // Deleting the file keeps the next case's prepare from finding the whole file already stored
    // and skipping the data.
    EXPECT_EQ(0, nmmp->DeleteFiles(kPersonal, {info.uri}, &go_, &deleted, false));
    nmmp->Release();
  }
}

}  // namespace
}  // namespace dfs
