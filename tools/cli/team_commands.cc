/*
 * Provides the shell's "teams" and "team" commands. Install makes one shared TeamCommands whose
 * print goes to the shell, starts it, and registers both names with lambdas that hold the shared
 * pointer, keeping the object alive as long as those commands exist. Start registers the
 * user-information and team services when missing and installs two callbacks that print team
 * events and team messages from the core thread. Run dispatches "team" verbs by word and argument
 * count: lookups print at once, search and join print when their callback fires, and the verbs
 * that change state print their "ok" before calling the service, so the events they cause follow
 * it.
 */
#include "tools/cli/team_commands.h"

#include <list>
#include <memory>

#include "base/util/marshall.h"
#include "base/util/string_util.h"
#include "base/util/time.h"
#include "biz/core/vela.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "tools/cli/shell.h"
#include "tools/cli/escape.h"

namespace {

// The front end's default font descriptor of a sent text message.
constexpr char kFont[] = "Helvetica;-13;400;0;0;0;0;0;0";

// Joins the words from index |from| with single spaces: {"say", "T", "a", "b"} from 2 gives "a b";
// a |from| at or past the end gives "".
std::string Join(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

// A text from the network or a file on one output line, controls escaped.
std::string OneLine(const std::string& text) { return zem_cli::EscapeControls(text); }

// Local time as "YYYY-MM-DD hh:mm:ss", each field zero-padded to its width; used as a sent
// message's time field.
std::string NowText() {
  qbase::Time::Exploded e{};
  qbase::Time::Now().LocalExplode(&e);
  return qbase::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", e.year, e.month, e.day_of_month,
                             e.hour, e.minute, e.second);
}

// "" when there is no core object or no logged-in user.
std::string OwnUid() {
  IVela* vela = GetVela();
  const char* user = vela ? vela->GetUser() : nullptr;
  return user ? user : "";
}

// The event line of a command callback ("" for none).
std::string EventLine(const TeamCommandParam& p, ITeamService* team) {
  // Event kinds not listed yield "", which Start's callback drops; texts that come from the
  // service (request and invite messages, the board, team names) are escaped with OneLine, while
  // ids and extra_ are printed as they come.
  const std::string& t = p.team_id_;
  const std::string& u = p.user_id_;
  switch (p.type_) {
    case kTeamCommandUpdated: return "team updated " + (t.empty() ? "-" : t);
    case kTeamCommandKick: return "team kicked " + t + " " + u + " " + p.extra_;
    case kTeamCommandLeave: return "team left " + t + " " + u;
    case kTeamCommandDismiss: return "team dismissed " + t;
    case kTeamCommandUserInfo: return "team member " + t + " " + u;
    case kTeamCommandRequest:
      return "team request " + t + " " + u + " " + OneLine(team->GetTeamRequestMessage(t, u));
    case kTeamCommandInvite:
      // The line shows extra_ where other events show the user, while the invite message is still
      // looked up by user_id_.
      return "team invited " + t + " " + p.extra_ + " " +
             OneLine(team->GetTeamInviteMessage(t, u));
    case kTeamCommandAcceptInvite: return "team joined " + t + " " + u;
    case kTeamCommandAcceptRequest: return "team accepted " + t + " " + u;
    case kTeamCommandRefuseInvite: return "team declined " + t + " " + u;
    case kTeamCommandRefuseRequest: return "team refused " + t + " " + u + " " + p.extra_;
    case kTeamCommandAddAdmin: return "team admin " + t + " " + u;
    case kTeamCommandDelAdmin: return "team admin-removed " + t + " " + u;
    case kTeamCommandOwnerChanged: return "team owner " + t + " " + u;
    case kTeamCommandBan: return "team muted " + t + " " + u;
    case kTeamCommandUnban: return "team unmuted " + t + " " + u;
    case kTeamCommandBoardUpdated: return "team board " + t + " " + OneLine(team->GetTeamBoard(t));
    default: return "";
  }
}

}  // namespace

// "teams" has its own usage; every other name, including unknown ones, gets the "team" usage.
const char* TeamCommands::Usage(const std::string& name) {
  if (name == "teams") return "teams";
  return "team info|members|search TEAM | team say TEAM TEXT... | team accept TEAM [USER] | "
         "team refuse TEAM [USER [REASON...]] | team join TEAM [TEXT...] | team leave TEAM | "
         "team kick TEAM USER | team admin TEAM USER [off]";
}

void TeamCommands::Install(zem_cli::Shell* shell) {
  auto commands =
      std::make_shared<TeamCommands>([shell](const std::string& line) { shell->Print(line); });
  commands->Start();
  for (const char* name : {"teams", "team"}) {
    shell->AddCommand(name, Usage(name), [commands, name](const std::vector<std::string>& args) {
      commands->Run(name, args);
    });
  }
}

ITeamService* TeamCommands::Service() { return GetService<ITeamService>(); }

bool TeamCommands::Start() {
  IVela* vela = GetVela();
  if (!vela) return false;
  // No window registers the post-login services here: the shell does. The
  // member lists are stored only while the user-information service runs.
  if (!GetService<IUInfoService>()) vela->RegisterService(new UInfoService());
  if (!Service()) vela->RegisterService(new TeamService());
  ITeamService* team = Service();
  if (!team) return false;
  // The callbacks capture a copy of print_ and the service pointer, not this.
  Print print = print_;
  team->SetCommandCallback([print, team](const TeamCommandParam& p) {
    std::string line = EventLine(p, team);
    if (!line.empty()) print(line);
  });
  team->SetMessageCallback([print](const TeamMessageParam& p) {
    print(std::string(p.failed_ ? "team msg-failed " : "team msg ") + p.team_id_ + " " +
          p.user_id_ + " " + OneLine(p.message_.GetString(kTeamMsgBody)));
  });
  return true;
}

bool TeamCommands::Fail(const std::string& name, const std::string& text) {
  print_("error " + name + ": " + text);
  return false;
}

// Only this "not started" error is reported under the command's own name; every later failure is
// reported under "team".
bool TeamCommands::Run(const std::string& name, const std::vector<std::string>& args) {
  ITeamService* team = Service();
  if (!team) return Fail(name, "not started (log in first)");
  if (name == "teams") return Teams(args);
  const std::string verb = args.empty() ? "" : args[0];
  const std::string id = args.size() > 1 ? args[1] : "";
  const std::string own = OwnUid();
  Print print = print_;
  // Accepted for an own team or any team the service holds as valid; the line reads "team info ID
  // OWNER VERIFY LIMIT valid|invalid NAME".
  if (verb == "info" && args.size() == 2) {
    if (!team->IsMyTeam(id) && !team->IsTeamValid(id))
      return Fail("team", "no such team here: " + id + " (try team search)");
    print_(qbase::StringPrintf("team info %s %s %u %u %s %s", id.c_str(),
                               team->GetTeamOwner(id).c_str(), team->GetTeamVerifyMethod(id),
                               team->GetTeamMemberLimit(id),
                               team->IsTeamValid(id) ? "valid" : "invalid",
                               OneLine(team->GetTeamName(id)).c_str()));
    return true;
  }
  if (verb == "members" && args.size() == 2) {
    if (!team->IsMyTeam(id)) return Fail("team", "not a team of yours: " + id);
    std::list<std::string> members;
    team->GetTeamMembers(id, members, 0);
    // Each member is printed with its role number after a colon: "team members T: u1:ROLE
    // u2:ROLE".
    std::string line = "team members " + id + ":";
    for (const std::string& user : members)
      line += " " + user + ":" + std::to_string(team->GetMemberRole(user, id));
    print_(line);
    return true;
  }
  if (verb == "search" && args.size() == 2) {
    // Search and join print no "ok" line; their only output is the line with the numeric result
    // that the callback prints later.
    team->SearchTeam(id, [print](const TeamSearchParam& p) {
      print("team search " + p.team_id_ + " " + std::to_string(p.result_));
    });
    return true;
  }
  if (verb == "join" && args.size() >= 2) {
    team->JoinTeam(id, Join(args, 2), [print](const TeamSearchParam& p) {
      print("team join " + p.team_id_ + " " + std::to_string(p.result_));
    });
    return true;
  }
  // Needs at least one word of text after the team id, and the team must exist in the service.
  if (verb == "say" && args.size() >= 3) {
    if (!team->IsTeamExist(id)) return Fail("team", "not a team of yours: " + id);
    Property message;
    message.SetUint32(kTeamMsgSerial, team->GetNextMsgSerial());
    message.SetUint32(kTeamMsgType, kTeamMsgTypeText);
    message.SetString(kTeamMsgBody, Join(args, 2));
    message.SetString(kTeamMsgTime, NowText());
    message.SetString(kTeamMsgFont, kFont);
    // What the service would refuse is refused before the "ok" line (an own
    // team's id and the own id have each gone in a frame already).
    if (message.LongestValue() > qbase::kVarstrMaxLength) return Fail("team", zem_cli::NotSent());
    print_("ok team say " + id);  // before the work is posted: its events come after
    team->TeamSay(id, own, message);
    return true;
  }
  if ((verb == "accept" || verb == "refuse") && args.size() >= 2) {
    // With only a team id the own pending invite is answered; with a user a join request from that
    // user is answered, and a refusal may carry a reason of the remaining words, or none.
    if (args.size() == 2) {
      print_("ok team " + verb + " " + id);
      if (verb == "accept") team->AcceptInvite(id);
      else team->RefuseInvite(id);
      return true;
    }
    const std::string& user = args[2];
    // An answer to a request from a user already in the team is refused before anything is sent.
    if (team->IsTeamMember(user, id)) return Fail("team", user + " is already a member of " + id);
    print_("ok team " + verb + " " + id + " " + user);
    if (verb == "accept") team->AcceptRequest(id, user);
    else team->RefuseRequest(id, user, Join(args, 3));
    return true;
  }
  if (verb == "leave" && args.size() == 2) {
    if (!team->IsTeamExist(id)) return Fail("team", "not a team of yours: " + id);
    print_("ok team leave " + id);
    team->LeaveTeam(id, own);
    return true;
  }
  // Kick does no local check; any refusal can only come from the service later.
  if (verb == "kick" && args.size() == 3) {
    print_("ok team kick " + id + " " + args[2]);
    team->KickTeamUser(id, args[2]);
    return true;
  }
  // "off" removes an administrator and needs the user to hold the administrator role now; without
  // it the user is promoted.
  if (verb == "admin" && (args.size() == 3 || (args.size() == 4 && args[3] == "off"))) {
    const std::string& user = args[2];
    uint32_t role = team->GetMemberRole(user, id);
    if (args.size() == 4) {
      if (role != kTeamRoleAdmin) return Fail("team", user + " is not an administrator of " + id);
      print_("ok team admin " + id + " " + user);
      team->DelTeamAdmin(id, user);
      return true;
    } else {
      std::list<std::string> admins;
      team->GetTeamAdmins(id, admins);
      // The checks rely on the role order: none, or anything above member, is not a member;
      // anything below member already manages the team; with five or more administrators listed
      // (more than four) the promotion is refused.
      if (role == kTeamRoleNone || role > kTeamRoleMember)
        return Fail("team", user + " is not a member of " + id);
      if (role < kTeamRoleMember) return Fail("team", user + " already manages " + id);
      if (admins.size() > 4) return Fail("team", id + " has five administrators already");
      print_("ok team admin " + id + " " + user);
      team->AddTeamAdmin(id, user);
    }
    return true;
  }
  // Any verb or argument count that matched no form above ends here with the usage line.
  return Fail("team", Usage("team"));
}

bool TeamCommands::Teams(const std::vector<std::string>& args) {
  // Takes no arguments; Run has already checked that the service exists.
  if (!args.empty()) return Fail("teams", Usage("teams"));
  ITeamService* team = Service();
  std::list<std::string> teams;
  team->GetAllValidTeamIds(teams);
  // One line per valid team with the own role in it and the escaped team name, then "ok teams N",
  // where N is the number of teams listed.
  for (const std::string& id : teams) {
    print_("teams " + id + " " + std::to_string(team->GetMemberRole(OwnUid(), id)) + " " +
           OneLine(team->GetTeamName(id)));
  }
  print_("ok teams " + std::to_string(teams.size()));
  return true;
}
