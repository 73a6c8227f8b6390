#include "ui/broadcast/broadcast_helper.h"

#include "ui/bridge/broadcast_history.h"
#include "ui/broadcast/notice_text.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

std::optional<std::vector<BroadcastMessage>> BroadcastHelper::getAllBroadcastMessages() {
  BroadcastHistory& history = BroadcastHistory::current();
  const std::optional<std::vector<BroadcastRecord>> records = history.list();
  if (!records) return std::nullopt;
  std::vector<BroadcastMessage> out;
  out.reserve(records->size());
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    out.emplace_back(it->serial, QString(), QString(), it->time);
  }
  // Only the notices listed: one the core's thread stored meanwhile was
  // never shown. The counts are told only when there was something to mark
  // (the window lists the notices as it opens and again as their section
  // is picked: the second list finds them read).
  const int64_t newest = records->back().serial;
  const bool unread = history.unreadCount() > 0;
  if (history.markReadUpTo(newest) && unread) {
    NotificationCenter::defaultCenter().postNotification(
        zem_notify::vela_notification_broadcast_messages_read, nullptr,
        {{zem_notify::broadcast_message_serial_key, QVariant::fromValue<qlonglong>(newest)}});
  }
  return out;
}

QString BroadcastHelper::listedTitle(int64_t serial) {
  // A unit takes at most four bytes: the head holds every unit shown.
  const std::optional<std::string> head =
      BroadcastHistory::current().titleHead(serial, kListedTitleUnits * 4 + 4);
  if (!head) return QString();
  // Line breaks count as the one line a row shows them on.
  return notice_text::Shown(*head, kListedTitleUnits, kListedTitleUnits).text;
}

std::optional<BroadcastMessage> BroadcastHelper::getBroadcastMessage(int64_t serial) {
  const std::optional<BroadcastRecord> record = BroadcastHistory::current().read(serial);
  if (!record) return std::nullopt;
  return BroadcastMessage(record->serial, QString::fromStdString(record->title),
                          QString::fromStdString(record->content), record->time);
}
