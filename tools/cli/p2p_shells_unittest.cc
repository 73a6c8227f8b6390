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
    ASSERT_TRUE(shell.WaitFor("ok p2p start", 30s)) << shell.Output();
    ASSERT_TRUE(shell.WaitFor("p2p registered 0", 30s)) << shell.Output();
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
  ASSERT_TRUE(bob.WaitFor("ok accept-file " + handle, 30s)) << bob.Output();
  ASSERT_TRUE(alice.WaitFor("file accepted " + handle, 30s)) << alice.Output();
  ASSERT_TRUE(bob.WaitFor("file received " + handle + " 0", 30s)) << bob.Output();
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
  // Bob has written the first file once he opened the second.
  while (!fs::exists(dir_.File("got/" + names[1]))) {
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

}  // namespace
