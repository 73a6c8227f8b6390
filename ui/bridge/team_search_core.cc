// TeamSearchCore on the team service (id 60).
#include "ui/bridge/team_search_core.h"

#include "biz/core/vela.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/team_bridge.h"

namespace {

ITeamService* Team() { return GetService<ITeamService>(); }

class CoreTeamSearch : public TeamSearchCore {
 public:
  bool hasTeamService() override { return Team() != nullptr; }

  bool searchTeam(const QString& team_id) override {
    ITeamService* team = Team();
    if (!team) return false;
    team->SearchTeam(team_id.toStdString(), &OnTeamSearchResult);
    return true;
  }

  bool joinTeam(const QString& team_id, const QString& message) override {
    ITeamService* team = Team();
    if (!team) return false;
    team->JoinTeam(team_id.toStdString(), message.toStdString(), &OnTeamJoinResult);
    return true;
  }

  bool isTeamValid(const QString& team_id) override {
    ITeamService* team = Team();
    return team && team->IsTeamValid(team_id.toStdString());
  }

  int teamVerifyMethod(const QString& team_id) override {
    ITeamService* team = Team();
    return team ? static_cast<int>(team->GetTeamVerifyMethod(team_id.toStdString())) : -1;
  }
};

TeamSearchCore* g_installed = nullptr;

}  // namespace

TeamSearchCore& TeamSearchCore::current() {
  static CoreTeamSearch core;
  return g_installed ? *g_installed : core;
}

void TeamSearchCore::setCurrent(TeamSearchCore* core) { g_installed = core; }
