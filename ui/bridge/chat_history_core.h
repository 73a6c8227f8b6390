// Copies between the history service's rows and HistoryRecord, for the
// bridge's own files. Any thread.
#ifndef UI_BRIDGE_CHAT_HISTORY_CORE_H_
#define UI_BRIDGE_CHAT_HISTORY_CORE_H_

#include <vector>

#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/chat_history.h"

HistoryRecord HistoryRecordFromCore(const MsgLog& log);
std::vector<HistoryRecord> HistoryRecordsFromCore(const std::vector<MsgLog>& logs);
// The row to insert (serial 0, not deleted).
MsgLog HistoryRecordToCore(const HistoryRecord& record);

#endif  // UI_BRIDGE_CHAT_HISTORY_CORE_H_
