// The cached history is right by construction: made once, reused while
// whole, made again when damaged, whole for every one of several callers
// asking at once, and what a maker that died left is cleared away. A small
// history (2,000 messages) in a private folder.
#include "bench/kit/message_history.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite_db.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAccount[] = "bob@demo.zem";
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr int kMessages = 2000;

class MessageHistoryCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "zem-history-cache.XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    dir_ = dir;
    setenv("ZEM_BENCH_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZEM_BENCH_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The messages the file holds, or -1 when it cannot be read.
  static int Rows(const std::string& path) {
    qdb::SQLiteDB db;
    if (!db.Open(path.c_str(), qdb::kSQLiteOpenFlags, kKey)) return -1;
    qdb::SQLiteStatement count;
    if (db.Compile(count, "SELECT count(*) FROM msglog;") != SQLITE_OK ||
        count.Step() != SQLITE_ROW)
      return -1;
    return count.ColumnInt(0);
  }
  static fs::file_time_type Written(const std::string& path) {
    std::error_code ec;
    return fs::last_write_time(path, ec);
  }
  std::string dir_;
};

TEST_F(MessageHistoryCacheTest, MadeOnceReusedAndMadeAgainWhenDamaged) {
  const std::string made = zem_bench::CachedIndexedMessageHistory(kAccount, kKey, kMessages);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(kMessages, Rows(made));
  const auto first = Written(made);
  // Whole: used as it is.
  EXPECT_EQ(made, zem_bench::CachedIndexedMessageHistory(kAccount, kKey, kMessages));
  EXPECT_EQ(first, Written(made));

  struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  const Damage damages[] = {
      {"cut short", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"zeros over its middle",
       [](const std::string& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(fs::file_size(f) / 2));
         const std::string zeros(8192, '\0');
         out.write(zeros.data(), zeros.size());
       }},
      {"marker gone", [](const std::string& f) { fs::remove(f + ".sha256"); }},
      {"file gone, marker kept", [](const std::string& f) { fs::remove(f); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const auto before = Written(made);
    damage.apply(made);
    const std::string again = zem_bench::CachedIndexedMessageHistory(kAccount, kKey, kMessages);
    ASSERT_EQ(made, again);
    EXPECT_EQ(kMessages, Rows(again));
    EXPECT_NE(before, Written(again)) << "made again, not used as it was";
  }
  // The plain generated file is checked the same way.
  const std::string plain = zem_bench::CachedMessageHistory(kAccount, kKey, kMessages);
  fs::resize_file(plain, 4096);
  EXPECT_EQ(plain, zem_bench::CachedMessageHistory(kAccount, kKey, kMessages));
  EXPECT_EQ(kMessages, Rows(plain));
}

TEST_F(MessageHistoryCacheTest, CallersAskingAtOnceAllGetTheWholeFile) {
  // Threads here; the lock is the same between processes (flock on one open
  // of the folder's lock file each).
  std::vector<std::string> paths(4);
  std::vector<std::thread> callers;
  for (std::string& path : paths) {
    callers.emplace_back([&path] {
      path = zem_bench::CachedIndexedMessageHistory(kAccount, kKey, kMessages);
    });
  }
  for (std::thread& t : callers) t.join();
  for (const std::string& path : paths) {
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(paths[0], path);
  }
  EXPECT_EQ(kMessages, Rows(paths[0]));
  // Nothing half made is left beside the files.
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(paths[0]).parent_path())) {
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
  }
}

// A maker that died (killed) while it made a file left its private
// temporary file and the journal beside it: the next caller removes both and
// hands out the whole file.
TEST_F(MessageHistoryCacheTest, ADeadMakersTemporaryFilesAreRemoved) {
  const std::string made = zem_bench::CachedMessageHistory(kAccount, kKey, kMessages);
  ASSERT_FALSE(made.empty());
  const fs::path folder = fs::path(made).parent_path();
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  ASSERT_TRUE(temporaries().empty());

  // The maker: its file under the name private to its process, half
  // written, then SIGKILL.
  const std::string script =
      "printf 'SQLite format 3' > \"$0.$$-0.tmp\" && printf x > \"$0.$$-0.tmp-journal\" && "
      "kill -9 $$";
  const pid_t maker = fork();
  if (maker == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), made.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(maker, 0);
  int status = 0;
  ASSERT_EQ(maker, waitpid(maker, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string left = "msg.db." + std::to_string(maker) + "-0.tmp";
  ASSERT_EQ((std::vector<std::string>{left, left + "-journal"}), [&] {
    std::vector<std::string> names = temporaries();
    std::sort(names.begin(), names.end());
    return names;
  }());

  EXPECT_EQ(made, zem_bench::CachedMessageHistory(kAccount, kKey, kMessages));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(kMessages, Rows(made));
}

}  // namespace
