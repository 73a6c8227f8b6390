// BroadcastHistory on the history service.
#include "ui/bridge/broadcast_history.h"

#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/broadcast_bridge.h"

namespace {

BroadcastRecord FromLog(const MsgLog& log) {
  BroadcastRecord record;
  record.serial = log.serial;
  record.title = log.msg_param;
  record.content = log.msg_body;
  record.time = log.msg_time;
  record.read = log.readed != 0;
  return record;
}

class CoreBroadcastHistory : public BroadcastHistory {
 public:
  bool hasCore() override { return GetVela() != nullptr; }

  std::optional<std::vector<BroadcastRecord>> readAll() override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return std::nullopt;
    std::vector<MsgLog> logs;
    // A limit of -1 reads them all.
    if (history->GetMsgs(kBroadcastId, kBroadcastMsgType, -1, 0, logs) == 0) return std::nullopt;
    std::vector<BroadcastRecord> records;
    records.reserve(logs.size());
    for (const MsgLog& log : logs) records.push_back(FromLog(log));
    return records;
  }

  std::optional<BroadcastRecord> read(int64_t serial) override {
    auto* history = GetService<IMsgLogService>();
    MsgLog log;
    if (!history || !history->GetMsgBySerial(serial, log)) return std::nullopt;
    return FromLog(log);
  }

  bool markRead(int64_t serial) override {
    auto* history = GetService<IMsgLogService>();
    if (!history) return false;
    history->SetMsgRead(serial);
    return true;
  }
};

BroadcastHistory* g_installed = nullptr;

}  // namespace

BroadcastHistory& BroadcastHistory::current() {
  static CoreBroadcastHistory core;
  return g_installed ? *g_installed : core;
}

void BroadcastHistory::setCurrent(BroadcastHistory* history) { g_installed = history; }
