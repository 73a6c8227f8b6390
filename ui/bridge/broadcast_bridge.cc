/*
 * Turns each enterprise broadcast notice into an unread message-history row and an announcement
 * for the windows. RegisterBroadcastCallback installs OnBroadcastMessage with the enterprise
 * service. For each notice it receives, OnBroadcastMessage has ReadBroadcastMessage store the row,
 * then hands the title, content, time text and stored serial to the main thread.
 */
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
  // The serial is written whatever the insert answered, so the caller sees what the record holds
  // even after a failed insert.
  if (serial) *serial = log.serial;
  // The insert counts as stored when the history answers 0 or SQLite's done and the record came
  // back with a positive serial.
  return (result == 0 || result == kSqliteDone) && log.serial > 0;
}

void OnBroadcastMessage(IAsynCallbackParam* param) {
  auto* notice = dynamic_cast<GetBroadcastMessageCallbackParam*>(param);
  if (!notice) return;
  // Stays -1 when the history service is absent, because ReadBroadcastMessage returns before
  // writing it.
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
