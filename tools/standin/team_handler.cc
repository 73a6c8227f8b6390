/*
 * Holds teams in memory, each a property row plus a map from user to member row, and serves the
 * link server's team service from them. Membership comes from two tags of a member row: a row
 * counts only while its valid tag is nonzero and its role is owner, admin or member. Invited
 * users, requesters and departed users therefore share the map without counting.
 * InstallTeamHandlers stores the server in the book, which Invite and Dismiss need before they can
 * push. The mutating handlers check and change a team under the book's mutex, answer, and queue
 * pushes to the affected users for after that answer.
 */
#include "tools/standin/team_handler.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "tools/standin/company_data.h"
#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// Team rows.
constexpr uint32_t kTeamOwner = 0x3C0004;
constexpr uint32_t kTeamAuth = 0x3C0010;
constexpr uint32_t kValid = 0x3C0079;  // both rows
// Member rows.
constexpr uint32_t kRole = 0x3C006C;
constexpr uint32_t kMuted = 0x3C006E;
constexpr uint32_t kInviter = 0x3C006F;
constexpr uint32_t kRequestText = 0x3C0071;
constexpr uint32_t kInviteText = 0x3C0074;

// Roles are ordered so that a smaller number ranks higher. Every value from kRoleInvited up is a
// pending row that never counts; Kick and the manager checks compare roles as numbers.
constexpr uint32_t kRoleOwner = 0;
constexpr uint32_t kRoleAdmin = 1;
constexpr uint32_t kRoleMember = 2;
constexpr uint32_t kRoleInvited = 3;
constexpr uint32_t kRoleRequester = 4;
// Role returns this when the team or the user is not in the book.
constexpr uint32_t kNoRole = 0xFFFFFFFF;

constexpr uint16_t kResultNoAccess = 803;
constexpr uint16_t kResultTeamFull = 806;
constexpr uint16_t kResultMarkupRefused = 1100;
constexpr uint16_t kResultTextTooLong = 1101;
// Join answers kResultTeamFull once this many counting members exist.
constexpr uint32_t kMemberLimit = 1000;
// Join measures this limit in bytes of the message string.
constexpr size_t kMaxRequestText = 200;

enum : uint16_t {
  kCmdDismissed = 2, kCmdUpdateInfo = 3, kCmdGetInfo = 4, kCmdGetConf = 5,
  kCmdTeamList = 10, kCmdUserList = 11, kCmdInvitation = 12, kCmdAcceptInvite = 13,
  kCmdRefuseInvite = 14, kCmdJoin = 15, kCmdAcceptRequest = 16, kCmdRefuseRequest = 17,
  kCmdKick = 18, kCmdLeave = 19, kCmdUpdateUser = 20, kCmdUserInfo = 21, kCmdMultiUserInfo = 22,
  kCmdRequesters = 23, kCmdAllLeave = 24, kCmdSingleLeave = 25, kCmdSyncLists = 26,
  kCmdUserPres = 27, kCmdSay = 50, kCmdSayAck = 51, kCmdSayFailed = 52,
};

// Parses the tag's text as base 10 with strtoul and casts it to 32 bits. Text without leading
// digits gives 0, and a missing tag gives |absent|. For example, "2" under kRole yields 2, and a
// row without kRole yields the default.
uint32_t Number(const Property& p, uint32_t tag, uint32_t absent = 0) {
  const std::string* v = FindTag(p, tag);
  return v ? static_cast<uint32_t>(std::strtoul(v->c_str(), nullptr, 10)) : absent;
}

// A member row without a role tag is treated as an ordinary member, so rows without kRole still
// count.
uint32_t RoleOf(const Property& row) { return Number(row, kRole, kRoleMember); }
// Role 2 with valid 0 is someone who left or was kicked and does not count. Role 3 with valid 1
// does not count either.
bool Counts(const Property& row) { return Number(row, kValid) != 0 && RoleOf(row) < kRoleInvited; }

// |key| carries the acting user, or stays empty for the dismissal and list-sync pushes.
Frame TeamFrame(uint16_t command, const std::string& key, std::string body) {
  Frame f;
  f.service = kServiceTeam;
  f.command = command;
  f.key = key;
  f.body = std::move(body);
  return f;
}

// varstr team; u32 number; varstr user.
std::string UserEvent(const std::string& team_id, uint32_t number, const std::string& user) {
  std::string body;
  Writer w(&body);
  w.VarStr(team_id);
  w.U32(number);
  w.VarStr(user);
  return body;
}

void PushTo(LinkServer* server, const std::vector<std::string>& users, const Frame& frame,
            bool numbered = true) {
  for (const std::string& user : users) server->Push(user, frame, numbered);
}

// Pushes |frame| to |users| once the answer to |call| has gone out, so that
// a client sees the answer to its request before the pushes it caused.
void PushAfterReply(LinkCall& call, std::vector<std::string> users, Frame frame,
                    bool numbered = true) {
  // The user list and frame are moved into the callback, because it runs after this function and
  // the caller's locals are gone.
  LinkServer* server = &call.server();
  call.AfterReply([server, users = std::move(users), frame = std::move(frame), numbered] {
    PushTo(server, users, frame, numbered);
  });
}

}  // namespace

// A team row without an owner tag passes an empty owner, which AddTeam treats as having no owner.
void TeamBook::Load(const CompanyData& data) {
  for (const DataRow& row : data.Rows(kCatTeams, "")) {
    const std::string* owner = FindTag(row.fields, kTeamOwner);
    AddTeam(row.key, row.fields, owner ? *owner : "", row.list);
  }
}

void TeamBook::AddTeam(const std::string& team_id, const Property& row, const std::string& owner,
                       const std::vector<std::string>& members) {
  std::lock_guard<std::mutex> lock(mutex_);
  Team team;
  team.row = row;
  // Loaded teams are always marked valid, whatever the source row held.
  SetTag(&team.row, kValid, "1");
  if (!owner.empty()) SetTag(&team.row, kTeamOwner, owner);
  for (const std::string& user : members) {
    Property m;
    // Each listed user gets a counting row: role 0 for the owner, member for everyone else.
    SetTag(&m, kRole, std::to_string(user == owner ? kRoleOwner : kRoleMember));
    SetTag(&m, kValid, "1");
    team.members[user] = m;
  }
  // An owner missing from the list is still added as a counting member.
  if (!owner.empty() && !team.members.count(owner)) {
    Property m;
    SetTag(&m, kRole, "0");
    SetTag(&m, kValid, "1");
    team.members[owner] = m;
  }
  // Assignment replaces any team already stored under this id, dropping its old member rows.
  teams_[team_id] = std::move(team);
}

// Returns a copy of the whole member map, pending and departed rows included, or an empty map for
// an unknown team. Dismissed teams are not filtered out.
std::map<std::string, Property> TeamBook::Members(const std::string& team_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = teams_.find(team_id);
  return it == teams_.end() ? std::map<std::string, Property>() : it->second.members;
}

// Gives the stored role even for rows that no longer count; for example, a kicked admin still
// reads 1.
uint32_t TeamBook::Role(const std::string& team_id, const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = teams_.find(team_id);
  if (it == teams_.end()) return kNoRole;
  auto m = it->second.members.find(user);
  return m == it->second.members.end() ? kNoRole : RoleOf(m->second);
}

namespace {

// The members of |team| (rows that count), optionally without |except|.
template <typename Team>
std::vector<std::string> MemberIds(const Team& team, const std::string& except = "") {
  std::vector<std::string> out;
  for (const auto& [user, row] : team.members)
    if (Counts(row) && user != except) out.push_back(user);
  return out;
}

// Counting owners and admins, the users Join tells about a request that needs approval.
template <typename Team>
std::vector<std::string> ManagerIds(const Team& team) {
  std::vector<std::string> out;
  for (const auto& [user, row] : team.members)
    if (Counts(row) && RoleOf(row) <= kRoleAdmin) out.push_back(user);
  return out;
}

// The member map of a list: members and those gone (0x3C0079 = 0), not the
// pending rows.
template <typename Team>
MapProperty ListRows(const Team& team) {
  MapProperty rows;
  // Rows with valid 0 pass this filter, so clients see who is gone. Only invited and requesting
  // rows are left out.
  for (const auto& [user, row] : team.members)
    if (RoleOf(row) < kRoleInvited) rows.push_back({user, row});
  return rows;
}

}  // namespace

// Writes |user|'s row as a pending invitation, replacing any stale row left by someone who
// departed or was refused. It then pushes kCmdInvitation to the counting members and the invitee.
// A user who already counts is refused.
bool TeamBook::Invite(const std::string& team_id, const std::string& inviter,
                      const std::string& user, const std::string& message) {
  std::vector<std::string> members;
  LinkServer* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = teams_.find(team_id);
    if (it == teams_.end() || it->second.dismissed) return false;
    Team& team = it->second;
    auto m = team.members.find(user);
    if (m != team.members.end() && Counts(m->second)) return false;
    Property row;
    SetTag(&row, kRole, std::to_string(kRoleInvited));
    SetTag(&row, kInviter, inviter);
    SetTag(&row, kInviteText, message);
    SetTag(&row, kValid, "0");
    team.members[user] = row;
    // Bumping list_tag makes the next SyncLists resend this team's list.
    ++team.list_tag;
    members = MemberIds(team);
    // The server pointer is read under the same mutex that InstallTeamHandlers uses to set it.
    server = server_;
  }
  // Without an installed server nothing is pushed and false is returned; the invitation row
  // written above stays in the book.
  if (!server) return false;
  // Body: team id, a zero, a property bag holding the invitation text, then a count of 1 and the
  // invitee.
  std::string body;
  Writer w(&body);
  w.VarStr(team_id);
  w.U32(0);
  Property bag;
  SetTag(&bag, kInviteText, message);
  WriteProperty(&w, bag);
  w.U32(1);
  w.VarStr(user);
  // The invitee is appended by hand, since their row does not count yet and so was not among the
  // members.
  members.push_back(user);
  PushTo(server, members, TeamFrame(kCmdInvitation, inviter, body));
  SLOG(kStandinDetail, "team: %s invites %s to %s", inviter.c_str(), user.c_str(),
       team_id.c_str());
  return true;
}

// Marks the team dismissed and its row invalid. From then on with_team answers not found for it,
// and the members get one unnumbered push.
bool TeamBook::Dismiss(const std::string& team_id) {
  std::vector<std::string> members;
  LinkServer* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = teams_.find(team_id);
    if (it == teams_.end() || it->second.dismissed) return false;
    it->second.dismissed = true;
    SetTag(&it->second.row, kValid, "0");
    // info_tag_ is shared by all teams, so any dismissal or info update moves the tag that
    // TeamList and GetInfo report.
    ++info_tag_;
    // MemberIds reads only member rows, so the members still count here although the team is
    // dismissed.
    members = MemberIds(it->second);
    server = server_;
  }
  if (!server) return false;
  std::string body;
  Writer(&body).VarStr(team_id);
  PushTo(server, members, TeamFrame(kCmdDismissed, "", body), false);
  SLOG(kStandinDetail, "team: %s dismissed", team_id.c_str());
  return true;
}

// Every handler captures |book| as a raw pointer, so the book must outlive the server's handlers.
void InstallTeamHandlers(LinkServer* server, TeamBook* book) {
  {
    std::lock_guard<std::mutex> lock(book->mutex_);
    book->server_ = server;
  }
  using Team = TeamBook::Team;
  // Runs |fn| with the team under the book's lock; 404 when unknown (or
  // dismissed). |fn| answers or leaves the answer to the caller.
  auto with_team = [book](LinkCall& call, const std::string& team_id,
                          const std::function<void(Team&)>& fn) {
    // The lock is held while |fn| runs. Because std::mutex is not recursive, |fn| must not call
    // book methods that lock it; handlers collect their pushes inside and send them afterwards.
    std::lock_guard<std::mutex> lock(book->mutex_);
    auto it = book->teams_.find(team_id);
    if (it == book->teams_.end() || it->second.dismissed) return call.Reply(kResultNotFound);
    fn(it->second);
  };

  // Answers this fixed bag whatever the request body holds.
  server->Handle(kServiceTeam, kCmdGetConf, [](LinkCall& call) {
    Property answer = {{1, "200"}, {2, "500"}, {3, "1000"}};
    std::string body;
    Writer w(&body);
    WriteProperty(&w, answer);
    call.Reply(kResultOk, body);
  });

  // Lists the teams where the asking user has a counting row, together with the book-wide info
  // tag. The tag in the request is read but does not change the answer.
  server->Handle(kServiceTeam, kCmdTeamList, [book](LinkCall& call) {
    Reader r(call.request().body);
    std::string user;
    uint32_t tag = 0;
    if (!r.VarStr(&user) || !r.U32(&tag) || r.left() != 0) return call.Reply(kResultBadRequest);
    // A client may list only its own teams.
    if (user != call.user()) return call.Reply(kResultForbidden);
    MapProperty teams;
    uint32_t now = 0;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      now = book->info_tag_;
      for (const auto& [team_id, team] : book->teams_) {
        auto m = team.members.find(user);
        if (m != team.members.end() && Counts(m->second)) teams.push_back({team_id, team.row});
      }
    }
    std::string body;
    Writer w(&body);
    w.VarStr(user);
    w.U32(now);
    WriteMapProperty(&w, teams);
    call.Reply(kResultOk, body);
  });

  // When the body parses, this handler answers only through pushes on the caller's connection, one
  // per team whose list changed; it sends no direct reply.
  server->Handle(kServiceTeam, kCmdSyncLists, [book](LinkCall& call) {
    Reader r(call.request().body);
    uint32_t count = 0;
    // Allows at most one entry per 6 remaining bytes and refuses larger counts before looping. For
    // example, with 12 bytes left a count of 3 is refused.
    if (!r.U32(&count) || count > r.left() / 6) return call.Reply(kResultBadRequest);
    std::vector<std::string> bodies;
    for (uint32_t i = 0; i < count; ++i) {
      std::string team_id;
      uint32_t tag = 0;
      // A malformed entry refuses the whole request. Nothing has been pushed yet, because pushes
      // wait until the loop ends.
      if (!r.VarStr(&team_id) || !r.U32(&tag)) return call.Reply(kResultBadRequest);
      // The lock covers a single entry and is released at the end of each iteration.
      std::lock_guard<std::mutex> lock(book->mutex_);
      auto it = book->teams_.find(team_id);
      // Unknown or dismissed teams, and teams where the caller does not count, are skipped instead
      // of refused.
      if (it == book->teams_.end() || it->second.dismissed) continue;
      auto m = it->second.members.find(call.user());
      if (m == it->second.members.end() || !Counts(m->second)) continue;
      // Tag 0 always forces a full list; a matching tag means the client already has the current
      // one.
      if (tag != 0 && tag == it->second.list_tag) continue;
      std::string body;
      Writer w(&body);
      w.VarStr(team_id);
      w.U32(it->second.list_tag);
      WriteMapProperty(&w, ListRows(it->second));
      bodies.push_back(std::move(body));
    }
    for (std::string& body : bodies)
      call.server().PushToConnection(call.connection(),
                                     TeamFrame(kCmdSyncLists, "", std::move(body)));
  });

  // These commands are accepted and get no answer.
  for (uint16_t command : {kCmdUserPres, kCmdSingleLeave, kCmdSayAck})
    server->Handle(kServiceTeam, command, [](LinkCall&) {});
  // Answers ok without touching any team.
  server->Handle(kServiceTeam, kCmdAllLeave, [](LinkCall& call) { call.Reply(kResultOk); });

  server->Handle(kServiceTeam, kCmdGetInfo, [with_team, book](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id;
    if (!r.VarStr(&team_id) || r.left() != 0) return call.Reply(kResultBadRequest);
    with_team(call, team_id, [&](Team& team) {
      std::string body;
      Writer w(&body);
      w.VarStr(team_id);
      // The tag sent is the book-wide one, not a per-team tag.
      w.U32(book->info_tag_);
      WriteProperty(&w, team.row);
      call.Reply(kResultOk, body);
    });
  });

  // The answer does not depend on the tag the client sent.
  server->Handle(kServiceTeam, kCmdUserList, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id;
    uint32_t tag = 0;
    if (!r.VarStr(&team_id) || !r.U32(&tag) || r.left() != 0) return call.Reply(kResultBadRequest);
    with_team(call, team_id, [&](Team& team) {
      std::string body;
      Writer w(&body);
      w.VarStr(team_id);
      w.U32(team.list_tag);
      WriteMapProperty(&w, ListRows(team));
      call.Reply(kResultOk, body);
    });
  });

  server->Handle(kServiceTeam, kCmdUserInfo, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id, user;
    if (!r.VarStr(&team_id) || !r.VarStr(&user) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    with_team(call, team_id, [&](Team& team) {
      auto m = team.members.find(user);
      std::string body;
      Writer w(&body);
      w.VarStr(team_id);
      w.U32(team.list_tag);
      // A user without a row gets an empty bag instead of an error, and the user id is echoed
      // after it.
      WriteProperty(&w, m == team.members.end() ? Property() : m->second);
      w.VarStr(user);
      call.Reply(kResultOk, body);
    });
  });

  server->Handle(kServiceTeam, kCmdMultiUserInfo, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id;
    uint32_t count = 0;
    // Allows at most one user per 2 remaining bytes; for example, with 9 bytes left a count of 5
    // is refused.
    if (!r.VarStr(&team_id) || !r.U32(&count) || count > r.left() / 2)
      return call.Reply(kResultBadRequest);
    std::vector<std::string> users(count);
    for (std::string& user : users)
      if (!r.VarStr(&user)) return call.Reply(kResultBadRequest);
    with_team(call, team_id, [&](Team& team) {
      MapProperty rows;
      for (const std::string& user : users) {
        auto m = team.members.find(user);
        // Users without a row are left out, so the answer can hold fewer rows than were asked for.
        // Pending rows are included.
        if (m != team.members.end()) rows.push_back({user, m->second});
      }
      std::string body;
      Writer w(&body);
      w.VarStr(team_id);
      w.U32(team.list_tag);
      WriteMapProperty(&w, rows);
      call.Reply(kResultOk, body);
    });
  });

  // Requesters are rows whose role is kRoleRequester, whatever their valid tag says. They are
  // listed in member-map order.
  server->Handle(kServiceTeam, kCmdRequesters, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id;
    if (!r.VarStr(&team_id) || r.left() != 0) return call.Reply(kResultBadRequest);
    with_team(call, team_id, [&](Team& team) {
      std::vector<std::string> requesters;
      for (const auto& [user, row] : team.members)
        if (RoleOf(row) == kRoleRequester) requesters.push_back(user);
      std::string body;
      Writer w(&body);
      w.U32(static_cast<uint32_t>(requesters.size()));
      for (const std::string& user : requesters) w.VarStr(user);
      call.Reply(kResultOk, body);
    });
  });

  server->Handle(kServiceTeam, kCmdUpdateInfo, [with_team, book](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id;
    Property changes;
    if (!r.VarStr(&team_id) || !ReadProperty(&r, &changes) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    std::vector<std::string> members;
    uint32_t tag = 0;
    with_team(call, team_id, [&](Team& team) {
      auto m = team.members.find(call.user());
      // Only a counting owner or admin may edit the team row.
      if (m == team.members.end() || !Counts(m->second) || RoleOf(m->second) > kRoleAdmin)
        return call.Reply(kResultNoAccess);
      // The valid and owner tags are never taken from the client. Every other tag in |changes| is
      // copied into the team row.
      for (const auto& [field, value] : changes)
        if (field != kValid && field != kTeamOwner) SetTag(&team.row, field, value);
      tag = ++book->info_tag_;
      members = MemberIds(team);
      call.Reply(kResultOk);
    });
    // reply_code shows whether the callback answered ok. Any refusal, including not found, ends
    // here without a push.
    if (call.reply_code() != kResultOk) return;
    std::string body;
    Writer w(&body);
    w.VarStr(team_id);
    w.U32(tag);
    // The pushed bag is |changes| as received, not the resulting team row.
    WriteProperty(&w, changes);
    PushAfterReply(call, members, TeamFrame(kCmdUpdateInfo, call.user(), body));
  });

  server->Handle(kServiceTeam, kCmdUpdateUser, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id, user;
    Property changes;
    if (!r.VarStr(&team_id) || !r.VarStr(&user) || !ReadProperty(&r, &changes) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    std::vector<std::string> members;
    with_team(call, team_id, [&](Team& team) {
      auto me = team.members.find(call.user());
      auto m = team.members.find(user);
      // The target must count; pending and departed rows answer not found.
      if (m == team.members.end() || !Counts(m->second)) return call.Reply(kResultNotFound);
      const bool self = user == call.user();
      const bool manager = me != team.members.end() && Counts(me->second) &&
                           RoleOf(me->second) <= kRoleAdmin;
      const bool owner = manager && RoleOf(me->second) == kRoleOwner;
      const bool touches_role_or_mute = FindTag(changes, kRole) || FindTag(changes, kMuted);
      // A manager may change any counting row. A plain member may change only their own row, and
      // never its role or mute tag.
      if (!(manager || (self && !touches_role_or_mute))) return call.Reply(kResultNoAccess);
      if (const std::string* role = FindTag(changes, kRole)) {
        // Moving ownership needs the owner. The old owner becomes a member and the team row names
        // |user|, and the copy loop below then writes role 0 into |user|'s row.
        if (*role == "0") {
          if (!owner) return call.Reply(kResultNoAccess);
          SetTag(&me->second, kRole, std::to_string(kRoleMember));
          SetTag(&team.row, kTeamOwner, user);
        } else if (RoleOf(m->second) == kRoleOwner) {
          return call.Reply(kResultNoAccess);  // the owner stays owner
        }
      }
      // Role and mute are copied as given once the checks above pass; only valid is protected
      // here.
      for (const auto& [field, value] : changes)
        if (field != kValid) SetTag(&m->second, field, value);
      ++team.list_tag;
      members = MemberIds(team);
      call.Reply(kResultOk);
    });
    if (call.reply_code() != kResultOk) return;
    // The push carries the team, a zero and the changed user, not the row itself.
    PushAfterReply(call, members, TeamFrame(kCmdUpdateUser, call.user(), UserEvent(team_id, 0, user)));
  });

  server->Handle(kServiceTeam, kCmdJoin, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    StrProperty request;
    // The request is the team id as text, followed by a property bag.
    if (!ReadStrProperty(&r, &request) || r.left() != 0) return call.Reply(kResultBadRequest);
    const std::string& team_id = request.text;
    const std::string* text = FindTag(request.property, kRequestText);
    const std::string message = text ? *text : "";
    // A message containing '<' or '[' is refused before the team is looked up, and so is one over
    // kMaxRequestText bytes.
    if (message.find('<') != std::string::npos || message.find('[') != std::string::npos)
      return call.Reply(kResultMarkupRefused);
    if (message.size() > kMaxRequestText) return call.Reply(kResultTextTooLong);
    std::vector<std::string> told;
    uint16_t pushed_command = 0;
    with_team(call, team_id, [&](Team& team) {
      auto m = team.members.find(call.user());
      // A caller who already counts gets ok and no push, because pushed_command stays 0.
      if (m != team.members.end() && Counts(m->second)) return call.Reply(kResultOk);
      // Auth 0 (also when the tag is missing) admits the caller directly, 1 queues a request for
      // the managers, and 2 or more refuses.
      uint32_t auth = Number(team.row, kTeamAuth);
      if (auth >= 2) return call.Reply(kResultNoAccess);
      // Only counting members fill the limit, so pending requests never make a team full.
      if (MemberIds(team).size() >= kMemberLimit) return call.Reply(kResultTeamFull);
      Property row;
      if (auth == 0) {
        SetTag(&row, kRole, std::to_string(kRoleMember));
        SetTag(&row, kValid, "1");
        // This overwrites any earlier row of the caller, such as an old invitation or a departed
        // row.
        team.members[call.user()] = row;
        ++team.list_tag;
        told = MemberIds(team);
        // Direct admission reuses the accept-request command to tell every member that someone
        // joined; the newcomer already counts, so they are told too.
        pushed_command = kCmdAcceptRequest;
      } else {
        SetTag(&row, kRole, std::to_string(kRoleRequester));
        SetTag(&row, kRequestText, message);
        SetTag(&row, kValid, "0");
        team.members[call.user()] = row;
        // A request goes to the counting managers and back to the requester. list_tag stays,
        // because ListRows hides requester rows.
        told = ManagerIds(team);
        told.push_back(call.user());
        pushed_command = kCmdJoin;
      }
      call.Reply(kResultOk);
    });
    // Zero means no push is due: the team was missing, the join was refused, or the caller already
    // counted.
    if (!pushed_command) return;
    std::string body;
    Writer w(&body);
    w.VarStr(team_id);
    // Both pushes put a zero after the team id. Only the request push adds the message bag before
    // the user.
    w.U32(0);
    if (pushed_command == kCmdJoin) {
      Property bag;
      SetTag(&bag, kRequestText, message);
      WriteProperty(&w, bag);
    }
    w.VarStr(call.user());
    PushAfterReply(call, told, TeamFrame(pushed_command, call.user(), body));
    SLOG(kStandinDetail, "team: %s asks to join %s", call.user().c_str(), team_id.c_str());
  });

  // Accepting or refusing a join request (16, 17).
  for (uint16_t command : {kCmdAcceptRequest, kCmdRefuseRequest}) {
    server->Handle(kServiceTeam, command, [with_team, command](LinkCall& call) {
      Reader r(call.request().body);
      std::string team_id, user;
      uint32_t reserved = 0;
      Property reason;
      bool read = r.VarStr(&team_id);
      // Only a refusal carries a reserved number and a reason bag between the team id and the
      // user.
      if (read && command == kCmdRefuseRequest) read = r.U32(&reserved) && ReadProperty(&r, &reason);
      if (!read || !r.VarStr(&user) || r.left() != 0) return call.Reply(kResultBadRequest);
      std::vector<std::string> told;
      uint32_t tag = 0;
      with_team(call, team_id, [&](Team& team) {
        auto me = team.members.find(call.user());
        // Only a counting owner or admin may decide on a request.
        if (me == team.members.end() || !Counts(me->second) || RoleOf(me->second) > kRoleAdmin)
          return call.Reply(kResultNoAccess);
        auto m = team.members.find(user);
        // The target must still be requesting; any other row answers not found.
        if (m == team.members.end() || RoleOf(m->second) != kRoleRequester)
          return call.Reply(kResultNotFound);
        if (command == kCmdAcceptRequest) {
          SetTag(&m->second, kRole, std::to_string(kRoleMember));
          SetTag(&m->second, kValid, "1");
          ++team.list_tag;
          // The deciding manager is left out of the push because their reply carries the same
          // event.
          told = MemberIds(team, call.user());
        } else {
          // A refused requester's row is removed entirely, so they can ask again later.
          team.members.erase(m);
          // A refusal is pushed only to the requester.
          told = {user};
        }
        // Only the refusal body uses this tag, which it leaves unchanged. The acceptance event
        // carries 0.
        tag = team.list_tag;
        Frame reply;
        reply.service = kServiceTeam;
        reply.command = command;
        reply.key = call.user();
        // The reply repeats the body that is pushed below, built the same way.
        reply.body = command == kCmdAcceptRequest ? UserEvent(team_id, 0, user) : std::string();
        if (command == kCmdRefuseRequest) {
          Writer w(&reply.body);
          w.VarStr(team_id);
          w.U32(tag);
          WriteProperty(&w, reason);
          w.VarStr(user);
        }
        call.Reply(reply);
      });
      if (call.reply_code() != kResultOk) return;
      std::string body;
      if (command == kCmdAcceptRequest) {
        body = UserEvent(team_id, 0, user);
      } else {
        Writer w(&body);
        w.VarStr(team_id);
        w.U32(tag);
        WriteProperty(&w, reason);
        w.VarStr(user);
      }
      PushAfterReply(call, told, TeamFrame(command, call.user(), body));
    });
  }

  // Answering an invitation (13 accept, 14 refuse).
  for (uint16_t command : {kCmdAcceptInvite, kCmdRefuseInvite}) {
    server->Handle(kServiceTeam, command, [with_team, command](LinkCall& call) {
      Reader r(call.request().body);
      std::string team_id;
      if (!r.VarStr(&team_id) || r.left() != 0) return call.Reply(kResultBadRequest);
      std::vector<std::string> told;
      uint32_t tag = 0;
      with_team(call, team_id, [&](Team& team) {
        auto m = team.members.find(call.user());
        // The caller must hold a pending invitation. A row in any other role answers not found.
        if (m == team.members.end() || RoleOf(m->second) != kRoleInvited)
          return call.Reply(kResultNotFound);
        if (command == kCmdAcceptInvite) {
          SetTag(&m->second, kRole, std::to_string(kRoleMember));
          SetTag(&m->second, kValid, "1");
        } else {
          // Refusing removes the row, so the user can be invited again.
          team.members.erase(m);
        }
        // Both answers bump list_tag and carry the new value in the reply and in the push.
        tag = ++team.list_tag;
        // Counting members other than the caller are told, even on a refusal.
        told = MemberIds(team, call.user());
        Frame reply = TeamFrame(command, call.user(), UserEvent(team_id, tag, call.user()));
        call.Reply(reply);
      });
      if (call.reply_code() != kResultOk) return;
      PushAfterReply(call, told, TeamFrame(command, call.user(), UserEvent(team_id, tag, call.user())));
      SLOG(kStandinDetail, "team: %s %s the invitation to %s", call.user().c_str(),
           command == kCmdAcceptInvite ? "accepts" : "refuses", team_id.c_str());
    });
  }

  server->Handle(kServiceTeam, kCmdKick, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id, user;
    if (!r.VarStr(&team_id) || !r.VarStr(&user) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    std::vector<std::string> told;
    uint32_t tag = 0;
    with_team(call, team_id, [&](Team& team) {
      auto me = team.members.find(call.user());
      auto m = team.members.find(user);
      // Roles compare as numbers. The owner (0) may kick admins (1) and members (2), an admin may
      // kick members, and equals cannot kick each other.
      if (me == team.members.end() || !Counts(me->second) || m == team.members.end() ||
          !Counts(m->second) || RoleOf(me->second) >= RoleOf(m->second))
        return call.Reply(kResultNoAccess);  // only a higher role kicks
      // The row stays with valid 0, so the kicked user still appears in ListRows and keeps the old
      // role.
      SetTag(&m->second, kValid, "0");
      tag = ++team.list_tag;
      told = MemberIds(team, call.user());
      // The kicked user no longer counts, so they are added by hand to receive the push.
      told.push_back(user);
      call.Reply(TeamFrame(kCmdKick, call.user(), UserEvent(team_id, tag, user)));
    });
    if (call.reply_code() != kResultOk) return;
    PushAfterReply(call, told, TeamFrame(kCmdKick, call.user(), UserEvent(team_id, tag, user)));
  });

  server->Handle(kServiceTeam, kCmdLeave, [with_team](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id, user;
    if (!r.VarStr(&team_id) || !r.VarStr(&user) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    // Only the caller's own departure is accepted.
    if (user != call.user()) return call.Reply(kResultForbidden);
    std::vector<std::string> told;
    uint32_t tag = 0;
    with_team(call, team_id, [&](Team& team) {
      auto m = team.members.find(user);
      if (m == team.members.end() || !Counts(m->second)) return call.Reply(kResultForbidden);
      // The owner is refused here. UpdateUser with role 0 can move ownership to someone else.
      if (RoleOf(m->second) == kRoleOwner) return call.Reply(kResultNoAccess);
      SetTag(&m->second, kValid, "0");
      tag = ++team.list_tag;
      // The leaver no longer counts, so only the remaining members are told.
      told = MemberIds(team);
      call.Reply(kResultOk);
    });
    if (call.reply_code() != kResultOk) return;
    PushAfterReply(call, told, TeamFrame(kCmdLeave, user, UserEvent(team_id, tag, user)));
    SLOG(kStandinDetail, "team: %s leaves %s", user.c_str(), team_id.c_str());
  });

  server->Handle(kServiceTeam, kCmdSay, [book](LinkCall& call) {
    Reader r(call.request().body);
    std::string team_id, sender;
    uint32_t reserved = 0;
    Property message;
    if (!r.VarStr(&team_id) || !r.U32(&reserved) || !ReadProperty(&r, &message) ||
        !r.VarStr(&sender) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    // The sender field must name the caller.
    if (sender != call.user()) return call.Reply(kResultForbidden);
    std::vector<std::string> others;
    bool muted = false;
    {
      // An explicit scope releases the lock before the muted answer or the push is sent.
      std::lock_guard<std::mutex> lock(book->mutex_);
      auto it = book->teams_.find(team_id);
      if (it == book->teams_.end() || it->second.dismissed) return call.Reply(kResultNotFound);
      auto m = it->second.members.find(sender);
      if (m == it->second.members.end() || !Counts(m->second)) return call.Reply(kResultForbidden);
      // Any nonzero mute value stops the message.
      muted = Number(m->second, kMuted) != 0;
      others = MemberIds(it->second, sender);
    }
    // A muted sender gets kCmdSayFailed echoing the message, and no one else receives it.
    if (muted) {
      std::string body;
      Writer w(&body);
      w.VarStr(team_id);
      w.VarStr(sender);
      WriteProperty(&w, message);
      return call.Reply(TeamFrame(kCmdSayFailed, sender, body));
    }
    // A delivered message gets no direct Reply from this handler. The other members get the
    // request body unchanged as an unnumbered push.
    PushAfterReply(call, others, TeamFrame(kCmdSay, sender, call.request().body), false);
    SLOG(kStandinDetail, "team: %s says to %s (%zu other member(s))", sender.c_str(),
         team_id.c_str(), others.size());
  });
}

}  // namespace standin
