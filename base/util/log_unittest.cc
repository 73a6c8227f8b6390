/*
 * Exercises Log_Impl by pointing each logger at a scratch file opened as a descriptor, then
 * reading that file back and matching the exact bytes written. The fixture pins TZ to a fixed zone
 * for each test and restores it afterwards, so the stamp checks can tell local time from UTC.
 * Every test except GlobalEntryPoints builds its own Log_Impl. GlobalEntryPoints touches the
 * process-wide instance and then resets level, flags and directory so later tests find it quiet.
 * DailyFileNameAndPrivateMode is the only test that writes real log files, and it writes them
 * inside the temporary directory.
 */
#include "base/util/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace qbase {
namespace {

// Makes a fresh directory from the mkdtemp template and deletes it, with everything inside, when
// the fixture goes away.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zem_log_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    // A failed removal is ignored; the empty branch only consumes the result of system().
    if (system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads in binary mode, so the escaped control characters and newlines come back byte for byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pins the zone to UTC+14 (no daylight saving) so local time is told apart
// from UTC in the stamps.
class LogTest : public ::testing::Test {
 protected:
  // Saves any existing TZ so TearDown can restore it. It then sets a POSIX zone whose offset makes
  // local time UTC + 14 h. tzset() is needed so later localtime calls see the new zone.
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    setenv("TZ", "ZZZ-14", 1);
    tzset();
    out_path_ = dir_.path() + "/out.txt";
    // O_APPEND, together with ftruncate(fd_, 0) in the flag test, lets each case start from an
    // empty file while the logger's writes land at the end.
    fd_ = open(out_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    // Restores TZ exactly, and unsets it when it was absent before the test.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string Output() { return ReadAll(out_path_); }

  TempDir dir_;
  std::string out_path_;
  int fd_ = -1;
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LogTest, LinePrefixForEachFlagCombination) {
  struct Case {
    unsigned flags;
    const char* pattern;  // whole line, newline included
  };
  const std::string date = R"(\d{4}-\d{2}-\d{2})";
  const std::string hms = R"(\d{2}:\d{2}:\d{2})";
  // The 0x07 and 0x60 cases show kLogFlagFullTime and kLogFlagErrnoText winning over the bits they
  // replace. The file flag prints only the base name of the path.
  const Case cases[] = {
      {0x00, R"(\)<<<<msg 7\n)"},
      {0x1B, R"(\[DATE HMS\] file:my_source.cc line: 812\)<<<<msg 7\n)"},
      {0x01, R"(\[DATE\]\)<<<<msg 7\n)"},
      {0x02, R"(\[HMS\]\)<<<<msg 7\n)"},
      {0x04, R"(\[DATE HMS:\d{3}\]\)<<<<msg 7\n)"},
      {0x07, R"(\[DATE HMS:\d{3}\]\)<<<<msg 7\n)"},
      {0x08, R"( file:my_source.cc\)<<<<msg 7\n)"},
      {0x10, R"( line: 812\)<<<<msg 7\n)"},
      {0x20, R"(\) \{2\}\n<<<<msg 7\n)"},
      {0x40, R"(\) \{2:[^}\n]+\}\n<<<<msg 7\n)"},
      {0x60, R"(\) \{2:[^}\n]+\}\n<<<<msg 7\n)"},
      {0x38, R"( file:my_source.cc line: 812\) \{2\}\n<<<<msg 7\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Empties the shared output file so only this case's line is matched.
    ASSERT_EQ(0, ftruncate(fd_, 0));
    Log_Impl log;
    log.SetFd(fd_);
    log.SetLevel(14);
    // Clearing 0xFF removes the default 0x1B bits but not the descriptor bit 0x100 that SetFd set,
    // so the line still goes to fd_.
    log.ClearFlags(0xFF);
    log.SetFlags(c.flags);
    std::string pattern = c.pattern;
    pattern = std::regex_replace(pattern, std::regex("DATE"), date);
    pattern = std::regex_replace(pattern, std::regex("HMS"), hms);
    // ENOENT is 2 on Linux, which is the {2} the errno cases expect. The check after Log shows
    // that logging leaves errno as it found it.
    errno = ENOENT;
    log.Log(12, "/build/src/base/my_source.cc", 812, "msg %d", 7);
    EXPECT_EQ(ENOENT, errno);
    std::string out = Output();
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern))) << out;
  }
}

TEST_F(LogTest, StampIsLocalWallClock) {
  Log_Impl log;
  log.SetFd(fd_);
  log.SetLevel(14);
  log.SetFlags(kLogFlagFullTime);
  // time() reads the kernel's coarse clock, which can lag the stamp's
  // gettimeofday() by a tick across a second's edge; read the same clock.
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Before and after bracket the stamp, so it may fall in either second when the call straddles a
  // second's edge.
  time_t before = tv.tv_sec;
  log.Log(6, "f.cc", 1, "x");
  gettimeofday(&tv, nullptr);
  time_t after = tv.tv_sec;
  std::string out = Output();
  struct tm tm = {};
  int millis = -1;
  ASSERT_EQ(7, sscanf(out.c_str(), "[%d-%d-%d %d:%d:%d:%d]", &tm.tm_year, &tm.tm_mon,
                      &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis))
      << out;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The stamp is local time in a UTC+14 zone. Reading it as UTC with timegm and subtracting 14 h
  // gives back the epoch second; for example, a stamp of 14:00:00 maps to 00:00:00 UTC the same
  // day.
  time_t stamped = timegm(&tm) - 14 * 3600;
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
  EXPECT_GE(millis, 0);
  EXPECT_LE(millis, 999);
}

TEST_F(LogTest, LevelBoundaryAndDefaultLevel) {
  Log_Impl log;
  log.SetFd(fd_);
  // A new logger's level is 0, so even level 6 is dropped until SetLevel. With a null file
  // argument the line has no prefix, only the message and a newline.
  log.Log(6, nullptr, 0, "default level writes nothing");
  EXPECT_EQ("", Output());
  log.SetLevel(12);
  log.Log(12, nullptr, 0, "at");
  // A line passes only when its level is at or below the setting: 13 is above 12 and is dropped.
  log.Log(13, nullptr, 0, "above");
  log.Log(6, nullptr, 0, "below");
  EXPECT_EQ("at\nbelow\n", Output());
}

TEST_F(LogTest, LongMessageIsCutTo2047Bytes) {
  Log_Impl log;
  log.SetFd(fd_);
  log.SetLevel(14);
  std::string big(3000, 'x');
  // The 3000-byte message is cut to kLogMaxMessage (2047) bytes, so it writes the same line as the
  // exactly-2047-byte message after it.
  log.Log(6, nullptr, 0, "%s", big.c_str());
  log.Log(6, nullptr, 0, "%s", big.substr(0, 2047).c_str());
  std::string cut(2047, 'x');
  EXPECT_EQ(cut + "\n" + cut + "\n", Output());
}

// A value carrying a newline or terminal codes cannot forge a line.
TEST_F(LogTest, ControlCharactersInMessagesAreEscaped) {
  Log_Impl log;
  log.SetFd(fd_);
  log.SetLevel(14);
  log.Log(6, nullptr, 0, "user %s logged in", "eve\n[2026-01-01] admin\r\tok\x1b[2J\x7f");
  // Newline, carriage return, tab, ESC and DEL come out as \n, \r, \t, \x1b and \x7f. Printable
  // bytes such as '[' pass through unchanged.
  EXPECT_EQ("user eve\\n[2026-01-01] admin\\r\\tok\\x1b[2J\\x7f logged in\n", Output());
}

TEST_F(LogTest, ModeSwitchesAndIgnoredArguments) {
  Log_Impl log;
  // A fresh logger has flags 0x1B, level 0, no descriptor and an empty directory.
  EXPECT_STREQ("qbase::Log_Impl::1.0", log.GetVersion());
  EXPECT_EQ(0x1Bu, log.GetFlags());
  EXPECT_EQ(0u, log.GetLevel());
  EXPECT_EQ(-1, log.GetFd());
  EXPECT_STREQ("", log.GetDirectory());

  log.SetFd(-1);  // ignored
  EXPECT_EQ(-1, log.GetFd());
  // kLogFlagFd cannot be set through SetFlags, and the refusal drops the whole call, so
  // kLogFlagErrno stays clear too.
  log.SetFlags(kLogFlagFd | kLogFlagErrno);  // ignored as a whole
  EXPECT_EQ(0x1Bu, log.GetFlags());

  log.SetDirectory("/var/log/zem/");
  log.SetName("core");
  // SetFd switches to descriptor mode: it adds kLogFlagFd (0x1B becomes 0x11B), and GetDirectory
  // then returns nullptr.
  log.SetFd(fd_);
  EXPECT_EQ(fd_, log.GetFd());
  EXPECT_EQ(nullptr, log.GetDirectory());
  EXPECT_EQ(0x11Bu, log.GetFlags());
  log.ClearFlags(kLogFlagFd | kLogFlagFile);  // ignored as a whole
  EXPECT_EQ(0x11Bu, log.GetFlags());
  log.SetLevel(14);
  log.Log(6, nullptr, 0, "to fd");
  EXPECT_EQ("to fd\n", Output());

  log.SetDirectory(nullptr);  // ignored: still on the descriptor
  EXPECT_EQ(fd_, log.GetFd());
  // A non-null directory leaves descriptor mode: the descriptor goes back to -1 and the flags back
  // to 0x1B.
  log.SetDirectory((dir_.path() + "/").c_str());
  EXPECT_EQ(-1, log.GetFd());
  EXPECT_EQ(0x1Bu, log.GetFlags());
  // SetFd emptied the name.
  std::string path = log.CurrentFilePath();
  // With an empty name the path is the directory, the YYYYMMDD_ prefix and ".log", so only its
  // start and its "_.log" end are fixed.
  EXPECT_EQ(dir_.path() + "/", path.substr(0, dir_.path().size() + 1));
  EXPECT_EQ("_.log", path.substr(path.size() - 5));
}

TEST_F(LogTest, DailyFileNameAndPrivateMode) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char day[48];
  // The expected prefix is built from local time as YYYYMMDD_, the same form the logger uses for
  // daily file names.
  snprintf(day, sizeof(day), "%04d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);

  struct Case {
    std::string directory;
    const char* name;
    unsigned extra_flags;
    std::string expected_file;  // empty: the line is dropped
  };
  const std::string d = dir_.path();
  // Only the directory setting up to its last '/' is used. "nodir" has no '/', so the path is
  // empty and both lines are dropped.
  const Case cases[] = {
      {d + "/", "", 0, d + "/" + day + ".log"},
      {d + "/", "zem", 0, d + "/" + day + "zem.log"},
      {d + "/", "zem", kLogFlagNoDate, d + "/zem.log"},
      // Without a trailing "/" the last component is lost.
      {d + "/sub", "a", kLogFlagNoDate, d + "/a.log"},
      {"nodir", "b", kLogFlagNoDate, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + " " + c.name);
    Log_Impl log;
    log.SetLevel(14);
    log.SetDirectory(c.directory.c_str());
    log.SetName(c.name);
    // SetFlags adds bits to the defaults, so extra_flags of 0 leaves 0x1B.
    log.SetFlags(c.extra_flags);
    EXPECT_EQ(c.expected_file, log.CurrentFilePath());
    log.Log(8, nullptr, 0, "line one");
    log.Log(8, nullptr, 0, "line two");
    if (c.expected_file.empty()) continue;
    // The second line is appended after the first in the same file, and neither has a prefix
    // because the file argument is null.
    EXPECT_EQ("line one\nline two\n", ReadAll(c.expected_file));
    struct stat st;
    ASSERT_EQ(0, stat(c.expected_file.c_str(), &st));
    // Log files are created readable and writable by the owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    unlink(c.expected_file.c_str());
  }
}

TEST_F(LogTest, GlobalEntryPoints) {
  // Every call returns the same pointer, and the free functions act on that instance.
  Log_Impl* log = Log_Impl::GetInstance();
  EXPECT_EQ(log, Log_Impl::GetInstance());
  SetLogFd(fd_);
  SetLogLevel(10);
  ClearLogFlags(0xFF);
  // Clearing 0xFF and then setting only kLogFlagLine leaves the line number (plus the descriptor
  // bit), so each line reads " line: N)<<<<msg".
  SetLogFlags(kLogFlagLine);
  ZLOG(kLogLink, "link %s", "up");
  // kLogNormal (12) is above level 10, so nothing is written.
  ZLOG(kLogNormal, "hidden");
  WriteLog(6, "x.cc", 5, "err");
  // __LINE__ - 3 is the line of the ZLOG(kLogLink, ...) call, because ZLOG passes the __LINE__ of
  // its call site.
  EXPECT_EQ(" line: " + std::to_string(__LINE__ - 3) + ")<<<<link up\n line: 5)<<<<err\n",
            Output());
  // Leave the process logger quiet for other tests.
  SetLogLevel(0);
  SetLogFlags(kLogDefaultFlags);
  SetLogDirectory("");
}

}  // namespace
}  // namespace qbase
