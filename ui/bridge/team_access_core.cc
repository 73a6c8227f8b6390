// TeamAccess on the team service (id 60), with the user-information and
// presence services for a member's record.
#include "ui/bridge/team_access.h"

#include <list>
#include <string>

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/team_bridge.h"

namespace {

// role() and authType() pass the service's answers through unchanged, so the interface's "no row"
// value must equal the service's. The build fails if the two ever differ.
static_assert(kTeamNoRow == kTeamRoleNone);

// Null when the team service is not available; each method checks it before calling.
ITeamService* Team() { return GetService<ITeamService>(); }

std::string OwnUserId(IVela* vela) {
  const char* user = vela->GetUser();
  // A null user pointer becomes an empty id; building a std::string from a null pointer would be
  // undefined.
  return user ? user : "";
}

std::vector<std::string> ToVector(const std::list<std::string>& ids) {
  // The service fills a std::list; the interface answers a vector, copied in the service's order.
  return std::vector<std::string>(ids.begin(), ids.end());
}

// The own user's member row field holding the team's message mode.
constexpr uint32_t kOwnMsgModeTag = (uint32_t{kServiceTeam} << 16) | 109;

// A read of the team service, or |fallback| without it.
template <typename T, typename Reader>
T Read(T fallback, Reader read) {
  ITeamService* team = Team();
  // The reader runs only when the service exists, so lambdas may use it freely. The fallback fixes
  // the result type: Read(0u, ...) answers uint32_t.
  return team ? read(*team) : fallback;
}

// Reads go through Read with the interface's documented defaults. Changes are posted to the
// service and return at once; each is silently dropped without the service.
class CoreTeamAccess : public TeamAccess {
 public:
  bool hasCore() override { return GetVela() != nullptr; }
  bool available() override { return Team() != nullptr; }

  std::vector<std::string> validTeamIds() override {
    return Read(std::vector<std::string>(), [](ITeamService& team) {
      std::list<std::string> ids;
      team.GetAllValidTeamIds(ids);
      return ToVector(ids);
    });
  }
  bool isMember(const std::string& user, const std::string& id) override {
    return Read(false, [&](ITeamService& team) { return team.IsTeamMember(user, id); });
  }
  bool exists(const std::string& id) override {
    return Read(false, [&](ITeamService& team) { return team.IsTeamExist(id); });
  }
  std::string name(const std::string& id) override {
    return Read(std::string(), [&](ITeamService& team) { return team.GetTeamName(id); });
  }
  std::string description(const std::string& id) override {
    return Read(std::string(), [&](ITeamService& team) { return team.GetTeamDescription(id); });
  }
  std::string board(const std::string& id) override {
    return Read(std::string(), [&](ITeamService& team) { return team.GetTeamBoard(id); });
  }
  std::string owner(const std::string& id) override {
    return Read(std::string(), [&](ITeamService& team) { return team.GetTeamOwner(id); });
  }
  std::vector<std::string> members(const std::string& id) override {
    return Read(std::vector<std::string>(), [&](ITeamService& team) {
      std::list<std::string> ids;
      team.GetTeamMembers(id, ids, 0);
      return ToVector(ids);
    });
  }
  uint32_t memberLimit(const std::string& id) override {
    return Read(0u, [&](ITeamService& team) { return team.GetTeamMemberLimit(id); });
  }
  uint32_t msgMode(const std::string& id) override {
    return Read(0u, [&](ITeamService& team) { return team.GetTeamMsgMode(id); });
  }
  uint32_t authType(const std::string& id) override {
    // Falls back to kTeamNoRow, so a missing service reads like a team without an authentication
    // row.
    return Read(kTeamNoRow, [&](ITeamService& team) { return team.GetTeamAuthType(id); });
  }
  uint32_t role(const std::string& user, const std::string& id) override {
    // A missing service reads like a user without a member row.
    return Read(kTeamNoRow, [&](ITeamService& team) { return team.GetMemberRole(user, id); });
  }
  std::string displayName(const std::string& user, const std::string& id) override {
    return Read(std::string(),
                [&](ITeamService& team) { return team.GetMemberDisplayName(user, id); });
  }
  bool canSay(const std::string& user, const std::string& id) override {
    // Argument order flips here: the service's CanUserSay takes the team id first.
    return Read(false, [&](ITeamService& team) { return team.CanUserSay(id, user); });
  }
  bool isBlockedByMe(const std::string& user, const std::string& id) override {
    return Read(false, [&](ITeamService& team) { return team.IsBlockedByMe(user, id); });
  }

  std::optional<TeamMemberRecord> member(const std::string& user, const std::string& id) override {
    auto* team = Team();
    auto* uinfo = GetService<IUInfoService>();
    auto* pres = GetService<IPresService>();
    // All three services are checked up front, so a record is either complete or absent, never
    // half filled.
    if (!team || !uinfo || !pres) return std::nullopt;
    TeamMemberRecord m;
    m.display_name = team->GetMemberDisplayName(user, id);
    m.portrait = uinfo->GetPortraitId(user);
    // The presence is the stored value, passed on without folding, for example 257 (busy) stays
    // 257.
    m.presence = pres->GetUserPres(user, false);
    m.gender = team->GetMemberGender(user, id);
    m.role = team->GetMemberRole(user, id);
    m.blocked_by_me = team->IsBlockedByMe(user, id);
    m.blocked_in_team = team->IsBlockedInTeam(user, id);
    return m;
  }

  std::optional<TeamCardRecord> card(const std::string& user, const std::string& id) override {
    auto* team = Team();
    // A card needs only the team service, unlike member().
    if (!team) return std::nullopt;
    TeamCardRecord card;
    card.name = team->GetMemberCardName(user, id);
    card.gender = team->GetMemberCardGender(user, id);
    card.telephone = team->GetMemberCardTelephone(user, id);
    card.email = team->GetMemberCardEmail(user, id);
    card.address = team->GetMemberCardAddress(user, id);
    card.memo = team->GetMemberCardMemo(user, id);
    return card;
  }

  std::string requestMessage(const std::string& user, const std::string& id) override {
    // The service takes the team id before the user id, so the two are swapped here and in
    // inviteMessage.
    return Read(std::string(),
                [&](ITeamService& team) { return team.GetTeamRequestMessage(id, user); });
  }
  std::string inviteMessage(const std::string& user, const std::string& id) override {
    return Read(std::string(),
                [&](ITeamService& team) { return team.GetTeamInviteMessage(id, user); });
  }

  // The answer is AddTeamSyncCallback's result, false without the team service per the header.
  bool installBridges() override { return AddTeamSyncCallback(); }

  void clearTeam(const std::string& id) override {
    if (auto* team = Team()) team->ClearOneTeam(id, false);
  }
  // Writes one field of the own member row. The tag puts the team service id in the upper 16 bits
  // and field 109 in the lower, e.g. an id of 60 gives 60 << 16 | 109 = 3932269.
  void setOwnMsgMode(const std::string& id, int mode) override {
    IVela* vela = GetVela();
    auto* team = Team();
    // The core object is needed too, because the own user id comes from it.
    if (!vela || !team) return;
    Property changes;
    changes.SetInt32(kOwnMsgModeTag, mode);
    // Passes a default-constructed callback, unlike blockByMe when announcing.
    team->UpdateTeamUserInfo(id, OwnUserId(vela), changes, TeamUpdateUserCallback());
  }
  void leave(const std::string& id) override {
    IVela* vela = GetVela();
    auto* team = Team();
    // Leaves as the own user; without the core object or the service nothing is sent.
    if (vela && team) team->LeaveTeam(id, OwnUserId(vela));
  }
  void blockByMe(const std::string& user, const std::string& id, bool block,
                 bool announce) override {
    if (auto* team = Team()) {
      // Only with |announce| is OnUpdateTeamUser handed over as the callback; otherwise the
      // callback is default-constructed.
      team->BlockUserByMe(id, user, block,
                          announce ? TeamUpdateUserCallback(&OnUpdateTeamUser)
                                   : TeamUpdateUserCallback());
    }
  }
  void blockInTeam(const std::string& user, const std::string& id, bool block) override {
    if (auto* team = Team()) team->BlockUserInTeam(id, user, block);
  }
  void kick(const std::string& user, const std::string& id) override {
    if (auto* team = Team()) team->KickTeamUser(id, user);
  }
  void addAdmin(const std::string& user, const std::string& id) override {
    if (auto* team = Team()) team->AddTeamAdmin(id, user);
  }
  void delAdmin(const std::string& user, const std::string& id) override {
    if (auto* team = Team()) team->DelTeamAdmin(id, user);
  }
  void acceptInvite(const std::string& id) override {
    if (auto* team = Team()) team->AcceptInvite(id);
  }
  void refuseInvite(const std::string& id) override {
    if (auto* team = Team()) team->RefuseInvite(id);
  }
  void acceptRequest(const std::string& id, const std::string& user) override {
    if (auto* team = Team()) team->AcceptRequest(id, user);
  }
  void refuseRequest(const std::string& id, const std::string& user,
                     const std::string& reason) override {
    if (auto* team = Team()) team->RefuseRequest(id, user, reason);
  }
};

// The anonymous namespace keeps this pointer apart from the same-named one in the statistics
// counters' file.
TeamAccess* g_installed = nullptr;

}  // namespace

TeamAccess& TeamAccess::current() {
  // The same function-local static pattern as the other sources: built on first use, and
  // overridden while an installed one is set.
  static CoreTeamAccess core;
  return g_installed ? *g_installed : core;
}

void TeamAccess::setCurrent(TeamAccess* access) { g_installed = access; }
