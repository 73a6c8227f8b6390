// The history read and written through the core's history service.
#include "ui/bridge/chat_history_core.h"

#include <algorithm>
#include <limits>

#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"

// Copies every column of a core row, and any nonzero readed flag becomes read. body_cut and
// head_pending keep their defaults of false, so only Heads sets them.
HistoryRecord HistoryRecordFromCore(const MsgLog& log) {
  HistoryRecord r;
  r.serial = log.serial;
  r.id = log.id;
  r.msg_type = log.msg_type;
  r.msg_subtype = log.msg_subtype;
  r.msg_from_uid = log.msg_from_uid;
  r.msg_from = log.msg_from;
  r.msg_body = log.msg_body;
  r.msg_font = log.msg_font;
  r.msg_time = log.msg_time;
  r.multi_count = log.multi_count;
  r.multi_uids = log.multi_uids;
  r.msg_param = log.msg_param;
  r.msg_format = log.msg_format;
  r.read = log.readed != 0;
  return r;
}

// The serial is not copied, which is how insert ignores the record's serial. body_cut and
// head_pending have no core column and are dropped.
MsgLog HistoryRecordToCore(const HistoryRecord& r) {
  MsgLog log;
  log.id = r.id;
  log.msg_type = r.msg_type;
  log.msg_subtype = r.msg_subtype;
  log.msg_from_uid = r.msg_from_uid;
  log.msg_from = r.msg_from;
  log.msg_body = r.msg_body;
  log.msg_font = r.msg_font;
  log.msg_time = r.msg_time;
  log.multi_count = r.multi_count;
  log.multi_uids = r.multi_uids;
  log.msg_param = r.msg_param;
  log.msg_format = r.msg_format;
  log.readed = r.read ? 1 : 0;
  return log;
}

std::vector<HistoryRecord> HistoryRecordsFromCore(const std::vector<MsgLog>& logs) {
  std::vector<HistoryRecord> out;
  out.reserve(logs.size());
  for (const MsgLog& log : logs) out.push_back(HistoryRecordFromCore(log));
  return out;
}

namespace {

HistoryRecord FromCore(const MsgLog& log) { return HistoryRecordFromCore(log); }
std::vector<HistoryRecord> FromCore(const std::vector<MsgLog>& logs) {
  return HistoryRecordsFromCore(logs);
}
MsgLog ToCore(const HistoryRecord& r) { return HistoryRecordToCore(r); }

// The core row is converted only when the lookup found it; otherwise the default-constructed log
// is discarded.
std::optional<HistoryRecord> Found(bool found, const MsgLog& log) {
  return found ? std::optional<HistoryRecord>(FromCore(log)) : std::nullopt;
}

class CoreChatHistory : public ChatHistory {
 public:
  bool available() override { return Service() != nullptr; }

  int64_t insert(const HistoryRecord& record) override {
    IMsgLogService* s = Service();
    if (!s) return 0;
    MsgLog log = ToCore(record);
    s->InsertMsgLog(log);
    // The service's return code is not checked: the answer is whatever serial the service left in
    // the log, so a caller tells a stored row by a positive serial.
    return log.serial;
  }

  std::optional<HistoryRecord> bySerial(int64_t serial) override {
    IMsgLogService* s = Service();
    MsgLog log;
    // The && skips the lookup without a service, so Found sees false and answers nullopt.
    return Found(s && s->GetMsgBySerial(serial, log), log);
  }

  std::optional<HistoryRecord> bySerialBeside(int64_t serial) override {
    IMsgLogService* s = Service();
    MsgLog log;
    return Found(s && s->GetMsgBySerialBeside(serial, log), log);
  }

  std::optional<HistoryRecord> last(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* s = Service();
    MsgLog log;
    return Found(s && s->GetLastMsg(id, msg_type, log), log);
  }

  std::vector<HistoryRecord> page(const std::string& id, uint32_t msg_type, int limit, int offset,
                                  Order order) override {
    IMsgLogService* s = Service();
    std::vector<MsgLog> logs;
    // Each order picks its own service call. An empty vector comes back without a service, and the
    // two ifs never both run.
    if (s && order == Order::kOldestFirst) s->GetMsgs(id, msg_type, limit, offset, logs);
    if (s && order == Order::kNewestFirst) s->GetMsgsDesc(id, msg_type, limit, offset, logs);
    return FromCore(logs);
  }

  std::vector<HistoryRecord> filePage(const std::string& id, int limit, int offset) override {
    IMsgLogService* s = Service();
    std::vector<MsgLog> logs;
    if (s) s->GetFileMsgsDesc(id, limit, offset, logs);
    return FromCore(logs);
  }

  std::vector<HistoryRecord> serialRange(const std::string& id, uint32_t msg_type, int64_t first,
                                         int64_t last, int limit) override {
    IMsgLogService* s = Service();
    std::vector<MsgLog> logs;
    if (s) s->GetMsgsBySerialRange(id, msg_type, first, last, limit, logs);
    return FromCore(logs);
  }

  std::vector<HistoryRecord> unreadBefore(const std::string& id, uint32_t msg_type,
                                          int64_t before, int limit) override {
    return Heads(id, msg_type, before, limit, true);
  }
  std::vector<HistoryRecord> newest(const std::string& id, uint32_t msg_type, int limit) override {
    // The largest int64_t as the bound excludes no serial, so newest reads from the very last row.
    return Heads(id, msg_type, std::numeric_limits<int64_t>::max(), limit, false);
  }

  uint32_t count(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* s = Service();
    return s ? s->GetMsgCount(id, msg_type) : 0;
  }
  uint32_t unreadCount(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* s = Service();
    return s ? s->GetUnreadMsgCount(id, msg_type) : 0;
  }
  uint32_t readCount(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* s = Service();
    return s ? s->GetReadMsgCount(id, msg_type) : 0;
  }

  std::vector<std::pair<int64_t, int64_t>> times(const std::string& id, uint32_t msg_type,
                                                 bool files_only) override {
    IMsgLogService* s = Service();
    std::vector<std::pair<int64_t, int64_t>> out;
    if (s) s->GetMsgTimes(id, msg_type, files_only, out);
    return out;
  }

  std::vector<bool> daysOfMonth(const std::string& id, int year, int month, int days,
                                bool files_only) override {
    IMsgLogService* s = Service();
    std::vector<bool> out;
    if (s) s->GetMsgDaysOfMonth(id, year, month, days, files_only, out);
    return out;
  }

  void readPendingHeads(std::vector<int64_t> serials, std::weak_ptr<const void> owner,
                        Heads done) override {
    // owner goes to queueRead, which skips the read if the load is gone by its turn. It is
    // captured again for the check on the main thread.
    WorkerReads::queueRead(owner, [serials = std::move(serials), owner, done = std::move(done)] {
      std::vector<HistoryRecord> rows = WorkerReads::current().historyHeads(serials);
      // Rows are moved into the posted task so a long batch is not copied. The task is mutable so
      // they can be moved on into done.
      MainThreadHop::instance().Post([owner, done, rows = std::move(rows)]() mutable {
        // Checked again here because the owner may expire while the worker reads; done must then
        // not run even though the rows were read.
        if (!owner.expired()) done(std::move(rows));
      });
    });
  }

  bool markRead(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* s = Service();
    // Asks the history to mark the conversation on its own thread. True means the request was
    // accepted with 0, not that the file holds the mark yet.
    return s && s->SetMsgsReadByIdInBackground(id, msg_type) == 0;
  }
  bool markOneRead(int64_t serial) override {
    IMsgLogService* s = Service();
    return s && s->SetMsgRead(serial) == 0;
  }
  bool setParam(int64_t serial, const std::string& param) override {
    IMsgLogService* s = Service();
    return s && s->UpdateMsgParam(serial, param) == 0;
  }
  bool remove(int64_t serial) override {
    IMsgLogService* s = Service();
    return s && s->DeleteMsg(serial) == 0;
  }
  bool removeConversation(const std::string& id, uint32_t msg_type) override {
    IMsgLogService* s = Service();
    return s && s->DeleteMsgsById(id, msg_type, 0) == 0;
  }

 private:
  // Looked up on every call and never kept, so each method follows the service appearing and going
  // away.
  static IMsgLogService* Service() { return GetService<IMsgLogService>(); }
  // One byte more than is shown tells a body that is longer; a longer one
  // is left for readPendingHeads.
  static std::vector<HistoryRecord> Heads(const std::string& id, uint32_t msg_type, int64_t before,
                                          int limit, bool unread_only) {
    // Asks for kHistoryShownBodyBytes + 1 bytes of each body. A body of exactly 65536 bytes
    // arrives whole and stays uncut. One of 70000 bytes arrives as 65537, which CutToShownBody
    // trims to 65536 (or fewer if byte 65536 sits inside a UTF-8 character) and marks body_cut.
    IMsgLogService* s = Service();
    std::vector<MsgLog> logs;
    std::vector<int64_t> aside;
    if (s)
      s->GetMsgHeadsBefore(id, msg_type, before, limit, unread_only, kHistoryShownBodyBytes + 1,
                           logs, &aside);
    std::vector<HistoryRecord> rows = FromCore(logs);
    for (HistoryRecord& row : rows) {
      // aside holds the serials whose head the service left unread. Each row whose serial is in it
      // is flagged head_pending for readPendingHeads, found by a linear search per row.
      CutToShownBody(row);
      row.head_pending = std::find(aside.begin(), aside.end(), row.serial) != aside.end();
    }
    return rows;
  }
};

ChatHistory* g_installed = nullptr;

}  // namespace

// An installed pointer wins and is not owned; the core's instance is built on first use.
ChatHistory& ChatHistory::current() {
  static CoreChatHistory core;
  return g_installed ? *g_installed : core;
}

void ChatHistory::setCurrent(ChatHistory* history) { g_installed = history; }
