#include "biz/service/ppn/file_transfer_messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/util/file_util.h"

#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/ppn/ppn_service.h"

namespace {

using namespace ppn_file;

TEST(FileTransferMessagesTest, IdsCountUpFromTheirOwnCounters) {
  auto counter = [](const std::string& id) { return atoi(id.substr(id.find('@') + 1).c_str()); };
  const std::string file_id = NewFileId();
  const std::string time_text = IdTimeText(std::chrono::system_clock::now());
  const std::string group_id = NewGroupId(time_text);
  EXPECT_EQ(counter(file_id) + 1, counter(NewFileId()));
  EXPECT_EQ(counter(group_id) + 1, counter(NewGroupId(time_text)));
  EXPECT_EQ('G', group_id[0]);
  EXPECT_EQ(23u, file_id.find('@'));  // "YYYY-MM-DD HH:MM:SS.mmm@"
  EXPECT_EQ(':', file_id[13]);
}

// A manager's callback that records the session commands it reports.
struct RecordingCallback : public IPPNCallback {
  void OnRegister(uint32_t, const char*) override {}
  void OnUnregister(uint32_t, const char*) override {}
  void OnClose(const std::string&, uint32_t, const char*) override {}
  void OnConnect(const std::string&, uint32_t, const char*) override {}
  void OnSessionCmd(const std::string& h, uint32_t command) override { cmds.push_back(h + " " + std::to_string(command)); }
  void OnProgress(const std::string&, uint64_t, uint64_t) override {}
  void OnSendFile(const std::string&, uint32_t) override {}
  void OnRecvFile(const std::string&, uint32_t) override {}
  std::vector<std::string> cmds;
};

// The ids of one offer carry one reading of the clock however many it has
// and however busy the machine is between them (this clock moves on a
// millisecond at every reading).
TEST(FileTransferMessagesTest, AnOffersIdsShareOneTimeText) {
  zem_test::TempDir dir;
  const std::string file = dir.Write("one.txt", "one");
  ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0700));
  dir.Write("folder/a.txt", "a");
  dir.Write("folder/b.txt", "b");
  std::vector<std::string> offers;
  FileTransferEnvironment env;
  env.say = [&offers](const std::string&, const Property& message) {
    offers.push_back(message.GetString(kTagText));
    return true;
  };
  env.presence = [](const std::string&) -> uint32_t { return 0; };
  auto clock = std::chrono::system_clock::now();
  env.now = [&clock] { return clock += std::chrono::milliseconds(1); };
  RecordingCallback callback;
  FileTransferManager manager(nullptr, &callback, env);
  const struct {
    std::string path;
    int kind;
    size_t first_id, ids;  // the first id's field, and how many there are
  } cases[] = {
      {file, 0, 3, 2},                // group id, file id, path, size
      {dir.File("folder"), 2, 5, 4},  // per file: group id, file id, path, size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    offers.clear();
    ASSERT_TRUE(manager.SendFile("bob", "h" + std::to_string(c.kind), c.path, c.kind));
    ASSERT_EQ(1u, offers.size());
    const std::vector<std::string> fields = SplitFields(offers[0]);
    std::vector<std::string> times;
    for (size_t i = c.first_id; i + 1 < fields.size(); i += 4) {
      for (const std::string& id : {fields[i], fields[i + 1]}) {
        const size_t from = id.rfind('G', 0) == 0 ? 1 : 0;
        times.push_back(id.substr(from, id.find('@') - from));
      }
    }
    ASSERT_EQ(c.ids, times.size()) << offers[0];
    for (const std::string& time : times) EXPECT_EQ(times[0], time) << offers[0];
  }
}

TEST(FileTransferMessagesTest, SanitizePath) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/a/b c.txt", "/a/b c.txt"},
      {"C:\\x|y", "C$$x$y"},
      {"a\"<>*?", "a$$$$$"},
      {"tab\there", "tab$here"},
      {"\xB0\x7C", "\xB0\x7C"},  // the tail of a two-byte character stays
      {"\xC3\xA9:", "\xC3\xA9$"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, SanitizePath(c.in)) << c.in;
}

TEST(FileTransferMessagesTest, LongOffersGoInParts) {
  const struct {
    size_t size;
    std::vector<size_t> parts;  // empty: sent whole
  } cases[] = {
      {20480, {}},
      {20481, {20480, 1}},
      {40960, {20480, 20480}},
      {45000, {20480, 20480, 4040}},
  };
  for (const auto& c : cases) {
    const std::vector<Property> messages = BuildCommandMessages(kCmdOffer, std::string(c.size, 'x'));
    if (c.parts.empty()) {
      ASSERT_EQ(1u, messages.size());
      EXPECT_EQ("0", messages[0].GetString(kTagPartFlag));
      EXPECT_FALSE(messages[0].Has(kTagMessageId));
      continue;
    }
    ASSERT_EQ(c.parts.size(), messages.size()) << c.size;
    for (size_t i = 0; i < messages.size(); ++i) {
      const Property& m = messages[i];
      EXPECT_EQ("8", m.GetString(kTagType));
      EXPECT_EQ("1001", m.GetString(kTagCommand));
      EXPECT_EQ(i == 0 ? 1u : i + 1 == messages.size() ? 3u : 2u, m.GetUint32(kTagPartFlag));
      EXPECT_EQ(c.parts.size(), m.GetUint32(kTagPartCount));
      EXPECT_EQ(i, m.GetUint32(kTagPartIndex));
      EXPECT_EQ(messages[0].GetString(kTagMessageId), m.GetString(kTagMessageId));
      EXPECT_EQ(c.parts[i], m.GetString(kTagText).size());
    }
  }
  // Other commands are never cut and carry no part flag.
  const std::vector<Property> accept = BuildCommandMessages(kCmdAccept, std::string(30000, 'y'));
  ASSERT_EQ(1u, accept.size());
  EXPECT_FALSE(accept[0].Has(kTagPartFlag));
}

TEST(FileTransferMessagesTest, PeerPaths) {
  const struct {
    std::string path;
    std::vector<std::string> parts;  // empty: refused
  } cases[] = {
      {"a/b\\c", {"a", "b", "c"}},
      {"\xC3\xA9t\xC3\xA9/x", {"\xC3\xA9t\xC3\xA9", "x"}},
      {"", {}},
      {"/abs", {}},
      {"\\abs", {}},
      {"a//b", {}},
      {"a/./b", {}},
      {"a/../b", {}},
      {"..", {}},
      {"a/\x1F", {}},
      {"a/", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(!c.parts.empty(), SplitPeerPath(c.path, &parts)) << c.path;
    if (!c.parts.empty()) {
      EXPECT_EQ(c.parts, parts) << c.path;
    }
  }
}

TEST(FileTransferMessagesTest, ResumeRecordBytes) {
  zem_test::TempDir dir;
  // One record, key "bob" + name, tags 0 (size), 1 (local path), 2 (offset).
  std::string bytes;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto varstr = [&](const std::string& s) {
    bytes += static_cast<char>(s.size() & 0xFF);
    bytes += static_cast<char>(s.size() >> 8);
    bytes += s;
  };
  u32(1);
  varstr("bob@demo/home/bob/a.bin");
  u32(3);
  u32(0);
  varstr("1000");
  u32(1);
  varstr("/tmp/a.bin");
  u32(2);
  varstr("400");
  const std::string path = dir.Write("broken_files", bytes);

  MapProperty records;
  ASSERT_TRUE(LoadBrokenFiles(path, &records));
  ASSERT_EQ(1u, records.size());
  const Property r = records.GetProperty("bob@demo/home/bob/a.bin");
  EXPECT_EQ("1000", r.GetString(0));
  EXPECT_EQ("/tmp/a.bin", r.GetString(1));
  EXPECT_EQ("400", r.GetString(2));

  ASSERT_TRUE(SaveBrokenFiles(dir.File("again"), records));
  std::string again;
  ASSERT_TRUE(qbase::ReadFileToString(dir.File("again"), &again));
  EXPECT_EQ(bytes, again);
  struct stat st = {};
  ASSERT_EQ(0, stat(dir.File("again").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Missing, empty or damaged: no records.
  EXPECT_TRUE(LoadBrokenFiles(dir.File("missing"), &records));
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(LoadBrokenFiles(dir.Write("bad", bytes.substr(0, 9)), &records));
  EXPECT_TRUE(records.empty());
  // A good record followed by a gigabyte (sparse), and a folder: refused
  // unread, no records.
  const std::string huge = dir.Write("huge", bytes);
  ASSERT_EQ(0, truncate(huge.c_str(), 1LL << 30));
  EXPECT_FALSE(LoadBrokenFiles(huge, &records));
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(LoadBrokenFiles(dir.path(), &records));
}

// The router's reassembly, with a manager that only records the offers.
class RouterTest : public ::testing::Test {
 protected:

  static Property Part(const std::string& id, uint32_t index, uint32_t count, const std::string& text) {
    Property m;
    m.SetUint32(kTagCommand, kCmdOffer);
    m.SetUint32(kTagPartFlag, index == 0 ? 1 : 2);
    m.SetString(kTagMessageId, id);
    m.SetUint32(kTagPartIndex, index);
    m.SetUint32(kTagPartCount, count);
    m.SetString(kTagText, text);
    return m;
  }

  RecordingCallback callback_;
  FileTransferManager manager_{nullptr, &callback_, FileTransferEnvironment()};
  FileCommandRouter router_{&manager_};
};

TEST_F(RouterTest, PartsJoinInIndexOrder) {
  const std::string offer = "0::h1::1::G::F::/a/b.txt::12";
  router_.OnSessionMessage("alice", Part("m", 2, 3, offer.substr(20)));
  router_.OnSessionMessage("alice", Part("m", 0, 3, offer.substr(0, 10)));
  // The same id from another sender is another message.
  router_.OnSessionMessage("mallory", Part("m", 1, 3, "XXXXXXXXXX"));
  EXPECT_TRUE(callback_.cmds.empty());
  router_.OnSessionMessage("alice", Part("m", 1, 3, offer.substr(10, 10)));
  EXPECT_EQ(std::vector<std::string>{"h1 1001"}, callback_.cmds);
  EXPECT_EQ(1u, router_.pending());  // mallory's
}

TEST_F(RouterTest, BadPartsAndOtherCommands) {
  router_.OnSessionMessage("alice", Part("m", 3, 3, "x"));                              // index >= count
  router_.OnSessionMessage("alice", Part("n", 0, FileCommandRouter::kMaxParts + 1, "x"));  // too many parts
  EXPECT_EQ(0u, router_.pending());

  Property m;
  m.SetUint32(kTagCommand, 1007);
  m.SetString(kTagText, "0::h2::1::G::F::/a::1");
  router_.OnSessionMessage("alice", m);
  m.SetUint32(kTagCommand, kCmdOffer);
  router_.OnSessionMessage("alice", m);  // no part mark: at once
  EXPECT_EQ(std::vector<std::string>{"h2 1001"}, callback_.cmds);
}

// One sender holds at most a few unfinished messages and a few megabytes;
// past that its oldest go first, and other senders keep their room.
TEST_F(RouterTest, UnfinishedMessagesBoundedPerSender) {
  const std::string offer = "0::h3::1::G::F::/a/c.txt::12";
  router_.OnSessionMessage("carol", Part("c", 0, 2, offer.substr(0, 10)));

  // Many ids: only the newest kMaxPendingPerSender of bob's are held.
  const size_t ids = FileCommandRouter::kMaxPending + 5;
  for (size_t i = 0; i < ids; ++i) router_.OnSessionMessage("bob", Part("id" + std::to_string(i), 0, 2, "0"));
  EXPECT_EQ(FileCommandRouter::kMaxPendingPerSender + 1, router_.pending());
  router_.OnSessionMessage("bob", Part("id0", 1, 2, "0::h0::1::G::F::/a::1"));  // dropped: a new message again
  router_.OnSessionMessage("bob", Part("id" + std::to_string(ids - 1), 1, 2, "::h9::1::G::F::/a::1"));

  // Big parts: what bob holds stays under the byte budget.
  const std::string big(65000, 'b');
  for (int id = 0; id < 16; ++id) {
    for (uint32_t part = 0; part < 100; ++part) {
      router_.OnSessionMessage("bob", Part("big" + std::to_string(id), part, 101, big));
      ASSERT_LE(router_.pending_bytes("bob"), FileCommandRouter::kMaxBytesPerSender);
    }
  }
  EXPECT_LE(router_.pending(), FileCommandRouter::kMaxPendingPerSender + 1);
  // Carol's offer was kept through the flood.
  router_.OnSessionMessage("carol", Part("c", 1, 2, offer.substr(10)));
  EXPECT_EQ((std::vector<std::string>{"h9 1001", "h3 1001"}), callback_.cmds);
}

// Memory the process freed goes back to the system soon after a drop:
// blocks made on another thread (as the link thread makes frames) and freed
// here (as the core thread frees them), a few still in use between, stay
// resident until then. The first sender's message over the bound is the
// drop. A drop just before, while no core object existed to trim on (the
// tests above leave the same behind), changes nothing.
TEST_F(RouterTest, ADropHandsFreedMemoryBack) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer brings its own allocator: what malloc_trim gives back
  // to the system is glibc's, so resident memory shows nothing here.
  GTEST_SKIP() << "resident memory is the sanitizer allocator's";
#endif
  auto rss_kib = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1L;
  };
  constexpr size_t kBlocks = 16384;  // 64 MiB of 4 KiB
  std::vector<void*> blocks(kBlocks);
  std::thread([&] {
    for (void*& block : blocks) {
      block = malloc(4096);
      memset(block, 1, 4096);
    }
  }).join();
  std::vector<void*> kept;
  for (size_t i = 0; i < kBlocks; ++i) {
    if (i % 64 == 0)
      kept.push_back(blocks[i]);
    else
      free(blocks[i]);
  }
  const long held = rss_kib();
  auto drop = [&](const std::string& sender) {
    for (size_t i = 0; i <= FileCommandRouter::kMaxPendingPerSender; ++i)
      router_.OnSessionMessage(sender, Part("id" + std::to_string(i), 0, 2, "0"));
  };
  drop("carol");
  ASSERT_TRUE(CreateVela());
  drop("bob");
  long now = rss_kib();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       held - now < 32 * 1024 && std::chrono::steady_clock::now() < until; now = rss_kib())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(held - now, 32 * 1024) << "resident " << held << " KiB before the drop, " << now << " after";
  for (void* block : kept) free(block);
  DestroyVela();
}

// Drops that go on past the longer delay still have the memory handed
// back while they go on, not only once they stop: a drop every few
// milliseconds, never quiet for the quiet delay, sees a trim.
TEST_F(RouterTest, DropsThatGoOnAreTrimmedWhileTheyGoOn) {
  FileCommandRouter::TrimDelays delays;
  delays.quiet = std::chrono::milliseconds(200);
  delays.at_least_every = std::chrono::milliseconds(500);
  FileCommandRouter router(&manager_, delays);
  ASSERT_TRUE(CreateVela());
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(5);
  size_t id = 0;
  // Each new message past the sender's bound drops its oldest.
  while (router.trims() == 0 && std::chrono::steady_clock::now() < until) {
    router.OnSessionMessage("mallory", Part("id" + std::to_string(id++), 0, 2, "0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto flood = std::chrono::steady_clock::now() - start;
  EXPECT_GE(router.trims(), 1u) << "after " << id << " messages over "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(flood).count()
                                << " ms";
  EXPECT_GE(flood, delays.at_least_every);
  DestroyVela();
}

}  // namespace
