/*
 * Drives a company-directory browser made of side-by-side columns inside a horizontally scrolling
 * area. Column 0, built with no department, lists favourites and root departments, and choosing a
 * department in column i opens its contents as column i+1 while closing every column further
 * right. Notifications from the notification centre update the cached favourites and root
 * departments, or the department of an open column, then ask for a reload. Reloads are queued and
 * coalesced so that a burst of changes reloads each column once on the next event-loop turn. Call
 * loadRootOutlineIn first: until it has created the document widget, expandNewDepartmentAt does
 * nothing.
 */
#include "ui/enterprise/enterprise_view_delegate.h"

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "base/util/log.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/enterprise/enterprise_helper.h"
#include "ui/models/model_sources.h"

namespace {

// Shared by every delegate in the process; when false, scrolling jumps straight to its target
// instead of sliding.
bool g_animations = true;
constexpr int kSlideMs = 200;

}  // namespace

EnterpriseViewDelegate::EnterpriseViewDelegate(QObject* parent) : QObject(parent) {}

// Unregistering here stops notification callbacks from reaching a destroyed delegate.
EnterpriseViewDelegate::~EnterpriseViewDelegate() { removeListenEvents(); }

void EnterpriseViewDelegate::setAnimationsEnabled(bool enabled) { g_animations = enabled; }

// ------------------------------------------------------------ start

void EnterpriseViewDelegate::loadRootOutlineIn(QScrollArea* container) {
  // Drops any columns left from an earlier load, so the root outline always starts as the only
  // column.
  removeColumnsFrom(0);
  container_ = container;
  // The document widget is created and given to the scroll area only once, and later loads reuse
  // it.
  if (!document_) {
    document_ = new QWidget;
    document_->setObjectName(QStringLiteral("enterpriseDocumentView"));
    document_->setAutoFillBackground(true);
    QPalette palette = document_->palette();
    palette.setColor(QPalette::Window, Qt::white);
    document_->setPalette(palette);
    container->setWidget(document_);
  }
  loadCachedEnterpriseData();
  addListenEvents();
  // A null department makes this the root column at index 0.
  expandNewDepartmentAt(0, -1, nullptr);
}

void EnterpriseViewDelegate::loadCachedEnterpriseData() {
  // Favourites keep the helper's order; root departments are re-sorted one at a time as they are
  // inserted.
  favorate_departments_.clear();
  for (const QString& id : EnterpriseHelper::getAllFrequencyDepartments())
    favorate_departments_.push_back(std::make_shared<Department>(id));
  root_departments_.clear();
  for (const QString& id : EnterpriseHelper::getRootDepartments())
    insertRootDepartmentSorted(std::make_shared<Department>(id));
}

void EnterpriseViewDelegate::insertRootDepartmentSorted(const DepartmentPtr& department) {
  // Inserts before the first existing department for which CompareDepartmentOrder returns -1, or
  // at the end when none does.
  auto it = std::find_if(root_departments_.begin(), root_departments_.end(),
                         [&](const DepartmentPtr& e) {
                           return CompareDepartmentOrder(e->departmentID(), e->rank(),
                                                         department->departmentID(),
                                                         department->rank()) == -1;
                         });
  root_departments_.insert(it, department);
}

void EnterpriseViewDelegate::addListenEvents() {
  // Guards against registering every route twice when the root is loaded again.
  if (listening_) return;
  listening_ = true;
  AddEnterpriseObservers(this);
  using namespace zem_notify;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  auto id_of = [](const Notification& n, const char* key) {
    return n.user_info.value(QLatin1String(key)).toString();
  };
  struct Route {
    const char* name;
    const char* key;
    void (EnterpriseViewDelegate::*handler)(const QString&);
  };
  // Each route maps a notification name to the user_info key holding the id and to the handler
  // that takes it.
  const Route routes[] = {
      {vela_notification_fdlist_add, department_id, &EnterpriseViewDelegate::addFavorateDep},
      {vela_notification_fdlist_remove, department_id, &EnterpriseViewDelegate::removeFavorateDep},
      {vela_notification_department_add, department_id, &EnterpriseViewDelegate::addDepartment},
      {vela_notification_department_update, department_id,
       &EnterpriseViewDelegate::updateDepartment},
      {vela_notification_department_remove, department_id,
       &EnterpriseViewDelegate::removeDepartment},
      {vela_notification_employee_add, employee_id, &EnterpriseViewDelegate::addEmployee},
      {vela_notification_employee_update, employee_id, &EnterpriseViewDelegate::updateEmployee},
      {vela_notification_employee_remove, employee_id, &EnterpriseViewDelegate::removeEmployee},
  };
  for (const Route& route : routes) {
    center.addObserver(
        QLatin1String(route.name), nullptr,
        [this, id_of, route](const Notification& n) {
          const QString id = id_of(n, route.key);
          // A notification without the id is ignored rather than passed on as an empty id.
          if (!id.isEmpty()) (this->*route.handler)(id);
        },
        this);
  }
  // A favourite's own row changing ("vela_notification_fdlist_update")
  // changes nothing shown.
}

void EnterpriseViewDelegate::removeListenEvents() {
  if (!listening_) return;
  listening_ = false;
  RemoveDirectoryObservers(this);
  NotificationCenter::defaultCenter().removeObservers(this);
}

// ------------------------------------------------------------ columns

DepartmentOutlineViewController* EnterpriseViewDelegate::column(int index) const {
  // Out-of-range indices, including the -1 that indexOfColumn and columnOfDepartment return, yield
  // null instead of reading past the array.
  return index >= 0 && index < columnCount() ? outline_array_[index] : nullptr;
}

int EnterpriseViewDelegate::indexOfColumn(const DepartmentOutlineViewController* column) const {
  auto it = std::find(outline_array_.begin(), outline_array_.end(), column);
  return it == outline_array_.end() ? -1 : static_cast<int>(it - outline_array_.begin());
}

void EnterpriseViewDelegate::removeColumnsFrom(int index) {
  // Clamping to 0 makes a negative index remove every column; columns are taken from the right
  // end.
  while (columnCount() > std::max(index, 0)) {
    DepartmentOutlineViewController* last = outline_array_.back();
    outline_array_.pop_back();
    // A context menu open on a removed column must not keep acting on that column's item.
    if (context_outline_ == last) {
      context_outline_ = nullptr;
      clicked_item_ = {};  // its column is gone
    }
    last->hide();
    last->deleteLater();
    // Detached from the document at once, so it stops being a child of the document while
    // deleteLater frees it on a later event-loop turn.
    last->setParent(nullptr);
  }
}

void EnterpriseViewDelegate::expandNewDepartmentAt(int index, int, const DepartmentPtr& department) {
  // index may equal columnCount to append a column, or be smaller to replace that column and all
  // to its right; the row argument is unused.
  if (!document_ || index < 0 || index > columnCount()) return;
  removeColumnsFrom(index);
  if (department) department->reloadData();
  auto* column = new DepartmentOutlineViewController(this, department, document_);
  column->departmentOutline()->setHorizontalHost(container_);
  // Columns are laid out kColumnStep apart, so column 2 starts at x = 2·kColumnStep, and each is
  // at least as tall as the viewport.
  column->setGeometry(kColumnStep * index, 0, kColumnWidth,
                      std::max(document_->height(), container_ ? container_->viewport()->height() : 0));
  outline_array_.push_back(column);
  column->show();
  ZLOG(qbase::kLogNormal, "company directory: column %d opened for %s", index,
       department ? department->departmentID().toUtf8().constData() : "the top");
  if (index == 0) logTopColumn();
  // Scrolls so the new column is in view.
  repositionDepartmentScrollView(true);
}

void EnterpriseViewDelegate::collapseToOutline(DepartmentOutlineViewController* column) {
  const int index = indexOfColumn(column);
  if (index < 0) return;
  // Keeps the given column and closes only the ones to its right.
  removeColumnsFrom(index + 1);
  repositionDepartmentScrollView(true);
}

// Three columns give a width of 3·kColumnStep + 1.
int EnterpriseViewDelegate::documentWidth() const { return kColumnStep * columnCount() + 1; }

void EnterpriseViewDelegate::repositionDepartmentScrollView(bool to_last_column) {
  if (!container_ || !document_) return;
  QWidget* viewport = container_->viewport();
  const int width = documentWidth();
  const int content = viewport->width();
  const int height = viewport->height();
  // The document never gets narrower than the viewport, so few columns still fill the view.
  document_->resize(std::max(width, content), height);
  for (DepartmentOutlineViewController* c : outline_array_) c->resize(kColumnWidth, height);
  QScrollBar* bar = container_->horizontalScrollBar();
  // Scrolling to the last column puts the document's right edge at the viewport's right edge, e.g.
  // a width of 601 in a 500-wide viewport gives 101; otherwise the current position is kept.
  const int target = to_last_column ? std::max(0, width - content) : bar->value();
  // A slide still running would fight the new target, so it is stopped first.
  if (slide_) slide_->stop();
  if (!g_animations || bar->value() == target) {
    bar->setValue(target);
    return;
  }
  auto* slide = new QPropertyAnimation(bar, "value", this);
  slide->setDuration(kSlideMs);
  slide->setStartValue(bar->value());
  slide->setEndValue(target);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide_ = slide;
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void EnterpriseViewDelegate::repositionWhenViewResized() {
  if (!container_ || !document_) return;
  QWidget* viewport = container_->viewport();
  QScrollBar* bar = container_->horizontalScrollBar();
  const int width = documentWidth();
  // A right edge that was in view stays at the right edge.
  const bool right_edge_shown = bar->value() + document_->width() - bar->maximum() >= width;
  document_->resize(std::max(width, viewport->width()), viewport->height());
  for (DepartmentOutlineViewController* c : outline_array_) c->resize(kColumnWidth, viewport->height());
  if (right_edge_shown) bar->setValue(std::max(0, width - viewport->width()));
}

// ------------------------------------------------------------ selection and keys

bool EnterpriseViewDelegate::shouldSelectRow(DepartmentOutlineViewController* column, int row) {
  // A department row opens its column at once and may be selected, an employee row may be selected
  // without opening anything, and any other row is refused.
  const DepartmentOutlineItem item = column->model()->itemAt(row);
  if (item.kind == DepartmentOutlineItem::kDepartment) {
    expandNewDepartmentAt(indexOfColumn(column) + 1, row, item.department);
    return true;
  }
  return item.kind == DepartmentOutlineItem::kEmployee;
}

void EnterpriseViewDelegate::outlineSelectionDidChange(DepartmentOutlineViewController* column) {
  const int index = indexOfColumn(column);
  if (index < 0) return;
  const DepartmentOutlineItem item = column->selectedItem();
  if (item.kind == DepartmentOutlineItem::kDepartment) {
    // Choosing a department opens its column, unless it is open already.
    DepartmentOutlineViewController* next = this->column(index + 1);
    // Reselecting the department already shown to the right would otherwise rebuild that column
    // and lose its state.
    if (!next || next->department() != item.department)
      expandNewDepartmentAt(index + 1, column->selectedRow(), item.department);
    return;
  }
  // Selecting an employee or nothing closes every column to the right of this one.
  collapseToOutline(column);
}

void EnterpriseViewDelegate::onNextDepartmentSelected(DepartmentOutlineViewController* column) {
  const int index = indexOfColumn(column);
  if (index < 0) return;
  DepartmentOutlineViewController* next = this->column(index + 1);
  if (next) {
    // The search in the next column starts at its current selection, or at row 0 when nothing is
    // selected, and moves forward.
    const int from = std::max(next->selectedRow(), 0);
    const int row = next->departmentOutline()->selectableRowFrom(from, 1);
    if (row < 0) return;
    next->departmentOutline()->setFocus(Qt::OtherFocusReason);
    next->selectRow(row);  // a department found opens its column
    return;
  }
  // With no column to the right, the selection moves down this column; with nothing selected,
  // selectedRow is -1 and the search starts at row 0.
  const int row = column->departmentOutline()->selectableRowFrom(column->selectedRow() + 1, 1);
  if (row >= 0) column->selectRow(row);
}

void EnterpriseViewDelegate::onPrevDepartmentSelected(DepartmentOutlineViewController* column) {
  const int index = indexOfColumn(column);
  if (index < 0) return;
  if (index > 0) {
    DepartmentOutlineViewController* left = this->column(index - 1);
    left->departmentOutline()->setFocus(Qt::OtherFocusReason);
    // Focus moves left first, then this column and all to its right are closed, and the left
    // column's selection is scrolled into view.
    collapseToOutline(column);
    const int row = left->selectedRow();
    if (row >= 0) left->departmentOutline()->scrollTo(left->model()->index(row, 0));
    return;
  }
  const int selected = column->selectedRow();
  // In the root column the selection moves up; with nothing selected the search starts from the
  // last row.
  const int from = selected < 0 ? column->model()->rowCount() - 1 : selected - 1;
  const int row = column->departmentOutline()->selectableRowFrom(from, -1);
  if (row >= 0) column->selectRow(row);
}

// ------------------------------------------------------------ menus

EnterpriseViewDelegate::MenuKind EnterpriseViewDelegate::menuForOutline(
    DepartmentOutlineViewController* column, int row) {
  context_column_ = indexOfColumn(column);
  context_outline_ = column;
  // The item is taken now: the menu's actions act on it even when a
  // re-sort moves it (or another item to its row) while the menu is open.
  clicked_item_ = context_column_ >= 0 && row >= 0 ? column->model()->itemAt(row)
                                                   : DepartmentOutlineItem{};
  const DepartmentOutlineItem item = clicked_item_;
  switch (item.kind) {
    case DepartmentOutlineItem::kDepartment: {
      const int favourites = static_cast<int>(favorate_departments_.size());
      // With 3 favourites, a department in rows 0 to 3 of column 0 gets the favourite menu; other
      // department rows get the department menu.
      return context_column_ == 0 && row <= favourites ? kFavouriteMenu : kDepartmentMenu;
    }
    case DepartmentOutlineItem::kEmployee:
      // The signed-in user gets no menu on their own row.
      return item.user->userID == ModelSources::current().currentUserId() ? kNoMenu
                                                                          : kEmployeeMenu;
    default: return kNoMenu;
  }
}


// ------------------------------------------------------------ changes

int EnterpriseViewDelegate::columnOfDepartment(const QString& department_id) const {
  // Column i's selected department is what column i+1 shows, so the walk stops at the first column
  // with no selection, since nothing to its right was opened from it.
  for (int i = 0; i < columnCount(); ++i) {
    const DepartmentOutlineItem item = outline_array_[i]->selectedItem();
    if (item.kind == DepartmentOutlineItem::kNone) return -1;
    if (item.kind == DepartmentOutlineItem::kDepartment &&
        item.department->departmentID() == department_id) {
      return i;
    }
  }
  return -1;
}

void EnterpriseViewDelegate::addDepartment(const QString& department_id) {
  const QString parent = EnterpriseHelper::getParentDepartmentID(department_id);
  // A sub-department matters only when its parent is selected, so that its children column is
  // open; otherwise nothing is shown and nothing changes.
  if (!parent.isEmpty()) {
    const int k = columnOfDepartment(parent);
    DepartmentOutlineViewController* children = column(k + 1);
    if (k < 0 || !children || !children->department()) return;
    children->department()->insertOrRepalceSubDepartmentInfo(
        EnterpriseHelper::getDepartmentInfoByIDFromDocument(department_id));
    reloadColumn(k + 1);
    return;
  }
  auto known = std::find_if(root_departments_.begin(), root_departments_.end(),
                            [&](const DepartmentPtr& d) { return d->departmentID() == department_id; });
  // Removing an earlier copy first makes a repeated add re-sort the department instead of
  // duplicating it.
  if (known != root_departments_.end()) root_departments_.erase(known);
  insertRootDepartmentSorted(std::make_shared<Department>(department_id));
  reloadColumn(0);
}

void EnterpriseViewDelegate::updateDepartment(const QString& department_id) {
  const QString parent = EnterpriseHelper::getParentDepartmentID(department_id);
  const DepartmentInfoPtr info = EnterpriseHelper::getDepartmentInfoByIDFromDocument(department_id);
  bool root_changed = false;
  if (!parent.isEmpty()) {
    const int k = columnOfDepartment(parent);
    DepartmentOutlineViewController* children = column(k + 1);
    if (k >= 0 && children && children->department()) {
      children->department()->insertOrRepalceSubDepartmentInfo(info);
      reloadColumn(k + 1);
    }
  } else {
    auto it = std::find_if(root_departments_.begin(), root_departments_.end(),
                           [&](const DepartmentPtr& d) { return d->departmentID() == department_id; });
    if (it != root_departments_.end()) {
      DepartmentPtr department = *it;
      root_departments_.erase(it);
      // The rank is refreshed before reinsertion so the department moves to the place its new rank
      // gives it.
      department->refreshRank();
      insertRootDepartmentSorted(department);
      if (info) department->setDepartmentInfo(info);
      root_changed = true;
    }
  }
  // A favourite shares the root column, so updating its info also reloads column 0 even when it is
  // not a root department.
  if (EnterpriseHelper::isDepartmentInFavorate(department_id)) {
    for (const DepartmentPtr& d : favorate_departments_) {
      if (d->departmentID() == department_id && info) d->setDepartmentInfo(info);
    }
    reloadColumn(0);
  } else if (root_changed) {
    reloadColumn(0);
  }
}

void EnterpriseViewDelegate::removeDepartment(const QString& department_id) {
  const QString parent = EnterpriseHelper::getParentDepartmentID(department_id);
  if (!parent.isEmpty()) {
    const int k = columnOfDepartment(parent);
    DepartmentOutlineViewController* children = column(k + 1);
    if (k >= 0 && children && children->department()) {
      // A selected sub-department has opened a column of its own, which is closed before the
      // department goes.
      const DepartmentOutlineItem selected = children->selectedItem();
      if (selected.kind == DepartmentOutlineItem::kDepartment &&
          selected.department->departmentID() == department_id) {
        collapseToOutline(children);
      }
      children->department()->removeSubDepartment(department_id);
      reloadColumn(k + 1);
    }
  } else {
    auto it = std::find_if(root_departments_.begin(), root_departments_.end(),
                           [&](const DepartmentPtr& d) { return d->departmentID() == department_id; });
    if (it != root_departments_.end()) {
      root_departments_.erase(it);
      reloadColumn(0);
    }
  }
  // Only a favourite has a favourite to remove: dropping thousands of
  // departments must not send thousands of requests.
  if (EnterpriseHelper::isDepartmentInFavorate(department_id))
    EnterpriseHelper::removeDepartmentFromFd(department_id);
}

// A department already among the favourites is not added twice.
void EnterpriseViewDelegate::addFavorateDep(const QString& department_id) {
  for (const DepartmentPtr& d : favorate_departments_) {
    if (d->departmentID() == department_id) return;
  }
  favorate_departments_.push_back(std::make_shared<Department>(department_id));
  reloadColumn(0);
}

void EnterpriseViewDelegate::removeFavorateDep(const QString& department_id) {
  auto it = std::find_if(favorate_departments_.begin(), favorate_departments_.end(),
                         [&](const DepartmentPtr& d) { return d->departmentID() == department_id; });
  if (it == favorate_departments_.end()) return;
  // A favourite selected in the root column closes what it opened.
  DepartmentOutlineViewController* root = column(0);
  // Compared while the iterator is still valid, before the erase; a match closes the columns it
  // opened.
  if (root && root->selectedItem().department == *it) collapseToOutline(root);
  favorate_departments_.erase(it);
  reloadColumn(0);
}

void EnterpriseViewDelegate::employeeChanged(const QString& user_id) {
  // Only the column of the user's department, when its parent column has it selected, is updated,
  // and only if the user can be found.
  const int k = columnOfDepartment(EnterpriseHelper::getDepartmentIDOfUser(user_id));
  DepartmentOutlineViewController* staff = column(k + 1);
  if (k < 0 || !staff || !staff->department()) return;
  ContactUserPtr user = EnterpriseHelper::getContactUserByIDFromDocument(user_id);
  if (!user) return;
  staff->department()->updateContactUser(user);
  reloadColumn(k + 1);
}

void EnterpriseViewDelegate::addEmployee(const QString& user_id) { employeeChanged(user_id); }

void EnterpriseViewDelegate::updateEmployee(const QString& user_id) { employeeChanged(user_id); }

void EnterpriseViewDelegate::removeEmployee(const QString& user_id) {
  // Column 0 holds no employees; every other open column that has loaded its employees drops the
  // user and is reloaded.
  for (int i = 1; i < columnCount(); ++i) {
    const DepartmentPtr& department = outline_array_[i]->department();
    if (!department || !department->contactUsersLoaded()) continue;
    department->removeContactUser(user_id);
    reloadColumn(i);
  }
}

// ------------------------------------------------------------ reloads

void EnterpriseViewDelegate::logTopColumn() const {
  ZLOG(qbase::kLogNormal, "company directory: top column: %d favourites, %d departments",
       static_cast<int>(favorate_departments_.size()), static_cast<int>(root_departments_.size()));
}

void EnterpriseViewDelegate::reloadColumn(int index) {
  DepartmentOutlineViewController* c = column(index);
  if (!c) return;
  // A column already waiting is not queued twice, so a storm of changes reloads each column once.
  for (const auto& pending : pending_reloads_) {
    if (pending == c) return;
  }
  pending_reloads_.emplace_back(c);
  // Only one queued flush is posted at a time; later requests just join the pending list.
  if (flush_posted_) return;
  flush_posted_ = true;
  QMetaObject::invokeMethod(this, &EnterpriseViewDelegate::flushReloads, Qt::QueuedConnection);
}

void EnterpriseViewDelegate::flushReloads() {
  // Cleared and swapped first, so reloads requested during the flush go into a fresh list and post
  // a new flush.
  flush_posted_ = false;
  std::vector<QPointer<DepartmentOutlineViewController>> pending;
  pending.swap(pending_reloads_);
  for (const auto& c : pending) {
    // QPointer turns a deleted column into null, and indexOfColumn skips a column already removed
    // from the array.
    const int index = c ? indexOfColumn(c) : -1;
    if (index < 0) continue;
    c->reloadData();
    if (index == 0) {
      logTopColumn();
      continue;
    }
    // What a reader of the log (and the end-to-end test) needs to see of a
    // re-sort: the employee on top.
    QString first;
    for (int row = 0; row < c->model()->rowCount(); ++row) {
      const DepartmentOutlineItem item = c->model()->itemAt(row);
      if (item.kind == DepartmentOutlineItem::kEmployee) {
        first = item.user->userID;
        break;
      }
    }
    // Logged when the employee on top changed, not at every turn of a storm.
    const QString shown = first.isEmpty() ? QStringLiteral("none") : first;
    // The last logged value is kept as a dynamic property on the column, so a reload whose top
    // employee has not changed writes no log line.
    if (c->property("loggedFirst").toString() == shown) continue;
    c->setProperty("loggedFirst", shown);
    ZLOG(qbase::kLogNormal, "company directory: column %d reloaded: %d rows, first employee %s",
         index, c->model()->rowCount(), shown.toUtf8().constData());
  }
}
