// Test stand-ins for the directory seams the windows' helpers forward to:
// the team service (TeamAccess), the own contacts and groups
// (ContactAccess) and the company directory (DirectoryAccess). Each reads
// plain maps the test fills, in the same records as the scripted services
// of fake_directory_services.h, and answers as the core's seam over those
// services does (defaults for what it does not hold; access_fakes_unittest.cc
// checks it). Changes are written to |calls| as one line ("kick T1 bob") and
// not applied, as the services only post them to the server (clearing a
// team, which the service does in the own store, is applied). Each
// fake installs itself while it lives and restores the core's on
// destruction.
//
// Threads: the test's (GUI) thread only.
#ifndef UI_TESTING_ACCESS_FAKES_H_
#define UI_TESTING_ACCESS_FAKES_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/bridge/contact_access.h"
#include "ui/bridge/directory_access.h"
#include "ui/bridge/team_access.h"
#include "ui/testing/fake_directory_services.h"

namespace zem_test {

// |available| false answers as without the team service, |has_user_services|
// false as without the user-information or presence service (member()
// answers nullopt), |has_core| false as before login.
class FakeTeamAccess : public TeamAccess {
 public:
  using Team = FakeTeamService::Team;
  using Member = FakeTeamService::Member;

  FakeTeamAccess() { TeamAccess::setCurrent(this); }
  ~FakeTeamAccess() override { TeamAccess::setCurrent(nullptr); }

  std::map<std::string, Team> teams;  // the own valid teams, in key order
  std::map<std::string, int64_t> portraits;    // user id -> portrait; absent 0
  std::map<std::string, uint32_t> presences;   // user id -> presence; absent 0
  bool has_core = true;
  bool is_available = true;
  bool has_user_services = true;
  bool bridges_installed = false;
  std::vector<std::string> calls;

  bool hasCore() override { return has_core; }
  bool available() override { return is_available; }

  std::vector<std::string> validTeamIds() override {
    std::vector<std::string> ids;
    if (!is_available) return ids;
    for (const auto& [id, team] : teams) ids.push_back(id);
    return ids;
  }
  bool isMember(const std::string& user, const std::string& id) override {
    return FindMember(user, id) != nullptr;
  }
  bool exists(const std::string& id) override { return FindTeam(id) != nullptr; }
  std::string name(const std::string& id) override { return OfTeam(id, &Team::name); }
  std::string description(const std::string& id) override {
    return OfTeam(id, &Team::description);
  }
  std::string board(const std::string& id) override { return OfTeam(id, &Team::board); }
  std::string owner(const std::string& id) override { return OfTeam(id, &Team::owner); }
  std::vector<std::string> members(const std::string& id) override {
    std::vector<std::string> ids;
    if (const Team* team = FindTeam(id))
      for (const auto& [user, member] : team->members) ids.push_back(user);
    return ids;
  }
  uint32_t memberLimit(const std::string& id) override { return OfTeam(id, &Team::member_limit); }
  uint32_t msgMode(const std::string& id) override { return OfTeam(id, &Team::msg_mode); }
  uint32_t authType(const std::string& id) override {
    const Team* team = FindTeam(id);
    return team ? team->auth_type : kTeamNoRow;
  }
  uint32_t role(const std::string& user, const std::string& id) override {
    const Member* m = FindMember(user, id);
    return m ? m->role : kTeamNoRow;
  }
  std::string displayName(const std::string& user, const std::string& id) override {
    return OfMember(user, id, &Member::display_name);
  }
  bool canSay(const std::string& user, const std::string& id) override {
    return OfMember(user, id, &Member::can_say);
  }
  bool isBlockedByMe(const std::string& user, const std::string& id) override {
    return OfMember(user, id, &Member::blocked_by_me);
  }
  std::optional<TeamMemberRecord> member(const std::string& user, const std::string& id) override {
    if (!is_available || !has_user_services) return std::nullopt;
    TeamMemberRecord record;
    record.portrait = Lookup(portraits, user);
    record.presence = Lookup(presences, user);
    record.role = kTeamNoRow;
    if (const Member* m = FindMember(user, id)) {
      record.display_name = m->display_name;
      record.gender = m->gender;
      record.role = m->role;
      record.blocked_by_me = m->blocked_by_me;
      record.blocked_in_team = m->blocked_in_team;
    }
    return record;
  }
  std::optional<TeamCardRecord> card(const std::string& user, const std::string& id) override {
    if (!is_available) return std::nullopt;
    TeamCardRecord card;
    if (const Member* m = FindMember(user, id)) {
      card = {m->card_name, m->card_telephone, m->card_email, m->card_address, m->card_memo,
              m->card_gender};
    }
    return card;
  }
  std::string requestMessage(const std::string& user, const std::string& id) override {
    return OfMember(user, id, &Member::request_message);
  }
  std::string inviteMessage(const std::string& user, const std::string& id) override {
    return OfMember(user, id, &Member::invite_message);
  }

  bool installBridges() override {
    bridges_installed = is_available;
    return is_available;
  }
  // The service drops the team's rows from the own store at once.
  void clearTeam(const std::string& id) override {
    Call("clearTeam " + id);
    if (is_available) teams.erase(id);
  }
  void setOwnMsgMode(const std::string& id, int mode) override {
    if (has_core) Call("setOwnMsgMode " + id + " " + std::to_string(mode));
  }
  void leave(const std::string& id) override {
    if (has_core) Call("leave " + id);
  }
  void blockByMe(const std::string& user, const std::string& id, bool block,
                 bool announce) override {
    Call("blockByMe " + id + " " + user + (block ? " 1" : " 0") + (announce ? " announce" : ""));
  }
  void blockInTeam(const std::string& user, const std::string& id, bool block) override {
    Call("blockInTeam " + id + " " + user + (block ? " 1" : " 0"));
  }
  void kick(const std::string& user, const std::string& id) override {
    Call("kick " + id + " " + user);
  }
  void addAdmin(const std::string& user, const std::string& id) override {
    Call("addAdmin " + id + " " + user);
  }
  void delAdmin(const std::string& user, const std::string& id) override {
    Call("delAdmin " + id + " " + user);
  }
  void acceptInvite(const std::string& id) override { Call("acceptInvite " + id); }
  void refuseInvite(const std::string& id) override { Call("refuseInvite " + id); }
  void acceptRequest(const std::string& id, const std::string& user) override {
    Call("acceptRequest " + id + " " + user);
  }
  void refuseRequest(const std::string& id, const std::string& user,
                     const std::string& reason) override {
    Call("refuseRequest " + id + " " + user + " " + reason);
  }

 private:
  template <typename T>
  static T Lookup(const std::map<std::string, T>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? T{} : it->second;
  }
  const Team* FindTeam(const std::string& id) const {
    if (!is_available) return nullptr;
    auto it = teams.find(id);
    return it == teams.end() ? nullptr : &it->second;
  }
  const Member* FindMember(const std::string& user, const std::string& id) const {
    const Team* team = FindTeam(id);
    if (!team) return nullptr;
    auto it = team->members.find(user);
    return it == team->members.end() ? nullptr : &it->second;
  }
  template <typename T>
  T OfTeam(const std::string& id, T Team::*field) const {
    const Team* team = FindTeam(id);
    return team ? team->*field : T{};
  }
  template <typename T>
  T OfMember(const std::string& user, const std::string& id, T Member::*field) const {
    const Member* m = FindMember(user, id);
    return m ? m->*field : T{};
  }
  void Call(const std::string& line) {
    if (is_available) calls.push_back(line);
  }
};

// |has_contacts| false answers as without the contact-list service,
// |has_groups| false as without the group service, |has_user_services|
// false as without the user-information, presence or signature service
// (contact() answers nullopt).
class FakeContactAccess : public ContactAccess {
 public:
  FakeContactAccess() { ContactAccess::setCurrent(this); }
  ~FakeContactAccess() override { ContactAccess::setCurrent(nullptr); }

  // Contact id -> its group ids, in stored order.
  std::map<std::string, std::vector<std::string>> groups;
  // Custom group id -> stored name (the default group has no row).
  std::map<std::string, std::string> group_names;
  // Anyone's row; absent: shown by the user id, nothing else.
  std::map<std::string, ContactRecord> people;
  bool has_contacts = true;
  bool has_groups = true;
  bool has_user_services = true;
  std::vector<std::string> calls;

  std::optional<ContactRecord> contact(const std::string& id) override {
    if (!has_contacts || !has_user_services) return std::nullopt;
    auto it = people.find(id);
    return it != people.end() ? it->second : ContactRecord{id, "", 0, 0};
  }
  std::optional<std::vector<std::string>> groupIdsOf(const std::string& id) override {
    if (!has_contacts) return std::nullopt;
    auto it = groups.find(id);
    return it == groups.end() ? std::vector<std::string>() : it->second;
  }
  std::optional<std::vector<std::string>> allUserIds() override {
    if (!has_contacts) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& [id, ids_of] : groups) ids.push_back(id);
    return ids;
  }
  bool hasGroups() override { return has_groups; }
  std::string groupName(const std::string& group_id) override {
    auto it = group_names.find(group_id);
    return !has_groups || it == group_names.end() ? std::string() : it->second;
  }
  // By stored name, byte-wise; the default group under its empty name first.
  std::optional<std::vector<std::string>> allGroupIds() override {
    if (!has_groups) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> rows{{"", kContactDefaultGroupId}};
    for (const auto& [id, name] : group_names) rows.emplace_back(name, id);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.second);
    return ids;
  }

  void addContact(const std::string& user_id, const std::string& group_id) override {
    ContactCall("addContact " + user_id + " " + group_id);
  }
  void copyToGroup(const std::string& user_id, const std::string& group_id) override {
    ContactCall("copyToGroup " + user_id + " " + group_id);
  }
  void moveToGroup(const std::string& user_id, const std::string& from_group,
                   const std::string& to_group) override {
    ContactCall("moveToGroup " + user_id + " " + from_group + " " + to_group);
  }
  void setGroups(const std::string& user_id, const std::string& group_ids) override {
    ContactCall("setGroups " + user_id + " " + group_ids);
  }
  void deleteFromGroup(const std::string& user_id, const std::string& group_id) override {
    ContactCall("deleteFromGroup " + user_id + " " + group_id);
  }
  void setMemo(const std::string& user_id, const std::string& memo) override {
    ContactCall("setMemo " + user_id + " " + memo);
  }
  void deleteGroup(const std::string& group_id) override {
    GroupCall("deleteGroup " + group_id);
  }
  void renameGroup(const std::string& group_id, const std::string& name) override {
    GroupCall("renameGroup " + group_id + " " + name);
  }
  void addGroup(const std::string& name) override { GroupCall("addGroup " + name); }

 private:
  void ContactCall(const std::string& line) {
    if (has_contacts) calls.push_back(line);
  }
  void GroupCall(const std::string& line) {
    if (has_groups) calls.push_back(line);
  }
};

// The directory as FakeEnterpriseService holds it (AddDepartment,
// AddEmployee; its rank-read counters count these reads too), the favourite
// departments in order, and the portrait and presence of employees.
// |available| false answers as without the enterprise service,
// |has_presence| false as without the presence service, |has_user_info|
// false as without the user-information or contact-list service,
// |has_favourites| and |has_timetag| false as without services 402 and 11.
class FakeDirectoryAccess : public DirectoryAccess {
 public:
  FakeDirectoryAccess() { DirectoryAccess::setCurrent(this); }
  ~FakeDirectoryAccess() override { DirectoryAccess::setCurrent(nullptr); }

  FakeEnterpriseService enterprise;
  std::vector<std::string> favourites;
  std::map<std::string, int64_t> portraits;   // absent 0
  std::map<std::string, uint32_t> presences;  // absent 0
  bool is_available = true;
  bool has_presence = true;
  bool has_user_info = true;
  bool has_favourites = true;
  bool has_timetag = true;
  std::vector<std::string> calls;

  bool available() override { return is_available; }
  bool hasEmployeeServices() override { return is_available && has_presence && has_user_info; }
  std::optional<EmployeeRecord> employee(const std::string& id) override {
    if (!hasEmployeeServices()) return std::nullopt;
    return EmployeeRecord{enterprise.GetEmployeeName(id), Lookup(portraits, id),
                          Lookup(presences, id)};
  }
  std::optional<EmployeeKey> employeeKey(const std::string& id) override {
    if (!is_available || !has_presence) return std::nullopt;
    return EmployeeKey{Lookup(presences, id), enterprise.GetEmployeeRank(id)};
  }
  std::string departmentName(const std::string& id) override {
    return is_available ? enterprise.GetDepartmentName(id) : std::string();
  }
  std::vector<std::string> departmentEmployees(const std::string& id) override {
    std::vector<std::string> ids;
    if (is_available) enterprise.GetDepartmentEmployees(id, ids, false);
    return ids;
  }
  std::vector<std::string> subDepartments(const std::string& id) override {
    std::vector<std::string> ids;
    if (is_available) enterprise.GetSubDepartments(id, ids);
    return ids;
  }
  std::vector<std::string> rootDepartments() override {
    std::vector<std::string> ids;
    if (is_available) enterprise.GetRootDepartments(ids, true);
    return ids;
  }
  std::string departmentOfUser(const std::string& id) override {
    return is_available ? enterprise.GetDepartmentIdOfUser(id) : std::string();
  }
  std::string parentDepartment(const std::string& id) override {
    return is_available ? enterprise.GetParentDepartmentId(id) : std::string();
  }
  uint32_t departmentRank(const std::string& id) override {
    return is_available ? enterprise.GetDepartmentRank(id) : 0;
  }
  uint32_t employeeRank(const std::string& id) override {
    return is_available ? enterprise.GetEmployeeRank(id) : 0;
  }

  std::vector<std::string> favouriteDepartments() override {
    return has_favourites ? favourites : std::vector<std::string>();
  }
  bool isFavourite(const std::string& id) override {
    return has_favourites &&
           std::find(favourites.begin(), favourites.end(), id) != favourites.end();
  }
  void addFavourite(const std::string& id) override {
    if (has_favourites) calls.push_back("addFavourite " + id);
  }
  void removeFavourite(const std::string& id) override {
    if (has_favourites) calls.push_back("removeFavourite " + id);
  }
  bool syncDirectory() override {
    if (!is_available || !has_timetag) return false;
    calls.push_back("syncDirectory " + enterprise.enterprise_id);
    return true;
  }

 private:
  template <typename T>
  static T Lookup(const std::map<std::string, T>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? T{} : it->second;
  }
};

}  // namespace zem_test

#endif  // UI_TESTING_ACCESS_FAKES_H_
