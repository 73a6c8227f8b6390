// The message history on real encrypted files: the schema as stored,
// checked with hand-written SQL and the sqlcipher command line; a seeded
// history through every operation; hostile texts; the days of a month in
// pinned time zones; and the search, fast and slow, against the plain
// LIKE-and-scanner search written out here.
#include "biz/service/msglog/msglog_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/db/sqlite_db.h"
#include "base/db/testing/sqlcipher_cli.h"
#include "base/util/testing/child_test_environment.h"
#include "base/util/time.h"
#include "base/util/utf_conv.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msg_scanner.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/uconf/uconf_service.h"

namespace {

using qdb::testing::RunSqlcipher;

constexpr char kKey[] = "history-key-1";

// What sqlite_master must hold: the plain schema's statements (SQLite
// keeps them without IF NOT EXISTS and the closing semicolon), then ours.
const std::vector<std::string> kStoredSchema = {
    "table|node|CREATE TABLE node(id TEXT PRIMARY KEY, msg_type INTEGER)",
    "index|sqlite_autoindex_node_1|",
    "table|msglog|CREATE TABLE msglog(serial INTEGER PRIMARY KEY, id TEXT,"
    "                          msg_type INTEGER, msg_from_uid TEXT, msg_from TEXT, msg_body TEXT,"
    "                          msg_font TEXT, msg_time INTEGER, multi_count INTEGER, multi_uids "
    "TEXT,                          msg_param TEXT, msg_subtype INTEGER, msg_format TEXT, readed "
    "INTEGER,                          deleted INTEGER)",
    "index|msglogidindex|CREATE INDEX msglogidindex ON msglog(id)",
    "index|msglogfromuidindex|CREATE INDEX msglogfromuidindex ON msglog(msg_from_uid)",
    "index|msglogtimeindex|CREATE INDEX msglogtimeindex ON msglog(msg_time)",
    // Additions.
    "index|msglogunreadindex|CREATE INDEX msglogunreadindex ON msglog(readed, id, msg_type, "
    "deleted) WHERE readed=0",
    "index|msglogpagetimeindex|CREATE INDEX msglogpagetimeindex ON msglog(id, msg_type, deleted, "
    "serial, msg_time, msg_subtype)",
    "table|msglogsearchinfo|CREATE TABLE msglogsearchinfo(name TEXT PRIMARY KEY, value INTEGER)",
    "index|sqlite_autoindex_msglogsearchinfo_1|",
    // The full-text index keeps no copy of the text: no _content table.
    // Nor per-row term counts (the search does not rank): no _docsize table.
    "table|msglogterms|CREATE VIRTUAL TABLE msglogterms USING fts4(content=\"\", body, frag, "
    "matchinfo=fts3)",
    "table|msglogterms_segments|CREATE TABLE 'msglogterms_segments'(blockid INTEGER PRIMARY "
    "KEY, block BLOB)",
    "table|msglogterms_segdir|CREATE TABLE 'msglogterms_segdir'(level INTEGER,idx INTEGER,"
    "start_block INTEGER,leaves_end_block INTEGER,end_block INTEGER,root BLOB,PRIMARY "
    "KEY(level, idx))",
    "index|sqlite_autoindex_msglogterms_segdir_1|",
    "table|msglogterms_stat|CREATE TABLE 'msglogterms_stat'(id INTEGER PRIMARY KEY, value BLOB)",
};

// The plain schema, written out by hand.
const char kOldSchema[] =
    "CREATE TABLE node(id TEXT PRIMARY KEY, msg_type INTEGER);"
    "CREATE TABLE msglog(serial INTEGER PRIMARY KEY, id TEXT, msg_type INTEGER, msg_from_uid TEXT,"
    " msg_from TEXT, msg_body TEXT, msg_font TEXT, msg_time INTEGER, multi_count INTEGER,"
    " multi_uids TEXT, msg_param TEXT, msg_subtype INTEGER, msg_format TEXT, readed INTEGER,"
    " deleted INTEGER);"
    "CREATE INDEX msglogidindex ON msglog(id);"
    "CREATE INDEX msglogfromuidindex ON msglog(msg_from_uid);"
    "CREATE INDEX msglogtimeindex ON msglog(msg_time);";

// Rows of a query as "a|b|c" texts (NULL as empty).
std::vector<std::string> Rows(qdb::SQLiteDB& db, const std::string& sql) {
  std::vector<std::string> rows;
  qdb::SQLiteResultTable table;
  EXPECT_EQ(SQLITE_OK, db.Query(sql.c_str(), table)) << sql << ": " << db.ErrorMessage();
  for (int r = 0; r < table.GetRowCount(); ++r) {
    std::string row;
    for (int c = 0; c < table.GetColumnCount(); ++c) {
      if (c) row += "|";
      const char* v = table.GetValue(r, c);
      row += v ? v : "";
    }
    rows.push_back(row);
  }
  return rows;
}

MsgLog Row(const std::string& id, uint32_t type, const std::string& body, int64_t time,
           uint8_t readed = 1, uint32_t subtype = 0) {
  MsgLog log;
  log.id = id;
  log.msg_type = type;
  log.msg_from_uid = id;
  log.msg_from = "From " + id;
  log.msg_body = body;
  log.msg_time = time;
  log.readed = readed;
  log.msg_subtype = subtype;
  return log;
}

std::vector<int64_t> Serials(const std::vector<MsgLog>& logs) {
  std::vector<int64_t> out;
  for (const MsgLog& l : logs) out.push_back(l.serial);
  return out;
}

std::map<std::string, std::vector<int64_t>> Serials(const MsgLogMap& map) {
  std::map<std::string, std::vector<int64_t>> out;
  for (const auto& [id, logs] : map) out[id] = Serials(logs);
  return out;
}

// What a test's gate on the background build shares: whether the build is
// held there, and the test's word to let it go on.
class Gate {
 public:
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 protected:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
};

// Holds the background build before its first index until Release(); later
// indexes go on at once. |keep| rides along with the hook (so the service
// owns it). Outlives the service it is given to.
class BuildGate : public Gate {
 public:
  std::function<void(const std::string&)> Hook(std::shared_ptr<void> keep = nullptr) {
    return [this, keep](const std::string&) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  // True once the build waits at the gate (within 30 s).
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
};

MsgLogMap PlainSearch(qdb::SQLiteDB& db, const std::string& keyword, int64_t after, bool teams);

// Holds the search indexer before one of its steps (the store free) until
// Release(): the first step once the committed steps cover |from| serials,
// or, with |from| below 0, the first step after Arm(). The hook owns it
// with the test; a step after Release() goes on at once.
class StepGate : public Gate {
 public:
  explicit StepGate(int64_t from = -1) : from_(from) {}
  // On the indexer's thread before a step: holds it there if the gate is
  // set for it; whether it held.
  bool Hold(int64_t covered) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (released_ || from_ < 0 || covered < from_) return false;
    held_ = true;
    covered_ = covered;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
    return true;
  }
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    from_ = 0;
  }
  // The serials the index covered when the gate took it (within 30 s), or
  // -1.
  int64_t WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; }) ? covered_
                                                                                      : -1;
  }

 private:
  int64_t from_;
  int64_t covered_ = -1;
};

class MsgLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateVela());
    ASSERT_TRUE(GetVela()->RegisterService(new MsgHelpService()));
    path_ = dir_.File("msg.db");
  }
  void TearDown() override {
    Close();
    DestroyVela();
  }

  MsgLogService* Open(bool background = true) {
    Close();
    service_ = new MsgLogService();
    EXPECT_TRUE(service_->OpenFile(path_, kKey, background));
    return service_;
  }
  // Opens the file with its indexer held by |gates| before its steps, asked
  // in turn (a step one of them held goes on once it is let go); Close()
  // lets them go (also when a test fails while one holds).
  void OpenHeldBy(const std::vector<std::shared_ptr<StepGate>>& gates) {
    step_gates_.insert(step_gates_.end(), gates.begin(), gates.end());
    service_ = new MsgLogService();
    service_->SetIndexStepHookForTesting([gates](int64_t covered) {
      for (const auto& gate : gates)
        if (gate->Hold(covered)) return;
    });
    ASSERT_TRUE(service_->OpenFile(path_, kKey));
  }
  void Close() {
    for (const auto& gate : step_gates_) gate->Release();
    step_gates_.clear();
    if (!service_) return;
    service_->OnUninit();
    service_->Release();
    service_ = nullptr;
  }
  // A second connection for checks by hand; it waits for the service's
  // commits (the indexer may be writing).
  std::unique_ptr<qdb::SQLiteDB> Raw() {
    auto db = std::make_unique<qdb::SQLiteDB>();
    EXPECT_TRUE(db->Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    db->SetBusyTimeout(10000);
    return db;
  }

  // A file of the plain schema (no added indexes, no search tables): |rows|
  // messages "line 1".. from bob, then |extra_sql|, in one commit.
  void WriteOlderHistory(int rows, const char* extra_sql = nullptr) {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    qdb::SQLiteStatement s;
    ASSERT_EQ(SQLITE_OK, db.Compile(s, "INSERT INTO msglog VALUES (NULL, 'bob', 1, 'bob', '', ?, "
                                       "'', ?, 1, '', '', 0, '', 1, 0);"));
    for (int i = 1; i <= rows; ++i) {
      s.Reset();
      s.BindText(1, ("line " + std::to_string(i)).c_str());
      s.BindInt64(2, i);
      ASSERT_EQ(SQLITE_DONE, s.Step());
    }
    s.Finalize();
    if (extra_sql) {
      ASSERT_EQ(SQLITE_OK, db.Exec(extra_sql));
    }
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }

  // A file of the plain schema with |rows| generated messages: words, Chinese,
  // markup and punctuation, in one-to-one, team and system conversations,
  // one in twenty deleted.
  void WriteMixedOlderHistory(int rows) {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
    const std::vector<std::string> words = {
        "hello", "World", "meeting", "report", "Q3", "ok", "thanks", "ZEM", "build",
        "\xe4\xbd\xa0\xe5\xa5\xbd",  // ni hao
        "\xe4\xb8\xad\xe6\x96\x87",  // zhong wen
        "\xe6\xb5\x8b\xe8\xaf\x95",  // ce shi
        "\xe4\xbc\x9a",                 // hui
        "[pic]abc123meeting[/pic]", "[emts]\xe4\xbd\xa0ok[/emts]", "[link]http://zem/report[/link]",
        ", ", "!", " "};
    std::mt19937 rng(17);
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    qdb::SQLiteStatement s;
    ASSERT_EQ(SQLITE_OK, db.Compile(s, "INSERT INTO msglog VALUES (NULL, ?, ?, ?, '', ?, '', ?, "
                                       "1, '', '', 0, '', 1, ?);"));
    for (int i = 1; i <= rows; ++i) {
      std::string body;
      const int n = 1 + static_cast<int>(rng() % 8);
      for (int w = 0; w < n; ++w) body += words[rng() % words.size()] + (rng() % 3 ? "" : " ");
      // A rare character, next to common words and characters.
      if (i % 97 == 0) body += "\xe9\x91\xab" + words[rng() % words.size()];
      const char* ids[] = {"bob", "carol", "team1", "team2", "system"};
      const int who = static_cast<int>(rng() % 5);
      const int type = who >= 2 ? (who == 4 ? 4 : 3) : 1;
      s.Reset();
      s.BindText(1, ids[who]);
      s.BindInt(2, type);
      s.BindText(3, ids[who]);
      s.BindText(4, body.c_str());
      s.BindInt64(5, i);
      s.BindInt(6, rng() % 20 == 0);
      ASSERT_EQ(SQLITE_DONE, s.Step());
    }
    s.Finalize();
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }

  // Every keyword of the mixed history (with and without a time bound)
  // gives the plain statement's rows, one-to-one and team rows apart.
  void CheckSearches(const std::string& stage) {
    static const std::vector<std::pair<std::string, int64_t>> keywords = {
        {"hello", 0}, {"HELLO world", 0}, {"llo", 0}, {"o", 0}, {"report", 0},
        {"abc123", 0}, {"meeting", 1500}, {"ok thanks", 0}, {"q3", 0}, {"zem", 0},
        {"\xe4\xbd\xa0", 0}, {"\xe5\xa5\xbd\xe4\xb8\xad", 0}, {"\xe4\xbc\x9a", 2000},
        {"\xe6\x96\x87\xe6\xb5\x8b", 0}, {"http", 0}, {", ", 0}, {"k!", 0}, {"ldt", 0},
        // A rare term among common ones (the index reads the rare one only).
        {"\xe4\xbd\xa0\xe5\xa5\xbd\xe9\x91\xab", 0}, {"\xe9\x91\xab\xe4\xbd\xa0\xe5\xa5\xbd", 0},
        {"\xe9\x91\xabhel", 0}, {"ok \xe9\x91\xab", 0}, {"\xe5\xa5\xbd \xe9\x91\xabw", 0}};
    auto db = Raw();
    for (const auto& [keyword, after] : keywords) {
      SCOPED_TRACE(stage + ": " + keyword);
      MsgLogMap contacts, teams;
      service_->SearchMsgs(keyword, after, contacts, teams);
      EXPECT_EQ(Serials(contacts), Serials(PlainSearch(*db, keyword, after, false)));
      EXPECT_EQ(Serials(teams), Serials(PlainSearch(*db, keyword, after, true)));
    }
  }

  zem_test::TempDir dir_;
  std::string path_;
  MsgLogService* service_ = nullptr;
  std::vector<std::shared_ptr<StepGate>> step_gates_;
};

TEST_F(MsgLogTest, SchemaIsStoredAsWrittenAndSurvivesReopening) {
  Open();
  MsgLog first = Row("bob@x", kMsgTypeChat, "hello", 1);
  EXPECT_EQ(SQLITE_OK, service_->InsertMsgLog(first));
  Close();
  // A later login opens the same file again: every statement succeeds.
  EXPECT_TRUE(Open()->IsSearchIndexReady());
  MsgLog second = Row("bob@x", kMsgTypeChat, "again", 2);
  EXPECT_EQ(SQLITE_DONE, service_->InsertMsgLog(second));
  EXPECT_EQ(second.serial, 2);
  auto db = Raw();
  EXPECT_EQ(Rows(*db, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid;"),
            kStoredSchema);
  Close();

  struct stat st {};
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // From outside: the sqlcipher command line reads it with the key only.
  ASSERT_EQ(0, access(qdb::testing::kSqlcipherPath, X_OK)) << "needs the sqlcipher package";
  EXPECT_EQ(RunSqlcipher(path_, std::string("PRAGMA key = '") + kKey +
                                    "';\nSELECT serial, id, msg_body FROM msglog;"),
            "1|bob@x|hello\n2|bob@x|again\n");
  EXPECT_NE(RunSqlcipher(path_, "SELECT count(*) FROM msglog;").find("not a database"),
            std::string::npos);
  EXPECT_NE(RunSqlcipher(path_, "PRAGMA key = 'wrong';\nSELECT count(*) FROM msglog;")
                .find("not a database"),
            std::string::npos);
  // Nor does our own open succeed with another key.
  MsgLogService* wrong = new MsgLogService();
  EXPECT_FALSE(wrong->OpenFile(path_, "another-key"));
  MsgLog log = Row("x", 1, "y", 1);
  EXPECT_EQ(SQLITE_MISUSE, wrong->InsertMsgLog(log));
  wrong->OnUninit();
  wrong->Release();
}

TEST_F(MsgLogTest, AnEmptyKeyNeverWritesTheHistoryInClear) {
  MsgLogService* service = new MsgLogService();
  EXPECT_FALSE(service->OpenFile(path_, ""));
  MsgLog log = Row("bob@x", kMsgTypeChat, "secret", 1);
  EXPECT_EQ(SQLITE_MISUSE, service->InsertMsgLog(log));
  EXPECT_EQ(log.serial, 0);
  EXPECT_NE(0, access(path_.c_str(), F_OK));
  service->OnUninit();
  service->Release();
}

// Opened by the core after login: the data folder and the user key of
// service 22 (fetched over the fake link).
class MsgLogLoginTest : public FakeLinkVelaTest {
 protected:
  // a@b's data folder |dir|; with |key_fetched| the user key fetched from
  // service 22, as the login does.
  UConfService* LogIn(const zem_test::TempDir& dir, bool key_fetched) {
    vela_->SetUser("a@b");
    vela_->SetDataDir(dir.path().c_str());
    auto* uconf = new UConfService();
    EXPECT_TRUE(vela_->RegisterService(uconf));
    if (key_fetched) FetchUserKey(uconf);
    return uconf;
  }
  void FetchUserKey(UConfService* uconf) {
    vela_->InitLink("a@b");
    SyncUConfDataResponse reply;
    reply.user_id_ = "a@b";
    reply.config_.SetString(kUConfUserKeyTag, "the-user-key");
    link_->SetReply(kServiceUConf, kUConfCmdGet, zem_test::Marshal(reply));
    bool fetched = false;
    RunOnCore([&] { fetched = uconf->FetchUserKey(); });
    EXPECT_TRUE(fetched);
  }
};

TEST_F(MsgLogLoginTest, OpensWithTheUserKeyInTheDataFolder) {
  zem_test::TempDir dir;
  UConfService* uconf = LogIn(dir, false);

  // No key yet: the history stays closed and no file is made.
  EXPECT_FALSE(vela_->RegisterService(new MsgLogService()));
  EXPECT_NE(0, access(dir.File("msg.db").c_str(), F_OK));
  vela_->UnregisterService(vela_->GetService(kServiceMsgLog));

  ASSERT_NO_FATAL_FAILURE(FetchUserKey(uconf));

  EXPECT_TRUE(vela_->RegisterService(new MsgLogService()));
  auto* history = vela_->GetService<IMsgLogService>();
  ASSERT_NE(history, nullptr);
  MsgLog log = Row("bob@x", kMsgTypeChat, "hi", 1);
  EXPECT_EQ(SQLITE_OK, history->InsertMsgLog(log));
  EXPECT_EQ(RunSqlcipher(dir.File("msg.db"), "PRAGMA key = 'the-user-key';\n"
                                             "SELECT msg_body FROM msglog;"),
            "hi\n");
}

// Ten rows of four conversations, then every operation.
class MsgLogSeededTest : public MsgLogTest {
 protected:
  void SetUp() override {
    MsgLogTest::SetUp();
    Open();
    Seed();
  }
  void Seed() {
    const MsgLog rows[] = {
        Row("bob", 1, "hi bob", T(1)),                         // 1
        Row("bob", 1, "second", T(2), 0),                      // 2
        Row("bob", 1, "third [pic]abc[/pic]", T(3), 0),        // 3
        Row("team1", 3, "team hello", T(4), 0),                // 4
        Row("bob", 1, "report.pdf", T(5), 1, kMsgSubtypeFile), // 5
        Row("system", 4, "notice", T(6), 0),                   // 6
        Row("carol", 1, "yo", T(7), 0),                        // 7
        Row("bob", 3, "bob team row", T(8), 0),                // 8
        Row("carol", 1, "pic.png", T(9), 1, kMsgSubtypeFile),  // 9
        Row("bob", 1, "gone", T(10), 0),                       // 10, deleted
    };
    // (bob, 3) is refused by node's key on id: the row is stored all the
    // same and the insert reports the node's error, as it always did.
    const int results[] = {0, 101, 101, 0, 101, 0, 0, SQLITE_CONSTRAINT, 101, 101};
    for (size_t i = 0; i < std::size(rows); ++i) {
      MsgLog log = rows[i];
      if (i == 9) log.deleted = 1;
      EXPECT_EQ(results[i], service_->InsertMsgLog(log)) << i;
      EXPECT_EQ(log.serial, static_cast<int64_t>(i + 1));
    }
  }
  static int64_t T(int n) { return 13400000000000000LL + n * 1000000LL; }
};

TEST_F(MsgLogSeededTest, RowsAsStored) {
  auto db = Raw();
  EXPECT_EQ(Rows(*db, "SELECT * FROM msglog WHERE serial=5;"),
            std::vector<std::string>{
                "5|bob|1|bob|From bob|report.pdf||13400000005000000|1|||2||1|0"});
  EXPECT_EQ(Rows(*db, "SELECT id, msg_type FROM node ORDER BY rowid;"),
            (std::vector<std::string>{"bob|1", "team1|3", "system|4", "carol|1"}));
}

TEST_F(MsgLogSeededTest, Reads) {
  MsgLogService& s = *service_;
  // Counts, with and without the type filter; deleted rows never count.
  EXPECT_EQ(s.GetMsgCount("bob", 0), 5u);
  EXPECT_EQ(s.GetMsgCount("bob", 1), 4u);
  EXPECT_EQ(s.GetMsgCount("bob", 3), 1u);
  EXPECT_EQ(s.GetUnreadMsgCount("bob", 0), 3u);
  EXPECT_EQ(s.GetUnreadMsgCount("bob", 1), 2u);
  EXPECT_EQ(s.GetReadMsgCount("bob", 0), 2u);
  EXPECT_EQ(s.GetReadMsgCount("nobody", 0), 0u);
  EXPECT_EQ(s.GetAllUnreadMsgCount(true), 6u);
  EXPECT_EQ(s.GetAllUnreadMsgCount(false), 5u);

  struct Page {
    const char* name;
    std::function<uint32_t(std::vector<MsgLog>&)> run;
    std::vector<int64_t> serials;
  } pages[] = {
      {"asc", [&](auto& v) { return s.GetMsgs("bob", 0, 2, 1, v); }, {2, 3}},
      {"asc typed", [&](auto& v) { return s.GetMsgs("bob", 1, 10, 0, v); }, {1, 2, 3, 5}},
      {"asc past the end", [&](auto& v) { return s.GetMsgs("bob", 1, 10, 4, v); }, {}},
      {"desc", [&](auto& v) { return s.GetMsgsDesc("bob", 0, 2, 0, v); }, {8, 5}},
      {"desc typed", [&](auto& v) { return s.GetMsgsDesc("bob", 1, 10, 1, v); }, {3, 2, 1}},
      {"files", [&](auto& v) { return s.GetFileMsgsDesc("bob", 10, 0, v); }, {5}},
      {"files carol", [&](auto& v) { return s.GetFileMsgsDesc("carol", 10, 0, v); }, {9}},
      {"unread", [&](auto& v) { return s.GetUnreadMsgs("bob", 0, v); }, {2, 3, 8}},
      {"unread typed", [&](auto& v) { return s.GetUnreadMsgs("bob", 1, v); }, {2, 3}},
      {"unread desc", [&](auto& v) { return s.GetUnreadMsgsDesc("bob", 0, v); }, {8, 3, 2}},
      // Serial ranges: both ends inclusive, deleted rows (10) skipped, the
      // limit counted from the oldest.
      {"range", [&](auto& v) { return s.GetMsgsBySerialRange("bob", 0, 2, 10, 10, v); },
       {2, 3, 5, 8}},
      {"range typed", [&](auto& v) { return s.GetMsgsBySerialRange("bob", 1, 1, 5, 10, v); },
       {1, 2, 3, 5}},
      {"range limited", [&](auto& v) { return s.GetMsgsBySerialRange("bob", 0, 1, 8, 2, v); },
       {1, 2}},
      {"range empty", [&](auto& v) { return s.GetMsgsBySerialRange("bob", 0, 6, 7, 10, v); }, {}},
      {"range reversed", [&](auto& v) { return s.GetMsgsBySerialRange("bob", 0, 8, 1, 10, v); },
       {}},
      // Unread slices: newest first below the bound.
      {"unread before", [&](auto& v) { return s.GetUnreadMsgsBefore("bob", 0, INT64_MAX, 2, v); },
       {8, 3}},
      {"unread next slice", [&](auto& v) { return s.GetUnreadMsgsBefore("bob", 0, 3, 2, v); },
       {2}},
      {"unread before typed", [&](auto& v) { return s.GetUnreadMsgsBefore("bob", 1, 100, 5, v); },
       {3, 2}},
      {"unread no limit", [&](auto& v) { return s.GetUnreadMsgsBefore("bob", 0, 100, 0, v); }, {}},
      // The conversation view's heads: newest first below the bound.
      {"heads", [&](auto& v) { return s.GetMsgHeadsBefore("bob", 0, INT64_MAX, 3, false, 9, v); },
       {8, 5, 3}},
      {"heads typed below",
       [&](auto& v) { return s.GetMsgHeadsBefore("bob", 1, 5, 9, false, 9, v); }, {3, 2, 1}},
      {"unread heads", [&](auto& v) { return s.GetMsgHeadsBefore("bob", 0, 8, 9, true, 9, v); },
       {3, 2}},
      {"heads no limit",
       [&](auto& v) { return s.GetMsgHeadsBefore("bob", 0, 100, 0, false, 9, v); }, {}},
  };
  for (const Page& p : pages) {
    std::vector<MsgLog> logs;
    EXPECT_EQ(p.run(logs), p.serials.size()) << p.name;
    EXPECT_EQ(Serials(logs), p.serials) << p.name;
  }
  // Appended, not replaced; the file page clears first.
  std::vector<MsgLog> logs(1);
  EXPECT_EQ(s.GetMsgs("carol", 0, 10, 0, logs), 3u);
  EXPECT_EQ(s.GetFileMsgsDesc("carol", 10, 0, logs), 1u);

  MsgLog last;
  EXPECT_TRUE(s.GetLastMsg("bob", 0, last));
  EXPECT_EQ(last.serial, 8);
  EXPECT_TRUE(s.GetLastMsg("bob", 1, last));
  EXPECT_EQ(last.serial, 5);
  EXPECT_EQ(last, ([] {
              MsgLog l = Row("bob", 1, "report.pdf", T(5), 1, kMsgSubtypeFile);
              l.serial = 5;
              return l;
            })());
  MsgLog none;
  EXPECT_FALSE(s.GetLastMsg("nobody", 0, none));
  EXPECT_EQ(none, MsgLog());
  EXPECT_TRUE(s.GetMsgBySerial(3, none));
  EXPECT_EQ(none.msg_body, "third [pic]abc[/pic]");
  MsgLog deleted;
  EXPECT_FALSE(s.GetMsgBySerial(10, deleted));
  EXPECT_EQ(deleted, MsgLog());
  // A head is the row with its body's first bytes, also inside a character
  // ("\xe4\xbd\xa0\xe5\xa5\xbd": two of three bytes each).
  MsgLog wide = Row("dave", 1, "\xe4\xbd\xa0\xe5\xa5\xbd", T(11), 0);
  wide.msg_param = "\xe4\xbd\xa0\xe5\xa5\xbd";  // a notice's title is kept there
  ASSERT_EQ(0, s.InsertMsgLog(wide));
  // A msg_param's head alike.
  for (const auto& [bytes, head] : std::vector<std::pair<size_t, std::string>>{
           {4, "\xe4\xbd\xa0\xe5"}, {6, wide.msg_param}, {100, wide.msg_param}, {0, ""}}) {
    std::string param = "old";
    EXPECT_TRUE(s.GetMsgParamHead(wide.serial, bytes, param));
    EXPECT_EQ(head, param) << bytes;
  }
  std::string untouched = "old";
  EXPECT_FALSE(s.GetMsgParamHead(10, 4, untouched));  // deleted
  EXPECT_FALSE(s.GetMsgParamHead(987654, 4, untouched));
  EXPECT_EQ("old", untouched);
  const struct {
    int64_t serial;
    size_t bytes;
    const char* head;
  } heads[] = {{3, 8, "third [p"},
               {3, 20, "third [pic]abc[/pic]"},
               {3, 200, "third [pic]abc[/pic]"},
               {3, 0, ""},
               {wide.serial, 4, "\xe4\xbd\xa0\xe5"},
               {wide.serial, 6, "\xe4\xbd\xa0\xe5\xa5\xbd"}};
  for (const auto& h : heads) {
    MsgLog whole;
    ASSERT_TRUE(s.GetMsgBySerial(h.serial, whole));
    std::vector<MsgLog> read;
    ASSERT_EQ(1u, s.GetMsgHeadsBefore(whole.id, 1, h.serial + 1, 1, false, h.bytes, read));
    EXPECT_EQ(h.head, read[0].msg_body) << h.serial << " " << h.bytes;
    read[0].msg_body = whole.msg_body;
    EXPECT_EQ(whole, read[0]) << h.serial << " " << h.bytes;
  }
  ASSERT_EQ(SQLITE_OK, s.DeleteMsg(wide.serial));

  std::vector<std::string> ids;
  EXPECT_EQ(s.GetAllUnreadMsgs(ids, true), 5u);
  EXPECT_EQ(ids, (std::vector<std::string>{"bob", "team1", "system", "carol", "bob"}));
  EXPECT_EQ(s.GetAllUnreadMsgs(ids, false), 4u);
  EXPECT_EQ(ids, (std::vector<std::string>{"bob", "team1", "carol", "bob"}));

  // bob's newest row (10) is deleted, team1's and system's are not chats.
  std::vector<MsgLogContact> contacts;
  EXPECT_EQ(s.GetRecentContacts(contacts), 1u);
  EXPECT_EQ(contacts, (std::vector<MsgLogContact>{{"carol", T(9)}}));
  EXPECT_EQ(s.GetFileTransContacts(contacts), 2u);
  EXPECT_EQ(contacts, (std::vector<MsgLogContact>{{"bob", T(5)}, {"carol", T(9)}}));

  // Rows newer than a serial, per conversation and type; bob's one-to-one
  // rows are 1, 2, 3 and 5 (10 is deleted).
  const struct {
    const char* id;
    uint32_t type;
    int64_t serial;
    uint32_t newer;
  } after[] = {{"bob", 1, 0, 4},  {"bob", 1, 1, 3},     {"bob", 1, 3, 1},  {"bob", 1, 4, 1},
               {"bob", 1, 5, 0},  {"bob", 1, 1000, 0},  {"bob", 3, 0, 1},  {"bob", 3, 8, 0},
               {"bob", 0, 0, 0},  {"nobody", 1, 0, 0},  {"carol", 1, 6, 2}};
  for (const auto& c : after)
    EXPECT_EQ(s.GetMsgCountAfter(c.id, c.type, c.serial), c.newer)
        << c.id << " " << c.type << " " << c.serial;

  std::vector<std::pair<int64_t, int64_t>> times;
  EXPECT_EQ(s.GetMsgTimes("bob", 1, false, times), 4u);
  EXPECT_EQ(times, (std::vector<std::pair<int64_t, int64_t>>{
                       {1, T(1)}, {2, T(2)}, {3, T(3)}, {5, T(5)}}));
  EXPECT_EQ(s.GetMsgTimes("bob", 1, true, times), 1u);
  EXPECT_EQ(times, (std::vector<std::pair<int64_t, int64_t>>{{5, T(5)}}));
}

// Marking a conversation read writes its unread rows only: the rows already
// read are left as they are (each sent message marks its conversation read).
TEST_F(MsgLogSeededTest, MarkingReadWritesOnlyTheUnreadRows) {
  MsgLogService& s = *service_;
  auto db = Raw();
  ASSERT_EQ(SQLITE_OK, db->Exec("CREATE TABLE tally(rows INTEGER); INSERT INTO tally VALUES(0);"
                                "CREATE TRIGGER count_writes AFTER UPDATE ON msglog "
                                "BEGIN UPDATE tally SET rows = rows + 1; END;"));
  auto written = [&] {
    const std::vector<std::string> rows = Rows(*db, "SELECT rows FROM tally;");
    EXPECT_EQ(SQLITE_OK, db->Exec("UPDATE tally SET rows = 0;"));
    return rows;
  };
  const struct {
    const char* id;
    uint32_t type;
    const char* rows;
  } cases[] = {
      {"bob", 1, "3"},     // rows 2, 3 and the deleted 10; not 1 or 5
      {"bob", 1, "0"},     // nothing left unread
      {"bob", 0, "1"},     // the team row 8
      {"carol", 0, "1"},   // row 7
      {"nobody", 0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLITE_OK, s.SetMsgsReadById(c.id, c.type)) << c.id << " " << c.type;
    EXPECT_EQ(std::vector<std::string>{c.rows}, written()) << c.id << " " << c.type;
    EXPECT_EQ(0u, s.GetUnreadMsgCount(c.id, c.type)) << c.id << " " << c.type;
  }
  EXPECT_EQ(Rows(*db, "SELECT serial, readed FROM msglog ORDER BY serial;"),
            (std::vector<std::string>{"1|1", "2|1", "3|1", "4|0", "5|1", "6|0", "7|1", "8|1",
                                      "9|1", "10|1"}));
}

TEST_F(MsgLogSeededTest, Writes) {
  MsgLogService& s = *service_;
  auto db = Raw();
  auto state = [&] { return Rows(*db, "SELECT serial, readed, deleted FROM msglog ORDER BY serial;"); };

  EXPECT_EQ(SQLITE_OK, s.SetMsgRead(2));
  EXPECT_EQ(SQLITE_OK, s.SetMsgsReadById("bob", 3));
  EXPECT_EQ(SQLITE_OK, s.UpdateMsgParam(3, "done,1"));
  EXPECT_EQ(-1, s.UpdateMsgParam(0, "x"));
  EXPECT_EQ(SQLITE_OK, s.DeleteMsgsById("bob", 1, 1));  // read rows 1, 2 and 5
  EXPECT_EQ(SQLITE_OK, s.DeleteMsg(4));
  EXPECT_EQ(state(), (std::vector<std::string>{"1|1|1", "2|1|1", "3|0|0", "4|0|1", "5|1|1",
                                               "6|0|0", "7|0|0", "8|1|0", "9|1|0", "10|0|1"}));
  EXPECT_EQ(Rows(*db, "SELECT msg_param FROM msglog WHERE serial=3;"),
            std::vector<std::string>{"done,1"});
  EXPECT_EQ(SQLITE_OK, s.DeleteMsgsById("bob", 1, 2));   // unread row 3
  EXPECT_EQ(SQLITE_OK, s.DeleteMsgsById("carol", 0, 0));  // all of carol
  EXPECT_EQ(s.GetMsgCount("bob", 0), 1u);
  EXPECT_EQ(s.GetMsgCount("carol", 0), 0u);
  EXPECT_EQ(SQLITE_OK, s.SetAllMsgsRead());
  EXPECT_EQ(s.GetAllUnreadMsgCount(true), 0u);
  EXPECT_EQ(state(), (std::vector<std::string>{"1|1|1", "2|1|1", "3|1|1", "4|1|1", "5|1|1",
                                               "6|1|0", "7|1|1", "8|1|0", "9|1|1", "10|1|1"}));

  MsgLog changed = Row("bob", 3, "edited", T(20), 0);
  changed.serial = 8;
  changed.msg_param = "p";
  EXPECT_EQ(SQLITE_DONE, s.ReplaceMsgLog(changed));
  MsgLog read_back;
  EXPECT_TRUE(s.GetMsgBySerial(8, read_back));
  EXPECT_EQ(read_back, changed);
  changed.serial = 0;
  EXPECT_EQ(-1, s.ReplaceMsgLog(changed));
  // A replaced body is what the search sees.
  MsgLogMap contacts, teams;
  s.SearchMsgs("edited", 0, contacts, teams);
  EXPECT_EQ(Serials(teams), (std::map<std::string, std::vector<int64_t>>{{"bob", {8}}}));
}

// The unread counts are answered from memory: after every kind of write
// they equal the file's, counted here by hand, whether the conversations
// were counted before the write or first after it.
TEST_F(MsgLogSeededTest, UnreadCountsFollowEveryWrite) {
  auto edited = [](int64_t serial, const char* id, uint32_t type, uint8_t readed) {
    MsgLog log = Row(id, type, "edited", T(40), readed);
    log.serial = serial;
    return log;
  };
  struct Step {
    const char* name;
    std::function<int(MsgLogService&)> run;
    int result;
  };
  const std::vector<Step> steps = {
      {"unread into a counted conversation",
       [](auto& s) { MsgLog l = Row("bob", 1, "new", T(11), 0); return s.InsertMsgLog(l); }, 101},
      {"unread into a new conversation",
       [](auto& s) { MsgLog l = Row("dave", 1, "new", T(12), 0); return s.InsertMsgLog(l); }, 0},
      {"a read row", [](auto& s) { MsgLog l = Row("carol", 1, "r", T(13)); return s.InsertMsgLog(l); },
       101},
      {"an unread row stored deleted",
       [](auto& s) {
         MsgLog l = Row("dave", 1, "gone", T(14), 0);
         l.deleted = 1;
         return s.InsertMsgLog(l);
       },
       101},
      {"one read", [](auto& s) { return s.SetMsgRead(2); }, 0},
      {"the same read again", [](auto& s) { return s.SetMsgRead(2); }, 0},
      {"a serial that names nothing read", [](auto& s) { return s.SetMsgRead(999); }, 0},
      {"one deleted", [](auto& s) { return s.DeleteMsg(3); }, 0},
      {"a deleted unread row deleted again", [](auto& s) { return s.DeleteMsg(10); }, 0},
      {"parameters only", [](auto& s) { return s.UpdateMsgParam(6, "p"); }, 0},
      {"read by id and type", [](auto& s) { return s.SetMsgsReadById("bob", 3); }, 0},
      {"only read rows deleted", [](auto& s) { return s.DeleteMsgsById("carol", 1, 1); }, 0},
      {"unread rows deleted", [](auto& s) { return s.DeleteMsgsById("dave", 0, 2); }, 0},
      {"a row moved unread to another conversation",
       [&](auto& s) { return s.ReplaceMsgLog(edited(7, "team1", 3, 0)); }, 101},
      {"a read row rewritten unread",
       [&](auto& s) { return s.ReplaceMsgLog(edited(1, "bob", 1, 0)); }, 101},
      {"an unread row rewritten read",
       [&](auto& s) { return s.ReplaceMsgLog(edited(4, "team1", 3, 1)); }, 101},
      {"a new serial written unread",
       [&](auto& s) { return s.ReplaceMsgLog(edited(50, "erin", 1, 0)); }, 101},
      {"read by id, any type", [](auto& s) { return s.SetMsgsReadById("bob", 0); }, 0},
      {"every row of every type deleted",
       [](auto& s) { return s.DeleteMsgsById("team1", 0, 0); }, 0},
      {"all read", [](auto& s) { return s.SetAllMsgsRead(); }, 0},
      {"unread after all read",
       [](auto& s) { MsgLog l = Row("system", 4, "n", T(60), 0); return s.InsertMsgLog(l); }, 101},
  };
  const char* const ids[] = {"bob", "carol", "dave", "erin", "system", "team1", "nobody"};
  auto check = [&](const std::string& after) {
    auto db = Raw();
    for (const char* id : ids) {
      for (uint32_t type : {0u, 1u, 3u, 4u}) {
        std::string sql = std::string("SELECT count(*) FROM msglog WHERE id='") + id +
                          "' AND readed=0 AND deleted=0";
        if (type) sql += " AND msg_type=" + std::to_string(type);
        EXPECT_EQ(std::to_string(service_->GetUnreadMsgCount(id, type)), Rows(*db, sql + ";")[0])
            << id << " type " << type << " after " << after;
      }
    }
  };
  for (bool counted_between : {true, false}) {
    SCOPED_TRACE(counted_between ? "counted after each write" : "counted at the end");
    if (!counted_between) {
      Close();
      ASSERT_EQ(0, unlink(path_.c_str()));
      Open();
      Seed();
    }
    check("seeding");
    for (const Step& step : steps) {
      EXPECT_EQ(step.result, step.run(*service_)) << step.name;
      if (counted_between) check(step.name);
    }
    check("every step");
  }
}

// Rows with their read flags, as text (" 3r 7u").
std::string Flags(const std::vector<MsgLog>& logs) {
  std::string out;
  for (const MsgLog& l : logs) out += " " + std::to_string(l.serial) + (l.readed ? "r" : "u");
  return out;
}

// The conversation view's rows as the app reads them (bodies of up to 3
// bytes), as text: those GetMsgHeadsBefore gives with |aside| (each row
// with a longer body by its first columns only, from the start of its
// record and the indexes), then, after "|", those rows as GetMsgHeadsAside
// reads them on the view's worker.
std::string ViewRows(MsgLogService& s, const std::string& id, uint32_t type, bool unread_only) {
  std::vector<MsgLog> heads, aside_rows;
  std::vector<int64_t> aside;
  s.GetMsgHeadsBefore(id, type, INT64_MAX, 20, unread_only, 3, heads, &aside);
  s.GetMsgHeadsAside(aside, 3, aside_rows);
  return Flags(heads) + " |" + Flags(aside_rows);
}

// Everything the service answers about the read state of the seeded
// conversations, as text: what it answers while marks wait to be written
// (the counts, the rows with their flags, also as the conversation view
// reads them), and with |waiting_too| what waits for them (the unread
// lists, the read and all-unread counts) or may (the view's unread rows of
// any type beside a mark of one type).
std::string ReadStateAnswers(MsgLogService& s, bool waiting_too) {
  std::string out;
  for (const char* id : {"bob", "carol", "team1", "system"}) {
    for (uint32_t type : {0u, 1u, 3u}) {
      std::vector<MsgLog> page, heads;
      s.GetMsgsDesc(id, type, 20, 0, page);
      s.GetMsgHeadsBefore(id, type, INT64_MAX, 20, false, 3, heads);
      out += std::string(id) + "/" + std::to_string(type) + ": " +
             std::to_string(s.GetUnreadMsgCount(id, type)) + " unread," + Flags(page) + "," +
             Flags(heads) + "," + ViewRows(s, id, type, false) + "\n";
      if (!waiting_too) continue;
      std::vector<MsgLog> unread, before, unread_heads;
      s.GetUnreadMsgs(id, type, unread);
      s.GetUnreadMsgsBefore(id, type, INT64_MAX, 20, before);
      s.GetMsgHeadsBefore(id, type, INT64_MAX, 20, true, 3, unread_heads);
      out += "  " + std::to_string(s.GetReadMsgCount(id, type)) + " read," + Flags(unread) + "," +
             Flags(before) + "," + Flags(unread_heads) + "," + ViewRows(s, id, type, true) + "\n";
    }
  }
  for (int64_t serial = 1; serial <= 12; ++serial) {
    MsgLog log;
    out += s.GetMsgBySerial(serial, log) ? (log.readed ? "r" : "u") : "-";
  }
  if (waiting_too) {
    std::vector<std::string> ids;
    s.GetAllUnreadMsgs(ids, true);
    out += "\nall " + std::to_string(s.GetAllUnreadMsgCount(true));
    for (const std::string& id : ids) out += " " + id;
  }
  return out;
}

// Holds a hook of the service's threads while armed: the thread that calls
// Hook() waits there until Arm(false).
struct HookGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false, held = false;
  void Hook() {
    std::unique_lock<std::mutex> lock(mutex);
    held = armed;
    changed.notify_all();
    changed.wait(lock, [this] { return !armed; });
    held = false;
  }
  void Arm(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    armed = on;
    changed.notify_all();
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return held; });
  }
};

// Marks left to the writer thread answer as marks written at once, on a
// twin of the seeded file marked with SetMsgsReadById (SetMsgRead for a
// mark of one row, and for each row a mark up to a serial covers): while
// the writer is held (the counts, the rows' flags, a conversation counted
// first then, an unread list asked then, which waits for the mark or reads
// above the rows it covers), as it is written (the writer let go, its
// commit beside the reads), and in the file, also for a mark still waiting
// when the history closes. A row stored after a mark stays unread, and so
// does one after the serial a mark ends at.
TEST_F(MsgLogSeededTest, MarksInTheBackgroundAnswerAsMarksWrittenAtOnce) {
  auto gate = std::make_shared<HookGate>();
  // Whatever fails, the writer is let go before the history closes.
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  const std::string twin_path = dir_.File("twin.db");
  MsgLogService* twin = nullptr;
  std::shared_ptr<void> close_twin(nullptr, [&twin](void*) {
    if (twin) twin->OnUninit(), twin->Release();
  });
  {
    twin = new MsgLogService();
    ASSERT_TRUE(twin->OpenFile(twin_path, kKey, false));
    std::swap(service_, twin);
    Seed();
    std::swap(service_, twin);
  }
  // Both opened again: no conversation counted yet.
  Open();
  twin->OnUninit();
  ASSERT_TRUE(twin->OpenFile(twin_path, kKey, false));
  MsgLogService& s = *service_;
  s.SetMarkHookForTesting([gate] { gate->Hook(); });

  const struct {
    const char* id;
    uint32_t type;
    bool store_after;  // an unread row of the conversation stored after the mark
    int64_t row = 0;   // a mark of this row alone (SetMsgReadInBackground)
    // A mark of the rows up to this one (SetMsgsReadUpToInBackground), with
    // an unread row of the conversation stored just before it.
    int64_t up_to = 0;
  } marks[] = {
      {"bob", 1, false, 2},     // one row of a conversation counted before the mark
      {"system", 4, false, 6},  // one row of a conversation not counted
      {"carol", 0, false},  // counted first while the mark waits
      {"bob", 1, true},     // counted before the mark
      {"bob", 0, true},     // stores row 12
      {"bob", 0, false, 0, 12},  // up to row 12, not row 13 stored before it
      {"team1", 3, false},
  };
  int64_t time = 100;
  for (const auto& m : marks) {
    SCOPED_TRACE(std::string(m.id) + " " + std::to_string(m.type));
    if (std::string(m.id) == "bob")
      EXPECT_EQ(s.GetUnreadMsgCount("bob", 0), twin->GetUnreadMsgCount("bob", 0));
    if (m.up_to) {
      for (MsgLogService* history : {twin, service_}) {
        MsgLog earlier = Row(m.id, 1, "earlier", MsgLogSeededTest::T(static_cast<int>(time)), 0);
        EXPECT_EQ(101, history->InsertMsgLog(earlier));
      }
      ++time;
    }
    gate->Arm(true);
    if (m.row) {
      EXPECT_EQ(SQLITE_OK, twin->SetMsgRead(m.row));
      EXPECT_EQ(SQLITE_OK, s.SetMsgReadInBackground(m.row));
    } else if (m.up_to) {
      std::vector<MsgLog> unread;
      twin->GetUnreadMsgs(m.id, m.type, unread);
      for (const MsgLog& log : unread)
        if (log.serial <= m.up_to) EXPECT_EQ(SQLITE_OK, twin->SetMsgRead(log.serial));
      EXPECT_EQ(SQLITE_OK, s.SetMsgsReadUpToInBackground(m.id, m.type, m.up_to));
    } else {
      EXPECT_EQ(SQLITE_OK, twin->SetMsgsReadById(m.id, m.type));
      EXPECT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground(m.id, m.type));
    }
    ASSERT_TRUE(gate->WaitUntilHeld());
    if (m.store_after) {
      for (MsgLogService* history : {twin, service_}) {
        MsgLog later = Row(m.id, 1, "later", MsgLogSeededTest::T(static_cast<int>(time)), 0);
        EXPECT_EQ(101, history->InsertMsgLog(later));
      }
      ++time;
    }
    EXPECT_EQ(ReadStateAnswers(*twin, false), ReadStateAnswers(s, false));
    // An unread list asked now waits for the mark, or reads above the rows
    // it covers (a mark of the whole conversation).
    auto unread = std::async(std::launch::async, [&] {
      std::vector<MsgLog> logs;
      s.GetUnreadMsgsBefore(m.id, 0, INT64_MAX, 20, logs);
      return Serials(logs);
    });
    gate->Arm(false);
    std::vector<MsgLog> want;
    twin->GetUnreadMsgsBefore(m.id, 0, INT64_MAX, 20, want);
    EXPECT_EQ(Serials(want), unread.get());
    EXPECT_EQ(ReadStateAnswers(*twin, true), ReadStateAnswers(s, true));
  }

  // A mark still waiting when the history closes is written by the close.
  gate->Arm(true);
  EXPECT_EQ(SQLITE_OK, twin->SetMsgsReadById("bob", 0));
  EXPECT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 0));
  ASSERT_TRUE(gate->WaitUntilHeld());
  // An unread list waiting for the mark gives up once the close has begun;
  // only then is the writer let go (and finds the history closing).
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<MsgLog> logs;
    s.GetUnreadMsgsBefore("bob", 0, INT64_MAX, 20, logs);
  });
  auto closed = std::async(std::launch::async, [this] { Close(); });
  waiting.get();
  gate->Arm(false);
  closed.get();
  twin->OnUninit();
  const char* state = "SELECT serial, id, msg_type, readed, deleted FROM msglog ORDER BY serial;";
  const std::vector<std::string> file = Rows(*Raw(), state);
  path_ = twin_path;
  EXPECT_EQ(Rows(*Raw(), state), file);
  EXPECT_EQ(SQLITE_MISUSE, twin->SetMsgsReadByIdInBackground("bob", 0));
  EXPECT_EQ(SQLITE_MISUSE, twin->SetMsgReadInBackground(7));
}

// Until |done|, at most |seconds|; whether it came.
bool Within(int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The writer thread's marks' transaction, held open before its commit: a
// message stored meanwhile waits for it without holding the history (in
// SQLite it would meet the marks' transaction and hold every read behind
// it until SQLite gave up on it), so reads on another thread are answered
// meanwhile (the marked rows read, the counts, another conversation's
// unread list), while the file still holds the rows unread; the message
// is stored after the marks, and its row stays unread.
TEST_F(MsgLogSeededTest, ReadsGoOnWhileTheMarksAreWritten) {
  auto gate = std::make_shared<HookGate>();
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  MsgLogService& s = *service_;
  s.SetMarkWriteHookForTesting([gate] { gate->Hook(); });
  const char* bob = "SELECT serial, readed FROM msglog WHERE id='bob' AND msg_type=1 AND deleted=0 "
                    "ORDER BY serial;";
  gate->Arm(true);
  ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
  ASSERT_TRUE(gate->WaitUntilHeld());

  auto insert = std::async(std::launch::async, [&s] {
    MsgLog later = Row("bob", 1, "later", T(11), 0);
    return std::make_pair(s.InsertMsgLog(later), later.serial);
  });
  // Waiting for the marks, or (wrongly) done already.
  ASSERT_TRUE(Within(30, [&] {
    return s.WaitingWritesForTesting() == 1 ||
           insert.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  auto reads = std::async(std::launch::async, [&s] {
    std::string out;
    std::vector<MsgLog> logs;
    s.GetMsgs("bob", 1, 10, 0, logs);
    s.GetMsgsDesc("carol", 0, 10, 0, logs);
    s.GetUnreadMsgsBefore("carol", 0, INT64_MAX, 20, logs);
    for (const MsgLog& log : logs) out += std::to_string(log.serial) + ":" + std::to_string(log.readed) + " ";
    out += "counts " + std::to_string(s.GetUnreadMsgCount("bob", 1)) + " " +
           std::to_string(s.GetUnreadMsgCount("carol", 1));
    return out;
  });
  const bool answered = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the reads waited for the marks' transaction";
  EXPECT_EQ(insert.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the message was not stored after the marks";
  EXPECT_EQ(Rows(*Raw(), bob), (std::vector<std::string>{"1|1", "2|0", "3|0", "5|1"}));
  gate->Arm(false);
  EXPECT_EQ(reads.get(), "1:1 2:1 3:1 5:1 9:1 7:0 7:0 counts 0 1");
  EXPECT_EQ(insert.get(), std::make_pair(101, int64_t{11}));
  std::vector<MsgLog> unread;
  s.GetUnreadMsgsBefore("bob", 1, INT64_MAX, 20, unread);  // waits for the mark
  EXPECT_EQ(Serials(unread), std::vector<int64_t>{11});
  EXPECT_EQ(Rows(*Raw(), bob), (std::vector<std::string>{"1|1", "2|1", "3|1", "5|1", "11|0"}));
  EXPECT_EQ(s.GetUnreadMsgCount("bob", 1), 1u);
}

// The conversation view's unread rows (GetMsgHeadsBefore's, the slices of
// GetUnreadMsgsBefore, and the rows as the app reads them, the long ones
// left aside) of a conversation whose mark waits to be written, or is
// being written, are read without waiting for it, as a conversation closed
// and opened again while the mark of a long row is written: the rows the
// mark covers are left out, the message that came just before the mark
// too (an open conversation asks a mark for each), a row stored after the
// mark is there, and so are the rows of another type and conversation;
// the same once the mark is in the file.
TEST_F(MsgLogSeededTest, TheViewsUnreadRowsDoNotWaitForTheMarks) {
  auto gate = std::make_shared<HookGate>();
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  MsgLogService& s = *service_;
  auto unread = [&s] {
    std::string out;
    const std::pair<const char*, uint32_t> conversations[] = {{"bob", 1}, {"bob", 3}, {"carol", 1}};
    for (const auto& [id, type] : conversations) {
      std::vector<MsgLog> heads, slice;
      s.GetMsgHeadsBefore(id, type, INT64_MAX, 20, true, 3, heads);
      s.GetUnreadMsgsBefore(id, type, INT64_MAX, 20, slice);
      out += std::string(id) + "/" + std::to_string(type) + ":" + Flags(heads) + "," + Flags(slice) +
             "," + ViewRows(s, id, type, true) + ";";
    }
    return out;
  };
  const struct {
    bool in_transaction;  // held in the marks' transaction, else before it
    bool store_before;    // a row of the conversation stored just before the mark
    bool store_after;     // a row of the conversation stored after the mark
    const char* rows;
    uint32_t read;  // the conversation's rows read once the mark is written
  } cases[] = {
      {false, false, true, "bob/1: 11u, 11u, 11u | 11u;bob/3: 8u, 8u, 8u | 8u;carol/1: 7u, 7u, 7u |;", 4},
      {true, false, false, "bob/1:,, |;bob/3: 8u, 8u, 8u | 8u;carol/1: 7u, 7u, 7u |;", 5},
      {false, true, false, "bob/1:,, |;bob/3: 8u, 8u, 8u | 8u;carol/1: 7u, 7u, 7u |;", 6},
  };
  int64_t time = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in_transaction ? "in the transaction" : "before it") +
                 (c.store_before ? ", a row just before the mark" : "") +
                 (c.store_after ? ", a row after it" : ""));
    const std::function<void()> hold = [gate] { gate->Hook(); };
    s.SetMarkHookForTesting(c.in_transaction ? nullptr : hold);
    s.SetMarkWriteHookForTesting(c.in_transaction ? hold : nullptr);
    if (c.store_before) {
      MsgLog just_before = Row("bob", 1, "just before", T(time++), 0);
      ASSERT_EQ(101, s.InsertMsgLog(just_before));
    }
    gate->Arm(true);
    ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
    ASSERT_TRUE(gate->WaitUntilHeld());
    if (c.store_after) {
      MsgLog later = Row("bob", 1, "later", T(time++), 0);
      ASSERT_EQ(101, s.InsertMsgLog(later));
    }
    auto answer = std::async(std::launch::async, unread);
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate->Arm(false);
    EXPECT_TRUE(answered) << "the reads waited for the mark";
    EXPECT_EQ(answer.get(), c.rows);
    EXPECT_EQ(s.GetReadMsgCount("bob", 1), c.read);  // the mark written
    EXPECT_EQ(unread(), c.rows);
  }
}

// The conversation view's reads with |aside| (on a file just opened, so
// its pages come from the file) read a row whose body is longer than the
// bytes asked for only as far as its first columns (its later ones lie past
// its body): it comes with its author and read state and its serial aside,
// and GetMsgHeadsAside gives it as the plain read does. Every other row
// comes as the plain read gives it, a deleted long row not at all.
TEST_F(MsgLogSeededTest, TheViewsReadsLeaveALongRowAside) {
  MsgLog long_row = Row("bob", 1, std::string(1 << 20, 'x'), T(11), 0);
  long_row.msg_font = "font";
  long_row.msg_param = "param";
  ASSERT_EQ(101, service_->InsertMsgLog(long_row));
  MsgLog gone = Row("bob", 1, std::string(1 << 20, 'y'), T(12), 0);
  ASSERT_EQ(101, service_->InsertMsgLog(gone));
  ASSERT_EQ(SQLITE_OK, service_->DeleteMsg(gone.serial));
  MsgLog after = Row("bob", 1, "after", T(13), 0);
  ASSERT_EQ(101, service_->InsertMsgLog(after));
  const struct {
    uint32_t type;
    bool unread_only;
  } reads[] = {{0, false}, {1, false}, {0, true}, {1, true}};
  for (const auto& r : reads) {
    SCOPED_TRACE(std::to_string(r.type) + (r.unread_only ? " unread" : ""));
    MsgLogService& s = *Open();
    ASSERT_TRUE(s.WaitForAddedIndexes());
    std::vector<MsgLog> heads, plain, aside_rows;
    std::vector<int64_t> aside;
    const int64_t pages = s.PagesReadForTesting();
    s.GetMsgHeadsBefore("bob", r.type, INT64_MAX, 20, r.unread_only, 9, heads, &aside);
    EXPECT_LT(s.PagesReadForTesting() - pages, 100);  // the long row alone is 1,000
    s.GetMsgHeadsBefore("bob", r.type, INT64_MAX, 20, r.unread_only, 9, plain);
    ASSERT_EQ(Serials(plain), Serials(heads));
    ASSERT_EQ(aside.size(), s.GetMsgHeadsAside(aside, 9, aside_rows));
    EXPECT_EQ(aside, Serials(aside_rows));
    EXPECT_TRUE(std::find(aside.begin(), aside.end(), long_row.serial) != aside.end());
    for (size_t i = 0; i < plain.size(); ++i) {
      const auto set_aside = std::find(aside.begin(), aside.end(), plain[i].serial);
      if (set_aside == aside.end()) {
        EXPECT_EQ(plain[i], heads[i]) << plain[i].serial;
        continue;
      }
      EXPECT_GT(plain[i].msg_body.size(), 8u) << plain[i].serial;
      EXPECT_EQ(plain[i], aside_rows[static_cast<size_t>(set_aside - aside.begin())]);
      MsgLog start;
      start.serial = plain[i].serial;
      start.id = plain[i].id;
      start.msg_type = plain[i].msg_type;
      start.msg_from_uid = plain[i].msg_from_uid;
      start.msg_from = plain[i].msg_from;
      start.readed = plain[i].readed;
      EXPECT_EQ(start, heads[i]) << plain[i].serial;
    }
  }
}

// A mark written in the background finds the conversation's unread rows
// through the unread index: walking the conversation's rows up to the
// mark's serial reads each row it passes, read or not, through its body,
// and an open conversation asks a mark for every message that comes in.
TEST_F(MsgLogSeededTest, AMarkVisitsOnlyTheUnreadRows) {
  auto db = Raw();
  for (bool typed : {false, true}) {
    std::string plan;
    for (const std::string& step : Rows(*db, std::string("EXPLAIN QUERY PLAN ") +
                                                 MsgLogService::MarkStatementForTesting(typed)))
      plan += step + "\n";
    EXPECT_NE(plan.find("USING COVERING INDEX msglogunreadindex"), std::string::npos) << plan;
  }
}

// A mark asked while every unread row of a counted conversation is covered
// by a mark waiting asks no write of its own: an open conversation asks one
// for every message that comes in, and each would take the store from the
// messages for a transaction that changes nothing.
TEST_F(MsgLogSeededTest, AMarkWithNothingLeftToMarkWritesNothing) {
  auto gate = std::make_shared<HookGate>();
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  MsgLogService& s = *service_;
  std::atomic<int> rounds{0};
  s.SetMarkHookForTesting([&rounds] { ++rounds; });
  s.SetMarkWriteHookForTesting([gate] { gate->Hook(); });
  ASSERT_EQ(s.GetUnreadMsgCount("bob", 1), 2u);
  gate->Arm(true);
  ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
  ASSERT_TRUE(gate->WaitUntilHeld());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
  gate->Arm(false);
  EXPECT_EQ(s.GetReadMsgCount("bob", 1), 4u);  // once every mark asked is written
  EXPECT_EQ(rounds.load(), 1);
  // A row stored since is marked by the next mark.
  MsgLog later = Row("bob", 1, "later", T(11), 0);
  ASSERT_EQ(101, s.InsertMsgLog(later));
  ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
  EXPECT_EQ(s.GetReadMsgCount("bob", 1), 5u);
  EXPECT_EQ(rounds.load(), 2);
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM msglog WHERE id='bob' AND msg_type=1 AND readed=0 "
                         "AND deleted=0;"),
            std::vector<std::string>{"0"});
}

// Lets a hook's callers through one by one: the n-th call waits there until
// n calls are let through (or all are).
struct TurnGate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0, let_through = 0;
  bool open = false;
  void Hook() {
    std::unique_lock<std::mutex> lock(mutex);
    const int me = ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return open || let_through >= me; });
  }
  bool WaitForArrivals(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= n; });
  }
  void LetThrough(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    let_through = n;
    changed.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// A message that waited for the marks' transaction is stored before the
// writer thread's next marks begin. A flood into an open conversation asks
// a mark for every message: marks taking the store round after round would
// keep the messages (and everyone's behind them) waiting.
TEST_F(MsgLogSeededTest, AWriteThatWaitedForTheMarksGoesBeforeTheNextMarks) {
  auto gate = std::make_shared<TurnGate>();
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Open(); });
  MsgLogService& s = *service_;
  s.SetMarkWriteHookForTesting([gate] { gate->Hook(); });
  constexpr int kRounds = 10;
  int marks = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
    ASSERT_TRUE(gate->WaitForArrivals(++marks));
    auto insert = std::async(std::launch::async, [&s, round] {
      MsgLog log = Row("bob", 1, "during the marks", T(20 + round), 0);
      return s.InsertMsgLog(log);
    });
    // A check that fails below leaves the round with the message still
    // waiting behind marks held in the gate: the gate opens before the
    // wait for the message (the future's end), or that wait never ends.
    std::shared_ptr<void> open_first(nullptr, [gate, &insert](void*) {
      if (insert.valid()) gate->Open();
    });
    ASSERT_TRUE(Within(30, [&] { return s.WaitingWritesForTesting() == 1; }));
    // The next marks are asked while the message waits (of a conversation
    // not counted, so they are written), and held in their transaction
    // when they come.
    ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("nobody" + std::to_string(round), 1));
    gate->LetThrough(marks);
    ASSERT_TRUE(gate->WaitForArrivals(++marks));
    ASSERT_EQ(insert.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the next marks went first";
    EXPECT_EQ(insert.get(), 101);
    gate->LetThrough(marks);
  }
  gate->Open();
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM msglog WHERE id='bob' AND msg_time>=" +
                             std::to_string(T(20)) + ";"),
            std::vector<std::string>{std::to_string(kRounds)});
}

// While the history is open its file has a write-ahead log beside it, as
// private as the file; closed, the file is back in SQLite's default
// rollback-journal mode, nothing beside it, and the sqlcipher tool
// reads it: also after a mark written in the background (on the writer
// thread's own connection) and with one still waiting at the close.
TEST_F(MsgLogSeededTest, TheFileIsInItsOwnModeOnceClosed) {
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(0, stat((path_ + suffix).c_str(), &st)) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  std::atomic<int> written_aside{0};
  service_->SetMarkWriteHookForTesting([&written_aside] { ++written_aside; });
  EXPECT_EQ(SQLITE_OK, service_->SetMsgsReadByIdInBackground("carol", 1));
  EXPECT_EQ(service_->GetReadMsgCount("carol", 1), 2u);  // once the mark is written
  EXPECT_EQ(written_aside.load(), 1);
  EXPECT_EQ(SQLITE_OK, service_->SetMsgsReadByIdInBackground("bob", 1));
  Close();
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(path_ + suffix)) << suffix;
  EXPECT_EQ(RunSqlcipher(path_, std::string("PRAGMA key = '") + kKey +
                                    "';\nPRAGMA journal_mode;\n"
                                    "SELECT count(*) FROM msglog WHERE readed=0 AND deleted=0;"),
            "delete\n3\n");
}

// Killed (kill -9) inside the writer thread's marks' transaction, in a
// child process of this test (this test again, told by the environment):
// the file is whole, its rows stay unread, and it opens again; closed, it
// is back in its own mode.
TEST_F(MsgLogSeededTest, AKillInsideTheMarksLeavesTheRowsUnreadAndTheFileWhole) {
  constexpr char kChildFile[] = "ZEM_MSGLOG_KILLED_FILE";
  if (const char* file = getenv(kChildFile)) {
    auto* history = new MsgLogService();
    ASSERT_TRUE(history->OpenFile(file, kKey, false));
    history->SetMarkWriteHookForTesting([] { raise(SIGKILL); });
    ASSERT_EQ(SQLITE_OK, history->SetMsgsReadByIdInBackground("bob", 1));
    std::this_thread::sleep_for(std::chrono::seconds(60));
    _exit(3);  // the hook never ran
  }
  Close();
  // The child's own fixture makes a history of its own, which the kill
  // leaves behind: in a folder of this test's, removed with it.
  const std::string child_tmp = dir_.File("child");
  ASSERT_EQ(0, mkdir(child_tmp.c_str(), 0700));
  std::vector<std::string> env =
      qbase::testing::ChildTestEnvironment(environ, {kChildFile, "TMPDIR", "TEST_TMPDIR"});
  env.push_back(std::string(kChildFile) + "=" + path_);
  env.push_back("TMPDIR=" + child_tmp);
  env.push_back("TEST_TMPDIR=" + child_tmp);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                       "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(0, spawned);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  const char* bob = "SELECT serial, readed FROM msglog WHERE id='bob' AND msg_type=1 AND deleted=0 "
                    "ORDER BY serial;";
  {
    auto db = Raw();
    EXPECT_EQ(Rows(*db, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Rows(*db, bob), (std::vector<std::string>{"1|1", "2|0", "3|0", "5|1"}));
  }
  Open();
  EXPECT_EQ(service_->GetUnreadMsgCount("bob", 1), 2u);
  Close();
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
  EXPECT_EQ(RunSqlcipher(path_, std::string("PRAGMA key = '") + kKey + "';\nPRAGMA journal_mode;"),
            "delete\n");
}

// A count of a conversation already counted is answered while another
// thread's write holds the history, with the count before that write.
TEST_F(MsgLogSeededTest, AnUnreadCountDoesNotWaitForAWriteInProgress) {
  ASSERT_EQ(service_->GetUnreadMsgCount("bob", 1), 2u);
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false, go = false;
  service_->SetWriteHookForTesting([&] {
    std::unique_lock<std::mutex> lock(mutex);
    writing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
  });
  std::thread writer([&] {
    MsgLog log = Row("bob", 1, "arriving", T(20), 0);
    EXPECT_EQ(101, service_->InsertMsgLog(log));
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return writing; }));
  }
  auto count = std::async(std::launch::async, [&] { return service_->GetUnreadMsgCount("bob", 1); });
  const bool answered = count.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
    changed.notify_all();
  }
  writer.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(count.get(), 2u);
  service_->SetWriteHookForTesting(nullptr);
  EXPECT_EQ(service_->GetUnreadMsgCount("bob", 1), 3u);
}

// A row read beside the writer (the front end's read of a message just
// announced) is answered while another thread's write holds the history,
// as the last commit left the file (the row being written is not there
// yet), also by the history's first such read (its connection is opened
// with the history, not by a read); it is the row GetMsgBySerial reads,
// none for a deleted or absent serial; and a row a mark waiting covers
// reads as read.
TEST_F(MsgLogSeededTest, ARowReadBesideTheWriterDoesNotWaitForIt) {
  MsgLogService& s = *service_;
  auto gate = std::make_shared<HookGate>();
  // Whatever fails, the writer is let go before the history closes.
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  s.SetWriteHookForTesting([gate] { gate->Hook(); });
  gate->Arm(true);
  auto writer = std::async(std::launch::async, [&s] {
    MsgLog log = Row("bob", 1, "arriving", T(20), 0);
    return s.InsertMsgLog(log);
  });
  ASSERT_TRUE(gate->WaitUntilHeld());
  auto read = std::async(std::launch::async, [&s] {
    MsgLog third, arriving;
    std::string out = s.GetMsgBySerialBeside(3, third) ? third.msg_body : "-";
    out += s.GetMsgBySerialBeside(11, arriving) ? " 11" : " -";
    return out;
  });
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  gate->Arm(false);
  EXPECT_TRUE(answered) << "the read waited for the write";
  EXPECT_EQ(read.get(), "third [pic]abc[/pic] -");
  EXPECT_EQ(writer.get(), 101);
  s.SetWriteHookForTesting(nullptr);
  MsgLog arrived;
  ASSERT_TRUE(s.GetMsgBySerialBeside(11, arrived));
  EXPECT_EQ(arrived.msg_body, "arriving");
  EXPECT_EQ(arrived.readed, 0);
  for (int64_t serial = 1; serial <= 12; ++serial) {
    MsgLog plain, beside;
    EXPECT_EQ(s.GetMsgBySerial(serial, plain), s.GetMsgBySerialBeside(serial, beside)) << serial;
    EXPECT_EQ(plain, beside) << serial;
  }

  s.SetMarkHookForTesting([gate] { gate->Hook(); });
  gate->Arm(true);
  ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
  ASSERT_TRUE(gate->WaitUntilHeld());
  MsgLog marked;
  ASSERT_TRUE(s.GetMsgBySerialBeside(11, marked));
  EXPECT_EQ(marked.readed, 1);
  EXPECT_EQ(Rows(*Raw(), "SELECT readed FROM msglog WHERE serial=11;"), std::vector<std::string>{"0"});
  gate->Arm(false);
}

// A mark asked before rows are read beside the writer, whose commit comes
// after that read's snapshot and is dropped before the read looks at the
// marks: the rows read as read all the same, a row by its serial and the
// rows of a conversation view read aside.
TEST_F(MsgLogSeededTest, ARowReadBesideAMarksCommitReadsAsMarked) {
  MsgLogService& s = *service_;
  auto gate = std::make_shared<HookGate>();
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  s.SetMarkWriteHookForTesting([gate] { gate->Hook(); });
  const struct {
    bool aside;  // GetMsgHeadsAside, else GetMsgBySerialBeside
    const char* id;
    uint32_t type;
    int64_t serial;
    const char* body;
    uint32_t read_then;  // the conversation's rows read once the mark is in
  } reads[] = {
      {false, "bob", 1, 3, "third [pic]abc[/pic]", 4},
      {true, "team1", 3, 4, "team hello", 1},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.aside ? "aside" : "by serial");
    gate->Arm(true);
    ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground(r.id, r.type));
    ASSERT_TRUE(gate->WaitUntilHeld());  // the marks' transaction before its commit
    bool first = true;
    uint32_t read_then = 0;
    s.SetBesideReadHookForTesting([&] {
      if (!std::exchange(first, false)) return;
      gate->Arm(false);
      read_then = s.GetReadMsgCount(r.id, r.type);  // once the mark is in the file
    });
    MsgLog row;
    if (r.aside) {
      std::vector<MsgLog> logs;
      s.GetMsgHeadsAside({r.serial}, 64, logs);
      if (logs.size() == 1) row = logs[0];
    } else {
      EXPECT_TRUE(s.GetMsgBySerialBeside(r.serial, row));
    }
    s.SetBesideReadHookForTesting(nullptr);
    EXPECT_EQ(read_then, r.read_then);
    EXPECT_EQ(row.msg_body, r.body);
    EXPECT_EQ(row.readed, 1);
    EXPECT_EQ(Rows(*Raw(), "SELECT readed FROM msglog WHERE serial=" + std::to_string(r.serial) + ";"),
              std::vector<std::string>{"1"});
  }
}

// Where the file cannot be put in write-ahead-log mode (another program
// reads it as the history opens: the open waits for it, then goes on
// without) a row is read beside the writer the usual way: each answer is
// GetMsgBySerial's, also for a row a mark waiting covers.
TEST_F(MsgLogSeededTest, WithoutTheWriteAheadLogARowBesideReadsAsUsual) {
  Close();
  auto other = Raw();
  ASSERT_EQ(SQLITE_OK, other->Exec("BEGIN;"));
  ASSERT_EQ(Rows(*other, "SELECT count(*) FROM msglog;"), std::vector<std::string>{"10"});
  Open(false);
  ASSERT_EQ(SQLITE_OK, other->Exec("COMMIT;"));
  other.reset();
  ASSERT_FALSE(std::filesystem::exists(path_ + "-wal")) << "the file is in write-ahead-log mode";
  MsgLogService& s = *service_;
  auto gate = std::make_shared<HookGate>();
  std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->Arm(false); });
  auto same = [&s](const std::string& stage) {
    for (int64_t serial = 1; serial <= 11; ++serial) {
      MsgLog plain, beside;
      EXPECT_EQ(s.GetMsgBySerial(serial, plain), s.GetMsgBySerialBeside(serial, beside))
          << stage << " " << serial;
      EXPECT_EQ(plain, beside) << stage << " " << serial;
    }
  };
  same("stored");
  s.SetMarkHookForTesting([gate] { gate->Hook(); });
  gate->Arm(true);
  ASSERT_EQ(SQLITE_OK, s.SetMsgsReadByIdInBackground("bob", 1));
  ASSERT_TRUE(gate->WaitUntilHeld());
  same("a mark waiting");
  MsgLog third;
  ASSERT_TRUE(s.GetMsgBySerialBeside(3, third));
  EXPECT_EQ(third.readed, 1);
  gate->Arm(false);
}

// Opened as the app opens it (OnInit at login), the history reads the
// first arriving row beside the write of the next ones without waiting for
// it: the connection of those reads is opened on the service's thread as
// the open ends, and a read asked while it opens waits for that, not for
// the write (nor opens a connection itself).
TEST_F(MsgLogLoginTest, TheFirstArrivingRowIsReadBesideAWriteInProgress) {
  zem_test::TempDir dir;
  LogIn(dir, true);
  auto opening = std::make_shared<HookGate>(), writing = std::make_shared<HookGate>();
  std::shared_ptr<void> let_go(nullptr, [=](void*) {
    opening->Arm(false);
    writing->Arm(false);
  });
  auto* history = new MsgLogService();
  history->SetReaderOpenHookForTesting([opening] { opening->Hook(); });
  history->SetWriteHookForTesting([writing] { writing->Hook(); });
  opening->Arm(true);
  ASSERT_TRUE(vela_->RegisterService(history));
  ASSERT_TRUE(opening->WaitUntilHeld());  // the file open, the reads' connection not yet

  MsgLog first = Row("bob@x", kMsgTypeChat, "first", 1, 0);
  ASSERT_EQ(SQLITE_OK, history->InsertMsgLog(first));
  writing->Arm(true);
  auto next = std::async(std::launch::async, [history] {
    MsgLog log = Row("bob@x", kMsgTypeChat, "next", 2, 0);
    return history->InsertMsgLog(log);
  });
  ASSERT_TRUE(writing->WaitUntilHeld());
  auto read = std::async(std::launch::async, [history, serial = first.serial] {
    MsgLog log;
    return history->GetMsgBySerialBeside(serial, log) ? log.msg_body : std::string("-");
  });
  opening->Arm(false);
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  writing->Arm(false);
  EXPECT_TRUE(answered) << "the read waited for the write";
  EXPECT_EQ(read.get(), "first");
  EXPECT_EQ(next.get(), 101);
}

// Counts read on one thread while another inserts and marks read: never
// more than was stored, never going back between marks, and the file's at
// the end.
TEST_F(MsgLogSeededTest, UnreadCountsWhileWritesRace) {
  constexpr int kRows = 40;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kRows; ++i) {
      MsgLog log = Row(i % 2 ? "frank" : "gina", 1, "race", T(100 + i), 0);
      service_->InsertMsgLog(log);
      if (i % 10 == 9) service_->SetMsgsReadById("gina", 1);
    }
    done = true;
  });
  uint32_t last_frank = 0;
  while (!done.load()) {
    const uint32_t frank = service_->GetUnreadMsgCount("frank", 0);
    EXPECT_GE(frank, last_frank);
    EXPECT_LE(frank, kRows / 2u);
    EXPECT_LE(service_->GetUnreadMsgCount("gina", 1), 5u);
    last_frank = frank;
  }
  writer.join();
  EXPECT_EQ(service_->GetUnreadMsgCount("frank", 0), kRows / 2u);
  EXPECT_EQ(service_->GetUnreadMsgCount("gina", 0), 0u);
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM msglog WHERE readed=0 AND deleted=0 AND id IN "
                         "('frank', 'gina');"),
            std::vector<std::string>{"20"});
}

TEST_F(MsgLogSeededTest, AFailedInsertReportsItAndKeepsSerialZero) {
  auto db = Raw();
  ASSERT_EQ(SQLITE_OK, db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON msglog "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  db.reset();
  MsgLog log = Row("dave", 1, "never stored", T(11));
  log.serial = 77;
  EXPECT_EQ(SQLITE_CONSTRAINT, service_->InsertMsgLog(log));
  EXPECT_EQ(log.serial, 0);
  EXPECT_EQ(service_->GetMsgCount("dave", 0), 0u);
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM node WHERE id='dave';"),
            std::vector<std::string>{"0"});
}

// A batch is one write: its rows in order with consecutive serials, new
// conversations get their node, unread counts and the search follow; a row
// refused takes the whole batch back with it. A conversation first counted
// by the batch (dave) counts each of its rows once.
TEST_F(MsgLogSeededTest, ABatchIsStoredInOneWriteOrNotAtAll) {
  EXPECT_EQ(1u, service_->GetUnreadMsgCount("carol", 1));
  std::vector<MsgLog> batch = {Row("carol", 1, "one", T(11), 0), Row("dave", 1, "two", T(12), 0),
                               Row("carol", 1, "three zebra", T(13), 0),
                               Row("dave", 1, "four", T(14), 0)};
  int writes = 0;
  service_->SetWriteHookForTesting([&] { ++writes; });
  EXPECT_EQ(SQLITE_DONE, service_->InsertMsgLogs(batch));
  service_->SetWriteHookForTesting(nullptr);
  EXPECT_EQ(1, writes);
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(static_cast<int64_t>(11 + i), batch[i].serial);
  EXPECT_EQ(3u, service_->GetUnreadMsgCount("carol", 1));
  EXPECT_EQ(2u, service_->GetUnreadMsgCount("dave", 1));
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM node WHERE id='dave';"),
            std::vector<std::string>{"1"});
  MsgLog back;
  ASSERT_TRUE(service_->GetMsgBySerial(12, back));
  EXPECT_EQ("two", back.msg_body);
  MsgLogMap contacts, teams;
  service_->SearchMsgs("zebra", 0, contacts, teams);
  ASSERT_EQ(1u, contacts["carol"].size());
  EXPECT_EQ(13, contacts["carol"][0].serial);

  auto db = Raw();
  ASSERT_EQ(SQLITE_OK, db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON msglog "
                                "WHEN NEW.msg_body = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
  db.reset();
  std::vector<MsgLog> refused = {Row("erin", 1, "fine", T(15), 0), Row("erin", 1, "bad", T(16), 0)};
  EXPECT_EQ(SQLITE_CONSTRAINT, service_->InsertMsgLogs(refused));
  EXPECT_EQ(0, refused[0].serial);
  EXPECT_EQ(0, refused[1].serial);
  EXPECT_EQ(0u, service_->GetMsgCount("erin", 0));
  EXPECT_EQ(0u, service_->GetUnreadMsgCount("erin", 1));
  std::vector<MsgLog> none;
  EXPECT_EQ(SQLITE_DONE, service_->InsertMsgLogs(none));

  service_->OnUninit();
  std::vector<MsgLog> late = {Row("bob", 1, "late", T(30))};
  late[0].serial = 5;
  EXPECT_EQ(SQLITE_MISUSE, service_->InsertMsgLogs(late));
  EXPECT_EQ(0, late[0].serial);
}

TEST_F(MsgLogSeededTest, AClosedHistoryAnswersEmpty) {
  MsgLog read_before;
  ASSERT_TRUE(service_->GetMsgBySerialBeside(1, read_before));  // its connection open
  service_->OnUninit();
  MsgLogService& s = *service_;
  MsgLog log = Row("bob", 1, "late", T(30));
  log.serial = 5;
  EXPECT_EQ(SQLITE_MISUSE, s.InsertMsgLog(log));
  EXPECT_EQ(log.serial, 0);
  EXPECT_EQ(SQLITE_MISUSE, s.SetAllMsgsRead());
  EXPECT_EQ(SQLITE_MISUSE, s.DeleteMsg(1));
  EXPECT_EQ(s.GetMsgCount("bob", 0), 0u);
  std::vector<MsgLog> logs;
  EXPECT_EQ(s.GetMsgsDesc("bob", 0, 10, 0, logs), 0u);
  EXPECT_EQ(s.GetMsgsBySerialRange("bob", 0, 1, 10, 10, logs), 0u);
  EXPECT_EQ(s.GetUnreadMsgsBefore("bob", 0, 100, 10, logs), 0u);
  EXPECT_FALSE(s.GetMsgBySerial(1, log));
  EXPECT_FALSE(s.GetMsgBySerialBeside(1, log));
  MsgLogMap contacts, teams;
  s.SearchMsgs("bob", 0, contacts, teams);
  EXPECT_TRUE(contacts.empty());
}

// Quotes, wildcards, backslashes, NUL and non-ASCII in ids, parameters and
// keywords: no SQL error, and exactly the right rows.
TEST_F(MsgLogTest, HostileTexts) {
  Open();
  const std::vector<std::string> texts = {
      "o'brien", "100%", "1000", "a_b", "axb", "back\\slash", std::string("nul\0x", 5),
      "\xe4\xb8\xad\xe6\x96\x87", "'; DROP TABLE msglog; --", "\"quoted\"", "%", "_"};
  std::map<std::string, int64_t> serial_of;
  for (const std::string& t : texts) {
    MsgLog log = Row(t, kMsgTypeChat, "say " + t + " end", 1);
    log.msg_param = t;
    EXPECT_LE(0, service_->InsertMsgLog(log)) << t;
    serial_of[t] = log.serial;
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(service_->GetMsgCount(t, 0), 1u);
    std::vector<MsgLog> logs;
    ASSERT_EQ(service_->GetMsgsDesc(t, kMsgTypeChat, 10, 0, logs), 1u);
    EXPECT_EQ(logs[0].id, t);
    EXPECT_EQ(logs[0].msg_param, t);
    EXPECT_EQ(SQLITE_OK, service_->UpdateMsgParam(serial_of[t], t + t));
    EXPECT_TRUE(service_->GetMsgBySerial(serial_of[t], logs[0]));
    EXPECT_EQ(logs[0].msg_param, t + t);

    MsgLogMap contacts, teams;
    service_->SearchMsgs(t, 0, contacts, teams);
    // Each text is found in its own row, and in others only where it
    // really is a part ("1000" is not "100%", "axb" is not "a_b").
    std::map<std::string, std::vector<int64_t>> expected;
    for (const std::string& other : texts)
      if (("say " + other + " end").find(t) != std::string::npos)
        expected[other].push_back(serial_of[other]);
    EXPECT_EQ(Serials(contacts), expected);
  }
  EXPECT_EQ(SQLITE_OK, service_->DeleteMsgsById("'; DROP TABLE msglog; --", 0, 0));
  EXPECT_EQ(SQLITE_OK, service_->SetMsgsReadById("o'brien", 1));
  EXPECT_EQ(service_->GetAllUnreadMsgCount(true), 0u);
  std::vector<MsgLogContact> contacts;
  EXPECT_EQ(service_->GetRecentContacts(contacts), texts.size() - 1);
}

// The calendar: local midnights, pinned zones, one with a daylight-saving
// change inside the month.
TEST_F(MsgLogTest, DaysOfMonthFollowLocalMidnights) {
  const char* saved = getenv("TZ");
  const std::string old_tz = saved ? saved : "";
  auto utc = [](int y, int mo, int d, int h, int mi, int ms = 0) {
    return qbase::Time::FromDateTime(false, y, mo, d, h, mi, 0, ms).ToInternalValue();
  };
  struct Case {
    const char* zone;
    std::vector<std::pair<int64_t, bool>> rows;  // msg_time, file row
    int year, month, days;
    bool files_only;
    std::vector<int> days_set;                   // 1-based
  } cases[] = {
      // UTC+8 all year. Local 2026-03-01 00:00 is 02-28 16:00 UTC.
      {"Asia/Shanghai",
       {{utc(2026, 2, 28, 16, 0), false},         // 03-01 00:00:00.000 local
        {utc(2026, 2, 28, 15, 59, 999), false},   // 02-28 23:59:59.999 local
        {utc(2026, 3, 31, 15, 59, 999), false},   // 03-31 23:59:59.999 local
        {utc(2026, 3, 31, 16, 0), false},         // 04-01 local
        {utc(2026, 3, 15, 4, 0), true}},
       2026, 3, 31, false, {1, 15, 31}},
      {"Asia/Shanghai", {{utc(2026, 3, 15, 4, 0), true}, {utc(2026, 3, 16, 4, 0), false}},
       2026, 3, 31, true, {15}},
      // New York: summer time from 2026-03-08 02:00 (UTC-5, then UTC-4).
      {"America/New_York",
       {{utc(2026, 3, 9, 4, 30), false},          // 03-09 00:30 EDT
        {utc(2026, 3, 8, 4, 59), false},          // 03-07 23:59 EST
        {utc(2026, 3, 31, 3, 59), false},         // 03-30 23:59 EDT
        {utc(2026, 4, 1, 3, 59), false}},         // 03-31 23:59 EDT
       2026, 3, 31, false, {7, 9, 30, 31}},
      // Back to winter time: 2026-11-01 has 25 hours.
      {"America/New_York",
       {{utc(2026, 11, 2, 4, 30), false},         // 11-01 23:30 EST
        {utc(2026, 11, 2, 5, 30), false}},        // 11-02 00:30 EST
       2026, 11, 30, false, {1, 2}},
      // A leap February asked with 29 days.
      {"Europe/Berlin", {{utc(2028, 2, 29, 12, 0), false}}, 2028, 2, 29, false, {29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    tzset();
    std::remove(path_.c_str());
    Open();
    for (const auto& [time, file] : c.rows) {
      MsgLog log = Row("bob", 1, "x", time, 1, file ? kMsgSubtypeFile : 0);
      service_->InsertMsgLog(log);
    }
    MsgLog other = Row("carol", 1, "x", c.rows.front().first);
    service_->InsertMsgLog(other);
    std::vector<bool> out(3, true);
    service_->GetMsgDaysOfMonth("bob", c.year, c.month, c.days, c.files_only, out);
    std::vector<bool> expected(static_cast<size_t>(c.days), false);
    for (int d : c.days_set) expected[static_cast<size_t>(d - 1)] = true;
    EXPECT_EQ(out, expected);
    Close();
  }
  if (saved) setenv("TZ", old_tz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The plain search, written out: LIKE on the whole body
// as the first filter, then the keyword in a plain segment (A-Z lowered).
MsgLogMap PlainSearch(qdb::SQLiteDB& db, const std::string& keyword, int64_t after, bool teams) {
  std::string sql = "SELECT * FROM msglog WHERE deleted=0 AND msg_body LIKE '%" + keyword + "%' ";
  if (after) sql += "AND msg_time >  " + std::to_string(after);
  sql += " ORDER BY serial;";
  std::wstring key;
  qbase::UTF8ToWide(keyword, &key);
  for (wchar_t& c : key)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  MsgLogMap out;
  qdb::SQLiteStatement s;
  EXPECT_EQ(SQLITE_OK, db.Compile(s, sql.c_str()));
  while (s.Step() == SQLITE_ROW) {
    const uint32_t type = static_cast<uint32_t>(s.ColumnInt(2));
    if (type != (teams ? 3u : 1u)) continue;
    std::wstring body;
    qbase::UTF8ToWide(std::string(s.ColumnText(5), static_cast<size_t>(s.ColumnBytes(5))), &body);
    std::vector<MsgSegment> segments;
    MsgScanner scanner;
    scanner.Scan(body, &segments);
    bool hit = false;
    for (MsgSegment& seg : segments) {
      if (seg.type != kSegmentText) continue;
      for (wchar_t& c : seg.text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
      hit = hit || seg.text.find(key) != std::wstring::npos;
    }
    if (!hit) continue;
    MsgLog log;
    log.serial = s.ColumnInt64(0);
    out[std::string(s.ColumnText(1))].push_back(log);
  }
  return out;
}

TEST_F(MsgLogTest, SearchFindsPlainTextOnly) {
  Open();
  const MsgLog rows[] = {
      Row("bob", 1, "Hello World", 10),
      Row("bob", 1, "hello [pic]secretmd5[/pic] world", 20),
      Row("carol", 1, "[pic]secretmd5[/pic]", 30),
      Row("carol", 1, "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 MiXeD CaSe", 40),
      Row("team1", 3, "team hello", 50),
      Row("system", 4, "hello broadcast", 60),
      Row("bob", 1, "[emts]hello[/emts]", 70),
  };
  for (MsgLog log : rows) service_->InsertMsgLog(log);
  MsgLog gone = Row("bob", 1, "hello deleted", 80);
  gone.deleted = 1;
  service_->InsertMsgLog(gone);

  using Hits = std::map<std::string, std::vector<int64_t>>;
  struct Case {
    std::string keyword;
    int64_t after;
    Hits contacts, teams;
  } cases[] = {
      {"hello", 0, {{"bob", {1, 2}}}, {{"team1", {5}}}},
      {"HELLO", 15, {{"bob", {2}}}, {{"team1", {5}}}},
      {"secretmd5", 0, {}, {}},
      {"mixed case", 0, {{"carol", {4}}}, {}},
      {"\xe6\x96\x87\xe6\xb5\x8b", 0, {{"carol", {4}}}, {}},
      {"\xe4\xb8\xad", 0, {{"carol", {4}}}, {}},
      {"o w", 0, {{"bob", {1}}}, {}},
      {"", 0, {{"bob", {1, 2}}, {"carol", {4}}}, {{"team1", {5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    MsgLogMap contacts{{"stale", {}}}, teams;
    service_->SearchMsgs(c.keyword, c.after, contacts, teams);
    EXPECT_EQ(Serials(contacts), c.contacts);
    EXPECT_EQ(Serials(teams), c.teams);
    // The search that keeps (serial, time) only finds the same rows.
    MsgLogTimesMap contact_times{{"stale", {}}}, team_times;
    service_->SearchMsgTimes(c.keyword, c.after, contact_times, team_times);
    auto times_of = [](const MsgLogMap& map) {
      MsgLogTimesMap out;
      for (const auto& [id, logs] : map)
        for (const MsgLog& log : logs) out[id].emplace_back(log.serial, log.msg_time);
      return out;
    };
    EXPECT_EQ(times_of(contacts), contact_times);
    EXPECT_EQ(times_of(teams), team_times);
  }
  // Without the message-text service nothing matches.
  GetVela()->UnregisterService(GetVela()->GetService(kServiceMsgHelp));
  MsgLogMap contacts, teams;
  service_->SearchMsgs("hello", 0, contacts, teams);
  EXPECT_TRUE(contacts.empty());
  EXPECT_TRUE(teams.empty());
}

// The paged search hands over what the one-shot search finds, page by page
// in serial order (every kSearchPageHits hits at the latest), with how much
// is done; a page that says stop ends the search there.
TEST_F(MsgLogTest, PagedSearchHandsOverTheHitsInOrderAndStops) {
  Open();
  std::vector<MsgLog> rows;
  for (int i = 0; i < 1300; ++i)
    rows.push_back(Row(i % 3 ? "bob" : "team1", i % 3 ? kMsgTypeChat : kMsgTypeTeam,
                       (i % 5 ? "lunch at " : "no match ") + std::to_string(i), 10 + i));
  ASSERT_EQ(SQLITE_DONE, service_->InsertMsgLogs(rows));
  ASSERT_TRUE(service_->WaitForSearchIndex());

  struct Page {
    MsgLogTimesMap contacts, teams;
    double done;
  };
  // "lunch" and "at 12" (fewer hits than a batch) are looked up in the
  // full-text index; "" reads every body.
  for (const char* keyword : {"lunch", "at 12", ""}) {
    SCOPED_TRACE(keyword);
    std::vector<Page> pages;
    service_->SearchMsgTimesPaged(keyword, 0,
                                  [&](MsgLogTimesMap& c, MsgLogTimesMap& t, double done) {
                                    pages.push_back({c, t, done});
                                    return true;
                                  });
    MsgLogTimesMap contacts, teams;
    service_->SearchMsgTimes(keyword, 0, contacts, teams);
    ASSERT_FALSE(contacts.empty());
    MsgLogTimesMap joined_contacts, joined_teams;
    int64_t last_serial = 0;
    double last_done = 0;
    for (const Page& page : pages) {
      size_t hits = 0;
      int64_t first = INT64_MAX, last = 0;
      for (const auto& [from, to] : {std::pair{&page.contacts, &joined_contacts},
                                     std::pair{&page.teams, &joined_teams}})
        for (const auto& [id, list] : *from) {
          auto& joined = (*to)[id];
          joined.insert(joined.end(), list.begin(), list.end());
          hits += list.size();
          first = std::min(first, list.front().first);
          last = std::max(last, list.back().first);
        }
      EXPECT_LE(hits, MsgLogService::kSearchPageHits);
      if (hits) {
        EXPECT_GT(first, last_serial) << "a page starts after the one before";
        last_serial = last;
      }
      EXPECT_GE(page.done, last_done);
      EXPECT_LE(page.done, 1.0);
      last_done = page.done;
    }
    EXPECT_EQ(contacts, joined_contacts);
    EXPECT_EQ(teams, joined_teams);
    if (std::string(keyword) == "lunch") EXPECT_GE(pages.size(), 3u);
  }

  // Stopped at its first page, the search hands over nothing more; the
  // next one runs in full.
  int calls = 0;
  service_->SearchMsgTimesPaged("lunch", 0, [&](MsgLogTimesMap&, MsgLogTimesMap&, double) {
    ++calls;
    return false;
  });
  EXPECT_EQ(1, calls);
  size_t found = 0;
  service_->SearchMsgTimesPaged("lunch", 0,
                                [&](MsgLogTimesMap& c, MsgLogTimesMap& t, double) {
                                  for (const auto* m : {&c, &t})
                                    for (const auto& [id, list] : *m) found += list.size();
                                  return true;
                                });
  EXPECT_EQ(1040u, found);
}

// A generated history in a file of the plain schema, plus our earlier
// full-text table (a copy of every text): the search gives exactly what the
// plain search gives while it reads every body, after the earlier table has
// gone and the index is built in the background, and on new and rewritten
// rows.
TEST_F(MsgLogTest, IndexedSearchEqualsThePlainSearch) {
  ASSERT_NO_FATAL_FAILURE(WriteMixedOlderHistory(3000));
  {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK,
              db.Exec("CREATE VIRTUAL TABLE msglogsearch USING fts4(body, frag);"
                      "INSERT INTO msglogsearch(docid, body, frag) VALUES (1, 'hello', 'ello');"
                      "CREATE TABLE msglogsearchinfo(name TEXT PRIMARY KEY, value INTEGER);"
                      "INSERT INTO msglogsearchinfo VALUES ('version', 1), ('indexed_to', 3000);"));
  }
  Open(false);
  EXPECT_FALSE(service_->IsSearchIndexReady());
  CheckSearches("reading every body");
  Close();
  Open(true);
  EXPECT_TRUE(service_->WaitForSearchIndex());
  EXPECT_TRUE(Rows(*Raw(), "SELECT name FROM sqlite_master WHERE name LIKE 'msglogsearch%' "
                           "AND name <> 'msglogsearchinfo';")
                  .empty());
  CheckSearches("indexed");
  MsgLog fresh = Row("bob", 1, "hello \xe4\xbc\x9a fresh", 9000);
  service_->InsertMsgLog(fresh);
  CheckSearches("after an insert");
  // A rewritten row is found by its new text only.
  MsgLog rewritten;
  ASSERT_TRUE(service_->GetMsgBySerial(7, rewritten));
  rewritten.msg_body = "ldt rewritten zem";
  EXPECT_EQ(SQLITE_DONE, service_->ReplaceMsgLog(rewritten));
  CheckSearches("after a rewrite");
  Close();
  EXPECT_TRUE(Open(false)->IsSearchIndexReady());
  // An index that fails (here: gone behind the service's back) costs
  // speed, not hits.
  ASSERT_EQ(SQLITE_OK, Raw()->Exec("DROP TABLE msglogterms;"));
  CheckSearches("index gone");
}

// While the index is being built, a search takes the rows the index
// already covers from it and reads the bodies after them: the rows equal
// the plain statement's at every stage, also after writes made meanwhile
// (a new row past the index, a rewritten and a deleted row inside it), and
// the paged search hands over the same rows.
TEST_F(MsgLogTest, SearchDuringAPartialIndexEqualsThePlainScan) {
  constexpr int kRows = 3000;
  struct Case {
    const char* stage;
    int64_t from;  // the indexer is held once its committed steps cover this
    bool partial;  // rows before and after the covered ones
  } cases[] = {
      {"nothing indexed", 0, false},
      {"part indexed", 1200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    Close();
    std::filesystem::remove(path_);
    ASSERT_NO_FATAL_FAILURE(WriteMixedOlderHistory(kRows));
    auto gate = std::make_shared<StepGate>(c.from);
    ASSERT_NO_FATAL_FAILURE(OpenHeldBy({gate}));
    const int64_t covered = gate->WaitUntilHeld();
    ASSERT_GE(covered, c.from);
    if (c.partial) ASSERT_LT(covered, kRows);
    EXPECT_FALSE(service_->IsSearchIndexReady());
    CheckSearches(std::string(c.stage) + ", as opened");

    MsgLog fresh = Row("bob", kMsgTypeChat, "hello fresh report", kRows + 1);
    ASSERT_LE(0, service_->InsertMsgLog(fresh));
    MsgLog rewritten;
    ASSERT_TRUE(service_->GetMsgBySerial(7, rewritten));
    rewritten.msg_type = kMsgTypeChat;
    rewritten.msg_body = "ldt rewritten zem";
    ASSERT_EQ(SQLITE_DONE, service_->ReplaceMsgLog(rewritten));
    ASSERT_EQ(SQLITE_OK, service_->DeleteMsg(9));
    CheckSearches(std::string(c.stage) + ", after writes");

    for (const char* keyword : {"hello", "report", "\xe4\xbc\x9a"}) {
      SCOPED_TRACE(keyword);
      MsgLogTimesMap contacts, teams, paged_contacts, paged_teams;
      service_->SearchMsgTimes(keyword, 0, contacts, teams);
      service_->SearchMsgTimesPaged(keyword, 0,
                                    [&](MsgLogTimesMap& pc, MsgLogTimesMap& pt, double) {
                                      for (auto& [id, list] : pc)
                                        paged_contacts[id].insert(paged_contacts[id].end(),
                                                                  list.begin(), list.end());
                                      for (auto& [id, list] : pt)
                                        paged_teams[id].insert(paged_teams[id].end(),
                                                               list.begin(), list.end());
                                      return true;
                                    });
      EXPECT_EQ(paged_contacts, contacts);
      EXPECT_EQ(paged_teams, teams);
    }

    gate->Release();
    ASSERT_TRUE(service_->WaitForSearchIndex());
    CheckSearches(std::string(c.stage) + ", indexed");
  }
}

// A search never waits for the indexer's step: here the last search to end
// has just given the resting indexer its turn, which is held before it
// takes the store; a search started then runs to its end meanwhile.
TEST_F(MsgLogTest, ASearchIsNotHeldBehindTheIndexersStep) {
  ASSERT_NO_FATAL_FAILURE(WriteMixedOlderHistory(3000));
  // The indexer waits before its first step until the first search runs
  // (else it may index every row before that search starts, and have no
  // turn left); |gate| holds it at the turn that search's end gives it.
  auto start = std::make_shared<StepGate>(0);
  auto gate = std::make_shared<StepGate>();
  ASSERT_NO_FATAL_FAILURE(OpenHeldBy({start, gate}));

  // A first search stops at its first page; the indexer, let go, takes at
  // most the one step it was held before and rests meanwhile.
  std::mutex mutex;
  std::condition_variable changed;
  bool in_page = false, go_on = false;
  auto first = std::async(std::launch::async, [&] {
    bool first_page = true;
    service_->SearchMsgTimesPaged("hello", 0, [&](MsgLogTimesMap&, MsgLogTimesMap&, double) {
      if (!first_page) return true;
      first_page = false;
      std::unique_lock<std::mutex> lock(mutex);
      in_page = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return go_on; });
      return true;
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return in_page; }));
    start->Release();
    gate->Arm();
    go_on = true;
    changed.notify_all();
  }
  first.get();
  ASSERT_GE(gate->WaitUntilHeld(), 0) << "the indexer took no turn";

  auto second = std::async(std::launch::async, [&] {
    MsgLogMap contacts, teams;
    service_->SearchMsgs("hello", 0, contacts, teams);
    return std::pair{Serials(contacts), Serials(teams)};
  });
  const bool ended = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the search waited for the indexer's step";
  gate->Release();
  const auto [contacts, teams] = second.get();
  auto db = Raw();
  EXPECT_EQ(contacts, Serials(PlainSearch(*db, "hello", 0, false)));
  EXPECT_EQ(teams, Serials(PlainSearch(*db, "hello", 0, true)));
  EXPECT_TRUE(service_->WaitForSearchIndex());
}

// A history of the plain schema too big to index while it opens: the open
// returns without the added indexes, which come on the service's thread;
// reads give the same rows before, during and after, and a write made
// meanwhile is kept.
TEST_F(MsgLogTest, AddedIndexesComeInTheBackgroundAndReadsAgree) {
  const int rows = static_cast<int>(MsgLogService::kInlineIndexRows) + 5000;
  {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    qdb::SQLiteStatement s;
    ASSERT_EQ(SQLITE_OK, db.Compile(s, "INSERT INTO msglog VALUES (NULL, ?, ?, ?, '', ?, '', ?, "
                                       "1, '', '', 0, '', ?, ?);"));
    const char* ids[] = {"bob", "carol", "team1"};
    for (int i = 1; i <= rows; ++i) {
      const int who = i % 3;
      s.Reset();
      s.BindText(1, ids[who]);
      s.BindInt(2, who == 2 ? 3 : 1);
      s.BindText(3, ids[who]);
      s.BindText(4, ("line " + std::to_string(i)).c_str());
      s.BindInt64(5, i);
      s.BindInt(6, i % 97 == 0 ? 0 : 1);
      s.BindInt(7, i % 101 == 0);
      ASSERT_EQ(SQLITE_DONE, s.Step());
    }
    s.Finalize();
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }
  auto index_names = [&] {
    return Rows(*Raw(), "SELECT name FROM sqlite_master WHERE name IN "
                        "('msglogunreadindex', 'msglogpagetimeindex', 'msglogpageindex') "
                        "ORDER BY name;");
  };
  // What the reads must give, from the plain statements on a connection
  // of the test's own.
  struct Reads {
    uint32_t unread_bob = 0, unread_all = 0, count_team = 0;
    std::vector<int64_t> page, unread;
    bool operator==(const Reads&) const = default;
  };
  auto expected = [&] {
    auto db = Raw();
    Reads r;
    r.unread_bob = static_cast<uint32_t>(
        Rows(*db, "SELECT serial FROM msglog WHERE id='bob' AND readed=0 AND deleted=0;").size());
    r.unread_all = static_cast<uint32_t>(
        Rows(*db, "SELECT serial FROM msglog WHERE readed=0 AND deleted=0;").size());
    r.count_team = static_cast<uint32_t>(
        Rows(*db, "SELECT serial FROM msglog WHERE id='team1' AND msg_type=3 AND deleted=0;")
            .size());
    for (const std::string& v :
         Rows(*db, "SELECT serial FROM msglog WHERE id='carol' AND msg_type=1 AND deleted=0 "
                   "ORDER BY serial DESC LIMIT 20 OFFSET 300;"))
      r.page.push_back(std::stoll(v));
    for (const std::string& v :
         Rows(*db, "SELECT serial FROM msglog WHERE id='bob' AND readed=0 AND deleted=0 "
                   "ORDER BY serial;"))
      r.unread.push_back(std::stoll(v));
    return r;
  };
  auto read = [](MsgLogService* service) {
    Reads r;
    r.unread_bob = service->GetUnreadMsgCount("bob", 0);
    r.unread_all = service->GetAllUnreadMsgCount(true);
    r.count_team = service->GetMsgCount("team1", 3);
    std::vector<MsgLog> logs;
    service->GetMsgsDesc("carol", 1, 20, 300, logs);
    r.page = Serials(logs);
    logs.clear();
    service->GetUnreadMsgs("bob", 0, logs);
    r.unread = Serials(logs);
    return r;
  };
  const Reads before = expected();
  ASSERT_EQ(before.page.size(), 20u);
  ASSERT_FALSE(before.unread.empty());

  // The build is held before its first index.
  BuildGate gate;
  Close();
  service_ = new MsgLogService();
  service_->SetIndexBuildHookForTesting(gate.Hook());
  ASSERT_TRUE(service_->OpenFile(path_, kKey));
  ASSERT_TRUE(gate.WaitUntilHeld());
  EXPECT_FALSE(service_->AreAddedIndexesReady());
  EXPECT_TRUE(index_names().empty());
  EXPECT_TRUE(read(service_) == before);

  // Released: a reader and a writer work on while the indexes are built.
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0}, reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!(read(service_) == before)) ++mismatches;
      ++reads;
    }
  });
  gate.Release();
  MsgLog late = Row("dave", kMsgTypeChat, "written during the build", rows + 1);
  EXPECT_EQ(SQLITE_OK, service_->InsertMsgLog(late));
  EXPECT_EQ(late.serial, rows + 1);
  EXPECT_TRUE(service_->WaitForAddedIndexes());
  stop = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_TRUE(read(service_) == before);
  EXPECT_EQ(service_->GetMsgCount("dave", 0), 1u);
  // (The search index is built after them; the file is checked by hand
  // once that is done.)
  EXPECT_TRUE(service_->WaitForSearchIndex());
  EXPECT_EQ(index_names(),
            (std::vector<std::string>{"msglogpagetimeindex", "msglogunreadindex"}));
  MsgLogMap contacts, teams;
  service_->SearchMsgs("during the build", 0, contacts, teams);
  EXPECT_EQ(Serials(contacts["dave"]), std::vector<int64_t>{rows + 1});
}

// A file our earlier version upgraded holds a page index without times.
// The open makes the one with times (at once on a small history, in the
// background on a large one) and only then drops the earlier one; the
// (serial, time) lists and pages are read from the index alone, and agree
// with the plain statements before and after.
TEST_F(MsgLogTest, EarlierPageIndexGivesWayToOneWithTimes) {
  struct Case {
    const char* name;
    int rows;
  };
  for (const Case& c : {Case{"inline", 300},
                        Case{"background", static_cast<int>(MsgLogService::kInlineIndexRows) + 300}}) {
    SCOPED_TRACE(c.name);
    Close();
    std::filesystem::remove(path_);
    {
      qdb::SQLiteDB db;
      ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
      ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
      ASSERT_EQ(SQLITE_OK,
                db.Exec("CREATE INDEX msglogunreadindex ON msglog(readed, id, msg_type, deleted) "
                        "WHERE readed=0;"
                        "CREATE INDEX msglogpageindex ON msglog(id, msg_type, deleted);"));
      ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
      qdb::SQLiteStatement s;
      ASSERT_EQ(SQLITE_OK, db.Compile(s, "INSERT INTO msglog VALUES (NULL, ?, 1, 'x', '', 'hi', "
                                         "'', ?, 1, '', '', ?, '', 1, ?);"));
      for (int i = 1; i <= c.rows; ++i) {
        s.Reset();
        s.BindText(1, i % 3 ? "bob" : "carol");
        s.BindInt64(2, 1000 + 7 * i);
        s.BindInt(3, i % 10 == 0 ? static_cast<int>(kMsgSubtypeFile) : 0);
        s.BindInt(4, i % 11 == 0);
        ASSERT_EQ(SQLITE_DONE, s.Step());
      }
      s.Finalize();
      ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
    }
    auto expected = [&](bool files) {
      std::vector<std::pair<int64_t, int64_t>> times;
      for (const std::string& row :
           Rows(*Raw(), std::string("SELECT serial || ' ' || msg_time FROM msglog WHERE id='bob' "
                                    "AND msg_type=1 AND deleted=0") +
                            (files ? " AND msg_subtype=" + std::to_string(kMsgSubtypeFile) : "") +
                            " ORDER BY serial;")) {
        const size_t space = row.find(' ');
        times.emplace_back(std::stoll(row.substr(0, space)), std::stoll(row.substr(space + 1)));
      }
      return times;
    };
    const auto all = expected(false), files = expected(true);
    ASSERT_GT(files.size(), 5u);
    Open();
    std::vector<std::pair<int64_t, int64_t>> times;
    EXPECT_EQ(service_->GetMsgTimes("bob", 1, false, times), all.size());
    EXPECT_EQ(times, all);
    ASSERT_TRUE(service_->WaitForAddedIndexes());
    // (The search index is built after them; the file is read by hand once
    // that is done.)
    ASSERT_TRUE(service_->WaitForSearchIndex());
    EXPECT_EQ(Rows(*Raw(), "SELECT name FROM sqlite_master WHERE name LIKE 'msglogpage%';"),
              std::vector<std::string>{"msglogpagetimeindex"});
    EXPECT_EQ(service_->GetMsgTimes("bob", 1, false, times), all.size());
    EXPECT_EQ(times, all);
    EXPECT_EQ(service_->GetMsgTimes("bob", 1, true, times), files.size());
    EXPECT_EQ(times, files);
    std::vector<MsgLog> page;
    service_->GetMsgsDesc("bob", 1, 20, 40, page);
    ASSERT_EQ(page.size(), 20u);
    EXPECT_EQ(page.front().serial, all[all.size() - 41].first);
    EXPECT_EQ(page.back().serial, all[all.size() - 60].first);
  }
  // The lists never visit the table's rows; a page walks the index in
  // serial order (no sorting).
  auto plan = [&](const std::string& sql) {
    std::string all;
    for (const std::string& row : Rows(*Raw(), "EXPLAIN QUERY PLAN " + sql)) all += row + "\n";
    return all;
  };
  for (const char* sql :
       {"SELECT serial,msg_time FROM msglog WHERE id = 'bob' AND deleted=0 AND msg_type = 1 "
        "ORDER BY serial",
        "SELECT serial,msg_time FROM msglog WHERE id = 'bob' AND deleted=0 AND msg_type = 1 AND "
        "msg_subtype = 2 ORDER BY serial",
        "SELECT serial,msg_time FROM msglog WHERE id = 'bob' AND deleted=0 AND msg_type = 1 AND "
        "serial > 7 ORDER BY serial",
        "SELECT serial,msg_time FROM msglog WHERE id = 'bob' AND deleted=0 AND msg_type = 1 AND "
        "msg_subtype = 2 AND serial > 7 ORDER BY serial",
        "SELECT COUNT(*) FROM msglog WHERE id='bob' AND msg_type=1 AND deleted=0 AND serial>7;",
        "SELECT COUNT(*), MAX(serial) FROM (SELECT serial FROM msglog WHERE id='bob' AND "
        "msg_type=1 AND deleted=0 AND serial>7 ORDER BY serial LIMIT 8192);"}) {
    EXPECT_NE(plan(sql).find("COVERING INDEX msglogpagetimeindex"), std::string::npos)
        << sql << "\n" << plan(sql);
  }
  const std::string page = plan(
      "SELECT * FROM msglog WHERE id='bob' AND msg_type=1 AND deleted=0 ORDER BY serial DESC "
      "LIMIT 20 OFFSET 40;");
  EXPECT_NE(page.find("INDEX msglogpagetimeindex"), std::string::npos) << page;
  EXPECT_EQ(page.find("TEMP B-TREE"), std::string::npos) << page;
}

// A long (serial, time) list is read in slices while other reads wait:
// read again and again while another thread keeps asking for counts, it
// comes out whole and in order every time, files only too (rows of other
// conversations, deleted rows and other subtypes in between); a read told
// to stop ends empty.
TEST_F(MsgLogTest, LongTimeListsStayWholeWhileOtherReadsCutIn) {
  std::vector<std::pair<int64_t, int64_t>> all, files;
  {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    for (int i = 1; i <= 12000; ++i) {
      const bool bob = i % 3 != 0, deleted = i % 7 == 0, file = i % 5 == 0;
      const std::string sql = "INSERT INTO msglog VALUES (NULL, '" +
                              std::string(bob ? "bob" : "carol") + "', 1, 'x', '', 'row', '', " +
                              std::to_string(1000 + i) + ", 1, '', '', " + (file ? "2" : "0") +
                              ", '', 1, " + (deleted ? "1" : "0") + ");";
      ASSERT_EQ(SQLITE_OK, db.Exec(sql.c_str()));
      if (bob && !deleted) {
        all.emplace_back(i, 1000 + i);
        if (file) files.emplace_back(i, 1000 + i);
      }
    }
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }
  Open();
  ASSERT_TRUE(service_->WaitForAddedIndexes());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) {
      std::vector<std::pair<int64_t, int64_t>> times;
      EXPECT_EQ(service_->GetMsgTimes("bob", 1, i % 2 == 1, times),
                (i % 2 ? files : all).size());
      EXPECT_TRUE(times == (i % 2 ? files : all)) << "read " << i;
    }
    done = true;
  });
  while (!done.load()) EXPECT_EQ(service_->GetMsgCount("carol", 1), 3429u);
  reader.join();
  // A read whose stop flag is set ends with nothing.
  const std::atomic<bool> stop{true};
  std::vector<std::pair<int64_t, int64_t>> times{{1, 1}};
  EXPECT_EQ(service_->GetMsgTimes("bob", 1, false, times, &stop), 0u);
  EXPECT_TRUE(times.empty());
}

// A conversation's count equals the plain SQL count, small or spread over
// several slices of the store's counting (exactly one or two slices full,
// one more or less; deleted rows, other types and other conversations in
// between), typed and untyped, while a long list read keeps cutting in.
TEST_F(MsgLogTest, CountsEqualThePlainCount) {
  const struct {
    const char* id;
    int rows;
  } conversations[] = {{"solo", 1}, {"few", 37}, {"one", 8192}, {"onemore", 8193},
                       {"two", 16384}, {"twoless", 16383}, {"big", 30011}};
  {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    // Rows of the conversations interleaved; every 11th row of a
    // conversation is a team row and every 13th deleted, and those come on
    // top of |rows| live chat rows.
    int left[std::size(conversations)];
    int written[std::size(conversations)] = {};
    for (size_t c = 0; c < std::size(conversations); ++c) left[c] = conversations[c].rows;
    qdb::SQLiteStatement insert;
    ASSERT_EQ(SQLITE_OK,
              db.Compile(insert, "INSERT INTO msglog VALUES (NULL, ?, ?, 'x', '', 'row', '', ?, "
                                 "1, '', '', 0, '', 1, ?);"));
    for (bool more = true; more;) {
      more = false;
      for (size_t c = 0; c < std::size(conversations); ++c) {
        if (left[c] == 0) continue;
        more = true;
        const int n = ++written[c];
        const bool team = n % 11 == 0, deleted = !team && n % 13 == 0;
        if (!team && !deleted) --left[c];
        insert.Reset();
        insert.BindText(1, conversations[c].id);
        insert.BindInt(2, team ? 3 : 1);
        insert.BindInt64(3, 1000 + n);
        insert.BindInt(4, deleted ? 1 : 0);
        ASSERT_EQ(SQLITE_DONE, insert.Step());
      }
    }
    insert.Finalize();
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }
  // The plain counts, read by hand before the store opens.
  std::map<std::pair<std::string, uint32_t>, uint32_t> plain;
  {
    auto raw = Raw();
    for (const auto& c : conversations)
      for (uint32_t type : {0u, 1u, 3u}) {
        std::string sql = "SELECT count(*) FROM msglog WHERE id='" + std::string(c.id) +
                          "' AND deleted=0";
        if (type) sql += " AND msg_type=" + std::to_string(type);
        const std::vector<std::string> rows = Rows(*raw, sql + ";");
        ASSERT_EQ(rows.size(), 1u) << sql;
        plain[{c.id, type}] = static_cast<uint32_t>(std::stoul(rows[0]));
      }
  }
  Open();
  ASSERT_TRUE(service_->WaitForAddedIndexes());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<std::pair<int64_t, int64_t>> times;
    while (!done.load()) service_->GetMsgTimes("big", 1, false, times);
  });
  for (const auto& c : conversations) {
    EXPECT_EQ(service_->GetMsgCount(c.id, 1), static_cast<uint32_t>(c.rows)) << c.id;
    for (uint32_t type : {0u, 1u, 3u})
      EXPECT_EQ(service_->GetMsgCount(c.id, type), (plain[{c.id, type}])) << c.id << " " << type;
  }
  EXPECT_EQ(service_->GetMsgCount("nobody", 1), 0u);
  EXPECT_EQ(service_->GetMsgCount("nobody", 0), 0u);
  done = true;
  reader.join();
}

// A count over many slices lets a waiting write go first between slices
// with nothing of its read left open: another connection can take the file
// then (an open statement would hold its read lock, and closing the store
// meanwhile would fail).
TEST_F(MsgLogTest, ACountLeavesNoReadOpenWhileOthersGoFirst) {
  const int rows = static_cast<int>(MsgLogService::kInlineIndexRows) + 20000;  // five slices
  ASSERT_NO_FATAL_FAILURE(WriteOlderHistory(rows));
  Open();
  ASSERT_TRUE(service_->WaitForAddedIndexes());
  ASSERT_TRUE(service_->WaitForSearchIndex());
  auto raw = Raw();
  raw->SetBusyTimeout(0);
  std::atomic<bool> counting{false}, done{false};
  std::atomic<int> checked{0}, blocked{0};
  // Runs with the store held by a write, which a count lets go first.
  service_->SetWriteHookForTesting([&] {
    if (!counting.load()) return;
    ++checked;
    if (raw->Exec("BEGIN EXCLUSIVE;") != SQLITE_OK) {
      ++blocked;
    } else {
      raw->Exec("COMMIT;");
    }
  });
  std::thread writer([&] {
    for (int i = 0; !done.load(); ++i) {
      MsgLog log = Row("carol", 1, "meanwhile", 100000 + i);
      EXPECT_LE(0, service_->InsertMsgLog(log));
    }
  });
  for (int round = 0; round < 20; ++round) {
    counting = true;
    EXPECT_EQ(service_->GetMsgCount("bob", 0), static_cast<uint32_t>(rows));
    counting = false;
  }
  done = true;
  writer.join();
  service_->SetWriteHookForTesting(nullptr);
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(blocked.load(), 0);
}

// Inserts go on while searches run and the index is being built, and
// closing waits for a search in progress.
TEST_F(MsgLogTest, InsertsAndCloseDuringASearch) {
  {
    qdb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
    ASSERT_EQ(SQLITE_OK, db.Exec(kOldSchema));
    ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    for (int i = 0; i < 3000; ++i) {
      const std::string sql = "INSERT INTO msglog VALUES (NULL, '" +
                              std::string(i % 2 ? "bob" : "carol") +
                              "', 1, 'x', '', 'needle number " + std::to_string(i) +
                              "', '', " + std::to_string(i + 1) + ", 1, '', '', 0, '', 1, 0);";
      ASSERT_EQ(SQLITE_OK, db.Exec(sql.c_str()));
    }
    ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }
  Open();  // indexes in the background meanwhile
  std::atomic<bool> stop{false};
  std::thread searcher([&] {
    while (!stop.load()) {
      MsgLogMap contacts, teams;
      service_->SearchMsgs("needle", 0, contacts, teams);
    }
  });
  for (int i = 0; i < 10; ++i) {
    MsgLog log = Row("dave", 1, "needle late", 5000 + i);
    EXPECT_LE(0, service_->InsertMsgLog(log));
    EXPECT_GT(log.serial, 3000);
  }
  EXPECT_TRUE(service_->WaitForSearchIndex());
  MsgLogMap contacts, teams;
  service_->SearchMsgs("late", 0, contacts, teams);
  EXPECT_EQ(contacts["dave"].size(), 10u);
  service_->SearchMsgs("needle", 0, contacts, teams);
  EXPECT_EQ(contacts["bob"].size() + contacts["carol"].size(), 3000u);
  service_->OnUninit();  // waits for a search in progress
  stop = true;
  searcher.join();
}

// Releasing the core (as quitting does) while the history still builds its
// indexes in the background stops the builder and joins it before the
// service goes; the file is left whole and the next open goes on from there.
TEST_F(MsgLogTest, ReleasingTheCoreStopsTheBackgroundBuild) {
  const int rows = static_cast<int>(MsgLogService::kInlineIndexRows) + 2000;
  ASSERT_NO_FATAL_FAILURE(WriteOlderHistory(rows));
  BuildGate gate;
  auto alive = std::make_shared<int>(0);  // owned by the hook, so by the service
  Close();
  service_ = new MsgLogService();
  service_->SetIndexBuildHookForTesting(gate.Hook(alive));
  GetVela()->RegisterService(service_);  // no user here: its own open fails, the file's goes on
  ASSERT_TRUE(service_->OpenFile(path_, kKey));
  ASSERT_TRUE(gate.WaitUntilHeld());
  std::weak_ptr<int> watch = alive;
  alive.reset();
  service_ = nullptr;  // the core owns it now
  std::thread release([] { DestroyVela(); });
  gate.Release();
  release.join();
  EXPECT_TRUE(watch.expired()) << "the service outlived the core";
  EXPECT_FALSE(std::filesystem::exists(path_ + "-journal"));
  EXPECT_EQ(Rows(*Raw(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM msglog;"),
            std::vector<std::string>{std::to_string(rows)});

  ASSERT_TRUE(CreateVela());  // a new core, as at the next login
  ASSERT_TRUE(GetVela()->RegisterService(new MsgHelpService()));
  Open();
  EXPECT_TRUE(service_->WaitForAddedIndexes());
  EXPECT_TRUE(service_->WaitForSearchIndex());
  MsgLogMap contacts, teams;
  service_->SearchMsgs("line 20001", 0, contacts, teams);
  EXPECT_EQ(Serials(contacts["bob"]), std::vector<int64_t>{20001});
}


// A thread woken when the added indexes are made takes the store back in
// turn: it does not wait for the search index the service's thread builds
// next (the indexer keeps the store only while nobody waits for it).
TEST_F(MsgLogTest, AWaitWokenByTheAddedIndexesDoesNotWaitForTheSearchIndex) {
  const int rows = static_cast<int>(MsgLogService::kInlineIndexRows) + 20000;
  ASSERT_NO_FATAL_FAILURE(WriteOlderHistory(rows));
  BuildGate gate;
  Close();
  service_ = new MsgLogService();
  service_->SetIndexBuildHookForTesting(gate.Hook());
  ASSERT_TRUE(service_->OpenFile(path_, kKey));
  ASSERT_TRUE(gate.WaitUntilHeld());
  // Waits while the build is held; woken by its end.
  std::atomic<bool> waited{false}, searchable_then{true};
  std::thread waiter([&] {
    waited = service_->WaitForAddedIndexes();
    searchable_then = service_->IsSearchIndexReady();
  });
  gate.Release();
  waiter.join();
  EXPECT_TRUE(waited.load());
  EXPECT_FALSE(searchable_then.load()) << "the wait ended only with the whole search index";
  EXPECT_TRUE(service_->WaitForSearchIndex());
}

// A write during indexing usually finds the indexer's step still open (it
// handed the store over without its commit) and is committed with it. A
// write that fails takes back its own rows only, or, when its failure ends
// the whole transaction, the step's too, which are then indexed again:
// every row is found once the index is complete, and nothing refused is.
TEST_F(MsgLogTest, WritesDuringIndexingCarryTheOpenStep) {
  const int rows = static_cast<int>(MsgLogService::kInlineIndexRows) + 5000;
  // Writes that fail: one takes back its own statement, one the whole
  // transaction it runs in.
  ASSERT_NO_FATAL_FAILURE(WriteOlderHistory(
      rows, "CREATE TRIGGER refuse BEFORE INSERT ON msglog WHEN "
            "NEW.msg_body LIKE 'refused abort%' BEGIN SELECT RAISE(ABORT, "
            "'refused'); END;"
            "CREATE TRIGGER refuse_all BEFORE UPDATE OF msg_param ON msglog "
            "WHEN NEW.msg_param = 'refused' BEGIN SELECT RAISE(ROLLBACK, "
            "'refused'); END;"));
  // Sees, as each write begins, whether the service's connection has a
  // write transaction open (a file lock another connection cannot take).
  qdb::SQLiteDB probe;
  ASSERT_TRUE(probe.Open(path_.c_str(), qdb::kSQLiteOpenFlags, kKey));
  int writes = 0, open_steps = 0;
  Close();
  service_ = new MsgLogService();
  service_->SetWriteHookForTesting([&] {
    ++writes;
    if (probe.Exec("BEGIN IMMEDIATE;") == SQLITE_OK)
      probe.Exec("ROLLBACK;");
    else
      ++open_steps;
  });
  ASSERT_TRUE(service_->OpenFile(path_, kKey));
  ASSERT_TRUE(service_->WaitForAddedIndexes());
  std::vector<int64_t> stored;
  int refused = 0;
  for (int i = 0; i < 60 && !service_->IsSearchIndexReady(); ++i) {
    MsgLog log = Row("carol", kMsgTypeChat, "line late " + std::to_string(i), rows + i);
    const int r = service_->InsertMsgLog(log);  // 0 for carol's first row, then 101
    EXPECT_TRUE(r == SQLITE_OK || r == SQLITE_DONE) << r;
    EXPECT_GT(log.serial, rows);
    stored.push_back(log.serial);
    MsgLog no = Row("carol", kMsgTypeChat, "refused abort " + std::to_string(i), rows + i);
    EXPECT_EQ(SQLITE_CONSTRAINT, service_->InsertMsgLog(no));
    EXPECT_EQ(no.serial, 0);
    EXPECT_NE(SQLITE_OK, service_->UpdateMsgParam(1 + i, "refused"));
    refused += 2;
    EXPECT_EQ(SQLITE_OK, service_->UpdateMsgParam(1 + i, "kept"));
  }
  EXPECT_GT(open_steps, 0) << "of " << writes << " writes";
  EXPECT_GT(refused, 0);
  ASSERT_TRUE(service_->WaitForSearchIndex());
  MsgLogMap contacts, teams;
  service_->SearchMsgs("line", 0, contacts, teams);
  EXPECT_EQ(contacts["bob"].size(), static_cast<size_t>(rows));
  EXPECT_EQ(Serials(contacts["carol"]), stored);
  service_->SearchMsgs("refused", 0, contacts, teams);
  EXPECT_TRUE(contacts.empty());
  EXPECT_EQ(Rows(*Raw(), "SELECT count(*) FROM msglog WHERE msg_param='kept';"),
            std::vector<std::string>{std::to_string(stored.size())});
  EXPECT_EQ(Rows(*Raw(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
}

}  // namespace
