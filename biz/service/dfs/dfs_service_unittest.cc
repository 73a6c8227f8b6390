// The file service on its own: "dfs.db" as the statements make it (checked
// from outside with the SQLCipher library), keyed or kept in memory, the
// cache across log-ins, the in-flight lists and the forwarded refusals.
#include "biz/service/dfs/dfs_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/util/file_util.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/uconf/uconf_service.h"
#include "dfs/task/dfs_link.h"
#include "dfs/testing/callback_recorder.h"
#include "dfs/testing/test_bytes.h"

namespace {

constexpr char kKey[] = "user-key-of-alice";

// The user configuration service as far as the file service asks it: the
// user key.
class KeyOnlyUConf : public IUConfService {
 public:
  explicit KeyOnlyUConf(std::string key) : key_(std::move(key)) {}
  void SetConfig(const Property&) override {}
  void GetConfig(Property&) override {}
  void SetConfigFlag(bool) override {}
  bool GetConfigFlag() override { return false; }
  std::string GetUserKey() override { return key_; }
  bool FetchUserKey() override { return !key_.empty(); }

 private:
  std::string key_;
};

// The rows of "dfs.db" opened with |key| from outside the service, as
// "serial|md5|file_path" lines; "<not opened>" when the key does not open it.
std::vector<std::string> Rows(const std::string& path, const std::string& key) {
  qdb::SQLiteDB db;
  if (!db.Open(path.c_str(), SQLITE_OPEN_READONLY, key)) return {"<not opened>"};
  qdb::SQLiteResultTable table;
  db.Query("SELECT serial, md5, file_path FROM dfsdb ORDER BY serial", table);
  std::vector<std::string> rows;
  for (int r = 0; r < table.GetRowCount(); ++r) {
    std::string row;
    for (int c = 0; c < 3; ++c) {
      const char* v = table.GetValue(r, c);
      row += (c ? "|" : "") + std::string(v ? v : "NULL");
    }
    rows.push_back(row);
  }
  return rows;
}

class DfsServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { DestroyVela(); }

  // A core object for alice with |key| and the data folder; true when the
  // file service opened "dfs.db" and made its index then.
  bool LogIn(const std::string& key, const std::string& data_dir) {
    if (GetVela()) DestroyVela();
    EXPECT_TRUE(CreateVela());
    IVela* vela = GetVela();
    vela->SetUser("alice@test.zem");
    vela->SetPassword("0123456789abcdef0123456789abcdef");
    if (!data_dir.empty()) vela->SetDataDir(data_dir.c_str());
    vela->RegisterService(new KeyOnlyUConf(key));
    service_ = new DfsService();
    return vela->RegisterService(service_) && service_->WaitForDatabase();
  }
  std::string DbPath() const { return dir_.File(kDfsDbName); }

  zem_test::TempDir dir_;
  DfsService* service_ = nullptr;
};

TEST_F(DfsServiceTest, CacheKeptInTheKeyedFileAcrossLogIns) {
  // A fresh folder: table and index made now.
  EXPECT_TRUE(LogIn(kKey, dir_.path()));
  EXPECT_TRUE(service_->IsDatabaseOpen());
  EXPECT_TRUE(service_->SaveMd5File({"0cc175b9c0f1b6a831c399e269772661", "/pics/a.png"}));
  EXPECT_TRUE(service_->SaveMd5File({"92eb5ffee6ae2fec3ad71c777531578f", "/pics/b.png"}));
  // Again with another path: one row, the new path, a new serial.
  EXPECT_TRUE(service_->SaveMd5File({"0cc175b9c0f1b6a831c399e269772661", "/pics/a2.png"}));
  Md5FileInfo found;
  ASSERT_TRUE(service_->GetFileByMd5("0cc175b9c0f1b6a831c399e269772661", &found));
  EXPECT_EQ("/pics/a2.png", found.file_path);  // no such file: the cache is not checked
  EXPECT_FALSE(service_->GetFileByMd5("ffffffffffffffffffffffffffffffff", &found));
  EXPECT_EQ((std::vector<std::string>{"2|92eb5ffee6ae2fec3ad71c777531578f|/pics/b.png",
                                      "3|0cc175b9c0f1b6a831c399e269772661|/pics/a2.png"}),
            Rows(DbPath(), kKey));

  // The table and index as the statements create them, word for word.
  {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(DbPath().c_str(), SQLITE_OPEN_READONLY, kKey));
    qdb::SQLiteResultTable schema;
    db.Query("SELECT type, name, sql FROM sqlite_master ORDER BY type DESC", schema);
    ASSERT_EQ(2, schema.GetRowCount());
    EXPECT_EQ("dfsdb", std::string(schema.GetValue(0, 1)));
    EXPECT_EQ("CREATE TABLE dfsdb(serial INTEGER PRIMARY KEY,  md5 TEXT, file_path TEXT)",
              std::string(schema.GetValue(0, 2)));
    EXPECT_EQ("CREATE UNIQUE INDEX dfsMD5index ON dfsdb(md5)", std::string(schema.GetValue(1, 2)));
  }

  // Private, and enciphered: no SQLite header, no md5 or path in the clear;
  // no key or another key does not open it.
  struct stat st;
  ASSERT_EQ(0, ::stat(DbPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string bytes = dfs_test::ReadAll(DbPath());
  EXPECT_EQ(std::string::npos, bytes.find("SQLite format 3"));
  EXPECT_EQ(std::string::npos, bytes.find("0cc175b9c0f1b6a831c399e269772661"));
  EXPECT_EQ(std::string::npos, bytes.find("/pics/"));
  EXPECT_EQ((std::vector<std::string>{"<not opened>"}), Rows(DbPath(), ""));
  EXPECT_EQ((std::vector<std::string>{"<not opened>"}), Rows(DbPath(), "another-key"));

  // The next log-in: the index exists (false), the cache loads all the same.
  EXPECT_FALSE(LogIn(kKey, dir_.path()));
  EXPECT_TRUE(service_->IsDatabaseOpen());
  ASSERT_TRUE(service_->GetFileByMd5("92eb5ffee6ae2fec3ad71c777531578f", &found));
  EXPECT_EQ("/pics/b.png", found.file_path);
  ASSERT_TRUE(service_->GetFileByMd5("0cc175b9c0f1b6a831c399e269772661", &found));
  EXPECT_EQ("/pics/a2.png", found.file_path);

  // A key that does not open the file: the cache works in memory, the file
  // is left as it was.
  EXPECT_FALSE(LogIn("another-key", dir_.path()));
  EXPECT_FALSE(service_->IsDatabaseOpen());
  EXPECT_FALSE(service_->GetFileByMd5("92eb5ffee6ae2fec3ad71c777531578f", &found));
  EXPECT_TRUE(service_->SaveMd5File({"4a8a08f09d37b73795649038408b5f33", "/pics/c.png"}));
  EXPECT_TRUE(service_->GetFileByMd5("4a8a08f09d37b73795649038408b5f33", &found));
  EXPECT_EQ(2u, Rows(DbPath(), kKey).size());
}

// Removing an entry: only while it still names the path given (a later
// entry for the MD5 stays), from the cache and from the file.
TEST_F(DfsServiceTest, RemovingAnEntryThatStillNamesThePath) {
  EXPECT_TRUE(LogIn(kKey, dir_.path()));
  const std::string a = "0cc175b9c0f1b6a831c399e269772661", b = "92eb5ffee6ae2fec3ad71c777531578f";
  EXPECT_TRUE(service_->SaveMd5File({a, "/pics/a.png"}));
  EXPECT_TRUE(service_->SaveMd5File({b, "/pics/b.png"}));
  EXPECT_FALSE(service_->RemoveMd5File({b, "/pics/other.png"}));
  EXPECT_FALSE(service_->RemoveMd5File({"ffffffffffffffffffffffffffffffff", "/pics/b.png"}));
  EXPECT_TRUE(service_->RemoveMd5File({a, "/pics/a.png"}));
  EXPECT_FALSE(service_->RemoveMd5File({a, "/pics/a.png"}));
  Md5FileInfo found;
  EXPECT_FALSE(service_->GetFileByMd5(a, &found));
  EXPECT_TRUE(service_->GetFileByMd5(b, &found));
  EXPECT_EQ((std::vector<std::string>{"2|" + b + "|/pics/b.png"}), Rows(DbPath(), kKey));
  // The next log-in reads the file without it.
  EXPECT_FALSE(LogIn(kKey, dir_.path()));
  EXPECT_FALSE(service_->GetFileByMd5(a, &found));
  EXPECT_TRUE(service_->GetFileByMd5(b, &found));
}

TEST_F(DfsServiceTest, WithoutAUserKeyNothingIsWrittenInTheClear) {
  EXPECT_FALSE(LogIn("", dir_.path()));
  EXPECT_FALSE(service_->IsDatabaseOpen());
  EXPECT_TRUE(service_->SaveMd5File({"0cc175b9c0f1b6a831c399e269772661", "/pics/a.png"}));
  Md5FileInfo found;
  ASSERT_TRUE(service_->GetFileByMd5("0cc175b9c0f1b6a831c399e269772661", &found));
  EXPECT_EQ("/pics/a.png", found.file_path);
  EXPECT_FALSE(qbase::FilePathExists(DbPath(), false));

  // Nor without a data folder (never "/dfs.db").
  EXPECT_FALSE(LogIn(kKey, ""));
  EXPECT_FALSE(service_->IsDatabaseOpen());
  EXPECT_TRUE(service_->SaveMd5File({"0cc175b9c0f1b6a831c399e269772661", "/pics/a.png"}));
  EXPECT_TRUE(service_->GetFileByMd5("0cc175b9c0f1b6a831c399e269772661", &found));
}

TEST_F(DfsServiceTest, InFlightLists) {
  LogIn(kKey, dir_.path());
  const TransFileInfo a{1, "m1", "/a", ""}, a_again{1, "m1", "/other", "t9"},
      b{2, "m1", "/b", "t2"}, c{3, "m2", "/c", "t3"};
  for (const TransFileInfo& info : {a, a_again, b, c}) EXPECT_TRUE(service_->AddTransFileInfo(info, true));
  EXPECT_TRUE(service_->AddTransFileInfo(c, false));

  TransFileInfo out;
  ASSERT_TRUE(service_->FindTransFileInfo(1, "m1", true, &out));
  EXPECT_EQ("/a", out.file_path);  // the second add of (1, m1) added nothing
  EXPECT_FALSE(service_->FindTransFileInfo(1, "m1", false, &out));
  EXPECT_FALSE(service_->FindTransFileInfo(1, "m2", true, &out));

  std::vector<TransFileInfo> query;
  EXPECT_FALSE(service_->QueryTransFileInfo("", true, &query));  // though (1, m1) has ""
  EXPECT_TRUE(service_->QueryTransFileInfo("t2", true, &query));
  ASSERT_EQ(1u, query.size());
  EXPECT_EQ(2, query[0].serial_id);

  // Update: every entry with the md5; remove: only the first match.
  EXPECT_TRUE(service_->UpdateTransFileInfo("m1", "t7", "/new", true));
  EXPECT_FALSE(service_->UpdateTransFileInfo("m9", "t7", "/new", true));
  query.clear();
  ASSERT_TRUE(service_->QueryTransFileInfo("t7", true, &query));
  EXPECT_EQ(1, query[0].serial_id);
  ASSERT_TRUE(service_->FindTransFileInfo(2, "m1", true, &out));
  EXPECT_EQ("t7", out.task_id);
  EXPECT_EQ("/new", out.file_path);
  ASSERT_TRUE(service_->FindTransFileInfo(3, "m2", false, &out));
  EXPECT_EQ("t3", out.task_id);  // the other list is untouched

  EXPECT_TRUE(service_->AddTransFileInfo({2, "m1", "/dup", "t8"}, false));
  EXPECT_TRUE(service_->AddTransFileInfo({4, "m1", "/b4", "t4"}, true));
  EXPECT_TRUE(service_->RemoveTransFileInfo(2, "m1", true));
  EXPECT_FALSE(service_->RemoveTransFileInfo(2, "m1", true));
  EXPECT_TRUE(service_->FindTransFileInfo(4, "m1", true, &out));
  EXPECT_TRUE(service_->FindTransFileInfo(2, "m1", false, &out));

  // Log-out empties both lists.
  GetVela()->UnregisterService(service_);
  EXPECT_FALSE(service_->FindTransFileInfo(4, "m1", true, &out));
  EXPECT_FALSE(service_->FindTransFileInfo(3, "m2", false, &out));
  service_->Release();
}

TEST_F(DfsServiceTest, SettingsAndForwardedRefusals) {
  LogIn(kKey, dir_.path());
  // The facade has the account and the default servers.
  dfs::DfsLink* link = dfs::DfsLink::GetInstance();
  EXPECT_EQ("alice@test.zem", link->GetUser());
  dfs::DfsServerInfo server;
  ASSERT_TRUE(link->manager()->GetServer(&server));
  EXPECT_EQ(DfsServerSettings().upload_host, server.upload_host);
  EXPECT_EQ(443, server.port);
  service_->SetServerSettings({"up.test", 8443, "down.test:8080"});
  ASSERT_TRUE(link->manager()->GetServer(&server));
  EXPECT_EQ("up.test", server.upload_host);
  EXPECT_EQ(8443, server.port);
  EXPECT_EQ("down.test:8080", server.download_host);

  dfs_test::Recorder rec;
  std::string id;
  EXPECT_EQ(1, service_->SendFile(&id, 1, "/tmp/x", "", &rec));
  EXPECT_EQ(36, service_->ReceiveFile("m", &id, 7, "fid", "", "", &rec));
  EXPECT_EQ(36, service_->DeleteFile(&id, 2, "fid", "", &rec));
  EXPECT_EQ(36, service_->ReleaseFile(&id, 1, "fid", "", &rec));
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(0, service_->CancelTask("no-such-task"));

  // After log-out the facade is gone and requests are refused.
  GetVela()->UnregisterService(service_);
  EXPECT_EQ(static_cast<int32_t>(dfs::kDfsFailed), service_->SendFile(&id, 7, "/tmp/x", "", &rec));
  EXPECT_EQ(static_cast<int32_t>(dfs::kDfsFailed), service_->CancelTask("1"));
  service_->Release();
  EXPECT_TRUE(rec.log.empty());
}

}  // namespace
