#include "ui/bridge/broadcast_bridge.h"

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"

namespace {

// SQLite's "done": what the history answers for a stored row of a
// conversation it already knew.
constexpr int kSqliteDone = 101;

BroadcastRecord FromLog(const MsgLog& log) {
  BroadcastRecord record;
  record.serial = log.serial;
  record.title = log.msg_param;
  record.content = log.msg_body;
  record.time = log.msg_time;
  record.read = log.readed != 0;
  return record;
}

}  // namespace

bool ReadBroadcastMessage(const Property& notice, int64_t* serial) {
  MsgLog log;
  log.id = kBroadcastId;
  log.msg_type = kBroadcastMsgType;
  log.msg_from = kBroadcastId;
  log.msg_body = notice.GetString(kEntTagBroadcastContent);
  log.msg_param = notice.GetString(kEntTagBroadcastTitle);
  log.msg_time = MessageTimeFromText(notice.GetString(kEntTagBroadcastTime));
  log.msg_subtype = kBroadcastMsgSubtype;
  log.readed = 0;
  auto* history = GetService<IMsgLogService>();
  if (!history) return false;
  const int result = history->InsertMsgLog(log);
  if (serial) *serial = log.serial;
  return (result == 0 || result == kSqliteDone) && log.serial > 0;
}

void OnBroadcastMessage(IAsynCallbackParam* param) {
  auto* notice = dynamic_cast<GetBroadcastMessageCallbackParam*>(param);
  if (!notice) return;
  int64_t serial = -1;
  // A failed insert is still announced, with the serial the record holds.
  ReadBroadcastMessage(notice->message_, &serial);
  const Property& m = notice->message_;
  PerformOnMainThread(
      &BroadcastCallback::notifyBroadcastMessage,
      UserInfoBuilder()
          .Text(zem_notify::broadcast_message_title_key, m.GetString(kEntTagBroadcastTitle))
          .Text(zem_notify::broadcast_message_content_key, m.GetString(kEntTagBroadcastContent))
          .Text(zem_notify::broadcast_message_time_key, m.GetString(kEntTagBroadcastTime))
          .LongLong(zem_notify::broadcast_message_serial_key, serial)
          .Take());
}

bool RegisterBroadcastCallback() {
  auto* enterprise = GetService<IEnterpriseService>();
  if (!enterprise) return false;
  enterprise->SetBroadcastMessageCallback(&OnBroadcastMessage);
  return true;
}

std::optional<std::vector<BroadcastRecord>> ReadAllBroadcasts() {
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

std::optional<BroadcastRecord> ReadBroadcast(int64_t serial) {
  auto* history = GetService<IMsgLogService>();
  MsgLog log;
  if (!history || !history->GetMsgBySerial(serial, log)) return std::nullopt;
  return FromLog(log);
}

bool MarkBroadcastRead(int64_t serial) {
  auto* history = GetService<IMsgLogService>();
  if (!history) return false;
  history->SetMsgRead(serial);
  return true;
}

bool HasCore() { return GetVela() != nullptr; }
