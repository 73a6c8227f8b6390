/*
 * Tests the path and file helpers declared in file_util.h. Path splitting runs off a table whose
 * cases each hold a path and the expected directory, name and extension, where null means the call
 * must fail. The file tests use a FileUtilTest fixture that makes a fresh folder under /tmp for
 * each test and removes it afterwards. Inside that folder they check the private atomic write,
 * whole-file and capped reads, copy, delete, size and existence, the wide-path forms and private
 * folder creation. The last test shows that OpenFile keeps waiting after a signal interrupts a
 * blocked open.
 */
#include "base/util/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qbase {
namespace {

// The table also fixes the edge cases: "/x.d/file" yields extension ".d/file", because the last
// "." is taken even when a separator follows it, while ".bashrc" has its only dot at index 0 and
// so has no extension.
TEST(FilePathTest, SplittingTable) {
  struct Case {
    std::string path;
    const char* dir;   // nullptr: fails
    const char* name;  // nullptr: fails
    const char* ext;   // nullptr: fails
  };
  const Case cases[] = {
      {"", nullptr, nullptr, nullptr},
      {"/", nullptr, nullptr, nullptr},
      {"a", nullptr, nullptr, nullptr},
      {"ab", nullptr, nullptr, nullptr},
      {"/a", "/", "a", nullptr},
      {"a/", "a/", nullptr, nullptr},
      {"/var/log/app", "/var/log/", "app", nullptr},
      {"/var/log/", "/var/log/", nullptr, nullptr},
      {"name.txt", nullptr, nullptr, ".txt"},
      {".bashrc", nullptr, nullptr, nullptr},
      {"a.tar.gz", nullptr, nullptr, ".gz"},
      {"a.", nullptr, nullptr, "."},
      {"/x.d/file", "/x.d/", "file", ".d/file"},
      {"//", "//", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The sentinel shows that a failing call leaves its output string as it was.
    std::string out = "unchanged";
    EXPECT_EQ(c.dir != nullptr, FilePathApartDirectory(c.path, &out));
    EXPECT_EQ(c.dir ? c.dir : "unchanged", out);
    out = "unchanged";
    EXPECT_EQ(c.name != nullptr, FilePathApartFileName(c.path, &out));
    EXPECT_EQ(c.name ? c.name : "unchanged", out);
    out = "unchanged";
    EXPECT_EQ(c.ext != nullptr, FilePathExtension(c.path, &out));
    EXPECT_EQ(c.ext ? c.ext : "unchanged", out);

    // The wide forms behave alike.
    const std::wstring wide(c.path.begin(), c.path.end());
    // One wide output is reused for all three calls, so only the extension is compared; the others
    // are checked by their result alone.
    std::wstring wout;
    EXPECT_EQ(c.dir != nullptr, FilePathApartDirectory(wide, &wout));
    EXPECT_EQ(c.name != nullptr, FilePathApartFileName(wide, &wout));
    EXPECT_EQ(c.ext != nullptr, FilePathExtension(wide, &wout));
    if (c.ext) {
      // The case paths are ASCII, so widening and narrowing one character at a time is exact.
      EXPECT_EQ(std::string(c.ext), std::string(wout.begin(), wout.end()));
    }
  }

  std::string out = "unchanged";
  EXPECT_TRUE(FilePathReplaceFileName("/var/log/app", "20240305_.log", &out));
  EXPECT_EQ("/var/log/20240305_.log", out);
  // "nodir" has no separator, so no directory part exists and the earlier output must survive.
  EXPECT_FALSE(FilePathReplaceFileName("nodir", "x", &out));
  EXPECT_EQ("/var/log/20240305_.log", out);
  std::wstring wout;
  // The old file name is non-ASCII and only the part after the last "/" is replaced.
  EXPECT_TRUE(FilePathReplaceFileName(std::wstring(L"/d/\x4e2d"), std::wstring(L"n"), &wout));
  EXPECT_EQ(L"/d/n", wout);

  EXPECT_TRUE(FilePathIsAbsolute(std::string("/a")));
  EXPECT_FALSE(FilePathIsAbsolute(std::string("a/")));
  EXPECT_FALSE(FilePathIsAbsolute(std::string()));
  EXPECT_TRUE(FilePathIsAbsolute(std::wstring(L"/")));
  EXPECT_TRUE(IsFilePathSeparator('/'));
  // Only "/" counts as a separator; a backslash is an ordinary path byte.
  EXPECT_FALSE(IsFilePathSeparator('\\'));
  EXPECT_FALSE(IsFilePathSeparator('\0'));
  EXPECT_FALSE(IsFilePathSeparator(L'\0'));
}

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place and creates the folder with mode 0700.
    char tmpl[] = "/tmp/zem_file_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    // The single quotes keep the shell from splitting the generated folder name.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Counts entries whose names do not start with ".", which skips "." and ".."; a temporary file
  // left beside a target would raise the count.
  int EntriesInDir() const {
    int n = 0;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
  }
  // Gives 0 when stat fails, so a missing file can never pass a 0600 check.
  static unsigned Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  std::string dir_;
};

TEST_F(FileUtilTest, WriteReplacesWholeFilePrivately) {
  const std::string path = Path("data.bin");
  const std::string first(100000, 'x');
  EXPECT_EQ(100000, WriteFile(path, first));
  // The mode comes from the private temporary file that is renamed over the target.
  EXPECT_EQ(0600u, Mode(path));
  EXPECT_EQ(100000, GetFileSize(path));

  // The explicit length keeps the embedded NUL, so the test proves binary data is not cut at the
  // first zero byte.
  const std::string second("short\0bin", 9);
  EXPECT_EQ(9, WriteFileData(path, second.data(), second.size()));
  // ReadFileToString appends, so the prefix must still be there.
  std::string read = "pre:";
  EXPECT_TRUE(ReadFileToString(path, &read));
  EXPECT_EQ("pre:" + second, read);
  EXPECT_EQ(1, EntriesInDir());  // no temporary left behind

  // An empty write is a success of 0 bytes, not the -1 failure.
  EXPECT_EQ(0, WriteFile(path, std::string()));
  EXPECT_EQ(0, GetFileSize(path));

  // Failures leave the old content alone.
  EXPECT_EQ(-1, WriteFile(Path("missing/dir/f"), "x"));
  // Each of these fails before anything is renamed: the parent folder is missing, the target is a
  // folder, the path holds an embedded NUL byte, or the path is empty.
  EXPECT_EQ(-1, WriteFile(dir_, "x"));  // a directory
  EXPECT_EQ(-1, WriteFile(std::string("bad\0name", 8), "x"));
  EXPECT_EQ(-1, WriteFile(std::string(), "x"));
  EXPECT_TRUE(PathExists(dir_.c_str(), true));
  // Still only the first file exists, so none of the failed writes left a temporary behind.
  EXPECT_EQ(1, EntriesInDir());

  EXPECT_TRUE(SyncDirectory(dir_));
  EXPECT_FALSE(SyncDirectory(Path("none")));
  // Only an existing folder can be flushed; a missing path and a plain file both fail.
  EXPECT_FALSE(SyncDirectory(path));  // a file
}

// The atomic writer: nothing reaches the target before Commit; an aborted
// write leaves no temporary; the fixed temporary name replaces a stale one
// but never follows a symbolic link planted there.
TEST_F(FileUtilTest, AtomicWriterCommitsOrLeavesTheOldFile) {
  const std::string path = Path("doc.dat");
  auto read = [](const std::string& file) {
    std::string text;
    return ReadFileToString(file, &text) ? text : "(unreadable)";
  };
  ASSERT_TRUE(WriteFileAtomically(path, "old"));
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write("new content"));
    EXPECT_EQ("old", read(path));
    // Two entries: the untouched target and the writer's temporary file.
    EXPECT_EQ(2, EntriesInDir());
  }  // destroyed without Commit
  EXPECT_EQ("old", read(path));
  EXPECT_EQ(1, EntriesInDir());

  // A stale file at the fixed temporary name, as a crash between open and rename would leave.
  ASSERT_EQ(3, WriteFile(Path("doc.dat.tmp"), "bad"));  // left by a crash
  ASSERT_TRUE(WriteFileAtomically(path, "new", ".tmp"));
  EXPECT_EQ("new", read(path));
  EXPECT_EQ(0600u, Mode(path));
  EXPECT_EQ(1, EntriesInDir());

  const std::string victim = Path("victim");
  ASSERT_EQ(1, WriteFile(victim, "v"));
  // A symbolic link planted at the fixed temporary name points at another file of the folder.
  ASSERT_EQ(0, symlink(victim.c_str(), Path("doc.dat.tmp").c_str()));
  int error = 0;
  // The link itself is removed first, so the write goes to a fresh file.
  ASSERT_TRUE(WriteFileAtomically(path, "again", ".tmp", &error));
  // The victim still holds its one byte, so the write did not go through the link.
  EXPECT_EQ("v", read(victim));
  EXPECT_EQ("again", read(path));
  EXPECT_FALSE(WriteFileAtomically(Path("missing/f"), "x", nullptr, &error));
  // The parent folder is missing, so creating the temporary file fails with ENOENT.
  EXPECT_EQ(ENOENT, error);
}

TEST_F(FileUtilTest, ReadHelpers) {
  const std::string path = Path("r.txt");
  ASSERT_EQ(10, WriteFile(path, "0123456789"));
  char buffer[16] = {};
  // Only the requested 4 of the 10 bytes are read.
  EXPECT_EQ(4, ReadFileData(path, buffer, 4));
  EXPECT_EQ("0123", std::string(buffer, 4));
  // The buffer holds 16 bytes, so the whole 10-byte file comes back.
  EXPECT_EQ(10, ReadFileData(path, buffer, sizeof(buffer)));
  EXPECT_EQ(-1, ReadFileData(Path("none"), buffer, sizeof(buffer)));
  EXPECT_EQ(-1, ReadFileData(dir_, buffer, sizeof(buffer)));  // read fails

  std::string out = "untouched";
  EXPECT_FALSE(ReadFileToString(Path("none"), &out));
  EXPECT_EQ("untouched", out);
  // A directory opens but every read fails: that is reported.
  EXPECT_FALSE(ReadFileToString(dir_, &out));

  // Larger than one read chunk.
  std::string big;
  // The multiplier and the wrap into char give a varied byte pattern that starts with a zero byte.
  for (int i = 0; i < 70000; ++i) big.push_back(static_cast<char>(i * 7));
  ASSERT_EQ(70000, WriteFile(path, big));
  out.clear();
  EXPECT_TRUE(ReadFileToString(path, &out));
  EXPECT_EQ(big, out);
}

// Only regular files are read, whole and up to the cap; a FIFO nobody writes
// to or an endless device is refused at once instead of blocking.
TEST_F(FileUtilTest, ReadRegularFileRefusesWhatIsNotAFile) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(8, WriteFile(Path("eight"), "12345678"));
  ASSERT_EQ(0, WriteFile(Path("empty"), ""));
  // Each case gives a path, a size cap, the expected status and the expected content of |out|.
  struct Case {
    std::string path;
    size_t cap;
    FileReadStatus status;
    const char* text;
  } cases[] = {
      {Path("eight"), 8, FileReadStatus::kRead, "12345678"},
      {Path("empty"), 8, FileReadStatus::kRead, ""},
      {Path("eight"), 7, FileReadStatus::kTooBig, ""},
      {Path("none"), 8, FileReadStatus::kMissing, ""},
      {fifo, 8, FileReadStatus::kNotRegular, ""},
      {"/dev/zero", 8, FileReadStatus::kNotRegular, ""},
      {dir_, 8, FileReadStatus::kNotRegular, ""},
  };
  for (const Case& c : cases) {
    // Every case other than kRead expects "" here, so |out| is emptied even when nothing is read.
    std::string out = "stale";
    // Starts at -1 so the check below proves |error| is written on every result, 0 when the status
    // is not kMissing.
    int error = -1;
    EXPECT_EQ(c.status, ReadRegularFile(c.path, c.cap, &out, &error)) << c.path;
    EXPECT_EQ(c.text, out) << c.path;
    EXPECT_EQ(c.status == FileReadStatus::kMissing ? ENOENT : 0, error) << c.path;
  }
  // The cap given to the call appears in the text, here 7.
  EXPECT_EQ("larger than 7 bytes", FileReadStatusText(FileReadStatus::kTooBig, 0, 7));
  // The plain whole-file read refuses them too.
  std::string out;
  // Would block forever on the FIFO, or never end on /dev/zero, if either were opened and read
  // like a file.
  EXPECT_FALSE(ReadFileToString(fifo, &out));
  EXPECT_FALSE(ReadFileToString("/dev/zero", &out));
}

TEST_F(FileUtilTest, CopyDeleteSizeExists) {
  const std::string source = Path("src");
  std::string content;
  // The values 0 through 250 repeat in turn, so a shifted or dropped chunk in the copy shows up as
  // a mismatch.
  for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i % 251));
  ASSERT_EQ(100000, WriteFile(source, content));
  // The source is made readable by others, so the 0600 checked below shows the copy does not take
  // over the source's mode.
  chmod(source.c_str(), 0644);

  const std::string copy = Path("copy");
  EXPECT_TRUE(CopyFile(source, copy));
  std::string out;
  EXPECT_TRUE(ReadFileToString(copy, &out));
  EXPECT_EQ(content, out);
  EXPECT_EQ(0600u, Mode(copy));
  EXPECT_FALSE(CopyFile(Path("none"), Path("c2")));
  // A copy that fails leaves no destination file behind.
  EXPECT_FALSE(PathExists(Path("c2").c_str(), false));
  EXPECT_FALSE(CopyFile(source, Path("no/such/dir")));

  EXPECT_TRUE(FilePathExists(source, false));
  EXPECT_FALSE(FilePathExists(source, true));
  EXPECT_TRUE(FilePathExists(dir_, true));
  // With is_directory false any existing entry counts, a folder included.
  EXPECT_TRUE(FilePathExists(dir_, false));
  EXPECT_FALSE(FilePathExists(Path("none"), false));
  // A null path is reported as missing instead of being passed to the system.
  EXPECT_FALSE(PathExists(static_cast<const char*>(nullptr), false));

  EXPECT_EQ(100000, GetFileSize(copy));
  EXPECT_EQ(-1, GetFileSize(dir_));
  EXPECT_EQ(-1, GetFileSize(Path("none")));

  EXPECT_TRUE(DeleteFile(copy));
  EXPECT_FALSE(FilePathExists(copy, false));
  // Deleting reports success when the path is already gone or when a plain file stands where a
  // folder would have to be.
  EXPECT_TRUE(DeleteFile(Path("none")));         // ENOENT
  EXPECT_TRUE(DeleteFile(source + "/below"));    // ENOTDIR
  // A folder is left in place and still reported true.
  EXPECT_TRUE(DeleteFile(dir_));                 // directories stay
  EXPECT_TRUE(FilePathExists(dir_, true));
}

TEST_F(FileUtilTest, WideForms) {
  const std::wstring wdir(dir_.begin(), dir_.end());
  const std::wstring wpath = wdir + L"/\x4e2d\x6587.txt";
  // The UTF-8 byte form of the wide path, so both names reach the same file.
  const std::string utf8_path = dir_ + "/\xe4\xb8\xad\xe6\x96\x87.txt";
  EXPECT_TRUE(WriteFile(wpath, std::wstring(L"\x00e9t\x00e9")));
  std::string out;
  EXPECT_TRUE(ReadFileToString(utf8_path, &out));
  // The wide text is stored as its UTF-8 bytes.
  EXPECT_EQ("\xc3\xa9t\xc3\xa9", out);
  // Writing an empty wide text writes zero bytes, which this overload reports as false.
  EXPECT_FALSE(WriteFile(wpath, std::wstring()));  // nothing written
  EXPECT_FALSE(WriteFile(wdir + L"/no/x", std::wstring(L"x")));

  EXPECT_EQ(3, WriteFile(wpath, std::string("abc")));
  EXPECT_EQ(3, GetFileSize(wpath));
  EXPECT_TRUE(FilePathExists(wpath, false));
  EXPECT_TRUE(PathExists(wdir.c_str(), true));
  char buffer[8];
  EXPECT_EQ(3, ReadFileData(wpath, buffer, sizeof(buffer)));
  FILE* f = OpenFile(wpath, "rb");
  ASSERT_NE(nullptr, f);
  EXPECT_TRUE(CloseFile(f));
  // A null stream counts as closed.
  EXPECT_TRUE(CloseFile(nullptr));
  EXPECT_TRUE(CopyFile(wpath, wdir + L"/c"));
  EXPECT_EQ(3, GetFileSize(Path("c")));
  EXPECT_TRUE(DeleteFile(wpath));
  EXPECT_FALSE(FilePathExists(utf8_path, false));
}

TEST_F(FileUtilTest, CreatePrivateDirectoriesMakesEachMissingLevel0700) {
  const std::string deep = Path("a/b/c");
  // The first level already exists with 0755, to show it is not made private.
  ASSERT_EQ(0, mkdir(Path("a").c_str(), 0755));
  // A trailing separator is accepted.
  EXPECT_TRUE(CreatePrivateDirectories(deep + "/"));
  EXPECT_TRUE(CreatePrivateDirectories(deep));  // already there
  struct stat st {};
  ASSERT_EQ(0, stat(Path("a").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);  // an existing folder keeps its mode
  for (const std::string& made : {Path("a/b"), deep}) {
    ASSERT_EQ(0, stat(made.c_str(), &st)) << made;
    EXPECT_EQ(0700u, st.st_mode & 0777) << made;
  }
  ASSERT_EQ(3, WriteFile(Path("file"), std::string("abc")));
  // A plain file stands where a folder is needed, so the path cannot become a folder.
  EXPECT_FALSE(CreatePrivateDirectories(Path("file/sub")));
  EXPECT_FALSE(CreatePrivateDirectories(""));
}

TEST(FileUtilCwdTest, CurrentDirectoryEndsWithSeparator) {
  // The reference value comes straight from getcwd.
  char buffer[512];
  ASSERT_NE(nullptr, getcwd(buffer, sizeof(buffer)));
  std::string cwd;
  EXPECT_TRUE(GetCurrentDirectory(&cwd));
  EXPECT_EQ(std::string(buffer) + "/", cwd);
  std::wstring wcwd;
  EXPECT_TRUE(GetCurrentDirectory(&wcwd));
  // The working folder's name is ASCII, so its UTF-8 and wide forms have equal length.
  EXPECT_EQ(cwd.size(), wcwd.size());  // test paths are ASCII
}

// Atomic because the signal handler and the writer thread both touch it.
std::atomic<int> g_signals{0};
void OnSignal(int) { g_signals.fetch_add(1); }

TEST_F(FileUtilTest, OpenFileRetriesWhenInterrupted) {
  // Opening a FIFO for reading blocks until a writer comes; a signal
  // delivered meanwhile interrupts the open.
  const std::string fifo = Path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct sigaction action = {}, old = {};
  // Without SA_RESTART the blocked open returns with EINTR instead of being restarted by the
  // system, which is the case OpenFile must retry.
  action.sa_handler = OnSignal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old));
  g_signals = 0;

  // The signal goes to the test's own thread, the one blocked in OpenFile.
  const pthread_t reader = pthread_self();
  std::thread writer([&] {
    usleep(100 * 1000);
    pthread_kill(reader, SIGUSR1);
    while (g_signals.load() == 0) usleep(1000);
    // Non-blocking, so a reader that gave up cannot hang the test: the open
    // only succeeds while the reader is (again) waiting.
    for (int i = 0; i < 2000; ++i) {
      // A non-blocking open of a FIFO for writing fails while no reader has it open, so the loop
      // retries every millisecond until the reader is back in its open.
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) {
        EXPECT_EQ(1, write(w, "x", 1));
        close(w);
        break;
      }
      usleep(1000);
    }
  });
  // Blocks until the writer thread opens the FIFO for writing.
  FILE* f = OpenFile(fifo, "rb");
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_NE(nullptr, f);
  // Exactly one interruption happened, and OpenFile still returned a stream.
  EXPECT_EQ(1, g_signals.load());
  EXPECT_EQ('x', fgetc(f));
  EXPECT_TRUE(CloseFile(f));
}

}  // namespace
}  // namespace qbase
