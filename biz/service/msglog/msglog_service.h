// The message history service (id 1004): the logged-in user's chat history
// in the encrypted SQLite file "msg.db" of the user's data folder, one
// `msglog` row per message shown (one-to-one and team chat, system notices,
// file-transfer records). It has no network commands: every operation is a
// direct, synchronous call that returns when its statements have run.
//
// The file keeps the plain schema (tables msglog and node with their three
// indexes), all that the plain statements read and write. Added beside it,
// and needed by none of them: two indexes (unread rows; a conversation's
// pages), and a full-text table that indexes the plain text of every body
// (msglog_search_index.h; its terms only, not a copy of the text) so a
// search looks at a few candidate rows instead of every body. A file
// without them (the plain schema only) gets them on a thread of the service
// after it opens (progress in the log); a file with our earlier full-text
// table, which kept a copy of the text, loses that table there and gets the
// new one. The two indexes first,
// on a connection of that thread's own, while reads go on with the plain
// statements; then the full-text index, in serial order, in short steps
// that let every waiting operation go first. Until that is done a search
// takes the hits of the rows already indexed from the index and reads the
// bodies of the rows after them, as the plain search reads every body.
//
// Ownership: the core object owns the service (registered after login); the
// service owns its database connections and its background thread.
//
// Threads: OnInit and OnUninit on the thread that registers and releases the
// service (the front end's, or the core thread at logout). OnInit only
// starts the open: the key derivation and the schema run on the service's
// thread, and an operation called meanwhile waits for them. Every other
// operation may be called from any thread (the front end's main thread, the
// history viewer's search thread); each statement runs under the service's
// lock. SearchMsgs takes the lock in short steps, so a long search does not
// hold up inserts of incoming messages; the full-text indexer rests while a
// search runs, and a search never waits for more of an indexing step than
// any other operation does. An indexing step ends as soon as another
// operation waits (a thread woken from a wait counts too); a write then
// commits the step's rows with its own, in one commit. A write that comes
// while one of the added indexes is being built waits for that index (a few
// seconds on a 1M-message file, once).
// SetMsgsReadByIdInBackground (and SetMsgsReadUpToInBackground,
// SetMsgReadInBackground) leaves the write to a writer thread of the
// service, so the front end's thread never waits for it (marking a row of
// megabytes read rewrites the whole row: seconds). Until it is written
// every operation answers as if it were: the unread counts at once, from
// memory; rows read carry readed 1; the conversation view's unread
// rows (GetUnreadMsgsBefore, GetMsgHeadsBefore) are those above the rows
// the marks waiting cover; any other operation that selects or changes
// rows by their read state (the whole unread lists, the read and
// all-unread counts, deletes and replaces) first waits until the
// conversation's marks asked before it are in the file. OnUninit writes
// the marks still waiting.
// The writer thread writes the marks on a connection of its own, without
// the service's lock, so reads go on meanwhile: the file is kept in
// write-ahead-log mode while it is open (a reader sees the file as it was
// before the mark's commit, beside the writer), and put back in SQLite's
// default rollback-journal mode when it closes. The other writes wait for
// the marks' transaction (the file has one writer at a time), without the
// lock, and go before the writer's next marks;
// a mark of a counted conversation with nothing unread that a mark
// waiting does not cover writes nothing (an open conversation asks one
// for every message that comes in). Where that mode cannot be set
// (another program holds the file) the marks are written on the
// service's connection under its lock.
// GetUnreadMsgCount answers from counts kept in memory once a conversation
// has been counted (an insert counts its conversation on the writer's
// thread), so it does not wait for a write in progress; the first count of
// a conversation nobody wrote to reads the file and may wait. The counts
// follow the writes made through the service: rows that another connection
// writes to the file count from the next open.
// GetMsgBySerialBeside reads one row on a connection of its own, without
// the service's lock, beside a write in progress (the write-ahead log):
// the front end's thread reads each message it is told of while the
// session bridge stores the next ones, a batch of up to 200 in one
// transaction. That connection is opened by the open (on the service's
// thread as OnInit's open ends, on the calling thread by OpenFile), never
// by a read.
// OnUninit stops the background work, waits for running searches and
// closes the database; afterwards every operation gets SQLITE_MISUSE (21)
// or its empty result.
#ifndef BIZ_SERVICE_MSGLOG_MSGLOG_SERVICE_H_
#define BIZ_SERVICE_MSGLOG_MSGLOG_SERVICE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/db/sqlite_db.h"
#include "biz/core/service.h"

namespace msglog_search {
struct MatchTerm;
}

// Conversation kinds (msg_type).
enum : uint32_t {
  kMsgTypeChat = 1,       // one-to-one chat
  kMsgTypeTeam = 3,       // team chat
  kMsgTypeBroadcast = 4,  // left out of GetAllUnreadMsgs unless asked for
};
// msg_subtype of a file-transfer record.
constexpr uint32_t kMsgSubtypeFile = 2;
// The conversation id of system notices.
inline constexpr char kMsgLogSystemId[] = "system";
// The file in the user's data folder.
inline constexpr char kMsgLogFileName[] = "msg.db";

// One row of the history. Defaults are those of a new record.
struct MsgLog {
  int64_t serial = 0;         // row id; 0 until stored
  std::string id;             // conversation: peer uid, team id or "system"
  uint32_t msg_type = kMsgTypeChat;
  std::string msg_from_uid;   // author's uid
  std::string msg_from;       // author's display name
  std::string msg_body;       // text with message markup, UTF-8
  std::string msg_font;
  int64_t msg_time = 0;       // microseconds since 1601-01-01 UTC
  uint32_t multi_count = 1;
  std::string multi_uids;
  std::string msg_param;      // front-end state (picture transfer states)
  uint32_t msg_subtype = 0;   // 2: a file-transfer record
  std::string msg_format;
  uint8_t readed = 1;         // 1 read, 0 unread
  uint8_t deleted = 0;        // 1 deleted (rows are only marked)

  bool operator==(const MsgLog& other) const = default;
};

using MsgLogMap = std::map<std::string, std::vector<MsgLog>>;
// Conversation id -> (serial, msg_time) of rows, in serial order.
using MsgLogTimesMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;
// (conversation id, msg_time)
using MsgLogContact = std::pair<std::string, int64_t>;

// In every operation a msg_type of 0 means "any type". Results of the
// updating operations are SQLite's codes: 0 on success (101, SQLITE_DONE,
// for InsertMsgLog and ReplaceMsgLog as described there).
class IMsgLogService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceMsgLog;

  IMsgLogService() : IService(kServiceId) {}

  // Stores a new row and writes its serial into |log|. 0 when the
  // conversation's (id, msg_type) pair was new, 101 otherwise; on failure
  // the error code, with |log|.serial left at 0.
  virtual int InsertMsgLog(MsgLog& log) = 0;
  // Stores the rows of |logs| in one transaction (one commit for all),
  // in order, and writes each serial into its record. 101 when all were
  // stored; on failure none is, every serial stays 0, and the error code is
  // returned. A burst of incoming messages is stored this way.
  virtual int InsertMsgLogs(std::vector<MsgLog>& logs) = 0;
  // Rewrites the whole row |log|.serial; -1 for a serial below 1, else 101
  // on success.
  virtual int ReplaceMsgLog(const MsgLog& log) = 0;
  // -1 for a serial below 1.
  virtual int UpdateMsgParam(int64_t serial, const std::string& param) = 0;

  // Non-deleted rows of a conversation (all, unread, read); 0 on failure.
  // All of a type are counted from the page index, and a long conversation
  // lets waiting operations go first between slices of its rows.
  virtual uint32_t GetMsgCount(const std::string& id, uint32_t msg_type) = 0;
  virtual uint32_t GetUnreadMsgCount(const std::string& id, uint32_t msg_type) = 0;
  virtual uint32_t GetReadMsgCount(const std::string& id, uint32_t msg_type) = 0;
  // Non-deleted rows of a conversation and type (|msg_type| not 0) newer
  // than |serial|: how far that message is from the newest, read from the
  // page index alone; 0 on failure.
  virtual uint32_t GetMsgCountAfter(const std::string& id, uint32_t msg_type, int64_t serial) = 0;
  // Unread rows of every conversation; without |with_system| not those of
  // "system".
  virtual uint32_t GetAllUnreadMsgCount(bool with_system) = 0;

  virtual int SetMsgRead(int64_t serial) = 0;
  virtual int SetMsgsReadById(const std::string& id, uint32_t msg_type) = 0;
  // Marks the conversation's unread rows stored so far read, as
  // SetMsgsReadById does, and returns without waiting for the file (see
  // the top of this file): 0, or SQLITE_MISUSE when the history is not
  // open. A row stored after the call stays unread. The marks waiting are
  // written in order on the service's writer thread, one transaction for
  // all of them; a mark that could not be written is logged and its
  // conversation counted again from the file.
  virtual int SetMsgsReadByIdInBackground(const std::string& id, uint32_t msg_type) = 0;
  // The same for the conversation's unread rows up to the serial |up_to|
  // only (a list read earlier ended there): a row stored after it stays
  // unread, also one stored before the call. When rows stored after
  // |up_to| may be counted, the conversation is counted again from the
  // file at its next count (the rows the marks waiting cover left out).
  virtual int SetMsgsReadUpToInBackground(const std::string& id, uint32_t msg_type,
                                          int64_t up_to) = 0;
  // Marks the row |serial| read, as SetMsgRead does, and returns without
  // waiting for the file, as SetMsgsReadByIdInBackground does (one of its
  // marks, written in order with them): marking a row of megabytes read
  // rewrites the whole row. 0 (also for a row absent, deleted or read),
  // or SQLITE_MISUSE when the history is not open. The row is looked up in
  // the indexes and its first columns only. Before the added indexes
  // exist it is written at once, as SetMsgRead does.
  virtual int SetMsgReadInBackground(int64_t serial) = 0;
  virtual int SetAllMsgsRead() = 0;
  virtual int DeleteMsg(int64_t serial) = 0;
  // |read_filter| 1: only read rows, 2: only unread rows, other: all.
  virtual int DeleteMsgsById(const std::string& id, uint32_t msg_type, int read_filter) = 0;

  // false (|log| untouched) when the row is absent or deleted.
  virtual bool GetMsgBySerial(int64_t serial, MsgLog& log) = 0;
  // The same row for a reader that must not wait for a write in progress
  // (the front end's thread reading a message just stored and announced
  // while the next ones are being stored): read on a connection of the
  // service's own for these reads, without the service's lock, as the
  // last commit left the file (its write-ahead log lets a reader go
  // beside the writer); a row a mark asked before the call covers reads as
  // read, as everywhere. The connection is opened by the open (OnInit's on
  // the service's thread: a call as it ends waits for that connection, not
  // for a write; OpenFile's on its calling thread), never by this call.
  // Without the write-ahead log or that connection, or when the read fails
  // on it, it reads as GetMsgBySerial does.
  virtual bool GetMsgBySerialBeside(int64_t serial, MsgLog& log) = 0;
  // The first |bytes| bytes of msg_param of the non-deleted row |serial|
  // (maybe inside a character), into |param|; false (|param| untouched)
  // when the row is absent or deleted. A list of notices shows their
  // titles so: a title of megabytes is not copied out whole (SQLite still
  // reads the row as far as its msg_param).
  virtual bool GetMsgParamHead(int64_t serial, size_t bytes, std::string& param) = 0;
  // Pages of non-deleted rows, appended to |logs|: oldest first, newest
  // first, and the file-transfer rows newest first (|logs| cleared first).
  // Each returns the size of |logs|.
  virtual uint32_t GetMsgs(const std::string& id, uint32_t msg_type, int limit, int offset,
                           std::vector<MsgLog>& logs) = 0;
  virtual uint32_t GetMsgsDesc(const std::string& id, uint32_t msg_type, int limit, int offset,
                               std::vector<MsgLog>& logs) = 0;
  virtual uint32_t GetFileMsgsDesc(const std::string& id, int limit, int offset,
                                   std::vector<MsgLog>& logs) = 0;
  // Unread non-deleted rows, appended: oldest first / newest first.
  virtual uint32_t GetUnreadMsgs(const std::string& id, uint32_t msg_type,
                                 std::vector<MsgLog>& logs) = 0;
  virtual uint32_t GetUnreadMsgsDesc(const std::string& id, uint32_t msg_type,
                                     std::vector<MsgLog>& logs) = 0;
  // Bounded reads for conversations with very many rows, appended to
  // |logs|; each returns the size of |logs|. A |limit| below 1 reads
  // nothing.
  // The non-deleted rows with |first| <= serial <= |last|, oldest first, at
  // most |limit|.
  virtual uint32_t GetMsgsBySerialRange(const std::string& id, uint32_t msg_type, int64_t first,
                                        int64_t last, int limit, std::vector<MsgLog>& logs) = 0;
  // The unread non-deleted rows with a serial below |before|, newest first,
  // at most |limit|: a caller reads the newest ones, then the rest in
  // slices, passing the oldest serial it has as the next |before|.
  virtual uint32_t GetUnreadMsgsBefore(const std::string& id, uint32_t msg_type, int64_t before,
                                       int limit, std::vector<MsgLog>& logs) = 0;
  // The conversation view's read: the non-deleted rows with a serial below
  // |before| (only the unread ones with |unread_only|), newest first, at
  // most |limit|, appended to |logs|, each msg_body cut to its first
  // |body_bytes| bytes (maybe inside a character; a body no longer is
  // whole), so a row of megabytes is never held whole. The size of |logs|.
  // With |aside| a row whose body is longer than |body_bytes| is not read
  // here either (its later columns lie past its body: reading them reads
  // the body through): it comes with serial, id, msg_type, msg_from_uid,
  // msg_from and readed only (msg_body empty, the rest as in a new record),
  // and its serial is appended to |aside|, for GetMsgHeadsAside. Its body's
  // length comes from the start of its record, its read state from the
  // indexes. Before the added indexes exist every row is read whole here.
  virtual uint32_t GetMsgHeadsBefore(const std::string& id, uint32_t msg_type, int64_t before,
                                     int limit, bool unread_only, size_t body_bytes,
                                     std::vector<MsgLog>& logs,
                                     std::vector<int64_t>* aside = nullptr) = 0;
  // The rows |serials| (those not deleted, in that order) as
  // GetMsgHeadsBefore reads them, appended to |logs|, on a connection of
  // the service's own for these reads, so reading a long row through holds
  // up no other operation (a worker thread's call; the reads run one at a
  // time). Without the write-ahead log they run on the service's
  // connection. The size of |logs|.
  virtual uint32_t GetMsgHeadsAside(const std::vector<int64_t>& serials, size_t body_bytes,
                                    std::vector<MsgLog>& logs) = 0;
  // The newest non-deleted row; false (|log| untouched) when there is none.
  virtual bool GetLastMsg(const std::string& id, uint32_t msg_type, MsgLog& log) = 0;
  // The ids of the unread rows in serial order, runs of one id collapsed
  // (A A B A gives A B A); without |with_type4| rows of type 4 are left out.
  virtual uint32_t GetAllUnreadMsgs(std::vector<std::string>& ids, bool with_type4) = 0;
  // One entry per conversation whose newest row is a non-deleted one-to-one
  // row, newest first.
  virtual uint32_t GetRecentContacts(std::vector<MsgLogContact>& contacts) = 0;
  // The history viewer's search: the non-deleted rows (after |after| µs when
  // not 0) whose plain text, outside markup, holds |keyword| (ASCII letters
  // in any case), in serial order; one-to-one rows go to |contacts| and team
  // rows to |teams| by conversation id. Both maps are cleared first; nothing
  // is found when the message-text service (1018) is not registered.
  virtual void SearchMsgs(const std::string& keyword, int64_t after, MsgLogMap& contacts,
                          MsgLogMap& teams) = 0;
  // The same search, keeping only (serial, msg_time) of each row found: the
  // rows are read a batch at a time and dropped as they are sorted in, so a
  // search with 100,000 hits never holds their bodies.
  virtual void SearchMsgTimes(const std::string& keyword, int64_t after,
                              MsgLogTimesMap& contacts, MsgLogTimesMap& teams) = 0;
  // The same search handing its hits over as it finds them: |page| gets the
  // hits found since the last page (one-to-one and team rows by
  // conversation id, in serial order, so the pages one after the other are
  // SearchMsgTimes' result) and how much of the search is done (0..1), on
  // the calling thread with the lock released. The first page comes with
  // the first batch of rows read that holds hits (the first candidates the
  // full-text index gives are read before the rest are listed); then a page
  // comes every kSearchPageHits hits or kSearchPagePause after the last
  // one, whichever is first (the latter also without hits, so a caller can
  // stop a search that finds little), and a last one when something is left
  // at the end.
  // |page| returning false ends the search there. The call returns when the
  // search is done or ended.
  using MsgLogTimesPage =
      std::function<bool(MsgLogTimesMap& contacts, MsgLogTimesMap& teams, double done)>;
  virtual void SearchMsgTimesPaged(const std::string& keyword, int64_t after,
                                   const MsgLogTimesPage& page) = 0;
  // |out| gets |days| entries; entry d is true when a non-deleted row of the
  // conversation (a file-transfer row with |files_only|) falls on local day
  // d + 1 of the month.
  virtual void GetMsgDaysOfMonth(const std::string& id, int year, int month, int days,
                                 bool files_only, std::vector<bool>& out) = 0;
  // One entry per conversation that has non-deleted file-transfer rows.
  virtual uint32_t GetFileTransContacts(std::vector<MsgLogContact>& contacts) = 0;
  // (serial, msg_time) of the non-deleted rows of a conversation and type
  // (file-transfer rows only with |files_only|), oldest first. A long list
  // lets waiting operations go first between slices of its rows. Once
  // |stop| (may be null) is set, the read ends at the next slice with an
  // empty list and 0.
  virtual uint32_t GetMsgTimes(const std::string& id, uint32_t msg_type, bool files_only,
                               std::vector<std::pair<int64_t, int64_t>>& times,
                               const std::atomic<bool>* stop = nullptr) = 0;
};

class MsgLogService : public IMsgLogService {
 public:
  MsgLogService() = default;

  // IService. OnInit opens "msg.db" in the core object's data folder with
  // the user key of the user-configuration service (22) on the service's
  // thread and returns at once; false, and the history stays closed,
  // without either or with an empty key. A file that does not open (a wrong
  // key) leaves the history closed and says so in the log.
  bool OnInit() override;
  void OnUninit() override;

  // IMsgLogService
  int InsertMsgLog(MsgLog& log) override;
  int InsertMsgLogs(std::vector<MsgLog>& logs) override;
  int ReplaceMsgLog(const MsgLog& log) override;
  int UpdateMsgParam(int64_t serial, const std::string& param) override;
  uint32_t GetMsgCount(const std::string& id, uint32_t msg_type) override;
  uint32_t GetUnreadMsgCount(const std::string& id, uint32_t msg_type) override;
  uint32_t GetReadMsgCount(const std::string& id, uint32_t msg_type) override;
  uint32_t GetMsgCountAfter(const std::string& id, uint32_t msg_type, int64_t serial) override;
  uint32_t GetAllUnreadMsgCount(bool with_system) override;
  int SetMsgRead(int64_t serial) override;
  int SetMsgsReadById(const std::string& id, uint32_t msg_type) override;
  int SetMsgsReadByIdInBackground(const std::string& id, uint32_t msg_type) override;
  int SetMsgsReadUpToInBackground(const std::string& id, uint32_t msg_type,
                                  int64_t up_to) override;
  int SetMsgReadInBackground(int64_t serial) override;
  int SetAllMsgsRead() override;
  int DeleteMsg(int64_t serial) override;
  int DeleteMsgsById(const std::string& id, uint32_t msg_type, int read_filter) override;
  bool GetMsgBySerial(int64_t serial, MsgLog& log) override;
  bool GetMsgBySerialBeside(int64_t serial, MsgLog& log) override;
  bool GetMsgParamHead(int64_t serial, size_t bytes, std::string& param) override;
  uint32_t GetMsgs(const std::string& id, uint32_t msg_type, int limit, int offset,
                   std::vector<MsgLog>& logs) override;
  uint32_t GetMsgsDesc(const std::string& id, uint32_t msg_type, int limit, int offset,
                       std::vector<MsgLog>& logs) override;
  uint32_t GetFileMsgsDesc(const std::string& id, int limit, int offset,
                           std::vector<MsgLog>& logs) override;
  uint32_t GetUnreadMsgs(const std::string& id, uint32_t msg_type,
                         std::vector<MsgLog>& logs) override;
  uint32_t GetUnreadMsgsDesc(const std::string& id, uint32_t msg_type,
                             std::vector<MsgLog>& logs) override;
  uint32_t GetMsgsBySerialRange(const std::string& id, uint32_t msg_type, int64_t first,
                                int64_t last, int limit, std::vector<MsgLog>& logs) override;
  uint32_t GetUnreadMsgsBefore(const std::string& id, uint32_t msg_type, int64_t before,
                               int limit, std::vector<MsgLog>& logs) override;
  uint32_t GetMsgHeadsBefore(const std::string& id, uint32_t msg_type, int64_t before, int limit,
                             bool unread_only, size_t body_bytes, std::vector<MsgLog>& logs,
                             std::vector<int64_t>* aside = nullptr) override;
  uint32_t GetMsgHeadsAside(const std::vector<int64_t>& serials, size_t body_bytes,
                            std::vector<MsgLog>& logs) override;
  bool GetLastMsg(const std::string& id, uint32_t msg_type, MsgLog& log) override;
  uint32_t GetAllUnreadMsgs(std::vector<std::string>& ids, bool with_type4) override;
  uint32_t GetRecentContacts(std::vector<MsgLogContact>& contacts) override;
  void SearchMsgs(const std::string& keyword, int64_t after, MsgLogMap& contacts,
                  MsgLogMap& teams) override;
  void SearchMsgTimes(const std::string& keyword, int64_t after, MsgLogTimesMap& contacts,
                      MsgLogTimesMap& teams) override;
  void SearchMsgTimesPaged(const std::string& keyword, int64_t after,
                           const MsgLogTimesPage& page) override;
  void GetMsgDaysOfMonth(const std::string& id, int year, int month, int days, bool files_only,
                         std::vector<bool>& out) override;
  uint32_t GetFileTransContacts(std::vector<MsgLogContact>& contacts) override;
  uint32_t GetMsgTimes(const std::string& id, uint32_t msg_type, bool files_only,
                       std::vector<std::pair<int64_t, int64_t>>& times,
                       const std::atomic<bool>* stop = nullptr) override;

  // Opens |path| with |key| directly on the calling thread (tests, zem-cli
  // and the benchmark), the connection of GetMsgBySerialBeside too (a
  // second key derivation); true when the file opened and its tables are in
  // place. The added indexes are made at once on a small history (up to
  // kInlineIndexRows rows). Then, unless |in_background| is false, the
  // missing indexes are built on the service's thread.
  bool OpenFile(const std::string& path, const std::string& key, bool in_background = true);
  // Waits until the search index covers every row (or the background work
  // ends); true when it does. Any thread.
  bool WaitForSearchIndex();
  // Waits until the indexes added to the schema exist (or the background
  // work ends); true when they do. Any thread.
  bool WaitForAddedIndexes();
  // Builds what is missing (the added indexes, then the search index) on
  // the calling thread; true when both are complete afterwards.
  bool BuildSearchIndex();
  bool IsSearchIndexReady();
  bool AreAddedIndexesReady();
  // Whether the history file is open (after an open in progress). Any
  // thread.
  bool IsOpen();
  // Called on the service's thread with an index's name before it is
  // built in the background (tests hold the build there). Set before the
  // open.
  void SetIndexBuildHookForTesting(std::function<void(const std::string& index)> hook) {
    build_hook_ = std::move(hook);
  }

  // Called on the service's thread before each step of the search index,
  // lock_ not held, with the last serial the committed steps cover (tests
  // hold the indexer there). Set before the open.
  void SetIndexStepHookForTesting(std::function<void(int64_t covered)> hook) {
    step_hook_ = std::move(hook);
  }

  // Called with lock_ held as each write begins, on the writer's thread
  // (tests hold a write there). Set before the writes.
  void SetWriteHookForTesting(std::function<void()> hook) { write_hook_ = std::move(hook); }

  // Called on the writer thread of SetMsgsReadByIdInBackground before it
  // takes the store for the marks waiting, lock_ not held (tests hold the
  // marks unwritten there). Set before the marks.
  void SetMarkHookForTesting(std::function<void()> hook) { mark_hook_ = std::move(hook); }

  // Called on the writer thread inside the marks' transaction on its own
  // connection, after their statements and before the commit, lock_ not
  // held (tests hold the transaction open there). Set before the marks.
  void SetMarkWriteHookForTesting(std::function<void()> hook) {
    mark_write_hook_ = std::move(hook);
  }
  // Called by GetMsgBySerialBeside and GetMsgHeadsAside on the calling
  // thread once the rows are read on their connection, before the marks
  // are looked at, no lock held (tests finish a mark there). Set before
  // the reads.
  void SetBesideReadHookForTesting(std::function<void()> hook) { beside_hook_ = std::move(hook); }
  // Called on the service's thread as OnInit's open ends, before the
  // connection of GetMsgBySerialBeside is opened, with reader_lock_ held
  // and lock_ not (tests hold the open there). Set before OnInit.
  void SetReaderOpenHookForTesting(std::function<void()> hook) {
    reader_open_hook_ = std::move(hook);
  }
  // Writes on the service's connection waiting for the marks' transaction
  // (tests wait until a write waits). Any thread.
  int WaitingWritesForTesting();
  // The statement of a mark written in the background, of one type or of
  // any (tests ask SQLite how it runs it).
  static const char* MarkStatementForTesting(bool typed);
  // Pages the service's own connection has read from the file so far
  // (missed in its cache): tests see how far a read went. Any thread.
  int64_t PagesReadForTesting();

  // Histories up to this many rows get the added indexes while they open.
  static constexpr int64_t kInlineIndexRows = 20000;
  // SearchMsgTimesPaged's page: at most this many hits, at most this long
  // after the last page.
  static constexpr size_t kSearchPageHits = 500;
  static constexpr std::chrono::milliseconds kSearchPagePause{50};

 private:
  ~MsgLogService() override;

  struct SearchRun;

  void Close();
  // Every search: |found| gets each matching one-to-one or team row, in
  // serial order, on the calling thread with lock_ released; after each
  // batch of rows (lock_ released) |step| (may be null) hears how much is
  // done (0..1) and ends the search by returning false.
  void SearchRows(const std::string& keyword, int64_t after,
                  const std::function<void(MsgLog&)>& found,
                  const std::function<bool(double done)>& step = nullptr);
  // Under lock_: the MATCH expression a search looks its candidates up
  // with. Of a keyword of several terms only those worth reading: the size
  // of each term's rows in the index tells how common it is, and a term far
  // more common than the rarest ones is left to the check of each
  // candidate's text (msglog_search::ChooseTerms).
  std::string MatchQueryLocked(const std::vector<msglog_search::MatchTerm>& terms);
  // Creates the file (mode 0600) and opens it; under lock_.
  bool OpenLocked(const std::string& path, const std::string& key);
  // With |defer_writes|, a large history without the search tables gets
  // them later (SetUpPendingSearch) so the open only reads it.
  bool CreateSchema(bool defer_writes);
  bool CreateSchemaLocked(bool defer_writes);  // CreateSchema's statements, lock_ held
  bool ReadSearchInfoLocked(const char* name, int64_t* value);
  // Makes the search tables (again, empty) and their bookkeeping; lock_ held.
  bool SetUpSearchLocked();
  // Makes the search tables an open left for later, in one transaction.
  void SetUpPendingSearch();
  // Takes lock_ for one operation once an open in progress has ended (and,
  // for a write, once no added index is being built), counted as waiting
  // meanwhile so the indexer hands the store over.
  std::unique_lock<std::mutex> Hold(bool write = false);
  // Takes lock_, counted as waiting meanwhile. Every thread but the
  // service's own takes it this way (the indexer keeps it while nobody
  // waits).
  std::unique_lock<std::mutex> Acquire();
  // Under lock_ (held again on return): lets the operations waiting for
  // the store now take it before this thread goes on; a long read calls
  // it between its slices.
  void LetWaitingGoLocked(std::unique_lock<std::mutex>& lock);
  // Waits on |cv| until |done| (lock_ held when called and on return).
  // Taking lock_ back once woken counts as waiting, like Acquire: the
  // indexer keeps the store only while nobody waits, so a thread it did not
  // see would wait for the whole search index.
  void WaitLocked(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  const std::function<bool()>& done);
  // Under lock_, as it is taken: counts the hold and wakes whoever waits
  // for it (the resting indexer, long reads letting others go first).
  void CountHoldLocked();
  // The service's thread: the open (with |open_first|), the added indexes,
  // then the search index.
  void Background(bool open_first, std::string path, std::string key);
  bool BuildAddedIndexes(const std::string& path, const std::string& key);
  // Under lock_: the full-text row of one message.
  bool IndexRowLocked(int64_t serial, const std::string& body);
  // Under lock_: indexes rows after the last one indexed, up to |max_rows|
  // or for about |budget_ms|; the number indexed (0 when done), -1 on error.
  int IndexChunkLocked(int max_rows, int budget_ms);
  // The service's thread: the search index, one step per turn.
  void IndexSearchText();
  // Under lock_: commits the indexing step left open (false, rolled back,
  // on failure), or drops it.
  bool CommitStepLocked();
  void RollBackStepLocked();
  // Under lock_, after a write's commit failed: its error code, logged.
  int WriteErrorLocked();
  class WriteTransaction;
  // Under lock_, inside a write transaction: inserts one row (its node and
  // search terms too) and writes its row id to |serial|; left 0 when the row
  // was not inserted. The insert's result code as InsertMsgLog gives it.
  int InsertRowLocked(const MsgLog& log, int64_t* serial);
  bool SaveIndexedToLocked(int64_t serial);

  // Marks read that are not in the file yet (SetMsgsReadByIdInBackground,
  // SetMsgsReadUpToInBackground): the unread rows of |id| (of |msg_type|
  // when not 0) with a serial up to |up_to| are read. Asked in order of
  // |seq|.
  // A mark of one row (SetMsgReadInBackground) has |row| set: it covers
  // that row only (its id and type are the row's), not the rows up to
  // |up_to|.
  struct ReadMark {
    std::string id;
    uint32_t msg_type;
    int64_t up_to;
    uint64_t seq;
    int64_t row = 0;
  };
  // Both marks of a conversation's rows: those up to |up_to| (at most the
  // last serial counted or stored).
  int MarkUpToInBackground(const std::string& id, uint32_t msg_type, int64_t up_to);
  // Under unread_lock_: whether a mark waiting covers the row.
  bool MarkedReadLocked(const std::string& id, uint32_t msg_type, int64_t serial) const;
  // Under lock_ (released while waiting): until no mark of |id| (of any
  // conversation with null) asked so far waits to be written.
  void WaitForMarksLocked(std::unique_lock<std::mutex>& lock, const std::string* id);
  // The writer thread: writes the marks waiting, round after round, until
  // Close stops it.
  void WriteMarks();
  // Under lock_: writes every mark waiting in one transaction and drops
  // them; on failure their conversations are counted again from the file.
  void WriteMarksLocked();
  // The writer thread, lock_ not held: opens marker_ once the file is in
  // write-ahead-log mode (the key derivation on this thread).
  void OpenMarker();
  // Under reader_lock_, lock_ not held: opens reader_ on |path| with |key|
  // unless it is open or could not be opened (the key derivation on the
  // calling thread: the open's, never a read's).
  void OpenReaderLocked(const std::string& path, const std::string& key);
  // Under lock_ (released meanwhile, held again on return): writes every
  // mark waiting in one transaction on marker_, with marking_ set so no
  // other write starts; false, nothing done, without marker_.
  bool WriteMarksAsideLocked(std::unique_lock<std::mutex>& lock);
  // The marks' statements on |db|, inside a transaction; SQLITE_OK or the
  // first error.
  static int RunMarks(qdb::SQLiteDB& db, const std::vector<ReadMark>& marks);
  // Under lock_, once |marks| (the oldest waiting) are written (|r|
  // SQLITE_OK) or failed: drops them and wakes whoever waits for them.
  void FinishMarksLocked(const std::vector<ReadMark>& marks, int r);
  // Under lock_ (released while waiting): until no marks' transaction runs
  // on marker_. Every write on the service's connection waits so.
  void WaitForMarkerLocked(std::unique_lock<std::mutex>& lock);
  // ReadRow, then readed 1 for a row a mark waiting covers; under lock_.
  void ReadRowLocked(const qdb::SQLiteStatement& s, MsgLog* log);
  // Every row |s| steps to, read as ReadRowLocked does, appended to |logs|.
  void AppendRowsLocked(qdb::SQLiteStatement& s, std::vector<MsgLog>& logs);

  // The count |sql| selects (its first column), bound with |id| and, when
  // not 0, |msg_type|.
  uint32_t CountRows(const char* sql_any, const char* sql_typed, const std::string& id,
                     uint32_t msg_type);
  // |clears_unread|: the update leaves no unread row of the conversation.
  int UpdateById(const char* sql_any, const char* sql_typed, const std::string& id,
                 uint32_t msg_type, bool clears_unread);
  int UpdateBySerial(const char* sql, int64_t serial);
  // With |by_read_state| the statement selects rows by their read state:
  // it waits for the conversation's marks first.
  uint32_t ReadPage(const char* sql_any, const char* sql_typed, const std::string& id,
                    uint32_t msg_type, const int* limit, const int* offset,
                    std::vector<MsgLog>& logs, bool by_read_state = false);
  // Rows of |sql| bound with |id|, |msg_type| when not 0, then |serials| and
  // |limit|.
  uint32_t ReadBounded(const char* sql_any, const char* sql_typed, const std::string& id,
                       uint32_t msg_type, std::initializer_list<int64_t> serials, int limit,
                       std::vector<MsgLog>& logs);
  // Under lock_: the serial up to which the marks waiting cover the rows of
  // |id| and |msg_type| (0: any), so that its unread rows above it are the
  // unread ones and nothing waits for the marks (the lowest serial when
  // none does). Where that cannot be told (marks of one type, rows of any
  // type asked) it first waits for the conversation's marks (lock_
  // released meanwhile).
  int64_t UnreadFloorLocked(std::unique_lock<std::mutex>& lock, const std::string& id,
                            uint32_t msg_type);
  // Under lock_: GetMsgHeadsBefore with |aside| once the added indexes
  // exist. The serials come from an index, then each row is read as
  // itself, or, when its body is longer than |body_bytes|, only as far as
  // its first columns (its read state, and for |msg_type| 0 whether it is
  // deleted, from the indexes). |floor| as for UnreadFloorLocked.
  void ReadHeadsRowByRowLocked(const std::string& id, uint32_t msg_type, int64_t before,
                               int limit, bool unread_only, int64_t floor, size_t body_bytes,
                               std::vector<MsgLog>& logs, std::vector<int64_t>& aside);
  // Under lock_: the length of row |serial|'s body from the start of its
  // record alone (0 for no body or no row).
  size_t BodyBytesLocked(int64_t serial);
  // The rows |serials| on |db| as GetMsgHeadsAside reads them.
  static void ReadHeadsBySerial(qdb::SQLiteDB& db, const std::vector<int64_t>& serials,
                                size_t body_bytes, std::vector<MsgLog>& logs);
  // GetUnreadMsgsBefore, and with |body_bytes| GetMsgHeadsBefore's unread
  // rows.
  uint32_t ReadUnreadBefore(const std::string& id, uint32_t msg_type, int64_t before, int limit,
                            size_t* body_bytes, std::vector<MsgLog>& logs);
  uint32_t ReadContacts(const char* sql, int bound, std::vector<MsgLogContact>& contacts);

  // Unread counts served without lock_ (GetUnreadMsgCount), so a reader on
  // the front end's thread never waits for a write in progress. Under lock_:
  // loads a conversation's counts from the file into unread_, leaving out
  // the rows a mark waiting covers.
  bool LoadUnreadLocked(const std::string& id);
  // Under lock_, after a write of row |serial| succeeded: |delta| on a
  // loaded conversation unless a mark waiting covers the row (an insert
  // loads one that is not, and then returns true: the count read holds
  // every row committed); ZeroUnreadLocked empties its |msg_type| counts
  // (0: all of them).
  bool AddUnreadLocked(const std::string& id, uint32_t msg_type, int64_t serial, int delta,
                       bool load);
  void ZeroUnreadLocked(const std::string& id, uint32_t msg_type);
  // ZeroUnreadLocked's work, unread_lock_ held.
  void ZeroCountsLocked(const std::string& id, uint32_t msg_type);
  // Under lock_: the conversation of row |serial| and whether it counts as
  // unread (false when there is no such row).
  bool UnreadKeyLocked(int64_t serial, std::string* id, uint32_t* msg_type, bool* counted);

  // The unread (readed=0, deleted=0) rows of each conversation loaded so
  // far, by id and msg_type; an id present is complete and equal to the
  // file, since every write that changes it updates it under lock_. Guarded
  // by unread_lock_, taken after lock_ or alone, held only around the map.
  std::mutex unread_lock_;
  std::map<std::string, std::map<uint32_t, uint32_t>> unread_;
  // The marks waiting to be written (under unread_lock_), oldest first; a
  // count of them read without the lock, so reads skip the look-up when
  // there are none.
  std::vector<ReadMark> marks_;
  std::atomic<size_t> marks_waiting_{0};
  // Rounds of marks finished (written or failed) so far, counted under
  // unread_lock_ as they are dropped: a read without lock_ that saw the
  // count change may have missed a mark in both the file and marks_.
  std::atomic<uint64_t> marks_finished_{0};
  uint64_t marks_asked_ = 0;
  // The largest serial counted or stored so far (under unread_lock_): a
  // mark covers every row up to it, and no row stored after it.
  int64_t last_serial_ = 0;
  bool marks_taken_ = false;  // the file is open for marks
  bool writer_stop_ = false;
  std::condition_variable marks_wake_;  // the writer thread waits here
  std::thread mark_writer_;
  // Marks written (or dropped): operations waiting for them (with lock_).
  std::condition_variable_any marks_written_;
  // The writer thread's own connection (that thread's alone; Close closes
  // it after the thread ends) and whether it could not be opened.
  qdb::SQLiteDB marker_;
  bool marker_failed_ = false;
  // GetMsgHeadsAside's connection (opened by its first call, closed by
  // Close) and whether it could not be opened, under aside_lock_ (taken
  // before lock_, or alone); the handle while a read runs on it, for
  // Close to interrupt.
  std::mutex aside_lock_;
  qdb::SQLiteDB aside_;
  bool aside_failed_ = false;
  std::atomic<sqlite3*> aside_running_{nullptr};
  // GetMsgBySerialBeside's connection and whether it could not be opened,
  // under reader_lock_ (taken before lock_ or unread_lock_, or alone;
  // Close closes it).
  std::mutex reader_lock_;
  qdb::SQLiteDB reader_;
  bool reader_failed_ = false;
  // The log's length in pages after marker_'s last commit (that thread's).
  int marker_log_frames_ = 0;

  std::mutex lock_;  // guards everything below; held around every statement
  // Searches ended, an open or an index build ended, the background work
  // stopped.
  std::condition_variable_any idle_;
  std::condition_variable turn_;  // the indexer waits here for its turn
  qdb::SQLiteDB db_;
  // The file is in write-ahead-log mode (set by the open, undone by the
  // close); its path and key, for marker_ (the key cleared by the close).
  bool wal_ = false;
  std::string path_;
  std::string key_;
  // The writer thread's marks' transaction runs on marker_: no write on
  // db_ starts meanwhile; the writes that wait for it (Hold).
  bool marking_ = false;
  int writes_waiting_ = 0;
  bool closing_ = false;
  bool opening_ = false;  // OnInit's open runs on the service's thread
  int running_searches_ = 0;
  // All rows up to this serial are in the search index (in the file: up
  // to committed_indexed_to_).
  int64_t indexed_to_ = 0;
  int64_t committed_indexed_to_ = 0;
  // The indexer's last step handed the store over without its commit: its
  // transaction is open, and the next write (or step) commits it; rows in
  // it so far.
  bool step_open_ = false;
  int step_rows_ = 0;
  bool index_ready_ = false;
  // False once a row's text could not be indexed: until the next open no
  // search relies on the index being built.
  bool index_trusted_ = true;
  bool indexes_ready_ = false;  // the added indexes exist
  bool building_ = false;       // an added index is being built
  bool earlier_search_ = false;  // our earlier full-text table is still there
  bool earlier_page_index_ = false;  // our earlier page index (no times) is still there
  qdb::SQLiteDB* builder_ = nullptr;  // its connection, to interrupt at close
  std::atomic<bool> stop_building_{false};  // set with closing_
  // Hand-over: operations waiting for lock_ (counted outside it), holds
  // taken so far; the indexer rests until the holds waiting when it
  // stopped have been taken and no search runs, or a search ended.
  std::atomic<int> waiting_{0};
  uint64_t holds_ = 0;
  bool indexer_paused_ = false;
  uint64_t indexer_resume_at_ = 0;
  bool indexer_turn_ = false;
  // Long reads waiting in LetWaitingGoLocked (under lock_), woken on
  // each hold taken.
  int yielding_ = 0;
  std::condition_variable_any yielded_;
  bool search_setup_pending_ = false;  // under lock_
  bool indexing_ = false;  // the service's thread runs
  std::thread index_thread_;
  std::function<void(const std::string&)> build_hook_;
  std::function<void(int64_t)> step_hook_;
  std::function<void()> write_hook_;
  std::function<void()> mark_hook_;
  std::function<void()> mark_write_hook_;
  std::function<void()> beside_hook_;
  std::function<void()> reader_open_hook_;
};

#endif  // BIZ_SERVICE_MSGLOG_MSGLOG_SERVICE_H_
