// Test stand-ins for the team windows' own seams to the team service: what
// the team information window saves (TeamInfoCore) and what the team search
// sheet asks (TeamSearchCore). Requests are written to |calls| as one line
// and answer as the core's seam does over a service holding the same rows;
// |has_team_service| false answers as without the service (nothing
// written). Each fake installs itself while it lives and restores the
// core's on destruction.
//
// Threads: the test's (GUI) thread only.
#ifndef UI_TESTING_TEAM_WINDOW_FAKES_H_
#define UI_TESTING_TEAM_WINDOW_FAKES_H_

#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/bridge/team_info_core.h"
#include "ui/bridge/team_search_core.h"

namespace zem_test {

// "updateOwnCard T1 [name] gender [telephone] [email] [address] [memo]
// mode" (mode "-" when none is chosen, as the core then leaves it out) and
// "updateTeamRow T1 auth [name] [description] [board]" (auth "-" likewise).
class FakeTeamInfoCore : public TeamInfoCore {
 public:
  FakeTeamInfoCore() { TeamInfoCore::setCurrent(this); }
  ~FakeTeamInfoCore() override { TeamInfoCore::setCurrent(nullptr); }

  bool has_team_service = true;
  std::vector<std::string> calls;
  std::vector<Done> waiting;  // the answers not yet given, in sending order

  // The server's answers to the next |results.size()| requests waiting.
  void answer(std::vector<int32_t> results) {
    std::vector<Done> answering(waiting.begin(), waiting.begin() + results.size());
    waiting.erase(waiting.begin(), waiting.begin() + results.size());
    for (size_t i = 0; i < results.size(); ++i) answering[i](results[i]);
  }

  void updateOwnCard(const QString& team_id, const TeamOwnCardEdit& e, Done done) override {
    if (!has_team_service) return;
    if (done) waiting.push_back(std::move(done));
    calls.push_back("updateOwnCard " + team_id.toStdString() + " " + Quoted(e.name) + " " +
                    std::to_string(e.gender) + " " + Quoted(e.telephone) + " " +
                    Quoted(e.email) + " " + Quoted(e.address) + " " + Quoted(e.memo) + " " +
                    (e.messageMode >= 0 ? std::to_string(e.messageMode) : "-"));
  }
  void updateTeamRow(const QString& team_id, const TeamRowEdit& e, Done done) override {
    if (!has_team_service) return;
    if (done) waiting.push_back(std::move(done));
    calls.push_back("updateTeamRow " + team_id.toStdString() + " " +
                    (e.authType >= 0 ? std::to_string(e.authType) : "-") + " " + Quoted(e.name) +
                    " " + Quoted(e.description) + " " + Quoted(e.board));
  }

 private:
  static std::string Quoted(const QString& text) { return "[" + text.toStdString() + "]"; }
};

// "searchTeam T9" and "joinTeam T9 [message]". |valid| holds the teams whose
// stored row is valid, |verify| their join verification (absent 0, as for a
// row the service does not hold).
class FakeTeamSearchCore : public TeamSearchCore {
 public:
  FakeTeamSearchCore() { TeamSearchCore::setCurrent(this); }
  ~FakeTeamSearchCore() override { TeamSearchCore::setCurrent(nullptr); }

  bool has_team_service = true;
  std::set<std::string> valid;
  std::map<std::string, uint32_t> verify;
  std::vector<std::string> calls;

  bool hasTeamService() override { return has_team_service; }
  bool searchTeam(const QString& team_id) override {
    if (!has_team_service) return false;
    calls.push_back("searchTeam " + team_id.toStdString());
    return true;
  }
  bool joinTeam(const QString& team_id, const QString& message) override {
    if (!has_team_service) return false;
    calls.push_back("joinTeam " + team_id.toStdString() + " [" + message.toStdString() + "]");
    return true;
  }
  bool isTeamValid(const QString& team_id) override {
    return has_team_service && valid.count(team_id.toStdString()) != 0;
  }
  int teamVerifyMethod(const QString& team_id) override {
    if (!has_team_service) return -1;
    auto it = verify.find(team_id.toStdString());
    return it == verify.end() ? 0 : static_cast<int>(it->second);
  }
};

}  // namespace zem_test

#endif  // UI_TESTING_TEAM_WINDOW_FAKES_H_
