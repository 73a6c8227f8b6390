#include "ui/broadcast/broadcast_helper.h"

#include "ui/bridge/broadcast_history.h"

std::optional<std::vector<BroadcastMessage>> BroadcastHelper::getAllBroadcastMessages() {
  BroadcastHistory& history = BroadcastHistory::current();
  const std::optional<std::vector<BroadcastRecord>> records = history.readAll();
  if (!records) return std::nullopt;
  std::vector<BroadcastMessage> out;
  out.reserve(records->size());
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    out.emplace_back(it->serial, QString::fromStdString(it->title),
                     QString::fromStdString(it->content), it->time);
  }
  for (const BroadcastRecord& record : *records) {
    if (!record.read) history.markRead(record.serial);
  }
  return out;
}
