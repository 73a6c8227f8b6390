// What the windows read and write of the message history (service 1004):
// the conversation view's pages and unread messages, the history viewer's
// pages and calendar, the notices and picture states stored beside the
// messages. Rows come back as HistoryRecord copies; nothing of the core is
// kept. The real one (ui/bridge/chat_history_core.cc) calls the history
// service directly; tests install their own with setCurrent
// (ui/testing/seam_fakes.h has an in-memory one).
//
// Without a core object or a history service every read answers empty
// (nullopt, 0) and every write does nothing and answers "not stored"
// (serial 0, false).
//
// Threads: the GUI thread. Each call runs the service's statements on the
// calling thread and returns when they are done (the service locks itself,
// so a call may wait for a write in progress, but for bySerialBeside),
// but for markRead, whose write the history leaves to a thread of its own,
// and readPendingHeads, which reads on a worker thread.
// A worker thread reads through WorkerReads (worker_reads.h) instead.
#ifndef UI_BRIDGE_CHAT_HISTORY_H_
#define UI_BRIDGE_CHAT_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One history row. Defaults are those of a new record.
struct HistoryRecord {
  int64_t serial = 0;        // 0 until stored
  std::string id;            // peer uid, team id or "system"
  uint32_t msg_type = 1;     // 1 one-to-one, 3 team, 4 broadcast
  uint32_t msg_subtype = 0;  // 0 text, 2 file-transfer row, 5 team notice
  std::string msg_from_uid;
  std::string msg_from;      // the author's display name
  std::string msg_body;      // message markup, UTF-8
  std::string msg_font;      // message font descriptor
  int64_t msg_time = 0;      // microseconds since 1601-01-01 UTC
  uint32_t multi_count = 1;
  std::string multi_uids;
  std::string msg_param;     // picture states, a broadcast's title, a file's size
  std::string msg_format;    // a file-transfer row's path
  bool read = true;
  // msg_body is only the head of the stored body (the conversation's reads,
  // see kHistoryShownBodyBytes); bySerial reads it whole.
  bool body_cut = false;
  // A long row those reads left for readPendingHeads: only serial, id,
  // msg_type, the author and read are set.
  bool head_pending = false;

  bool operator==(const HistoryRecord& other) const = default;
};

// Message types of the history.
inline constexpr uint32_t kHistoryTypeChat = 1;
inline constexpr uint32_t kHistoryTypeTeam = 3;
inline constexpr uint32_t kHistoryTypeBroadcast = 4;
inline constexpr uint32_t kHistorySubtypeFile = 2;
inline constexpr uint32_t kHistorySubtypeTeamNotice = 5;

// The most of a body the conversation reads (newest, unreadBefore) and
// shows: a longer body comes as its first bytes up to this, ending on a
// whole UTF-8 character, with body_cut set.
inline constexpr size_t kHistoryShownBodyBytes = 64 * 1024;

// |record| as those reads give it, from a body read whole or from its
// first kHistoryShownBodyBytes + 1 bytes (enough to tell it is longer).
inline void CutToShownBody(HistoryRecord& record) {
  std::string& body = record.msg_body;
  if (body.size() <= kHistoryShownBodyBytes) return;
  size_t end = kHistoryShownBodyBytes;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  body.resize(end);
  record.body_cut = true;
}

// In every call a msg_type of 0 means "any type"; deleted rows are never
// read.
class ChatHistory {
 public:
  enum class Order { kOldestFirst, kNewestFirst };

  virtual ~ChatHistory() = default;

  // Whether the history service is there (logged in).
  virtual bool available() = 0;

  // Stores |record| (its serial and read flag as given, serial ignored);
  // the new serial, 0 when nothing was stored.
  virtual int64_t insert(const HistoryRecord& record) = 0;
  // A team notice as the right pane keeps it: team type, subtype 5, no
  // author uid, the text as author name and body, no font, unread unless
  // |read|, |time|. The new serial; -1 without the history or when it was
  // not stored.
  int64_t insertTeamNotice(const std::string& team_id, const std::string& text, int64_t time,
                           bool read = false) {
    if (!available()) return -1;
    HistoryRecord r;
    r.id = team_id;
    r.msg_type = kHistoryTypeTeam;
    r.msg_subtype = kHistorySubtypeTeamNotice;
    r.msg_from = text;
    r.msg_body = text;
    r.msg_time = time;
    r.read = read;
    const int64_t serial = insert(r);
    return serial > 0 ? serial : -1;
  }

  // One row; nullopt when absent or deleted.
  virtual std::optional<HistoryRecord> bySerial(int64_t serial) = 0;
  // The same, read beside the history's writer, never waiting for a write
  // in progress (a message just stored and announced, read while the next
  // ones are being stored; see IMsgLogService::GetMsgBySerialBeside).
  virtual std::optional<HistoryRecord> bySerialBeside(int64_t serial) { return bySerial(serial); }
  // The newest row of a conversation; nullopt when it has none.
  virtual std::optional<HistoryRecord> last(const std::string& id, uint32_t msg_type) = 0;
  // A page: |limit| rows after skipping |offset|, in |order| of serial.
  virtual std::vector<HistoryRecord> page(const std::string& id, uint32_t msg_type, int limit,
                                          int offset, Order order) = 0;
  // The file-transfer rows (one-to-one, subtype 2) of a peer, newest first.
  virtual std::vector<HistoryRecord> filePage(const std::string& id, int limit, int offset) = 0;
  // The rows with |first| <= serial <= |last|, oldest first, at most |limit|.
  virtual std::vector<HistoryRecord> serialRange(const std::string& id, uint32_t msg_type,
                                                 int64_t first, int64_t last, int limit) = 0;
  // Unread rows with a serial below |before|, newest first, at most |limit|
  // (UnreadSlices walks them), bodies cut to kHistoryShownBodyBytes.
  virtual std::vector<HistoryRecord> unreadBefore(const std::string& id, uint32_t msg_type,
                                                  int64_t before, int limit) = 0;
  // The newest |limit| rows, newest first, bodies cut to
  // kHistoryShownBodyBytes (a conversation's rows at its open).
  virtual std::vector<HistoryRecord> newest(const std::string& id, uint32_t msg_type,
                                            int limit) = 0;
  // From unreadBefore and newest a row whose body is longer than that may
  // come head_pending: reading it on this thread would read its whole body. readPendingHeads
  // reads such rows on a worker thread and hands them to |done| on this
  // thread, in a later turn of the event loop (never within the call), as
  // those reads would have given them, in the order of |serials|; rows no
  // longer there are left out. The reads asked run one at a time, in the
  // order asked; one whose |owner| has expired (the load that asked for it
  // is gone) when its turn comes is not made, and |done| never comes once
  // |owner| has expired. Nor does it for a read the logout's release drops.
  using Heads = std::function<void(std::vector<HistoryRecord> rows)>;
  virtual void readPendingHeads(std::vector<int64_t> serials, std::weak_ptr<const void> owner,
                                Heads done) = 0;

  virtual uint32_t count(const std::string& id, uint32_t msg_type) = 0;
  virtual uint32_t unreadCount(const std::string& id, uint32_t msg_type) = 0;
  virtual uint32_t readCount(const std::string& id, uint32_t msg_type) = 0;

  // (serial, msg_time) of every row of that type (file-transfer rows only
  // with |files_only|), oldest first: the viewer's page count and calendar.
  // Here a msg_type of 0 matches no row.
  virtual std::vector<std::pair<int64_t, int64_t>> times(const std::string& id,
                                                         uint32_t msg_type,
                                                         bool files_only) = 0;
  // |days| flags, index d true when a row falls on local day d + 1 of the
  // month.
  virtual std::vector<bool> daysOfMonth(const std::string& id, int year, int month, int days,
                                        bool files_only) = 0;

  // Writes; false without the history or when the statement failed.
  // markRead marks the rows stored so far read and returns without waiting
  // for the file: every read and count answers them read from then on (a
  // read that selects rows by their read state waits for the write), and
  // a row stored afterwards stays unread. true once asked.
  virtual bool markRead(const std::string& id, uint32_t msg_type) = 0;
  virtual bool markOneRead(int64_t serial) = 0;
  virtual bool setParam(int64_t serial, const std::string& param) = 0;
  // Marks rows deleted: one, or all of a conversation.
  virtual bool remove(int64_t serial) = 0;
  virtual bool removeConversation(const std::string& id, uint32_t msg_type) = 0;

  // The installed history, else the core's.
  static ChatHistory& current();
  static void setCurrent(ChatHistory* history);  // not owned; null: the core's
};

// The unread rows of a conversation (below the serial |before|) in bounded
// reads: the newest |first| at once, then older ones |slice| at a time, each
// slice newest first, so a conversation with ten thousand unread rows never
// loads them in one block.
// Read every slice before marking the conversation read: a row marked read
// is no longer unread.
//
// Threads: the thread of its ChatHistory (the GUI thread).
class UnreadSlices {
 public:
  UnreadSlices(ChatHistory& history, std::string id, uint32_t msg_type, int first, int slice,
               int64_t before = std::numeric_limits<int64_t>::max())
      : history_(history), id_(std::move(id)), msg_type_(msg_type), first_(first < 1 ? 1 : first),
        slice_(slice < 1 ? 1 : slice), before_(before) {}

  // The next rows, newest first; empty once every unread row was read.
  std::vector<HistoryRecord> next() {
    if (done_) return {};
    const int limit = started_ ? slice_ : first_;
    started_ = true;
    std::vector<HistoryRecord> rows = history_.unreadBefore(id_, msg_type_, before_, limit);
    if (static_cast<int>(rows.size()) < limit) done_ = true;
    if (!rows.empty()) before_ = rows.back().serial;
    return rows;
  }
  bool done() const { return done_; }
  // The size of the slices that follow (at least 1).
  void setSlice(int slice) { slice_ = slice < 1 ? 1 : slice; }
  int slice() const { return slice_; }

 private:
  ChatHistory& history_;
  std::string id_;
  uint32_t msg_type_;
  int first_, slice_;
  int64_t before_;
  bool started_ = false;
  bool done_ = false;
};

#endif  // UI_BRIDGE_CHAT_HISTORY_H_
