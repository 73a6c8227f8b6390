// dfs::Nmmp over loopback against a scripted server that answers with
// replies written by hand and records every message it got.
#include "dfs/nmmp/nmmp.h"
#include "dfs/testing/test_bytes.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/util/file_util.h"
#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "dfs/net/base_tcp_socket.h"
#include "dfs/nmmp/nmmp_stanzas.h"

namespace dfs {
namespace {

using qbase::testing::ReadExactly;
using proxy_test::ScriptedProxy;
using qbase::testing::SendAll;

using dfs_test::Frame;

// Reads one frame: a four-byte big-endian length, then exactly that many body bytes. A head of 00
// 00 01 00 asks for 256 bytes. Either short read returns false, which is how the server notices
// the client closed the connection.
bool ReadFrame(int fd, std::string* body) {
  std::string head;
  if (!ReadExactly(fd, 4, &head)) return false;
  uint32_t n = (static_cast<uint32_t>(static_cast<uint8_t>(head[0])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 8) |
               static_cast<uint8_t>(head[3]);
  return ReadExactly(fd, n, body);
}

// Messages the server received, for the test thread.
class Received {
 public:
  // Called from the server thread while the test thread may call Get, hence the mutex.
  void Add(std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller never reads the vector while it is
    // growing.
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Records the byte count of each progress call, in order.
class Progress : public IProtocolSendNotifyCB {
 public:
  void OnSendBytes(int32_t n) override {
    sizes.push_back(n);
    if (on_send) on_send();
  }
  std::vector<int32_t> sizes;
  // Optional hook run after each recorded call; the cancel test uses it to clear the go flag
  // between chunks.
  std::function<void()> on_send;
};

// A server that answers the n-th message it reads with the n-th list of
// replies (an empty list: no answer), and records every message.
using Script = std::vector<std::vector<std::string>>;
// A reply that closes the connection instead.
const char kHangUp[] = "(hang up)";

class ScriptedFileServer {
 public:
  // The script is copied into the handler, so the caller's Script may go away once construction
  // ends.
  explicit ScriptedFileServer(Script script)
      : server_(
            [this, script](int fd) {
              Serve(fd, script);
              // Signalled only after Serve has returned, so Received() sees every message the
              // server recorded.
              done_.set_value();
              return false;
            },
            0) {}
  uint16_t port() const { return server_.port(); }
  // What the server read, once the client closed the connection.
  std::vector<std::string> Received() {
    // Waits at most ten seconds for the server to finish; on a timeout the check fails and
    // whatever was recorded so far is still returned.
    EXPECT_EQ(std::future_status::ready, done_future_.wait_for(std::chrono::seconds(10)));
    return received_.Get();
  }

 private:
  // Each script entry answers one read message; an empty entry sends nothing. Once the script is
  // used up, the loop keeps recording messages until the client closes the connection.
  void Serve(int fd, const Script& script) {
    std::string message;
    for (const std::vector<std::string>& replies : script) {
      if (!ReadFrame(fd, &message)) return;
      received_.Add(message);
      std::string frames;  // in one write, so that none waits for an ACK
      for (const std::string& reply : replies) {
        // A hang-up entry stops serving before any reply of that entry is sent, so the client's
        // next read fails.
        if (reply == kHangUp) return;
        frames += Frame(reply);
      }
      if (!frames.empty() && !SendAll(fd, frames)) return;
    }
    while (ReadFrame(fd, &message)) received_.Add(message);
  }

  // The class name needs "class" here because the member function Received() hides it.
  class Received received_;
  std::promise<void> done_;
  std::future<void> done_future_ = done_.get_future();
  // Declared last, so it is built only after the members its handler writes to exist.
  ScriptedProxy server_;
};

class NmmpTest : public ::testing::Test {
 protected:
  // The network check host is cleared for every test and restored to the default in the
  // destructor.
  NmmpTest() { SetNetworkCheckHost(""); }
  ~NmmpTest() override {
    nmmp_->Release();
    SetNetworkCheckHost(kDefaultNetworkCheckHost);
    if (!path_.empty()) std::remove(path_.c_str());  // the file WriteFile made
  }

  void ConnectTo(ScriptedFileServer* server) {
    // Init comes before Connect on each connection; the error-reply test calls this once per case,
    // after a Disconnect.
    ASSERT_EQ(0, nmmp_->Init(false));
    ASSERT_EQ(0, nmmp_->Connect("127.0.0.1", server->port(), nullptr, &go_));
    ASSERT_TRUE(nmmp_->IsConnected());
  }

  // Ends the connection and waits for the server to have read everything.
  std::vector<std::string> Finish(ScriptedFileServer* server) {
    nmmp_->Disconnect();
    return server->Received();
  }

  std::string WriteFile(size_t size) {
    std::string data(size, '\0');
    // A repeating byte pattern, so each chunk's content differs from its neighbour's; for example,
    // byte 1 is 131 >> 3 = 16.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) >> 3);
    // The process id in the name keeps runs that share a temp directory from writing the same
    // file.
    path_ = ::testing::TempDir() + "nmmp_upload_" + std::to_string(getpid()) + ".bin";
    EXPECT_EQ(static_cast<int>(size), qbase::WriteFileData(path_, data.data(), data.size()));
    // Kept so the tests can compare each received chunk with its slice of the file.
    data_ = data;
    return path_;
  }

  std::atomic<bool> go_{true};
  INmmpProtocol* nmmp_ = new Nmmp;
  std::string path_, data_;
};

TEST_F(NmmpTest, WithoutASocket) {
  std::string cid, error;
  DfsVerifyInfo verify;
  DfsUploadInfo upload;
  std::vector<DfsFileInfo> files;
  std::map<std::string, bool> results;
  // Before Init, Connect and Verify return -1 and every other call returns 20003.
  EXPECT_EQ(-1, nmmp_->Connect("127.0.0.1", 1, nullptr, &go_));
  EXPECT_EQ(-1, nmmp_->Verify(4, "p", "u", "pw", "", &cid, "", &verify, &go_));
  EXPECT_EQ(20003, nmmp_->PrepareUploadFile("p", "f", 1, "m", "/l", &go_, &upload));
  EXPECT_EQ(20003, nmmp_->UploadData("/l", 1, &upload, nullptr, &go_, &error));
  EXPECT_EQ(20003, nmmp_->ListFiles("p", "", &files, &go_));
  EXPECT_EQ(20003, nmmp_->GetFileInfo("p", "f", &files, &go_));
  EXPECT_EQ(20003, nmmp_->DeleteFiles("p", {"f"}, &go_, &results, false));
  EXPECT_EQ(20003, nmmp_->Logout());
  EXPECT_FALSE(nmmp_->IsConnected());
  // Init(true) returns 1; Init(false) succeeds, but without a connection the calls still return
  // 20003.
  EXPECT_EQ(1, nmmp_->Init(true));  // no secure socket exists
  EXPECT_EQ(0, nmmp_->Init(false));
  EXPECT_EQ(20003, nmmp_->ListFiles("p", "", &files, &go_));  // created, not connected
}

TEST_F(NmmpTest, ConnectFailuresAreSocketKinds) {
  ASSERT_EQ(0, nmmp_->Init(false));
  EXPECT_EQ(kSocketConnectFailed,
            nmmp_->Connect("127.0.0.1", qbase::testing::FreeLoopbackPort(), nullptr, &go_));
  // Init is called again before the proxy attempt, after the failed direct connect.
  ASSERT_EQ(0, nmmp_->Init(false));
  std::atomic<bool> stop{false};
  ProxyInfo proxy;
  proxy.type_ = kDfsProxySocks5;
  proxy.host_ = "127.0.0.1";
  proxy.port_ = qbase::testing::FreeLoopbackPort();
  // A SOCKS5 proxy on an unused port is reported as a proxy failure, not as a plain connect
  // failure.
  EXPECT_EQ(kSocketProxyConnectFailed, nmmp_->Connect("files.example", 443, &proxy, &stop));
}

TEST_F(NmmpTest, VerifyThenList) {
  ScriptedFileServer server({
      {"<success cid='c-9'><capacity>1000</capacity><spaceused>10</spaceused></success>"},
      {"<iq type='result'><si status='list'><file name='a' size='3' existlen='3' "
       "complete='true' fid='f-1'/></si></iq>"},
      {"<iq type='result'><file fid='f-1' delStatus='true'/></iq>"},
  });
  ConnectTo(&server);
  std::string cid;
  DfsVerifyInfo info;
  EXPECT_EQ(0, nmmp_->Verify(4, "vela.personal", "alice@demo.zem", "pw", "", &cid, "", &info,
                             &go_));
  EXPECT_EQ("c-9", cid);
  EXPECT_EQ(1000u, info.capacity);
  EXPECT_EQ(10u, info.spaceused);
  std::vector<DfsFileInfo> files;
  EXPECT_EQ(0, nmmp_->ListFiles("vela.personal", "", &files, &go_));
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(files[0].complete);
  std::map<std::string, bool> results;
  EXPECT_EQ(0, nmmp_->DeleteFiles("vela.personal", {"f-1"}, &go_, &results, false));
  EXPECT_TRUE(results["f-1"]);
  std::vector<std::string> got = Finish(&server);
  ASSERT_EQ(3u, got.size());
  // The client sends its empty cid, so the stanza carries no cid attribute even though the reply
  // handed back "c-9".
  EXPECT_EQ(VerifyStanza(4, "", "alice@demo.zem", "vela.personal", "", "pw", ""), got[0]);
  EXPECT_EQ(ListStanza("vela.personal", ""), got[1]);
  EXPECT_EQ(DeleteStanza("vela.personal", {"f-1"}, false), got[2]);
}

const char kReady[] = "<iq type='result'><si status='ready'/></iq>";
const char kOk[] = "<iq type='ok'/>";
const char kFinish[] = "<iq type='finish'/>";

TEST_F(NmmpTest, UploadGoesInChunksWithAHeaderEach) {
  ScriptedFileServer server(
      {{kReady}, {}, {kOk}, {}, {kOk}, {}, {kOk, kFinish}});
  ConnectTo(&server);
  std::string path = WriteFile(150000);
  DfsUploadInfo info;
  info.uri = "f-1";
  Progress progress;
  // A stale error has to be cleared when the upload succeeds.
  std::string error = "stale";
  EXPECT_EQ(0, nmmp_->UploadData(path, 150000, &info, &progress, &go_, &error));
  EXPECT_EQ(150000u, info.existlen);
  EXPECT_EQ("", error);
  // 150000 bytes split into chunks of at most 65536: 65536 + 65536 + 18928.
  EXPECT_EQ((std::vector<int32_t>{65536, 65536, 18928}), progress.sizes);
  std::vector<std::string> got = Finish(&server);
  ASSERT_EQ(7u, got.size());
  // One send stanza covers the whole range, followed by a header and a data message for each
  // chunk.
  EXPECT_EQ(SendStanza("f-1", 0, 150000, false), got[0]);
  const size_t sizes[] = {65536, 65536, 18928};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("<transfer sid='87654321'><uri value='f-1'/></transfer>", got[1 + 2 * i]);
    EXPECT_EQ(data_.substr(offset, sizes[i]), got[2 + 2 * i]) << "chunk " << i;
    offset += sizes[i];
  }
}

TEST_F(NmmpTest, UploadResumesFromExistlen) {
  ScriptedFileServer server({{kReady}, {}, {kOk, kFinish}});
  ConnectTo(&server);
  std::string path = WriteFile(70000);
  DfsUploadInfo info;
  info.uri = "f-1";
  // Resuming at 65536 of 70000 leaves 4464 bytes: one send stanza, one header, one chunk.
  info.existlen = 65536;
  std::string error;
  EXPECT_EQ(0, nmmp_->UploadData(path, 70000, &info, nullptr, &go_, &error));
  std::vector<std::string> got = Finish(&server);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(SendStanza("f-1", 65536, 4464, false), got[0]);
  EXPECT_EQ(data_.substr(65536), got[2]);
}

TEST_F(NmmpTest, UploadThatSendsNothing) {
  ScriptedFileServer server({{kReady}});
  ConnectTo(&server);
  std::string path = WriteFile(1000);
  DfsUploadInfo info;
  info.uri = "f-1";
  std::string error;
  info.existlen = 1000;  // the server holds it all
  // An existlen equal to the size returns 0 without sending anything.
  EXPECT_EQ(0, nmmp_->UploadData(path, 1000, &info, nullptr, &go_, &error));
  info.existlen = 1001;
  // An existlen above the size fails with 20003, again without sending anything.
  EXPECT_EQ(20003, nmmp_->UploadData(path, 1000, &info, nullptr, &go_, &error));
  // The file changed since it was prepared: the send stanza, then no data.
  info.existlen = 0;
  // A size that no longer matches the file on disk (999 against 1000) still sends the send stanza,
  // which gets ready, then returns 10004 before any data.
  EXPECT_EQ(10004, nmmp_->UploadData(path, 999, &info, nullptr, &go_, &error));
  std::vector<std::string> got = Finish(&server);
  ASSERT_EQ(1u, got.size());
  // Only this third call reached the server.
  EXPECT_EQ(SendStanza("f-1", 0, 999, false), got[0]);
}

TEST_F(NmmpTest, UploadCancelledFromAnotherThread) {
  ScriptedFileServer server({{kReady}, {}, {kOk}});
  ConnectTo(&server);
  std::string path = WriteFile(150000);
  DfsUploadInfo info;
  info.uri = "f-1";
  Progress progress;
  // The flag is cleared on another thread, joined before OnSendBytes returns, so it is already
  // false before the next chunk.
  progress.on_send = [this] { std::thread([this] { go_ = false; }).join(); };
  std::string error;
  // The cancel shows up as -10002, with existlen counting only the 65536 bytes that were sent.
  EXPECT_EQ(-10002, nmmp_->UploadData(path, 150000, &info, &progress, &go_, &error));
  EXPECT_EQ(65536u, info.existlen);
  // The three messages are the send stanza, one header and one chunk.
  EXPECT_EQ(3u, Finish(&server).size());  // nothing after the first chunk
}

TEST_F(NmmpTest, UploadErrorReplies) {
  struct Case {
    const char* name;
    Script script;
    int32_t result;
    const char* error;
  } const kCases[] = {
      {"not ready", {{"<iq><si status='wait'/></iq>"}}, 20003, ""},
      {"a chunk refused",
       {{kReady}, {}, {"<iq type='error'><error><undefined-error>quota</undefined-error>"
                       "</error></iq>"}},
       20003, "quota"},
      {"finish refused",
       {{kReady}, {}, {kOk, "<iq type='error'><error><desc>md5 differs</desc></error></iq>"}},
       20003, "md5 differs"},
      {"the server goes away", {{kReady}, {}, {kHangUp}}, kSocketReceiveFailed, ""},
  };
  // A 1000-byte file fits in one chunk, so each script needs three entries to reach the finish.
  std::string path = WriteFile(1000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedFileServer server(c.script);
    ConnectTo(&server);
    DfsUploadInfo info;
    info.uri = "f-1";
    std::string error;
    EXPECT_EQ(c.result, nmmp_->UploadData(path, 1000, &info, nullptr, &go_, &error));
    EXPECT_EQ(c.error, error);
    // Each case runs on its own server, so the client disconnects before the next ConnectTo.
    nmmp_->Disconnect();
  }
}

}  // namespace
}  // namespace dfs
