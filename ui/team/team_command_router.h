// TeamCommandRouter: what the team list does with each team command the
// team bridge posts ("vela_notification_team_command", keys
// "team_command_type", "team_command_team_id", "team_command_user_id",
// "team_command_team_name", "team_command_extra_data").
//
// Each command first does the list's own work (read the list again, clear a
// team the user no longer belongs to, tell the user of an own leave), then
// goes on to one of two streams, or nowhere:
//   - a notice inside the team's chat: "vela_notification_team_notice" with
//     "team_notice_team_id" and "team_notice_content" (the right pane's
//     MessageRouter stores and shows it);
//   - a system entry: "vela_notification_team_status_bar" with the command's
//     whole userInfo (UnreadMsgManager keeps it; opening it shows one of the
//     team event windows).
// "Own" below means the command's user id is the logged-in user. The rules
// are the table TeamCommandRouteOf() answers; the notice texts are
// localized formats filled in one pass (FormatText), so a name holding "%@"
// stays as it is.
//
// A command about the user is not her doing (another manager made her an
// administrator); the board update (16) names nobody. The team
// information window notes each board the user saves (noteOwnBoardEdit):
// the update that brings exactly that board to that team is her own, and
// its notice says so ("team_notice_own_action" true), so it never counts
// as unread. Each note answers one update.
//
// Re-reads asked within one event-loop turn become one read: a burst of
// commands reads the list once, after all of them. An own kick or leave
// clears the team in the store first, so that read no longer finds it.
// Notices and system entries go out at once, one per command.
//
// Ownership: made and owned by the team list (TeamViewController), which
// gives it the list's re-read and the window its alerts sit on.
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_COMMAND_ROUTER_H_
#define UI_TEAM_TEAM_COMMAND_ROUTER_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <functional>

// The list's work before a command is forwarded.
enum class TeamListWork {
  kNone,
  kReread,         // read the list again
  kRereadIfOwn,    // read the list again when the command is the own user's
  kClearIfOwn,     // own: clear the team from the store, then read the list
  kLeave,          // read the list; own: tell the user, clear the team, read
};

// Where a command goes after the list's work.
enum class TeamCommandStream { kNowhere, kStatusBar, kNotice };

// The arguments of a notice's format, in order.
enum class TeamNoticeArgs {
  kNone,
  kName,        // the member's display name
  kNameAndUser, // the member's display name, then the user id
  kTeam,        // the team's name
};

struct TeamNoticeRule {
  TeamCommandStream stream = TeamCommandStream::kNowhere;
  const char* key = nullptr;  // the notice's format; null: no notice
  TeamNoticeArgs args = TeamNoticeArgs::kNone;
};

struct TeamCommandRoute {
  TeamListWork list_work = TeamListWork::kNone;
  TeamNoticeRule own;    // the command is about the logged-in user
  TeamNoticeRule other;  // about another user
};

// The route of a team command type (0-16); any other type does nothing and
// goes nowhere.
const TeamCommandRoute& TeamCommandRouteOf(int64_t type);

class TeamCommandRouter : public QObject {
  Q_OBJECT

 public:
  // |reload_list| reads the team list again (called at most once per turn).
  explicit TeamCommandRouter(std::function<void()> reload_list, QObject* parent = nullptr);
  ~TeamCommandRouter() override;

  // Observes "vela_notification_team_command" until destroyed.
  void startObserving();
  // The window an own leave's alert sits on (may be null).
  void setAlertParent(QWidget* parent) { alert_parent_ = parent; }

  // Routes one command's userInfo.
  void routeCommand(const QVariantMap& info);

  // Asks for one read of the list on the next event-loop turn; further asks
  // before it runs add nothing.
  void requestReload();
  bool reloadPending() const { return reload_pending_; }

  // The user saved |board| as the board of |team_id|; nothing is noted
  // when it is the board the team has.
  static void noteOwnBoardEdit(const QString& team_id, const QString& board);

  // The notice text of |type| for the own user or another, with the
  // member's display name and the team's name read from the team service;
  // a null QString when the command makes no notice.
  static QString noticeText(int64_t type, bool own, const QString& team_id,
                            const QString& user_id);

 private:
  void doListWork(const TeamCommandRoute& route, bool own, const QString& team_id);

  std::function<void()> reload_list_;
  QPointer<QWidget> alert_parent_;
  bool reload_pending_ = false;
};

#endif  // UI_TEAM_TEAM_COMMAND_ROUTER_H_
