// Teams, team members and team cards as the windows hold them.
//
// Threads: the GUI thread.
#ifndef UI_MODELS_TEAM_MODELS_H_
#define UI_MODELS_TEAM_MODELS_H_

#include <QString>

#include <cstdint>

class TeamInfo {
 public:
  TeamInfo(const QString& team_id, const QString& name, const QString& info)
      : teamID(team_id), teamName(name), teamDescription(info) {}
  QString teamID, teamName, teamDescription;

  // Team name and team id.
  bool canMatch(const QString& keyword) const;
  // By team id: -1, 0, 1.
  int compare(const TeamInfo& other) const;
};

class TeamMember {
 public:
  TeamMember() = default;  // portrait 1, presence 0
  TeamMember(const QString& account, const QString& nick_name, int64_t portrait,
             uint32_t online_state, int64_t gender, int64_t user_type, bool blocked_by_me,
             bool blocked_in_team);

  QString userID, nickname;
  int64_t portrait = 1;
  uint32_t onlineState = 0;
  int64_t gender = 0;
  int64_t userType = 0;
  bool isBlockedByMe = false;
  bool isBlockedInTeam = false;

  // User id and nickname.
  bool canMatch(const QString& keyword) const;
  void copyFrom(const TeamMember& other) { *this = other; }
  // Online first, then the smaller user type, then by user id.
  int compareWithOnlineState(const TeamMember& other) const;
  // The smaller user type first, then by user id.
  int compareWithoutOnlineState(const TeamMember& other) const;
};

struct TeamCard {
  QString name, telephone, email, address, memo;
  int64_t gender = 0;
};

#endif  // UI_MODELS_TEAM_MODELS_H_
