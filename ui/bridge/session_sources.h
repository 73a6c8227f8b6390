// What the conversation view and its message editors read beyond the
// history: the header's names, portraits, presence and signature, the
// refusals' facts (the own presence, the peer's client, whether the own
// user may speak in a team) and the emoticon catalogue (the pictures of a
// message are ui/session/picture_source.h's). Each is an interface with the core's answer as the default
// (ui/bridge/session_sources_core.cc); tests install their own with
// setCurrent.
//
// Without a core object or the service a read answers its "nothing" (an
// empty text, 0, false, nullopt).
//
// Threads: GUI thread only.
#ifndef UI_BRIDGE_SESSION_SOURCES_H_
#define UI_BRIDGE_SESSION_SOURCES_H_

#include <QString>

#include <cstdint>
#include <optional>

class SessionSources {
 public:
  virtual ~SessionSources() = default;

  virtual QString showName(const QString& user_id) = 0;
  virtual int portraitId(const QString& user_id) = 0;
  // The user's presence as stored (0 offline, 1 online, 257 busy, 258 away).
  virtual uint32_t presence(const QString& user_id) = 0;
  // The kind of client the user is logged in with (0 and 4 take files).
  virtual uint32_t clientKind(const QString& user_id) = 0;
  virtual QString signature(const QString& user_id) = 0;
  virtual QString teamName(const QString& team_id) = 0;
  // Whether |user_id| may send messages in |team_id| (not muted).
  virtual bool canUserSay(const QString& user_id, const QString& team_id) = 0;
  // The own presence; nullopt without a core object (counts as offline).
  virtual std::optional<uint32_t> myPresence() = 0;

  static SessionSources& current();
  static void setCurrent(SessionSources* sources);  // not owned; null: the core's
};

// One emoticon of the catalogue the core loaded at login.
struct EmoticonEntry {
  QString id;    // "_vela_emoticon_sys_0001_"
  QString text;  // tool tip
  QString tag;   // "/smile"
  QString file;  // bundled image name, "sys_0001.png"
};

class EmoticonCatalog {
 public:
  virtual ~EmoticonCatalog() = default;
  // The first page's emoticon of that id.
  virtual std::optional<EmoticonEntry> find(const QString& id) = 0;
  // The emoticon of that id on the page |page_id|.
  virtual std::optional<EmoticonEntry> findOnPage(const QString& id, const QString& page_id) = 0;
  // "[emts]" id "\r\n" text "\r\n" tag "[/emts]"; a null text without the
  // emoticon service.
  virtual QString markup(const EmoticonEntry& entry) = 0;

  static EmoticonCatalog& current();
  static void setCurrent(EmoticonCatalog* catalog);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_SESSION_SOURCES_H_
