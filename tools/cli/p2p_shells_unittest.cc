// Peer-to-peer file transfer end to end: two `zem-cli shell` processes find
// the stand-in's gate through its location service, alice offers files and
// a folder, bob accepts (the bytes arrive identical), refuses, and alice
// withdraws an offer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "tools/cli/testing/demo_shells_test.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string LastWord(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

class P2pShellsTest : public zem_test::DemoShellsTest {
 protected:
  // Logs in through the location service (which names the gate) and starts
  // the engine.
  void StartUser(zem_test::CliShell& shell, const std::string& user) {
    std::string error;
    const std::string name = user.substr(0, user.find('@'));
    ASSERT_TRUE(shell.Start({"--account", user, "--password-file", "-", "--lbs-host", "127.0.0.1", "--lbs-port",
                             std::to_string(server_.lbs_port(0))},
                            "demo-" + name + "\n", &error))
        << error;
    ASSERT_TRUE(shell.WaitFor("ready " + user, 30s)) << shell.Output();
    shell.Send("p2p start");
    // The registration is reported from the engine's thread, maybe before
    // the command's "ok".
    ASSERT_TRUE(shell.WaitForAll({"ok p2p start", "p2p registered 0"}, 30s)) << shell.Output();
  }

  // Alice offers |path|; bob sees the offer as |kind| of |size| bytes. The
  // offer's handle.
  std::string Offer(zem_test::CliShell& alice, zem_test::CliShell& bob, const std::string& path,
                    const std::string& kind, size_t size) {
    std::string line;
    alice.Send("send-file " + std::string(kBob) + " " + path);
    EXPECT_TRUE(alice.WaitFor(std::string("ok send-file ") + kBob + " ", 30s, &line)) << alice.Output();
    const std::string handle = LastWord(line);
    EXPECT_TRUE(bob.WaitFor("file offer " + handle + " ", 30s, &line)) << bob.Output();
    EXPECT_EQ(line, "file offer " + handle + " " + kAlice + " " + kind + " " + std::to_string(size) + " " + path);
    return handle;
  }

  zem_test::TempDir dir_;
};

TEST_F(P2pShellsTest, SendAcceptRefuseAndCancel) {
  zem_test::CliShell alice, bob;
  ASSERT_NO_FATAL_FAILURE(StartUser(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(StartUser(bob, kBob));
  const std::string data = Bytes(3 * 1024 * 1024 + 11, 5);
  const std::string src = dir_.Write("report.bin", data);
  fs::create_directories(dir_.File("in"));
  std::string line;

  // A file: accepted into a folder, it keeps its name and arrives whole.
  std::string handle = Offer(alice, bob, src, "file", data.size());
  bob.Send("files");
  ASSERT_TRUE(bob.WaitFor("file " + handle + " recv ", 10s, &line)) << bob.Output();
  EXPECT_EQ(line, "file " + handle + " recv " + kAlice + " 0 " + std::to_string(data.size()) + " " + src);
  ASSERT_TRUE(bob.WaitFor("ok files 1", 10s)) << bob.Output();
  bob.Send("accept-file " + handle + " " + dir_.File("in"));
  ASSERT_TRUE(alice.WaitFor("file accepted " + handle, 30s)) << alice.Output();
  // The transfer's reports come from the engine's thread: the end may be
  // printed before the command's "ok".
  ASSERT_TRUE(bob.WaitForAll({"ok accept-file " + handle, "file received " + handle + " 0"}, 30s))
      << bob.Output();
  ASSERT_TRUE(alice.WaitFor("file sent " + handle + " 0", 30s)) << alice.Output();
  EXPECT_TRUE(ReadBytes(dir_.File("in/report.bin")) == data);

  // A folder with a nested file, into a new name.
  fs::create_directories(dir_.File("tree/sub"));
  const std::string small = Bytes(70000, 6);
  dir_.Write("tree/sub/b.bin", small);
  dir_.Write("tree/a.txt", "hello");
  handle = Offer(alice, bob, dir_.File("tree"), "folder", small.size() + 5);
  bob.Send("accept-file " + handle + " " + dir_.File("copy"));
  ASSERT_TRUE(bob.WaitFor("file received " + handle + " 0", 30s)) << bob.Output();
  EXPECT_TRUE(ReadBytes(dir_.File("copy/sub/b.bin")) == small);
  EXPECT_EQ(ReadBytes(dir_.File("copy/a.txt")), "hello");

  // Refused: alice hears it, and the offer is gone on both sides.
  handle = Offer(alice, bob, src, "file", data.size());
  bob.Send("refuse-file " + handle);
  ASSERT_TRUE(bob.WaitFor("ok refuse-file " + handle, 10s)) << bob.Output();
  ASSERT_TRUE(alice.WaitFor("file refused " + handle, 30s)) << alice.Output();
  alice.Send("cancel-file " + handle);
  ASSERT_TRUE(alice.WaitFor("error cancel-file: no such transfer: " + handle, 10s)) << alice.Output();

  // Withdrawn before bob answers: he can no longer take it.
  handle = Offer(alice, bob, src, "file", data.size());
  alice.Send("cancel-file " + handle);
  ASSERT_TRUE(alice.WaitFor("ok cancel-file " + handle, 10s)) << alice.Output();
  ASSERT_TRUE(bob.WaitFor("file cancelled " + handle, 30s)) << bob.Output();
  bob.Send("accept-file " + handle + " " + dir_.File("late.bin"));
  ASSERT_TRUE(bob.WaitFor("error accept-file: ", 10s)) << bob.Output();
  EXPECT_FALSE(fs::exists(dir_.File("late.bin")));

  for (zem_test::CliShell* shell : {&alice, &bob}) {
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitFor("bye", 30s)) << shell->Output();
    EXPECT_EQ(shell->Wait(30s), 0);
  }
}

// A folder of three files whose second shrinks while it is sent (cut once
// bob's shell has the first file): the transfer ends with the read-error code on
// both sides, the first file arrives whole, and no received file holds
// bytes of another.
TEST_F(P2pShellsTest, ShrinkingFileEndsTheFolderTransfer) {
  zem_test::CliShell alice, bob;
  ASSERT_NO_FATAL_FAILURE(StartUser(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(StartUser(bob, kBob));
  const std::string root = dir_.File("album");
  fs::create_directories(root);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) dir_.Write(std::string("album/") + name, "");
  // The order alice lists the folder in.
  std::vector<std::string> names;
  DIR* d = opendir(root.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent* entry = readdir(d)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(d);
  ASSERT_EQ(names.size(), 3u);
  const size_t first = 1024 * 1024 + 3, second = 96 * 1024 * 1024 + 5, third = 700001;
  const std::vector<std::string> data{Bytes(first, 31), Bytes(second, 32), Bytes(third, 33)};
  for (size_t i = 0; i < 3; ++i) dir_.Write("album/" + names[i], data[i]);

  const std::string handle = Offer(alice, bob, root, "folder", first + second + third);
  bob.Send("accept-file " + handle + " " + dir_.File("got"));
  ASSERT_TRUE(bob.WaitFor("ok accept-file " + handle, 30s)) << bob.Output();
  // Bob has written the first file once he opened the second (as its
  // partial file).
  while (!fs::exists(dir_.File("got/" + names[1] + ".zem-part")) && !fs::exists(dir_.File("got/" + names[1]))) {
    ASSERT_TRUE(bob.WaitFor("file progress " + handle + " ", 60s)) << bob.Output();
  }
  ASSERT_EQ(0, ::truncate((root + "/" + names[1]).c_str(), 1024 * 1024));
  ASSERT_TRUE(alice.WaitFor("file sent " + handle + " 5026", 60s)) << alice.Output();
  ASSERT_TRUE(bob.WaitFor("file received " + handle + " 5026", 60s)) << bob.Output();
  EXPECT_TRUE(ReadBytes(dir_.File("got/" + names[0])) == data[0]);
  for (size_t i = 1; i < 3; ++i) {
    const std::string path = dir_.File("got/" + names[i]);
    if (!fs::exists(path)) continue;
    const std::string got = ReadBytes(path);
    EXPECT_LE(got.size(), data[i].size()) << names[i];
    EXPECT_TRUE(data[i].compare(0, got.size(), got) == 0) << names[i] << " holds bytes of another file";
  }
}

// Bob as a hostile peer: his offers name files alice already has. Her file
// stays byte for byte until she asks for it to be replaced; otherwise the
// data arrives under a free name; a folder arrives in a folder of its own
// name; an accepted offer whose data never comes leaves her file alone.
TEST_F(P2pShellsTest, OffersNeverClobberTheReceiversFiles) {
  zem_test::CliShell alice, bob;
  ASSERT_NO_FATAL_FAILURE(StartUser(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(StartUser(bob, kBob));
  const std::string mine = "alice's thesis, chapter one\n";
  for (const char* folder : {"alice", "bob/tree/sub"}) fs::create_directories(dir_.File(folder));
  dir_.Write("alice/thesis.docx", mine);
  const std::string theirs = Bytes(200000, 8);
  dir_.Write("bob/thesis.docx", theirs);
  std::string line;

  // A real offer of the same name: without --overwrite it arrives beside.
  bob.Send(std::string("send-file ") + kAlice + " " + dir_.File("bob/thesis.docx"));
  ASSERT_TRUE(bob.WaitFor(std::string("ok send-file ") + kAlice + " ", 30s, &line)) << bob.Output();
  std::string handle = LastWord(line);
  ASSERT_TRUE(alice.WaitFor("file offer " + handle + " ", 30s)) << alice.Output();
  alice.Send("accept-file " + handle + " " + dir_.File("alice"));
  ASSERT_TRUE(alice.WaitForAll({"ok accept-file " + handle + " " + dir_.File("alice/thesis (1).docx"),
                                "file received " + handle + " 0"},
                               30s))
      << alice.Output();
  EXPECT_EQ(ReadBytes(dir_.File("alice/thesis.docx")), mine);
  EXPECT_TRUE(ReadBytes(dir_.File("alice/thesis (1).docx")) == theirs);

  // Asked for knowingly: replaced once the data is all there.
  bob.Send(std::string("send-file ") + kAlice + " " + dir_.File("bob/thesis.docx"));
  ASSERT_TRUE(bob.WaitFor(std::string("ok send-file ") + kAlice + " ", 30s, &line)) << bob.Output();
  handle = LastWord(line);
  ASSERT_TRUE(alice.WaitFor("file offer " + handle + " ", 30s)) << alice.Output();
  alice.Send("accept-file " + handle + " " + dir_.File("alice/thesis.docx") + " --overwrite");
  ASSERT_TRUE(alice.WaitFor("file received " + handle + " 0", 30s)) << alice.Output();
  EXPECT_TRUE(ReadBytes(dir_.File("alice/thesis.docx")) == theirs);

  // A folder into alice's folder: inside a folder of its own name.
  dir_.Write("bob/tree/a.txt", "a");
  dir_.Write("bob/tree/sub/b.txt", "bb");
  dir_.Write("alice/a.txt", "alice's a");
  bob.Send(std::string("send-file ") + kAlice + " " + dir_.File("bob/tree"));
  ASSERT_TRUE(bob.WaitFor(std::string("ok send-file ") + kAlice + " ", 30s, &line)) << bob.Output();
  handle = LastWord(line);
  ASSERT_TRUE(alice.WaitFor("file offer " + handle + " ", 30s)) << alice.Output();
  alice.Send("accept-file " + handle + " " + dir_.File("alice"));
  ASSERT_TRUE(alice.WaitFor("file received " + handle + " 0", 30s)) << alice.Output();
  EXPECT_EQ(ReadBytes(dir_.File("alice/tree/a.txt")), "a");
  EXPECT_EQ(ReadBytes(dir_.File("alice/tree/sub/b.txt")), "bb");
  EXPECT_EQ(ReadBytes(dir_.File("alice/a.txt")), "alice's a");
  EXPECT_FALSE(fs::exists(dir_.File("alice/sub")));

  // A raw offer of a "thesis.docx" that never sends a byte: accepted with
  // --overwrite, the file is untouched while (and after) her side waits
  // for data that never comes.
  bob.Send(std::string("filecmd ") + kAlice + " 1001 0::hostile1::1::G1::F1::/home/bob/thesis.docx::1000");
  ASSERT_TRUE(alice.WaitFor("file offer hostile1 " + std::string(kBob) + " file 1000 /home/bob/thesis.docx", 30s))
      << alice.Output();
  EXPECT_TRUE(ReadBytes(dir_.File("alice/thesis.docx")) == theirs);
  alice.Send("accept-file hostile1 " + dir_.File("alice") + " --overwrite");
  ASSERT_TRUE(alice.WaitFor("ok accept-file hostile1 " + dir_.File("alice/thesis.docx"), 30s)) << alice.Output();
  EXPECT_TRUE(ReadBytes(dir_.File("alice/thesis.docx")) == theirs);

  for (zem_test::CliShell* shell : {&alice, &bob}) {
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitFor("bye", 30s)) << shell->Output();
  }
}

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Bob floods alice with offers in parts that never finish (64 ids x 32
// parts of 65,000 bytes, 133 MB: twice the bound checked below, sixteen
// times what she may hold of one sender): she holds only a bounded share of
// them, and carol's ordinary offer, sent meanwhile, still arrives.
TEST_F(P2pShellsTest, OfferPartsFromOnePeerStayBounded) {
  zem_test::CliShell alice, bob, carol;
  ASSERT_NO_FATAL_FAILURE(StartUser(alice, kAlice));
  ASSERT_NO_FATAL_FAILURE(StartUser(bob, kBob));
  ASSERT_NO_FATAL_FAILURE(StartUser(carol, "carol@demo.zem"));
  dir_.Write("note.txt", "from carol");
  dir_.Write("last.txt", "from bob");
  const long before = StatusKiB(alice.pid(), "VmRSS");
  ASSERT_GT(before, 0);

  bob.Send(std::string("filecmd-parts ") + kAlice + " 64 32 65000");
  carol.Send(std::string("send-file ") + kAlice + " " + dir_.File("note.txt"));
  std::string line;
  ASSERT_TRUE(carol.WaitFor(std::string("ok send-file ") + kAlice + " ", 30s, &line)) << carol.Output();
  ASSERT_TRUE(alice.WaitFor("file offer " + LastWord(line) + " carol@demo.zem file 10 ", 120s)) << alice.Output();
  ASSERT_TRUE(bob.WaitFor(std::string("ok filecmd-parts ") + kAlice + " 2048", 120s)) << bob.Output();
  // Behind the flood on bob's link: once alice sees it, she read the flood.
  bob.Send(std::string("send-file ") + kAlice + " " + dir_.File("last.txt"));
  ASSERT_TRUE(bob.WaitFor(std::string("ok send-file ") + kAlice + " ", 30s, &line)) << bob.Output();
  ASSERT_TRUE(alice.WaitFor("file offer " + LastWord(line) + " ", 300s)) << alice.Output();
  const long peak = StatusKiB(alice.pid(), "VmHWM");
  RecordProperty("alice_peak_rss_growth_kib", std::to_string(peak - before));
  // Once the flood has passed, what it freed goes back to the system: the
  // resident size settles within 50 MB of where it was.
  constexpr long kSettledKiB = 50 * 1024;
  long settled = StatusKiB(alice.pid(), "VmRSS");
  for (auto until = std::chrono::steady_clock::now() + 10s;
       settled - before >= kSettledKiB && std::chrono::steady_clock::now() < until;
       settled = StatusKiB(alice.pid(), "VmRSS")) {
    std::this_thread::sleep_for(50ms);
  }
  RecordProperty("alice_settled_rss_growth_kib", std::to_string(settled - before));
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow memory multiplies every allocation: the bounds
  // hold for the plain build only.
  EXPECT_LT(peak - before, 64 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  EXPECT_LT(settled - before, kSettledKiB) << "settled " << settled << " KiB, before " << before << " KiB";
#endif

  for (zem_test::CliShell* shell : {&alice, &bob, &carol}) {
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitFor("bye", 60s)) << shell->Output();
  }
}

}  // namespace
