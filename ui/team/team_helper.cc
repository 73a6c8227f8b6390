// TeamHelper: the team rules and the Qt types over TeamAccess.
#include "ui/team/team_helper.h"

#include <string>
#include <vector>

#include "base/util/log.h"
#include "ui/bridge/team_access.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Looks up TeamAccess::current() on every call, so no TeamAccess reference is kept between calls.
TeamAccess& Access() { return TeamAccess::current(); }

// A text of the service; the null string without it.
template <typename Read>
QString Text(Read read) {
  TeamAccess& access = Access();
  // Returns a null QString when the service is unavailable, without calling read.
  return access.available() ? Q(read(access)) : QString();
}

QStringList ToList(const std::vector<std::string>& ids) {
  QStringList out;
  for (const std::string& id : ids) out << Q(id);
  return out;
}

}  // namespace

QStringList TeamHelper::getAllValidTeamIDs() { return ToList(Access().validTeamIds()); }

bool TeamHelper::isTeamMember(const QString& user_id, const QString& team_id) {
  return Access().isMember(Std(user_id), Std(team_id));
}

bool TeamHelper::isUserInMyTeams(const QString& user_id) {
  TeamAccess& access = Access();
  const std::string user = Std(user_id);
  // Checks each valid team in turn and stops at the first one that contains the user.
  for (const std::string& id : access.validTeamIds()) {
    if (access.isMember(user, id)) return true;
  }
  return false;
}

std::shared_ptr<TeamInfo> TeamHelper::getTeamInfoByIDFromDocument(const QString& team_id) {
  TeamAccess& access = Access();
  // Returns null without the service. TeamNameNow in the event windows then shows the team id.
  if (!access.available()) return nullptr;
  const std::string id = Std(team_id);
  return std::make_shared<TeamInfo>(team_id, Q(access.name(id)), Q(access.description(id)));
}

QStringList TeamHelper::getTeamMembers(const QString& team_id) {
  return ToList(Access().members(Std(team_id)));
}

std::shared_ptr<TeamMember> TeamHelper::getTeamMemberByID(const QString& user_id,
                                                          const QString& team_id) {
  const std::optional<TeamMemberRecord> m = Access().member(Std(user_id), Std(team_id));
  // Null when there is no member record; callers fall back to the user id.
  if (!m) return nullptr;
  return std::make_shared<TeamMember>(user_id, Q(m->display_name), m->portrait, m->presence,
                                      m->gender, m->role, m->blocked_by_me, m->blocked_in_team);
}

void TeamHelper::addTeamSyncCallback() {
  TeamAccess& access = Access();
  // Does nothing without a core. If installing the bridges fails, that is only logged.
  if (!access.hasCore()) return;
  if (!access.installBridges()) {
    ZLOG(qbase::kLogError, "Team Service Error in Setting Callback");
  }
}

bool TeamHelper::isUserCanSay(const QString& user_id, const QString& team_id) {
  return Access().canSay(Std(user_id), Std(team_id));
}

bool TeamHelper::isTeamExist(const QString& team_id) { return Access().exists(Std(team_id)); }

void TeamHelper::clearOneTeam(const QString& team_id) { Access().clearTeam(Std(team_id)); }

bool TeamHelper::isTeamAdmin(const QString& team_id, const QString& user_id) {
  TeamAccess& access = Access();
  // Any role below 2 counts as admin, so role 0, the owner, is an admin too. Without the service
  // the answer is false.
  return access.available() && access.role(Std(user_id), Std(team_id)) < 2;
}

bool TeamHelper::isTeamOwner(const QString& team_id, const QString& user_id) {
  TeamAccess& access = Access();
  return access.available() && access.role(Std(user_id), Std(team_id)) == 0;
}

int TeamHelper::getTeamMsgMode(const QString& team_id) {
  TeamAccess& access = Access();
  // Returns -1 when the service is unavailable.
  if (!access.available()) return -1;
  const uint32_t mode = access.msgMode(Std(team_id));
  // A stored mode of 4 is reported as 0; every other value passes through unchanged.
  return mode == 4 ? 0 : static_cast<int>(mode);
}

void TeamHelper::setTeamMsgMode(const QString& team_id, int mode) {
  Access().setOwnMsgMode(Std(team_id), mode);
}

QString TeamHelper::getTeamOnwerName(const QString& team_id) {
  const std::string id = Std(team_id);
  // Looks up the owner's id and then that user's display name within this team. The result is null
  // without the service.
  return Text([&](TeamAccess& access) { return access.displayName(access.owner(id), id); });
}

QString TeamHelper::getTeamBoard(const QString& team_id) {
  return Text([&](TeamAccess& access) { return access.board(Std(team_id)); });
}

void TeamHelper::getTeamData(const QString& team_id, int64_t* limit, int64_t* member_count) {
  TeamAccess& access = Access();
  const std::string id = Std(team_id);
  // Either out-pointer may be null, and a null pointer is skipped. The member count is the length
  // of the members list.
  if (limit) *limit = access.memberLimit(id);
  if (member_count) *member_count = static_cast<int64_t>(access.members(id).size());
}

std::optional<TeamCard> TeamHelper::getTeamCardOfUser(const QString& user_id,
                                                      const QString& team_id) {
  const std::optional<TeamCardRecord> c = Access().card(Std(user_id), Std(team_id));
  // No card record gives nullopt rather than an empty card.
  if (!c) return std::nullopt;
  TeamCard card;
  card.name = Q(c->name);
  card.gender = c->gender;
  card.telephone = Q(c->telephone);
  card.email = Q(c->email);
  card.address = Q(c->address);
  card.memo = Q(c->memo);
  return card;
}

int TeamHelper::getTeamAuthType(const QString& team_id) {
  const uint32_t type = Access().authType(Std(team_id));
  // Types 0 to 2 pass through; any higher value becomes -1.
  return type < 3 ? static_cast<int>(type) : -1;
}

void TeamHelper::leaveTeam(const QString& team_id) { Access().leave(Std(team_id)); }

void TeamHelper::blockUserByMe(const QString& user_id, const QString& team_id, bool block,
                               bool announce) {
  Access().blockByMe(Std(user_id), Std(team_id), block, announce);
}

bool TeamHelper::isBlockedByMeInTeam(const QString& team_id, const QString& user_id) {
  return Access().isBlockedByMe(Std(user_id), Std(team_id));
}

void TeamHelper::blockUserInTeam(const QString& user_id, const QString& team_id, bool block) {
  Access().blockInTeam(Std(user_id), Std(team_id), block);
}

void TeamHelper::kickUser(const QString& user_id, const QString& team_id) {
  Access().kick(Std(user_id), Std(team_id));
}

void TeamHelper::addTeamAdmin(const QString& user_id, const QString& team_id) {
  Access().addAdmin(Std(user_id), Std(team_id));
}

void TeamHelper::delTeamAdmin(const QString& user_id, const QString& team_id) {
  Access().delAdmin(Std(user_id), Std(team_id));
}

QString TeamHelper::getTeamRequestMessageOfUser(const QString& user_id, const QString& team_id) {
  return Text([&](TeamAccess& a) { return a.requestMessage(Std(user_id), Std(team_id)); });
}

QString TeamHelper::getTeamInviteMessageOfUser(const QString& user_id, const QString& team_id) {
  return Text([&](TeamAccess& a) { return a.inviteMessage(Std(user_id), Std(team_id)); });
}

void TeamHelper::acceptInvite(const QString& team_id) { Access().acceptInvite(Std(team_id)); }

void TeamHelper::refuseInvite(const QString& team_id) { Access().refuseInvite(Std(team_id)); }

void TeamHelper::acceptRequest(const QString& team_id, const QString& user_id) {
  Access().acceptRequest(Std(team_id), Std(user_id));
}

void TeamHelper::refuseRequest(const QString& team_id, const QString& user_id,
                               const QString& reason) {
  // The reason is converted and sent as given; the request window passes an empty one.
  Access().refuseRequest(Std(team_id), Std(user_id), Std(reason));
}
