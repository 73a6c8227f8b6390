/*
 * Reads a team's members and serves them to table views. ReadTeamMembers takes the ids from
 * TeamHelper, skips ids without a member record, and sorts the rest: online first when online
 * state is shown, then by userType, then by user id. The free functions turn a member into image
 * names for marks and portrait, and into localized texts. data picks among them by column and
 * role. setMembers resets the model and records the current user's id, which decides the own row
 * for the hidden state. refreshMember updates one existing row in place.
 */
#include "ui/team/team_member_model.h"

#include <QStringList>

#include <algorithm>

#include "ui/common/localized_strings.h"
#include "ui/models/model_sources.h"
#include "ui/team/team_helper.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

// These are the onlineState codes the marks, portrait and texts compare against.
constexpr uint32_t kStateOffline = 0;
constexpr uint32_t kStateOnline = 1;
constexpr uint32_t kStateHidden = 2;
constexpr uint32_t kStateBusy = 257;
constexpr uint32_t kStateAway = 258;

}  // namespace

std::vector<TeamMemberPtr> ReadTeamMembers(const QString& team_id, bool with_online_state) {
  std::vector<TeamMemberPtr> members;
  const QStringList ids = TeamHelper::getTeamMembers(team_id);
  members.reserve(static_cast<size_t>(ids.size()));
  for (const QString& id : ids) {
    // An id with no member record is dropped rather than shown as an empty row.
    if (TeamMemberPtr member = TeamHelper::getTeamMemberByID(id, team_id)) {
      members.push_back(std::move(member));
    }
  }
  SortTeamMembers(members, with_online_state);
  return members;
}

void SortTeamMembers(std::vector<TeamMemberPtr>& members, bool with_online_state) {
  // The keys of each member are read once: whether a member is online asks
  // the sources, which a comparison per pair would do n log n times.
  struct Keyed {
    bool offline;
    int64_t role;
    TeamMemberPtr member;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(members.size());
  ModelSources& sources = ModelSources::current();
  for (TeamMemberPtr& member : members) {
    const bool offline =
        with_online_state && !sources.isUserOnline(member->userID, member->onlineState);
    // Each member is moved into its key entry. members holds empty pointers until the final loop
    // moves them back.
    keyed.push_back({offline, member->userType, std::move(member)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Returning b.offline puts online before offline: for a online and b offline it returns true.
    if (a.offline != b.offline) return b.offline;
    if (a.role != b.role) return a.role < b.role;
    // Ties end on ascending user id, so every pair is ordered and the result does not depend on
    // the input order.
    return a.member->userID.compare(b.member->userID) < 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) members[i] = std::move(keyed[i].member);
}

// An owner or administrator mark takes precedence, so a blocked owner or administrator shows no
// blocked mark.
QString TeamMemberRoleMark(const TeamMember& member) {
  if (member.userType == kTeamMemberOwner) return QStringLiteral("TeamOwner.png");
  if (member.userType == kTeamMemberAdmin) return QStringLiteral("TeamAdmin.png");
  if (member.isBlockedInTeam) return QStringLiteral("BlockInTeam.png");
  return QString();
}

// Blocked-by-me wins over any state. Hidden is marked only on the own row, so another member's
// hidden state shows no mark. Online and offline also get no mark.
QString TeamMemberStateMark(const TeamMember& member, bool with_online_state,
                            const QString& own_user_id) {
  if (member.isBlockedByMe) return QStringLiteral("BlockByMe.png");
  if (!with_online_state) return QString();
  switch (member.onlineState) {
    case kStateBusy:
      return QStringLiteral("ContactList_Busy.png");
    case kStateAway:
      return QStringLiteral("ContactList_Leave.png");
    case kStateHidden:
      return member.userID == own_user_id ? QStringLiteral("ContactList_Hide.png") : QString();
    default:
      return QString();
  }
}

// Without online state the portrait is always asked for with an empty id and the online state.
QString TeamMemberPortraitName(const TeamMember& member, bool with_online_state) {
  const int portrait = static_cast<int>(member.portrait);
  return with_online_state
             ? VELAUtil::getImageNameFromPortrait(portrait, member.userID, member.onlineState)
             : VELAUtil::getImageNameFromPortrait(portrait, QString(), kStateOnline);
}

QString TeamMemberGenderText(int64_t gender) {
  if (gender == 1) return LocalizedString("USER_SEX_MALE");
  if (gender == 2) return LocalizedString("USER_SEX_FEMALE");
  return LocalizedString("USER_UNKNOWN");
}

// Hidden reads as hidden only on the own row and as offline for everyone else, so others cannot
// tell it from offline.
QString TeamMemberStateText(uint32_t state, bool own_row) {
  switch (state) {
    case kStateOnline:
      return LocalizedString("USER_STATE_ONLINE");
    case kStateHidden:
      return LocalizedString(own_row ? "USER_STATE_HIDE" : "USER_STATE_OFFLINE");
    case kStateBusy:
      return LocalizedString("USER_STATE_BUSY");
    case kStateAway:
      return LocalizedString("USER_STATE_AFK");
    case kStateOffline:
    default:
      return LocalizedString("USER_STATE_OFFLINE");
  }
}

QString TeamMemberAccessibleText(const TeamMember& member, bool with_online_state,
                                 const QString& own_user_id) {
  // The parts are the nickname (or the user id when it is empty), the role text, the state text
  // when shown, then the banned and hidden-by-me texts, joined by ", ".
  QStringList parts{member.nickname.isEmpty() ? member.userID : member.nickname};
  if (member.userType == kTeamMemberOwner) {
    parts << LocalizedString("TEAM_ROLE_OWNER");
  } else if (member.userType == kTeamMemberAdmin) {
    parts << LocalizedString("TEAM_ROLE_ADMIN");
  } else {
    parts << LocalizedString("TEAM_ROLE_MEMBER");
  }
  if (with_online_state) {
    parts << TeamMemberStateText(member.onlineState, member.userID == own_user_id);
  }
  if (member.isBlockedInTeam) parts << LocalizedString("TEAM_MEMBER_BANNED");
  if (member.isBlockedByMe) parts << LocalizedString("TEAM_MEMBER_HIDDEN_BY_ME");
  return parts.join(QStringLiteral(", "));
}

// ------------------------------------------------------------ the model

TeamMemberListModel::TeamMemberListModel(bool with_online_state, int columns, QObject* parent)
    : QAbstractTableModel(parent),
      with_online_state_(with_online_state),
      columns_(std::max(1, columns)) {}

// reload reads the team again from TeamHelper with the model's online-state setting and replaces
// every row.
void TeamMemberListModel::reload(const QString& team_id) {
  setMembers(ReadTeamMembers(team_id, with_online_state_));
}

void TeamMemberListModel::setMembers(std::vector<TeamMemberPtr> members) {
  beginResetModel();
  // The own id is read again on each reset, so a change of current user takes effect at the next
  // reload.
  own_user_id_ = ModelSources::current().currentUserId();
  members_ = std::move(members);
  endResetModel();
}

// Returns false when the user has no row or the helper has no record; no row is ever added, and
// the row keeps its place without a new sort.
bool TeamMemberListModel::refreshMember(const QString& team_id, const QString& user_id) {
  const int row = rowOf(user_id);
  if (row < 0) return false;
  TeamMemberPtr fresh = TeamHelper::getTeamMemberByID(user_id, team_id);
  if (!fresh) return false;
  members_[static_cast<size_t>(row)]->copyFrom(*fresh);
  // Every column of the row is reported as changed.
  emit dataChanged(index(row, 0), index(row, columns_ - 1));
  return true;
}

TeamMemberPtr TeamMemberListModel::memberAt(int row) const {
  if (row < 0 || row >= static_cast<int>(members_.size())) return nullptr;
  return members_[static_cast<size_t>(row)];
}

int TeamMemberListModel::rowOf(const QString& user_id) const {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i]->userID == user_id) return static_cast<int>(i);
  }
  return -1;
}

int TeamMemberListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(members_.size());
}

int TeamMemberListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

QVariant TeamMemberListModel::data(const QModelIndex& index, int role) const {
  const TeamMemberPtr member = memberAt(index.row());
  // A row outside the list or a column past columns_ gives an empty value.
  if (!member || index.column() >= columns_) return QVariant();
  const bool own_row = member->userID == own_user_id_;
  // Columns 1 and 2 answer display and accessible text here; their other roles fall through to the
  // switch.
  if (index.column() == 1 && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) {
    return TeamMemberGenderText(member->gender);
  }
  if (index.column() == 2 && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) {
    return TeamMemberStateText(member->onlineState, own_row);
  }
  switch (role) {
    case Qt::DisplayRole:
      // Only column 0 shows the name and tool tip, both passed through VisibleName, and the tool
      // tip also through PlainToolTip.
      return index.column() == 0 ? QVariant(VisibleName(member->nickname)) : QVariant();
    case Qt::ToolTipRole:
      return index.column() == 0 ? QVariant(PlainToolTip(VisibleName(member->nickname))) : QVariant();
    case Qt::AccessibleTextRole:
      return TeamMemberAccessibleText(*member, with_online_state_, own_user_id_);
    case kTeamMemberUserIdRole:
      return member->userID;
    case kTeamMemberPortraitNameRole:
      return TeamMemberPortraitName(*member, with_online_state_);
    case kTeamMemberRoleMarkRole:
      return TeamMemberRoleMark(*member);
    case kTeamMemberStateMarkRole:
      return TeamMemberStateMark(*member, with_online_state_, own_user_id_);
    default:
      return QVariant();
  }
}

QVariant TeamMemberListModel::headerData(int section, Qt::Orientation orientation,
                                         int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kTitles[] = {"TEAM_MEMBER_COLUMN_USER", "TEAM_MEMBER_COLUMN_GENDER",
                                        "TEAM_MEMBER_COLUMN_STATE"};
  // Titles exist for sections 0 to 2 only, so any extra column gets no header text.
  if (section < 0 || section >= 3) return QVariant();
  return LocalizedString(kTitles[section]);
}
