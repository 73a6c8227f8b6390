#include "biz/service/msglog/msglog_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "base/util/log.h"
#include "base/util/time.h"
#include "base/util/utf_conv.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msg_scanner.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_search_index.h"
#include "biz/service/uconf/uconf_service.h"

namespace {

// The plain schema; the index statements carry
// IF NOT EXISTS so a second open succeeds (SQLite stores them without it).
const char kInsertMsgLog[] =
    "INSERT INTO msglog(serial, id, msg_type, msg_from_uid, msg_from, msg_body,                   msg_font, msg_time, multi_count, multi_uids, msg_param, msg_subtype, msg_format,                   readed, deleted) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char kReplaceMsgLog[] =
    "REPLACE INTO msglog(serial, id, msg_type, msg_from_uid, msg_from, msg_body,                   msg_font, msg_time, multi_count, multi_uids, msg_param, msg_subtype, msg_format,                   readed, deleted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char kCreateMsgLog[] =
    "CREATE TABLE IF NOT EXISTS msglog(serial INTEGER PRIMARY KEY, id TEXT,                          msg_type INTEGER, msg_from_uid TEXT, msg_from TEXT, msg_body TEXT,                          msg_font TEXT, msg_time INTEGER, multi_count INTEGER, multi_uids TEXT,                          msg_param TEXT, msg_subtype INTEGER, msg_format TEXT, readed INTEGER,                          deleted INTEGER);";

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS node(id TEXT PRIMARY KEY, msg_type INTEGER);",
    kCreateMsgLog,
    "CREATE INDEX IF NOT EXISTS msglogidindex ON msglog(id);",
    "CREATE INDEX IF NOT EXISTS msglogfromuidindex ON msglog(msg_from_uid);",
    "CREATE INDEX IF NOT EXISTS msglogtimeindex ON msglog(msg_time);",
};

// Our additions: unread rows (counts, the unread lists, mark-all-read), the
// full-text index of plain text and its bookkeeping (version, last serial
// indexed).
const char kCreateUnreadIndex[] =
    "CREATE INDEX IF NOT EXISTS msglogunreadindex ON msglog(readed, id, msg_type, deleted) "
    "WHERE readed=0;";
// Pages of a conversation newest first (the viewer's typed pages) walk
// this index without reading the rows they skip, and a conversation's
// (serial, time) list, files only or all, is read from the index alone:
// the rows of a large conversation lie all over the file.
const char kCreatePageIndex[] =
    "CREATE INDEX IF NOT EXISTS msglogpagetimeindex ON msglog(id, msg_type, deleted, serial, "
    "msg_time, msg_subtype);";
// Our earlier page index held no times; it goes once the one above exists.
const char kEarlierPageIndex[] = "msglogpageindex";
const char kDropEarlierPageIndex[] = "DROP INDEX IF EXISTS msglogpageindex;";
// Rows read by a search sit anywhere in the file: a page cache of 32 MiB
// (SQLite's default is 2 MiB) keeps a search's pages, not the file's size.
const char kCacheSize[] = "PRAGMA cache_size = -32768;";

// Sets the journal mode of |db|'s file; the mode it is in afterwards
// ("wal", "delete"), empty when the statement failed.
std::string JournalMode(qdb::SQLiteDB& db, const char* mode) {
  const std::string sql = std::string("PRAGMA journal_mode=") + mode + ";";
  qdb::SQLiteStatement s;
  if (db.Compile(s, sql.c_str()) != SQLITE_OK || s.Step() != SQLITE_ROW) return std::string();
  const char* text = s.ColumnText(0);
  return text ? text : "";
}
// The full-text index keeps its terms only (a contentless table): the text
// is msglog's own. A row indexed again (rewritten, or stored while the
// indexer had not reached it) keeps the terms of both texts, which only adds
// candidates; each is checked against the live row.
// The search asks only whether a row matches (no ranking), so the table
// keeps no per-row term counts either (matchinfo=fts3: no _docsize table).
const char kCreateSearch[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS msglogterms USING fts4(content=\"\", body, frag, "
    "matchinfo=fts3);";
// Each write merges a little of the index's segments (up to 8 at a time)
// instead of merging a whole level of 16 inside one commit, which on a large
// history took a commit (and an insert waiting for it) hundreds of
// milliseconds. Kept in the table's own settings.
const char kSearchAutomerge[] = "INSERT INTO msglogterms(msglogterms) VALUES('automerge=8');";
// Our earlier index kept a copy of every text; it goes in the background
// and the contentless one is built in its place.
const char kSearchTable[] = "msglogterms";
const char kSearchInfoTable[] = "msglogsearchinfo";
const char kEarlierSearch[] = "msglogsearch";
const char kDropEarlierSearch[] = "DROP TABLE IF EXISTS msglogsearch;";
const char kHasTable[] = "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;";
const char kCreateSearchInfo[] =
    "CREATE TABLE IF NOT EXISTS msglogsearchinfo(name TEXT PRIMARY KEY, value INTEGER);";
const char kReadSearchInfo[] = "SELECT value FROM msglogsearchinfo WHERE name=?;";
const char kWriteSearchInfo[] = "INSERT OR REPLACE INTO msglogsearchinfo(name, value) VALUES (?, ?);";
// A contentless table cannot delete: it is made again.
const char kDropSearch[] = "DROP TABLE IF EXISTS msglogterms;";
const char kIndexRow[] = "INSERT INTO msglogterms(docid, body, frag) VALUES (?, ?, ?);";
const char kRowsToIndex[] = "SELECT serial, msg_body FROM msglog WHERE serial > ? ORDER BY serial LIMIT ?;";
const char kMaxSerial[] = "SELECT max(serial) FROM msglog;";
const char kHasIndex[] = "SELECT 1 FROM sqlite_master WHERE type='index' AND name=?;";
struct AddedIndex {
  const char* name;
  const char* sql;
  bool drop = false;  // the step removes |name| rather than making it
};
const AddedIndex kAddedIndexes[] = {
    {"msglogunreadindex", kCreateUnreadIndex},
    {"msglogpagetimeindex", kCreatePageIndex},
};
// Bump when the index text changes: the index is then built again.
constexpr int64_t kSearchIndexVersion = 2;

const char kFindNode[] = "SELECT * FROM node WHERE id=? AND msg_type=?;";
const char kInsertNode[] = "INSERT INTO node(id, msg_type) VALUES (?, ?);";
const char kUpdateParam[] = "UPDATE OR ROLLBACK msglog SET msg_param=? WHERE serial=?";

// A conversation's messages are counted inside SQLite (the typed count, the
// one the pages ask for, from the page index alone), a slice of serials at a
// time: a waiting operation goes first between two slices.
const char kCountSlice[] =
    "SELECT COUNT(*), MAX(serial) FROM (SELECT serial FROM msglog WHERE id=? AND deleted=0 AND "
    "serial>? ORDER BY serial LIMIT ?);";
const char kCountSliceTyped[] =
    "SELECT COUNT(*), MAX(serial) FROM (SELECT serial FROM msglog WHERE id=? AND msg_type=? AND "
    "deleted=0 AND serial>? ORDER BY serial LIMIT ?);";
constexpr int kCountSliceRows = 8192;
const char kCountAfter[] =
    "SELECT COUNT(*) FROM msglog WHERE id=? AND msg_type=? AND deleted=0 AND serial>?;";
const char kCountRead[] = "SELECT COUNT(*) FROM msglog WHERE id=? AND readed=1 AND deleted=0;";
const char kCountReadTyped[] =
    "SELECT COUNT(*) FROM msglog WHERE id=? AND msg_type=? AND readed=1 AND deleted=0;";
// A conversation's unread rows one by one, from the unread index alone,
// and whether one row counts as unread (the counts of GetUnreadMsgCount).
const char kUnreadRows[] =
    "SELECT msg_type, serial FROM msglog WHERE id=? AND readed=0 AND deleted=0;";
const char kUnreadKey[] =
    "SELECT id, msg_type, readed=0 AND deleted=0 FROM msglog WHERE serial=?;";
const char kCountAllUnread[] = "SELECT serial FROM msglog WHERE readed=0 AND deleted=0 ;";
const char kCountAllUnreadNoSystem[] =
    "SELECT serial FROM msglog WHERE readed=0 AND deleted=0  AND id <> ?;";

const char kSetRead[] = "UPDATE OR ROLLBACK msglog SET readed=1 WHERE serial=?;";
// Rows already read are left alone: the same result, but only the unread
// rows are written (each sent message marks its conversation read).
const char kSetReadById[] =
    "UPDATE OR ROLLBACK msglog SET readed=1 WHERE id=? AND readed IS NOT 1;";
const char kSetReadByIdTyped[] =
    "UPDATE OR ROLLBACK msglog SET readed=1 WHERE id=? AND msg_type=? AND readed IS NOT 1;";
const char kSetAllRead[] = "UPDATE OR ROLLBACK msglog SET readed=1 WHERE readed=0;";
// A mark written in the background: the conversation's unread rows up to a
// serial, found through the unread index (the rows already read are not
// visited: reading a row's flag reads past its body). The serial's "+"
// keeps SQLite from walking the conversation's id index up to that serial
// instead, which visits every row, read or not: a mark per message in a
// flood then costs the whole conversation each.
const char kSetReadUpTo[] =
    "UPDATE OR ROLLBACK msglog SET readed=1 WHERE readed=0 AND id=? AND +serial<=?;";
const char kSetReadUpToTyped[] =
    "UPDATE OR ROLLBACK msglog SET readed=1 WHERE readed=0 AND id=? AND msg_type=? AND "
    "+serial<=?;";
const char kDelete[] = "UPDATE OR ROLLBACK msglog SET deleted=1 WHERE serial=?;";

const char kBySerial[] = "SELECT * FROM msglog WHERE serial=? AND deleted=0";
const char kParamHeadBySerial[] =
    "SELECT substr(CAST(msg_param AS BLOB), 1, ?1) FROM msglog WHERE serial=?2 AND deleted=0;";
const char kPage[] = "SELECT * FROM msglog WHERE id=? AND deleted=0 ORDER BY serial LIMIT ? OFFSET ?;";
const char kPageTyped[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND deleted=0 ORDER BY serial LIMIT ? OFFSET ?;";
const char kPageDesc[] =
    "SELECT * FROM msglog WHERE id=? AND deleted=0 ORDER BY serial DESC LIMIT ? OFFSET ? ;";
const char kPageDescTyped[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND deleted=0 ORDER BY serial DESC LIMIT ? "
    "OFFSET ? ;";
const char kFilePageDesc[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND deleted=0 AND msg_subtype=? ORDER BY "
    "serial DESC LIMIT ? OFFSET ? ;";
const char kUnread[] = "SELECT * FROM msglog WHERE id=? AND readed=0 AND deleted=0 ORDER BY serial;";
const char kUnreadTyped[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND readed=0 AND deleted=0 ORDER BY serial;";
const char kUnreadDesc[] =
    "SELECT * FROM msglog WHERE id=? AND readed=0 AND deleted=0 ORDER BY serial DESC;";
const char kUnreadDescTyped[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND readed=0 AND deleted=0 ORDER BY serial "
    "DESC;";
const char kSerialRange[] =
    "SELECT * FROM msglog WHERE id=? AND deleted=0 AND serial>=? AND serial<=? ORDER BY serial "
    "LIMIT ?;";
const char kSerialRangeTyped[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND deleted=0 AND serial>=? AND serial<=? "
    "ORDER BY serial LIMIT ?;";
// A conversation's unread rows newest first, below a serial (?4) and above
// the one up to which the marks waiting cover them (?6): through the
// unread index once the file has it (SQLite would rather walk the page
// index, reading every read row's flag past its body on the way), with the
// plain statement before.
#define ZEM_UNREAD_BEFORE(from)                                                            \
  "SELECT * FROM msglog " from " WHERE id=?2 AND readed=0 AND deleted=0 AND serial<?4 AND " \
  "serial>?6 ORDER BY serial DESC LIMIT ?5;"
#define ZEM_UNREAD_BEFORE_TYPED(from)                                                        \
  "SELECT * FROM msglog " from " WHERE id=?2 AND msg_type=?3 AND readed=0 AND deleted=0 AND " \
  "serial<?4 AND serial>?6 ORDER BY serial DESC LIMIT ?5;"
#define ZEM_BY_UNREAD_INDEX "INDEXED BY msglogunreadindex"
const char kUnreadBefore[] = ZEM_UNREAD_BEFORE("");
const char kUnreadBeforeTyped[] = ZEM_UNREAD_BEFORE_TYPED("");
const char kUnreadBeforeIndexed[] = ZEM_UNREAD_BEFORE(ZEM_BY_UNREAD_INDEX);
const char kUnreadBeforeIndexedTyped[] = ZEM_UNREAD_BEFORE_TYPED(ZEM_BY_UNREAD_INDEX);
#undef ZEM_UNREAD_BEFORE
#undef ZEM_UNREAD_BEFORE_TYPED
// The conversation view's rows with the body cut: ?1 the bytes kept, ?2
// the id, ?3 the type, ?4 the serial below which, ?5 the limit, and for the
// unread ones ?6 as above. SQLite still reads a long body through, but
// only the head is copied out.
#define ZEM_HEADS_COLUMNS                                                                     \
  "SELECT serial, id, msg_type, msg_from_uid, msg_from, substr(CAST(msg_body AS BLOB), 1, " \
  "?1), msg_font, msg_time, multi_count, multi_uids, msg_param, msg_subtype, msg_format, "  \
  "readed, deleted FROM msglog "
#define ZEM_HEADS_SELECT(from) ZEM_HEADS_COLUMNS from " WHERE id=?2 "
#define ZEM_NEWEST_FIRST "ORDER BY serial DESC LIMIT ?5;"
const char kHeads[] = ZEM_HEADS_SELECT("") "AND deleted=0 AND serial<?4 " ZEM_NEWEST_FIRST;
const char kHeadsTyped[] =
    ZEM_HEADS_SELECT("") "AND msg_type=?3 AND deleted=0 AND serial<?4 " ZEM_NEWEST_FIRST;
#define ZEM_UNREAD_HEADS "AND readed=0 AND deleted=0 AND serial<?4 AND serial>?6 "
#define ZEM_UNREAD_HEADS_TYPED "AND msg_type=?3 " ZEM_UNREAD_HEADS
const char kUnreadHeads[] = ZEM_HEADS_SELECT("") ZEM_UNREAD_HEADS ZEM_NEWEST_FIRST;
const char kUnreadHeadsTyped[] = ZEM_HEADS_SELECT("") ZEM_UNREAD_HEADS_TYPED ZEM_NEWEST_FIRST;
const char kUnreadHeadsIndexed[] =
    ZEM_HEADS_SELECT(ZEM_BY_UNREAD_INDEX) ZEM_UNREAD_HEADS ZEM_NEWEST_FIRST;
const char kUnreadHeadsIndexedTyped[] =
    ZEM_HEADS_SELECT(ZEM_BY_UNREAD_INDEX) ZEM_UNREAD_HEADS_TYPED ZEM_NEWEST_FIRST;
// The same rows read one by one (GetMsgHeadsBefore with |aside|): their
// serials from an index alone, without reading a row (the newest of any
// type through the id index, deleted ones left out as each row is read),
// then each row by its serial, a long row only as far as its first
// columns, and its read state (and for any type whether it is deleted)
// from the indexes.
#define ZEM_HEAD_SERIALS(from) "SELECT serial FROM msglog INDEXED BY " from " WHERE id=?2 "
const char kHeadSerials[] =
    ZEM_HEAD_SERIALS("msglogidindex") "AND serial<?4 ORDER BY serial DESC;";
const char kHeadSerialsTyped[] = ZEM_HEAD_SERIALS(
    "msglogpagetimeindex") "AND msg_type=?3 AND deleted=0 AND serial<?4 " ZEM_NEWEST_FIRST;
const char kUnreadHeadSerials[] =
    ZEM_HEAD_SERIALS("msglogunreadindex") ZEM_UNREAD_HEADS ZEM_NEWEST_FIRST;
const char kUnreadHeadSerialsTyped[] =
    ZEM_HEAD_SERIALS("msglogunreadindex") ZEM_UNREAD_HEADS_TYPED ZEM_NEWEST_FIRST;
const char kHeadBySerial[] = ZEM_HEADS_COLUMNS "WHERE serial=?2 AND deleted=0;";
// A long row for GetMsgHeadsAside: every column but its body, whose head
// is read by itself (SQLite would hold the whole value to cut it).
const char kAllButBodyBySerial[] =
    "SELECT serial, id, msg_type, msg_from_uid, msg_from, NULL, msg_font, msg_time, multi_count, "
    "multi_uids, msg_param, msg_subtype, msg_format, readed, deleted FROM msglog WHERE serial=?2 "
    "AND deleted=0;";
const char kHeadStartBySerial[] =
    "SELECT serial, id, msg_type, msg_from_uid, msg_from FROM msglog WHERE serial=?1;";
const char kLiveInPageIndex[] =
    "SELECT 1 FROM msglog INDEXED BY msglogpagetimeindex WHERE id=?1 AND msg_type=?2 AND "
    "deleted=0 AND serial=?3;";
const char kUnreadInIndex[] =
    "SELECT 1 FROM msglog INDEXED BY msglogunreadindex WHERE readed=0 AND id=?1 AND "
    "msg_type=?2 AND deleted=0 AND serial=?3;";
#undef ZEM_HEAD_SERIALS
#undef ZEM_UNREAD_HEADS
#undef ZEM_UNREAD_HEADS_TYPED
#undef ZEM_NEWEST_FIRST
#undef ZEM_BY_UNREAD_INDEX
#undef ZEM_HEADS_SELECT
#undef ZEM_HEADS_COLUMNS
const char kLast[] = "SELECT * FROM msglog WHERE id=? AND deleted=0 ORDER BY serial DESC LIMIT 1;";
const char kLastTyped[] =
    "SELECT * FROM msglog WHERE id=? AND msg_type=? AND deleted=0 ORDER BY serial DESC LIMIT 1;";
const char kAllUnread[] = "SELECT * FROM msglog WHERE readed=0 AND deleted=0 ORDER BY serial;";
const char kAllUnreadNoType4[] =
    "SELECT * FROM msglog WHERE readed=0 AND deleted=0  AND msg_type <> ? ORDER BY serial;";
const char kRecentContacts[] =
    "SELECT id,msg_time FROM msglog WHERE deleted=0 AND msg_type = ? AND serial in (SELECT "
    "max(serial) FROM msglog GROUP BY id) ORDER BY serial DESC;";
const char kFileContacts[] =
    "SELECT id, msg_time FROM msglog WHERE deleted=0 AND msg_subtype = ?  GROUP BY id ORDER BY "
    "serial";
const char kTimes[] =
    "SELECT serial,msg_time FROM msglog WHERE id = ? AND deleted=0 AND msg_type = ?   ORDER BY "
    "serial";
const char kTimesFiles[] =
    "SELECT serial,msg_time FROM msglog WHERE id = ? AND deleted=0 AND msg_type = ? AND "
    "msg_subtype = ?   ORDER BY serial";
// The same lists from a serial on: a long list is read in slices and hands
// the store to a waiting operation between them.
const char kTimesAfter[] =
    "SELECT serial,msg_time FROM msglog WHERE id = ? AND deleted=0 AND msg_type = ? AND "
    "serial > ? ORDER BY serial";
const char kTimesFilesAfter[] =
    "SELECT serial,msg_time FROM msglog WHERE id = ? AND deleted=0 AND msg_type = ? AND "
    "msg_subtype = ? AND serial > ? ORDER BY serial";
// Rows of a list read between two looks for a waiting operation.
constexpr size_t kTimesSlice = 1024;
// The message times of a month; the days are told apart by local midnights
// (a day is not always 24 hours long).
const char kMonthTimes[] =
    "SELECT msg_time FROM msglog WHERE id= ? AND deleted=0 AND msg_time >= ? AND msg_time < ?";
const char kMonthTimesFiles[] =
    "SELECT msg_time FROM msglog WHERE id= ? AND deleted=0 AND msg_time >= ? AND msg_time < ? AND "
    "msg_subtype = ?";

// Search. The LIKE is the plain search's first filter too, with the
// keyword's wildcards escaped; the plain-text check follows in code.
// The candidates up to a serial (the rows the index covers).
const char kSearchCandidates[] =
    "SELECT docid FROM msglogterms WHERE msglogterms MATCH ? AND docid <= ?;";
const char kSearchFirstCandidates[] =
    "SELECT docid FROM msglogterms WHERE msglogterms MATCH ? AND docid <= ? ORDER BY docid "
    "LIMIT ?;";
// How common a term of a keyword is: the size of its rows in the index
// (msglog_search::IndexSizes), about this many bytes a message.
constexpr double kTermBytesPerRow = 4;
const char kSearchRow[] =
    "SELECT * FROM msglog WHERE serial=? AND deleted=0 AND msg_body LIKE ? ESCAPE '\\'";
const char kSearchRowAfter[] =
    "SELECT * FROM msglog WHERE serial=? AND deleted=0 AND msg_body LIKE ? ESCAPE '\\' AND "
    "msg_time >  ?";
// Without the index: every body, a window of serials at a time.
const char kSearchScan[] =
    "SELECT * FROM msglog WHERE deleted=0 AND msg_body LIKE ? ESCAPE '\\' AND serial > ? AND "
    "serial <= ? ORDER BY serial;";
const char kSearchScanAfter[] =
    "SELECT * FROM msglog WHERE deleted=0 AND msg_body LIKE ? ESCAPE '\\' AND msg_time >  ? AND "
    "serial > ? AND serial <= ? ORDER BY serial;";

// Rows handled per hold of the lock, by the indexer and by a search; an
// indexing step also ends after about kIndexStepMs, or sooner when another
// operation waits.
constexpr int kIndexChunk = 500;
// An indexing step left open for the next write holds at most about this
// many rows; then it is committed even when someone waits.
constexpr int kOpenStepRows = 1000;
constexpr int kIndexStepMs = 20;
constexpr size_t kSearchBatch = 256;
// SQLite's own length of the write-ahead log, in pages, past which a
// commit checkpoints it.
constexpr int kCheckpointFrames = 1000;
// Reads of a row beside the writer before it is read the usual way, when
// marks were finished during each.
constexpr int kBesideAttempts = 3;
constexpr int64_t kScanWindow = 10000;

int BindString(qdb::SQLiteStatement& s, int index, const std::string& text) {
  return s.BindText(index, text.data(), static_cast<int>(text.size()));
}

std::string ColumnString(const qdb::SQLiteStatement& s, int column) {
  const char* text = s.ColumnText(column);
  return text ? std::string(text, static_cast<size_t>(s.ColumnBytes(column))) : std::string();
}

void ReadRow(const qdb::SQLiteStatement& s, MsgLog* log) {
  log->serial = s.ColumnInt64(0);
  log->id = ColumnString(s, 1);
  log->msg_type = static_cast<uint32_t>(s.ColumnInt(2));
  log->msg_from_uid = ColumnString(s, 3);
  log->msg_from = ColumnString(s, 4);
  log->msg_body = ColumnString(s, 5);
  log->msg_font = ColumnString(s, 6);
  log->msg_time = s.ColumnInt64(7);
  log->multi_count = static_cast<uint32_t>(s.ColumnInt(8));
  log->multi_uids = ColumnString(s, 9);
  log->msg_param = ColumnString(s, 10);
  log->msg_subtype = static_cast<uint32_t>(s.ColumnInt(11));
  log->msg_format = ColumnString(s, 12);
  log->readed = static_cast<uint8_t>(s.ColumnInt(13));
  log->deleted = static_cast<uint8_t>(s.ColumnInt(14));
}

// Binds the fourteen fields after serial from parameter |first| on.
void BindFields(qdb::SQLiteStatement& s, int first, const MsgLog& log) {
  int i = first;
  BindString(s, i++, log.id);
  s.BindInt(i++, static_cast<int>(log.msg_type));
  BindString(s, i++, log.msg_from_uid);
  BindString(s, i++, log.msg_from);
  BindString(s, i++, log.msg_body);
  BindString(s, i++, log.msg_font);
  s.BindInt64(i++, log.msg_time);
  s.BindInt(i++, static_cast<int>(log.multi_count));
  BindString(s, i++, log.multi_uids);
  BindString(s, i++, log.msg_param);
  s.BindInt(i++, static_cast<int>(log.msg_subtype));
  BindString(s, i++, log.msg_format);
  s.BindInt(i++, log.readed);
  s.BindInt(i++, log.deleted);
}

// The result exec would give for a statement stepped here: 0 on success.
int ExecResult(int step) { return step == SQLITE_DONE || step == SQLITE_ROW ? SQLITE_OK : step; }

// The plain segments of |body|, letters A-Z lowered, as the search sees them.
std::vector<std::wstring> PlainSegments(MsgScanner& scanner, const std::string& body) {
  std::vector<std::wstring> plain;
  std::wstring wide;
  qbase::UTF8ToWide(body, &wide);
  std::vector<MsgSegment> segments;
  if (!scanner.Scan(wide, &segments)) return plain;
  for (MsgSegment& s : segments) {
    if (s.type != kSegmentText) continue;
    msglog_search::LowerAscii(&s.text);
    plain.push_back(std::move(s.text));
  }
  return plain;
}

bool BodyMatches(MsgScanner& scanner, const std::string& body, const std::wstring& keyword) {
  for (const std::wstring& text : PlainSegments(scanner, body))
    if (text.find(keyword) != std::wstring::npos) return true;
  return false;
}

// Local midnight at the start of day |day| of the month (mktime carries a
// day past the month's end into the next month).
int64_t LocalMidnight(int year, int month, int day) {
  return qbase::Time::FromDateTime(true, year, month, day, 0, 0, 0, 0).ToInternalValue();
}

}  // namespace

// A search in progress: counted so that closing waits for it, and the
// indexer rests meanwhile. Made under lock_ (|lock|, taken by Hold: an
// open in progress has ended); it never waits for the indexer's step, which
// hands the store over as soon as the search asks for it.
struct MsgLogService::SearchRun {
  SearchRun(MsgLogService* service, std::unique_lock<std::mutex>& lock)
      : service_(service), held_(lock) {
    running_ = service_->db_.IsOpen() && !service_->closing_;
    if (running_) ++service_->running_searches_;
  }
  // The last search to end gives a resting indexer one step, so a run of
  // searches does not stop it for good.
  ~SearchRun() {
    if (!running_) return;
    if (!held_.owns_lock()) held_ = service_->Acquire();
    if (--service_->running_searches_ == 0 && service_->indexer_paused_) {
      service_->indexer_turn_ = true;
      service_->turn_.notify_one();
    }
    service_->idle_.notify_all();
  }
  MsgLogService* service_;
  std::unique_lock<std::mutex>& held_;
  bool running_ = false;
};

MsgLogService::~MsgLogService() { Close(); }

bool MsgLogService::OnInit() {
  IVela* vela = GetVela();
  if (!vela) return false;
  auto* uconf = vela->GetService<IUConfService>();
  if (!uconf) return false;
  const std::string dir = vela->GetDataDir();
  if (dir.empty()) {
    ZLOG(qbase::kLogError, "msglog: no data folder; the history stays closed");
    return false;
  }
  std::string key = uconf->GetUserKey();
  if (key.empty()) {
    // The history is never written without encryption.
    ZLOG(qbase::kLogError, "msglog: no user key; the history stays closed");
    return false;
  }
  Close();
  // The key derivation alone takes tens of milliseconds and the added
  // indexes of a file without them seconds: none of it on the caller's
  // thread.
  std::lock_guard<std::mutex> lock(lock_);
  closing_ = false;
  stop_building_ = false;
  opening_ = true;
  indexing_ = true;
  index_thread_ = std::thread(&MsgLogService::Background, this, true,
                              dir + "/" + kMsgLogFileName, std::move(key));
  return true;
}

void MsgLogService::OnUninit() { Close(); }

bool MsgLogService::OpenLocked(const std::string& path, const std::string& key) {
  if (key.empty()) {
    // The history is never written without encryption.
    ZLOG(qbase::kLogError, "msglog: no user key; the history stays closed");
    return false;
  }
  // A new file is ours alone (SQLite gives its journal the same mode).
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZLOG(qbase::kLogError, "msglog: cannot create %s (errno %s)", path.c_str(),
         strerrorname_np(errno));
    return false;
  }
  close(fd);
  if (!db_.Open(path.c_str(), qdb::kSQLiteOpenFlags, key)) {
    ZLOG(qbase::kLogError, "msglog: cannot open %s (wrong key or not a database)", path.c_str());
    return false;
  }
  db_.SetBusyTimeout(5000);
  // Write-ahead logging: the writer thread's marks commit on a connection
  // of their own while this one reads (see WriteMarksAsideLocked). Each
  // commit is synced as before; the close puts the file back in the
  // rollback-journal mode (a crash leaves it in this mode, with its
  // "-wal" file, which the next open, or the sqlcipher tool, reads).
  wal_ = JournalMode(db_, "WAL") == "wal";
  if (!wal_) ZLOG(qbase::kLogWarning, "msglog: no write-ahead log: marks read wait for reads");
  path_ = path;
  key_ = key;
  return true;
}

bool MsgLogService::OpenFile(const std::string& path, const std::string& key,
                             bool in_background) {
  Close();
  {
    std::lock_guard<std::mutex> lock(lock_);
    closing_ = false;
    stop_building_ = false;
    if (!OpenLocked(path, key)) return false;
  }
  const bool ok = CreateSchema(in_background);
  std::string beside;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (ok && wal_ && db_.IsOpen()) beside = path;
  }
  // The connection for the reads beside the writer, here on the opening
  // thread: no read opens it (see GetMsgBySerialBeside).
  if (!beside.empty()) {
    std::lock_guard<std::mutex> reader(reader_lock_);
    OpenReaderLocked(beside, key);
  }
  if (in_background) {
    std::lock_guard<std::mutex> lock(lock_);
    if ((!index_ready_ || !indexes_ready_ || earlier_search_ || earlier_page_index_) &&
        db_.IsOpen()) {
      indexing_ = true;
      index_thread_ = std::thread(&MsgLogService::Background, this, false, path, key);
    }
  }
  return ok;
}

void MsgLogService::Background(bool open_first, std::string path, std::string key) {
  bool open = true;
  if (open_first) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      open = !closing_ && OpenLocked(path, key);
    }
    if (open) CreateSchema(false);
    bool beside = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      beside = open && wal_ && !closing_;
    }
    // The connection for the front end's reads beside the writer: taken
    // before the open ends, so a read asked from then on waits for this
    // key derivation (tens of milliseconds) rather than for a write in
    // progress (a login's first burst), and never derives the key on its
    // own thread.
    std::unique_lock<std::mutex> reader(reader_lock_, std::defer_lock);
    if (beside) reader.lock();
    {
      std::lock_guard<std::mutex> lock(lock_);
      opening_ = false;
      idle_.notify_all();
    }
    if (beside) {
      if (reader_open_hook_) reader_open_hook_();
      OpenReaderLocked(path, key);
      reader.unlock();
    }
  }
  bool indexes_ready, index_ready, earlier;
  {
    std::lock_guard<std::mutex> lock(lock_);
    indexes_ready = indexes_ready_;
    earlier = earlier_search_ || earlier_page_index_;
    index_ready = index_ready_;
  }
  if (open) SetUpPendingSearch();
  if (open && (!indexes_ready || earlier)) BuildAddedIndexes(path, key);
  std::fill(key.begin(), key.end(), '\0');
  if (open && !index_ready) IndexSearchText();
  std::lock_guard<std::mutex> lock(lock_);
  indexing_ = false;
  indexer_turn_ = false;
  idle_.notify_all();
}

// A second connection builds the indexes: the service's connection reads
// meanwhile (beside the builder's transaction, in write-ahead-log mode;
// otherwise its changes stay in its own cache until it commits, and
// readers wait only for that commit); writes wait for each index.
bool MsgLogService::BuildAddedIndexes(const std::string& path, const std::string& key) {
  qdb::SQLiteDB builder;
  if (!builder.Open(path.c_str(), qdb::kSQLiteOpenFlags, key)) {
    ZLOG(qbase::kLogError, "msglog: cannot open a second connection: the indexes wait");
    return false;
  }
  builder.SetBusyTimeout(1000);
  builder.Exec("PRAGMA cache_spill = OFF;");
  // A statement that meets a busy file is tried again until it runs or
  // the service closes. Not under lock_: a reader holding it may wait for
  // this connection's commit.
  auto run = [&](const char* sql) {
    for (;;) {
      int r = builder.Exec(sql);
      if (r != SQLITE_BUSY || stop_building_.load()) return r;
    }
  };
  // The earlier full-text table first, so the file never holds both; the
  // earlier page index last, so pages always have one.
  std::vector<AddedIndex> steps;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (earlier_search_) steps.push_back({kEarlierSearch, kDropEarlierSearch, true});
    if (!indexes_ready_) steps.insert(steps.end(), std::begin(kAddedIndexes), std::end(kAddedIndexes));
    if (earlier_page_index_) steps.push_back({kEarlierPageIndex, kDropEarlierPageIndex, true});
  }
  bool ok = true;
  for (const AddedIndex& index : steps) {
    if (build_hook_) build_hook_(index.name);
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (closing_) {
        ok = false;
        break;
      }
      building_ = true;
      builder_ = &builder;
    }
    const auto start = std::chrono::steady_clock::now();
    int r = run("BEGIN;");
    if (r == SQLITE_OK) r = run(index.sql);
    if (r == SQLITE_OK) r = run("COMMIT;");
    if (r != SQLITE_OK) builder.Exec("ROLLBACK;");
    {
      std::lock_guard<std::mutex> lock(lock_);
      building_ = false;
      builder_ = nullptr;
      if (r == SQLITE_OK && index.sql == kDropEarlierSearch) earlier_search_ = false;
      if (r == SQLITE_OK && index.sql == kDropEarlierPageIndex) earlier_page_index_ = false;
      idle_.notify_all();
    }
    const bool drop = index.drop;
    if (r != SQLITE_OK) {
      // An earlier table left behind costs room only: the indexes go on.
      ZLOG(qbase::kLogWarning, "msglog: %s not %s: %d %s", index.name, drop ? "dropped" : "made",
           r, builder.ErrorMessage());
      if (drop && r != SQLITE_INTERRUPT) continue;
      ok = false;
      break;
    }
    ZLOG(qbase::kLogNormal, "msglog: %s %s in %lld ms", drop ? "dropped" : "made", index.name,
         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count()));
  }
  builder.Close();
  std::lock_guard<std::mutex> lock(lock_);
  if (ok) indexes_ready_ = true;
  idle_.notify_all();
  return ok;
}

std::unique_lock<std::mutex> MsgLogService::Acquire() {
  waiting_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(lock_);
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  CountHoldLocked();
  return lock;
}

void MsgLogService::CountHoldLocked() {
  ++holds_;
  // A search's holds leave a resting indexer asleep: it could not go on
  // before the search ends, and waking it for nothing would have it take
  // the lock between the search's windows.
  if (indexer_paused_ && running_searches_ == 0 && holds_ >= indexer_resume_at_)
    turn_.notify_one();
  if (yielding_ > 0) yielded_.notify_all();
}

void MsgLogService::WaitLocked(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                               const std::function<bool()>& done) {
  // The lock the condition variable releases and takes back: taken back
  // as Acquire takes it.
  struct Counted {
    MsgLogService* service;
    std::unique_lock<std::mutex>& held;
    void unlock() { held.unlock(); }
    void lock() {
      service->waiting_.fetch_add(1, std::memory_order_relaxed);
      held.lock();
      service->waiting_.fetch_sub(1, std::memory_order_relaxed);
      service->CountHoldLocked();
    }
  } counted{this, lock};
  cv.wait(counted, done);
}

void MsgLogService::LetWaitingGoLocked(std::unique_lock<std::mutex>& lock) {
  const uint64_t resume_at =
      holds_ + static_cast<uint64_t>(waiting_.load(std::memory_order_relaxed));
  ++yielding_;
  WaitLocked(yielded_, lock, [&] { return closing_ || holds_ >= resume_at; });
  --yielding_;
}

std::unique_lock<std::mutex> MsgLogService::Hold(bool write) {
  std::unique_lock<std::mutex> lock = Acquire();
  if (opening_ || (write && (building_ || marking_))) {
    // Counted until this write has the store: the writer thread's next
    // marks wait for it (see WriteMarks).
    if (write) ++writes_waiting_;
    WaitLocked(idle_, lock, [&] { return !opening_ && !(write && (building_ || marking_)); });
    if (write && --writes_waiting_ == 0) idle_.notify_all();
  }
  if (write && write_hook_) write_hook_();
  return lock;
}

bool MsgLogService::CreateSchema(bool defer_writes) {
  std::lock_guard<std::mutex> lock(lock_);
  // One transaction: a new file or one of the plain schema gets its tables
  // and bookkeeping in one commit (one journal and sync) rather than one per
  // statement; an upgraded file writes nothing, nor does one of the plain
  // schema opened with |defer_writes| (its search tables come in the
  // background).
  const bool began = db_.Exec("BEGIN;") == SQLITE_OK;
  bool ok = CreateSchemaLocked(defer_writes);
  if (began && db_.Exec("COMMIT;") != SQLITE_OK) {
    ZLOG(qbase::kLogError, "msglog: schema not committed: %s", db_.ErrorMessage());
    db_.Exec("ROLLBACK;");
    index_ready_ = false;
    indexed_to_ = 0;
    ok = false;
  }
  committed_indexed_to_ = indexed_to_;
  return ok;
}

bool MsgLogService::CreateSchemaLocked(bool defer_writes) {
  bool ok = true;
  for (const char* sql : kSchema) {
    int r = db_.Exec(sql);
    if (r != SQLITE_OK) {
      ZLOG(qbase::kLogError, "msglog: schema statement failed: %d %s", r, db_.ErrorMessage());
      ok = false;
    }
  }
  db_.Exec(kCacheSize);
  int64_t max_serial = 0;
  {
    qdb::SQLiteStatement max;
    if (db_.Compile(max, kMaxSerial) == SQLITE_OK && max.Step() == SQLITE_ROW)
      max_serial = max.ColumnInt64(0);
  }
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    last_serial_ = max_serial;
    marks_taken_ = db_.IsOpen();
  }

  // The added indexes: made here on a small history, else in the
  // background; until then the plain statements read without them.
  indexes_ready_ = true;
  for (const AddedIndex& index : kAddedIndexes) {
    qdb::SQLiteStatement s;
    if (db_.Compile(s, kHasIndex) != SQLITE_OK) {
      indexes_ready_ = false;
      break;
    }
    s.BindText(1, index.name);
    if (s.Step() == SQLITE_ROW) continue;
    s.Finalize();
    if (max_serial > kInlineIndexRows || db_.Exec(index.sql) != SQLITE_OK) indexes_ready_ = false;
  }
  {
    qdb::SQLiteStatement s;
    earlier_page_index_ = db_.Compile(s, kHasIndex) == SQLITE_OK &&
                          s.BindText(1, kEarlierPageIndex) == SQLITE_OK && s.Step() == SQLITE_ROW;
  }
  if (earlier_page_index_ && indexes_ready_ && max_serial <= kInlineIndexRows &&
      db_.Exec(kDropEarlierPageIndex) == SQLITE_OK)
    earlier_page_index_ = false;
  if (!indexes_ready_)
    ZLOG(qbase::kLogNormal, "msglog: %lld rows; the added indexes are built in the background",
         static_cast<long long>(max_serial));

  {
    qdb::SQLiteStatement s;
    earlier_search_ = db_.Compile(s, kHasTable) == SQLITE_OK &&
                      s.BindText(1, kEarlierSearch) == SQLITE_OK && s.Step() == SQLITE_ROW;
  }

  // The search index: used for the rows it covers, all of them once it is
  // complete.
  index_ready_ = false;
  index_trusted_ = true;
  indexed_to_ = 0;
  search_setup_pending_ = false;
  auto has_table = [this](const char* name) {
    qdb::SQLiteStatement s;
    return db_.Compile(s, kHasTable) == SQLITE_OK && s.BindText(1, name) == SQLITE_OK &&
           s.Step() == SQLITE_ROW;
  };
  int64_t version = 0;
  if (has_table(kSearchTable) && has_table(kSearchInfoTable) &&
      ReadSearchInfoLocked("version", &version) && version == kSearchIndexVersion) {
    ReadSearchInfoLocked("indexed_to", &indexed_to_);
  } else if (defer_writes && max_serial > kInlineIndexRows) {
    // A large older history: the open only reads; the tables come in the
    // background before the indexer starts.
    search_setup_pending_ = true;
    ZLOG(qbase::kLogNormal, "msglog: the search index is set up in the background");
    return ok;
  } else if (!SetUpSearchLocked()) {
    return ok;
  }
  index_ready_ = indexed_to_ >= max_serial;
  if (!index_ready_)
    ZLOG(qbase::kLogNormal, "msglog: search index covers serials up to %lld of %lld",
         static_cast<long long>(indexed_to_), static_cast<long long>(max_serial));
  return ok;
}

bool MsgLogService::ReadSearchInfoLocked(const char* name, int64_t* value) {
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kReadSearchInfo) != SQLITE_OK) return false;
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return false;
  *value = s.ColumnInt64(0);
  return true;
}

bool MsgLogService::SetUpSearchLocked() {
  search_setup_pending_ = false;
  if (db_.Exec(kCreateSearch) != SQLITE_OK || db_.Exec(kCreateSearchInfo) != SQLITE_OK) {
    ZLOG(qbase::kLogWarning, "msglog: no search index: %s", db_.ErrorMessage());
    return false;
  }
  // A table of another version (or none) is made again, empty.
  db_.Exec(kDropSearch);
  db_.Exec(kCreateSearch);
  if (db_.Exec(kSearchAutomerge) != SQLITE_OK)
    ZLOG(qbase::kLogWarning, "msglog: search index merges whole levels: %s", db_.ErrorMessage());
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kWriteSearchInfo) == SQLITE_OK) {
    s.BindText(1, "version");
    s.BindInt64(2, kSearchIndexVersion);
    s.Step();
  }
  return SaveIndexedToLocked(0);
}

void MsgLogService::SetUpPendingSearch() {
  auto lock = Acquire();
  WaitForMarkerLocked(lock);
  if (!search_setup_pending_ || !db_.IsOpen() || closing_) return;
  qdb::SQLiteAutoTransaction transaction(&db_);
  if (!SetUpSearchLocked() || !transaction.Commit()) {
    ZLOG(qbase::kLogError, "msglog: the search index was not set up: %s", db_.ErrorMessage());
    indexed_to_ = 0;
  }
  committed_indexed_to_ = indexed_to_;
}

bool MsgLogService::SaveIndexedToLocked(int64_t serial) {
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kWriteSearchInfo) != SQLITE_OK) return false;
  s.BindText(1, "indexed_to");
  s.BindInt64(2, serial);
  if (s.Step() != SQLITE_DONE) return false;
  indexed_to_ = serial;
  return true;
}

bool MsgLogService::IndexRowLocked(int64_t serial, const std::string& body) {
  std::shared_ptr<MsgScanner> scanner = MsgScanner::GetInstance();
  msglog_search::IndexText text = msglog_search::BuildIndexText(PlainSegments(*scanner, body));
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kIndexRow) != SQLITE_OK) return false;
  s.BindInt64(1, serial);
  BindString(s, 2, text.body);
  BindString(s, 3, text.frag);
  return s.Step() == SQLITE_DONE;
}

int MsgLogService::IndexChunkLocked(int max_rows, int budget_ms) {
  if (!db_.IsOpen()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  // A step left open goes on in its transaction.
  if (!step_open_) {
    if (db_.Exec("BEGIN;") != SQLITE_OK) return -1;
    step_open_ = true;
    step_rows_ = 0;
  }
  qdb::SQLiteStatement rows;
  if (db_.Compile(rows, kRowsToIndex) != SQLITE_OK) {
    RollBackStepLocked();
    return -1;
  }
  rows.BindInt64(1, indexed_to_);
  rows.BindInt(2, max_rows);
  int count = 0;
  int64_t last = indexed_to_;
  bool handing_over = false;
  int r;
  while ((r = rows.Step()) == SQLITE_ROW) {
    last = rows.ColumnInt64(0);
    if (!IndexRowLocked(last, ColumnString(rows, 1))) {
      r = SQLITE_ERROR;
      break;
    }
    ++count;
    // The step also ends early when someone waits for the store: a write
    // then waits for at most 16 rows.
    if ((count & 15) == 0) {
      handing_over = waiting_.load(std::memory_order_relaxed) > 0;
      if (handing_over || std::chrono::steady_clock::now() >= deadline) {
        r = SQLITE_DONE;
        break;
      }
    }
  }
  rows.Finalize();
  if (r != SQLITE_DONE || (count > 0 && !SaveIndexedToLocked(last))) {
    RollBackStepLocked();
    return -1;
  }
  step_rows_ += count;
  // Handed over: the step stays open, and the next write commits it with
  // its own rows (one commit, one set of syncs, instead of two in a row);
  // otherwise the indexer's next step does. A step grows only so far.
  if (handing_over && step_rows_ < kOpenStepRows) return count;
  return CommitStepLocked() ? count : -1;
}

bool MsgLogService::CommitStepLocked() {
  if (!step_open_) return true;
  step_open_ = false;
  if (db_.Exec("COMMIT;") == SQLITE_OK) {
    committed_indexed_to_ = indexed_to_;
    return true;
  }
  ZLOG(qbase::kLogError, "msglog: search index step not committed: %s", db_.ErrorMessage());
  if (!sqlite3_get_autocommit(db_.handle())) db_.Exec("ROLLBACK;");
  indexed_to_ = committed_indexed_to_;
  return false;
}

void MsgLogService::RollBackStepLocked() {
  if (!step_open_) return;
  step_open_ = false;
  if (db_.handle() && !sqlite3_get_autocommit(db_.handle())) db_.Exec("ROLLBACK;");
  indexed_to_ = committed_indexed_to_;
}

int MsgLogService::WriteErrorLocked() {
  const int code = db_.ErrorCode();
  ZLOG(qbase::kLogNormal, "msglog: write not committed: %d", code);
  return code != SQLITE_OK ? code : SQLITE_ERROR;
}

// A write's transaction: its own, or, while the indexer's last step is
// open, a savepoint inside that step's transaction, committed with it. A
// write that fails leaves the step as it was.
class MsgLogService::WriteTransaction {
 public:
  explicit WriteTransaction(MsgLogService* service) : service_(service) {
    if (!service_->db_.IsOpen()) return;
    joined_ = service_->step_open_;
    active_ = service_->db_.Exec(joined_ ? "SAVEPOINT msglogwrite;" : "BEGIN;") == SQLITE_OK;
  }
  ~WriteTransaction() {
    if (active_) RollBack();
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // false when the write was not stored (rolled back).
  bool Commit() {
    if (!active_) return false;
    active_ = false;
    qdb::SQLiteDB& db = service_->db_;
    if (!joined_) {
      if (db.Exec("COMMIT;") == SQLITE_OK) {
        service_->committed_indexed_to_ = service_->indexed_to_;
        return true;
      }
      if (!sqlite3_get_autocommit(db.handle())) db.Exec("ROLLBACK;");
      service_->indexed_to_ = service_->committed_indexed_to_;
      return false;
    }
    if (db.Exec("RELEASE msglogwrite;") != SQLITE_OK) {
      service_->RollBackStepLocked();
      return false;
    }
    return service_->CommitStepLocked();
  }

 private:
  void RollBack() {
    active_ = false;
    qdb::SQLiteDB& db = service_->db_;
    if (!joined_) {
      if (!sqlite3_get_autocommit(db.handle())) db.Exec("ROLLBACK;");
      service_->indexed_to_ = service_->committed_indexed_to_;
      return;
    }
    // A failure that ended the whole transaction takes the step with it.
    if (sqlite3_get_autocommit(db.handle()) || db.Exec("ROLLBACK TO msglogwrite;") != SQLITE_OK ||
        db.Exec("RELEASE msglogwrite;") != SQLITE_OK)
      service_->RollBackStepLocked();
  }

  MsgLogService* service_;
  bool joined_ = false;
  bool active_ = false;
};

// One short step per turn. Between steps the indexer lets every operation
// that waits for the store go first, and rests while a search runs; when
// the searches end it takes one step, which a search that starts meanwhile
// cuts short like any other operation, so a run of searches does not stop
// it for good and no search waits for a whole step.
void MsgLogService::IndexSearchText() {
  ZLOG(qbase::kLogNormal, "msglog: building the search index");
  int64_t done = 0;
  bool complete = false;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    indexer_paused_ = true;
    indexer_resume_at_ = holds_ + static_cast<uint64_t>(waiting_.load(std::memory_order_relaxed));
    turn_.wait(lock, [this] {
      return closing_ || indexer_turn_ ||
             (running_searches_ == 0 && holds_ >= indexer_resume_at_);
    });
    indexer_paused_ = false;
    // A step writes: not beside the writer thread's marks.
    turn_.wait(lock, [this] { return closing_ || !marking_; });
    if (closing_) break;
    if (step_hook_) {
      const int64_t covered = committed_indexed_to_;
      lock.unlock();
      step_hook_(covered);
      lock.lock();
      turn_.wait(lock, [this] { return closing_ || !marking_; });
      if (closing_) break;
    }
    const int n = IndexChunkLocked(kIndexChunk, kIndexStepMs);
    indexer_turn_ = false;
    if (n < 0) {
      ZLOG(qbase::kLogError, "msglog: search index stopped: %s", db_.ErrorMessage());
      break;
    }
    if (n == 0) {
      index_ready_ = complete = true;
      idle_.notify_all();
      break;
    }
    if ((done + n) / 50000 != done / 50000)
      ZLOG(qbase::kLogNormal, "msglog: search index: %lld rows, up to serial %lld",
           static_cast<long long>(done + n), static_cast<long long>(indexed_to_));
    done += n;
  }
  ZLOG(qbase::kLogNormal, "msglog: search index %s after %lld rows",
       complete ? "complete" : "left incomplete", static_cast<long long>(done));
}

bool MsgLogService::BuildSearchIndex() {
  {
    auto lock = Acquire();
    WaitForMarkerLocked(lock);
    if (closing_ || !db_.IsOpen()) return false;
    if (earlier_search_ && db_.Exec(kDropEarlierSearch) == SQLITE_OK) earlier_search_ = false;
    if (!indexes_ready_) {
      bool ok = true;
      for (const AddedIndex& index : kAddedIndexes) ok = ok && db_.Exec(index.sql) == SQLITE_OK;
      indexes_ready_ = ok;
      idle_.notify_all();
    }
    if (indexes_ready_ && earlier_page_index_ && db_.Exec(kDropEarlierPageIndex) == SQLITE_OK)
      earlier_page_index_ = false;
  }
  SetUpPendingSearch();
  for (;;) {
    auto lock = Acquire();
    WaitForMarkerLocked(lock);
    if (closing_) return false;
    int n = IndexChunkLocked(kIndexChunk, kIndexStepMs);
    if (n < 0) return false;
    if (n == 0) {
      index_ready_ = true;
      idle_.notify_all();
      return indexes_ready_;
    }
  }
}

bool MsgLogService::WaitForSearchIndex() {
  // The background work ends when it is complete, on an error or on close.
  auto lock = Acquire();
  WaitLocked(idle_, lock, [this] { return index_ready_ || !indexing_; });
  return index_ready_;
}

bool MsgLogService::WaitForAddedIndexes() {
  auto lock = Acquire();
  WaitLocked(idle_, lock, [this] { return (indexes_ready_ && !opening_) || !indexing_; });
  return indexes_ready_;
}

bool MsgLogService::AreAddedIndexesReady() {
  auto lock = Hold();
  return indexes_ready_;
}

bool MsgLogService::IsOpen() {
  auto lock = Hold();
  return db_.IsOpen();
}

bool MsgLogService::IsSearchIndexReady() {
  auto lock = Hold();
  return index_ready_;
}

void MsgLogService::Close() {
  {
    auto lock = Acquire();
    closing_ = true;
    stop_building_ = true;
    if (builder_) builder_->Interrupt();
    idle_.notify_all();
    turn_.notify_all();
    yielded_.notify_all();
    marks_written_.notify_all();
    WaitLocked(idle_, lock, [this] { return running_searches_ == 0; });
  }
  // The writer thread stops; the marks it leaves are written here.
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    writer_stop_ = true;
    marks_taken_ = false;
  }
  marks_wake_.notify_all();
  if (mark_writer_.joinable()) mark_writer_.join();
  if (index_thread_.joinable()) index_thread_.join();
  marker_.Close();
  marker_failed_ = false;
  if (sqlite3* running = aside_running_.load()) sqlite3_interrupt(running);
  {
    std::lock_guard<std::mutex> aside(aside_lock_);
    aside_.Close();
    aside_failed_ = false;
  }
  {
    std::lock_guard<std::mutex> reader(reader_lock_);
    reader_.Close();
    reader_failed_ = false;
  }
  std::lock_guard<std::mutex> lock(lock_);
  // A step left open is kept, and so is every mark asked.
  if (db_.IsOpen()) {
    CommitStepLocked();
    WriteMarksLocked();
    // The log goes into the file, and the file back to SQLite's default
    // rollback-journal mode (with another program's connection still open
    // it stays as it is, and the next open reads it).
    if (wal_ && JournalMode(db_, "DELETE") != "delete")
      ZLOG(qbase::kLogWarning, "msglog: the file stays in write-ahead-log mode: %s",
           db_.ErrorMessage());
  }
  step_open_ = false;
  db_.Close();
  wal_ = false;
  std::fill(key_.begin(), key_.end(), '\0');
  key_.clear();
  path_.clear();
  index_ready_ = false;
  indexes_ready_ = false;
  search_setup_pending_ = false;
  indexed_to_ = committed_indexed_to_ = 0;
  std::lock_guard<std::mutex> counts(unread_lock_);
  unread_.clear();
  marks_.clear();
  marks_waiting_ = 0;
  last_serial_ = 0;
  writer_stop_ = false;
}

// ------------------------------------------------------------------ writes

int MsgLogService::InsertRowLocked(const MsgLog& log, int64_t* serial) {
  qdb::SQLiteStatement insert;
  int r = db_.Compile(insert, kInsertMsgLog);
  if (r == SQLITE_OK) {
    BindFields(insert, 1, log);
    r = insert.Step();
  }
  if (r != SQLITE_DONE) {
    ZLOG(qbase::kLogNormal, "insert msglog to table error: %d", r);
    return r;
  }
  *serial = db_.LastInsertRowId();

  qdb::SQLiteStatement find;
  bool known = false;
  if (db_.Compile(find, kFindNode) == SQLITE_OK) {
    BindString(find, 1, log.id);
    find.BindInt(2, static_cast<int>(log.msg_type));
    known = find.Step() == SQLITE_ROW;
  }
  if (!known) {
    qdb::SQLiteStatement node;
    r = db_.Compile(node, kInsertNode);
    if (r == SQLITE_OK) {
      BindString(node, 1, log.id);
      node.BindInt(2, static_cast<int>(log.msg_type));
      r = ExecResult(node.Step());
    }
    if (r != SQLITE_OK) ZLOG(qbase::kLogNormal, "insert msglog to node error: %d", r);
  }

  if (IndexRowLocked(*serial, log.msg_body)) {
    if (index_ready_ && !SaveIndexedToLocked(*serial)) index_ready_ = false;
  } else if (index_ready_) {
    // A search without this row would miss it: read bodies until the
    // indexer catches up at the next open.
    ZLOG(qbase::kLogError, "msglog: cannot index row %lld: %s", static_cast<long long>(*serial),
         db_.ErrorMessage());
    index_ready_ = false;
  }
  return r;
}

int MsgLogService::InsertMsgLog(MsgLog& log) {
  auto lock = Hold(true);
  log.serial = 0;
  if (!db_.IsOpen()) return SQLITE_MISUSE;
  WriteTransaction transaction(this);
  int64_t serial = 0;
  const int r = InsertRowLocked(log, &serial);
  if (serial == 0) return r;  // rolled back; the record keeps serial 0
  if (!transaction.Commit()) {
    int code = db_.ErrorCode();
    ZLOG(qbase::kLogNormal, "insert msglog to table error: %d", code);
    return code != SQLITE_OK ? code : SQLITE_ERROR;
  }
  log.serial = serial;
  if (log.readed == 0 && log.deleted == 0) AddUnreadLocked(log.id, log.msg_type, serial, 1, true);
  return r;
}

int MsgLogService::InsertMsgLogs(std::vector<MsgLog>& logs) {
  for (MsgLog& log : logs) log.serial = 0;
  if (logs.empty()) return SQLITE_DONE;
  auto lock = Hold(true);
  if (!db_.IsOpen()) return SQLITE_MISUSE;
  WriteTransaction transaction(this);
  std::vector<int64_t> serials(logs.size(), 0);
  for (size_t i = 0; i < logs.size(); ++i) {
    const int r = InsertRowLocked(logs[i], &serials[i]);
    if (serials[i] == 0) return r;  // all rolled back; every record keeps serial 0
  }
  if (!transaction.Commit()) {
    int code = db_.ErrorCode();
    ZLOG(qbase::kLogNormal, "insert msglog batch error: %d", code);
    return code != SQLITE_OK ? code : SQLITE_ERROR;
  }
  // A conversation first counted here is read from the file, which already
  // holds the whole batch: its later rows are not added again.
  std::set<std::string> loaded;
  for (size_t i = 0; i < logs.size(); ++i) {
    MsgLog& log = logs[i];
    log.serial = serials[i];
    if (log.readed != 0 || log.deleted != 0 || loaded.count(log.id)) continue;
    if (AddUnreadLocked(log.id, log.msg_type, log.serial, 1, true)) loaded.insert(log.id);
  }
  return SQLITE_DONE;
}

int MsgLogService::ReplaceMsgLog(const MsgLog& log) {
  if (log.serial < 1) return -1;
  auto lock = Hold(true);
  // The row as given, not as a mark asked before would leave it.
  WaitForMarksLocked(lock, nullptr);
  if (!db_.IsOpen()) return SQLITE_MISUSE;
  std::string old_id;
  uint32_t old_type = 0;
  bool old_counted = false;
  UnreadKeyLocked(log.serial, &old_id, &old_type, &old_counted);
  WriteTransaction transaction(this);
  qdb::SQLiteStatement s;
  int r = db_.Compile(s, kReplaceMsgLog);
  if (r != SQLITE_OK) return r;
  s.BindInt64(1, log.serial);
  BindFields(s, 2, log);
  r = s.Step();
  if (r != SQLITE_DONE) return r;
  if (!IndexRowLocked(log.serial, log.msg_body)) {
    // The index may now lack this row's text, also while it is being
    // built: searches read every body until the next open.
    index_ready_ = false;
    index_trusted_ = false;
  }
  if (!transaction.Commit()) return db_.ErrorCode() != SQLITE_OK ? db_.ErrorCode() : SQLITE_ERROR;
  if (old_counted) AddUnreadLocked(old_id, old_type, log.serial, -1, false);
  if (log.readed == 0 && log.deleted == 0)
    AddUnreadLocked(log.id, log.msg_type, log.serial, 1, false);
  return r;
}

int MsgLogService::UpdateMsgParam(int64_t serial, const std::string& param) {
  if (serial < 1) return -1;
  auto lock = Hold(true);
  WriteTransaction transaction(this);
  qdb::SQLiteStatement s;
  int r = db_.Compile(s, kUpdateParam);
  if (r != SQLITE_OK) return r;
  BindString(s, 1, param);
  s.BindInt64(2, serial);
  r = ExecResult(s.Step());
  s.Finalize();
  return r != SQLITE_OK || transaction.Commit() ? r : WriteErrorLocked();
}

// Both updates by serial (read, deleted) take the row out of the unread
// counts.
int MsgLogService::UpdateBySerial(const char* sql, int64_t serial) {
  auto lock = Hold(true);
  std::string id;
  uint32_t msg_type = 0;
  bool counted = false;
  UnreadKeyLocked(serial, &id, &msg_type, &counted);
  WriteTransaction transaction(this);
  qdb::SQLiteStatement s;
  int r = db_.Compile(s, sql);
  if (r != SQLITE_OK) return r;
  s.BindInt64(1, serial);
  r = ExecResult(s.Step());
  s.Finalize();
  if (r == SQLITE_OK && !transaction.Commit()) return WriteErrorLocked();
  if (r == SQLITE_OK && counted) AddUnreadLocked(id, msg_type, serial, -1, false);
  return r;
}

int MsgLogService::UpdateById(const char* sql_any, const char* sql_typed, const std::string& id,
                              uint32_t msg_type, bool clears_unread) {
  auto lock = Hold(true);
  WaitForMarksLocked(lock, &id);  // deletes choose rows by their read state
  WriteTransaction transaction(this);
  qdb::SQLiteStatement s;
  int r = db_.Compile(s, msg_type ? sql_typed : sql_any);
  if (r != SQLITE_OK) return r;
  BindString(s, 1, id);
  if (msg_type) s.BindInt(2, static_cast<int>(msg_type));
  r = ExecResult(s.Step());
  s.Finalize();
  if (r == SQLITE_OK && !transaction.Commit()) return WriteErrorLocked();
  if (r == SQLITE_OK && clears_unread) ZeroUnreadLocked(id, msg_type);
  return r;
}

int MsgLogService::SetMsgRead(int64_t serial) { return UpdateBySerial(kSetRead, serial); }

int MsgLogService::SetMsgsReadById(const std::string& id, uint32_t msg_type) {
  return UpdateById(kSetReadById, kSetReadByIdTyped, id, msg_type, true);
}

int MsgLogService::SetMsgsReadByIdInBackground(const std::string& id, uint32_t msg_type) {
  return MarkUpToInBackground(id, msg_type, std::numeric_limits<int64_t>::max());
}

int MsgLogService::SetMsgsReadUpToInBackground(const std::string& id, uint32_t msg_type,
                                               int64_t up_to) {
  return MarkUpToInBackground(id, msg_type, up_to);
}

int MsgLogService::MarkUpToInBackground(const std::string& id, uint32_t msg_type,
                                        int64_t up_to) {
  std::lock_guard<std::mutex> counts(unread_lock_);
  if (!marks_taken_) return SQLITE_MISUSE;
  // A conversation counted with nothing unread has no row a mark waiting
  // does not cover: this one would write nothing (an open conversation asks
  // a mark for every message that comes in, most of them already covered).
  auto counted = unread_.find(id);
  if (counted != unread_.end() &&
      (msg_type ? counted->second.count(msg_type) == 0 : counted->second.empty()))
    return SQLITE_OK;
  // Every row counted or stored so far is at most last_serial_, so the
  // counts a mark up to it empties are exactly the rows it covers. One
  // that ends below it may leave counted rows unread: the conversation is
  // counted again from the file when next asked (without the rows the
  // marks waiting cover).
  const bool covers_all = up_to >= last_serial_;
  marks_.push_back({id, msg_type, covers_all ? last_serial_ : up_to, ++marks_asked_});
  marks_waiting_ = marks_.size();
  if (covers_all) {
    ZeroCountsLocked(id, msg_type);
  } else {
    unread_.erase(id);
  }
  if (!mark_writer_.joinable()) mark_writer_ = std::thread(&MsgLogService::WriteMarks, this);
  marks_wake_.notify_one();
  return SQLITE_OK;
}

int MsgLogService::SetMsgReadInBackground(int64_t serial) {
  bool at_once = false;
  {
    auto lock = Hold();
    if (!db_.IsOpen()) return SQLITE_MISUSE;
    // The row's id and type from its first columns, its read state from the
    // unread index: a row of megabytes is not read through.
    qdb::SQLiteStatement key;
    if (db_.Compile(key, kHeadStartBySerial) != SQLITE_OK) return SQLITE_MISUSE;
    key.BindInt64(1, serial);
    if (key.Step() != SQLITE_ROW) return SQLITE_OK;  // no such row
    const std::string id = ColumnString(key, 1);
    const auto msg_type = static_cast<uint32_t>(key.ColumnInt(2));
    key.Finalize();
    qdb::SQLiteStatement unread;
    if (db_.Compile(unread, kUnreadInIndex) != SQLITE_OK) {
      at_once = true;  // the index is not there yet
    } else {
      BindString(unread, 1, id);
      unread.BindInt(2, static_cast<int>(msg_type));
      unread.BindInt64(3, serial);
      if (unread.Step() != SQLITE_ROW) return SQLITE_OK;  // read or deleted
      std::lock_guard<std::mutex> counts(unread_lock_);
      if (!marks_taken_) return SQLITE_MISUSE;
      if (MarkedReadLocked(id, msg_type, serial)) return SQLITE_OK;
      auto counted = unread_.find(id);
      if (counted != unread_.end()) {
        auto of_type = counted->second.find(msg_type);
        if (of_type != counted->second.end() && --of_type->second == 0)
          counted->second.erase(of_type);
      }
      marks_.push_back({id, msg_type, 0, ++marks_asked_, serial});
      marks_waiting_ = marks_.size();
      if (!mark_writer_.joinable()) mark_writer_ = std::thread(&MsgLogService::WriteMarks, this);
      marks_wake_.notify_one();
    }
  }
  return at_once ? SetMsgRead(serial) : SQLITE_OK;
}

void MsgLogService::WriteMarks() {
  for (;;) {
    {
      std::unique_lock<std::mutex> counts(unread_lock_);
      marks_wake_.wait(counts, [this] { return writer_stop_ || !marks_.empty(); });
      if (writer_stop_) return;
    }
    if (mark_hook_) mark_hook_();
    OpenMarker();
    auto lock = Hold(true);
    // A write that waited for the last marks goes first: a mark asked for
    // every message of a flood would otherwise take the store round after
    // round while the messages wait.
    WaitLocked(idle_, lock, [this] { return closing_ || writes_waiting_ == 0; });
    if (closing_) return;  // Close writes what is left
    if (!WriteMarksAsideLocked(lock)) WriteMarksLocked();
  }
}

void MsgLogService::OpenMarker() {
  if (marker_.IsOpen() || marker_failed_) return;
  std::string path, key;
  {
    auto lock = Acquire();
    if (!wal_ || closing_) return;
    path = path_;
    key = key_;
  }
  if (marker_.Open(path.c_str(), qdb::kSQLiteOpenFlags, key)) {
    marker_.SetBusyTimeout(5000);
    // Its commits tell the log's length; it checkpoints only a long log,
    // itself (see WriteMarksAsideLocked).
    sqlite3_wal_hook(
        marker_.handle(),
        [](void* frames, sqlite3*, const char*, int logged) {
          *static_cast<int*>(frames) = logged;
          return SQLITE_OK;
        },
        &marker_log_frames_);
  } else {
    marker_failed_ = true;
    ZLOG(qbase::kLogWarning, "msglog: no connection for the marks read: they wait for reads");
  }
  std::fill(key.begin(), key.end(), '\0');
}

int MsgLogService::RunMarks(qdb::SQLiteDB& db, const std::vector<ReadMark>& marks) {
  // One statement per conversation and type, up to the last serial asked
  // (an open conversation asks a mark for every message that comes in).
  std::map<std::pair<std::string, uint32_t>, int64_t> up_to;
  std::vector<int64_t> rows;
  for (const ReadMark& mark : marks) {
    if (mark.row) {
      rows.push_back(mark.row);
      continue;
    }
    int64_t& last = up_to[{mark.id, mark.msg_type}];
    last = std::max(last, mark.up_to);
  }
  for (const auto& [conversation, serial] : up_to) {
    const auto& [id, msg_type] = conversation;
    qdb::SQLiteStatement s;
    int r = db.Compile(s, msg_type ? kSetReadUpToTyped : kSetReadUpTo);
    if (r != SQLITE_OK) return r;
    int i = 1;
    BindString(s, i++, id);
    if (msg_type) s.BindInt(i++, static_cast<int>(msg_type));
    s.BindInt64(i, serial);
    r = ExecResult(s.Step());
    if (r != SQLITE_OK) return r;
  }
  for (int64_t row : rows) {
    qdb::SQLiteStatement s;
    int r = db.Compile(s, kSetRead);
    if (r != SQLITE_OK) return r;
    s.BindInt64(1, row);
    r = ExecResult(s.Step());
    if (r != SQLITE_OK) return r;
  }
  return SQLITE_OK;
}

int MsgLogService::WaitingWritesForTesting() {
  std::lock_guard<std::mutex> lock(lock_);
  return writes_waiting_;
}

const char* MsgLogService::MarkStatementForTesting(bool typed) {
  return typed ? kSetReadUpToTyped : kSetReadUpTo;
}

void MsgLogService::WaitForMarkerLocked(std::unique_lock<std::mutex>& lock) {
  if (marking_) WaitLocked(idle_, lock, [this] { return !marking_; });
}

// Rewriting a row of megabytes takes seconds; meanwhile this thread holds
// no lock, and the service's connection reads the file as it was before
// the commit (write-ahead log), with the marks waiting applied as ever.
// The marks are dropped under lock_ after the commit: a read under lock_
// that began before it has ended by then, so no row is seen unread without
// its mark; a read beside the lock sees the marks finished and reads again
// (GetMsgBySerialBeside).
bool MsgLogService::WriteMarksAsideLocked(std::unique_lock<std::mutex>& lock) {
  if (!wal_ || !marker_.IsOpen()) return false;
  std::vector<ReadMark> marks;
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    marks = marks_;
  }
  if (marks.empty()) return true;
  // The indexer's step left open is committed first: one writer at a time.
  CommitStepLocked();
  marking_ = true;
  lock.unlock();
  int r = marker_.Exec("BEGIN IMMEDIATE;");
  if (r == SQLITE_OK) {
    r = RunMarks(marker_, marks);
    if (r == SQLITE_OK && mark_write_hook_) mark_write_hook_();
    if (r == SQLITE_OK) r = marker_.Exec("COMMIT;");
    if (r != SQLITE_OK) {
      r = marker_.ErrorCode() != SQLITE_OK ? marker_.ErrorCode() : r;
      if (!sqlite3_get_autocommit(marker_.handle())) marker_.Exec("ROLLBACK;");
    }
  }
  lock = Acquire();
  FinishMarksLocked(marks, r);
  // A long log (a row of megabytes written again) goes into the file here,
  // before the writes on the service's connection go on: the next commit
  // there would otherwise copy it holding lock_. A short one is left to the
  // checkpoint SQLite runs at a later commit once the log is long, as for
  // any write; checkpointing it here would cost every mark a sync of the
  // file while the messages wait (a flood into an open conversation).
  if (marker_log_frames_ >= kCheckpointFrames) {
    lock.unlock();
    marker_.Exec("PRAGMA wal_checkpoint(PASSIVE);");
    lock = Acquire();
  }
  marker_log_frames_ = 0;
  marking_ = false;
  idle_.notify_all();
  turn_.notify_all();
  return true;
}

void MsgLogService::WriteMarksLocked() {
  std::vector<ReadMark> marks;
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    marks = marks_;
  }
  if (marks.empty()) return;
  int r = SQLITE_MISUSE;
  {
    WriteTransaction transaction(this);
    r = RunMarks(db_, marks);
    if (r == SQLITE_OK && !transaction.Commit()) r = WriteErrorLocked();
  }
  FinishMarksLocked(marks, r);
}

void MsgLogService::FinishMarksLocked(const std::vector<ReadMark>& marks, int r) {
  if (r != SQLITE_OK)
    ZLOG(qbase::kLogError, "msglog: %zu marks read not written: %d", marks.size(), r);
  {
    // New marks may have come meanwhile: the ones written are the oldest.
    std::lock_guard<std::mutex> counts(unread_lock_);
    marks_finished_.fetch_add(1);  // before the count a read without the lock looks at
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(marks.size()));
    marks_waiting_ = marks_.size();
    // Rows left unread are counted again from the file.
    if (r != SQLITE_OK)
      for (const ReadMark& mark : marks) unread_.erase(mark.id);
  }
  marks_written_.notify_all();
}

bool MsgLogService::MarkedReadLocked(const std::string& id, uint32_t msg_type,
                                     int64_t serial) const {
  for (const ReadMark& mark : marks_) {
    if (mark.row ? mark.row == serial
                 : mark.id == id && (mark.msg_type == 0 || mark.msg_type == msg_type) &&
                       serial <= mark.up_to)
      return true;
  }
  return false;
}

void MsgLogService::WaitForMarksLocked(std::unique_lock<std::mutex>& lock, const std::string* id) {
  if (marks_waiting_.load() == 0) return;
  uint64_t asked = 0;
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    asked = marks_asked_;
  }
  WaitLocked(marks_written_, lock, [&] {
    if (closing_) return true;
    std::lock_guard<std::mutex> counts(unread_lock_);
    for (const ReadMark& mark : marks_)
      if (mark.seq <= asked && (!id || mark.id == *id)) return false;
    return true;
  });
}

void MsgLogService::ReadRowLocked(const qdb::SQLiteStatement& s, MsgLog* log) {
  ReadRow(s, log);
  if (log->readed != 0 || marks_waiting_.load() == 0) return;
  std::lock_guard<std::mutex> counts(unread_lock_);
  if (MarkedReadLocked(log->id, log->msg_type, log->serial)) log->readed = 1;
}

void MsgLogService::AppendRowsLocked(qdb::SQLiteStatement& s, std::vector<MsgLog>& logs) {
  while (s.Step() == SQLITE_ROW) {
    MsgLog log;
    ReadRowLocked(s, &log);
    logs.push_back(std::move(log));
  }
}

int MsgLogService::SetAllMsgsRead() {
  auto lock = Hold(true);
  WriteTransaction transaction(this);
  int r = db_.Exec(kSetAllRead);
  if (r == SQLITE_OK && !transaction.Commit()) r = WriteErrorLocked();
  if (r == SQLITE_OK) {
    std::lock_guard<std::mutex> counts(unread_lock_);
    for (auto& [id, by_type] : unread_) by_type.clear();
  }
  return r;
}

int MsgLogService::DeleteMsg(int64_t serial) { return UpdateBySerial(kDelete, serial); }

int MsgLogService::DeleteMsgsById(const std::string& id, uint32_t msg_type, int read_filter) {
  std::string sql = "UPDATE OR ROLLBACK msglog SET deleted=1 WHERE id=?";
  if (msg_type) sql += " AND msg_type=?";
  sql += read_filter == 1 ? " AND readed = 1;" : read_filter == 2 ? " AND readed = 0;" : ";";
  // Deleting only read rows leaves the unread counts as they are.
  return UpdateById(sql.c_str(), sql.c_str(), id, msg_type, read_filter != 1);
}

// ------------------------------------------------------------------ reads

uint32_t MsgLogService::CountRows(const char* sql_any, const char* sql_typed,
                                  const std::string& id, uint32_t msg_type) {
  auto lock = Hold();
  WaitForMarksLocked(lock, &id);  // the rows counted by their read state
  qdb::SQLiteStatement s;
  if (db_.Compile(s, msg_type ? sql_typed : sql_any) != SQLITE_OK) return 0;
  BindString(s, 1, id);
  if (msg_type) s.BindInt(2, static_cast<int>(msg_type));
  if (s.Step() != SQLITE_ROW) return 0;
  return static_cast<uint32_t>(s.ColumnInt64(0));
}

uint32_t MsgLogService::GetMsgCount(const std::string& id, uint32_t msg_type) {
  auto lock = Hold();
  uint64_t count = 0;
  int64_t after = std::numeric_limits<int64_t>::min();
  for (;;) {
    int64_t slice = 0;
    {
      // A statement per slice: none of this read is left open while others
      // go first (an open one would keep the file's read lock and make
      // closing the store fail).
      qdb::SQLiteStatement s;
      if (db_.Compile(s, msg_type ? kCountSliceTyped : kCountSlice) != SQLITE_OK) return 0;
      int next = 1;
      BindString(s, next++, id);
      if (msg_type) s.BindInt(next++, static_cast<int>(msg_type));
      s.BindInt64(next++, after);
      s.BindInt(next, kCountSliceRows);
      if (s.Step() != SQLITE_ROW) return 0;
      slice = s.ColumnInt64(0);
      if (slice == kCountSliceRows) after = s.ColumnInt64(1);
    }
    count += static_cast<uint64_t>(slice);
    if (slice < kCountSliceRows) break;
    if (waiting_.load(std::memory_order_relaxed) > 0) {
      LetWaitingGoLocked(lock);
      if (closing_) return 0;
    }
  }
  return static_cast<uint32_t>(count);
}

uint32_t MsgLogService::GetMsgCountAfter(const std::string& id, uint32_t msg_type,
                                         int64_t serial) {
  if (!msg_type) return 0;
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kCountAfter) != SQLITE_OK) return 0;
  BindString(s, 1, id);
  s.BindInt(2, static_cast<int>(msg_type));
  s.BindInt64(3, serial);
  if (s.Step() != SQLITE_ROW) return 0;
  return static_cast<uint32_t>(s.ColumnInt64(0));
}

uint32_t MsgLogService::GetUnreadMsgCount(const std::string& id, uint32_t msg_type) {
  auto sum = [&](const std::map<uint32_t, uint32_t>& by_type) {
    if (msg_type) {
      auto it = by_type.find(msg_type);
      return it == by_type.end() ? 0u : it->second;
    }
    uint32_t total = 0;
    for (const auto& [type, count] : by_type) total += count;
    return total;
  };
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    auto it = unread_.find(id);
    if (it != unread_.end()) return sum(it->second);
  }
  // First count of this conversation: from the file, kept for the next.
  auto lock = Hold();
  if (!LoadUnreadLocked(id)) return 0;
  std::lock_guard<std::mutex> counts(unread_lock_);
  return sum(unread_[id]);
}

bool MsgLogService::LoadUnreadLocked(const std::string& id) {
  // Row by row (from the unread index alone), so the rows a mark covers are
  // left out as the counts are stored, whenever that mark came.
  std::vector<std::pair<uint32_t, int64_t>> rows;
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kUnreadRows) != SQLITE_OK) return false;
  BindString(s, 1, id);
  int r;
  while ((r = s.Step()) == SQLITE_ROW)
    rows.emplace_back(static_cast<uint32_t>(s.ColumnInt(0)), s.ColumnInt64(1));
  if (r != SQLITE_DONE) return false;
  std::lock_guard<std::mutex> counts(unread_lock_);
  std::map<uint32_t, uint32_t> by_type;
  for (const auto& [msg_type, serial] : rows) {
    // A mark asked from now on covers every row counted here.
    last_serial_ = std::max(last_serial_, serial);
    if (!MarkedReadLocked(id, msg_type, serial)) ++by_type[msg_type];
  }
  unread_[id] = std::move(by_type);
  return true;
}

bool MsgLogService::AddUnreadLocked(const std::string& id, uint32_t msg_type, int64_t serial,
                                    int delta, bool load) {
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    // A row a mark covers is not counted (its write is waiting); a new
    // unread row is covered by the marks asked from now on.
    if (MarkedReadLocked(id, msg_type, serial)) return false;
    if (delta > 0) last_serial_ = std::max(last_serial_, serial);
    auto it = unread_.find(id);
    if (it != unread_.end()) {
      uint32_t& count = it->second[msg_type];
      if (delta < 0 && count < static_cast<uint32_t>(-delta)) {
        count = 0;  // cannot happen while the map follows the file
      } else {
        count += delta;
      }
      if (count == 0) it->second.erase(msg_type);
      return false;
    }
  }
  // The row is committed: the count read now includes it.
  return load && LoadUnreadLocked(id);
}

void MsgLogService::ZeroUnreadLocked(const std::string& id, uint32_t msg_type) {
  std::lock_guard<std::mutex> counts(unread_lock_);
  ZeroCountsLocked(id, msg_type);
}

void MsgLogService::ZeroCountsLocked(const std::string& id, uint32_t msg_type) {
  auto it = unread_.find(id);
  if (it == unread_.end()) return;
  if (msg_type) {
    it->second.erase(msg_type);
  } else {
    it->second.clear();
  }
}

bool MsgLogService::UnreadKeyLocked(int64_t serial, std::string* id, uint32_t* msg_type,
                                    bool* counted) {
  *counted = false;
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kUnreadKey) != SQLITE_OK) return false;
  s.BindInt64(1, serial);
  if (s.Step() != SQLITE_ROW) return false;
  *id = ColumnString(s, 0);
  *msg_type = static_cast<uint32_t>(s.ColumnInt(1));
  *counted = s.ColumnInt(2) != 0;
  return true;
}

uint32_t MsgLogService::GetReadMsgCount(const std::string& id, uint32_t msg_type) {
  return CountRows(kCountRead, kCountReadTyped, id, msg_type);
}

uint32_t MsgLogService::GetAllUnreadMsgCount(bool with_system) {
  auto lock = Hold();
  WaitForMarksLocked(lock, nullptr);
  qdb::SQLiteStatement s;
  if (db_.Compile(s, with_system ? kCountAllUnread : kCountAllUnreadNoSystem) != SQLITE_OK)
    return 0;
  if (!with_system) s.BindText(1, kMsgLogSystemId);
  uint32_t count = 0;
  int r;
  while ((r = s.Step()) == SQLITE_ROW) ++count;
  return r == SQLITE_DONE ? count : 0;
}

uint32_t MsgLogService::ReadPage(const char* sql_any, const char* sql_typed, const std::string& id,
                                 uint32_t msg_type, const int* limit, const int* offset,
                                 std::vector<MsgLog>& logs, bool by_read_state) {
  auto lock = Hold();
  if (by_read_state) WaitForMarksLocked(lock, &id);
  qdb::SQLiteStatement s;
  if (db_.Compile(s, msg_type ? sql_typed : sql_any) == SQLITE_OK) {
    int i = 1;
    BindString(s, i++, id);
    if (msg_type) s.BindInt(i++, static_cast<int>(msg_type));
    if (limit) s.BindInt(i++, *limit);
    if (offset) s.BindInt(i++, *offset);
    AppendRowsLocked(s, logs);
  }
  return static_cast<uint32_t>(logs.size());
}

bool MsgLogService::GetMsgBySerial(int64_t serial, MsgLog& log) {
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kBySerial) != SQLITE_OK) return false;
  s.BindInt64(1, serial);
  if (s.Step() != SQLITE_ROW) return false;
  ReadRowLocked(s, &log);
  return true;
}

bool MsgLogService::GetMsgParamHead(int64_t serial, size_t bytes, std::string& param) {
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kParamHeadBySerial) != SQLITE_OK) return false;
  s.BindInt64(1, static_cast<int64_t>(std::min<size_t>(bytes, INT32_MAX)));
  s.BindInt64(2, serial);
  if (s.Step() != SQLITE_ROW) return false;
  const auto* head = static_cast<const char*>(s.ColumnBlob(0));
  param = head ? std::string(head, static_cast<size_t>(s.ColumnBytes(0))) : std::string();
  return true;
}

void MsgLogService::OpenReaderLocked(const std::string& path, const std::string& key) {
  if (reader_.IsOpen() || reader_failed_) return;
  if (reader_.Open(path.c_str(), qdb::kSQLiteOpenFlags, key)) {
    reader_.SetBusyTimeout(5000);
    // Each read is of a row just stored: a small cache is enough.
    reader_.Exec("PRAGMA cache_size = -256;");
    return;
  }
  reader_failed_ = true;
  ZLOG(qbase::kLogWarning, "msglog: no connection of its own for reads beside the writer");
}

bool MsgLogService::GetMsgBySerialBeside(int64_t serial, MsgLog& log) {
  // A row a mark covers reads as read: from the marks while it waits, from
  // the row once its commit is in the file. A read whose snapshot began
  // before a mark's commit and that looks at the marks after they were
  // dropped would miss both: when marks were finished meanwhile an unread
  // row is read again (its next snapshot holds their commit).
  for (int attempt = 0; attempt < kBesideAttempts; ++attempt) {
    const uint64_t finished = marks_finished_.load();
    MsgLog row;
    int r = SQLITE_ERROR;
    {
      std::lock_guard<std::mutex> reader(reader_lock_);
      qdb::SQLiteStatement s;
      if (reader_.IsOpen() && reader_.Compile(s, kBySerial) == SQLITE_OK) {
        s.BindInt64(1, serial);
        r = s.Step();
        if (r == SQLITE_ROW) ReadRow(s, &row);
      }
    }
    if (beside_hook_) beside_hook_();
    // No such row, as GetMsgBySerial answers; without the connection, or
    // when the read failed on it, the read goes the usual way.
    if (r == SQLITE_DONE) return false;
    if (r != SQLITE_ROW) break;
    if (row.readed == 0 && marks_waiting_.load() != 0) {
      std::lock_guard<std::mutex> counts(unread_lock_);
      if (MarkedReadLocked(row.id, row.msg_type, row.serial)) row.readed = 1;
    }
    if (row.readed == 0 && marks_finished_.load() != finished) continue;
    log = std::move(row);
    return true;
  }
  return GetMsgBySerial(serial, log);
}

uint32_t MsgLogService::GetMsgs(const std::string& id, uint32_t msg_type, int limit, int offset,
                                std::vector<MsgLog>& logs) {
  return ReadPage(kPage, kPageTyped, id, msg_type, &limit, &offset, logs);
}

uint32_t MsgLogService::GetMsgsDesc(const std::string& id, uint32_t msg_type, int limit,
                                    int offset, std::vector<MsgLog>& logs) {
  return ReadPage(kPageDesc, kPageDescTyped, id, msg_type, &limit, &offset, logs);
}

uint32_t MsgLogService::GetFileMsgsDesc(const std::string& id, int limit, int offset,
                                        std::vector<MsgLog>& logs) {
  logs.clear();
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, kFilePageDesc) == SQLITE_OK) {
    BindString(s, 1, id);
    s.BindInt(2, kMsgTypeChat);
    s.BindInt(3, kMsgSubtypeFile);
    s.BindInt(4, limit);
    s.BindInt(5, offset);
    AppendRowsLocked(s, logs);
  }
  return static_cast<uint32_t>(logs.size());
}

uint32_t MsgLogService::GetUnreadMsgs(const std::string& id, uint32_t msg_type,
                                      std::vector<MsgLog>& logs) {
  return ReadPage(kUnread, kUnreadTyped, id, msg_type, nullptr, nullptr, logs, true);
}

uint32_t MsgLogService::GetUnreadMsgsDesc(const std::string& id, uint32_t msg_type,
                                          std::vector<MsgLog>& logs) {
  return ReadPage(kUnreadDesc, kUnreadDescTyped, id, msg_type, nullptr, nullptr, logs, true);
}

uint32_t MsgLogService::ReadBounded(const char* sql_any, const char* sql_typed,
                                    const std::string& id, uint32_t msg_type,
                                    std::initializer_list<int64_t> serials, int limit,
                                    std::vector<MsgLog>& logs) {
  if (limit < 1) return static_cast<uint32_t>(logs.size());
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, msg_type ? sql_typed : sql_any) == SQLITE_OK) {
    int i = 1;
    BindString(s, i++, id);
    if (msg_type) s.BindInt(i++, static_cast<int>(msg_type));
    for (int64_t serial : serials) s.BindInt64(i++, serial);
    s.BindInt(i++, limit);
    AppendRowsLocked(s, logs);
  }
  return static_cast<uint32_t>(logs.size());
}

uint32_t MsgLogService::GetMsgsBySerialRange(const std::string& id, uint32_t msg_type,
                                             int64_t first, int64_t last, int limit,
                                             std::vector<MsgLog>& logs) {
  return ReadBounded(kSerialRange, kSerialRangeTyped, id, msg_type, {first, last}, limit, logs);
}

int64_t MsgLogService::UnreadFloorLocked(std::unique_lock<std::mutex>& lock, const std::string& id,
                                         uint32_t msg_type) {
  int64_t floor = std::numeric_limits<int64_t>::min();
  if (marks_waiting_.load() == 0) return floor;
  {
    std::lock_guard<std::mutex> counts(unread_lock_);
    bool bounded = true;
    for (const ReadMark& mark : marks_) {
      if (mark.id != id) continue;
      if (mark.row) {
        bounded = false;  // a mark of one row: no floor
        break;
      }
      if (mark.msg_type == 0 || mark.msg_type == msg_type) {
        floor = std::max(floor, mark.up_to);
      } else if (msg_type == 0) {
        bounded = false;  // a mark of one type: rows of any type are asked
        break;
      }
    }
    if (bounded) return floor;
  }
  WaitForMarksLocked(lock, &id);
  return std::numeric_limits<int64_t>::min();
}

uint32_t MsgLogService::ReadUnreadBefore(const std::string& id, uint32_t msg_type, int64_t before,
                                         int limit, size_t* body_bytes, std::vector<MsgLog>& logs) {
  if (limit < 1) return static_cast<uint32_t>(logs.size());
  auto lock = Hold();
  const int64_t floor = UnreadFloorLocked(lock, id, msg_type);
  const char* sql;
  if (body_bytes) {
    sql = indexes_ready_ ? (msg_type ? kUnreadHeadsIndexedTyped : kUnreadHeadsIndexed)
                         : (msg_type ? kUnreadHeadsTyped : kUnreadHeads);
  } else {
    sql = indexes_ready_ ? (msg_type ? kUnreadBeforeIndexedTyped : kUnreadBeforeIndexed)
                         : (msg_type ? kUnreadBeforeTyped : kUnreadBefore);
  }
  qdb::SQLiteStatement s;
  if (db_.Compile(s, sql) == SQLITE_OK) {
    if (body_bytes) s.BindInt64(1, static_cast<int64_t>(std::min<size_t>(*body_bytes, INT32_MAX)));
    BindString(s, 2, id);
    s.BindInt(3, static_cast<int>(msg_type));
    s.BindInt64(4, before);
    s.BindInt(5, limit);
    s.BindInt64(6, floor);
    AppendRowsLocked(s, logs);
  }
  return static_cast<uint32_t>(logs.size());
}

uint32_t MsgLogService::GetUnreadMsgsBefore(const std::string& id, uint32_t msg_type,
                                            int64_t before, int limit, std::vector<MsgLog>& logs) {
  return ReadUnreadBefore(id, msg_type, before, limit, nullptr, logs);
}

uint32_t MsgLogService::GetMsgHeadsBefore(const std::string& id, uint32_t msg_type, int64_t before,
                                          int limit, bool unread_only, size_t body_bytes,
                                          std::vector<MsgLog>& logs, std::vector<int64_t>* aside) {
  if (limit < 1) return static_cast<uint32_t>(logs.size());
  if (aside) {
    auto lock = Hold();
    if (indexes_ready_) {
      const int64_t floor = unread_only ? UnreadFloorLocked(lock, id, msg_type)
                                        : std::numeric_limits<int64_t>::min();
      ReadHeadsRowByRowLocked(id, msg_type, before, limit, unread_only, floor, body_bytes, logs,
                              *aside);
      return static_cast<uint32_t>(logs.size());
    }
  }
  if (unread_only) return ReadUnreadBefore(id, msg_type, before, limit, &body_bytes, logs);
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, msg_type ? kHeadsTyped : kHeads) == SQLITE_OK) {
    s.BindInt64(1, static_cast<int64_t>(std::min<size_t>(body_bytes, INT32_MAX)));
    BindString(s, 2, id);
    s.BindInt(3, static_cast<int>(msg_type));
    s.BindInt64(4, before);
    s.BindInt(5, limit);
    AppendRowsLocked(s, logs);
  }
  return static_cast<uint32_t>(logs.size());
}

size_t MsgLogService::BodyBytesLocked(int64_t serial) {
  // An incremental-blob handle finds its value from the record's header,
  // which lies at its start, and reads nothing of the value itself.
  sqlite3_blob* blob = nullptr;
  size_t bytes = 0;
  if (sqlite3_blob_open(db_.handle(), "main", "msglog", "msg_body", serial, 0, &blob) == SQLITE_OK)
    bytes = static_cast<size_t>(sqlite3_blob_bytes(blob));
  sqlite3_blob_close(blob);
  return bytes;
}

void MsgLogService::ReadHeadsRowByRowLocked(const std::string& id, uint32_t msg_type,
                                            int64_t before, int limit, bool unread_only,
                                            int64_t floor, size_t body_bytes,
                                            std::vector<MsgLog>& logs,
                                            std::vector<int64_t>& aside) {
  qdb::SQLiteStatement serials, row, start, live, unread;
  const char* sql = unread_only ? (msg_type ? kUnreadHeadSerialsTyped : kUnreadHeadSerials)
                                : (msg_type ? kHeadSerialsTyped : kHeadSerials);
  if (db_.Compile(serials, sql) != SQLITE_OK || db_.Compile(row, kHeadBySerial) != SQLITE_OK ||
      db_.Compile(start, kHeadStartBySerial) != SQLITE_OK ||
      db_.Compile(live, kLiveInPageIndex) != SQLITE_OK ||
      db_.Compile(unread, kUnreadInIndex) != SQLITE_OK)
    return;
  BindString(serials, 2, id);
  serials.BindInt(3, static_cast<int>(msg_type));
  serials.BindInt64(4, before);
  serials.BindInt(5, limit);
  serials.BindInt64(6, floor);
  row.BindInt64(1, static_cast<int64_t>(std::min<size_t>(body_bytes, INT32_MAX)));
  // Whether |s| finds |log| in its index.
  auto indexed = [](qdb::SQLiteStatement& s, const MsgLog& log) {
    s.Reset();
    BindString(s, 1, log.id);
    s.BindInt(2, static_cast<int>(log.msg_type));
    s.BindInt64(3, log.serial);
    return s.Step() == SQLITE_ROW;
  };
  int read = 0;
  while (read < limit && serials.Step() == SQLITE_ROW) {
    const int64_t serial = serials.ColumnInt64(0);
    if (BodyBytesLocked(serial) <= body_bytes) {
      row.Reset();
      row.BindInt64(2, serial);
      if (row.Step() != SQLITE_ROW) continue;
      MsgLog log;
      ReadRowLocked(row, &log);
      logs.push_back(std::move(log));
      ++read;
      continue;
    }
    start.Reset();
    start.BindInt64(1, serial);
    if (start.Step() != SQLITE_ROW) continue;
    MsgLog log;
    log.serial = serial;
    log.id = ColumnString(start, 1);
    log.msg_type = static_cast<uint32_t>(start.ColumnInt(2));
    log.msg_from_uid = ColumnString(start, 3);
    log.msg_from = ColumnString(start, 4);
    if (!unread_only && !msg_type && !indexed(live, log)) continue;
    log.readed = unread_only || indexed(unread, log) ? 0 : 1;
    if (log.readed == 0 && marks_waiting_.load() != 0) {
      std::lock_guard<std::mutex> counts(unread_lock_);
      if (MarkedReadLocked(log.id, log.msg_type, log.serial)) log.readed = 1;
    }
    logs.push_back(std::move(log));
    aside.push_back(serial);
    ++read;
  }
}

void MsgLogService::ReadHeadsBySerial(qdb::SQLiteDB& db, const std::vector<int64_t>& serials,
                                      size_t body_bytes, std::vector<MsgLog>& logs) {
  qdb::SQLiteStatement row;
  if (db.Compile(row, kAllButBodyBySerial) != SQLITE_OK) return;
  for (int64_t serial : serials) {
    row.Reset();
    row.BindInt64(2, serial);
    if (row.Step() != SQLITE_ROW) continue;
    MsgLog log;
    ReadRow(row, &log);
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db.handle(), "main", "msglog", "msg_body", serial, 0, &blob) ==
        SQLITE_OK) {
      const int bytes =
          static_cast<int>(std::min<size_t>(static_cast<size_t>(sqlite3_blob_bytes(blob)),
                                            std::min<size_t>(body_bytes, INT32_MAX)));
      log.msg_body.resize(static_cast<size_t>(bytes));
      if (sqlite3_blob_read(blob, log.msg_body.data(), bytes, 0) != SQLITE_OK) log.msg_body.clear();
    }
    sqlite3_blob_close(blob);
    logs.push_back(std::move(log));
  }
}

uint32_t MsgLogService::GetMsgHeadsAside(const std::vector<int64_t>& serials, size_t body_bytes,
                                         std::vector<MsgLog>& logs) {
  std::lock_guard<std::mutex> aside(aside_lock_);
  const size_t first = logs.size();
  bool beside = false;  // on the service's connection
  std::string path, key;
  {
    auto lock = Hold();
    if (closing_ || !db_.IsOpen()) return static_cast<uint32_t>(logs.size());
    // Beside a rollback journal a reader of its own would hold the writes
    // up all the same.
    beside = !wal_ || aside_failed_;
    if (!beside && !aside_.IsOpen()) {
      path = path_;
      key = key_;
    }
  }
  if (!path.empty()) {
    // The key derivation on this thread, as the writer thread's.
    if (aside_.Open(path.c_str(), qdb::kSQLiteOpenFlags, key)) {
      aside_.SetBusyTimeout(5000);
    } else {
      aside_failed_ = beside = true;
      ZLOG(qbase::kLogWarning, "msglog: no connection of its own for long rows");
    }
    std::fill(key.begin(), key.end(), '\0');
  }
  // Rows a mark waiting covers read as read, as everywhere; whether one is
  // left unread.
  auto apply_marks = [&] {
    bool unread = false;
    if (marks_waiting_.load() != 0) {
      std::lock_guard<std::mutex> counts(unread_lock_);
      for (size_t i = first; i < logs.size(); ++i) {
        MsgLog& log = logs[i];
        if (log.readed == 0 && MarkedReadLocked(log.id, log.msg_type, log.serial)) log.readed = 1;
      }
    }
    for (size_t i = first; i < logs.size() && !unread; ++i) unread = logs[i].readed == 0;
    return unread;
  };
  // A read on the connection aside whose snapshot began before a mark's
  // commit and that looks at the marks after they were dropped would miss
  // both: when marks were finished meanwhile and a row reads unread, the
  // rows are read again (as GetMsgBySerialBeside does), at last under
  // lock_, which a mark is dropped under.
  for (int attempt = 0; !beside && attempt < kBesideAttempts; ++attempt) {
    const uint64_t finished = marks_finished_.load();
    // Close interrupts the read from here on; a close that came before
    // is seen here.
    aside_running_ = aside_.handle();
    bool closing;
    {
      auto lock = Acquire();
      closing = closing_;
    }
    if (!closing) ReadHeadsBySerial(aside_, serials, body_bytes, logs);
    aside_running_ = nullptr;
    if (beside_hook_) beside_hook_();
    if (closing || !apply_marks() || marks_finished_.load() == finished)
      return static_cast<uint32_t>(logs.size());
    logs.erase(logs.begin() + static_cast<std::ptrdiff_t>(first), logs.end());
  }
  auto lock = Hold();
  if (!closing_) ReadHeadsBySerial(db_, serials, body_bytes, logs);
  apply_marks();
  return static_cast<uint32_t>(logs.size());
}

int64_t MsgLogService::PagesReadForTesting() {
  auto lock = Hold();
  int pages = 0, most = 0;
  if (!db_.IsOpen()) return 0;
  sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_MISS, &pages, &most, 0);
  return pages;
}

bool MsgLogService::GetLastMsg(const std::string& id, uint32_t msg_type, MsgLog& log) {
  std::vector<MsgLog> last;
  if (ReadPage(kLast, kLastTyped, id, msg_type, nullptr, nullptr, last) == 0) return false;
  log = std::move(last.front());
  return true;
}

uint32_t MsgLogService::GetAllUnreadMsgs(std::vector<std::string>& ids, bool with_type4) {
  ids.clear();
  auto lock = Hold();
  WaitForMarksLocked(lock, nullptr);
  qdb::SQLiteStatement s;
  if (db_.Compile(s, with_type4 ? kAllUnread : kAllUnreadNoType4) != SQLITE_OK) return 0;
  if (!with_type4) s.BindInt(1, kMsgTypeBroadcast);
  while (s.Step() == SQLITE_ROW) {
    std::string id = ColumnString(s, 1);
    if (ids.empty() || ids.back() != id) ids.push_back(std::move(id));
  }
  return static_cast<uint32_t>(ids.size());
}

uint32_t MsgLogService::ReadContacts(const char* sql, int bound,
                                     std::vector<MsgLogContact>& contacts) {
  contacts.clear();
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, sql) != SQLITE_OK) return 0;
  s.BindInt(1, bound);
  while (s.Step() == SQLITE_ROW) contacts.emplace_back(ColumnString(s, 0), s.ColumnInt64(1));
  return static_cast<uint32_t>(contacts.size());
}

uint32_t MsgLogService::GetRecentContacts(std::vector<MsgLogContact>& contacts) {
  return ReadContacts(kRecentContacts, kMsgTypeChat, contacts);
}

uint32_t MsgLogService::GetFileTransContacts(std::vector<MsgLogContact>& contacts) {
  return ReadContacts(kFileContacts, kMsgSubtypeFile, contacts);
}

uint32_t MsgLogService::GetMsgTimes(const std::string& id, uint32_t msg_type, bool files_only,
                                    std::vector<std::pair<int64_t, int64_t>>& times,
                                    const std::atomic<bool>* stop) {
  times.clear();
  auto lock = Hold();
  // A conversation of hundreds of thousands of rows takes seconds: when
  // another operation waits (a window reading a page), the read stops after
  // a slice, lets it go first and goes on after the last serial read.
  for (bool first = true;; first = false) {
    bool yielded = false;
    {
      qdb::SQLiteStatement s;
      const char* sql = first ? (files_only ? kTimesFiles : kTimes)
                              : (files_only ? kTimesFilesAfter : kTimesAfter);
      if (db_.Compile(s, sql) != SQLITE_OK) {
        times.clear();
        return 0;
      }
      BindString(s, 1, id);
      s.BindInt(2, static_cast<int>(msg_type));
      int next = 3;
      if (files_only) s.BindInt(next++, kMsgSubtypeFile);
      if (!first) s.BindInt64(next, times.back().first);
      size_t read = 0;
      while (s.Step() == SQLITE_ROW) {
        times.emplace_back(s.ColumnInt64(0), s.ColumnInt64(1));
        if (++read % kTimesSlice != 0) continue;
        if (stop && stop->load(std::memory_order_relaxed)) {
          times.clear();
          return 0;
        }
        if (waiting_.load(std::memory_order_relaxed) > 0) {
          yielded = true;
          break;
        }
      }
    }
    if (!yielded) break;
    LetWaitingGoLocked(lock);
    if (closing_ || (stop && stop->load(std::memory_order_relaxed))) {
      times.clear();
      return 0;
    }
  }
  return static_cast<uint32_t>(times.size());
}

void MsgLogService::GetMsgDaysOfMonth(const std::string& id, int year, int month, int days,
                                      bool files_only, std::vector<bool>& out) {
  out.assign(static_cast<size_t>(std::max(days, 0)), false);
  if (days <= 0) return;
  // starts[d]: local midnight opening day d + 1; starts[days] ends the range.
  std::vector<int64_t> starts;
  for (int d = 0; d <= days; ++d) starts.push_back(LocalMidnight(year, month, d + 1));
  auto lock = Hold();
  qdb::SQLiteStatement s;
  if (db_.Compile(s, files_only ? kMonthTimesFiles : kMonthTimes) != SQLITE_OK) return;
  BindString(s, 1, id);
  s.BindInt64(2, starts.front());
  s.BindInt64(3, starts.back());
  if (files_only) s.BindInt(4, kMsgSubtypeFile);
  while (s.Step() == SQLITE_ROW) {
    const int64_t t = s.ColumnInt64(0);
    auto next = std::upper_bound(starts.begin(), starts.end(), t);
    if (next == starts.begin() || next == starts.end()) continue;
    out[static_cast<size_t>(next - starts.begin() - 1)] = true;
  }
}

// ------------------------------------------------------------------ search

void MsgLogService::SearchMsgs(const std::string& keyword, int64_t after, MsgLogMap& contacts,
                               MsgLogMap& teams) {
  contacts.clear();
  teams.clear();
  SearchRows(keyword, after, [&](MsgLog& log) {
    MsgLogMap& map = log.msg_type == kMsgTypeTeam ? teams : contacts;
    map[log.id].push_back(std::move(log));
  });
}

void MsgLogService::SearchMsgTimes(const std::string& keyword, int64_t after,
                                   MsgLogTimesMap& contacts, MsgLogTimesMap& teams) {
  contacts.clear();
  teams.clear();
  SearchRows(keyword, after, [&](MsgLog& log) {
    MsgLogTimesMap& map = log.msg_type == kMsgTypeTeam ? teams : contacts;
    map[log.id].emplace_back(log.serial, log.msg_time);
  });
}

void MsgLogService::SearchMsgTimesPaged(const std::string& keyword, int64_t after,
                                        const MsgLogTimesPage& page) {
  using SteadyClock = std::chrono::steady_clock;
  MsgLogTimesMap contacts, teams;
  size_t hits = 0;
  SteadyClock::time_point last = SteadyClock::now();
  bool ended = false;
  double done_so_far = 0;
  bool handed = false;  // a page with hits
  auto hand_over = [&](double done) {
    handed = handed || hits > 0;
    hits = 0;
    last = SteadyClock::now();
    if (!page(contacts, teams, done)) ended = true;
    contacts.clear();
    teams.clear();
    return !ended;
  };
  SearchRows(
      keyword, after,
      [&](MsgLog& log) {
        if (ended) return;  // the rest of the batch
        MsgLogTimesMap& map = log.msg_type == kMsgTypeTeam ? teams : contacts;
        map[log.id].emplace_back(log.serial, log.msg_time);
        if (++hits == kSearchPageHits) hand_over(done_so_far);
      },
      [&](double done) {
        done_so_far = done;
        if (ended) return false;
        // The first hits go at once; then a page per pause at most.
        const bool first = !handed && hits > 0;
        if (!first && SteadyClock::now() - last < kSearchPagePause) return true;
        return hand_over(done);
      });
  if (!ended && hits > 0) hand_over(1.0);
}

std::string MsgLogService::MatchQueryLocked(const std::vector<msglog_search::MatchTerm>& terms) {
  const std::string whole = msglog_search::BuildMatchQuery(terms, {});
  if (terms.size() < 2) return whole;
  msglog_search::IndexSizes sizes(db_, kSearchTable);
  if (!sizes.ok()) return whole;
  int64_t max_serial = 0;
  {
    qdb::SQLiteStatement max;
    if (db_.Compile(max, kMaxSerial) == SQLITE_OK && max.Step() == SQLITE_ROW)
      max_serial = max.ColumnInt64(0);
  }
  // A term that ends the keyword inside a word stands for every word it
  // starts: not measured (see ChooseTerms). The frag and body columns share
  // a term's rows.
  std::vector<double> rows(terms.size(), -1);
  std::map<std::string, double> measured;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].prefix) continue;
    auto known = measured.find(terms[i].text);
    if (known == measured.end()) {
      const int64_t bytes = sizes.TermBytes(terms[i].text);
      if (bytes < 0) return whole;
      known = measured.emplace(terms[i].text, static_cast<double>(bytes) / kTermBytesPerRow).first;
    }
    rows[i] = known->second;
  }
  const double total = static_cast<double>(std::max<int64_t>(max_serial, 1));
  return msglog_search::BuildMatchQuery(terms, msglog_search::ChooseTerms(rows, total));
}

void MsgLogService::SearchRows(const std::string& keyword, int64_t after,
                               const std::function<void(MsgLog&)>& found,
                               const std::function<bool(double done)>& step) {
  // The plain-text check is the message-text service's; without it nothing
  // matches. The scanner is held for the whole search, so a logout that
  // releases the service meanwhile frees nothing in use here.
  if (!GetService<IMsgHelpService>()) return;
  std::shared_ptr<MsgScanner> scanner = MsgScanner::GetInstance();

  std::wstring wide_keyword;
  qbase::UTF8ToWide(keyword, &wide_keyword);
  msglog_search::LowerAscii(&wide_keyword);
  const std::string like = "%" + msglog_search::EscapeLike(keyword) + "%";
  const std::vector<msglog_search::MatchTerm> terms = msglog_search::MatchTerms(wide_keyword);

  auto keep = [&](std::vector<MsgLog>& rows) {
    for (MsgLog& log : rows) {
      if (log.msg_type != kMsgTypeChat && log.msg_type != kMsgTypeTeam) continue;
      if (!BodyMatches(*scanner, log.msg_body, wide_keyword)) continue;
      found(log);
    }
    rows.clear();
  };
  std::vector<MsgLog> batch;

  auto lock = Hold();
  SearchRun run(this, lock);
  if (!run.running_) return;
  int64_t max_serial = 0;
  {
    qdb::SQLiteStatement max;
    if (db_.Compile(max, kMaxSerial) == SQLITE_OK && max.Step() == SQLITE_ROW)
      max_serial = max.ColumnInt64(0);
  }
  // The rows the full-text index answers for: every row once it is
  // complete. While it is being built (in serial order) the rows up to its
  // last committed step, which no rollback takes back; the bodies after
  // them are read as before, so a search during indexing reads fewer
  // bodies than one without the index, and finds the same rows in the same
  // order.
  int64_t covered = 0;
  if (index_ready_)
    covered = std::numeric_limits<int64_t>::max();
  else if (index_trusted_ && !search_setup_pending_)
    covered = committed_indexed_to_;
  // The index's query, from the keyword's terms worth reading (their sizes
  // are read from the index as far as it is built); a keyword it cannot
  // look up is searched by reading the bodies.
  const std::string match = covered > 0 ? MatchQueryLocked(terms) : std::string();
  if (match.empty()) covered = 0;
  // Rows up to this serial are searched already (the scan goes on after it).
  int64_t searched_up_to = 0;
  if (covered > 0) {
    // The index's share of the search, for |step|.
    const double share =
        covered >= max_serial || max_serial <= 0
            ? 1.0
            : static_cast<double>(covered) / static_cast<double>(max_serial);
    qdb::SQLiteStatement row;
    if (db_.Compile(row, after ? kSearchRowAfter : kSearchRow) != SQLITE_OK) return;
    BindString(row, 2, like);
    if (after) row.BindInt64(3, after);
    // A search that hands its hits over as it goes reads the index's first
    // batch of candidates alone first (the index answers those without
    // stepping through the rest), so its first hits do not wait for the
    // whole list: that takes a second on 10M messages for a word in one of
    // ten. The whole list follows, after the last candidate read.
    // (A first batch that is not full is the whole list.)
    bool index_failed = false, listed = false;
    for (int part = step ? 0 : 1; part < 2 && !index_failed && !listed; ++part) {
      std::vector<int64_t> candidates;
      int r = SQLITE_ERROR;
      {
        qdb::SQLiteStatement s;
        if (db_.Compile(s, part == 0 ? kSearchFirstCandidates : kSearchCandidates) ==
            SQLITE_OK) {
          BindString(s, 1, match);
          s.BindInt64(2, covered);
          if (part == 0) s.BindInt(3, static_cast<int>(kSearchBatch));
          size_t answered = 0;
          while ((r = s.Step()) == SQLITE_ROW) {
            ++answered;
            const int64_t docid = s.ColumnInt64(0);
            if (docid > searched_up_to) candidates.push_back(docid);
          }
          listed = part == 0 && r == SQLITE_DONE && answered < kSearchBatch;
        }
      }
      if (r != SQLITE_DONE) {
        index_failed = true;
        break;
      }
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (size_t i = 0; i < candidates.size();) {
        const size_t end = std::min(candidates.size(), i + kSearchBatch);
        // One read transaction per batch: a statement on its own would lock
        // and check the file again for every row.
        // (Inside a write's or an indexing step's transaction, if one is
        // open, as it stands.)
        const bool own = !step_open_ && db_.Exec("BEGIN;") == SQLITE_OK;
        for (; i < end; ++i) {
          row.Reset();
          row.BindInt64(1, candidates[i]);
          if (row.Step() != SQLITE_ROW) continue;
          MsgLog log;
          ReadRowLocked(row, &log);
          batch.push_back(std::move(log));
        }
        row.Reset();
        if (own) db_.Exec("COMMIT;");
        searched_up_to = candidates[end - 1];
        lock.unlock();
        keep(batch);
        const double done = part == 0 ? 0.0
                                       : share * static_cast<double>(i) /
                                             static_cast<double>(candidates.size());
        const bool go_on = !step || step(done);
        lock = Acquire();  // the statements go under the lock
        if (!go_on || closing_) return;
      }
    }
    if (!index_failed) {
      if (covered == std::numeric_limits<int64_t>::max()) return;
      searched_up_to = std::max(searched_up_to, covered);
    } else {
      // The index failed us: read every body rather than miss rows.
      ZLOG(qbase::kLogError, "msglog: search index query failed: %s", db_.ErrorMessage());
    }
  }

  // No index yet (or a keyword it cannot look up, or a failed index), or
  // the rows after those it covers: every body, a window of serials per
  // hold of the lock.
  qdb::SQLiteStatement scan;
  if (db_.Compile(scan, after ? kSearchScanAfter : kSearchScan) != SQLITE_OK) return;
  BindString(scan, 1, like);
  int next = 2;
  if (after) scan.BindInt64(next++, after);
  for (int64_t from = searched_up_to; from < max_serial; from += kScanWindow) {
    scan.Reset();
    scan.BindInt64(next, from);
    scan.BindInt64(next + 1, from + kScanWindow);
    while (scan.Step() == SQLITE_ROW) {
      MsgLog log;
      ReadRowLocked(scan, &log);
      batch.push_back(std::move(log));
    }
    lock.unlock();
    keep(batch);
    const bool go_on = !step || step(std::min(1.0, static_cast<double>(from + kScanWindow) /
                                                       static_cast<double>(max_serial)));
    lock = Acquire();  // the statement goes under the lock
    if (!go_on || closing_) return;
  }
}
