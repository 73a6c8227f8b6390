// The team service (id 60) as the team windows read and change it, with the
// user-information and presence services for a member's record: the reads
// of the service's documents and the changes it posts, in plain types. The
// real one (ui/bridge/team_access_core.cc) calls the services; tests install
// their own with setCurrent (ui/testing/access_fakes.h). TeamHelper
// (ui/team/team_helper.h) is the windows' façade over it and keeps the
// rules (managers, message modes) and the Qt types.
//
// Without the team service every read answers its default (false, "", 0,
// an empty list, nullopt; a role or authentication type kTeamNoRow) and
// every change does nothing. An id the service does not hold reads the same.
//
// Threads: the GUI thread. Changes are posted to the core and return at
// once; their results come back as team command notifications.
#ifndef UI_BRIDGE_TEAM_ACCESS_H_
#define UI_BRIDGE_TEAM_ACCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the service answers for a role or an authentication type it holds
// no row for.
inline constexpr uint32_t kTeamNoRow = 0xFFFFFFFF;

// A member row as the member list shows it (the portrait and presence from
// the user-information and presence services).
struct TeamMemberRecord {
  std::string display_name;
  int64_t portrait = 0;
  uint32_t presence = 0;  // not folded
  uint32_t gender = 0;
  uint32_t role = 0;      // 0 owner, 1 administrator, 2 member
  bool blocked_by_me = false;
  bool blocked_in_team = false;
};

// The card a member keeps in the team.
struct TeamCardRecord {
  std::string name, telephone, email, address, memo;
  uint32_t gender = 0;
};

class TeamAccess {
 public:
  virtual ~TeamAccess() = default;

  // A core object exists; the team service exists.
  virtual bool hasCore() = 0;
  virtual bool available() = 0;

  // The own valid teams, in the service's order.
  virtual std::vector<std::string> validTeamIds() = 0;
  virtual bool isMember(const std::string& user_id, const std::string& team_id) = 0;
  virtual bool exists(const std::string& team_id) = 0;
  virtual std::string name(const std::string& team_id) = 0;
  virtual std::string description(const std::string& team_id) = 0;
  virtual std::string board(const std::string& team_id) = 0;
  virtual std::string owner(const std::string& team_id) = 0;
  // Members only (no requesters), in the service's order.
  virtual std::vector<std::string> members(const std::string& team_id) = 0;
  virtual uint32_t memberLimit(const std::string& team_id) = 0;
  // The own member row's message mode as stored (0 to 4).
  virtual uint32_t msgMode(const std::string& team_id) = 0;
  // 0 anyone joins, 1 a manager approves, 2 nobody; kTeamNoRow.
  virtual uint32_t authType(const std::string& team_id) = 0;
  // kTeamNoRow without a member row.
  virtual uint32_t role(const std::string& user_id, const std::string& team_id) = 0;
  virtual std::string displayName(const std::string& user_id, const std::string& team_id) = 0;
  virtual bool canSay(const std::string& user_id, const std::string& team_id) = 0;
  virtual bool isBlockedByMe(const std::string& user_id, const std::string& team_id) = 0;
  // Nullopt without the team, user-information or presence service.
  virtual std::optional<TeamMemberRecord> member(const std::string& user_id,
                                                 const std::string& team_id) = 0;
  // Nullopt without the team service.
  virtual std::optional<TeamCardRecord> card(const std::string& user_id,
                                             const std::string& team_id) = 0;
  // The user's join request, and the invitation on the user's member row.
  virtual std::string requestMessage(const std::string& user_id, const std::string& team_id) = 0;
  virtual std::string inviteMessage(const std::string& user_id, const std::string& team_id) = 0;

  // Installs the team command and message bridges (ui/bridge/team_bridge.h);
  // false without the team service.
  virtual bool installBridges() = 0;
  virtual void clearTeam(const std::string& team_id) = 0;
  // The own member row's message mode, sent to the server.
  virtual void setOwnMsgMode(const std::string& team_id, int mode) = 0;
  virtual void leave(const std::string& team_id) = 0;
  // With |announce| the stored change posts
  // "vela_notification_update_team_user".
  virtual void blockByMe(const std::string& user_id, const std::string& team_id, bool block,
                         bool announce) = 0;
  virtual void blockInTeam(const std::string& user_id, const std::string& team_id,
                           bool block) = 0;
  virtual void kick(const std::string& user_id, const std::string& team_id) = 0;
  virtual void addAdmin(const std::string& user_id, const std::string& team_id) = 0;
  virtual void delAdmin(const std::string& user_id, const std::string& team_id) = 0;
  // Answers to an invitation (commands 13 / 14) and to another user's join
  // request (16 / 17).
  virtual void acceptInvite(const std::string& team_id) = 0;
  virtual void refuseInvite(const std::string& team_id) = 0;
  virtual void acceptRequest(const std::string& team_id, const std::string& user_id) = 0;
  virtual void refuseRequest(const std::string& team_id, const std::string& user_id,
                             const std::string& reason) = 0;

  // The installed one, else the core's.
  static TeamAccess& current();
  static void setCurrent(TeamAccess* access);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_TEAM_ACCESS_H_
