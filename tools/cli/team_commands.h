// zem-cli's team commands, on the team service (60).
//
//   teams                             the own valid teams
//   team info TEAM                    what this client keeps of a team
//   team members TEAM                 its members (role after the colon)
//   team search TEAM                  ask the server for a team
//   team say TEAM TEXT...             a team message
//   team accept TEAM [USER]           accept an invitation, or USER's request
//   team refuse TEAM [USER [REASON...]]  refuse an invitation, or USER's request
//   team join TEAM [TEXT...]          ask to join (TEXT goes to the managers)
//   team leave TEAM                   leave a team
//   team kick TEAM USER               remove a member
//   team admin TEAM USER [off]        make USER an administrator (or no longer)
//
// Lines printed (each through the print function; control characters of a
// text are printed as spaces). Roles: 0 owner, 1 administrator, 2 member,
// 3 invited, 4 asked to join.
//   teams TEAM ROLE NAME              one per own team, then
//   ok teams N
//   team info TEAM OWNER AUTH LIMIT valid|invalid NAME
//   team members TEAM: USER:ROLE...
//   team search TEAM CODE             200 found, 404 no such team, 408 no answer
//   team join TEAM CODE               200 sent (joined, or the managers are
//                                     asked), 803 no access, 806 full,
//                                     1100/1101 text refused, 408 no answer
//   ok team say|accept|refuse|leave|kick|admin TEAM [USER]   (before the events it causes)
//   error teams|team: TEXT
//                                     (a team say of more than 65535 bytes of
//                                     text is refused: "not sent: ...")
// Events (the service's command callback and message callback):
//   team updated TEAM|-               team list (-) or a team's data refreshed
//   team invited TEAM BY TEXT         this user is invited
//   team joined TEAM USER             USER accepted an invitation
//   team request TEAM USER TEXT       USER asks to join (managers see it)
//   team accepted TEAM USER           USER's request was accepted
//   team declined TEAM USER           USER refused this user's invitation
//   team refused TEAM USER BY         this user's request was refused
//   team kicked TEAM USER BY          USER was removed from the team
//   team left TEAM USER               USER left the team
//   team dismissed TEAM
//   team member TEAM USER             USER's member data changed
//   team admin TEAM USER | team admin-removed TEAM USER | team owner TEAM USER
//   team muted TEAM USER | team unmuted TEAM USER
//   team board TEAM TEXT              the bulletin board changed
//   team msg TEAM SENDER BODY         a team message arrived
//   team msg-failed TEAM USER BODY    a message was not delivered
//
// Threads: Start and Run on the shell's thread; the callbacks print from the
// core thread, so the print function must be thread-safe.
#ifndef TOOLS_CLI_TEAM_COMMANDS_H_
#define TOOLS_CLI_TEAM_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

namespace zem_cli {
class Shell;
}
class ITeamService;

class TeamCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit TeamCommands(Print print) : print_(std::move(print)) {}

  // Once logged in, before the time-tag sync starts: registers the team
  // service (and the user-information service it stores member lists with)
  // when missing and sets the callbacks. False without a core object.
  bool Start();
  // "teams" (|name| "teams") or "team ..." (|args| after "team"); false for
  // bad usage (an "error" line says why).
  bool Run(const std::string& name, const std::vector<std::string>& args);

  static const char* Usage(const std::string& name);
  // Starts and adds the "teams" and "team" commands to |shell|.
  static void Install(zem_cli::Shell* shell);

 private:
  ITeamService* Service();
  bool Teams(const std::vector<std::string>& args);
  bool Fail(const std::string& name, const std::string& text);

  Print print_;
};

#endif  // TOOLS_CLI_TEAM_COMMANDS_H_
