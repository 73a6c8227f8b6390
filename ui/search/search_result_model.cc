#include "ui/search/search_result_model.h"

#include <QColor>
#include <QFont>
#include <QSize>

#include "ui/models/model_sources.h"
#include "ui/util/app_images.h"
#include "ui/util/localized_strings.h"
#include "ui/util/vela_util.h"

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractItemModel(parent) {}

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

std::shared_ptr<void> SearchResultModel::clear() {
  beginResetModel();
  auto old = std::make_shared<std::vector<Row>>(std::move(rows_));
  rows_.clear();
  contact_count_ = team_count_ = department_user_count_ = 0;
  endResetModel();
  return old;
}

void SearchResultModel::appendGroup(SearchGroup group) {
  const size_t hits = group.size();
  if (hits == 0) return;
  const int first = rows();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(hits));
  rows_.reserve(rows_.size() + hits + 1);
  rows_.push_back({kHeader, sectionTitle(group.type), nullptr, nullptr});
  if (group.type == kSearchTeams) {
    for (auto& team : group.teams) rows_.push_back({kTeam, QString(), nullptr, std::move(team)});
    team_count_ = static_cast<int64_t>(hits);
  } else {
    for (auto& person : group.people) rows_.push_back({kPerson, QString(), std::move(person), nullptr});
    (group.type == kSearchContacts ? contact_count_ : department_user_count_) =
        static_cast<int64_t>(hits);
  }
  endInsertRows();
}

SearchResultModel::RowKind SearchResultModel::kind(int row) const {
  return row >= 0 && row < rows() ? rows_[static_cast<size_t>(row)].kind : kNone;
}

ContactUserPtr SearchResultModel::person(int row) const {
  return kind(row) == kPerson ? rows_[static_cast<size_t>(row)].person : nullptr;
}

std::shared_ptr<TeamInfo> SearchResultModel::team(int row) const {
  return kind(row) == kTeam ? rows_[static_cast<size_t>(row)].team : nullptr;
}

QString SearchResultModel::title(int row) const {
  return kind(row) == kHeader ? rows_[static_cast<size_t>(row)].title : QString();
}

bool SearchResultModel::updatePerson(const QString& user_id, const QString& name,
                                     uint32_t presence) {
  bool changed = false;
  for (size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    if (row.kind != kPerson || row.person->userID != user_id) continue;
    row.person->nickname = name;
    row.person->onlineState = presence;
    const QModelIndex at = index(static_cast<int>(i), 0);
    emit dataChanged(at, at);
    changed = true;
  }
  return changed;
}

void SearchResultModel::removeRowsAt(int first, int last) {
  beginRemoveRows(QModelIndex(), first, last);
  rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
  endRemoveRows();
}

bool SearchResultModel::removeTeam(const QString& team_id) {
  for (int i = 0; i < rows(); ++i) {
    const Row& row = rows_[static_cast<size_t>(i)];
    if (row.kind != kTeam || row.team->teamID != team_id) continue;
    --team_count_;
    if (team_count_ <= 0) {
      team_count_ = 0;
      removeRowsAt(i - 1, i);  // the header is the row above the section's only team
    } else {
      removeRowsAt(i, i);
    }
    return true;
  }
  return false;
}

bool SearchResultModel::removeContactRow(int row) {
  if (row < 1 || row > contact_count_ || kind(row) != kPerson) return false;
  --contact_count_;
  if (contact_count_ == 0) {
    removeRowsAt(0, row);
  } else {
    removeRowsAt(row, row);
  }
  return true;
}

QModelIndex SearchResultModel::index(int row, int column, const QModelIndex& parent) const {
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
  if (!index.isValid() || k == kNone) {
    return role == Qt::SizeHintRole ? QVariant(QSize(0, 1)) : QVariant();
  }
  const Row& r = rows_[static_cast<size_t>(row)];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (k == kHeader) return r.title;
      return k == kPerson ? r.person->nickname : r.team->teamName;
    case Qt::AccessibleTextRole:
      if (k == kHeader) return r.title;
      if (k == kTeam) return r.team->teamName;
      return VELAUtil::isUserOnline(r.person->userID, r.person->onlineState)
                 ? r.person->nickname
                 : r.person->nickname + QStringLiteral(" (") +
                       LocalizedString("SEARCH_OFFLINE") + QLatin1Char(')');
    case Qt::DecorationRole:
      if (k == kTeam) return AppImage(QStringLiteral("TeamIconSmall.png"));
      if (k == kPerson) {
        ModelSources& sources = ModelSources::current();
        const QString& id = r.person->userID;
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
  if (k == kHeader) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
