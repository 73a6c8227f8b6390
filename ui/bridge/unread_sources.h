// What the unread list, the status pop-up and the dock menu read of the
// core: names, portraits, presence, team names, one history record by
// serial, unread counts, and the own presence change. The real one
// (ui/bridge/unread_sources_core.cc) reads the core object's services
// directly; tests install a scripted one with setCurrent.
//
// Every read answers "nothing" (false, 0, empty, nullopt) when there is no
// core object or the service it needs is not registered.
//
// Threads: GUI thread only.
#ifndef UI_BRIDGE_UNREAD_SOURCES_H_
#define UI_BRIDGE_UNREAD_SOURCES_H_

#include <QString>

#include <cstdint>
#include <optional>

class UnreadSources {
 public:
  virtual ~UnreadSources() = default;

  // Whether the core object exists.
  virtual bool hasCore() = 0;
  virtual bool isLoggedIn() = 0;
  // The own presence state, not folded; nullopt without the core object or
  // the presence service.
  virtual std::optional<uint32_t> ownPresence() = 0;
  // A user's presence state (not folded), name and portrait id.
  virtual uint32_t presence(const QString& user_id) = 0;
  virtual QString userName(const QString& user_id) = 0;
  virtual int portrait(const QString& user_id) = 0;
  virtual QString teamName(const QString& team_id) = 0;

  // A company notice's history record: its title (the record's msg_param)
  // and whether it is read. A serial that names no record gives the
  // record's defaults: an empty title, read. nullopt without the core
  // object or the history service.
  struct NoticeRecord {
    QString title;
    bool read = true;
  };
  virtual std::optional<NoticeRecord> noticeBySerial(int64_t serial) = 0;

  // Unread history records stored under |id|, of any message type.
  virtual uint32_t unreadCount(const QString& id) = 0;

  // Sends the own presence state (nothing without the presence service).
  virtual void updateOnLineState(uint32_t state) = 0;

  // The installed sources, else the core's.
  static UnreadSources& current();
  static void setCurrent(UnreadSources* sources);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_UNREAD_SOURCES_H_
