// The outline of the history window's browse page: for the section shown
// (0 recent contacts, 1 departments, 2 contact groups, 3 teams, 4 people
// with file transfers, 5 company notices) the messagers as a tree model,
// the selection of a row turned into what the content view shows, and the
// row of a given messager found and selected when the window opens on one.
//
// Names, times and tool tips are plain text. Department rows read their
// sub-departments and people when first shown, notice rows their titles
// (the list holds serials and times only); a notice selected is read
// whole for the content view.
//
// Threads: the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_CONTACT_DELEGATE_H_
#define UI_MSGLOG_MSG_LOG_CONTACT_DELEGATE_H_

#include <QAbstractItemModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ui/broadcast/broadcast_helper.h"
#include "ui/models/contact_models.h"
#include "ui/models/department.h"
#include "ui/msglog/msg_log_helper.h"

// The sections of the history window (the rows of its section list).
enum MsgLogSection {
  kMsgLogSectionAll = 0,
  kMsgLogSectionDepartment = 1,
  kMsgLogSectionContact = 2,
  kMsgLogSectionTeam = 3,
  kMsgLogSectionFileTrans = 4,
  kMsgLogSectionSystemBroadcast = 5,
  kMsgLogSectionCount = 6,
};

// One row of the outline.
using MsgLogOutlineItem =
    std::variant<QString, std::shared_ptr<ContactGroup>, DepartmentPtr, ContactUserPtr,
                 MsgLogRecentContact, MsgLogTeam, TransFileUser, BroadcastMessage>;

// What the content view is asked to show for a selected row.
struct MsgLogSelection {
  enum Type { kPerson = 2, kTeam = 3, kFiles = 4, kBroadcast = 5 };
  int type = kPerson;
  QString id;                                // person or team
  std::optional<BroadcastMessage> broadcast;  // kBroadcast
};

class MsgLogContactDelegate : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Extra roles of the rows.
  enum Role { kTimeRole = Qt::UserRole + 1, kHeaderRole };

  explicit MsgLogContactDelegate(QObject* parent = nullptr);
  ~MsgLogContactDelegate() override;

  // The view it drives (expanding, selecting, indentation); its selection
  // changes are followed from then on.
  void setOutlineView(QTreeView* view);
  // Gets the selection of every change (nullopt: nothing to show).
  void setOnSelectMessager(std::function<void(const std::optional<MsgLogSelection>&)> handler) {
    on_select_ = std::move(handler);
  }

  // Reads all six lists, then shows section 2.
  void readData();
  // Reads the list of |section| again.
  void readDataForSection(int section);
  // Shows |section|: indentation, its list read again, the rows reloaded
  // and an empty selection passed on; counts the section's statistic.
  void setSelectedSection(int section);
  int getCurrentSelectedSection() const { return current_section_; }
  // Collapses all, deselects, then finds and selects the messager's row in
  // the current section (see the .cc for each section's rule).
  void selectMessager(const QString& messager_id, const QString& parent_id);
  // The item of the selected row; nullopt when none.
  std::optional<MsgLogOutlineItem> getSelectedItem() const;
  // Rows read again, then an empty selection passed on.
  void reloadData();
  // The selection a row's item gives (nullopt for headers, groups,
  // departments).
  static std::optional<MsgLogSelection> SelectionOf(const MsgLogOutlineItem& item);

  // The lists as read.
  const std::vector<MsgLogRecentContact>& allRecentContacts() const { return recent_; }
  const std::vector<MsgLogTeam>& teams() const { return teams_; }

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node) const;
  void Rebuild();
  void EnsureChildren(Node* node) const;
  void OnSelectionChanged();
  void SelectIndex(const QModelIndex& index);
  void SelectDepartmentUser(const QString& user_id);
  // A notice row's title, read when the row is first shown (see
  // BroadcastHelper::listedTitle).
  const QString& ListedTitle(int64_t serial) const;

  int current_section_ = kMsgLogSectionContact;
  std::vector<MsgLogRecentContact> recent_;
  std::vector<std::shared_ptr<ContactGroup>> groups_;
  std::vector<MsgLogTeam> teams_;
  std::vector<DepartmentPtr> departments_;
  std::vector<BroadcastMessage> broadcasts_;
  mutable std::unordered_map<int64_t, QString> listed_titles_;
  std::vector<TransFileUser> file_users_;
  std::unique_ptr<Node> root_;
  QPointer<QTreeView> view_;
  std::function<void(const std::optional<MsgLogSelection>&)> on_select_;
};

// Draws a messager row: name at the left, the time text at the right in
// grey (white on the selected row); headers on a light band.
class MsgLogCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A tool tip that shows |text| as typed (never as markup).
QString MsgLogPlainToolTip(const QString& text);

#endif  // UI_MSGLOG_MSG_LOG_CONTACT_DELEGATE_H_
