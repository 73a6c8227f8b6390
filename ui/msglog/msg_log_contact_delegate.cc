/*
 * Presents the history window's left-hand outline as a Qt tree model, plus a cell painter. Each
 * section's data is read into member vectors by readDataForSection, and Rebuild turns the current
 * section's vector into a tree of Node objects under root_, each holding one MsgLogOutlineItem and
 * its row in its parent. Model indexes carry raw Node pointers, so each rebuild happens between
 * beginResetModel and endResetModel. Department nodes fetch their children only when first asked.
 * Selection changes become an optional MsgLogSelection passed to on_select_, and
 * MsgLogCellDelegate draws rows from kHeaderRole, kTimeRole and the size hint.
 */
#include "ui/msglog/msg_log_contact_delegate.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QPainter>

#include "ui/bridge/msg_log_sources.h"
#include "ui/contacts/fc_helper.h"
#include "ui/models/model_sources.h"
#include "ui/platform/accessibility.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr int kHeaderHeight = 23;
constexpr int kRowHeight = 34;
// Each section's statistic id is this base plus the section number.
constexpr uint32_t kSectionStatBase = 34046;

// Lets one std::visit call take a set of lambdas, one per variant alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Plain text, contact groups and departments are drawn as header rows; every other item is a
// person, team, file user or notice row.
bool IsHeader(const MsgLogOutlineItem& item) {
  return std::holds_alternative<QString>(item) ||
         std::holds_alternative<std::shared_ptr<ContactGroup>>(item) ||
         std::holds_alternative<DepartmentPtr>(item);
}

}  // namespace

QString MsgLogPlainToolTip(const QString& text) { return PlainToolTip(text); }

// One node of the outline tree; children own their nodes, so the whole tree lives as long as
// root_, and parent is a plain back pointer used by parent().
struct MsgLogContactDelegate::Node {
  Node* parent = nullptr;
  int row = 0;
  MsgLogOutlineItem item;
  bool fetched = true;  // children read (departments read theirs later)
  std::vector<std::unique_ptr<Node>> children;

  Node* Add(MsgLogOutlineItem child) {
    auto node = std::make_unique<Node>();
    node->parent = this;
    // The row is fixed when the child is appended, and createIndex relies on it matching the
    // position in the parent's children.
    node->row = static_cast<int>(children.size());
    node->item = std::move(child);
    // Departments start unfetched so their sub-departments and users are read only when needed.
    node->fetched = !std::holds_alternative<DepartmentPtr>(node->item);
    children.push_back(std::move(node));
    return children.back().get();
  }
};

MsgLogContactDelegate::MsgLogContactDelegate(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

MsgLogContactDelegate::~MsgLogContactDelegate() = default;

void MsgLogContactDelegate::setOutlineView(QTreeView* view) {
  view_ = view;
  view->setModel(this);
  // setModel gives the view a new selection model, so the connection is made after it.
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnSelectionChanged(); });
}

void MsgLogContactDelegate::readData() {
  for (int section : {kMsgLogSectionAll, kMsgLogSectionContact, kMsgLogSectionTeam,
                      kMsgLogSectionDepartment, kMsgLogSectionSystemBroadcast,
                      kMsgLogSectionFileTrans}) {
    readDataForSection(section);
  }
  // Opens on the contact section; this also resets the model and sends that section's statistic.
  setSelectedSection(kMsgLogSectionContact);
}

void MsgLogContactDelegate::readDataForSection(int section) {
  switch (section) {
    case kMsgLogSectionAll:
      recent_ = MsgLogHelper::quertContactListWithMessageByDesc();
      break;
    case kMsgLogSectionDepartment:
      departments_.clear();
      for (const QString& id : MsgLogSources::current().rootDepartments()) {
        departments_.push_back(std::make_shared<Department>(id));
      }
      break;
    case kMsgLogSectionContact: {
      groups_.clear();
      // A missing id list counts as empty; groups whose lookup returns nothing are left out.
      for (const QString& id : FCHelper::getAllGroupIDs().value_or(QStringList())) {
        if (auto group = FCHelper::getContactGroupByIDFromDocument(id)) groups_.push_back(group);
      }
      for (const QString& user_id : FCHelper::getAllUserIDs().value_or(QStringList())) {
        ContactUserPtr user = FCHelper::getContactUserByIDFromDocument(user_id);
        if (!user) continue;
        const QStringList in = FCHelper::getUserGroupIDs(user_id).value_or(QStringList());
        for (auto& group : groups_) {
          // A user is added to every group they belong to, so one user can appear under several
          // groups; users in no listed group are not shown.
          if (in.contains(group->groupID)) group->addContactUser(user);
        }
      }
      break;
    }
    case kMsgLogSectionTeam:
      teams_ = MsgLogHelper::getAllTeamsForMsgLog();
      break;
    case kMsgLogSectionFileTrans:
      file_users_ = MsgLogHelper::queryAllUserHasFileTransLog().value_or(
          std::vector<TransFileUser>());
      break;
    case kMsgLogSectionSystemBroadcast:
      broadcasts_ = BroadcastHelper::getAllBroadcastMessages().value_or(
          std::vector<BroadcastMessage>());
      // Notice titles are cached by message id; clearing here makes the next paint read them again
      // for the new list.
      listed_titles_.clear();
      break;
    default:
      break;
  }
}

void MsgLogContactDelegate::setSelectedSection(int section) {
  // Out-of-range sections are ignored, keeping current_section_ valid for Rebuild.
  if (section < 0 || section >= kMsgLogSectionCount) return;
  current_section_ = section;
  if (view_) {
    // Only the contact and department sections nest rows, so only they get indentation and expand
    // decorations.
    const bool nested = section == kMsgLogSectionDepartment || section == kMsgLogSectionContact;
    view_->setIndentation(nested ? 16 : 0);
    view_->setRootIsDecorated(nested);
  }
  readDataForSection(section);
  reloadData();
  VELAUtil::sendStatData(kSectionStatBase + static_cast<uint32_t>(section));
}

void MsgLogContactDelegate::Rebuild() {
  // A fresh root drops every old Node, so this must run only between beginResetModel and
  // endResetModel, as in reloadData.
  root_ = std::make_unique<Node>();
  switch (current_section_) {
    case kMsgLogSectionAll:
      for (const auto& c : recent_) root_->Add(c);
      break;
    case kMsgLogSectionDepartment:
      for (const auto& d : departments_) root_->Add(d);
      break;
    case kMsgLogSectionContact:
      for (const auto& g : groups_) {
        Node* group = root_->Add(g);
        // Contact groups get their user nodes at once; only departments load lazily.
        for (const auto& user : g->contactUsers) group->Add(user);
      }
      break;
    case kMsgLogSectionTeam:
      for (const auto& t : teams_) root_->Add(t);
      break;
    case kMsgLogSectionFileTrans:
      for (const auto& u : file_users_) root_->Add(u);
      break;
    case kMsgLogSectionSystemBroadcast:
      for (const auto& b : broadcasts_) root_->Add(b);
      break;
    default:
      break;
  }
}

void MsgLogContactDelegate::reloadData() {
  beginResetModel();
  Rebuild();
  endResetModel();
  // The handler gets an empty selection after each reload, so holders drop what they showed for
  // the previous tree.
  if (on_select_) on_select_(std::nullopt);
}

void MsgLogContactDelegate::EnsureChildren(Node* node) const {
  // Only department nodes start unfetched, so the std::get below always finds a department.
  if (node->fetched) return;
  node->fetched = true;
  const DepartmentPtr& department = std::get<DepartmentPtr>(node->item);
  const int n = department->numOfChildren();
  for (int i = 0; i < n; ++i) {
    Department::Child child = department->childItemAtIndex(i);
    // Child items of any other kind are skipped.
    if (auto* sub = std::get_if<DepartmentPtr>(&child)) {
      node->Add(*sub);
    } else if (auto* user = std::get_if<ContactUserPtr>(&child)) {
      node->Add(*user);
    }
  }
}

MsgLogContactDelegate::Node* MsgLogContactDelegate::NodeOf(const QModelIndex& index) const {
  // An invalid index stands for the invisible root.
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex MsgLogContactDelegate::IndexOf(const Node* node) const {
  // The root and a missing node both map to the invalid index Qt uses for the top level.
  if (!node || node == root_.get()) return {};
  return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex MsgLogContactDelegate::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  Node* node = NodeOf(parent);
  // Fetching here loads a department's children the first time the view walks into it.
  EnsureChildren(node);
  if (row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, 0, node->children[row].get());
}

QModelIndex MsgLogContactDelegate::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeOf(child)->parent);
}

int MsgLogContactDelegate::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  Node* node = NodeOf(parent);
  EnsureChildren(node);
  return static_cast<int>(node->children.size());
}

int MsgLogContactDelegate::columnCount(const QModelIndex&) const { return 1; }

bool MsgLogContactDelegate::hasChildren(const QModelIndex& parent) const {
  Node* node = NodeOf(parent);
  // Asks the department for its count without building nodes, so the expand arrow shows before any
  // fetch.
  if (!node->fetched) return std::get<DepartmentPtr>(node->item)->numOfChildren() > 0;
  return !node->children.empty();
}

Qt::ItemFlags MsgLogContactDelegate::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Plain text rows cannot be selected; groups and departments can, though they produce no
  // selection.
  if (std::holds_alternative<QString>(NodeOf(index)->item)) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant MsgLogContactDelegate::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const MsgLogOutlineItem& item = NodeOf(index)->item;
  // Width -1 leaves the width to the view; only the height is set.
  if (role == Qt::SizeHintRole) return QSize(-1, IsHeader(item) ? kHeaderHeight : kRowHeight);
  if (role == kHeaderRole) return IsHeader(item);
  // The name, time text and icon one row shows; tip is false only for plain text rows, which get
  // no tooltip.
  struct Shown {
    QString name, time;
    QIcon icon;
    bool tip = true;
  };
  ModelSources& sources = ModelSources::current();
  auto person = [&sources](const QString& user_id, const QString& time) {
    Shown s;
    s.name = sources.showName(user_id);
    s.time = time;
    s.icon = VELAUtil::getImageFromPortrait(static_cast<int>(sources.portrait(user_id)));
    return s;
  };
  const Shown shown = std::visit(
      Overloaded{
          [](const QString& text) { return Shown{text, {}, {}, false}; },
          [](const std::shared_ptr<ContactGroup>& g) { return Shown{g->groupName, {}, {}}; },
          [](const DepartmentPtr& d) { return Shown{d->departmentName(), {}, {}}; },
          [](const ContactUserPtr& u) {
            return Shown{u->nickname, {}, VELAUtil::getImageFromPortrait(static_cast<int>(u->portrait))};
          },
          [&](const MsgLogRecentContact& c) { return person(c.userID, c.lastMessageTime); },
          [&](const TransFileUser& u) { return person(u.userID, u.lastTransTime); },
          [](const MsgLogTeam& t) {
            return Shown{t.teamName, t.lastMessageTime, AppImage(QStringLiteral("TeamIconSmall.png"))};
          },
          [this](const BroadcastMessage& b) {
            // The notice's stored internal time value is converted to history-list text.
            return Shown{ListedTitle(b.messageID),
                         VELAUtil::convertTimeForMsgLog(qbase::Time::FromInternalValue(b.messageTime)),
                         {}};
          },
      },
      item);
  switch (role) {
    case Qt::DisplayRole:
      return ShownName(shown.name);
    case Qt::AccessibleTextRole:
      return shown.name;
    case Qt::ToolTipRole:
      return shown.tip ? MsgLogPlainToolTip(VisibleName(shown.name)) : QVariant();
    case Qt::DecorationRole:
      return shown.icon.isNull() ? QVariant() : QVariant(shown.icon);
    case kTimeRole:
      return shown.time;
    default:
      return {};
  }
}

// Teams, users, recent contacts, file users and notices map to a selection; the catch-all lambda
// gives nothing for plain text, groups and departments.
std::optional<MsgLogSelection> MsgLogContactDelegate::SelectionOf(const MsgLogOutlineItem& item) {
  return std::visit(
      Overloaded{
          [](const MsgLogTeam& t) -> std::optional<MsgLogSelection> {
            return MsgLogSelection{MsgLogSelection::kTeam, t.teamID, std::nullopt};
          },
          [](const ContactUserPtr& u) -> std::optional<MsgLogSelection> {
            return MsgLogSelection{MsgLogSelection::kPerson, u->userID, std::nullopt};
          },
          [](const MsgLogRecentContact& c) -> std::optional<MsgLogSelection> {
            return MsgLogSelection{MsgLogSelection::kPerson, c.userID, std::nullopt};
          },
          [](const TransFileUser& u) -> std::optional<MsgLogSelection> {
            return MsgLogSelection{MsgLogSelection::kFiles, u.userID, std::nullopt};
          },
          [](const BroadcastMessage& b) -> std::optional<MsgLogSelection> {
            // A notice carries itself instead of an id.
            return MsgLogSelection{MsgLogSelection::kBroadcast, QString(), b};
          },
          [](const auto&) -> std::optional<MsgLogSelection> { return std::nullopt; },
      },
      item);
}

std::optional<MsgLogOutlineItem> MsgLogContactDelegate::getSelectedItem() const {
  if (!view_ || !view_->selectionModel()) return std::nullopt;
  const QModelIndexList rows = view_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  // Only the first selected row is used.
  return NodeOf(rows.first())->item;
}

void MsgLogContactDelegate::OnSelectionChanged() {
  if (!on_select_) return;
  const auto item = getSelectedItem();
  std::optional<MsgLogSelection> selection = item ? SelectionOf(*item) : std::nullopt;
  // The list holds no notice's text: the one opened is read whole.
  if (selection && selection->broadcast) {
    // When the full lookup fails, the listed copy is passed on.
    if (auto whole = BroadcastHelper::getBroadcastMessage(selection->broadcast->messageID))
      selection->broadcast = std::move(whole);
  }
  on_select_(selection);
}

const QString& MsgLogContactDelegate::ListedTitle(int64_t serial) const {
  auto it = listed_titles_.find(serial);
  // Looked up once per id and kept until the notice section is read again.
  if (it == listed_titles_.end())
    it = listed_titles_.emplace(serial, BroadcastHelper::listedTitle(serial)).first;
  return it->second;
}

void MsgLogContactDelegate::SelectIndex(const QModelIndex& index) {
  if (!view_ || !index.isValid()) return;
  // ClearAndSelect with Rows replaces any earlier selection with this whole row.
  accessibility::setCurrentRow(view_, index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->scrollTo(index);
}

// Walks the user's department path from the top; a department missing at
// its level, or the user missing from the last one, selects nothing.
void MsgLogContactDelegate::SelectDepartmentUser(const QString& user_id) {
  const QStringList path = MsgLogSources::current().fullDeptPathOfUser(user_id);
  if (path.isEmpty()) return;
  Node* level = root_.get();
  for (const QString& id : path) {
    // Each level's children are fetched before searching because departments load lazily.
    EnsureChildren(level);
    Node* found = nullptr;
    for (const auto& child : level->children) {
      const auto* dept = std::get_if<DepartmentPtr>(&child->item);
      if (dept && (*dept)->departmentID() == id) {
        found = child.get();
        break;
      }
    }
    if (!found) return;
    EnsureChildren(found);
    // Expanding each department on the path makes the selected user visible.
    if (view_) view_->expand(IndexOf(found));
    level = found;
  }
  for (const auto& child : level->children) {
    const auto* user = std::get_if<ContactUserPtr>(&child->item);
    if (user && (*user)->userID == user_id) {
      SelectIndex(IndexOf(child.get()));
      return;
    }
  }
}

void MsgLogContactDelegate::selectMessager(const QString& messager_id, const QString& parent_id) {
  if (view_) {
    // Collapsing and clearing first means a messager that is not found leaves nothing selected.
    view_->collapseAll();
    view_->clearSelection();
  }
  auto find_top = [this](auto&& matches) -> QModelIndex {
    for (const auto& child : root_->children) {
      if (matches(child->item)) return IndexOf(child.get());
    }
    return {};
  };
  switch (current_section_) {
    case kMsgLogSectionAll:
      // The recent list selects its first row whatever messager is given.
      if (!root_->children.empty()) SelectIndex(IndexOf(root_->children.front().get()));
      break;
    case kMsgLogSectionDepartment:
      SelectDepartmentUser(messager_id);
      break;
    case kMsgLogSectionContact: {
      const QModelIndex group = find_top([&](const MsgLogOutlineItem& item) {
        const auto* g = std::get_if<std::shared_ptr<ContactGroup>>(&item);
        return g && (*g)->groupID == parent_id;
      });
      // In the contact section the user is looked for only inside the group named by parent_id.
      if (!group.isValid()) break;
      if (view_) view_->expand(group);
      for (const auto& child : NodeOf(group)->children) {
        const auto* user = std::get_if<ContactUserPtr>(&child->item);
        if (user && (*user)->userID == messager_id) {
          SelectIndex(IndexOf(child.get()));
          break;
        }
      }
      break;
    }
    case kMsgLogSectionTeam:
      // find_top returns an invalid index when no row matches, and SelectIndex ignores it.
      SelectIndex(find_top([&](const MsgLogOutlineItem& item) {
        const auto* t = std::get_if<MsgLogTeam>(&item);
        return t && t->teamID == messager_id;
      }));
      break;
    case kMsgLogSectionFileTrans:
      SelectIndex(find_top([&](const MsgLogOutlineItem& item) {
        const auto* u = std::get_if<TransFileUser>(&item);
        return u && u->userID == messager_id;
      }));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- cells

void MsgLogCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // Works on a copy so the rect can be narrowed for the time text without touching the caller's
  // option.
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  const bool selected = opt.state & QStyle::State_Selected;
  // Header rows get a light grey band unless selected, when the style's highlight is drawn
  // instead.
  if (index.data(MsgLogContactDelegate::kHeaderRole).toBool() && !selected) {
    painter->fillRect(opt.rect, QColor(238, 240, 243));
  }
  const QString time = index.data(MsgLogContactDelegate::kTimeRole).toString();
  QRect time_rect;
  if (!time.isEmpty()) {
    // Example: a time 52 pixels wide gets a 60-pixel area at the right edge, and the name area
    // ends 2 pixels left of it.
    const int width = opt.fontMetrics.horizontalAdvance(time) + 8;
    time_rect = QRect(opt.rect.right() - width, opt.rect.top(), width, opt.rect.height());
    // Narrowing the rect keeps the base painter's text from running under the time.
    opt.rect.setRight(time_rect.left() - 2);
  }
  QStyledItemDelegate::paint(painter, opt, index);
  if (!time.isEmpty()) {
    if (selected) {
      // Filling the time area plus the 2-pixel gap carries the selection band on behind the time.
      painter->fillRect(time_rect.adjusted(-2, 0, 0, 0), opt.palette.highlight());
    }
    // save and restore keep the pen change from reaching later cells.
    painter->save();
    painter->setPen(selected ? QColor(Qt::white) : QColor(143, 145, 149));
    painter->drawText(time_rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, time);
    painter->restore();
  }
}

QSize MsgLogCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const QVariant hint = index.data(Qt::SizeHintRole);
  // The model's row height replaces the style's while the style's width is kept.
  if (hint.isValid()) size.setHeight(hint.toSize().height());
  return size;
}
