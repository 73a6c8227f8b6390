// What the team information window sends of its edits: the own member row
// of a team (card and message mode) and, for a manager, the team row (join
// verification, name, description, board). Both go to the team service,
// which sends only the fields that differ from the stored rows, waits for
// the server's answer and lets the stored rows change only through the
// server's pushes (team commands follow). |done| hears the answer's code
// (200 taken; 408 no answer in time, 5007 the link closed, or the server's
// refusal) on the GUI thread, once, when something was sent; it may be
// empty. Without the core object or the team service nothing is sent. The
// real one (ui/bridge/team_info_core.cc) calls the service; tests install
// their own with setCurrent (ui/testing/team_window_fakes.h).
//
// Threads: GUI thread (the service posts the requests to the core thread).
#ifndef UI_BRIDGE_TEAM_INFO_CORE_H_
#define UI_BRIDGE_TEAM_INFO_CORE_H_

#include <QString>

#include <cstdint>
#include <functional>

// The own member row: tags (60 << 16) | 102 card name, 103 gender (index of
// the gender item, unsigned decimal), 104 telephone, 105 e-mail, 106
// address, 107 memo, 109 message mode (signed decimal; left out when no
// mode is chosen, -1).
struct TeamOwnCardEdit {
  QString name;
  unsigned gender = 0;
  QString telephone, email, address, memo;
  int messageMode = 0;
  bool operator==(const TeamOwnCardEdit&) const = default;
};

// The team row: tags | 16 join verification (unsigned decimal), 2 name, 17
// description, 18 board. A verification below 0 (none chosen, as for a
// stored value the window does not offer) is left out rather than sent as
// a number the server never gave.
struct TeamRowEdit {
  int authType = -1;
  QString name, description, board;
  bool operator==(const TeamRowEdit&) const = default;
};

// The code of an answer that took the edit.
inline constexpr int32_t kTeamEditTaken = 200;

class TeamInfoCore {
 public:
  virtual ~TeamInfoCore() = default;

  using Done = std::function<void(int32_t result)>;
  // UpdateTeamUserInfo for the own user.
  virtual void updateOwnCard(const QString& team_id, const TeamOwnCardEdit& edit, Done done) = 0;
  // UpdateTeamInfo.
  virtual void updateTeamRow(const QString& team_id, const TeamRowEdit& edit, Done done) = 0;

  // The installed one, else the core's.
  static TeamInfoCore& current();
  static void setCurrent(TeamInfoCore* core);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_TEAM_INFO_CORE_H_
