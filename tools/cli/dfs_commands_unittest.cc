// zem-cli's dfs commands as a new user tries them: `zem-cli shell` logs in
// to the stand-in, uploads an offline file, lists, downloads it by id,
// compares, deletes; the account's "dfs.db" is written private and keyed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/dfs/testing/dfs_store_stub.h"
#include "dfs/testing/test_bytes.h"
#include "tools/cli/dfs_commands.h"
#include "tools/cli/testing/demo_shells_test.h"
#include "tools/standin/crypto.h"

namespace {

using namespace std::chrono_literals;

// The word after |prefix| at |index| (0 = the first after it).
std::string Word(const std::string& line, size_t index) {
  size_t at = 0;
  for (size_t i = 0; i <= index + 2; ++i) {  // "dfs" and the event's name first
    size_t end = line.find(' ', at);
    if (i == index + 2) return line.substr(at, end == std::string::npos ? end : end - at);
    if (end == std::string::npos) return "";
    at = end + 1;
  }
  return "";
}

using DfsShellTest = zem_test::DemoShellsTest;

TEST_F(DfsShellTest, UploadListDownloadCompareDelete) {
  zem_test::TempDir dir;
  const std::string data = dfs_test::TestData(180000, 31);
  const std::string source = dir.Write("minutes.txt", data);
  const std::string copy = dir.File("copy.txt");

  zem_test::CliShell alice;
  LogIn(alice, "alice@demo.zem", {"--data-dir", dir.File("data")});

  alice.Send("dfs server 127.0.0.1 " + std::to_string(server_.file_port()) + " 127.0.0.1:" +
             std::to_string(server_.file_http_port()));
  ASSERT_TRUE(alice.WaitFor("ok dfs server 127.0.0.1", 10s)) << alice.Output();

  std::string line;
  alice.Send("dfs upload " + source);
  ASSERT_TRUE(alice.WaitFor("dfs uploaded ", 20s, &line)) << alice.Output();
  const std::string fid = Word(line, 1);
  EXPECT_EQ("180000", Word(line, 2));
  EXPECT_EQ(standin::Md5Hex(data), Word(line, 3));

  alice.Send("dfs list");
  ASSERT_TRUE(alice.WaitFor("dfs file ", 20s, &line)) << alice.Output();
  EXPECT_EQ(fid, Word(line, 1));
  EXPECT_EQ("minutes.txt", Word(line, 3));
  ASSERT_TRUE(alice.WaitFor("dfs listed ", 10s, &line)) << alice.Output();
  EXPECT_EQ("1", Word(line, 1));

  alice.Send("dfs download " + fid + " " + copy);
  ASSERT_TRUE(alice.WaitFor("dfs downloaded ", 20s, &line)) << alice.Output();
  EXPECT_EQ(copy, Word(line, 1));
  EXPECT_EQ(data, dfs_test::ReadAll(copy));

  alice.Send("dfs delete " + fid);
  ASSERT_TRUE(alice.WaitFor("dfs deleted ", 20s)) << alice.Output();
  alice.Send("dfs list");
  ASSERT_TRUE(alice.WaitFor("dfs listed ", 20s, &line)) << alice.Output();
  EXPECT_EQ("0", Word(line, 1));

  alice.Send("dfs download");
  ASSERT_TRUE(alice.WaitFor("error dfs: dfs server", 10s)) << alice.Output();
  alice.Send("dfs download " + fid + " " + copy);  // gone now: the server says 404
  ASSERT_TRUE(alice.WaitFor("dfs failed ", 20s, &line)) << alice.Output();
  EXPECT_EQ("4", Word(line, 1));
  // The file of that name, from the first download, is left as it was.
  EXPECT_EQ(data, dfs_test::ReadAll(copy));
  EXPECT_NE(0, ::access((copy + ".zem-part").c_str(), F_OK));

  alice.Send("quit");
  ASSERT_TRUE(alice.WaitFor("bye", 20s)) << alice.Output();
  EXPECT_EQ(0, alice.Wait(10s));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.File("data/dfs.db").c_str(), &st)) << alice.Output();
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// A file service whose requests end before they return, as a small
// download may on a fast worker: the report comes before the request's
// task id is known to the shell.
class ImmediateDfsService : public DfsStoreStub {
 public:
  int32_t ReceiveFile(const std::string&, std::string* task_id, uint32_t, const std::string&,
                      const std::string& local_path, const std::string&,
                      dfs::IDfsCallback* callback) override {
    *task_id = "t" + std::to_string(++next_);
    callback->OnRecvFile(*task_id, local_path, next_ == 1 ? 0 : 4);
    return 0;
  }
  int32_t DeleteFile(std::string* task_id, uint32_t, const std::string&, const std::string&,
                     dfs::IDfsCallback* callback) override {
    *task_id = "t" + std::to_string(++next_);
    callback->OnDeleteFile(*task_id, 0);
    callback->OnTaskCanceled(*task_id);
    return 0;
  }
  int32_t SendFile(std::string*, uint32_t, const std::string&, const std::string&,
                   dfs::IDfsCallback*) override {
    return 1;
  }
  int32_t ReleaseFile(std::string*, uint32_t, const std::string&, const std::string&,
                      dfs::IDfsCallback*) override {
    return 1;
  }
  int32_t CancelTask(const std::string&) override { return 0; }
  int32_t CancelCallbackTasks(dfs::IDfsCallback*) override { return 0; }

 private:
  int next_ = 0;
};

TEST(DfsCommandsTest, ATasksLineComesBeforeItsReports) {
  ASSERT_TRUE(CreateVela());
  GetVela()->RegisterService(new ImmediateDfsService());
  std::vector<std::string> lines;
  {
    DfsCommands commands([&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(commands.Run({"download", "fid-1", "/tmp/a.txt"}));
    EXPECT_TRUE(commands.Run({"download", "fid-2", "/tmp/b.txt"}));
    EXPECT_TRUE(commands.Run({"delete", "fid-1"}));
    // A task already announced reports at once.
    commands.OnTaskCanceled("t1");
  }
  DestroyVela();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "dfs task t1 download", "dfs downloaded t1 /tmp/a.txt",
                       "dfs task t2 download", "dfs failed t2 4", "dfs task t3 delete",
                       "dfs deleted t3", "dfs cancelled t3", "dfs cancelled t1"}));
}

}  // namespace
