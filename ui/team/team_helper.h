// TeamHelper: the front end's one doorway to the team service (group chat).
// Stateless: every method reads or changes the service through TeamAccess
// (ui/bridge/team_access.h; tests install a fake) and turns its byte strings
// into Qt strings and the front-end models (ui/team/team_helper.cc). Without
// the core object or the team service each method does nothing and answers
// its default (false, null, 0, the empty string or -1, as noted).
//
// Roles: 0 owner, 1 administrator, 2 member; owner and administrators are
// the team's managers. Message modes: 0 and 2 every message, 1 managers'
// only, 3 none.
//
// Threads: the GUI thread. Changes (message mode, leave, kick, admins,
// blocks) are posted to the core and return at once; their results come back
// as team command notifications.
#ifndef UI_TEAM_TEAM_HELPER_H_
#define UI_TEAM_TEAM_HELPER_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include "ui/models/team_models.h"

class TeamHelper {
 public:
  TeamHelper() = delete;

  // The own valid teams, in the service's order.
  static QStringList getAllValidTeamIDs();
  static bool isTeamMember(const QString& user_id, const QString& team_id);
  // A member of at least one own team.
  static bool isUserInMyTeams(const QString& user_id);
  // Null without the service.
  static std::shared_ptr<TeamInfo> getTeamInfoByIDFromDocument(const QString& team_id);
  // Members only (no requesters).
  static QStringList getTeamMembers(const QString& team_id);
  // Null without the team, user-information or presence service.
  static std::shared_ptr<TeamMember> getTeamMemberByID(const QString& user_id,
                                                       const QString& team_id);
  // Installs the team command and message bridges (ui/bridge/team_bridge.h).
  // Logs "Team Service Error in Setting Callback" when the core object
  // exists but the team service does not.
  static void addTeamSyncCallback();
  static bool isUserCanSay(const QString& user_id, const QString& team_id);
  static bool isTeamExist(const QString& team_id);
  static void clearOneTeam(const QString& team_id);
  // Owner or administrator; false without a member row.
  static bool isTeamAdmin(const QString& team_id, const QString& user_id);
  static bool isTeamOwner(const QString& team_id, const QString& user_id);
  // The own message mode of the team; a stored 4 reads as 0; -1 without the
  // service.
  static int getTeamMsgMode(const QString& team_id);
  // Sends the own member row's new message mode.
  static void setTeamMsgMode(const QString& team_id, int mode);
  // The owner's display name in the team.
  static QString getTeamOnwerName(const QString& team_id);
  static QString getTeamBoard(const QString& team_id);
  // Both outputs are 0 first; then the member limit and the member count.
  static void getTeamData(const QString& team_id, int64_t* limit, int64_t* member_count);
  // Nullopt without the service.
  static std::optional<TeamCard> getTeamCardOfUser(const QString& user_id,
                                                   const QString& team_id);
  // 0 anyone joins, 1 a manager approves, 2 nobody; -1 without a team row.
  static int getTeamAuthType(const QString& team_id);
  static void leaveTeam(const QString& team_id);
  // Hides (or shows again) the user's messages for the own user only. With
  // |announce| the change, once stored, posts
  // "vela_notification_update_team_user" (the team information window);
  // without it nothing is posted (the member list).
  static void blockUserByMe(const QString& user_id, const QString& team_id, bool block,
                            bool announce);
  static bool isBlockedByMeInTeam(const QString& team_id, const QString& user_id);
  static void blockUserInTeam(const QString& user_id, const QString& team_id, bool block);
  static void kickUser(const QString& user_id, const QString& team_id);
  static void addTeamAdmin(const QString& user_id, const QString& team_id);
  static void delTeamAdmin(const QString& user_id, const QString& team_id);
  // The user's join request, and the invitation on the user's member row.
  static QString getTeamRequestMessageOfUser(const QString& user_id, const QString& team_id);
  static QString getTeamInviteMessageOfUser(const QString& user_id, const QString& team_id);
  // Answers to an invitation (commands 13 / 14) and to another user's join
  // request (16 / 17), posted to the core; nothing without the service.
  static void acceptInvite(const QString& team_id);
  static void refuseInvite(const QString& team_id);
  static void acceptRequest(const QString& team_id, const QString& user_id);
  static void refuseRequest(const QString& team_id, const QString& user_id, const QString& reason);
};

#endif  // UI_TEAM_TEAM_HELPER_H_
