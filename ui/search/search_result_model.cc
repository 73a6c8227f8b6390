/*
 * Keeps search hits as a vector of sections, each a localized title plus a SearchGroup, and shows
 * them to Qt as one flat, single-column list with no children. Every row address comes from
 * walking the sections in order: locate turns a flat row into a section and offset, and kind,
 * person, team, title, data and flags build on it. The list changes only through clear,
 * appendGroup, updatePerson, removeTeam and removeContactRow, and each change is wrapped in the
 * matching reset, insert, remove or dataChanged call so attached views stay in step.
 */
#include "ui/search/search_result_model.h"

#include <QColor>
#include <QFont>
#include <QSize>

#include "ui/common/localized_strings.h"
#include "ui/models/model_sources.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractItemModel(parent) {}

// Unknown types get an empty title, which their header row then shows.
QString SearchResultModel::sectionTitle(int type) {
  switch (type) {
    case kSearchContacts:
      return LocalizedString("MSG_LOG_SECTION_CONTACT");
    case kSearchTeams:
      return LocalizedString("MSG_LOG_SECTION_TEAM");
    case kSearchEmployees:
      return LocalizedString("MSG_LOG_SECTION_DEPARTMENT");
    default:
      return QString();
  }
}

// The old sections are moved to the heap, not destroyed here, so the cost of freeing a large
// result falls wherever the last holder of the returned pointer lets go.
std::shared_ptr<void> SearchResultModel::clear() {
  beginResetModel();
  auto old = std::make_shared<std::vector<Section>>(std::move(sections_));
  sections_.clear();
  endResetModel();
  return old;
}

void SearchResultModel::appendGroup(SearchGroup group) {
  const size_t hits = group.size();
  // An empty group adds neither a header nor rows.
  if (hits == 0) return;
  const int first = rows();
  // A group takes hits + 1 rows with its header first, so the last new row is first + hits: with
  // rows() at 4 and 3 hits, rows 4..7 are announced.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(hits));
  sections_.push_back({sectionTitle(group.type), std::move(group)});
  endInsertRows();
}

// Sums header plus hits over every section on each call; index() and rowCount() rely on it.
int SearchResultModel::rows() const {
  size_t n = 0;
  for (const Section& s : sections_) n += 1 + s.group.size();
  return static_cast<int>(n);
}

// The hit count of the first section of that type, 0 when none is present.
int64_t SearchResultModel::count(int type) const {
  for (const Section& s : sections_) {
    if (s.group.type == type) return static_cast<int64_t>(s.group.size());
  }
  return 0;
}

// Subtracts each section's header-plus-hits span in turn. Example: sections of 3 contacts and 2
// teams span rows 0..3 and 4..6; row 5 passes the first span (5 - 4 = 1) and lands in section 1 at
// offset 1, its first team.
bool SearchResultModel::locate(int row, size_t* section, size_t* offset) const {
  if (row < 0) return false;
  size_t at = static_cast<size_t>(row);
  for (size_t i = 0; i < sections_.size(); ++i) {
    const size_t n = 1 + sections_[i].group.size();
    if (at < n) {
      *section = i;
      *offset = at;
      return true;
    }
    at -= n;
  }
  return false;
}

SearchResultModel::RowKind SearchResultModel::kind(int row) const {
  size_t s = 0, o = 0;
  if (!locate(row, &s, &o)) return kNone;
  if (o == 0) return kHeader;
  return sections_[s].group.type == kSearchTeams ? kTeam : kPerson;
}

ContactUserPtr SearchResultModel::person(int row) const {
  size_t s = 0, o = 0;
  // Offset 0 is the header, so hit k sits at offset k + 1.
  if (!locate(row, &s, &o) || o == 0 || sections_[s].group.type == kSearchTeams) return nullptr;
  return sections_[s].group.people[o - 1];
}

std::shared_ptr<TeamInfo> SearchResultModel::team(int row) const {
  size_t s = 0, o = 0;
  if (!locate(row, &s, &o) || o == 0 || sections_[s].group.type != kSearchTeams) return nullptr;
  return sections_[s].group.teams[o - 1];
}

QString SearchResultModel::title(int row) const {
  size_t s = 0, o = 0;
  return locate(row, &s, &o) && o == 0 ? sections_[s].title : QString();
}

// Every section is scanned without stopping at a match, so each person row of the user is updated;
// row follows the flat row of each person.
bool SearchResultModel::updatePerson(const QString& user_id, const QString& name,
                                     uint32_t presence) {
  bool changed = false;
  int row = 0;
  for (Section& section : sections_) {
    ++row;  // the header
    for (ContactUserPtr& p : section.group.people) {
      if (p->userID == user_id) {
        p->nickname = name;
        p->onlineState = presence;
        const QModelIndex at = index(row, 0);
        emit dataChanged(at, at);
        changed = true;
      }
      ++row;
    }
    // Team sections hold no people, so their hit rows are added here to keep row in step.
    if (section.group.type == kSearchTeams) row += static_cast<int>(section.group.teams.size());
  }
  return changed;
}

// The caller must pass an in-range section and hit and the hit's true flat row; the header removed
// with a last hit sits at row - 1.
void SearchResultModel::removeHit(size_t section, size_t hit, int row) {
  Section& s = sections_[section];
  if (s.group.size() == 1) {
    beginRemoveRows(QModelIndex(), row - 1, row);
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(section));
  } else {
    beginRemoveRows(QModelIndex(), row, row);
    if (s.group.type == kSearchTeams) {
      s.group.teams.erase(s.group.teams.begin() + static_cast<std::ptrdiff_t>(hit));
    } else {
      s.group.people.erase(s.group.people.begin() + static_cast<std::ptrdiff_t>(hit));
    }
  }
  endRemoveRows();
}

bool SearchResultModel::removeTeam(const QString& team_id) {
  int row = 0;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const SearchGroup& g = sections_[i].group;
    if (g.type == kSearchTeams) {
      for (size_t h = 0; h < g.teams.size(); ++h) {
        if (g.teams[h]->teamID == team_id) {
          // row is this section's header row, so hit h sits at row + 1 + h.
          removeHit(i, h, row + 1 + static_cast<int>(h));
          return true;
        }
      }
    }
    row += 1 + static_cast<int>(g.size());
  }
  return false;
}

bool SearchResultModel::removeContactRow(int row) {
  size_t s = 0, o = 0;
  // Headers, employee rows and team rows return false and change nothing.
  if (!locate(row, &s, &o) || o == 0 || sections_[s].group.type != kSearchContacts) return false;
  removeHit(s, o - 1, row);
  return true;
}

QModelIndex SearchResultModel::index(int row, int column, const QModelIndex& parent) const {
  // Any valid parent, a column other than 0, or a row outside 0..rows()-1 gives an invalid index.
  if (parent.isValid() || column != 0 || row < 0 || row >= rows()) return QModelIndex();
  return createIndex(row, column);
}

QModelIndex SearchResultModel::parent(const QModelIndex&) const { return QModelIndex(); }

int SearchResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows();
}

int SearchResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1;
}

QVariant SearchResultModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  const RowKind k = kind(row);
  // Rows that resolve to nothing still report a 1-pixel size hint and no other data.
  if (!index.isValid() || k == kNone) {
    return role == Qt::SizeHintRole ? QVariant(QSize(0, 1)) : QVariant();
  }
  // Only the getter for the row's kind is called, so p is null for a team row and t null for a
  // person row, which the ternaries below rely on.
  const QString header = k == kHeader ? title(row) : QString();
  const ContactUserPtr p = k == kPerson ? person(row) : nullptr;
  const std::shared_ptr<TeamInfo> t = k == kTeam ? team(row) : nullptr;
  switch (role) {
    case Qt::DisplayRole:
      if (k == kHeader) return header;
      return VisibleName(p ? p->nickname : t->teamName);
    case Qt::ToolTipRole:
      if (k == kHeader) return header;
      return PlainToolTip(VisibleName(p ? p->nickname : t->teamName));
    case Qt::AccessibleTextRole:
      if (k == kHeader) return header;
      if (k == kTeam) return t->teamName;
      // An offline person's accessible text gets the localized offline suffix in parentheses.
      return VELAUtil::isUserOnline(p->userID, p->onlineState)
                 ? p->nickname
                 : p->nickname + QStringLiteral(" (") +
                       LocalizedString("SEARCH_OFFLINE") + QLatin1Char(')');
    case Qt::DecorationRole:
      if (k == kTeam) return AppImage(QStringLiteral("TeamIconSmall.png"));
      if (k == kPerson) {
        // The image uses the current portrait and presence from ModelSources when painted, not the
        // onlineState stored on the hit.
        ModelSources& sources = ModelSources::current();
        const QString& id = p->userID;
        return AppImage(VELAUtil::getImageNameFromPortrait(
            static_cast<int>(sources.portrait(id)), id, sources.presence(id)));
      }
      return QVariant();
    case Qt::SizeHintRole:
      return QSize(0, k == kHeader ? kHeaderHeight : kItemHeight);
    case Qt::FontRole:
      if (k == kHeader) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return QVariant();
    case Qt::ForegroundRole:
      return k == kHeader ? QVariant(QColor(0x60, 0x60, 0x60)) : QVariant();
    case Qt::UserRole:
      return static_cast<int>(k);
    default:
      return QVariant();
  }
}

Qt::ItemFlags SearchResultModel::flags(const QModelIndex& index) const {
  const RowKind k = kind(index.row());
  if (!index.isValid() || k == kNone) return Qt::NoItemFlags;
  // Headers are enabled but cannot be selected.
  if (k == kHeader) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
