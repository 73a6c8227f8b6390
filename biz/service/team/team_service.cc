/*
 * Keeps the client's copy of its teams in the vela document store and talks to service 60 to fill
 * and change it. Teams' information rows live in "tinfo" keyed by team id, member rows in "tlist"
 * keyed "team:user", and per-level limits in "tconf"; the local reads answer from these rows
 * alone. Public operations capture their arguments and post a task that looks the service up again
 * and calls a Do* method, which blocks in SendAndWait and merges the answer. Pushes enter through
 * OnPacket, change rows and per-team "tlist" time tags, and report through the command and message
 * callbacks held under lock_.
 */
#include "biz/service/team/team_service.h"

#include <algorithm>
#include <list>
#include <set>
#include <utility>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/answers.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

// The fields of a team's "tinfo" row this client reads; any other field of
// a pushed update or an answer is kept up to the bound of unknown fields,
// with those the row holds.
bool IsTeamInfoField(uint32_t tag) {
  switch (tag) {
    case kTeamInfoName: case kTeamInfoField3: case kTeamInfoOwner: case kTeamInfoLevel:
    case kTeamInfoAuthType: case kTeamInfoDescription: case kTeamInfoBoard: case kTeamInfoValid:
      return true;
    default:
      return false;
  }
}

// The fields of a member's "tlist" row this client reads (the own user's
// hiding of the member's messages among them, set only here); any other
// field of a list or an answer is kept as for "tinfo" rows.
bool IsTeamUserField(uint32_t tag) {
  switch (tag) {
    case kTeamUserField101: case kTeamUserCardName: case kTeamUserGender: case kTeamUserTelephone:
    case kTeamUserEmail: case kTeamUserAddress: case kTeamUserMemo: case kTeamUserRole:
    case kTeamUserMsgMode: case kTeamUserMuted: case kTeamUserInviter: case kTeamUserRequestMsg:
    case kTeamUserBlockedByMe: case kTeamUserInviteMsg: case kTeamUserValid:
      return true;
    default:
      return false;
  }
}

// One log per row kind, passed to every merge of that kind so that unknown fields dropped by the
// bound are reported under that row's label.
DroppedFieldsLog g_dropped_info_fields("team information row");
DroppedFieldsLog g_dropped_member_fields("team member row");

// Information rows notify only when the caller asks (not during the bulk sync); member rows always
// notify.
void MergeInfoRow(IVela* vela, const std::string& team_id, const Property& row, bool notify) {
  MergePushedRow(vela, kTeamInfoDataset, team_id, row, notify, IsTeamInfoField, g_dropped_info_fields);
}

void MergeMemberRow(IVela* vela, const std::string& key, const Property& row) {
  MergePushedRow(vela, kTeamListDataset, key, row, true, IsTeamUserField, g_dropped_member_fields);
}

// Time-tag names for ITimetagService: one "tinfo" tag for the whole team list and one "tlist" tag
// per team id. kTeamLevels matches the "TeamLevel1" to "TeamLevel13" rows of "tconf".
constexpr char kTagTinfo[] = "tinfo";
constexpr char kTagTlist[] = "tlist";
constexpr uint32_t kTeamLevels = 13;

// Empty when there is no vela or no logged-in user, so comparisons with the own id then match only
// empty ids.
std::string OwnUid() {
  IVela* vela = GetVela();
  const char* user = vela ? vela->GetUser() : nullptr;
  return user ? user : "";
}

// May be null; each caller checks before use.
ITimetagService* Timetag() { return GetService<ITimetagService>(); }

// The "tlist" keys of |team_id| ("team:user"), in key order.
std::vector<std::string> TeamRowKeys(IVela* vela, const std::string& team_id) {
  std::list<std::string> keys;
  vela->GetDocKeys(kTeamListDataset, keys);
  std::vector<std::string> out;
  const std::string prefix = team_id + ":";
  for (const std::string& key : keys)
    if (key.compare(0, prefix.size(), prefix) == 0) out.push_back(key);
  return out;
}

}  // namespace

// ---- keys and small helpers ----

std::string TeamService::MakeKey(const std::string& a, const std::string& b) { return a + ":" + b; }

// Splits at the first colon: "t1:u:x" gives team "t1" and user "u:x". A key without a colon is
// rejected and callers skip it.
bool TeamService::SplitKey(const std::string& key, std::string* a, std::string* b) {
  size_t colon = key.find(':');
  if (colon == std::string::npos) return false;
  *a = key.substr(0, colon);
  *b = key.substr(colon + 1);
  return true;
}

// Only tab, LF and CR are dropped; every other byte is kept as it is.
std::string TeamService::StripControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

TeamService::TeamService() = default;

TeamService::~TeamService() = default;

// Without a vela nothing is registered, yet init still reports success.
bool TeamService::OnInit() {
  if (IVela* vela = GetVela()) {
    vela->RegisterDataset(this, kTeamInfoDataset, true, true, false);
    vela->RegisterDataset(this, kTeamListDataset, true, true, false);
    vela->RegisterDataset(this, kTeamConfDataset, true, false, false);
    vela->RegisterDataset(this, kExpandTeamsDataset, true, false, false);
  }
  return true;
}

void TeamService::OnUninit() {
  if (IVela* vela = GetVela()) {
    vela->UnregisterDataset(kTeamInfoDataset);
    vela->UnregisterDataset(kTeamListDataset);
    vela->UnregisterDataset(kTeamConfDataset);
    vela->UnregisterDataset(kExpandTeamsDataset);
  }
}

// The value stays empty when there is no vela, no row or no such field.
std::string TeamService::GetTeamUserField(const std::string& team_id, const std::string& user_id,
                                          uint32_t tag) {
  std::string value;
  if (IVela* vela = GetVela()) vela->GetDocValue(kTeamListDataset, MakeKey(team_id, user_id), tag, value);
  return value;
}

// A missing row or field reads as 0, which for kTeamUserRole is the owner's value. GetMemberRole
// checks for the row first for this reason.
uint32_t TeamService::GetTeamUserUInt(const std::string& team_id, const std::string& user_id,
                                      uint32_t tag) {
  uint32_t value = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kTeamListDataset, MakeKey(team_id, user_id), tag, value);
  return value;
}

bool TeamService::HasTeamUserRow(const std::string& team_id, const std::string& user_id) {
  IVela* vela = GetVela();
  return vela && vela->HasDocItem(kTeamListDataset, MakeKey(team_id, user_id));
}

namespace {

std::string InfoValue(const std::string& team_id, uint32_t tag) {
  std::string value;
  if (IVela* vela = GetVela()) vela->GetDocValue(kTeamInfoDataset, team_id, tag, value);
  return value;
}

uint32_t InfoUInt(const std::string& team_id, uint32_t tag) {
  uint32_t value = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kTeamInfoDataset, team_id, tag, value);
  return value;
}

bool HasInfoRow(const std::string& team_id) {
  IVela* vela = GetVela();
  return vela && vela->HasDocItem(kTeamInfoDataset, team_id);
}

}  // namespace

// ---- local reads ----

void TeamService::GetAllValidTeamIds(std::list<std::string>& out) {
  out.clear();
  IVela* vela = GetVela();
  if (!vela) return;
  const std::string own = OwnUid();
  std::list<std::string> keys;
  vela->GetDocKeys(kTeamListDataset, keys);
  for (const std::string& key : keys) {
    std::string team_id, user_id;
    if (!SplitKey(key, &team_id, &user_id) || user_id != own) continue;
    uint32_t valid = 0;
    vela->GetDocUInt(kTeamListDataset, key, kTeamUserValid, valid);
    if (valid != 0 && std::find(out.begin(), out.end(), team_id) == out.end())
      out.push_back(team_id);
  }
}

// Only checks that an own row exists, valid or not; IsTeamExist also requires the valid flag.
bool TeamService::IsMyTeam(const std::string& team_id) { return HasTeamUserRow(team_id, OwnUid()); }

// A role below 3 means owner, admin or member; rows with roles 3 or 4 and kTeamRoleNone do not
// count. An empty team id asks whether the user is a member of any valid own team.
bool TeamService::IsTeamMember(const std::string& user_id, const std::string& team_id) {
  if (user_id.empty()) return false;
  if (team_id.empty()) {
    std::list<std::string> teams;
    GetAllValidTeamIds(teams);
    for (const std::string& team : teams)
      if (GetMemberRole(user_id, team) < kTeamRoleNotMember3) return true;
    return false;
  }
  return GetMemberRole(user_id, team_id) < kTeamRoleNotMember3;
}

// Answers from the own rows' valid flags, not from the "tinfo" rows that IsTeamValid reads.
bool TeamService::IsTeamExist(const std::string& team_id) {
  std::list<std::string> teams;
  GetAllValidTeamIds(teams);
  return std::find(teams.begin(), teams.end(), team_id) != teams.end();
}

// Requires the information row and its valid field; a row without the field reads 0 and counts as
// invalid.
bool TeamService::IsTeamValid(const std::string& team_id) {
  return HasInfoRow(team_id) && InfoUInt(team_id, kTeamInfoValid) != 0;
}

// Lists users from the team's member rows in key order. With all == 1 rows that are not members
// (roles 3 and 4) are kept; any other value keeps only those IsTeamMember accepts. Nothing is
// returned unless the own user has a row in the team.
void TeamService::GetTeamMembers(const std::string& team_id, std::list<std::string>& out,
                                 uint32_t all) {
  out.clear();
  IVela* vela = GetVela();
  if (!vela || !IsMyTeam(team_id)) return;
  // Without the directory (not registered) nobody is filtered out by it.
  auto* directory = vela->GetService<IEnterpriseService>();
  for (const std::string& key : TeamRowKeys(vela, team_id)) {
    std::string team, user;
    if (!SplitKey(key, &team, &user)) continue;
    if (directory &&
        (directory->GetEmployeeName(user).empty() || !directory->IsEmployeeNotFlagged(user)))
      continue;
    if (all != 1 && !IsTeamMember(user, team_id)) continue;
    out.push_back(user);
  }
}

std::string TeamService::GetTeamOwner(const std::string& team_id) {
  return InfoValue(team_id, kTeamInfoOwner);
}

std::string TeamService::GetTeamInfoField3(const std::string& team_id) {
  return InfoValue(team_id, kTeamInfoField3);
}

// A row without a role field reads 0 and is not counted, so only rows holding role 1 are returned;
// the owner is never among them.
void TeamService::GetTeamAdmins(const std::string& team_id, std::list<std::string>& out) {
  out.clear();
  IVela* vela = GetVela();
  if (!vela) return;
  for (const std::string& key : TeamRowKeys(vela, team_id)) {
    uint32_t role = 0;
    vela->GetDocUInt(kTeamListDataset, key, kTeamUserRole, role);
    std::string team, user;
    if (role == kTeamRoleAdmin && SplitKey(key, &team, &user)) out.push_back(user);
  }
}

// The team's owner field wins over any row; otherwise the row's role is returned. Example: owner
// "ann" and a row for "bob" holding role 2 give ann 0 and bob 2, and "carl" without a row gets
// kTeamRoleNone.
uint32_t TeamService::GetMemberRole(const std::string& user_id, const std::string& team_id) {
  // An empty user id is nobody, also for a team whose owner field is empty.
  if (!user_id.empty() && user_id == GetTeamOwner(team_id)) return kTeamRoleOwner;
  if (!HasTeamUserRow(team_id, user_id)) return kTeamRoleNone;
  return GetTeamUserUInt(team_id, user_id, kTeamUserRole);
}

// Falls back to the team id when the stored name is missing or consists only of stripped
// characters.
std::string TeamService::GetTeamName(const std::string& team_id) {
  std::string name = StripControlChars(InfoValue(team_id, kTeamInfoName));
  return name.empty() ? team_id : name;
}

std::string TeamService::GetTeamDescription(const std::string& team_id) {
  return InfoValue(team_id, kTeamInfoDescription);
}

// A member without a muted field reads 0 and may speak; without a row nobody may.
bool TeamService::CanUserSay(const std::string& team_id, const std::string& user_id) {
  if (!HasTeamUserRow(team_id, user_id)) return false;
  return GetTeamUserUInt(team_id, user_id, kTeamUserMuted) == 0;
}

std::string TeamService::GetTeamBoard(const std::string& team_id) {
  return InfoValue(team_id, kTeamInfoBoard);
}

std::string TeamService::GetMemberCardName(const std::string& user_id,
                                           const std::string& team_id) {
  return StripControlChars(GetTeamUserField(team_id, user_id, kTeamUserCardName));
}

// The lookup order is the contact memo (never for the own user), then the team card name, then the
// user-info show name, then the bare id when that service is absent.
std::string TeamService::GetMemberDisplayName(const std::string& user_id,
                                              const std::string& team_id) {
  if (user_id != OwnUid()) {
    if (auto* contacts = GetService<IFcListService>()) {
      std::string memo = contacts->GetFcMemo(user_id);
      if (!memo.empty()) return memo;
    }
  }
  std::string card = GetMemberCardName(user_id, team_id);
  if (!card.empty()) return card;
  auto* info = GetService<IUInfoService>();
  return info ? info->GetShowName(user_id) : user_id;
}

std::string TeamService::GetMemberCardTelephone(const std::string& user_id,
                                                const std::string& team_id) {
  return GetTeamUserField(team_id, user_id, kTeamUserTelephone);
}

std::string TeamService::GetMemberCardEmail(const std::string& user_id,
                                            const std::string& team_id) {
  return GetTeamUserField(team_id, user_id, kTeamUserEmail);
}

std::string TeamService::GetMemberCardAddress(const std::string& user_id,
                                              const std::string& team_id) {
  return GetTeamUserField(team_id, user_id, kTeamUserAddress);
}

std::string TeamService::GetMemberCardMemo(const std::string& user_id,
                                           const std::string& team_id) {
  return GetTeamUserField(team_id, user_id, kTeamUserMemo);
}

uint32_t TeamService::GetMemberCardGender(const std::string& user_id,
                                          const std::string& team_id) {
  return GetTeamUserUInt(team_id, user_id, kTeamUserGender);
}

// A card gender of 0 counts as unset and falls through to the user-info sex, which is also 0
// without that service.
uint32_t TeamService::GetMemberGender(const std::string& user_id, const std::string& team_id) {
  uint32_t gender = GetMemberCardGender(user_id, team_id);
  if (gender != 0) return gender;
  auto* info = GetService<IUInfoService>();
  return info ? info->GetSex(user_id) : 0;
}

// The message mode is read from the own member row of the team.
uint32_t TeamService::GetTeamMsgMode(const std::string& team_id) {
  return GetTeamUserUInt(team_id, OwnUid(), kTeamUserMsgMode);
}

// Only 0, 1 and 2 are passed through; a missing row or any larger value gives 0xFFFFFFFF.
// GetTeamVerifyMethod below returns the raw field instead, 0 when absent.
uint32_t TeamService::GetTeamAuthType(const std::string& team_id) {
  if (!HasInfoRow(team_id)) return 0xFFFFFFFF;
  uint32_t type = InfoUInt(team_id, kTeamInfoAuthType);
  return type < 3 ? type : 0xFFFFFFFF;
}

uint32_t TeamService::GetTeamVerifyMethod(const std::string& team_id) {
  return InfoUInt(team_id, kTeamInfoAuthType);
}

// Each call returns the counter's value before the atomic increment, so concurrent callers get
// distinct serials.
uint32_t TeamService::GetNextMsgSerial() { return next_msg_serial_.fetch_add(1); }

std::string TeamService::GetTeamRequestMessage(const std::string& team_id,
                                               const std::string& user_id) {
  return GetTeamUserField(team_id, user_id, kTeamUserRequestMsg);
}

std::string TeamService::GetTeamInviteMessage(const std::string& team_id,
                                              const std::string& user_id) {
  return GetTeamUserField(team_id, user_id, kTeamUserInviteMsg);
}

// The level string is appended as stored: level "3" reads row "TeamLevel3". With no level the key
// is "TeamLevel", which GetTeamConf never writes, and the limit stays 0.
uint32_t TeamService::GetTeamMemberLimit(const std::string& team_id) {
  uint32_t limit = 0;
  if (IVela* vela = GetVela()) {
    vela->GetDocUInt(kTeamConfDataset, "TeamLevel" + InfoValue(team_id, kTeamInfoLevel),
                     kTeamConfMemberLimit, limit);
  }
  return limit;
}

// A role below 2 means owner or admin; kTeamRoleNone and roles 3 and 4 do not qualify.
bool TeamService::IsTeamManager(const std::string& user_id, const std::string& team_id) {
  return GetMemberRole(user_id, team_id) < kTeamRoleMember;
}

// Only the value 1 counts as blocked here.
bool TeamService::IsBlockedInTeam(const std::string& user_id, const std::string& team_id) {
  return GetTeamUserUInt(team_id, user_id, kTeamUserMuted) == 1;
}

// Reads the flag that only BlockUserByMe writes; the server never sees it.
bool TeamService::IsBlockedByMe(const std::string& user_id, const std::string& team_id) {
  return GetTeamUserUInt(team_id, user_id, kTeamUserBlockedByMe) == 1;
}

// ---- callbacks ----

void TeamService::SetCommandCallback(TeamCommandCallback callback) {
  qbase::AutoLock hold(lock_);
  command_callback_ = std::move(callback);
}

void TeamService::SetMessageCallback(TeamMessageCallback callback) {
  qbase::AutoLock hold(lock_);
  message_callback_ = std::move(callback);
}

// The callback is copied under the lock and called after it is released, so it runs without lock_
// held; a Set during the call takes effect from the next fire.
void TeamService::FireCommandCallback(int32_t type, const std::string& team_id,
                                      const std::string& user_id, const std::string& extra) {
  TeamCommandCallback callback;
  {
    qbase::AutoLock hold(lock_);
    callback = command_callback_;
  }
  if (!callback) return;
  TeamCommandParam param;
  param.type_ = type;
  param.team_id_ = team_id;
  param.user_id_ = user_id;
  param.extra_ = extra;
  callback(param);
}

void TeamService::FireMessageCallback(const TeamMessageParam& param) {
  TeamMessageCallback callback;
  {
    qbase::AutoLock hold(lock_);
    callback = message_callback_;
  }
  if (callback) callback(param);
}

// ---- local changes ----

void TeamService::ClearOneTeam(const std::string& team_id, bool notify) {
  // Only teams with an own row are cleared. The keys are collected before anything is removed;
  // only the own row's removal notifies, and only when asked. Dropping the "tlist" tag means the
  // next member-list request carries no stored tag.
  IVela* vela = GetVela();
  if (!vela || !IsMyTeam(team_id)) return;
  vela->RemoveDocItem(kTeamInfoDataset, team_id, true);
  const std::string own_key = MakeKey(team_id, OwnUid());
  // Every member row of the team goes, also those of users the directory
  // does not list (they would otherwise stay behind as stale members).
  std::vector<std::string> keys = TeamRowKeys(vela, team_id);
  vela->RemoveDocItem(kTeamListDataset, own_key, notify);
  for (const std::string& key : keys)
    if (key != own_key) vela->RemoveDocItem(kTeamListDataset, key, false);
  if (ITimetagService* timetag = Timetag()) timetag->DeleteTimeTag(kTagTlist, team_id);
}

// Muting an admin also demotes them to member in the same update. The change goes through
// UpdateTeamUserInfo, so only fields that differ are sent and no callback is given.
void TeamService::BlockUserInTeam(const std::string& team_id, const std::string& user_id,
                                  bool block) {
  Property changes;
  changes.SetUint32(kTeamUserMuted, block ? 1 : 0);
  if (block && GetMemberRole(user_id, team_id) == kTeamRoleAdmin)
    changes.SetUint32(kTeamUserRole, kTeamRoleMember);
  UpdateTeamUserInfo(team_id, user_id, changes, nullptr);
}

// Written straight into the local row and never sent. The callback runs at once on the calling
// thread with result_ left at its default.
void TeamService::BlockUserByMe(const std::string& team_id, const std::string& user_id,
                                bool block, TeamUpdateUserCallback callback) {
  if (IVela* vela = GetVela())
    vela->SetDocUInt(kTeamListDataset, MakeKey(team_id, user_id), kTeamUserBlockedByMe,
                     block ? 1 : 0, true);
  if (callback) {
    TeamUpdateUserParam param;
    param.team_id_ = team_id;
    param.user_id_ = user_id;
    callback(param);
  }
}

// ---- posting operations ----

void TeamService::Post(std::function<void()> fn) {
  // Without a vela the task is dropped and never runs.
  if (IVela* vela = GetVela()) vela->PostTask(std::move(fn));
}

void TeamService::SyncTeamData() {
  // The own id is captured at the time of the call; DoSyncTeamData uses it both in the request and
  // to check the answer. The task holds no pointer to this object and does nothing if no team
  // service is registered when it runs.
  std::string own = OwnUid();
  Post([own] {
    if (auto* team = GetService<ITeamService>()) team->DoSyncTeamData(own);
  });
}

void TeamService::GetTeamInfo(const std::string& team_id) {
  Post([team_id] {
    if (auto* team = GetService<ITeamService>()) team->DoGetTeamInfo(team_id);
  });
}

void TeamService::GetTeamRequesters(const std::string& team_id) {
  Post([team_id] {
    if (auto* team = GetService<ITeamService>()) team->DoGetTeamRequesters(team_id);
  });
}

// Only users without a local row in the team are asked for; when every row is present nothing is
// posted.
void TeamService::GetMultiTeamUserInfo(const std::string& team_id,
                                       const std::list<std::string>& user_ids) {
  std::vector<std::string> missing;
  for (const std::string& user : user_ids)
    if (!HasTeamUserRow(team_id, user)) missing.push_back(user);
  if (missing.empty()) return;
  Post([team_id, missing] {
    if (auto* team = GetService<ITeamService>()) team->DoGetMultiTeamUserInfo(team_id, missing);
  });
}

void TeamService::GetTeamUserList(const std::string& team_id, bool full) {
  Post([team_id, full] {
    if (auto* team = GetService<ITeamService>()) team->DoGetTeamUserList(team_id, full);
  });
}

namespace {

// The fields of |changes| whose value differs from |row| (absent counts as
// different).
Property DifferingFields(const Property& changes, const Property& row) {
  Property out;
  for (const auto& [tag, value] : changes.props())
    if (!row.Has(tag) || row.GetString(tag) != value) out.SetString(tag, value);
  return out;
}

}  // namespace

// Nothing is sent without a local information row or when every change matches the row; in both
// cases the callback is never called.
void TeamService::UpdateTeamInfo(const std::string& team_id, const Property& changes,
                                 TeamUpdateCallback callback) {
  IVela* vela = GetVela();
  Property row;
  if (!vela || !vela->GetDocItem(kTeamInfoDataset, team_id, row)) return;
  UpdateTeamRequest request;
  request.team_id_ = team_id;
  request.fields_ = DifferingFields(changes, row);
  if (request.fields_.empty()) return;
  Post([request, callback] {
    auto* team = GetService<ITeamService>();
    if (!team) return;
    const int32_t result = team->DoUpdateTeamInfo(request);
    if (callback) {
      TeamUpdateParam param;
      param.team_id_ = request.team_id_;
      param.result_ = result;
      callback(param);
    }
  });
}

// Needs a role and a row for the user. Field 101 goes out whenever the changes hold it, even if
// unchanged; all other fields only when they differ. When nothing remains, nothing is sent and the
// callback is not called.
void TeamService::UpdateTeamUserInfo(const std::string& team_id, const std::string& user_id,
                                     const Property& changes, TeamUpdateUserCallback callback) {
  IVela* vela = GetVela();
  if (!vela || GetMemberRole(user_id, team_id) == kTeamRoleNone) return;
  Property row;
  if (!vela->GetDocItem(kTeamListDataset, MakeKey(team_id, user_id), row)) return;
  UpdateTeamUserInfoRequest request;
  request.team_id_ = team_id;
  request.user_id_ = user_id;
  request.fields_ = DifferingFields(changes, row);
  if (changes.Has(kTeamUserField101))
    request.fields_.SetString(kTeamUserField101, changes.GetString(kTeamUserField101));
  if (request.fields_.empty()) return;
  Post([request, callback] {
    auto* team = GetService<ITeamService>();
    if (!team) return;
    const int32_t result = team->DoUpdateTeamUserInfo(request);
    if (callback) {
      TeamUpdateUserParam param;
      param.team_id_ = request.team_id_;
      param.user_id_ = request.user_id_;
      param.result_ = result;
      callback(param);
    }
  });
}

// The result is the frame's error code from SendAndWait; the callback runs on the task thread.
void TeamService::JoinTeam(const std::string& team_id, const std::string& message,
                           TeamSearchCallback callback) {
  Post([team_id, message, callback] {
    auto* team = GetService<ITeamService>();
    if (!team) return;
    TeamSearchParam param;
    param.result_ = team->DoJoinTeam(team_id, message);
    param.team_id_ = team_id;
    if (callback) callback(param);
  });
}

void TeamService::AcceptInvite(const std::string& team_id) {
  Post([team_id] {
    if (auto* team = GetService<ITeamService>()) team->DoAcceptInvite(team_id);
  });
}

void TeamService::RefuseInvite(const std::string& team_id) {
  Post([team_id] {
    if (auto* team = GetService<ITeamService>()) team->DoRefuseInvite(team_id);
  });
}

// True means the user is already a member and nothing is sent. False only means the accept was
// posted, not that it succeeded; RefuseRequest below returns the same way.
bool TeamService::AcceptRequest(const std::string& team_id, const std::string& user_id) {
  if (IsTeamMember(user_id, team_id)) return true;
  Post([team_id, user_id] {
    if (auto* team = GetService<ITeamService>()) team->DoAcceptRequest(team_id, user_id);
  });
  return false;
}

bool TeamService::RefuseRequest(const std::string& team_id, const std::string& user_id,
                                const std::string& reason) {
  if (IsTeamMember(user_id, team_id)) return true;
  Post([team_id, user_id, reason] {
    if (auto* team = GetService<ITeamService>()) team->DoRefuseRequest(team_id, user_id, reason);
  });
  return false;
}

// Searching uses the team-information request, so a found team's row is merged locally even when
// the user is not in it.
void TeamService::SearchTeam(const std::string& team_id, TeamSearchCallback callback) {
  Post([team_id, callback] {
    auto* team = GetService<ITeamService>();
    if (!team) return;
    TeamSearchParam param;
    param.result_ = team->DoGetTeamInfo(team_id);
    param.team_id_ = team_id;
    if (callback) callback(param);
  });
}

void TeamService::LeaveTeam(const std::string& team_id, const std::string& user_id) {
  Post([team_id, user_id] {
    if (auto* team = GetService<ITeamService>()) team->DoLeaveTeam(team_id, user_id);
  });
}

void TeamService::KickTeamUser(const std::string& team_id, const std::string& user_id) {
  Post([team_id, user_id] {
    if (auto* team = GetService<ITeamService>()) team->DoKickTeamUser(team_id, user_id);
  });
}

// Runs after leave_delay_ms_ rather than at once; without a vela nothing is scheduled.
void TeamService::GetAllLeaveNotify() {
  IVela* vela = GetVela();
  if (!vela) return;
  vela->PostDelayedTask(
      [] {
        if (auto* team = GetService<ITeamService>()) team->DoGetAllLeaveNotify();
      },
      leave_delay_ms_.load());
}

void TeamService::GetSingleTeamLeave(const std::string& team_id) {
  Post([team_id] {
    if (auto* team = GetService<ITeamService>()) team->DoGetSingleTeamLeave(team_id);
  });
}

// Owners and admins already manage and are skipped; a user without a role passes here but stops in
// UpdateTeamUserInfo. No request is made once the team has five admins. A muted member is unmuted
// in the same update, the reverse of BlockUserInTeam.
void TeamService::AddTeamAdmin(const std::string& team_id, const std::string& user_id) {
  if (GetMemberRole(user_id, team_id) < kTeamRoleMember) return;
  std::list<std::string> admins;
  GetTeamAdmins(team_id, admins);
  if (admins.size() > 4) return;
  Property changes;
  changes.SetUint32(kTeamUserRole, kTeamRoleAdmin);
  if (IsBlockedInTeam(user_id, team_id)) changes.SetUint32(kTeamUserMuted, 0);
  UpdateTeamUserInfo(team_id, user_id, changes, nullptr);
}

// Only an admin is demoted; any other role leaves the row untouched.
void TeamService::DelTeamAdmin(const std::string& team_id, const std::string& user_id) {
  if (GetMemberRole(user_id, team_id) != kTeamRoleAdmin) return;
  Property changes;
  changes.SetUint32(kTeamUserRole, kTeamRoleMember);
  UpdateTeamUserInfo(team_id, user_id, changes, nullptr);
}

// The request both a message and its acknowledgement send.
static TeamSayRequest MakeTeamSayRequest(const std::string& team_id, const std::string& user_id,
                                         const Property& message) {
  // number_ stays 0, as requests send it.
  TeamSayRequest request;
  request.team_id_ = team_id;
  request.fields_ = message;
  request.user_id_ = user_id;
  return request;
}

// The length check runs before posting, so the caller learns of the refusal. The bound applies to
// the longest of the team id, the sender and any Property value. True means the task was posted,
// not that the frame was written.
bool TeamService::TeamSay(const std::string& team_id, const std::string& sender,
                          const Property& message) {
  if (!GetVela()) return false;
  // Refused here, where the caller hears it: the task would only fail to
  // write the frame.
  const size_t longest = std::max({team_id.size(), sender.size(), message.LongestValue()});
  if (longest > qbase::kVarstrMaxLength) {
    ZLOG(qbase::kLogWarning, "team: a message with a field of %zu bytes is not sent", longest);
    return false;
  }
  Post([team_id, sender, message] {
    if (auto* team = GetService<ITeamService>())
      team->DoTeamSay(team_id, MakeTeamSayRequest(team_id, sender, message));
  });
  return true;
}

// Unlike TeamSay, no length check runs and the caller is told nothing.
void TeamService::TeamSayAck(const std::string& team_id, const std::string& user_id,
                             const Property& message) {
  Post([team_id, user_id, message] {
    if (auto* team = GetService<ITeamService>())
      team->DoTeamSayAck(team_id, MakeTeamSayRequest(team_id, user_id, message));
  });
}

// ---- requests ----

void TeamService::Send(uint16_t command, const qbase::Marshallable& body) {
  // No answer is awaited; without a vela the frame is dropped.
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceTeam, command);
  vela->SendFrame(frame, body);
}

// *code is set on every path: kResTimeout without a vela, otherwise the frame's error. A reply is
// returned only when one came back with kResSuccess. The wait is wait_s_ seconds.
qbase::Unpack* TeamService::SendAndWait(uint16_t command, const qbase::Marshallable& body,
                                        int32_t* code) {
  IVela* vela = GetVela();
  if (!vela) {
    *code = kResTimeout;
    return nullptr;
  }
  LinkFrame frame(kServiceTeam, command);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, body, wait_s_.load());
  *code = frame.error_;
  if (!reply) return nullptr;
  if (frame.error_ != kResSuccess) return nullptr;
  return reply;
}

void TeamService::SetTeamTag(const std::string& team_id, uint32_t tag) {
  if (ITimetagService* timetag = Timetag()) timetag->SetTimeTag(kTagTlist, team_id, tag);
}

// Levels 1 to 3 get 0 in field 301, level 4 answer field 1, level 5 field 2, and levels 6 to 13
// field 3. Field 302 is always 0 and the member limit always 1000. Example: answer {1:"50",
// 2:"80", 3:"100"} writes 50 into TeamLevel4, 80 into TeamLevel5 and 100 into TeamLevel6 through
// TeamLevel13.
int32_t TeamService::GetTeamConf() {
  int32_t code = 0;
  qbase::Unpack* reply = SendAndWait(kTeamCmdGetConf, Property(), &code);
  if (!reply) return code;
  Property answer;
  if (!ReadAnswer(*reply, answer, "the team configuration")) return kResBadReply;
  IVela* vela = GetVela();
  if (!vela) return code;
  Property row;
  row.SetUint32(kTeamConfField301, 0);
  row.SetUint32(kTeamConfField302, 0);
  row.SetUint32(kTeamConfMemberLimit, 1000);
  for (uint32_t level = 1; level <= kTeamLevels; ++level) {
    uint32_t value = 0;
    if (level == 4) value = answer.GetUint32(1);
    else if (level == 5) value = answer.GetUint32(2);
    else if (level >= 6) value = answer.GetUint32(3);
    // One row object is reused for all levels; only field 301 is overwritten before each write.
    row.SetUint32(kTeamConfField301, value);
    vela->SetDocItem(kTeamConfDataset, qbase::StringPrintf("TeamLevel%u", level), row, true);
  }
  return code;
}

// The order is the configuration, then the team list against the stored "tinfo" tag, then one
// request for every team's member list, presence, a general updated event and the delayed
// leave-notice request. An answer for another user than the one captured is dropped.
void TeamService::DoSyncTeamData(const std::string& own_user_id) {
  GetTeamConf();
  ITimetagService* timetag = Timetag();
  IVela* vela = GetVela();
  if (!timetag || !vela) return;
  GetAllTeamListRequest request;
  request.user_id_ = own_user_id;
  request.time_tag_ = timetag->GetTimeTag(kTagTinfo);
  int32_t code = 0;
  qbase::Unpack* reply = SendAndWait(kTeamCmdGetAllTeamList, request, &code);
  if (!reply) {
    ZLOG(qbase::kLogWarning, "team: the team list was not fetched (%d)", code);
    return;
  }
  GetAllTeamListResponse answer;
  if (!ReadAnswer(*reply, answer, "the team list")) return;
  if (answer.user_id_ != own_user_id) return;

  // Tag 0 means no earlier sync. The server's list then is the only source of membership, so an
  // own row with valid 1 is created for each valid team.
  const bool first_sync = request.time_tag_ == 0;
  std::vector<std::string> remembered;
  for (const auto& [team_id, row] : answer.teams_.props()) {
    if (row.GetUint32(kTeamInfoValid) != 0) {
      MergeInfoRow(vela, team_id, row, false);
      if (first_sync) {
        Property own;
        own.SetUint32(kTeamUserValid, 1);
        vela->SetDocItem(kTeamListDataset, MakeKey(team_id, own_user_id), own, true);
        remembered.push_back(team_id);
      }
      // The "tinfo" tag only advances when the answer holds at least one valid team.
      timetag->SetTimeTag(kTagTinfo, answer.time_tag_);
    } else if (vela->HasDocItem(kTeamInfoDataset, team_id)) {
      // An invalid team with a local information row is cleared silently, and only if an own row
      // exists for it.
      ClearOneTeam(team_id, false);
    }
  }

  std::list<std::string> teams;
  GetAllValidTeamIds(teams);
  // Teams given an own row just above are added if the scan of valid own rows did not already list
  // them.
  for (const std::string& team_id : remembered)
    if (std::find(teams.begin(), teams.end(), team_id) == teams.end()) teams.push_back(team_id);
  SyncTeamUserListRequest lists;
  for (const std::string& team_id : teams) {
    uint32_t role = GetMemberRole(own_user_id, team_id);
    // When the own role is 3 or 4 the tag sent is 0, which asks for the team's whole list instead
    // of the changes since the stored tag.
    lists.tags_[team_id] = (role == kTeamRoleNotMember3 || role == kTeamRoleNotMember4)
                               ? 0
                               : timetag->GetTimeTag(kTagTlist, team_id);
  }
  Send(kTeamCmdSyncUserList, lists);
  RequestTeamUserPres(own_user_id);
  FireCommandCallback(kTeamCommandUpdated, "");
  GetAllLeaveNotify();
}

// The merge notifies, and the "tinfo" tag takes the answer's value. An unreadable body gives
// kResBadReply.
int32_t TeamService::DoGetTeamInfo(const std::string& team_id) {
  int32_t code = 0;
  qbase::Unpack* reply = SendAndWait(kTeamCmdGetInfo, TeamGetInfoRequest(team_id), &code);
  if (!reply) return code;
  TeamGetInfoResponse answer;
  if (!ReadAnswer(*reply, answer, "the team information")) return kResBadReply;
  MergeInfoRow(GetVela(), team_id, answer.fields_, true);
  if (ITimetagService* timetag = Timetag()) timetag->SetTimeTag(kTagTinfo, answer.time_tag_);
  return code;
}

// Only the result code is returned; the local row is not changed here.
int32_t TeamService::DoUpdateTeamInfo(const UpdateTeamRequest& request) {
  int32_t code = 0;
  SendAndWait(kTeamCmdUpdateInfo, request, &code);
  return code;
}

int32_t TeamService::DoUpdateTeamUserInfo(const UpdateTeamUserInfoRequest& request) {
  int32_t code = 0;
  SendAndWait(kTeamCmdUpdateUserInfo, request, &code);
  return code;
}

// A full request sends tag 0. The updated event fires even when the request failed.
int32_t TeamService::DoGetTeamUserList(const std::string& team_id, bool full) {
  ITimetagService* timetag = Timetag();
  if (!timetag) return 0;
  GetTeamUserListRequest request;
  request.team_id_ = team_id;
  request.time_tag_ = full ? 0 : timetag->GetTimeTag(kTagTlist, team_id);
  int32_t code = 0;
  if (qbase::Unpack* reply = SendAndWait(kTeamCmdGetUserList, request, &code)) {
    GetTeamUserListResponse answer;
    if (ReadAnswer(*reply, answer, "the member list")) SaveTeamUserList(team_id, answer);
    else code = kResBadReply;
  }
  FireCommandCallback(kTeamCommandUpdated, team_id);
  return code;
}

// An empty member map changes nothing, not even the tag. When the own entry has role 3 or 4, the
// own row is removed, the tag is reset to 0, and the other members are not stored at all.
// Otherwise invalid entries remove their rows and valid ones are merged, and users without a
// user-info row are fetched in one batch.
void TeamService::SaveTeamUserList(const std::string& team_id,
                                   const GetTeamUserListResponse& answer) {
  IVela* vela = GetVela();
  ITimetagService* timetag = Timetag();
  auto* info = GetService<IUInfoService>();
  if (!vela || answer.members_.empty() || !timetag || !info) return;
  const std::string own = OwnUid();
  const std::string own_key = MakeKey(team_id, own);
  const auto own_entry = answer.members_.props().find(own);
  const bool has_own = own_entry != answer.members_.props().end();
  if (has_own) {
    uint32_t role = own_entry->second.GetUint32(kTeamUserRole);
    if (role == kTeamRoleNotMember3 || role == kTeamRoleNotMember4) {
      if (vela->HasDocItem(kTeamListDataset, own_key))
        vela->RemoveDocItem(kTeamListDataset, own_key, true);
      timetag->SetTimeTag(kTagTlist, team_id, 0);
      FireCommandCallback(kTeamCommandUpdated, team_id);
      return;
    }
    // The old own row is removed before the members are saved, and re-merged from the answer last.
    // It is notified only when the answer marks it invalid.
    if (vela->HasDocItem(kTeamListDataset, own_key))
      vela->RemoveDocItem(kTeamListDataset, own_key,
                          own_entry->second.GetUint32(kTeamUserValid) == 0);
  }
  std::vector<std::string> unknown;
  for (const auto& [user_id, row] : answer.members_.props()) {
    if (user_id == own) continue;
    const std::string key = MakeKey(team_id, user_id);
    if (row.GetUint32(kTeamUserValid) == 0) {
      if (vela->HasDocItem(kTeamListDataset, key)) vela->RemoveDocItem(kTeamListDataset, key, true);
      continue;
    }
    MergeMemberRow(vela, key, row);
    if (!vela->HasDocItem(kUInfoDataset, user_id)) unknown.push_back(user_id);
  }
  // The own row comes back only when the answer marks it valid.
  if (has_own && own_entry->second.GetUint32(kTeamUserValid) != 0)
    MergeMemberRow(vela, own_key, own_entry->second);
  timetag->SetTimeTag(kTagTlist, team_id, answer.time_tag_);
  if (!unknown.empty()) info->RequestMultiUserInfo(unknown);
  FireCommandCallback(kTeamCommandUpdated, team_id);
}

// Blocks the calling thread, including a packet handler. An answer for another team or user, or
// with no fields, stores nothing but still returns the success code.
int32_t TeamService::GetTeamUserInfo(const std::string& team_id, const std::string& user_id) {
  int32_t code = 0;
  TeamGetInfoRequest team_part(team_id);
  TeamGetUserInfoRequest user_part(user_id);
  qbase::Unpack* reply =
      SendAndWait(kTeamCmdGetUserInfo, qbase::Mulmable(team_part, user_part), &code);
  if (!reply) return code;
  TeamGetUserInfoResponse answer;
  if (!ReadAnswer(*reply, answer, "the member information")) return kResBadReply;
  if (answer.team_id_ != team_id || answer.user_id_ != user_id || answer.fields_.empty())
    return code;
  MergeMemberRow(GetVela(), MakeKey(team_id, user_id), answer.fields_);
  SetTeamTag(team_id, answer.time_tag_);
  return code;
}

// Each answered user's row is merged when valid and removed when not. An empty answer leaves the
// tag alone.
int32_t TeamService::DoGetMultiTeamUserInfo(const std::string& team_id,
                                            const std::vector<std::string>& user_ids) {
  ITimetagService* timetag = Timetag();
  IVela* vela = GetVela();
  if (!timetag || !vela) return 0;
  TeamGetInfoRequest team_part(team_id);
  TeamGetMultiUsersInfoRequest users_part;
  users_part.user_ids_ = user_ids;
  int32_t code = 0;
  qbase::Unpack* reply =
      SendAndWait(kTeamCmdGetMultiUserInfo, qbase::Mulmable(team_part, users_part), &code);
  if (!reply) return code;
  TeamGetMultiUsersInfoResponse answer;
  if (!ReadAnswer(*reply, answer, "the members' information")) return kResBadReply;
  if (answer.members_.empty()) return code;
  for (const auto& [user_id, row] : answer.members_.props()) {
    const std::string key = MakeKey(team_id, user_id);
    if (row.GetUint32(kTeamUserValid) != 0) MergeMemberRow(vela, key, row);
    else if (vela->HasDocItem(kTeamListDataset, key)) vela->RemoveDocItem(kTeamListDataset, key, true);
  }
  timetag->SetTimeTag(kTagTlist, team_id, answer.time_tag_);
  return code;
}

// Rows are fetched only for requesters without one, and user info for every distinct requester.
int32_t TeamService::DoGetTeamRequesters(const std::string& team_id) {
  int32_t code = 0;
  qbase::Unpack* reply =
      SendAndWait(kTeamCmdGetRequesters, TeamGetRequesterstRequest(team_id), &code);
  if (!reply) return code;
  TeamGetRequestersResponse answer;
  if (!ReadAnswer(*reply, answer, "the requesters")) return kResBadReply;
  if (answer.user_ids_.empty()) return code;
  // Each id asked for once, however often the list names it.
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& id : answer.user_ids_)
    if (seen.insert(id).second) ids.push_back(id);
  GetMultiTeamUserInfo(team_id, std::list<std::string>(ids.begin(), ids.end()));
  if (auto* info = GetService<IUInfoService>()) info->RequestMultiUserInfo(ids);
  return code;
}

int32_t TeamService::DoJoinTeam(const std::string& team_id, const std::string& message) {
  Property fields;
  fields.SetString(kTeamUserRequestMsg, message);
  int32_t code = 0;
  SendAndWait(kTeamCmdJoin, StrProperty(team_id, fields), &code);
  return code;
}

// On success the own row is marked invalid rather than removed, and the leave event fires with the
// id that was sent.
int32_t TeamService::DoLeaveTeam(const std::string& team_id, const std::string& user_id) {
  int32_t code = 0;
  SendAndWait(kTeamCmdLeave, LeaveTeamRequest(team_id, user_id), &code);
  if (code != kResSuccess) return code;
  if (IVela* vela = GetVela())
    vela->SetDocUInt(kTeamListDataset, MakeKey(team_id, user_id), kTeamUserValid, 0, true);
  FireCommandCallback(kTeamCommandLeave, team_id, user_id);
  return code;
}

int32_t TeamService::DoGetAllLeaveNotify() {
  int32_t code = 0;
  SendAndWait(kTeamCmdAllLeaveNotify, TeamGetAllLeaveNotifyRequest(), &code);
  return code;
}

void TeamService::DoAcceptInvite(const std::string& team_id) {
  Send(kTeamCmdAcceptInvite, AcceptInviteRequest(team_id));
}

// Refusing sends the same one-string record as accepting, under command 14.
void TeamService::DoRefuseInvite(const std::string& team_id) {
  Send(kTeamCmdRefuseInvite, AcceptInviteRequest(team_id));
}

void TeamService::DoAcceptRequest(const std::string& team_id, const std::string& user_id) {
  Send(kTeamCmdAcceptRequest, AcceptRequestRequest(team_id, user_id));
}

void TeamService::DoRefuseRequest(const std::string& team_id, const std::string& user_id,
                                  const std::string& reason) {
  RefuseRequestRequest request;
  request.team_id_ = team_id;
  request.fields_.SetString(kTeamUserRequestMsg, reason);
  request.user_id_ = user_id;
  Send(kTeamCmdRefuseRequest, request);
}

void TeamService::DoKickTeamUser(const std::string& team_id, const std::string& user_id) {
  Send(kTeamCmdKick, KickTeamUserRequest(team_id, user_id));
}

void TeamService::DoGetSingleTeamLeave(const std::string& team_id) {
  GetSingleTeamLeaveRequest request;
  request.team_id_ = team_id;
  Send(kTeamCmdSingleLeave, request);
}

void TeamService::RequestTeamUserPres(const std::string& text) {
  Send(kTeamCmdUserPres, TeamUserPresRequest(text));
}

// The team id argument is unused; the request already carries it.
void TeamService::DoTeamSay(const std::string&, const TeamSayRequest& request) {
  Send(kTeamCmdSay, request);
}

void TeamService::DoTeamSayAck(const std::string&, const TeamSayRequest& request) {
  Send(kTeamCmdSayAck, request);
}

// ---- pushes ----

int32_t TeamService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  // The first switch admits only commands that arrive unasked or as answers handled here, and
  // everything else is reported as unknown before the error code is looked at. A frame with serial
  // 0 counts as pushed. Each handler reads its body first, so a malformed body throws before any
  // row changes.
  switch (frame.command_id_) {
    case kTeamCmdDismissed:
    case kTeamCmdUpdateInfo:
    case kTeamCmdInvitation:
    case kTeamCmdAcceptInvite:
    case kTeamCmdRefuseInvite:
    case kTeamCmdJoin:
    case kTeamCmdAcceptRequest:
    case kTeamCmdRefuseRequest:
    case kTeamCmdKick:
    case kTeamCmdLeave:
    case kTeamCmdUpdateUserInfo:
    case kTeamCmdSyncUserList:
    case kTeamCmdSay:
    case kTeamCmdSayFailed:
      break;
    default:
      return kPacketUnknownCommand;
  }
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  const bool pushed = frame.serial_ == 0;
  switch (frame.command_id_) {
    case kTeamCmdDismissed: return OnTeamDismissed(body);
    case kTeamCmdUpdateInfo: return OnTeamInfoUpdated(body, pushed);
    case kTeamCmdInvitation: return OnTeamInvitation(body, pushed, frame.key_);
    case kTeamCmdAcceptInvite: return OnAcceptInvitation(body, pushed);
    case kTeamCmdRefuseInvite: return OnRefuseInvitation(body);
    case kTeamCmdJoin: return OnJoinRequest(body, pushed);
    case kTeamCmdAcceptRequest: return OnAcceptRequest(body, pushed);
    case kTeamCmdRefuseRequest: return OnRefuseRequest(body, pushed, frame.key_);
    case kTeamCmdKick: return OnKickTeamUser(body, frame.key_);
    case kTeamCmdLeave: return OnLeaveTeam(body);
    case kTeamCmdUpdateUserInfo: return OnTeamUserInfoUpdated(body, pushed);
    case kTeamCmdSyncUserList: return OnSyncTeamUserList(body);
    case kTeamCmdSay: return OnTeamSay(body, pushed);
    // Only kTeamCmdSayFailed can reach this, since the first switch let no other command through.
    default: return OnTeamSayFailed(body);
  }
}

void TeamService::RefreshPresence() {
  auto* pres = GetService<IPresService>();
  if (!pres) return;
  // The own state as this client holds it: the presence table has no row
  // for the own user, and announcing what it reads there (0) would take the
  // user offline for everybody.
  Property mine;
  mine.SetUint32(kPresState, pres->GetMyPres());
  pres->UpdateMyPres(mine);
}

// Only members (all == 0) are considered, and only those without a stored signature under key part
// "0" are requested.
void TeamService::FetchMemberSignatures(const std::string& team_id) {
  auto* signatures = GetService<IUSignService>();
  IVela* vela = GetVela();
  if (!signatures || !vela) return;
  std::list<std::string> members;
  GetTeamMembers(team_id, members, 0);
  for (const std::string& user : members)
    if (!vela->HasDocItem(kUSignDataset, signatures->MakeSignatureKey(user, "0")))
      signatures->RequestSignatures(user);
}

// The callback fires for every dismissal, including teams without an own row, in which case no row
// is changed.
int32_t TeamService::OnTeamDismissed(const qbase::Unpack& body) {
  const std::string team_id = body.pop_varstr();
  IVela* vela = GetVela();
  if (vela && IsMyTeam(team_id)) {
    vela->SetDocUInt(kTeamListDataset, MakeKey(team_id, OwnUid()), kTeamUserValid, 0, true);
    // The team itself is gone too: IsTeamValid must say so.
    if (vela->HasDocItem(kTeamInfoDataset, team_id))
      vela->SetDocUInt(kTeamInfoDataset, team_id, kTeamInfoValid, 0, true);
  }
  FireCommandCallback(kTeamCommandDismiss, team_id);
  return kPacketHandled;
}

// Only frames with a serial are applied; pushed ones are acknowledged and dropped. A team without
// a local row is skipped. Unknown fields are bounded together with those the row already holds
// before the merge. A changed board fires a second event after the general one.
int32_t TeamService::OnTeamInfoUpdated(const qbase::Unpack& body, bool pushed) {
  TeamUpdateInfoResponse push;
  body.pop(push);
  IVela* vela = GetVela();
  Property row;
  if (pushed || push.team_id_.empty() || !vela ||
      !vela->GetDocItem(kTeamInfoDataset, push.team_id_, row))
    return kPacketHandled;
  const std::string old_board = row.GetString(kTeamInfoBoard);
  BoundMergedUnknownFields(&push.fields_, row, IsTeamInfoField, g_dropped_info_fields);
  row.Merge(push.fields_);
  vela->SetDocItem(kTeamInfoDataset, push.team_id_, row, true);
  if (ITimetagService* timetag = Timetag()) timetag->SetTimeTag(kTagTinfo, push.time_tag_);
  FireCommandCallback(kTeamCommandUpdated, push.team_id_);
  if (row.GetString(kTeamInfoBoard) != old_board)
    FireCommandCallback(kTeamCommandBoardUpdated, push.team_id_);
  return kPacketHandled;
}

// When the invitation names only the own user, and that user is not yet a member, the team info
// and the own row are fetched synchronously, the member-list tag is reset to 0, and the frame key
// goes out with the event. Other invitations are handled only when not pushed. A lone invited
// user's row is then fetched, and every distinct id gets user info and, if it has no row, a
// member-row request.
int32_t TeamService::OnTeamInvitation(const qbase::Unpack& body, bool pushed,
                                      const std::string& key) {
  TeamGetInvitationResponse push;
  body.pop(push);
  if (push.user_ids_.empty() || push.team_id_.empty()) return kPacketHandled;
  const std::string invited = push.user_ids_.size() == 1 ? push.user_ids_[0] : "";
  const std::string own = OwnUid();
  if (!invited.empty() && invited == own && !IsTeamMember(own, push.team_id_)) {
    DoGetTeamInfo(push.team_id_);
    GetTeamUserInfo(push.team_id_, own);
    SetTeamTag(push.team_id_, 0);
    FireCommandCallback(kTeamCommandInvite, push.team_id_, own, key);
    return kPacketHandled;
  }
  if (pushed) return kPacketHandled;
  if (!invited.empty()) GetTeamUserInfo(push.team_id_, invited);
  // Each id asked for once, however often the list names it.
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& id : push.user_ids_)
    if (seen.insert(id).second) ids.push_back(id);
  if (auto* info = GetService<IUInfoService>()) info->RequestMultiUserInfo(ids);
  GetMultiTeamUserInfo(push.team_id_, std::list<std::string>(ids.begin(), ids.end()));
  return kPacketHandled;
}

// For the own user only an answer is handled. The role is set to member without notifying, the
// team info and the full member list are posted, and presence and signatures follow. For another
// user the row is fetched unless pushed, and the own presence is sent to them either way.
int32_t TeamService::OnAcceptInvitation(const qbase::Unpack& body, bool pushed) {
  TeamAcceptInvitationResponse push;
  body.pop(push);
  const std::string own = OwnUid();
  if (push.user_id_ == own) {
    if (pushed) return kPacketHandled;
    IVela* vela = GetVela();
    if (vela && IsMyTeam(push.team_id_))
      vela->SetDocUInt(kTeamListDataset, MakeKey(push.team_id_, own), kTeamUserRole,
                       kTeamRoleMember, false);
    GetTeamInfo(push.team_id_);
    GetTeamUserList(push.team_id_, true);
    RefreshPresence();
    FetchMemberSignatures(push.team_id_);
    FireCommandCallback(kTeamCommandAcceptInvite, push.team_id_, own);
    return kPacketHandled;
  }
  if (!pushed) GetTeamUserInfo(push.team_id_, push.user_id_);
  if (auto* pres = GetService<IPresService>()) pres->SendPresTo(push.user_id_, 1);
  FireCommandCallback(kTeamCommandAcceptInvite, push.team_id_, push.user_id_);
  return kPacketHandled;
}

// The refuse event fires only when the own user was the inviter; the row is removed in any case
// and the tag takes the frame's value.
int32_t TeamService::OnRefuseInvitation(const qbase::Unpack& body) {
  TeamAcceptInvitationResponse push;
  body.pop(push);
  IVela* vela = GetVela();
  if (!vela || !HasTeamUserRow(push.team_id_, push.user_id_)) return kPacketHandled;
  if (GetTeamUserField(push.team_id_, push.user_id_, kTeamUserInviter) == OwnUid())
    FireCommandCallback(kTeamCommandRefuseInvite, push.team_id_, push.user_id_);
  vela->RemoveDocItem(kTeamListDataset, MakeKey(push.team_id_, push.user_id_), true);
  SetTeamTag(push.team_id_, push.time_tag_);
  return kPacketHandled;
}

int32_t TeamService::OnJoinRequest(const qbase::Unpack& body, bool pushed) {
  TeamGetRequestResponse push;
  body.pop(push);
  const std::string own = OwnUid();
  // Another user's request is handled only when it is an answer, the user is not yet a member, and
  // the team's auth type is 1.
  if (push.user_id_ != own) {
    if (pushed || IsTeamMember(push.user_id_, push.team_id_) ||
        GetTeamAuthType(push.team_id_) != 1)
      return kPacketHandled;
    GetTeamUserInfo(push.team_id_, push.user_id_);
    if (auto* info = GetService<IUInfoService>()) info->SendGetUserInfo(push.user_id_);
    FireCommandCallback(kTeamCommandRequest, push.team_id_, push.user_id_);
    return kPacketHandled;
  }
  // The own request fetches the team info and the own row synchronously and resets the member-list
  // tag to 0.
  DoGetTeamInfo(push.team_id_);
  GetTeamUserInfo(push.team_id_, own);
  SetTeamTag(push.team_id_, 0);
  return kPacketHandled;
}

int32_t TeamService::OnAcceptRequest(const qbase::Unpack& body, bool pushed) {
  TeamAcceptRequestResponse push;
  body.pop(push);
  // A user who already counts as a member makes this a no-op, including for the own user.
  if (IsTeamMember(push.user_id_, push.team_id_)) return kPacketHandled;
  const std::string own = OwnUid();
  IVela* vela = GetVela();
  if (push.user_id_ == own) {
    if (vela && IsMyTeam(push.team_id_))
      vela->SetDocUInt(kTeamListDataset, MakeKey(push.team_id_, own), kTeamUserRole,
                       kTeamRoleMember, false);
    GetTeamInfo(push.team_id_);
    GetTeamUserList(push.team_id_, true);
    RefreshPresence();
    FetchMemberSignatures(push.team_id_);
  } else {
    if (!pushed) {
      GetTeamUserInfo(push.team_id_, push.user_id_);
      if (auto* info = GetService<IUInfoService>()) info->RequestUserInfo(push.user_id_);
    }
    if (auto* pres = GetService<IPresService>()) pres->SendPresTo(push.user_id_, 1);
    auto* signatures = GetService<IUSignService>();
    if (signatures && vela &&
        !vela->HasDocItem(kUSignDataset, signatures->MakeSignatureKey(push.user_id_, "0")))
      signatures->RequestSignatures(push.user_id_);
  }
  FireCommandCallback(kTeamCommandAcceptRequest, push.team_id_, push.user_id_);
  return kPacketHandled;
}

// Rows of users who already count as members are kept. For another user, number_ carries the
// member-list tag and is stored only from answers; for the own user the event goes out with the
// frame key.
int32_t TeamService::OnRefuseRequest(const qbase::Unpack& body, bool pushed,
                                     const std::string& key) {
  TeamRefuseRequestResponse push;
  body.pop(push);
  IVela* vela = GetVela();
  if (!vela || !HasTeamUserRow(push.team_id_, push.user_id_) ||
      IsTeamMember(push.user_id_, push.team_id_))
    return kPacketHandled;
  vela->RemoveDocItem(kTeamListDataset, MakeKey(push.team_id_, push.user_id_), true);
  const std::string own = OwnUid();
  if (push.user_id_ != own) {
    if (!pushed) SetTeamTag(push.team_id_, push.number_);
  } else {
    FireCommandCallback(kTeamCommandRefuseRequest, push.team_id_, own, key);
  }
  return kPacketHandled;
}

// For the own user the row is known to exist at this point. If its role no longer makes a member
// (3, 4 or missing), the whole team is cleared silently. Otherwise the own row is marked invalid
// and the kick event fires.
int32_t TeamService::OnKickTeamUser(const qbase::Unpack& body, const std::string& key) {
  TeamKickResponse push;
  body.pop(push);
  IVela* vela = GetVela();
  if (!vela || push.team_id_.empty() || !HasTeamUserRow(push.team_id_, push.user_id_))
    return kPacketHandled;
  const std::string own = OwnUid();
  if (push.user_id_ != own) {
    vela->RemoveDocItem(kTeamListDataset, MakeKey(push.team_id_, push.user_id_), true);
    SetTeamTag(push.team_id_, push.time_tag_);
    FireCommandCallback(kTeamCommandKick, push.team_id_, push.user_id_, key);
    return kPacketHandled;
  }
  if (IsMyTeam(push.team_id_) && !IsTeamMember(own, push.team_id_)) {
    ClearOneTeam(push.team_id_, false);
    return kPacketHandled;
  }
  vela->SetDocUInt(kTeamListDataset, MakeKey(push.team_id_, own), kTeamUserValid, 0, true);
  FireCommandCallback(kTeamCommandKick, push.team_id_, own, key);
  return kPacketHandled;
}

// The own user's leave is ignored here, since DoLeaveTeam already updated that row. The tag is
// stored and the event fires even when no row existed.
int32_t TeamService::OnLeaveTeam(const qbase::Unpack& body) {
  TeamLeaveResponse push;
  body.pop(push);
  IVela* vela = GetVela();
  if (!vela || push.user_id_ == OwnUid()) return kPacketHandled;
  if (HasTeamUserRow(push.team_id_, push.user_id_))
    vela->RemoveDocItem(kTeamListDataset, MakeKey(push.team_id_, push.user_id_), true);
  SetTeamTag(push.team_id_, push.time_tag_);
  FireCommandCallback(kTeamCommandLeave, push.team_id_, push.user_id_);
  return kPacketHandled;
}

// Only answers are handled. The old row and owner are captured, the fresh row is fetched
// synchronously, and events follow from the differences. Example: old role 1 and new role 2 fire
// DelAdmin. Old role 1 and new role 0 fire no admin event but do count as an owner change.
int32_t TeamService::OnTeamUserInfoUpdated(const qbase::Unpack& body, bool pushed) {
  TeamUpdateUserInfoResponse push;
  body.pop(push);
  IVela* vela = GetVela();
  if (pushed || push.team_id_.empty() || !vela) return kPacketHandled;
  const std::string& team_id = push.team_id_;
  const std::string& user_id = push.user_id_;
  const std::string key = MakeKey(team_id, user_id);
  Property old_row, new_row;
  const bool had_row = vela->GetDocItem(kTeamListDataset, key, old_row);
  const std::string previous_owner = GetTeamOwner(team_id);
  GetTeamUserInfo(team_id, user_id);
  vela->GetDocItem(kTeamListDataset, key, new_row);
  // A member seen for the first time had no role: it reads as 0, so only a
  // change to administrator (or a mute) of a new member fires its event.
  const uint32_t old_role = had_row ? old_row.GetUint32(kTeamUserRole) : 0;
  const uint32_t new_role = new_row.GetUint32(kTeamUserRole);
  const bool own = user_id == OwnUid();
  if (old_role != kTeamRoleAdmin && new_role == kTeamRoleAdmin) {
    FireCommandCallback(kTeamCommandAddAdmin, team_id, user_id);
    if (own) GetTeamRequesters(team_id);
  } else if (old_role == kTeamRoleAdmin && new_role >= kTeamRoleMember) {
    FireCommandCallback(kTeamCommandDelAdmin, team_id, user_id);
  }
  // Requiring the role field keeps a row without it (read as 0) from being taken as a new owner.
  if (old_role != kTeamRoleOwner && new_role == kTeamRoleOwner && new_row.Has(kTeamUserRole)) {
    if (!previous_owner.empty() && previous_owner != user_id &&
        HasTeamUserRow(team_id, previous_owner)) {
      vela->SetDocUInt(kTeamListDataset, MakeKey(team_id, previous_owner), kTeamUserRole,
                       kTeamRoleMember, true);
    }
    // The team's owner field names the new owner, so that the previous one
    // no longer reads as owner.
    if (vela->HasDocItem(kTeamInfoDataset, team_id))
      vela->SetDocValue(kTeamInfoDataset, team_id, kTeamInfoOwner, user_id, true);
    if (own) GetTeamRequesters(team_id);
    FireCommandCallback(kTeamCommandOwnerChanged, team_id, user_id);
  }
  // The mute events compare zero against non-zero, so a change from 1 to 2 fires neither. UserInfo
  // fires after them every time.
  const uint32_t old_muted = old_row.GetUint32(kTeamUserMuted);
  const uint32_t new_muted = new_row.GetUint32(kTeamUserMuted);
  if (old_muted == 0 && new_muted != 0) FireCommandCallback(kTeamCommandBan, team_id, user_id);
  else if (old_muted != 0 && new_muted == 0) FireCommandCallback(kTeamCommandUnban, team_id, user_id);
  FireCommandCallback(kTeamCommandUserInfo, team_id, user_id);
  return kPacketHandled;
}

int32_t TeamService::OnSyncTeamUserList(const qbase::Unpack& body) {
  GetTeamUserListResponse answer;
  body.pop(answer);
  // The team id is taken from the push itself, not from any request.
  SaveTeamUserList(answer.team_id_, answer);
  return kPacketHandled;
}

// Messages from the own user and from teams without an own row are dropped, as are senders with
// role 3 or 4. A sender without any row passes. Pushed messages of type 5 are not delivered.
int32_t TeamService::OnTeamSay(const qbase::Unpack& body, bool pushed) {
  TeamSayResponse push;
  body.pop(push);
  if (push.user_id_ == OwnUid() || !IsMyTeam(push.team_id_)) return kPacketHandled;
  uint32_t role = GetMemberRole(push.user_id_, push.team_id_);
  if (role == kTeamRoleNotMember3 || role == kTeamRoleNotMember4) return kPacketHandled;
  if (pushed && push.fields_.GetUint32(kTeamMsgType) == kTeamMsgTypeNotPushed)
    return kPacketHandled;
  TeamMessageParam param;
  param.message_ = push.fields_;
  param.team_id_ = push.team_id_;
  param.user_id_ = push.user_id_;
  param.pushed_ = pushed;
  param.failed_ = false;
  FireMessageCallback(param);
  return kPacketHandled;
}

// Delivered without any membership check; pushed_ is always false and failed_ always true.
int32_t TeamService::OnTeamSayFailed(const qbase::Unpack& body) {
  TeamSayFailedResponse push;
  body.pop(push);
  TeamMessageParam param;
  param.message_ = push.message_;
  param.team_id_ = push.team_id_;
  param.user_id_ = push.user_id_;
  param.pushed_ = false;
  param.failed_ = true;
  FireMessageCallback(param);
  return kPacketHandled;
}
