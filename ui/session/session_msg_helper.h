// The message send path: a composed message goes to the network (session
// service for one-to-one, team service for teams), then into the message
// history, then its pictures go to the file and transfer-misc services, and
// the recent-session list and the unread counters are told. The same
// helpers send the auto-reply and post the list notifications for received
// messages.
//
// Every core call goes through the seams ChatSender (sends, team members,
// pictures, author names), ChatHistory (the record) and FileServiceCache
// (the MD5 cache), so tests script them. Without a core object or a
// service an operation does nothing; nothing is reported to the user.
//
// Notifications (default center, object null):
//   "vela_notification_update_by_session_msg"  id, type, left_need_selected_cell, need_remove_history
//   "vela_notification_update_by_reload_data"  id, type, left_need_selected_cell
//   "vela_notification_update_unread_msg"      id, type (UnreadMsgManager observes it)
//   "vela_notification_update_msg_param"       one per picture sent, before its upload
//
// Threads: GUI thread only (the seams' calls post their work to the core
// thread or return at once).
#ifndef UI_SESSION_SESSION_MSG_HELPER_H_
#define UI_SESSION_SESSION_MSG_HELPER_H_

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "ui/bridge/chat_history.h"

class ConversationView;

// The pictures of a composed message as the input editor finds them, in
// text order: (MD5 as lower-case hex, file path). The same MD5 twice is one
// picture.
using ComposedPictures = std::vector<std::pair<QString, QString>>;

class SessionMsgHelper {
 public:
  // Session types of the front end.
  static constexpr int kSessionPerson = 0;
  static constexpr int kSessionTeam = 1;
  static constexpr int kSessionBroadcast = 9;

  // A text typed to switch the client's debug tool on; it is never sent.
  static constexpr char kSilentCommand[] = "//mifdtxfms";

  struct SendResult {
    bool sent = false;      // handed to the network
    HistoryRecord record;   // as stored (serial 0: not stored)
    int pictures = 0;       // uploads started
  };

  // Sends what the user composed in the conversation |session_id| of
  // |session_type| with |editor_font| (the input editor's descriptor; empty
  // takes MessageFont::sendMessageFont()). Nothing happens for an empty
  // text, the silent command (any case) or without a core object. The
  // message is shown in |view| (may be null) once sent; when the history
  // could not keep it, it is still shown, with a tip, and its pictures
  // still go. A message the session or team service refused is stored
  // with its pictures marked failed and shown with the failure tip; its
  // pictures do not go. A stored sent message sets the recent time of its
  // conversation (updateRecentContact).
  static SendResult sendComposedMessage(const QString& text, const ComposedPictures& pictures,
                                        const QString& session_id, int session_type,
                                        const QString& editor_font, ConversationView* view);

  // The recent-session time of |id| (the local service): from a time text
  // as getMsgTimeFullString writes it, or a record's conversation and
  // msg_time. Kept in seconds since 1970; false when nothing was written
  // (no core object or local service, a time before 1970 or past 2106).
  static bool updateRecent(const QString& id, const QString& time_text);
  static bool updateRecentContact(const HistoryRecord& record);

  // One-to-one text to |peer| with the current local time text; false when
  // nothing was sent.
  static bool sendTextMsg(const QString& text, const QString& peer, const QString& font);
  // Team text to |team_id|; the team message serial used (0: not sent).
  static uint32_t sendTeamMsg(const QString& text, const QString& team_id, const QString& font);

  // The history record of a sent message: |to|, |message_type| (1, 3), the
  // subtype of |content_type|, author |from| with its display name, read,
  // with |param| as its picture status list. Stored through ChatHistory; an
  // unstored record (serial 0) when a service is missing or the insert
  // failed.
  static HistoryRecord saveTextMessageLog(const QString& to, uint32_t message_type,
                                          int content_type, const QString& from,
                                          const QString& body, const QString& font,
                                          const QString& time_text, int session_type,
                                          const QString& param = QString());
  // The history subtype of a message content type in a person or team
  // session; -1 (as unsigned) for anything else.
  static uint32_t getMessageSubType(int content_type, int session_type);

  // Announces and uploads each picture of message |serial|.
  static int sendImageMsg(int64_t serial, const ComposedPictures& pictures,
                          const QString& session_id, int session_type);
  // Uploads one picture: the MD5 cache learns the path when it does not
  // know the MD5; the peer, or every member of the team, is told. False
  // when nothing went (a team without members, another session type, no
  // transfer service).
  static bool sendImage(const QString& md5, const QString& path, int64_t serial,
                        const QString& session_id, int session_type);

  // The list notifications.
  static void notifyUpdateLeftBySessionID(const QString& id, int type, bool need_selected,
                                          bool remove_history);
  static void notifyUpdateLeftByReadMsg(const QString& id, int type, bool need_selected);
  static void notifyUpdateStatusByMsg(const QString& id, int type);

 private:
  static bool updateRecentTime(const QString& id, int64_t time);
};

#endif  // UI_SESSION_SESSION_MSG_HELPER_H_
