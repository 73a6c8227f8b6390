// TeamHelper's calls of the team service (id 60), with the user-information
// and presence services for a member's record.
#include <list>
#include <string>

#include "base/util/log.h"
#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/team_bridge.h"
#include "ui/team/team_helper.h"
#include "ui/util/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// May return null; every TeamHelper method below checks for that before calling.
ITeamService* Team() { return GetService<ITeamService>(); }

// A null user becomes the empty string, because building a std::string from a null pointer is
// undefined behaviour.
std::string OwnUserId(IVela* vela) {
  const char* user = vela->GetUser();
  return user ? user : "";
}

// The own user's member row field holding the team's message mode.
constexpr uint32_t kOwnMsgModeTag = (uint32_t{kServiceTeam} << 16) | 109;

}  // namespace

// Returns an empty list without the service; otherwise returns the ids in the order the service
// filled them.
QStringList TeamHelper::getAllValidTeamIDs() {
  QStringList out;
  auto* team = Team();
  if (!team) return out;
  std::list<std::string> ids;
  team->GetAllValidTeamIds(ids);
  for (const std::string& id : ids) out << Q(id);
  return out;
}

bool TeamHelper::isTeamMember(const QString& user_id, const QString& team_id) {
  auto* team = Team();
  return team && team->IsTeamMember(Std(user_id), Std(team_id));
}

// Stops at the first valid team that has the user as a member.
bool TeamHelper::isUserInMyTeams(const QString& user_id) {
  auto* team = Team();
  if (!team) return false;
  const std::string user = Std(user_id);
  std::list<std::string> ids;
  team->GetAllValidTeamIds(ids);
  for (const std::string& id : ids) {
    if (team->IsTeamMember(user, id)) return true;
  }
  return false;
}

// Null only without the service. An unknown team still yields a TeamInfo carrying whatever name
// and description the service returns for it.
std::shared_ptr<TeamInfo> TeamHelper::getTeamInfoByIDFromDocument(const QString& team_id) {
  auto* team = Team();
  if (!team) return nullptr;
  const std::string id = Std(team_id);
  return std::make_shared<TeamInfo>(team_id, Q(team->GetTeamName(id)),
                                    Q(team->GetTeamDescription(id)));
}

// The service fills the list with 0 as its third argument, and the list keeps its order, so the
// test sees the owner before bob.
QStringList TeamHelper::getTeamMembers(const QString& team_id) {
  QStringList out;
  auto* team = Team();
  if (!team) return out;
  std::list<std::string> ids;
  team->GetTeamMembers(Std(team_id), ids, 0);
  for (const std::string& id : ids) out << Q(id);
  return out;
}

// Needs the team, user-information and presence services together; null if any is missing.
// Presence is read with false as its second argument.
std::shared_ptr<TeamMember> TeamHelper::getTeamMemberByID(const QString& user_id,
                                                          const QString& team_id) {
  auto* team = Team();
  auto* uinfo = GetService<IUInfoService>();
  auto* pres = GetService<IPresService>();
  if (!team || !uinfo || !pres) return nullptr;
  const std::string user = Std(user_id), id = Std(team_id);
  return std::make_shared<TeamMember>(
      user_id, Q(team->GetMemberDisplayName(user, id)), uinfo->GetPortraitId(user),
      pres->GetUserPres(user, false), team->GetMemberGender(user, id),
      team->GetMemberRole(user, id), team->IsBlockedByMe(user, id),
      team->IsBlockedInTeam(user, id));
}

// Without a core this returns quietly. With a core but no team service it logs an error.
void TeamHelper::addTeamSyncCallback() {
  if (!GetVela()) return;
  if (!AddTeamSyncCallback()) {
    ZLOG(qbase::kLogError, "Team Service Error in Setting Callback");
  }
}

// CanUserSay takes the team first, unlike this method's parameters.
bool TeamHelper::isUserCanSay(const QString& user_id, const QString& team_id) {
  auto* team = Team();
  return team && team->CanUserSay(Std(team_id), Std(user_id));
}

bool TeamHelper::isTeamExist(const QString& team_id) {
  auto* team = Team();
  return team && team->IsTeamExist(Std(team_id));
}

void TeamHelper::clearOneTeam(const QString& team_id) {
  if (auto* team = Team()) team->ClearOneTeam(Std(team_id), false);
}

// Role values below 2 count as administrators, so the owner at role 0 passes too. This method and
// isTeamOwner take the team before the user.
bool TeamHelper::isTeamAdmin(const QString& team_id, const QString& user_id) {
  auto* team = Team();
  return team && team->GetMemberRole(Std(user_id), Std(team_id)) < 2;
}

bool TeamHelper::isTeamOwner(const QString& team_id, const QString& user_id) {
  auto* team = Team();
  return team && team->GetMemberRole(Std(user_id), Std(team_id)) == 0;
}

// A stored mode of 4 is reported as 0, other modes pass through, and -1 means no service. For
// example, 4 gives 0 and 3 gives 3.
int TeamHelper::getTeamMsgMode(const QString& team_id) {
  auto* team = Team();
  if (!team) return -1;
  const uint32_t mode = team->GetTeamMsgMode(Std(team_id));
  return mode == 4 ? 0 : static_cast<int>(mode);
}

// Sends only the own row's field 109, as a signed integer: tag 0x003C006D, so -1 goes out as the
// text "-1". An empty callback means no answer is posted.
void TeamHelper::setTeamMsgMode(const QString& team_id, int mode) {
  IVela* vela = GetVela();
  auto* team = Team();
  if (!vela || !team) return;
  Property changes;
  changes.SetInt32(kOwnMsgModeTag, mode);
  team->UpdateTeamUserInfo(Std(team_id), OwnUserId(vela), changes, TeamUpdateUserCallback());
}

// Looks up the owner's id and then that id's display name within the same team.
QString TeamHelper::getTeamOnwerName(const QString& team_id) {
  auto* team = Team();
  if (!team) return QString();
  const std::string id = Std(team_id);
  return Q(team->GetMemberDisplayName(team->GetTeamOwner(id), id));
}

QString TeamHelper::getTeamBoard(const QString& team_id) {
  auto* team = Team();
  return team ? Q(team->GetTeamBoard(Std(team_id))) : QString();
}

// Both outputs are optional and are zeroed first, so a caller still gets 0 and 0 without the
// service. The member count is the size of the list GetTeamMembers fills.
void TeamHelper::getTeamData(const QString& team_id, int64_t* limit, int64_t* member_count) {
  if (limit) *limit = 0;
  if (member_count) *member_count = 0;
  auto* team = Team();
  if (!team) return;
  const std::string id = Std(team_id);
  if (limit) *limit = team->GetTeamMemberLimit(id);
  std::list<std::string> members;
  team->GetTeamMembers(id, members, 0);
  if (member_count) *member_count = static_cast<int64_t>(members.size());
}

// std::nullopt only without the service; an unknown member yields a card of whatever the service
// returns.
std::optional<TeamCard> TeamHelper::getTeamCardOfUser(const QString& user_id,
                                                      const QString& team_id) {
  auto* team = Team();
  if (!team) return std::nullopt;
  const std::string user = Std(user_id), id = Std(team_id);
  TeamCard card;
  card.name = Q(team->GetMemberCardName(user, id));
  card.gender = team->GetMemberCardGender(user, id);
  card.telephone = Q(team->GetMemberCardTelephone(user, id));
  card.email = Q(team->GetMemberCardEmail(user, id));
  card.address = Q(team->GetMemberCardAddress(user, id));
  card.memo = Q(team->GetMemberCardMemo(user, id));
  return card;
}

// Values 0 to 2 pass through, and anything else, or no service, gives -1. For example, 5 gives -1.
int TeamHelper::getTeamAuthType(const QString& team_id) {
  auto* team = Team();
  if (!team) return -1;
  const uint32_t type = team->GetTeamAuthType(Std(team_id));
  return type < 3 ? static_cast<int>(type) : -1;
}

// Leaves under the own user id, or the empty string when the core has no user.
void TeamHelper::leaveTeam(const QString& team_id) {
  IVela* vela = GetVela();
  auto* team = Team();
  if (vela && team) team->LeaveTeam(Std(team_id), OwnUserId(vela));
}

// When announce is true, the service's answer reaches the GUI through OnUpdateTeamUser; when
// false, an empty callback is passed.
void TeamHelper::blockUserByMe(const QString& user_id, const QString& team_id, bool block,
                               bool announce) {
  auto* team = Team();
  if (!team) return;
  team->BlockUserByMe(Std(team_id), Std(user_id), block,
                      announce ? TeamUpdateUserCallback(&OnUpdateTeamUser)
                               : TeamUpdateUserCallback());
}

// IsBlockedByMe takes the user first, while this method takes the team first.
bool TeamHelper::isBlockedByMeInTeam(const QString& team_id, const QString& user_id) {
  auto* team = Team();
  return team && team->IsBlockedByMe(Std(user_id), Std(team_id));
}

// The service methods from here on take the team before the user, so the parameters are swapped on
// the way through.
void TeamHelper::blockUserInTeam(const QString& user_id, const QString& team_id, bool block) {
  if (auto* team = Team()) team->BlockUserInTeam(Std(team_id), Std(user_id), block);
}

void TeamHelper::kickUser(const QString& user_id, const QString& team_id) {
  if (auto* team = Team()) team->KickTeamUser(Std(team_id), Std(user_id));
}

void TeamHelper::addTeamAdmin(const QString& user_id, const QString& team_id) {
  if (auto* team = Team()) team->AddTeamAdmin(Std(team_id), Std(user_id));
}

void TeamHelper::delTeamAdmin(const QString& user_id, const QString& team_id) {
  if (auto* team = Team()) team->DelTeamAdmin(Std(team_id), Std(user_id));
}

// Returns an empty string without the service.
QString TeamHelper::getTeamRequestMessageOfUser(const QString& user_id, const QString& team_id) {
  auto* team = Team();
  return team ? Q(team->GetTeamRequestMessage(Std(team_id), Std(user_id))) : QString();
}

QString TeamHelper::getTeamInviteMessageOfUser(const QString& user_id, const QString& team_id) {
  auto* team = Team();
  return team ? Q(team->GetTeamInviteMessage(Std(team_id), Std(user_id))) : QString();
}

void TeamHelper::acceptInvite(const QString& team_id) {
  if (auto* team = Team()) team->AcceptInvite(Std(team_id));
}

void TeamHelper::refuseInvite(const QString& team_id) {
  if (auto* team = Team()) team->RefuseInvite(Std(team_id));
}

// AcceptRequest and RefuseRequest name the requesting user; the invite calls name only the team.
void TeamHelper::acceptRequest(const QString& team_id, const QString& user_id) {
  if (auto* team = Team()) team->AcceptRequest(Std(team_id), Std(user_id));
}

void TeamHelper::refuseRequest(const QString& team_id, const QString& user_id,
                               const QString& reason) {
  if (auto* team = Team()) team->RefuseRequest(Std(team_id), Std(user_id), Std(reason));
}
