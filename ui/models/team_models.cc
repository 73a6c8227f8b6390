/*
 * Matching and ordering for teams and team members: matching hands ModelSources the two fields
 * that identify each, and ordering yields -1, 0 or 1 so callers can sort with it.
 */
#include "ui/models/team_models.h"

#include <QStringList>

#include "ui/models/model_sources.h"

namespace {

// QString::compare returns any negative or positive int; this folds it to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

bool TeamInfo::canMatch(const QString& keyword) const {
  return ModelSources::current().canMatch(keyword, {teamName, teamID});
}

int TeamInfo::compare(const TeamInfo& other) const { return Sign(teamID.compare(other.teamID)); }

TeamMember::TeamMember(const QString& account, const QString& nick_name, int64_t portrait_id,
                       uint32_t online_state, int64_t gender_value, int64_t user_type,
                       bool blocked_by_me, bool blocked_in_team)
    : userID(account), nickname(nick_name), portrait(portrait_id), onlineState(online_state),
      gender(gender_value), userType(user_type), isBlockedByMe(blocked_by_me),
      isBlockedInTeam(blocked_in_team) {}

bool TeamMember::canMatch(const QString& keyword) const {
  return ModelSources::current().canMatch(keyword, {userID, nickname});
}

int TeamMember::compareWithOnlineState(const TeamMember& other) const {
  ModelSources& sources = ModelSources::current();
  // Presence is decided by ModelSources from the id and the stored state, not by the state alone.
  const bool me = sources.isUserOnline(userID, onlineState);
  const bool them = sources.isUserOnline(other.userID, other.onlineState);
  if (me != them) return me ? -1 : 1;
  return compareWithoutOnlineState(other);
}

int TeamMember::compareWithoutOnlineState(const TeamMember& other) const {
  // Example: user types 0 and 2 give -1, so type 0 comes first before ids are compared.
  if (userType != other.userType) return userType < other.userType ? -1 : 1;
  return Sign(userID.compare(other.userID));
}
