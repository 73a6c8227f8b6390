/*
 * Runs the wrappers against in-memory, plain and encrypted file databases and checks the SQLite
 * result codes they pass through. The tests cover: the misuse codes of a closed connection or a
 * missing statement; binding and reading each storage type; whole-result tables; keys checked at
 * open; an open that waits for another connection's commit; reopening while a statement is open;
 * moves; and scoped transactions. Each test builds its own connections and files. The only state
 * shared between tests is the library's once-per-process setup, which the first Open performs.
 */
#include "base/db/sqlite_db.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/db/testing/sqlcipher_cli.h"

namespace qdb {
namespace {

using testing::RunSqlcipher;

// A fresh directory made from the mkdtemp pattern, removed with everything in it when the object
// is destroyed.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zem_sqlite_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // The single quotes make the shell take the path as one word.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Returns at most n bytes: resizing to gcount gives a shorter string for a shorter file instead of
// trailing zeros.
std::string FileHead(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// Leaves a keyed file holding table msg with the rows 'hello' and 'world'. Close must succeed, so
// no statement may be left open. A failed ASSERT returns only from this helper, not from the
// calling test.
void MakeEncrypted(const std::string& path, const std::string& key) {
  SQLiteDB db;
  ASSERT_TRUE(db.Open(path.c_str(), kSQLiteOpenFlags, key));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE msg(id INTEGER PRIMARY KEY, body TEXT);"
                               "INSERT INTO msg(body) VALUES('hello'),('world');"));
  ASSERT_TRUE(db.Close());
}

TEST(SQLiteDBTest, ClosedConnectionAndMissingStatementAreMisuse) {
  SQLiteDB db;
  SQLiteStatement st;
  SQLiteResultTable table;
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(SQLITE_MISUSE, db.Exec("SELECT 1"));
  EXPECT_EQ(SQLITE_MISUSE, db.Compile(st, "SELECT 1"));
  EXPECT_EQ(SQLITE_MISUSE, db.Query("SELECT 1", table));
  EXPECT_EQ(SQLITE_MISUSE, db.SetBusyTimeout(10));
  EXPECT_EQ(0, db.ErrorCode());
  EXPECT_EQ(0, db.ExtendedErrorCode());
  EXPECT_STREQ("", db.ErrorMessage());
  EXPECT_EQ(-1, db.Changes());
  EXPECT_EQ(-1, db.TotalChanges());
  EXPECT_EQ(-1, db.LastInsertRowId());
  EXPECT_FALSE(db.Compact());
  EXPECT_TRUE(db.Close());
  // A null path is refused before SQLite is touched.
  EXPECT_FALSE(db.Open(nullptr, kSQLiteOpenFlags, ""));
  // sqlite3_libversion_number encodes 3.Y.Z as 3000000 + Y*1000 + Z, so every 3.x release passes.
  EXPECT_GT(SQLiteDB::Version(), 3000000);

  // Once open, a null SQL string is still refused by the wrapper's own guard.
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  EXPECT_EQ(SQLITE_MISUSE, db.Exec(nullptr));
  EXPECT_EQ(SQLITE_MISUSE, db.Compile(st, nullptr));
  EXPECT_EQ(SQLITE_MISUSE, db.Query(nullptr, table));

  // st was never compiled, so each call meets the null-statement guard; this includes Finalize,
  // which has nothing to finalise.
  const int codes[] = {st.Step(), st.Reset(), st.Finalize(), st.BindInt(1, 1),
                       st.BindInt64(1, 1), st.BindDouble(1, 1), st.BindNull(1),
                       st.BindText(1, "x"), st.BindText16(1, u"x"), st.BindBlob(1, "x", 1),
                       st.BindZeroBlob(1, 4), st.BindValue(1, nullptr)};
  for (int code : codes) EXPECT_EQ(SQLITE_MISUSE, code);
  // A statement never stepped reports EOF, because eof_ starts true.
  EXPECT_TRUE(st.IsEOF());
  EXPECT_EQ(nullptr, st.ColumnText(0));
  EXPECT_EQ(nullptr, st.ColumnBlob(0));
  EXPECT_EQ(0, st.ColumnInt(0));
  EXPECT_EQ(0, st.ColumnBytes(0));
  EXPECT_FALSE(st.HasColumnValue(0));
}

// SQLite keeps no memory statistics, set before the first connection:
// with them every allocation of every connection takes one lock of the
// library's, which threads on connections of their own meet on. Opened on
// two threads at once, as the history's connections are.
TEST(SQLiteDBTest, ConnectionsTakeNoLockOfTheLibraryToAllocate) {
  // Both opens race into the once-only library setup; the static local in InitializeLibraryOnce
  // runs its initialiser once even with two callers.
  SQLiteDB a, b;
  std::thread other([&b] { EXPECT_TRUE(b.OpenMemory(kSQLiteOpenFlags)); });
  ASSERT_TRUE(a.OpenMemory(kSQLiteOpenFlags));
  other.join();
  for (SQLiteDB* db : {&a, &b})
    ASSERT_EQ(SQLITE_OK, db->Exec("CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(100000));"));
  EXPECT_EQ(sqlite3_memory_used(), 0);
  EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

TEST(SQLiteDBTest, StepBindAndReadEveryType) {
  SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(i, big, d, s, b, n, z);"));
  SQLiteStatement st;
  ASSERT_EQ(SQLITE_OK, db.Compile(st, "INSERT INTO t VALUES(?,?,?,?,?,?,?)"));
  // The embedded zero shows that ColumnBytes, not a string length, gives the blob's size.
  const char blob[] = {'a', '\0', 'b'};
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(SQLITE_OK, st.BindInt(1, i));
    // 1 << 40 is 1099511627776, beyond int, so it needs BindInt64 and ColumnInt64.
    ASSERT_EQ(SQLITE_OK, st.BindInt64(2, int64_t{1} << 40));
    ASSERT_EQ(SQLITE_OK, st.BindDouble(3, 2.5));
    ASSERT_EQ(SQLITE_OK, st.BindText(4, "text"));
    ASSERT_EQ(SQLITE_OK, st.BindBlob(5, blob, sizeof(blob)));
    ASSERT_EQ(SQLITE_OK, st.BindNull(6));
    ASSERT_EQ(SQLITE_OK, st.BindZeroBlob(7, 4));
    EXPECT_EQ(SQLITE_DONE, st.Step());
    EXPECT_TRUE(st.IsEOF());
    EXPECT_EQ(1, db.Changes());
    // The table has no INTEGER PRIMARY KEY and starts empty, so the rowids are 1 and then 2,
    // matching i.
    EXPECT_EQ(i, db.LastInsertRowId());
    ASSERT_EQ(SQLITE_OK, st.Reset());
  }
  // The statement has seven parameters, so index 8 is out of range.
  EXPECT_EQ(SQLITE_RANGE, st.BindInt(8, 1));
  EXPECT_EQ(2, db.TotalChanges());

  ASSERT_EQ(SQLITE_OK, db.Compile(st, "SELECT * FROM t ORDER BY i"));
  // Compile finalised the insert first, and Release set eof_ back to true, so the new statement
  // reports EOF before its first step.
  EXPECT_TRUE(st.IsEOF());
  ASSERT_EQ(SQLITE_ROW, st.Step());
  EXPECT_FALSE(st.IsEOF());
  EXPECT_EQ(1, st.ColumnInt(0));
  EXPECT_EQ(int64_t{1} << 40, st.ColumnInt64(1));
  EXPECT_DOUBLE_EQ(2.5, st.ColumnDouble(2));
  EXPECT_STREQ("text", st.ColumnText(3));
  // "text" in UTF-16 is 4 units of 2 bytes, which gives 8.
  EXPECT_EQ(8, st.ColumnBytes16(3));
  EXPECT_EQ(0, std::memcmp(u"text", st.ColumnText16(3), 8));
  ASSERT_EQ(3, st.ColumnBytes(4));
  EXPECT_EQ(0, std::memcmp(blob, st.ColumnBlob(4), 3));
  const int types[] = {SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
                       SQLITE_BLOB,    SQLITE_NULL,    SQLITE_BLOB};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(types[c], st.ColumnType(c)) << c;
  EXPECT_EQ(4, st.ColumnBytes(6));
  EXPECT_TRUE(st.HasColumnValue(0));

  // The last row still reports SQLITE_ROW; only the step after it is DONE.
  ASSERT_EQ(SQLITE_ROW, st.Step());
  EXPECT_FALSE(st.IsEOF());
  EXPECT_EQ(2, st.ColumnInt(0));
  EXPECT_EQ(SQLITE_DONE, st.Step());
  EXPECT_TRUE(st.IsEOF());

  // A value read from one statement binds into another.
  SQLiteStatement copy;
  ASSERT_EQ(SQLITE_OK, db.Compile(copy, "SELECT ?"));
  // The value from ColumnValue belongs to st's current row, so st is put back on row 1 and not
  // stepped until copy has used the value.
  ASSERT_EQ(SQLITE_OK, st.Reset());
  ASSERT_EQ(SQLITE_ROW, st.Step());
  ASSERT_EQ(SQLITE_OK, copy.BindValue(1, st.ColumnValue(3)));
  ASSERT_EQ(SQLITE_ROW, copy.Step());
  EXPECT_STREQ("text", copy.ColumnText(0));

  // A statement of invalid SQL reports the error and stays without handle.
  EXPECT_EQ(SQLITE_ERROR, db.Compile(copy, "SELEC 1"));
  EXPECT_FALSE(copy.IsValid());
  EXPECT_NE(std::string(), db.ErrorMessage());
  EXPECT_EQ(SQLITE_ERROR, db.ErrorCode());

  // An explicit length compiles only that prefix.
  ASSERT_EQ(SQLITE_OK, db.Compile(copy, "SELECT 7; garbage", 8));
  ASSERT_EQ(SQLITE_ROW, copy.Step());
  EXPECT_EQ(7, copy.ColumnInt(0));

  EXPECT_EQ(SQLITE_OK, st.Finalize());
  EXPECT_FALSE(st.IsValid());
  EXPECT_EQ(SQLITE_OK, copy.Finalize());
  // Close succeeds only because both statements were finalised above.
  EXPECT_TRUE(db.Close());
}

TEST(SQLiteDBTest, FailedStepStillReleasesStatement) {
  SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE u(k UNIQUE); INSERT INTO u VALUES(1);"));
  SQLiteStatement st;
  ASSERT_EQ(SQLITE_OK, db.Compile(st, "INSERT INTO u VALUES(1)"));
  EXPECT_EQ(SQLITE_CONSTRAINT, st.Step());
  // A failed step is not SQLITE_DONE, so eof_ stays false.
  EXPECT_FALSE(st.IsEOF());
  // finalize reports the step's error, yet the statement is gone: the handle
  // must not be finalised a second time, and the connection can close.
  EXPECT_EQ(SQLITE_CONSTRAINT, st.Finalize());
  EXPECT_FALSE(st.IsValid());
  // The handle was cleared, so a second Finalize gives SQLITE_MISUSE instead of finalising the
  // same handle twice.
  EXPECT_EQ(SQLITE_MISUSE, st.Finalize());
  EXPECT_TRUE(db.Close());
}

TEST(SQLiteDBTest, ResultTable) {
  SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(a, b); INSERT INTO t VALUES(1,'x'),(2,NULL);"));
  SQLiteResultTable table;
  EXPECT_TRUE(table.IsEmpty());
  // sqlite3_get_table puts the column names first and the rows after them. With 2 columns,
  // first_row_ is result_ + 2, and cell (1,1) is first_row_[1*2+1], which is result_[5].
  ASSERT_EQ(SQLITE_OK, db.Query("SELECT a, b FROM t ORDER BY a", table));
  ASSERT_FALSE(table.IsEmpty());
  EXPECT_EQ(2, table.GetRowCount());
  EXPECT_EQ(2, table.GetColumnCount());
  EXPECT_STREQ("a", table.GetColumnName(0));
  EXPECT_STREQ("b", table.GetColumnName(1));
  EXPECT_STREQ("1", table.GetValue(0, 0));
  EXPECT_STREQ("x", table.GetValue(0, 1));
  EXPECT_STREQ("2", table.GetValue(1, 0));
  EXPECT_EQ(nullptr, table.GetValue(1, 1));  // NULL cell
  EXPECT_STREQ("2", table.GetRow(1)[0]);
  struct Cell {
    int row, column;
  };
  // Each cell lies just outside one bound: a row below 0, a row at the count, and the same for
  // columns.
  for (Cell c : {Cell{-1, 0}, Cell{2, 0}, Cell{0, -1}, Cell{0, 2}}) {
    EXPECT_EQ(nullptr, table.GetValue(c.row, c.column)) << c.row << "," << c.column;
  }
  EXPECT_EQ(nullptr, table.GetRow(2));
  EXPECT_EQ(nullptr, table.GetColumnName(2));
  EXPECT_EQ(nullptr, table.GetColumnName(-1));

  // The move constructor leaves the source with zero counts and null pointers, so it reads as
  // empty.
  SQLiteResultTable moved(std::move(table));
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_STREQ("x", moved.GetValue(0, 1));

  // A failing query leaves the table empty.
  EXPECT_EQ(SQLITE_ERROR, db.Query("SELECT nope FROM t", moved));
  EXPECT_TRUE(moved.IsEmpty());
  EXPECT_EQ(0, moved.GetRowCount());
  EXPECT_EQ(nullptr, moved.GetValue(0, 0));

  // A query without rows still has its header.
  ASSERT_EQ(SQLITE_OK, db.Query("SELECT a FROM t WHERE a > 5", moved));
  EXPECT_EQ(0, moved.GetRowCount());
  EXPECT_EQ(nullptr, moved.GetValue(0, 0));
}

TEST(SQLiteDBTest, EncryptedFile) {
  TempDir dir;
  const std::string path = dir.File("msg.db");
  MakeEncrypted(path, "s3cret-key");

  // A plain SQLite file starts with "SQLite format 3"; the encrypted file's first page must not.
  std::string head = FileHead(path, 16);
  ASSERT_EQ(16u, head.size());
  EXPECT_NE(0, std::memcmp(head.data(), "SQLite format 3", 15));

  SQLiteDB db;
  // The wrong key passes sqlite3_key but fails the schema read, so Open closes the handle again.
  EXPECT_FALSE(db.Open(path.c_str(), kSQLiteOpenFlags, "wrong-key"));
  EXPECT_FALSE(db.IsOpen());
  // An empty key skips sqlite3_key, so the encrypted file's pages fail the schema read just as a
  // wrong key does.
  EXPECT_FALSE(db.Open(path.c_str(), kSQLiteOpenFlags, ""));
  EXPECT_FALSE(db.IsOpen());

  ASSERT_TRUE(db.Open(path.c_str(), kSQLiteOpenFlags, "s3cret-key"));
  SQLiteResultTable table;
  ASSERT_EQ(SQLITE_OK, db.Query("SELECT body FROM msg ORDER BY id", table));
  ASSERT_EQ(2, table.GetRowCount());
  EXPECT_STREQ("world", table.GetValue(1, 0));
  EXPECT_TRUE(db.Compact());
  EXPECT_TRUE(db.Close());

  // The SQLCipher command line reads the file with the same passphrase.
  ASSERT_EQ(0, access("/usr/bin/sqlcipher", X_OK))
      << "needs the sqlcipher command line (Debian package sqlcipher)";
  // The command line's default output prints one value per line, which gives "hello\nworld".
  std::string out = RunSqlcipher(path, "PRAGMA key = 's3cret-key';\nSELECT body FROM msg ORDER BY id;");
  EXPECT_NE(std::string::npos, out.find("hello\nworld")) << out;
  out = RunSqlcipher(path, "PRAGMA key = 'wrong-key';\nSELECT body FROM msg;");
  EXPECT_EQ(std::string::npos, out.find("hello")) << out;
  EXPECT_NE(std::string::npos, out.find("not a database")) << out;
}

TEST(SQLiteDBTest, PlainFileWithoutKey) {
  TempDir dir;
  const std::string path = dir.File("plain.db");
  {
    SQLiteDB db;
    ASSERT_TRUE(db.Open(path.c_str(), kSQLiteOpenFlags, ""));
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(a);"));
  }
  // The length 16 keeps the header's trailing zero byte in the expected string.
  EXPECT_EQ(std::string("SQLite format 3\0", 16), FileHead(path, 16));
  SQLiteDB db;
  EXPECT_TRUE(db.Open(path.c_str(), kSQLiteOpenFlags, ""));

  // A file that is not a database is refused instead of failing later.
  const std::string junk = dir.File("junk.db");
  // 4096 bytes of 'z' carry no database header, so the schema read fails at Open.
  std::ofstream(junk) << std::string(4096, 'z');
  // Open first closes db's plain connection, which has no statements and closes, then fails on the
  // junk file; db ends closed.
  EXPECT_FALSE(db.Open(junk.c_str(), kSQLiteOpenFlags, ""));
  EXPECT_FALSE(db.IsOpen());
}

// A file another connection holds for a commit is busy, not a wrong key:
// the open waits for it.
TEST(SQLiteDBTest, OpenWaitsForAnotherConnectionsCommit) {
  TempDir dir;
  const std::string path = dir.File("msg.db");
  MakeEncrypted(path, "s3cret-key");
  SQLiteDB writer;
  ASSERT_TRUE(writer.Open(path.c_str(), kSQLiteOpenFlags, "s3cret-key"));
  // BEGIN EXCLUSIVE keeps every other connection's read busy until the COMMIT on the other thread.
  ASSERT_EQ(SQLITE_OK, writer.Exec("BEGIN EXCLUSIVE; INSERT INTO msg(body) VALUES('late');"));
  // The lock is held for a while after the open below has started.
  std::thread commit([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(SQLITE_OK, writer.Exec("COMMIT;"));
  });
  SQLiteDB reader;
  // The 5000 ms busy time-out in Open covers the 200 ms wait. Without it the schema read would
  // fail as busy and Open would return false, just as for a wrong key.
  EXPECT_TRUE(reader.Open(path.c_str(), kSQLiteOpenFlags, "s3cret-key"));
  commit.join();
  SQLiteResultTable table;
  ASSERT_EQ(SQLITE_OK, reader.Query("SELECT body FROM msg ORDER BY id", table));
  // The two rows from MakeEncrypted plus 'late' from the committed write.
  EXPECT_EQ(3, table.GetRowCount());
}

TEST(SQLiteDBTest, ReopenWhileStatementsAreOpen) {
  TempDir dir;
  const std::string a = dir.File("a.db");
  const std::string b = dir.File("b.db");
  SQLiteDB db;
  ASSERT_TRUE(db.Open(a.c_str(), kSQLiteOpenFlags, ""));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(v); INSERT INTO t VALUES(1),(2);"));
  SQLiteStatement st;
  ASSERT_EQ(SQLITE_OK, db.Compile(st, "SELECT v FROM t"));
  ASSERT_EQ(SQLITE_ROW, st.Step());

  // The old handle cannot close: Open fails and the connection stays usable
  // (the running statement was interrupted on the way).
  EXPECT_FALSE(db.Close());
  EXPECT_FALSE(db.Open(b.c_str(), kSQLiteOpenFlags, ""));
  ASSERT_TRUE(db.IsOpen());
  // The interrupt Open issued before its failed close reaches the still-running statement at its
  // next step.
  EXPECT_EQ(SQLITE_INTERRUPT, st.Step());
  // Reset restarts the statement, so the following step returns the first row again.
  st.Reset();
  ASSERT_EQ(SQLITE_ROW, st.Step());
  EXPECT_EQ(1, st.ColumnInt(0));

  ASSERT_EQ(SQLITE_OK, st.Finalize());
  // With st finalised, the close inside Open succeeds and the connection moves to b.
  ASSERT_TRUE(db.Open(b.c_str(), kSQLiteOpenFlags, ""));
  EXPECT_EQ(SQLITE_ERROR, db.Exec("SELECT v FROM t"));  // b has no table t

  // A connection destroyed under an open statement is freed with it later.
  auto owner = std::make_unique<SQLiteDB>();
  ASSERT_TRUE(owner->Open(a.c_str(), kSQLiteOpenFlags, ""));
  // st was already finalised, so Compile's Finalize gives SQLITE_MISUSE, which it ignores, before
  // preparing on the new connection.
  ASSERT_EQ(SQLITE_OK, owner->Compile(st, "SELECT v FROM t"));
  // The destructor uses sqlite3_close_v2, so the connection lingers until st is finalised; that
  // final Finalize still succeeds.
  owner.reset();
  EXPECT_EQ(SQLITE_OK, st.Finalize());
}

TEST(SQLiteDBTest, MoveTransfersTheConnection) {
  SQLiteDB a;
  ASSERT_TRUE(a.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, a.Exec("CREATE TABLE t(v);"));
  SQLiteDB b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(SQLITE_OK, b.Exec("INSERT INTO t VALUES(1);"));
  SQLiteDB c;
  ASSERT_TRUE(c.OpenMemory(kSQLiteOpenFlags));
  // Move assignment closes c's own memory database first and then takes b's, which holds table t
  // from a.
  c = std::move(b);
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(SQLITE_OK, c.Exec("INSERT INTO t VALUES(2);"));

  SQLiteStatement s1, s2;
  ASSERT_EQ(SQLITE_OK, c.Compile(s1, "SELECT count(*) FROM t"));
  s2 = std::move(s1);
  EXPECT_FALSE(s1.IsValid());
  ASSERT_EQ(SQLITE_ROW, s2.Step());
  EXPECT_EQ(2, s2.ColumnInt(0));
}

// Returns -1 when the query fails. count(*) always yields one row, so cell (0,0) exists.
int Count(SQLiteDB& db) {
  SQLiteResultTable table;
  if (db.Query("SELECT count(*) FROM t", table) != SQLITE_OK) return -1;
  return std::atoi(table.GetValue(0, 0));
}

TEST(SQLiteAutoTransactionTest, CommitRollbackAndScopeEnd) {
  SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(v);"));
  {
    SQLiteAutoTransaction tx(&db);
    ASSERT_TRUE(tx.IsActive());
    // Begin refuses while a transaction is already active.
    EXPECT_FALSE(tx.Begin());  // already active
    ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(1);"));
    EXPECT_TRUE(tx.Commit());
    EXPECT_FALSE(tx.IsActive());
    // Commit cleared active_, so a second Commit does nothing and returns false.
    EXPECT_FALSE(tx.Commit());
  }
  EXPECT_EQ(1, Count(db));
  {
    SQLiteAutoTransaction tx(&db);
    ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(2);"));
    EXPECT_TRUE(tx.Rollback());
    EXPECT_FALSE(tx.Rollback());
  }
  EXPECT_EQ(1, Count(db));
  {
    // Work left half-done at the end of the scope is undone.
    SQLiteAutoTransaction tx(&db);
    ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(3);"));
  }
  EXPECT_EQ(1, Count(db));
  // A non-zero autocommit means no transaction was left open by the three scopes.
  EXPECT_NE(0, sqlite3_get_autocommit(db.handle()));

  // Without a connection, or with a closed one, the constructor's Begin fails and nothing is ever
  // active.
  SQLiteAutoTransaction none(nullptr);
  EXPECT_FALSE(none.IsActive());
  EXPECT_FALSE(none.Commit());
  SQLiteDB closed;
  SQLiteAutoTransaction on_closed(&closed);
  EXPECT_FALSE(on_closed.IsActive());
  EXPECT_FALSE(on_closed.Commit());
}

TEST(SQLiteAutoTransactionTest, FailedBeginLeavesOuterTransactionAlone) {
  SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(v); BEGIN; INSERT INTO t VALUES(1);"));
  {
    // SQLite does not nest BEGIN, so the inner Begin fails. With active_ false, the destructor
    // issues no ROLLBACK that would undo the outer work.
    SQLiteAutoTransaction inner(&db);  // BEGIN inside BEGIN fails
    EXPECT_FALSE(inner.IsActive());
    EXPECT_FALSE(inner.Commit());
  }
  EXPECT_EQ(0, sqlite3_get_autocommit(db.handle()));  // still inside
  ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  EXPECT_EQ(1, Count(db));
}

TEST(SQLiteAutoTransactionTest, FailedEndRollsBack) {
  SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK,
            db.Exec("PRAGMA foreign_keys = ON;"
                    "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                    "CREATE TABLE t(v REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  SQLiteAutoTransaction tx(&db);
  ASSERT_TRUE(tx.IsActive());
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(42);"));  // checked only at END
  EXPECT_FALSE(tx.Commit());
  EXPECT_FALSE(tx.IsActive());
  EXPECT_NE(0, sqlite3_get_autocommit(db.handle()));
  EXPECT_EQ(0, Count(db));
}

}  // namespace
}  // namespace qdb
