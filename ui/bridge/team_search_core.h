// What the team search sheet asks of the team service beyond TeamHelper:
// the search and the join request, whose answers come back through the
// team bridge's OnTeamSearchResult and OnTeamJoinResult as
// "vela_notification_team_search" and "vela_notification_team_join", and
// the stored team row the search fetched (valid, join verification).
// Without the core object or the team service each answers false or -1 and
// sends nothing.
//
// Threads: GUI thread (the service posts the requests to the core thread).
#ifndef UI_BRIDGE_TEAM_SEARCH_CORE_H_
#define UI_BRIDGE_TEAM_SEARCH_CORE_H_

#include <QString>

class TeamSearchCore {
 public:
  TeamSearchCore() = delete;

  static bool hasTeamService();
  // False (nothing sent) without the service.
  static bool searchTeam(const QString& team_id);
  static bool joinTeam(const QString& team_id, const QString& message);
  static bool isTeamValid(const QString& team_id);
  // The team row's join verification as stored; -1 without the service.
  static int teamVerifyMethod(const QString& team_id);
};

#endif  // UI_BRIDGE_TEAM_SEARCH_CORE_H_
