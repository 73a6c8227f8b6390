// The quick search's result rows as one flat list for a QTreeView: for each
// type with hits, in type order, a section header and then its hits. With c
// contacts the contact header is row 0 and the contacts rows 1..c; the next
// section's header follows at c + 1 (row 0 when c is 0), and so on.
//
// A group is added with one row insertion (header and hits together); its
// hits are kept as they came, so adding 50,000 of them allocates nothing.
// Names are shown as plain text. Person rows read the portrait and presence
// for their image when painted (ModelSources); header rows cannot be
// selected. Row heights: header 25, person and team 34.
//
// Threads: the GUI thread.
#ifndef UI_SEARCH_SEARCH_RESULT_MODEL_H_
#define UI_SEARCH_SEARCH_RESULT_MODEL_H_

#include <QAbstractItemModel>

#include <cstdint>
#include <vector>

#include "ui/search/search_engine.h"

class SearchResultModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum RowKind { kNone, kHeader, kPerson, kTeam };
  static constexpr int kHeaderHeight = 25;
  static constexpr int kItemHeight = 34;

  explicit SearchResultModel(QObject* parent = nullptr);

  // The localized title of a type's section.
  static QString sectionTitle(int type);

  // Empties the list; the rows it held come back for the caller to free
  // where it likes (50,000 rows take a while).
  std::shared_ptr<void> clear();
  // Appends the group's header and hits and sets its type's count.
  void appendGroup(SearchGroup group);

  RowKind kind(int row) const;
  // Null unless the row is of that kind.
  ContactUserPtr person(int row) const;
  std::shared_ptr<TeamInfo> team(int row) const;
  QString title(int row) const;
  int rows() const;

  int64_t contactCount() const { return count(kSearchContacts); }
  int64_t teamCount() const { return count(kSearchTeams); }
  int64_t departmentUserCount() const { return count(kSearchEmployees); }

  // Every person row of |user_id| takes the name and presence; true when
  // any row changed.
  bool updatePerson(const QString& user_id, const QString& name, uint32_t presence);
  // Removes the first team row of |team_id|; at a count of 0 its header
  // goes too. False when there was none.
  bool removeTeam(const QString& team_id);
  // Removes the contact row |row| (1..contactCount); at 0 the contact
  // header goes too. False for any other row.
  bool removeContactRow(int row);

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // A section: its header row, then its hits.
  struct Section {
    QString title;
    SearchGroup group;
  };
  // The section of |row| and the row's place in it (0: the header); false
  // for a row outside the list.
  bool locate(int row, size_t* section, size_t* offset) const;
  int64_t count(int type) const;
  // Removes hit |hit| of section |section| (its header too when it was the
  // last); |row| is that hit's row.
  void removeHit(size_t section, size_t hit, int row);

  std::vector<Section> sections_;
};

#endif  // UI_SEARCH_SEARCH_RESULT_MODEL_H_
