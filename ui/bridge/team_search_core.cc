// TeamSearchCore's calls of the team service (id 60).
#include "ui/bridge/team_search_core.h"

#include "biz/core/vela.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/team_bridge.h"

namespace {

ITeamService* Team() { return GetService<ITeamService>(); }

}  // namespace

bool TeamSearchCore::hasTeamService() { return Team() != nullptr; }

bool TeamSearchCore::searchTeam(const QString& team_id) {
  ITeamService* team = Team();
  if (!team) return false;
  team->SearchTeam(team_id.toStdString(), &OnTeamSearchResult);
  return true;
}

bool TeamSearchCore::joinTeam(const QString& team_id, const QString& message) {
  ITeamService* team = Team();
  if (!team) return false;
  team->JoinTeam(team_id.toStdString(), message.toStdString(), &OnTeamJoinResult);
  return true;
}

bool TeamSearchCore::isTeamValid(const QString& team_id) {
  ITeamService* team = Team();
  return team && team->IsTeamValid(team_id.toStdString());
}

int TeamSearchCore::teamVerifyMethod(const QString& team_id) {
  ITeamService* team = Team();
  return team ? static_cast<int>(team->GetTeamVerifyMethod(team_id.toStdString())) : -1;
}
