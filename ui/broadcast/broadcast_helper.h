// Company notices as the front end holds them, and the history viewer's
// list of them.
//
// Threads: the GUI thread (the history's reads are direct calls).
#ifndef UI_BROADCAST_BROADCAST_HELPER_H_
#define UI_BROADCAST_BROADCAST_HELPER_H_

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct BroadcastMessage {
  BroadcastMessage(int64_t serial, const QString& title, const QString& content, int64_t time)
      : messageID(serial), messageTitle(title), messageContent(content), messageTime(time) {}
  int64_t messageID;  // the history serial
  QString messageTitle;
  QString messageContent;
  int64_t messageTime;  // microseconds since 1601
};

class BroadcastHelper {
 public:
  // Every stored notice, newest first; each one not yet read is marked
  // read. nullopt without a core object or history service, or when there
  // is none.
  static std::optional<std::vector<BroadcastMessage>> getAllBroadcastMessages();
};

#endif  // UI_BROADCAST_BROADCAST_HELPER_H_
