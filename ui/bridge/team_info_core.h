// What the team information window sends of its edits: the own member row
// of a team (card and message mode) and, for a manager, the team row (join
// verification, name, description, board). Both go to the team service,
// which sends only the fields that differ from the stored rows and answers
// through team commands. Without the core object or the team service
// nothing is sent. The real one (ui/bridge/team_info_core.cc) calls the
// service; tests install their own with setCurrent
// (ui/testing/team_window_fakes.h).
//
// Threads: GUI thread (the service posts the requests to the core thread).
#ifndef UI_BRIDGE_TEAM_INFO_CORE_H_
#define UI_BRIDGE_TEAM_INFO_CORE_H_

#include <QString>

// The own member row: tags (60 << 16) | 102 card name, 103 gender (index of
// the gender item, unsigned decimal), 104 telephone, 105 e-mail, 106
// address, 107 memo, 109 message mode (signed decimal; left out when no
// mode is chosen, -1).
struct TeamOwnCardEdit {
  QString name;
  unsigned gender = 0;
  QString telephone, email, address, memo;
  int messageMode = 0;
};

// The team row: tags | 16 join verification (unsigned decimal), 2 name, 17
// description, 18 board. A verification below 0 (none chosen, as for a
// stored value the window does not offer) is left out rather than sent as
// a number the server never gave.
struct TeamRowEdit {
  int authType = -1;
  QString name, description, board;
};

class TeamInfoCore {
 public:
  virtual ~TeamInfoCore() = default;

  // UpdateTeamUserInfo for the own user, with an empty callback.
  virtual void updateOwnCard(const QString& team_id, const TeamOwnCardEdit& edit) = 0;
  // UpdateTeamInfo, with an empty callback.
  virtual void updateTeamRow(const QString& team_id, const TeamRowEdit& edit) = 0;

  // The installed one, else the core's.
  static TeamInfoCore& current();
  static void setCurrent(TeamInfoCore* core);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_TEAM_INFO_CORE_H_
