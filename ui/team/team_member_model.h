// The members of one team as the member list and the team information
// window show them: reading them through TeamHelper, their order, the
// marks and texts of a row, and a list model over them.
//
// Reading: TeamHelper::getTeamMembers, then getTeamMemberByID for each. A
// member whose record cannot be read (the user-information or presence
// service already gone, as at logout) is left out of a fresh read; a row
// being refreshed keeps its old record instead.
//
// Order: with online state, online members first (ModelSources'
// isUserOnline: the own user in any state but 0, others in 1, 257 and 258),
// then the role (owner, administrators, members), then the user id; without
// it, the role, then the user id. Each member's keys are read once per sort.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_MEMBER_MODEL_H_
#define UI_TEAM_TEAM_MEMBER_MODEL_H_

#include <QAbstractTableModel>
#include <QString>

#include <memory>
#include <vector>

#include "ui/models/team_models.h"

using TeamMemberPtr = std::shared_ptr<TeamMember>;

// Roles of the model's rows (beside Qt::DisplayRole, the display name, and
// Qt::AccessibleTextRole, what a screen reader says of the row).
enum TeamMemberModelRole {
  kTeamMemberUserIdRole = Qt::UserRole + 1,
  kTeamMemberPortraitNameRole,  // the image name of the portrait
  kTeamMemberRoleMarkRole,      // "TeamOwner.png", ... or "" for none
  kTeamMemberStateMarkRole,     // "BlockByMe.png", ... or "" for none
};

// Member roles of TeamMember::userType.
enum TeamMemberUserType { kTeamMemberOwner = 0, kTeamMemberAdmin = 1, kTeamMemberPlain = 2 };

// The members of |team_id|, sorted as above; members without a record are
// left out.
std::vector<TeamMemberPtr> ReadTeamMembers(const QString& team_id, bool with_online_state);
void SortTeamMembers(std::vector<TeamMemberPtr>& members, bool with_online_state);

// The role mark: owner "TeamOwner.png", administrator "TeamAdmin.png", a
// banned plain member "BlockInTeam.png", anyone else "".
QString TeamMemberRoleMark(const TeamMember& member);
// The state mark. With online state: "BlockByMe.png" for a member hidden by
// the own user, else 257 "ContactList_Busy.png", 258
// "ContactList_Leave.png", 2 on the own row "ContactList_Hide.png", else "".
// Without: "BlockByMe.png" for a hidden member only.
QString TeamMemberStateMark(const TeamMember& member, bool with_online_state,
                            const QString& own_user_id);
// The portrait's image name: with online state an offline member gets the
// offline portrait.
QString TeamMemberPortraitName(const TeamMember& member, bool with_online_state);
// The gender and state texts of the team information window's columns.
QString TeamMemberGenderText(int64_t gender);
QString TeamMemberStateText(uint32_t state, bool own_row);
// "Carol, administrator, online, messages hidden by me": name, role, state
// (with online state, or when hidden), the ban and the hiding.
QString TeamMemberAccessibleText(const TeamMember& member, bool with_online_state,
                                 const QString& own_user_id);

// Columns: 0 the member (a TeamMemberCell paints it), and with three
// columns 1 the gender and 2 the state texts.
class TeamMemberListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TeamMemberListModel(bool with_online_state, int columns, QObject* parent = nullptr);

  // Reads the team's members afresh (ReadTeamMembers) and resets.
  void reload(const QString& team_id);
  void setMembers(std::vector<TeamMemberPtr> members);
  // The first row of |user_id| takes a fresh record (copied into the row's
  // object); false when the user has no row or no record could be read
  // (the row is then kept as it was).
  bool refreshMember(const QString& team_id, const QString& user_id);

  // Null outside.
  TeamMemberPtr memberAt(int row) const;
  int rowOf(const QString& user_id) const;
  const std::vector<TeamMemberPtr>& members() const { return members_; }
  bool withOnlineState() const { return with_online_state_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  bool with_online_state_;
  int columns_;
  QString own_user_id_;
  std::vector<TeamMemberPtr> members_;
};

#endif  // UI_TEAM_TEAM_MEMBER_MODEL_H_
