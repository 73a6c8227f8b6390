// The team server side (service 60): teams with their members, join
// requests and invitations, team messages, kept in memory for as long as the
// stand-in runs. The teams of the company file's "teams" section are loaded
// at start: key = team id, fields = the team row (0x3C0004 names the owner),
// list = the members.
//
// Rows: a team row has the fields it was given plus 0x3C0079 = 1; a member
// row holds 0x3C006C role (0 owner, 1 administrator, 2 member, 3 invited,
// 4 asked to join) and 0x3C0079 (1 member, 0 pending or gone), with
// 0x3C006F inviter, 0x3C0071 request text, 0x3C0074 invitation text and
// 0x3C006E muted when set. Every change to a team's members moves its
// member-list tag; changes to team rows move one team-list tag.
//
// Bodies (varstr = u16 length + bytes; bag = u32 count + (u32 tag, varstr);
// map = u32 count + (varstr key, bag)); "R" marks a reply to the request
// (its serial), "P" a push (a numbered serial unless said otherwise):
//   5  bag {}                        R 200 bag {1, 2, 3}
//   10 varstr user; u32 tag          R 200 varstr user; u32 tag; map team ->
//                                    row (dismissed teams with 0x3C0079 = 0)
//   26 u32 n; n x (varstr team; u32) for each own team whose tag differs (or
//                                    0): P 26 varstr team; u32 tag; map user ->
//                                    row of the members, serial 0
//   4  varstr team                   R 200 varstr team; u32 tag; row | 404
//   11 varstr team; u32 tag          R 200 varstr team; u32 tag; map | 404
//   21 varstr team; varstr user      R 200 varstr team; u32 tag; row (empty
//                                    bag without one); varstr user | 404
//   22 varstr team; u32 n; n x user  R 200 varstr team; u32 tag; map
//   23 varstr team                   R 200 u32 n; n x varstr requester
//   24 (empty)                       R 200 (empty)
//   3  varstr team; bag              R 200; P 3 {team, tag, bag} to every
//                                    member | 803 not a manager
//   20 varstr team; varstr user; bag R 200; P 20 {team, 0, user} to every
//                                    member | 803 not a manager; 0x3C006C = 0
//                                    moves the ownership
//   15 varstr team; bag {0x3C0071}   R 200: joining at once (P 16 to every
//                                    member) or, when approval is needed, a
//                                    request (P 15 {team, 0, bag, user} to the
//                                    managers and the requester) | 404 no
//                                    team, 803 closed, 806 full, 1100 a text
//                                    with markup ("<" or "["), 1101 a text of
//                                    more than 200 bytes
//   16 varstr team; varstr user      R 16 {team, 0, user}; P 16 to the others
//                                    and the new member | 803, 404
//   17 varstr team; u32; bag; user   R 17 {team, tag, bag, user}; P 17 to the
//                                    requester, key = the refuser | 803, 404
//   13, 14 varstr team               R 13/14 {team, tag, user}; P 13/14 to the
//                                    members | 404 not invited
//   18 varstr team; varstr user      R 18 {team, tag, user}, key = kicker; P
//                                    18 to the members and the kicked | 803
//   19 varstr team; varstr user      R 200; P 19 {team, tag, user} to the rest
//                                    | 403 another user, 803 the owner
//   50 varstr team; u32; bag; sender P 50 unchanged to every other member,
//                                    serial 0, key = sender; a muted sender
//                                    gets R 52 {team, sender, bag} instead
//   25, 27, 51                       not answered
// A body that does not read gets 400; a request about a team the user is
// not in 403 (the read requests answer anyone).
//
// Test controls: Invite (P 12 {team, 0, bag {0x3C0074}, u32 1, user} to the
// invited user and the members, key = inviter) and Dismiss (P 2 {team} to
// every member).
//
// Threads: the handlers run on the link server's loop thread; TeamBook's
// methods may be called from any thread.
#ifndef TOOLS_STANDIN_TEAM_HANDLER_H_
#define TOOLS_STANDIN_TEAM_HANDLER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/wire.h"

namespace standin {

class CompanyData;
class LinkServer;

constexpr uint16_t kServiceTeam = 60;

class TeamBook {
 public:
  // Loads the teams of |data|'s "teams" section (company-wide rows).
  void Load(const CompanyData& data);
  // Adds a team (replacing one with the same id); the owner is a member.
  void AddTeam(const std::string& team_id, const Property& row, const std::string& owner,
               const std::vector<std::string>& members);

  // The member rows of |team_id| by user id (pending ones included).
  std::map<std::string, Property> Members(const std::string& team_id) const;
  // The role of |user| (0xFFFFFFFF without a row).
  uint32_t Role(const std::string& team_id, const std::string& user) const;

  // --- Test controls (any thread) ---
  // |inviter| invites |user|; false when the team is unknown or the user is
  // already in it.
  bool Invite(const std::string& team_id, const std::string& inviter, const std::string& user,
              const std::string& message);
  bool Dismiss(const std::string& team_id);

 private:
  friend void InstallTeamHandlers(LinkServer* server, TeamBook* book);
  struct Team {
    Property row;
    std::map<std::string, Property> members;  // including pending and gone rows
    uint32_t list_tag = 1;
    bool dismissed = false;
  };

  mutable std::mutex mutex_;
  LinkServer* server_ = nullptr;
  std::map<std::string, Team> teams_;
  uint32_t info_tag_ = 1;
};

void InstallTeamHandlers(LinkServer* server, TeamBook* book);

}  // namespace standin

#endif  // TOOLS_STANDIN_TEAM_HANDLER_H_
