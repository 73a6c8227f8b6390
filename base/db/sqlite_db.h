// Thin wrappers over the SQLite C interface built with the SQLCipher codec:
// a connection, a prepared statement, a whole-result table and a scoped
// transaction. Every operation returns SQLite's own result code; the wrappers
// add only the handling of a closed connection or a missing statement, which
// gives SQLITE_MISUSE (21).
//
// Threads: a connection and the statements compiled on it are used by one
// thread at a time (the owner serialises, as the message history store does
// with its mutex); Interrupt alone may be called from another thread while a
// statement runs. A statement must be finalised (or destroyed) before its
// connection is closed; the connection does not own its statements.
#ifndef BASE_DB_SQLITE_DB_H_
#define BASE_DB_SQLITE_DB_H_

#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <string>

namespace qdb {

class SQLiteStatement;
class SQLiteResultTable;

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX.
inline constexpr int kSQLiteOpenFlags = 0x10006;

class SQLiteDB {
 public:
  SQLiteDB() = default;
  virtual ~SQLiteDB();

  SQLiteDB(SQLiteDB&& other) noexcept;
  SQLiteDB& operator=(SQLiteDB&& other) noexcept;
  SQLiteDB(const SQLiteDB&) = delete;
  SQLiteDB& operator=(const SQLiteDB&) = delete;

  // Opens |path| (a file name or ":memory:"). An open handle is closed first;
  // when that close fails because statements are still open, Open fails and
  // the old connection stays. A non-empty |key| is applied with sqlite3_key
  // and checked by reading the schema: a wrong key (or a file that is not a
  // database) closes the handle again and returns false. While another
  // connection holds the file for a commit the schema read waits, up to
  // 5 s. Blocks the calling thread for the key derivation. The first open
  // of the process sets SQLite up first: it keeps no memory statistics (no
  // lock of the library's is taken for each allocation). Thread-safe.
  bool Open(const char* path, int flags, const std::string& key);
  bool OpenMemory(int flags);

  // true when closed afterwards; false (handle kept) while statements are open.
  bool Close();
  bool Compact();
  int Exec(const char* sql, sqlite3_callback callback = nullptr, void* argument = nullptr);

  bool IsOpen() const { return handle_ != nullptr; }
  void Interrupt();

  int ErrorCode() const;
  int ExtendedErrorCode() const;
  const char* ErrorMessage() const;
  int Changes() const;
  int TotalChanges() const;
  int64_t LastInsertRowId() const;

  // Prepares |sql| into |statement|, finalising the statement's old handle
  // first. A negative |length| reads |sql| up to its terminating zero.
  int Compile(SQLiteStatement& statement, const char* sql, int length = -1);
  // Runs |sql| and keeps its whole result as text in |table|.
  int Query(const char* sql, SQLiteResultTable& table);
  int SetBusyTimeout(int milliseconds);

  static int Version();

  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

class SQLiteStatement {
 public:
  SQLiteStatement() = default;
  virtual ~SQLiteStatement();

  SQLiteStatement(SQLiteStatement&& other) noexcept;
  SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  bool IsValid() const { return stmt_ != nullptr; }

  // sqlite3_step; IsEOF() is true once it returned SQLITE_DONE.
  int Step();
  bool IsEOF() const { return eof_; }
  int Reset();
  // The statement is released whatever sqlite3_finalize returns (it reports
  // the error of the last step); the handle is always cleared.
  int Finalize();

  // Column readers, index from 0.
  const void* ColumnBlob(int column) const;
  int ColumnBytes(int column) const;
  int ColumnBytes16(int column) const;
  double ColumnDouble(int column) const;
  int ColumnInt(int column) const;
  int64_t ColumnInt64(int column) const;
  const char* ColumnText(int column) const;
  const void* ColumnText16(int column) const;
  int ColumnType(int column) const;
  sqlite3_value* ColumnValue(int column) const;
  bool HasColumnValue(int column) const;

  // Binders, index from 1. The default destructor makes SQLite copy the data.
  int BindBlob(int index, const void* data, int length,
               sqlite3_destructor_type destructor = SQLITE_TRANSIENT);
  int BindDouble(int index, double value);
  int BindInt(int index, int value);
  int BindInt64(int index, int64_t value);
  int BindNull(int index);
  int BindText(int index, const char* text, int length = -1,
               sqlite3_destructor_type destructor = SQLITE_TRANSIENT);
  int BindText16(int index, const void* text, int length = -1,
                 sqlite3_destructor_type destructor = SQLITE_TRANSIENT);
  int BindValue(int index, const sqlite3_value* value);
  int BindZeroBlob(int index, int length);

 private:
  friend class SQLiteDB;
  void Release();

  bool eof_ = true;
  sqlite3_stmt* stmt_ = nullptr;
};

class SQLiteResultTable {
 public:
  SQLiteResultTable() = default;
  virtual ~SQLiteResultTable();

  SQLiteResultTable(SQLiteResultTable&& other) noexcept;
  SQLiteResultTable& operator=(SQLiteResultTable&& other) noexcept;
  SQLiteResultTable(const SQLiteResultTable&) = delete;
  SQLiteResultTable& operator=(const SQLiteResultTable&) = delete;

  void Free();
  bool IsEmpty() const { return result_ == nullptr; }
  int GetRowCount() const { return rows_; }
  int GetColumnCount() const { return columns_; }
  // Text of a cell; null for a NULL cell, without a result or out of range.
  const char* GetValue(int row, int column) const;
  // The row's first cell; null without a result or out of range.
  char** GetRow(int row) const;
  const char* GetColumnName(int column) const;

 private:
  friend class SQLiteDB;

  int rows_ = 0;
  int columns_ = 0;
  char** result_ = nullptr;
  char** first_row_ = nullptr;
};

// BEGIN on construction. Commit ends the transaction (rolling it back when
// END fails); a transaction still active at destruction is rolled back, so
// half-done work never lands.
class SQLiteAutoTransaction {
 public:
  explicit SQLiteAutoTransaction(SQLiteDB* db);
  virtual ~SQLiteAutoTransaction();

  SQLiteAutoTransaction(const SQLiteAutoTransaction&) = delete;
  SQLiteAutoTransaction& operator=(const SQLiteAutoTransaction&) = delete;

  bool Begin();
  bool Commit();
  bool Rollback();
  bool IsActive() const { return active_; }

 private:
  SQLiteDB* db_;
  bool active_ = false;
};

}  // namespace qdb

#endif  // BASE_DB_SQLITE_DB_H_
