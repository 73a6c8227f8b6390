// Two users' peer-to-peer services against the stand-in gate and relay: the
// file commands travel by a test route in place of the chat server, the
// data over direct TCP, punched UDP or the relay.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "base/util/marshall.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/ppn/file_transfer_messages.h"
#include "biz/service/ppn/testing/ppn_service_test_util.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ppn_test::TestPeer;

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

void WriteBytes(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below |root| as "f name size" / "d name", sorted, plus the
// contents of the files.
std::string TreeListing(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      lines.push_back("d " + rel);
    } else {
      lines.push_back("f " + rel + " " + std::to_string(entry.file_size()) + " " +
                      std::to_string(std::hash<std::string>()(ReadBytes(entry.path().string()))));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppn::SetProgressInterval(0);
    std::string error;
    ASSERT_TRUE(servers_.Start("127.0.0.1", standin::PpnServerOptions(), &error)) << error;
  }
  void TearDown() override {
    bob_.reset();
    alice_.reset();
    servers_.Stop();
  }

  void StartPeers(const standin::PpnGateControls& controls = standin::PpnGateControls()) {
    servers_.gate().SetControls(controls);
    fs::create_directories(dir_.path() + "/alice");
    fs::create_directories(dir_.path() + "/bob");
    alice_ = std::make_unique<TestPeer>("alice@demo", servers_, dir_.path() + "/alice",
                                        [this](const std::string& to, const Property& m) { Deliver("alice@demo", to, m); });
    bob_ = std::make_unique<TestPeer>("bob@demo", servers_, dir_.path() + "/bob",
                                      [this](const std::string& to, const Property& m) { Deliver("bob@demo", to, m); });
    ASSERT_TRUE(alice_->ok() && bob_->ok());
    ASSERT_TRUE(alice_->events().WaitFor("register 0"));
    ASSERT_TRUE(bob_->events().WaitFor("register 0"));
  }

  void Deliver(const std::string& from, const std::string& to, const Property& message) {
    TestPeer* peer = to == "alice@demo" ? alice_.get() : to == "bob@demo" ? bob_.get() : nullptr;
    if (peer) peer->service()->OnSessionMessage(from, message);
  }

  // Alice offers |path| (kind 0 or 2) as |handle|; Bob accepts into |target|
  // and both sides see the end.
  void Transfer(const std::string& handle, const std::string& path, int kind, const std::string& target) {
    ASSERT_TRUE(alice_->service()->SendFile("bob@demo", handle, path, kind));
    ASSERT_TRUE(alice_->events().Has("cmd " + handle + " 1000"));
    ASSERT_TRUE(bob_->events().WaitFor("cmd " + handle + " 1001"));
    ASSERT_TRUE(bob_->service()->RecvFile(handle, target));
    ASSERT_TRUE(alice_->events().WaitFor("cmd " + handle + " 1002"));
    // A whole transfer: 9 MiB over the UDP link takes 4 s in a plain build
    // and several times that under ThreadSanitizer on a loaded machine.
    ASSERT_TRUE(bob_->events().WaitFor("recv " + handle + " 0", 120s));
    ASSERT_TRUE(alice_->events().WaitFor("send " + handle + " 0", 120s));
    ASSERT_TRUE(alice_->events().WaitFor("close " + handle + " 0"));
  }

  std::string Src(const std::string& name) { return dir_.path() + "/src/" + name; }
  std::string Dst(const std::string& name) { return dir_.path() + "/dst/" + name; }

  // A tree with nested, empty and non-ASCII names, empty files and a file
  // larger than one send buffer.
  std::string MakeTree() {
    const std::string root = Src("tree");
    WriteBytes(root + "/a.bin", Bytes(5 * 1024 * 1024 + 17, 1));
    WriteBytes(root + "/empty.txt", "");
    WriteBytes(root + "/sub/\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD.txt", Bytes(1000, 2));
    WriteBytes(root + "/sub/deeper/b", Bytes(70000, 3));
    WriteBytes(root + "/sub/deeper/zero", "");
    fs::create_directories(root + "/hollow");
    fs::create_directories(root + "/sub/also empty");
    return root;
  }

  zem_test::TempDir dir_;
  standin::PpnServers servers_;
  std::unique_ptr<TestPeer> alice_, bob_;
};

struct WayCase {
  const char* name;
  bool force;
  uint32_t first, second;
  bool hide_local_addrs;
};

class FileTransferWayTest : public FileTransferTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(FileTransferWayTest, FileAndFolderArriveIdentical) {
  const WayCase& c = GetParam();
  standin::PpnGateControls controls;
  controls.force_strategy = c.force;
  controls.first_strategy = c.first;
  controls.second_strategy = c.second;
  controls.hide_local_addrs = c.hide_local_addrs;
  StartPeers(controls);

  const std::string data = Bytes(9 * 1024 * 1024 + 5, 7);
  WriteBytes(Src("one.bin"), data);
  fs::create_directories(Dst(""));
  Transfer("f1", Src("one.bin"), 0, Dst("got.bin"));
  EXPECT_TRUE(ReadBytes(Dst("got.bin")) == data);

  // Into a folder: the offered name's last part.
  Transfer("f2", Src("one.bin"), 0, Dst(""));
  EXPECT_TRUE(ReadBytes(Dst("one.bin")) == data);

  const std::string tree = MakeTree();
  Transfer("d1", tree, 2, Dst("tree-copy"));
  EXPECT_EQ(TreeListing(tree), TreeListing(Dst("tree-copy")));
  EXPECT_TRUE(fs::is_directory(Dst("tree-copy/hollow")));
}

INSTANTIATE_TEST_SUITE_P(Table, FileTransferWayTest,
                         ::testing::Values(WayCase{"DirectTcp", false, 1, 2, false},
                                           WayCase{"PunchedUdp", false, 1, 2, true},
                                           WayCase{"Relay", true, 0, 0, false}),
                         [](const ::testing::TestParamInfo<WayCase>& info) { return info.param.name; });

// What each answer does on the other side.
struct CommandCase {
  const char* name;
  bool by_receiver;  // else by the sender
  std::function<bool(PPNService*, const std::string&)> act;
  const char* other_sees;      // the other side's event, or null
  bool other_keeps_transfer;
};

class FileCommandTest : public FileTransferTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(FileCommandTest, ReachesTheOtherSide) {
  const CommandCase& c = GetParam();
  StartPeers();
  WriteBytes(Src("x.bin"), Bytes(1000, 4));
  ASSERT_TRUE(alice_->service()->SendFile("bob@demo", "h", Src("x.bin"), 0));
  ASSERT_TRUE(bob_->events().WaitFor("cmd h 1001"));
  TestPeer* actor = c.by_receiver ? bob_.get() : alice_.get();
  TestPeer* other = c.by_receiver ? alice_.get() : bob_.get();
  ASSERT_TRUE(c.act(actor->service(), "h"));
  std::string peer, path;
  bool sender = false, folder = false;
  uint64_t total = 0, offset = 0;
  EXPECT_FALSE(actor->service()->GetTransferInfo("h", &peer, &sender, &path, &total, &offset, &folder));
  if (c.other_sees) {
    EXPECT_TRUE(other->events().WaitFor(c.other_sees, 30s));
  }
  EXPECT_EQ(c.other_keeps_transfer,
            other->service()->GetTransferInfo("h", &peer, &sender, &path, &total, &offset, &folder));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileCommandTest,
    ::testing::Values(
        CommandCase{"Refuse", true, [](PPNService* s, const std::string& h) { return s->RefuseRecvFile(h); },
                    "cmd h 1005", false},
        CommandCase{"Ignore", true, [](PPNService* s, const std::string& h) { return s->IgnoreRecvFile(h); }, nullptr,
                    false},
        CommandCase{"Cancel", false, [](PPNService* s, const std::string& h) { return s->CancelSendFile(h); },
                    "cmd h 1003", false},
        CommandCase{"AbortByReceiver", true,
                    [](PPNService* s, const std::string& h) { return s->AbortTransferFile(h); }, "cmd h 1004", false},
        CommandCase{"AbortBySender", false,
                    [](PPNService* s, const std::string& h) { return s->AbortTransferFile(h); }, "cmd h 1004", false},
        CommandCase{"Error", true, [](PPNService* s, const std::string& h) { return s->SendError(h, 5); },
                    "cmd h 1011", false}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// While the peer's cancel or refusal is being reported, the user (another
// thread) can no longer act on the offer: an accept then would make an
// empty file and wait for a peer that is gone.
TEST_F(FileTransferTest, OfferEndedByThePeerTakesNoAnswer) {
  StartPeers();
  WriteBytes(Src("x.bin"), Bytes(1000, 4));
  fs::create_directories(Dst(""));
  const struct {
    const char* handle;
    bool by_sender;  // alice cancels (bob then tries to accept), else bob refuses
  } cases[] = {{"c1", true}, {"c2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    ASSERT_TRUE(alice_->service()->SendFile("bob@demo", c.handle, Src("x.bin"), 0));
    ASSERT_TRUE(bob_->events().WaitFor(std::string("cmd ") + c.handle + " 1001"));
    TestPeer* told = c.by_sender ? bob_.get() : alice_.get();
    const uint32_t report = c.by_sender ? 1003 : 1005;
    std::atomic<int> answered{-1};
    told->events().SetCommandHook([&](const std::string& h, uint32_t command) {
      if (h != c.handle || command != report) return;
      // The user's own thread, during the report.
      std::thread user([&] {
        answered = c.by_sender ? told->service()->RecvFile(h, Dst(h)) : told->service()->CancelSendFile(h);
      });
      user.join();
    });
    if (c.by_sender) {
      ASSERT_TRUE(alice_->service()->CancelSendFile(c.handle));
    } else {
      ASSERT_TRUE(bob_->service()->RefuseRecvFile(c.handle));
    }
    ASSERT_TRUE(told->events().WaitFor(std::string("cmd ") + c.handle + " " + std::to_string(report), 30s));
    told->events().SetCommandHook(nullptr);
    EXPECT_EQ(0, answered.load());
    EXPECT_FALSE(fs::exists(Dst(c.handle)));
    // Nothing went back to the other side.
    TestPeer* other = c.by_sender ? alice_.get() : bob_.get();
    EXPECT_FALSE(other->events().Has(std::string("cmd ") + c.handle + " 1003"));
  }
}

// A folder accepted into a folder (a path ending in "/") arrives in a folder
// of its own name there, next to what the folder held, and no partial file
// stays behind.
TEST_F(FileTransferTest, FolderArrivesInAFolderOfItsOwnName) {
  StartPeers();
  const std::string tree = Src("tree");
  WriteBytes(tree + "/a.bin", Bytes(70000, 11));
  WriteBytes(tree + "/sub/b.txt", "b");
  WriteBytes(tree + "/zero", "");
  WriteBytes(Dst("into/keep.txt"), "mine");
  WriteBytes(Dst("into/a.bin"), "not the peer's");
  Transfer("d1", tree, 2, Dst("into/"));
  EXPECT_EQ(TreeListing(tree), TreeListing(Dst("into/tree")));
  EXPECT_EQ("mine", ReadBytes(Dst("into/keep.txt")));
  EXPECT_EQ("not the peer's", ReadBytes(Dst("into/a.bin")));
}

TEST_F(FileTransferTest, RefusedSingleFileIsRecordedForResumption) {
  StartPeers();
  WriteBytes(Src("x.bin"), Bytes(1000, 4));
  ASSERT_TRUE(alice_->service()->SendFile("bob@demo", "h", Src("x.bin"), 0));
  ASSERT_TRUE(bob_->events().WaitFor("cmd h 1001"));
  ASSERT_TRUE(bob_->service()->RefuseRecvFile("h"));
  const MapProperty records = bob_->service()->manager()->BrokenFilesForTesting();
  ASSERT_EQ(1u, records.size());
  const Property record = records.props().begin()->second;
  EXPECT_EQ("alice@demo" + ppn_file::SanitizePath(Src("x.bin")), records.props().begin()->first);
  EXPECT_EQ("1000", record.GetString(0));
  EXPECT_EQ("0", record.GetString(2));
}

TEST_F(FileTransferTest, AnotherUsersCommandsChangeNothing) {
  StartPeers();
  WriteBytes(Src("x.bin"), Bytes(1000, 4));
  ASSERT_TRUE(alice_->service()->SendFile("bob@demo", "h", Src("x.bin"), 0));
  ASSERT_TRUE(bob_->events().WaitFor("cmd h 1001"));
  const auto before_alice = alice_->events().Lines();
  const auto before_bob = bob_->events().Lines();
  for (uint32_t command : {1002u, 1003u, 1004u, 1005u, 1006u, 1011u}) {
    const std::string text = command == 1011 ? "0::id::5::h" : "0::id::h::0";
    for (const Property& m : ppn_file::BuildCommandMessages(command, text)) {
      alice_->service()->OnSessionMessage("mallory@demo", m);
      bob_->service()->OnSessionMessage("mallory@demo", m);
    }
  }
  for (const Property& m : ppn_file::BuildCommandMessages(1008, "h::h2::id::500")) {
    alice_->service()->OnSessionMessage("mallory@demo", m);
  }
  std::string peer, path;
  bool sender = false, folder = false;
  uint64_t total = 0, offset = 0;
  EXPECT_TRUE(alice_->service()->GetTransferInfo("h", &peer, &sender, &path, &total, &offset, &folder));
  EXPECT_EQ(0u, offset);
  EXPECT_TRUE(bob_->service()->GetTransferInfo("h", &peer, &sender, &path, &total, &offset, &folder));
  EXPECT_EQ(before_alice, alice_->events().Lines());
  EXPECT_EQ(before_bob, bob_->events().Lines());
}

TEST_F(FileTransferTest, HostileOffersWriteNothingOutsideTheTarget) {
  StartPeers();
  const std::string outside = dir_.path() + "/outside";
  fs::create_directories(outside);
  fs::create_directories(Dst("t5"));
  fs::create_directory_symlink(outside, Dst("t5/link"));
  const struct {
    const char* name;
    std::string text;
    const char* target;
  } offers[] = {
      {"dotdot", "2::o1::1::/x/dir::::G::f1::/x/dir/../../escape::3", "t1"},
      {"other folder", "2::o2::1::/x/dir::::G::f1::/x/other/escape::3", "t2"},
      {"absolute", "2::o3::1::/x/dir::::G::f1::/x/dir//etc/escape::3", "t3"},
      {"control byte", "2::o4::1::/x/dir::::G::f1::/x/dir/a\x01::3", "t4"},
      {"through a link", "2::o5::1::/x/dir::::G::f1::/x/dir/link/escape::3", "t5"},
      {"empty folder up", "2::o6::1::/x/dir::dir\\..\\..\\up::G::f1::/x/dir/ok::3", "t6"},
  };
  for (const auto& o : offers) {
    for (const Property& m : ppn_file::BuildCommandMessages(1001, o.text)) bob_->service()->OnSessionMessage("alice@demo", m);
    // Either dropped at once or refused at acceptance.
    const std::string handle = ppn_file::SplitFields(o.text)[1];
    bob_->service()->RecvFile(handle, Dst(o.target));
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir_.path() + "/escape"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/up"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/dst/escape"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/x"));
  // Sizes whose sum wraps to 0, or passes the largest size: refused whole,
  // never offered with a small total.
  const std::string big = "9223372036854775807";
  for (const std::string& text : {"2::o8::1::/x/dir::::G::f1::/x/dir/a::" + big + "::G::f2::/x/dir/b::" + big +
                                      "::G::f3::/x/dir/c::2",
                                  "2::o9::1::/x/dir::::G::f1::/x/dir/a::" + big + "::G::f2::/x/dir/b::1"}) {
    for (const Property& m : ppn_file::BuildCommandMessages(1001, text)) bob_->service()->OnSessionMessage("alice@demo", m);
    std::string peer, path;
    bool sender = false, folder = false;
    uint64_t total = 0, offset = 0;
    EXPECT_FALSE(bob_->service()->GetTransferInfo(ppn_file::SplitFields(text)[1], &peer, &sender, &path, &total,
                                                  &offset, &folder))
        << text << " total " << total;
  }
  // A single file's name never leaves the folder it goes into.
  for (const Property& m : ppn_file::BuildCommandMessages(1001, "0::s1::1::G::f::..::3")) {
    bob_->service()->OnSessionMessage("alice@demo", m);
  }
  EXPECT_FALSE(bob_->service()->RecvFile("s1", Dst("t7/")));
}

// A file that shrinks while it is sent (truncated once the receiver's
// progress shows the files before it) ends the transfer with the read-error code on both
// sides: files before it arrive whole, and no received file holds bytes of
// another (none is shifted into the next one's place).
TEST_F(FileTransferTest, ShrinkingSourceEndsWithTheReadErrorOnBothSides) {
  StartPeers();
  struct Case {
    const char* handle;
    int kind;
    size_t shrinking;  // the file (in sending order) truncated
  };
  const Case cases[] = {{"s1", 0, 0}, {"s2", 2, 1}};
  constexpr size_t kMiB = 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    const std::string root = Src(std::string("shrink-") + c.handle);
    fs::create_directories(root);
    std::vector<std::string> names, data;
    if (c.kind == 0) {
      names = {"one.bin"};
    } else {
      for (const char* n : {"a.bin", "b.bin", "c.bin"}) WriteBytes(root + "/" + n, "");
      // The order the sender lists the folder in.
      DIR* d = opendir(root.c_str());
      ASSERT_NE(d, nullptr);
      while (struct dirent* entry = readdir(d)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      }
      closedir(d);
      ASSERT_EQ(names.size(), 3u);
    }
    uint64_t before = 0;  // bytes of the files sent before the shrinking one
    for (size_t i = 0; i < names.size(); ++i) {
      // The sender reads ahead of what the receiver reports by a few send
      // buffers: the shrinking file is long enough to be cut before its end
      // was read.
      data.push_back(Bytes(i == c.shrinking ? 48 * kMiB + 3 : kMiB + 7, 20 + static_cast<uint32_t>(i)));
      WriteBytes(root + "/" + names[i], data.back());
      if (i < c.shrinking) before += data.back().size();
    }
    const std::string shrinking = root + "/" + names[c.shrinking];
    std::atomic<bool> cut{false};
    const std::string source = c.kind == 0 ? root + "/" + names[0] : root;
    const std::string target = Dst(std::string("shrunk-") + c.handle);
    // Cut once bob has written the files before it (he opened the shrinking
    // one), so that they count as received.
    bob_->events().SetProgressHook([&](const std::string& h, uint64_t transferred) {
      // (A file being received is its partial file until it is whole.)
      const std::string opened = target + "/" + names[c.shrinking];
      const bool started = c.shrinking == 0 || fs::exists(opened + ".zem-part") || fs::exists(opened);
      if (h == c.handle && transferred > before && started && !cut.exchange(true)) {
        ASSERT_EQ(0, ::truncate(shrinking.c_str(), kMiB));
      }
    });
    ASSERT_TRUE(alice_->service()->SendFile("bob@demo", c.handle, source, c.kind));
    ASSERT_TRUE(bob_->events().WaitFor(std::string("cmd ") + c.handle + " 1001"));
    ASSERT_TRUE(bob_->service()->RecvFile(c.handle, target));
    EXPECT_TRUE(alice_->events().WaitFor(std::string("send ") + c.handle + " 5026", 30s));
    EXPECT_TRUE(bob_->events().WaitFor(std::string("recv ") + c.handle + " 5026", 30s));
    bob_->events().SetProgressHook(nullptr);
    EXPECT_TRUE(cut.load());
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const std::string got_path = c.kind == 0 ? target : target + "/" + names[i];
      if (i > c.shrinking && !fs::exists(got_path)) continue;
      const std::string got = ReadBytes(got_path);
      if (i < c.shrinking) {
        EXPECT_TRUE(got == data[i]);  // whole
      } else {
        // Only a prefix of its own bytes.
        EXPECT_LE(got.size(), data[i].size());
        EXPECT_TRUE(data[i].compare(0, got.size(), got) == 0);
      }
    }
    std::string peer, path;
    bool sender = false, folder = false;
    uint64_t total = 0, offset = 0;
    EXPECT_FALSE(alice_->service()->GetTransferInfo(c.handle, &peer, &sender, &path, &total, &offset, &folder));
    EXPECT_FALSE(bob_->service()->GetTransferInfo(c.handle, &peer, &sender, &path, &total, &offset, &folder));
  }
}

// A transfer cut after its first delivery, then carried on (by 1008 on a new
// handle, or by a new offer that finds the resume record, also after the
// receiver was killed and started again; a new offer of another file of the
// same name finds none and arrives whole). The cut is Bob's
// own close of the handle, which tells Alice nothing: she learns of it from
// her link. Over TCP that is the peer's reset (5006); the UDP link has no
// word for it and notices only the silence (5015, after the idle time-out).
// A direct attempt also ends on UDP when the detection of the peer's local
// address misses its window (a slow machine), so the default path accepts
// either code; the case with |udp| takes that path every time.
struct ResumeCase {
  const char* how;
  bool udp;
};

class ResumeTest : public FileTransferTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, GivesIdenticalFile) {
  const std::string how = GetParam().how;
  standin::PpnGateControls controls;
  controls.hide_local_addrs = GetParam().udp;
  StartPeers(controls);
  std::string data = Bytes(48 * 1024 * 1024 + 3, 9);
  WriteBytes(Src("big.bin"), data);
  // A file of the target's name stays as it is until all the data is there.
  WriteBytes(Dst("big.bin"), "the user's own file");
  // Bob's engine drops the handle on the second progress report. The report
  // comes on the engine thread, inside the receive task, so the handle is
  // closed there and then: a close posted behind the task could come too late
  // on a fast machine, when the task reads the rest of the file first. Not
  // on the first: it comes just before its piece is written, and on a loaded
  // machine Alice heard the close and this test ended Bob's transfer before
  // his engine thread wrote that piece, so nothing was kept to resume from;
  // by the second, the engine thread has written the first piece.
  // The engine's control is taken here, on this thread: the hook reads
  // nothing of the service, which the kill below destroys on this thread.
  std::atomic<int> reports{0};
  auto* bob_control = bob_->service()->holder()->control();
  bob_->events().SetProgressHook([&reports, bob_control](const std::string& h, uint64_t) {
    if (h != "r1" || ++reports != 2) return;
    try {
      bob_control->close("r1");
    } catch (const qbase::NException&) {
    }
  });
  ASSERT_TRUE(alice_->service()->SendFile("bob@demo", "r1", Src("big.bin"), 0));
  ASSERT_TRUE(bob_->events().WaitFor("cmd r1 1001"));
  ASSERT_TRUE(bob_->service()->RecvFile("r1", Dst("big.bin")));
  std::string closed;
  ASSERT_TRUE(alice_->events().WaitForPrefix("close r1 ", 60s, &closed));
  if (GetParam().udp) {
    EXPECT_EQ("close r1 5015", closed);
  } else {
    EXPECT_TRUE(closed == "close r1 5006" || closed == "close r1 5015") << closed;
  }
  bob_->events().SetProgressHook(nullptr);
  ASSERT_FALSE(bob_->events().Has("recv r1 0"));
  EXPECT_EQ("the user's own file", ReadBytes(Dst("big.bin")));
  EXPECT_TRUE(fs::exists(Dst("big.bin.zem-part")));

  if (how == std::string("SendResume")) {
    ASSERT_TRUE(bob_->service()->SendResume("r1", "r2"));
    ASSERT_TRUE(alice_->events().WaitFor("cmd r1:r2 1008"));
    ASSERT_TRUE(bob_->events().WaitFor("recv r2 0", 60s))
        << ::testing::PrintToString(alice_->events().Lines()) << "\n"
        << ::testing::PrintToString(bob_->events().Lines());
    ASSERT_TRUE(alice_->events().WaitFor("send r2 0", 30s));
  } else {
    uint64_t recorded = 0;
    if (how == std::string("Killed")) {
      // Bob's program is killed: what it had on disk is all that is left
      // (the records file as it was; the partial file, which closing now
      // only lengthens by what was buffered, and which a kill would leave
      // at least as long as what was written).
      const std::string records = dir_.path() + "/bob/broken_files";
      const bool had = fs::exists(records);
      const std::string kept = had ? ReadBytes(records) : std::string();
      bob_.reset();
      fs::remove(records);
      if (had) WriteBytes(records, kept);
      recorded = fs::file_size(Dst("big.bin.zem-part"));
      ASSERT_GT(recorded, 0u);
      ASSERT_LT(recorded, data.size());
      bob_ = std::make_unique<TestPeer>("bob@demo", servers_, dir_.path() + "/bob",
                                        [this](const std::string& to, const Property& m) { Deliver("bob@demo", to, m); });
      ASSERT_TRUE(bob_->ok());
      ASSERT_TRUE(bob_->events().WaitFor("register 0"));
    } else {
      // Both give up; Bob keeps a resume record.
      ASSERT_TRUE(bob_->service()->AbortTransferFile("r1"));
      ASSERT_TRUE(alice_->events().WaitFor("cmd r1 1004"));
      const Property record = bob_->service()->manager()->BrokenFilesForTesting().props().begin()->second;
      recorded = record.GetUint64(2);
      ASSERT_GT(recorded, 0u);
    }
    if (how == std::string("StaleRecord")) {
      // The partial file lost its tail since the record was written: the
      // offer offers what it holds.
      recorded /= 2;
      ASSERT_EQ(0, truncate(Dst("big.bin.zem-part").c_str(), static_cast<off_t>(recorded)));
    }
    const bool changed = how == std::string("ChangedFile");
    if (changed) {
      // Alice offers another file of the same name: the record is not its.
      data = Bytes(1024 * 1024 + 5, 10);
      WriteBytes(Src("big.bin"), data);
    }
    ASSERT_TRUE(alice_->service()->SendFile("bob@demo", "r3", Src("big.bin"), 0));
    ASSERT_TRUE(bob_->events().WaitFor("cmd r3 1001"));
    std::string peer, path;
    bool sender = false, folder = false;
    uint64_t total = 0, offset = 0;
    ASSERT_TRUE(bob_->service()->GetTransferInfo("r3", &peer, &sender, &path, &total, &offset, &folder));
    EXPECT_EQ("the user's own file", ReadBytes(Dst("big.bin")));
    if (changed) {
      EXPECT_EQ(0u, offset);
      EXPECT_EQ(data.size(), total);
      ASSERT_TRUE(bob_->service()->RecvFile("r3", Dst("big.bin")));
    } else {
      EXPECT_EQ(recorded, offset);
      EXPECT_EQ(Dst("big.bin"), path);
      EXPECT_TRUE(bob_->service()->manager()->BrokenFilesForTesting().empty());
      ASSERT_TRUE(bob_->service()->ResumeBrokenFile("r3"));
    }
    ASSERT_TRUE(bob_->events().WaitFor("recv r3 0", 30s));
  }
  EXPECT_TRUE(ReadBytes(Dst("big.bin")) == data);
  EXPECT_FALSE(fs::exists(Dst("big.bin.zem-part")));
}

INSTANTIATE_TEST_SUITE_P(Table, ResumeTest,
                         ::testing::Values(ResumeCase{"SendResume", false}, ResumeCase{"ReOffer", false},
                                           ResumeCase{"StaleRecord", false}, ResumeCase{"ChangedFile", false},
                                           ResumeCase{"Killed", false},
                                           ResumeCase{"SendResume", true}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                           return std::string(info.param.how) + (info.param.udp ? "OverUdp" : "");
                         });


// The tests' hooks use the locals of the test that sets them: once a hook is
// replaced (or cleared), no call of it may still be running on the reporting
// thread, else it reads what the test has already freed.
TEST(RecordingCallbackTest, ReplacingAHookWaitsForItsRunningCall) {
  for (const bool command : {true, false}) {
    SCOPED_TRACE(command ? "command hook" : "progress hook");
    ppn_test::RecordingCallback events;
    std::atomic<bool> entered{false}, ended{false};
    auto slow = [&] {
      entered = true;
      std::this_thread::sleep_for(300ms);
      ended = true;
    };
    if (command) {
      events.SetCommandHook([&](const std::string&, uint32_t) { slow(); });
    } else {
      events.SetProgressHook([&](const std::string&, uint64_t) { slow(); });
    }
    std::thread reporter([&] {
      if (command) {
        events.OnSessionCmd("h", 1001);
      } else {
        events.OnProgress("h", 1, 2);
      }
    });
    while (!entered) std::this_thread::yield();
    if (command) {
      events.SetCommandHook(nullptr);
    } else {
      events.SetProgressHook(nullptr);
    }
    EXPECT_TRUE(ended);
    reporter.join();
  }
}

}  // namespace
