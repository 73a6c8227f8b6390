/*
 * Tests FileStore on real folders under the system temp directory. One test fills a named folder
 * with a complete file, a partial file and a file whose bytes vanish, then reopens it to check
 * what the index kept and what it dropped. The other writes damaged index.json text and checks
 * that Open still succeeds with an empty store that can take new files. Bytes reach the store by
 * being appended straight to the PathOf() paths.
 */
#include "tools/standin/file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace standin {
namespace {

// mkdtemp fills in the XXXXXX in place and creates the folder; "" on failure, which each test
// asserts against.
std::string MakeTempFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/file-store-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}

// Sets only fields Create reads; fid, held and complete are left for Create to fill.
StoredFile Proto(const std::string& name, uint64_t size, const std::string& owner) {
  StoredFile f;
  f.product = "vosk.personal";
  f.md5 = std::string(32, 'a');
  f.size = size;
  f.name = name;
  f.localpath = "/home/" + name;
  f.owner = owner;
  return f;
}

// Appends, so repeated calls grow a partial file the way arriving bytes would.
void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

TEST(FileStoreTest, NamedFolderKeepsItsIndexAcrossRuns) {
  std::string folder = MakeTempFolder();
  ASSERT_FALSE(folder.empty());
  std::string done, partial, lost;
  {
    FileStore store;
    ASSERT_TRUE(store.Open(folder, nullptr));
    done = store.Create(Proto("done.bin", 5, "a@x"));
    partial = store.Create(Proto("partial.bin", 10, "a@x"));
    lost = store.Create(Proto("lost.bin", 3, "b@x"));
    StoredFile f;
    ASSERT_TRUE(store.Find(done, &f));
    // All 5 prepared bytes arrive before Complete renames the file to its final name.
    Append(store.PathOf(f), "12345");
    ASSERT_TRUE(store.Complete(done));
    store.AddHolder(done, "b@x");
    ASSERT_TRUE(store.Find(partial, &f));
    // 4 of the 10 bytes: the file stays partial, and the reopened store must report held 4 from
    // the bytes on disk.
    Append(store.PathOf(f), "1234");
    ASSERT_TRUE(store.Find(lost, &f));
    // With its bytes gone, the reload must drop this entry.
    std::filesystem::remove(store.PathOf(f));
    struct stat st;
    // index.json already exists while the store is open, and is readable only by its owner.
    ASSERT_EQ(stat((folder + "/index.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  FileStore store;
  ASSERT_TRUE(store.Open(folder, nullptr));
  StoredFile f;
  ASSERT_TRUE(store.Find(done, &f));
  EXPECT_TRUE(f.complete);
  EXPECT_EQ(f.held, 5u);
  EXPECT_EQ(f.name, "done.bin");
  EXPECT_EQ(f.localpath, "/home/done.bin");
  EXPECT_EQ(f.holders, (std::set<std::string>{"a@x", "b@x"}));
  ASSERT_TRUE(store.Find(partial, &f));
  EXPECT_FALSE(f.complete);
  EXPECT_EQ(f.held, 4u);  // what is on disk
  EXPECT_FALSE(store.Find(lost, &f));
  store.Close();
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + done));  // a named folder stays
  std::filesystem::remove_all(folder);

  // A temporary store keeps no index and goes with Close().
  FileStore temp;
  ASSERT_TRUE(temp.Open("", nullptr));
  std::string tmp_folder = temp.folder();
  ASSERT_FALSE(temp.Create(Proto("t.bin", 1, "a@x")).empty());
  EXPECT_FALSE(std::filesystem::exists(tmp_folder + "/index.json"));
  temp.Close();
  EXPECT_FALSE(std::filesystem::exists(tmp_folder));
}

TEST(FileStoreTest, DamagedIndexStartsEmpty) {
  std::string folder = MakeTempFolder();
  ASSERT_FALSE(folder.empty());
  // Text that is not JSON, a "files" that is not an array, and an entry whose fid is not a server
  // id; each must leave the index empty.
  for (const char* text : {"not json", "{\"files\": 5}",
                           "{\"files\": [{\"fid\": \"../../etc/passwd\", \"size\": 1}]}"}) {
    SCOPED_TRACE(text);
    {
      std::ofstream out(folder + "/index.json", std::ios::trunc);
      out << text;
    }
    FileStore store;
    ASSERT_TRUE(store.Open(folder, nullptr));
    EXPECT_TRUE(store.List("vosk.personal", "", "a@x").empty());
    // The store still takes new files after rejecting the index.
    EXPECT_FALSE(store.Create(Proto("n.bin", 2, "a@x")).empty());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace standin
