// Scripted team, contact-list, contact-group, user-information, card,
// enterprise-directory and favourite-department services for the helpers' and windows' tests: their reads answer from plain maps the test fills, and every change
// asked of them is written to |calls| as one line ("CopyFcToGroup bob 3"),
// apart from what the line cannot show (the property sets, kept whole).
// Register them through CoreHarness's hook; the core object owns them, so a
// test keeps only the raw pointer.
//
// Threads: the test's (GUI) thread only.
#ifndef UI_TESTING_FAKE_DIRECTORY_SERVICES_H_
#define UI_TESTING_FAKE_DIRECTORY_SERVICES_H_

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/groups/groups_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace zem_test {

// Reads answer from |teams|: a missing team or member gives the type's empty value ("", 0, false),
// except the role and the auth type, which give kTeamRoleNone. Requested changes are only logged
// in |calls| and never alter |teams|, so a read after a change still returns the scripted state.
class FakeTeamService : public ITeamService {
 public:
  struct Member {
    // Defaults apply to a member the test lists without setting fields; with can_say true, a
    // listed member may speak unless the test says otherwise.
    uint32_t role = 2;
    std::string display_name;
    uint32_t gender = 0;
    bool blocked_by_me = false;
    bool blocked_in_team = false;
    bool can_say = true;
    std::string card_name, card_telephone, card_email, card_address, card_memo;
    uint32_t card_gender = 0;
    std::string request_message, invite_message;
  };
  struct Team {
    std::string name, description, board, owner;
    uint32_t msg_mode = 0;
    uint32_t auth_type = kTeamRoleNone;  // no row
    uint32_t member_limit = 0;
    // Keyed by user id; membership is just the presence of a key, so IsTeamMember and
    // GetMemberRole depend on this map alone.
    std::map<std::string, Member> members;  // members only (role below 3)
  };

  // Map order makes GetAllValidTeamIds return ids sorted byte-wise: teams "t2" and "t10" come out
  // as "t10", "t2".
  std::map<std::string, Team> teams;  // the own valid teams, in key order
  std::vector<std::string> calls;
  // Overwritten by every UpdateTeamUserInfo, so only the newest set is kept, while |calls| holds a
  // line for every call.
  Property last_user_info;  // the properties of the last UpdateTeamUserInfo
  bool has_command_callback = false;
  bool has_message_callback = false;

  // Points into |teams|. Inserting other entries keeps the pointer valid; erasing this team or
  // member does not.
  const Member* Find(const std::string& user, const std::string& team) const {
    auto t = teams.find(team);
    if (t == teams.end()) return nullptr;
    auto m = t->second.members.find(user);
    return m == t->second.members.end() ? nullptr : &m->second;
  }
  // Reads one member field through |field|, or gives a value-initialized T ("", 0, false) when the
  // team or the user in it is absent.
  template <typename T, typename F>
  T OfMember(const std::string& user, const std::string& team, F field) const {
    const Member* m = Find(user, team);
    return m ? field(*m) : T{};
  }
  // Same as OfMember, but for a field of the team itself.
  template <typename T, typename F>
  T OfTeam(const std::string& team, F field) const {
    auto t = teams.find(team);
    return t == teams.end() ? T{} : field(t->second);
  }

  void GetAllValidTeamIds(std::list<std::string>& out) override {
    for (const auto& [id, team] : teams) out.push_back(id);
  }
  bool IsTeamMember(const std::string& user, const std::string& team) override {
    return Find(user, team) != nullptr;
  }
  bool IsTeamExist(const std::string& team) override { return teams.count(team) != 0; }
  void GetTeamMembers(const std::string& team, std::list<std::string>& out, uint32_t all) override {
    // The line is logged before the lookup, so an unknown team still leaves "GetTeamMembers <team>
    // <all>" and |out| stays untouched. |all| shows up only in this line.
    calls.push_back("GetTeamMembers " + team + " " + std::to_string(all));
    auto t = teams.find(team);
    if (t == teams.end()) return;
    // Ids are appended in key order; |out| is not cleared first.
    for (const auto& [id, member] : t->second.members) out.push_back(id);
  }
  std::string GetTeamOwner(const std::string& team) override {
    return OfTeam<std::string>(team, [](const Team& t) { return t.owner; });
  }
  uint32_t GetMemberRole(const std::string& user, const std::string& team) override {
    const Member* m = Find(user, team);
    // Written out instead of using OfMember, which would give 0; a non-member answers
    // kTeamRoleNone.
    return m ? m->role : kTeamRoleNone;
  }
  std::string GetTeamName(const std::string& team) override {
    return OfTeam<std::string>(team, [](const Team& t) { return t.name; });
  }
  std::string GetTeamDescription(const std::string& team) override {
    return OfTeam<std::string>(team, [](const Team& t) { return t.description; });
  }
  bool CanUserSay(const std::string& team, const std::string& user) override {
    // This method takes (team, user) but OfMember takes (user, team), hence the swap. A user not
    // listed in the team gets false, even though a listed Member defaults to true.
    return OfMember<bool>(user, team, [](const Member& m) { return m.can_say; });
  }
  std::string GetTeamBoard(const std::string& team) override {
    return OfTeam<std::string>(team, [](const Team& t) { return t.board; });
  }
// Each expansion defines an override taking (user, team) that returns the named Member field
// through OfMember. The macro is undefined right after the list so its name stays local.
#define ZEM_FAKE_MEMBER_FIELD(type, method, field)                            \
  type method(const std::string& user, const std::string& team) override {    \
    return OfMember<type>(user, team, [](const Member& m) { return m.field; }); \
  }
  ZEM_FAKE_MEMBER_FIELD(std::string, GetMemberCardName, card_name)
  ZEM_FAKE_MEMBER_FIELD(std::string, GetMemberDisplayName, display_name)
  ZEM_FAKE_MEMBER_FIELD(std::string, GetMemberCardTelephone, card_telephone)
  ZEM_FAKE_MEMBER_FIELD(std::string, GetMemberCardEmail, card_email)
  ZEM_FAKE_MEMBER_FIELD(std::string, GetMemberCardAddress, card_address)
  ZEM_FAKE_MEMBER_FIELD(std::string, GetMemberCardMemo, card_memo)
  ZEM_FAKE_MEMBER_FIELD(uint32_t, GetMemberCardGender, card_gender)
  ZEM_FAKE_MEMBER_FIELD(uint32_t, GetMemberGender, gender)
  ZEM_FAKE_MEMBER_FIELD(bool, IsBlockedInTeam, blocked_in_team)
  ZEM_FAKE_MEMBER_FIELD(bool, IsBlockedByMe, blocked_by_me)
#undef ZEM_FAKE_MEMBER_FIELD
  uint32_t GetTeamMsgMode(const std::string& team) override {
    return OfTeam<uint32_t>(team, [](const Team& t) { return t.msg_mode; });
  }
  uint32_t GetTeamAuthType(const std::string& team) override {
    auto t = teams.find(team);
    // Unlike OfTeam, a missing team answers kTeamRoleNone, the same as Team's default auth_type,
    // so an unknown team and a scripted team left at the default read alike.
    return t == teams.end() ? kTeamRoleNone : t->second.auth_type;
  }
  uint32_t GetTeamMemberLimit(const std::string& team) override {
    return OfTeam<uint32_t>(team, [](const Team& t) { return t.member_limit; });
  }
  std::string GetTeamRequestMessage(const std::string& team, const std::string& user) override {
    // Swapped to (user, team) for OfMember, as in CanUserSay.
    return OfMember<std::string>(user, team, [](const Member& m) { return m.request_message; });
  }
  std::string GetTeamInviteMessage(const std::string& team, const std::string& user) override {
    return OfMember<std::string>(user, team, [](const Member& m) { return m.invite_message; });
  }
  void SetCommandCallback(TeamCommandCallback callback) override {
    // Only whether the callback is non-empty is kept; the callback itself is dropped, so nothing
    // is ever delivered through it.
    has_command_callback = static_cast<bool>(callback);
  }
  void SetMessageCallback(TeamMessageCallback callback) override {
    has_message_callback = static_cast<bool>(callback);
  }
  void ClearOneTeam(const std::string& team, bool notify) override {
    calls.push_back("ClearOneTeam " + team + " " + (notify ? "1" : "0"));
  }
  void BlockUserInTeam(const std::string& team, const std::string& user, bool block) override {
    calls.push_back("BlockUserInTeam " + team + " " + user + " " + (block ? "1" : "0"));
  }
  void BlockUserByMe(const std::string& team, const std::string& user, bool block,
                     TeamUpdateUserCallback callback) override {
    // The callback is never invoked; its presence only adds " callback" to the line, as in
    // "BlockUserByMe t1 bob 1 callback".
    calls.push_back("BlockUserByMe " + team + " " + user + " " + (block ? "1" : "0") +
                    (callback ? " callback" : ""));
  }
  void UpdateTeamUserInfo(const std::string& team, const std::string& user,
                          const Property& changes, TeamUpdateUserCallback callback) override {
    calls.push_back("UpdateTeamUserInfo " + team + " " + user + (callback ? " callback" : ""));
    // A property set cannot be shown in a line, so a copy is kept for the test to inspect.
    last_user_info = changes;
  }
  void LeaveTeam(const std::string& team, const std::string& user) override {
    calls.push_back("LeaveTeam " + team + " " + user);
  }
  void KickTeamUser(const std::string& team, const std::string& user) override {
    calls.push_back("KickTeamUser " + team + " " + user);
  }
  void AddTeamAdmin(const std::string& team, const std::string& user) override {
    calls.push_back("AddTeamAdmin " + team + " " + user);
  }
  void DelTeamAdmin(const std::string& team, const std::string& user) override {
    calls.push_back("DelTeamAdmin " + team + " " + user);
  }

  // Not used by the helpers.
  bool IsMyTeam(const std::string&) override { return {}; }
  bool IsTeamValid(const std::string&) override { return {}; }
  std::string GetTeamInfoField3(const std::string&) override { return {}; }
  void GetTeamAdmins(const std::string&, std::list<std::string>&) override {}
  uint32_t GetTeamVerifyMethod(const std::string&) override { return {}; }
  uint32_t GetNextMsgSerial() override { return {}; }
  void GetTeamInfo(const std::string&) override {}
  void GetTeamRequesters(const std::string&) override {}
  void GetMultiTeamUserInfo(const std::string&, const std::list<std::string>&) override {}
  void GetTeamUserList(const std::string&, bool) override {}
  void UpdateTeamInfo(const std::string&, const Property&, TeamUpdateCallback) override {}
  void JoinTeam(const std::string&, const std::string&, TeamSearchCallback) override {}
  void AcceptInvite(const std::string&) override {}
  void RefuseInvite(const std::string&) override {}
  bool AcceptRequest(const std::string&, const std::string&) override { return {}; }
  bool RefuseRequest(const std::string&, const std::string&, const std::string&) override { return {}; }
  void SearchTeam(const std::string&, TeamSearchCallback) override {}
  void GetAllLeaveNotify() override {}
  void GetSingleTeamLeave(const std::string&) override {}
  // The only stub in this block that answers true, so a team send reports success.
  bool TeamSay(const std::string&, const std::string&, const Property&) override { return true; }
  void TeamSayAck(const std::string&, const std::string&, const Property&) override {}
  void DoSyncTeamData(const std::string&) override {}
  int32_t GetTeamConf() override { return {}; }
  int32_t DoGetTeamInfo(const std::string&) override { return {}; }
  int32_t DoUpdateTeamInfo(const UpdateTeamRequest&) override { return {}; }
  int32_t DoUpdateTeamUserInfo(const UpdateTeamUserInfoRequest&) override { return {}; }
  int32_t DoGetTeamUserList(const std::string&, bool) override { return {}; }
  int32_t GetTeamUserInfo(const std::string&, const std::string&) override { return {}; }
  int32_t DoGetMultiTeamUserInfo(const std::string&, const std::vector<std::string>&) override { return {}; }
  int32_t DoGetTeamRequesters(const std::string&) override { return {}; }
  int32_t DoJoinTeam(const std::string&, const std::string&) override { return {}; }
  int32_t DoLeaveTeam(const std::string&, const std::string&) override { return {}; }
  int32_t DoGetAllLeaveNotify() override { return {}; }
  void DoAcceptInvite(const std::string&) override {}
  void DoRefuseInvite(const std::string&) override {}
  void DoAcceptRequest(const std::string&, const std::string&) override {}
  void DoRefuseRequest(const std::string&, const std::string&, const std::string&) override {}
  void DoKickTeamUser(const std::string&, const std::string&) override {}
  void DoGetSingleTeamLeave(const std::string&) override {}
  void RequestTeamUserPres(const std::string&) override {}
  void DoTeamSay(const std::string&, const TeamSayRequest&) override {}
  void DoTeamSayAck(const std::string&, const TeamSayRequest&) override {}
  void SaveTeamUserList(const std::string&, const GetTeamUserListResponse&) override {}
  void SyncTeamData() override {}
};

// Reads come from |groups| and |memos|. The change operations are only logged and never applied,
// so later reads still return the scripted state.
class FakeFcListService : public IFcListService {
 public:
  // Contact id -> its group ids, in stored order; memos.
  std::map<std::string, std::vector<std::string>> groups;
  // A contact with a memo but no key in |groups| is not listed by GetAllFcIds, which takes its ids
  // from |groups| alone.
  std::map<std::string, std::string> memos;
  std::vector<std::string> calls;
  MapProperty last_added;  // the record of the last AddFc

  void AddFc(const MapProperty& contacts, UpdateFcListCallback callback) override {
    // The callback is not called; the last contact record is overwritten by each AddFc.
    calls.push_back(std::string("AddFc") + (callback ? " callback" : ""));
    last_added = contacts;
  }
  void GetAllFcIds(std::list<std::string>& out) override {
    // A contact mapped to an empty group list still counts as a contact.
    for (const auto& [id, ids] : groups) out.push_back(id);
  }
  std::string GetFcMemo(const std::string& id) override {
    auto it = memos.find(id);
    return it == memos.end() ? std::string() : it->second;
  }
  void GetFcGroupIds(const std::string& id, std::vector<std::string>& out) override {
    auto it = groups.find(id);
    // Appended in stored order without clearing |out|; an unknown id leaves it unchanged.
    if (it != groups.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  void DeleteFcFromGroup(const std::string& id, const std::string& group) override {
    calls.push_back("DeleteFcFromGroup " + id + " " + group);
  }
  void SetFcMemo(const std::string& id, const std::string& memo) override {
    calls.push_back("SetFcMemo " + id + " " + memo);
  }
  void CopyFcToGroup(const std::string& id, const std::string& group) override {
    calls.push_back("CopyFcToGroup " + id + " " + group);
  }
  void MoveFcToGroup(const std::string& id, const std::string& from,
                     const std::string& to) override {
    calls.push_back("MoveFcToGroup " + id + " " + from + " " + to);
  }

  // Not used by the helpers.
  void GetAllFcList() override {}
  void DeleteFc(const std::string&, UpdateFcListCallback) override {}
  void UpdateFc(const std::string&, const Property&, UpdateFcListCallback) override {}
  void DoGetAllFcList() override {}
  int32_t DoAddFc(const MapProperty&) override { return {}; }
  int32_t DoDeleteFc(const std::string&) override { return {}; }
  int32_t DoUpdateFc(const std::string&, const Property&) override { return {}; }
  void GetFcRow(const std::string&, Property&) override {}
  bool IsFc(const std::string&) override { return {}; }
  bool IsFcListLoaded() override { return {}; }
  // Logs a line with the text exactly as passed, although it sits under the unused heading.
  void SetFcGroupIds(const std::string& id, const std::string& text) override {
    calls.push_back("SetFcGroupIds " + id + " " + text);
  }
};

// Group names come from |names|; renames, deletions and additions are only logged and leave
// |names| as scripted.
class FakeUGroupService : public IUGroupService {
 public:
  // Custom group id -> stored name ("0" is always there, unnamed).
  std::map<std::string, std::string> names;
  std::vector<std::string> calls;
  std::vector<std::string> asked_names;  // every GetGroupName asked

  bool RenameGroup(const std::string& group, const std::string& name) override {
    calls.push_back("RenameGroup " + group + " " + name);
    // The line is logged even for an empty name, which answers false; any other name answers true.
    return !name.empty();
  }
  void DeleteGroup(const std::string& group) override { calls.push_back("DeleteGroup " + group); }
  bool AddGroup(const std::string& name) override {
    calls.push_back("AddGroup " + name);
    return true;
  }
  // Sorted: by stored name, byte-wise, "0" under its empty name first.
  void GetGroupIds(std::vector<std::string>& out, bool by_name) override {
    calls.push_back(std::string("GetGroupIds ") + (by_name ? "1" : "0"));
    // "0" is seeded under an empty name so it sorts ahead of every named group.
    std::vector<std::pair<std::string, std::string>> rows{{"", "0"}};
    for (const auto& [id, name] : names) rows.emplace_back(name, id);
    // The sort compares names only, and stable_sort keeps map key order among equal names:
    // {"1":"b","2":"b","3":"a"} gives "0","3","1","2". |by_name| shows up only in the logged line,
    // and ids are appended to |out|.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& row : rows) out.push_back(row.second);
  }
  std::string GetGroupName(const std::string& group) override {
    // Logged before the lookup, so unknown ids (and "0" when unnamed) are recorded too and answer
    // "".
    asked_names.push_back(group);
    auto it = names.find(group);
    return it == names.end() ? std::string() : it->second;
  }

  // Not used by the helpers.
  void RequestGroups() override {}
  void DoRequestGroups() override {}
  void SendAddGroup(const std::string&, const std::string&) override {}
  void SendRenameGroup(const std::string&, const std::string&) override {}
  void SendDeleteGroup(const std::string&) override {}
  std::string NewGroupId() override { return {}; }
  bool IsCustomGroup(const std::string&) override { return {}; }
  bool IsEnabled() override { return {}; }
  bool IsGroupExpanded(const std::string&) override { return {}; }
  void SetGroupExpanded(const std::string&, bool) override {}
};

// "0x150001=Ally 0x150005=1985-03-07": a property set as one line.
inline std::string PropertyLine(const Property& p) {
  // Each tag is printed as lowercase hex after "0x", and pairs are joined by single spaces with no
  // leading space, so an empty set gives "". Values are not quoted, so a value containing a space
  // reads as two fields. Pairs follow the order of props().
  std::string line;
  for (const auto& [tag, value] : p.props()) {
    // snprintf bounds the write to the buffer; "0x", up to eight hex digits, "=" and the
    // terminator fit.
    char head[16];
    std::snprintf(head, sizeof head, "0x%x=", tag);
    line += (line.empty() ? "" : " ") + std::string(head) + value;
  }
  return line;
}

// User information: profiles from |rows| (user -> tag -> text); the own
// updates as "UpdateOwnInfo <fields>".
class FakeUInfoService : public IUInfoService {
 public:
  // A missing user or tag reads as "".
  std::map<std::string, std::map<uint32_t, std::string>> rows;
  std::vector<std::string> calls;
  // Read only by UpdateOwnInfoWithCallback.
  int32_t update_result = 200;  // what an update with a callback is answered

  void UpdateOwnInfo(const Property& info) override { calls.push_back("UpdateOwnInfo " + PropertyLine(info)); }
  // Answered at once (the real service answers on the core thread).
  void UpdateOwnInfoWithCallback(const Property& info, UpdateUInfoCallback callback) override {
    // Going through UpdateOwnInfo makes both calls log the same line. The callback then runs
    // synchronously before this returns; with a null callback the call is only logged.
    UpdateOwnInfo(info);
    UpdateUInfoCallbackParam answer;
    answer.result_ = update_result;
    if (callback) callback(answer);
  }
  void RequestUserInfo(const std::string& user) override { calls.push_back("RequestUserInfo " + user); }
  std::string GetInfoField(const std::string& user, uint32_t tag) override {
    auto row = rows.find(user);
    if (row == rows.end()) return {};
    auto field = row->second.find(tag);
    return field == row->second.end() ? std::string() : field->second;
  }
  std::string GetShowName(const std::string& user) override {
    const std::string nick = GetInfoField(user, kUInfoNickname);
    // An empty or absent nickname falls back to the user id, while GetName then gives "".
    return nick.empty() ? user : nick;
  }
  std::string GetName(const std::string& user) override { return GetInfoField(user, kUInfoNickname); }
  uint32_t GetSex(const std::string& user) override {
    // strtoul in base 10 reads the leading digits: "2" gives 2, "12ab" gives 12, and "" or "x"
    // give 0.
    return static_cast<uint32_t>(std::strtoul(GetInfoField(user, kUInfoSex).c_str(), nullptr, 10));
  }
  uint32_t GetPortraitId(const std::string& user) override {
    return static_cast<uint32_t>(std::strtoul(GetInfoField(user, kUInfoPortrait).c_str(), nullptr, 10));
  }
  std::string GetBirthday(const std::string& user) override { return GetInfoField(user, kUInfoBirthday); }

  // Not used by the windows.
  void RequestMultiUserInfo(const std::vector<std::string>&) override {}
  void SendGetUserInfo(const std::string&) override {}
  // Logs nothing and returns 0, unlike UpdateOwnInfo.
  int32_t SendUpdateOwnInfo(const Property&) override { return 0; }
  void SendGetMultiUserInfo(const std::vector<std::string>&) override {}
  // Answers true, unlike the other stubs here.
  bool IsInfoSynced() override { return true; }
};

// Cards: |rows| as above; "RequestCard <user>", "UpdateCard <user> <fields>"
// (also for SendUpdateCard, on the core thread, which answers
// |update_result|).
class FakeUCardService : public IUCardService {
 public:
  // Keyed user -> tag -> text, as in FakeUInfoService.
  std::map<std::string, std::map<uint32_t, std::string>> rows;
  std::vector<std::string> calls;
  int32_t update_result = 200;

  void RequestCard(const std::string& user) override { calls.push_back("RequestCard " + user); }
  void UpdateCard(const Property& card, const std::string& user) override {
    calls.push_back("UpdateCard " + user + " " + PropertyLine(card));
  }
  std::string GetPhone(const std::string& user) override { return Field(user, kUCardPhone); }
  std::string GetMobile(const std::string& user) override { return Field(user, kUCardMobile); }
  std::string GetCareer(const std::string& user) override { return Field(user, kUCardCareer); }
  // Any row counts, even an empty one; the fields play no part.
  bool HasCard(const std::string& user) override { return rows.count(user) != 0; }

  // Not used by the windows.
  void SendGetCard(const std::string&) override {}
  int32_t SendUpdateCard(const Property& card, const std::string& user) override {
    // Logs the same line as UpdateCard, then returns |update_result|, which only this method
    // reads.
    UpdateCard(card, user);
    return update_result;
  }
  std::string GetField1(const std::string& user) override { return Field(user, kUCardField1); }
  std::string GetField4(const std::string& user) override { return Field(user, kUCardField4); }
  std::string GetField5(const std::string& user) override { return Field(user, kUCardField5); }
  std::string GetField6(const std::string& user) override { return Field(user, kUCardField6); }
  std::string GetField7(const std::string& user) override { return Field(user, kUCardField7); }
  std::string GetDepartmentPath(const std::string&) override { return {}; }

 private:
  // The same lookup as FakeUInfoService::GetInfoField: a missing user or tag gives "".
  std::string Field(const std::string& user, uint32_t tag) {
    auto row = rows.find(user);
    if (row == rows.end()) return {};
    auto field = row->second.find(tag);
    return field == row->second.end() ? std::string() : field->second;
  }
};

// The company directory from plain maps: departments (name, parent, rank)
// and employees (name, department, rank). Children and employees are listed
// in the order they were added (|Add...|), top-level departments likewise.
// The posting operations are written to |calls|.
class FakeEnterpriseService : public IEnterpriseService {
 public:
  // A department's name, parent id (empty for a top-level one) and rank.
  struct Dept {
    std::string name, parent;
    uint32_t rank = 0;
  };
  // An employee's name, department id and rank.
  struct Emp {
    std::string name, department;
    uint32_t rank = 0;
  };
  std::map<std::string, Dept> departments;
  std::map<std::string, Emp> employees;
  // |children| maps a parent id to its child ids and |staff| maps a department id to its employee
  // ids. Only AddDepartment and AddEmployee fill them, so writing |departments| or |employees|
  // directly leaves the lists empty.
  std::map<std::string, std::vector<std::string>> children, staff;
  std::vector<std::string> roots;
  std::vector<std::string> calls;
  // The value GetEnterpriseId returns unless a test changes it.
  std::string enterprise_id = "E1";
  // Counts of the rank getters, for the tests of how often lists read them.
  int department_rank_reads = 0, employee_rank_reads = 0;

  void AddDepartment(const std::string& id, const std::string& name, const std::string& parent,
                     uint32_t rank = 0) {
    // The record is overwritten but the id is appended again, so adding an id twice lists it
    // twice, and re-adding it under another parent leaves it under the old one as well.
    departments[id] = {name, parent, rank};
    (parent.empty() ? roots : children[parent]).push_back(id);
  }
  void AddEmployee(const std::string& id, const std::string& name,
                   const std::string& department, uint32_t rank = 0) {
    employees[id] = {name, department, rank};
    // The department need not exist in |departments|; the employee is listed under it anyway.
    staff[department].push_back(id);
  }

  std::string GetDepartmentName(const std::string& id) override {
    auto it = departments.find(id);
    return it == departments.end() ? std::string() : it->second.name;
  }
  std::string GetParentDepartmentId(const std::string& id) override {
    auto it = departments.find(id);
    return it == departments.end() ? std::string() : it->second.parent;
  }
  void GetSubDepartments(const std::string& id, std::vector<std::string>& out) override {
    auto it = children.find(id);
    if (it != children.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  void GetRootDepartments(std::vector<std::string>& out, bool) override {
    // The flag is ignored; roots come out in the order they were added.
    out.insert(out.end(), roots.begin(), roots.end());
  }
  void GetDepartmentEmployees(const std::string& id, std::vector<std::string>& out,
                              bool) override {
    auto it = staff.find(id);
    if (it != staff.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  uint32_t GetDepartmentRank(const std::string& id) override {
    // Counted before the lookup, so reads of unknown ids count too and return 0.
    ++department_rank_reads;
    auto it = departments.find(id);
    return it == departments.end() ? 0 : it->second.rank;
  }
  std::string GetDepartmentIdOfUser(const std::string& id) override {
    auto it = employees.find(id);
    return it == employees.end() ? std::string() : it->second.department;
  }
  std::string GetEmployeeName(const std::string& id) override {
    auto it = employees.find(id);
    return it == employees.end() ? std::string() : it->second.name;
  }
  uint32_t GetEmployeeRank(const std::string& id) override {
    // Counted before the lookup, like department_rank_reads.
    ++employee_rank_reads;
    auto it = employees.find(id);
    return it == employees.end() ? 0 : it->second.rank;
  }
  std::string GetEnterpriseId() override { return enterprise_id; }
  // The only enterprise operation that is logged.
  void SyncEnterpriseData() override { calls.push_back("SyncEnterpriseData"); }

  // Not used by the windows.
  void GetEnterpriseInfo(const std::string&, const AsynCallback&) override {}
  void GetDepartments(const std::string&, const std::string&) override {}
  void GetEmployees(const std::string&, const std::string&) override {}
  void RefreshPresByDepartments(const std::vector<std::string>&) override {}
  void RefreshPresByUsers(const std::vector<std::string>&) override {}
  int32_t DoGetEnterpriseInfo(const std::string&) override { return 0; }
  void DoGetDepartments(const std::string&, const std::string&) override {}
  void DoGetEmployees(const std::string&, const std::string&) override {}
  void DoRefreshPresByDepartments(const std::vector<std::string>&) override {}
  void DoRefreshPresByUsers(const std::vector<std::string>&) override {}
  void SetBroadcastMessageCallback(const AsynCallback&) override {}
  std::string GetEnterpriseString202() override { return {}; }
  std::string GetOwnDomain() override { return {}; }
  uint32_t GetEnterpriseFlagsHigh() override { return 0; }
  int32_t GetAdminType() override { return 0; }
  bool IsEnterpriseFlagLowOne() override { return false; }
  uint32_t GetEnterpriseUpdateMark() override { return 0; }
  void GetEnterpriseFields302(std::string&, uint32_t&) override {}
  void GetAllDepartmentChildren(std::map<std::string, std::vector<std::string>>&) override {}
  std::string GetDepartmentString105(const std::string&) override { return {}; }
  std::string GetDepartmentString107(const std::string&) override { return {}; }
  bool IsDepartmentNotFlagged(const std::string&) override { return false; }
  void GetAllEmployees(std::vector<std::string>&) override {}
  std::string GetTopDepartmentOfUser(const std::string&) override { return {}; }
  std::string GetFullDepartmentPath(const std::string&) override { return {}; }
  uint32_t GetEmployeeField21(const std::string&) override { return 0; }
  bool IsEmployeeNotFlagged(const std::string&) override { return false; }
};

// Favourite departments: |ids| in list order; "AddFd <id>", "RemoveFd <id>".
class FakeFdListService : public IFdListService {
 public:
  // Listed in scripted order. AddFd and RemoveFd only log, so GetAllFd and IsFd keep returning the
  // scripted ids.
  std::vector<std::string> ids;
  std::vector<std::string> calls;

  void AddFd(const std::string& id) override { calls.push_back("AddFd " + id); }
  void RemoveFd(const std::string& id) override { calls.push_back("RemoveFd " + id); }
  void GetAllFd(std::list<std::string>& out) override { out.insert(out.end(), ids.begin(), ids.end()); }
  bool IsFd(const std::string& id) override {
    // Linear search of |ids|; duplicates in it do not change the answer.
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // These log nothing, unlike AddFd and RemoveFd.
  void DoAddFd(const std::string&) override {}
  void DoRemoveFd(const std::string&) override {}
};

}  // namespace zem_test

#endif  // UI_TESTING_FAKE_DIRECTORY_SERVICES_H_
