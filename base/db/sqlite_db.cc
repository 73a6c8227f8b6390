#include "base/db/sqlite_db.h"

#include <utility>

namespace qdb {

namespace {

// How long an open waits for another connection's commit.
constexpr int kOpenBusyTimeoutMs = 5000;

// Reading the schema is the first access that decrypts a page: with a wrong
// key SQLCipher reports SQLITE_NOTADB here, while sqlite3_key itself succeeds.
bool CanReadSchema(sqlite3* handle) {
  return sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
}

// Once per process, before its first connection (SQLite's settings of the
// whole library are taken only before it is initialised): no memory
// statistics. With them every allocation and free of every connection
// takes one mutex of the library's own, and this build has no lookaside,
// so each statement allocates many times: threads on connections of their
// own (the history's writer and the front end's read beside it) would
// meet on that mutex at every row. Nothing here reads those statistics.
void InitializeLibraryOnce() {
  static const int initialized = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize();
  }();
  (void)initialized;
}

}  // namespace

// ---------------------------------------------------------------- SQLiteDB

SQLiteDB::~SQLiteDB() {
  if (handle_) {
    sqlite3_interrupt(handle_);
    // With statements still open the connection is freed once the last of
    // them is finalised, instead of leaking.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

SQLiteDB::SQLiteDB(SQLiteDB&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SQLiteDB& SQLiteDB::operator=(SQLiteDB&& other) noexcept {
  if (this != &other) {
    if (handle_) {
      sqlite3_interrupt(handle_);
      sqlite3_close_v2(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool SQLiteDB::Open(const char* path, int flags, const std::string& key) {
  if (handle_) {
    sqlite3_interrupt(handle_);
    if (sqlite3_close(handle_) != SQLITE_OK) return false;  // busy: keep it
    handle_ = nullptr;
  }
  if (!path) return false;
  InitializeLibraryOnce();
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path, &handle, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return false;
  }
  if (!key.empty()) sqlite3_key(handle, key.data(), static_cast<int>(key.size()));
  // A file another connection is committing to is busy for a moment, not
  // unreadable: the schema read waits for it (the handle then has no busy
  // time-out again, as a fresh one has none).
  sqlite3_busy_timeout(handle, kOpenBusyTimeoutMs);
  const bool readable = CanReadSchema(handle);
  sqlite3_busy_timeout(handle, 0);
  if (!readable) {
    sqlite3_close(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

bool SQLiteDB::OpenMemory(int flags) { return Open(":memory:", flags, std::string()); }

bool SQLiteDB::Close() {
  if (!handle_) return true;
  if (sqlite3_close(handle_) != SQLITE_OK) return false;
  handle_ = nullptr;
  return true;
}

bool SQLiteDB::Compact() {
  if (!handle_) return false;
  return sqlite3_exec(handle_, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
}

int SQLiteDB::Exec(const char* sql, sqlite3_callback callback, void* argument) {
  if (!handle_ || !sql) return SQLITE_MISUSE;
  return sqlite3_exec(handle_, sql, callback, argument, nullptr);
}

void SQLiteDB::Interrupt() {
  if (handle_) sqlite3_interrupt(handle_);
}

int SQLiteDB::ErrorCode() const { return handle_ ? sqlite3_errcode(handle_) : 0; }

int SQLiteDB::ExtendedErrorCode() const {
  return handle_ ? sqlite3_extended_errcode(handle_) : 0;
}

const char* SQLiteDB::ErrorMessage() const { return handle_ ? sqlite3_errmsg(handle_) : ""; }

int SQLiteDB::Changes() const { return handle_ ? sqlite3_changes(handle_) : -1; }

int SQLiteDB::TotalChanges() const { return handle_ ? sqlite3_total_changes(handle_) : -1; }

int64_t SQLiteDB::LastInsertRowId() const {
  return handle_ ? sqlite3_last_insert_rowid(handle_) : -1;
}

int SQLiteDB::Compile(SQLiteStatement& statement, const char* sql, int length) {
  statement.Finalize();
  if (!handle_ || !sql) return SQLITE_MISUSE;
  // A negative length tells SQLite to read up to the terminating zero.
  return sqlite3_prepare_v2(handle_, sql, length < 0 ? -1 : length, &statement.stmt_, nullptr);
}

int SQLiteDB::Query(const char* sql, SQLiteResultTable& table) {
  if (!handle_ || !sql) return SQLITE_MISUSE;
  table.Free();
  int rc = sqlite3_get_table(handle_, sql, &table.result_, &table.rows_, &table.columns_, nullptr);
  if (rc == SQLITE_OK) {
    table.first_row_ = table.result_ + table.columns_;
  } else {
    table.Free();
  }
  return rc;
}

int SQLiteDB::SetBusyTimeout(int milliseconds) {
  if (!handle_) return SQLITE_MISUSE;
  return sqlite3_busy_timeout(handle_, milliseconds);
}

int SQLiteDB::Version() { return sqlite3_libversion_number(); }

// --------------------------------------------------------- SQLiteStatement

SQLiteStatement::~SQLiteStatement() { Finalize(); }

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : eof_(std::exchange(other.eof_, true)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    eof_ = std::exchange(other.eof_, true);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

int SQLiteStatement::Step() {
  if (!stmt_) return SQLITE_MISUSE;
  int rc = sqlite3_step(stmt_);
  eof_ = (rc == SQLITE_DONE);
  return rc;
}

int SQLiteStatement::Reset() {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_reset(stmt_);
}

int SQLiteStatement::Finalize() {
  if (!stmt_) return SQLITE_MISUSE;
  int rc = sqlite3_finalize(stmt_);
  Release();
  return rc;
}

void SQLiteStatement::Release() {
  stmt_ = nullptr;
  eof_ = true;
}

const void* SQLiteStatement::ColumnBlob(int column) const {
  return stmt_ ? sqlite3_column_blob(stmt_, column) : nullptr;
}

int SQLiteStatement::ColumnBytes(int column) const {
  return stmt_ ? sqlite3_column_bytes(stmt_, column) : 0;
}

int SQLiteStatement::ColumnBytes16(int column) const {
  return stmt_ ? sqlite3_column_bytes16(stmt_, column) : 0;
}

double SQLiteStatement::ColumnDouble(int column) const {
  return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0;
}

int SQLiteStatement::ColumnInt(int column) const {
  return stmt_ ? sqlite3_column_int(stmt_, column) : 0;
}

int64_t SQLiteStatement::ColumnInt64(int column) const {
  return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

const char* SQLiteStatement::ColumnText(int column) const {
  return stmt_ ? reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column)) : nullptr;
}

const void* SQLiteStatement::ColumnText16(int column) const {
  return stmt_ ? sqlite3_column_text16(stmt_, column) : nullptr;
}

int SQLiteStatement::ColumnType(int column) const {
  return stmt_ ? sqlite3_column_type(stmt_, column) : 0;
}

sqlite3_value* SQLiteStatement::ColumnValue(int column) const {
  return stmt_ ? sqlite3_column_value(stmt_, column) : nullptr;
}

bool SQLiteStatement::HasColumnValue(int column) const { return ColumnValue(column) != nullptr; }

int SQLiteStatement::BindBlob(int index, const void* data, int length,
                              sqlite3_destructor_type destructor) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_blob(stmt_, index, data, length, destructor);
}

int SQLiteStatement::BindDouble(int index, double value) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_double(stmt_, index, value);
}

int SQLiteStatement::BindInt(int index, int value) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_int(stmt_, index, value);
}

int SQLiteStatement::BindInt64(int index, int64_t value) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_int64(stmt_, index, value);
}

int SQLiteStatement::BindNull(int index) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_null(stmt_, index);
}

int SQLiteStatement::BindText(int index, const char* text, int length,
                              sqlite3_destructor_type destructor) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_text(stmt_, index, text, length, destructor);
}

int SQLiteStatement::BindText16(int index, const void* text, int length,
                                sqlite3_destructor_type destructor) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_text16(stmt_, index, text, length, destructor);
}

int SQLiteStatement::BindValue(int index, const sqlite3_value* value) {
  if (!stmt_ || !value) return SQLITE_MISUSE;
  return sqlite3_bind_value(stmt_, index, value);
}

int SQLiteStatement::BindZeroBlob(int index, int length) {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_bind_zeroblob(stmt_, index, length);
}

// ------------------------------------------------------- SQLiteResultTable

SQLiteResultTable::~SQLiteResultTable() { Free(); }

SQLiteResultTable::SQLiteResultTable(SQLiteResultTable&& other) noexcept
    : rows_(std::exchange(other.rows_, 0)),
      columns_(std::exchange(other.columns_, 0)),
      result_(std::exchange(other.result_, nullptr)),
      first_row_(std::exchange(other.first_row_, nullptr)) {}

SQLiteResultTable& SQLiteResultTable::operator=(SQLiteResultTable&& other) noexcept {
  if (this != &other) {
    Free();
    rows_ = std::exchange(other.rows_, 0);
    columns_ = std::exchange(other.columns_, 0);
    result_ = std::exchange(other.result_, nullptr);
    first_row_ = std::exchange(other.first_row_, nullptr);
  }
  return *this;
}

void SQLiteResultTable::Free() {
  if (result_) sqlite3_free_table(result_);
  rows_ = 0;
  columns_ = 0;
  result_ = nullptr;
  first_row_ = nullptr;
}

const char* SQLiteResultTable::GetValue(int row, int column) const {
  if (!result_ || row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
  return first_row_[row * columns_ + column];
}

char** SQLiteResultTable::GetRow(int row) const {
  if (!result_ || row < 0 || row >= rows_) return nullptr;
  return first_row_ + row * columns_;
}

const char* SQLiteResultTable::GetColumnName(int column) const {
  if (!result_ || column < 0 || column >= columns_) return nullptr;
  return result_[column];
}

// --------------------------------------------------- SQLiteAutoTransaction

SQLiteAutoTransaction::SQLiteAutoTransaction(SQLiteDB* db) : db_(db) { Begin(); }

SQLiteAutoTransaction::~SQLiteAutoTransaction() {
  if (active_) Rollback();
}

bool SQLiteAutoTransaction::Begin() {
  if (!db_ || active_ || !db_->IsOpen()) return false;
  active_ = db_->Exec("BEGIN") == SQLITE_OK;
  return active_;
}

bool SQLiteAutoTransaction::Commit() {
  if (!db_ || !active_) return false;
  active_ = false;
  if (db_->Exec("END") == SQLITE_OK) return true;
  // A failed END (a deferred constraint, a busy database) leaves the
  // transaction open; undo it rather than leave the connection inside it.
  if (!db_->handle() || !sqlite3_get_autocommit(db_->handle())) db_->Exec("ROLLBACK");
  return false;
}

bool SQLiteAutoTransaction::Rollback() {
  if (!db_ || !active_) return false;
  active_ = false;
  return db_->Exec("ROLLBACK") == SQLITE_OK;
}

}  // namespace qdb
