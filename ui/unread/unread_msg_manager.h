// The list of everything unread, for the status item, its pop-up and the
// dock menu: one entry per contact or team with unread messages (in order
// of first arrival), one per unread company notice, and one per team event
// (a team command to look at) in order of arrival.
//
// It fills only from notifications: "vela_notification_update_unread_msg"
// (a conversation's unread count changed; the count is read back from the
// history), "vela_notification_team_status_bar" (a team event) and
// "vela_notification_broadcast_messages_read" (the notices up to a serial
// were marked read: each notice entry up to it goes, nothing read back). After every
// change it posts "vela_notification_update_unread_msg_to_ui", on which
// the status-item owner refreshes its badge and menus. Nothing is read
// back from the history when it starts.
//
// Team events open their windows through TeamEventWindowFactories (the
// team windows install them at start); without one an event opens nothing.
//
// Ownership: one manager for the whole run, owned by the main-menu handler,
// shared (not owned) by the pop-up and the dock menu.
// Threads: GUI thread only (the core's reads are direct calls).
#ifndef UI_UNREAD_UNREAD_MSG_MANAGER_H_
#define UI_UNREAD_UNREAD_MSG_MANAGER_H_

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;
struct Notification;

// Message types of an UnreadMsgObj.
enum UnreadMessageType : int64_t {
  kUnreadContact = 0,
  kUnreadTeam = 1,
  kUnreadBroadcast = 2,
};

struct UnreadMsgObj {
  UnreadMsgObj(const QString& id, int64_t type, int64_t count)
      : unreadMessageID(id), unreadMessageType(type), unreadMsgCount(count) {}
  // The user id, the team id, or a notice's history serial as decimal text.
  QString unreadMessageID;
  int64_t unreadMessageType = kUnreadContact;
  int64_t unreadMsgCount = 0;
};

// One team event ("vela_notification_team_status_bar").
struct UnreadTeamObj {
  QString teamName;
  QString extraData;
  QString teamID;
  QString userID;
  int64_t teamCommand = 0;  // the team service's command type
};

// How team events open their windows; each returns a top-level window
// (shown by the caller, deleted on close), or null for none.
struct TeamEventWindowFactories {
  // An invitation (command 6): the team and the inviter (the extra data).
  std::function<QWidget*(const QString& team_id, const QString& inviter_id)> invitation;
  // A join request (command 5): the team and the requesting user.
  std::function<QWidget*(const QString& team_id, const QString& request_user_id)> request;
  // Any other command.
  std::function<QWidget*(const UnreadTeamObj& event)> command;
};

class UnreadMsgManager : public QObject {
  Q_OBJECT

 public:
  UnreadMsgManager();
  ~UnreadMsgManager() override;

  // Observes the notifications the lists fill from.
  void initListemEvents();

  void addSessionContactMessage(const QString& user_id);
  void addSessionTeamMessage(const QString& team_id);
  // |serial| is a notice's history serial as decimal text.
  void addSessionBroadcastMessage(const QString& serial);

  // The first entry of (id, type): in the session list, then in the system
  // list; null when none.
  UnreadMsgObj* findUnreadMsgObj(const QString& id, int64_t type);
  static UnreadMsgObj* findUnreadMsgObj(const QString& id, int64_t type,
                                        std::vector<UnreadMsgObj>& list);
  // Removes the first entry of (id, type) from each of the two lists.
  void removeUnreadObj(const QString& id, int64_t type);
  static void removeUnreadObj(const QString& id, int64_t type, std::vector<UnreadMsgObj>& list);

  static int64_t getUnreadCountFromArray(const std::vector<UnreadMsgObj>& list);
  // Session counts + notice counts + one per team event.
  int64_t getUnreadCount() const;

  // Posts "vela_notification_update_unread_msg_to_ui".
  void notifyUpdateUI();
  // Opens the window of every team event in order, clears them and posts
  // "vela_notification_update_unread_msg_to_ui".
  void showTeamSystemMessageViewController();
  // Empties all three lists without notifying (the caller notifies).
  void ignoreAllUnreadMsg();

  const std::vector<UnreadMsgObj>& unreadSessionMsgArray() const { return unread_session_; }
  const std::vector<UnreadMsgObj>& unreadSystemMsgArray() const { return unread_system_; }
  const std::vector<UnreadTeamObj>& unreadTeamMsgArray() const { return unread_team_; }

  // Installed by the team windows at start.
  static void setTeamEventWindowFactories(TeamEventWindowFactories factories);

 private:
  void onUpdateUnreadMsgChanged(const Notification& notification);
  void onAddTeamCommmandMessage(const Notification& notification);
  // The notices up to the serial |last| were marked read.
  void onBroadcastMessagesRead(int64_t last);
  // Sets the count of (id, type) in |list|, appends a new entry, or removes
  // it when the count is below 1.
  void setSessionCount(const QString& id, int64_t type, int64_t count,
                       std::vector<UnreadMsgObj>& list);

  std::vector<UnreadMsgObj> unread_session_;  // contacts and teams
  std::vector<UnreadMsgObj> unread_system_;   // company notices
  std::vector<UnreadTeamObj> unread_team_;    // team events
};

#endif  // UI_UNREAD_UNREAD_MSG_MANAGER_H_
