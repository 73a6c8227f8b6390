// What the team search sheet asks of the team service beyond TeamHelper:
// the search and the join request, whose answers come back through the
// team bridge's OnTeamSearchResult and OnTeamJoinResult as
// "vela_notification_team_search" and "vela_notification_team_join", and
// the stored team row the search fetched (valid, join verification).
// Without the core object or the team service each answers false or -1 and
// sends nothing. The real one (ui/bridge/team_search_core.cc) calls the
// service; tests install their own with setCurrent
// (ui/testing/team_window_fakes.h).
//
// Threads: GUI thread (the service posts the requests to the core thread).
#ifndef UI_BRIDGE_TEAM_SEARCH_CORE_H_
#define UI_BRIDGE_TEAM_SEARCH_CORE_H_

#include <QString>

class TeamSearchCore {
 public:
  virtual ~TeamSearchCore() = default;

  virtual bool hasTeamService() = 0;
  // False (nothing sent) without the service.
  virtual bool searchTeam(const QString& team_id) = 0;
  virtual bool joinTeam(const QString& team_id, const QString& message) = 0;
  virtual bool isTeamValid(const QString& team_id) = 0;
  // The team row's join verification as stored; -1 without the service.
  virtual int teamVerifyMethod(const QString& team_id) = 0;

  // The installed one, else the core's.
  static TeamSearchCore& current();
  static void setCurrent(TeamSearchCore* core);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_TEAM_SEARCH_CORE_H_
