// Company notices as the front end holds them, and the history viewer's
// list of them.
//
// A notice may hold megabytes (a server's, a restored file's), so the list
// is read without the notices: serials and times from the history's index,
// each row's title read when the row is first shown and only as much of it
// as a row shows, the whole notice when it is opened.
//
// Threads: the GUI thread (the history's reads are direct calls; the
// notification is posted on it).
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
  // At most this many UTF-16 units of a title show in a list's row (one
  // line: more than the widest row shows at any font the list has).
  static constexpr qsizetype kListedTitleUnits = 4096;

  // Every stored notice, newest first, with its serial and time (title and
  // content empty: see listedTitle and getBroadcastMessage); every notice
  // listed not yet read is marked read, in one mark that the history writes
  // on its own thread (a notice stored after the list was read stays
  // unread); when a notice was unread,
  // "vela_notification_broadcast_messages_read" says so with the newest
  // serial listed, so every unread count drops. nullopt without a core
  // object or history service, or when there is none.
  static std::optional<std::vector<BroadcastMessage>> getAllBroadcastMessages();
  // The title of |serial| as a list's row shows it: its first
  // kListedTitleUnits units. Empty when there is no such notice.
  static QString listedTitle(int64_t serial);
  // The notice of |serial| whole; nullopt when there is none.
  static std::optional<BroadcastMessage> getBroadcastMessage(int64_t serial);
};

#endif  // UI_BROADCAST_BROADCAST_HELPER_H_
