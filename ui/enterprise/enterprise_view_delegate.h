// The company directory browser's columns and what keeps them current.
//
// Columns: column 0 lists the favourite and the top-level departments
// (favorateDepartments in list order, rootDepartments sorted); choosing a
// department in column i opens column i + 1 with its sub-departments and
// employees (any columns from i + 1 on are removed first); choosing an
// employee, or nothing, closes the columns right of its own. Column i sits
// at x = 279 * i, 280 wide, in the document widget of the horizontal host
// (a QScrollArea), which is 279 * columns + 1 wide, at least the visible
// width. Opening or closing columns slides the host so the last column
// ends at its right edge (animated unless setAnimationsEnabled(false)).
//
// Keyboard: onNextDepartmentSelected moves into the next column's first
// selectable row from its selection (opening a department found there); in
// the last column it moves down. onPrevDepartmentSelected moves to the
// previous column and closes the columns right of the one left; in the root
// column it moves up.
//
// Changes: loadRootOutlineIn registers the directory observers
// (AddEnterpriseObservers: "fdlist", "departments", "employees", "present"
// and the own "entupdate") and observes "vela_notification_fdlist_*",
// "vela_notification_department_add|update|remove" and
// "vela_notification_employee_add|update|remove"; each edits the lists in
// place (see the .cc for the rules) and asks the affected columns to
// reload. A column reloads (and selects its item again) once per event-loop
// turn however many changes reached it, so a presence storm re-sorts an
// open column once per turn. These registrations are the only source of the
// employee notifications: the quick search hears the same ones.
//
// Menus: menuForOutline chooses which menu a row gets and takes the row's
// item as the clicked item (the menu acts on it, not on the row number);
// the view controller builds it.
//
// Threads: the GUI thread.
#ifndef UI_ENTERPRISE_ENTERPRISE_VIEW_DELEGATE_H_
#define UI_ENTERPRISE_ENTERPRISE_VIEW_DELEGATE_H_

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

#include "ui/enterprise/department_outline.h"
#include "ui/models/department.h"

class QPropertyAnimation;
class QScrollArea;

class EnterpriseViewDelegate : public QObject {
  Q_OBJECT

 public:
  static constexpr int kColumnStep = 279;
  static constexpr int kColumnWidth = 280;

  enum MenuKind { kNoMenu, kDepartmentMenu, kFavouriteMenu, kEmployeeMenu };

  explicit EnterpriseViewDelegate(QObject* parent = nullptr);
  ~EnterpriseViewDelegate() override;

  // Off in tests and benchmarks: slides jump to their end at once.
  static void setAnimationsEnabled(bool enabled);

  // Start: the cached lists, the observers, then the root column in
  // |container|'s document widget.
  void loadRootOutlineIn(QScrollArea* container);

  const std::vector<DepartmentPtr>& rootDepartments() const { return root_departments_; }
  const std::vector<DepartmentPtr>& favorateDepartments() const { return favorate_departments_; }
  int columnCount() const { return static_cast<int>(outline_array_.size()); }
  DepartmentOutlineViewController* column(int index) const;
  int indexOfColumn(const DepartmentOutlineViewController* column) const;
  QWidget* documentView() const { return document_; }

  // Opens |department|'s column at |index| (removing any from |index| on).
  void expandNewDepartmentAt(int index, int row, const DepartmentPtr& department);
  // Removes the columns right of |column|.
  void collapseToOutline(DepartmentOutlineViewController* column);
  // The host's geometry after its size changed.
  void repositionWhenViewResized();

  void onNextDepartmentSelected(DepartmentOutlineViewController* column);
  void onPrevDepartmentSelected(DepartmentOutlineViewController* column);
  // A column's selection changed (not during its reload).
  void outlineSelectionDidChange(DepartmentOutlineViewController* column);
  // Whether the row may be selected (not a text); a department row opens
  // its column first, as choosing it does.
  bool shouldSelectRow(DepartmentOutlineViewController* column, int row);

  // Takes the item at |row| of |column| now as the clicked item and chooses
  // its menu.
  MenuKind menuForOutline(DepartmentOutlineViewController* column, int row);
  // The item the last menu was opened for, as it was then; kind kNone for
  // no row, or once that column is gone. The menu's actions act on it
  // wherever it has moved since.
  DepartmentOutlineItem getClickedItem() const { return clicked_item_; }
  int contextColumn() const { return context_column_; }

  // The directory changes (the notifications' handlers).
  void addDepartment(const QString& department_id);
  void updateDepartment(const QString& department_id);
  void removeDepartment(const QString& department_id);
  void addFavorateDep(const QString& department_id);
  void removeFavorateDep(const QString& department_id);
  void addEmployee(const QString& user_id);
  void updateEmployee(const QString& user_id);
  void removeEmployee(const QString& user_id);

  // Asks column |index| to reload at the end of this event-loop turn.
  void reloadColumn(int index);
  // Runs the reloads asked for so far now (tests and benchmarks).
  void flushReloads();

 signals:
  // A column's Return or double click.
  void doubleAction(DepartmentOutlineViewController* column);
  // A column asks for the menu of |row| (-1: empty space) at |global_pos|.
  void menuRequested(DepartmentOutlineViewController* column, int row, const QPoint& global_pos);

 private:
  void loadCachedEnterpriseData();
  void addListenEvents();
  void removeListenEvents();
  void insertRootDepartmentSorted(const DepartmentPtr& department);
  void removeColumnsFrom(int index);
  void repositionDepartmentScrollView(bool to_last_column);
  int documentWidth() const;
  // The column whose selected item is the department |department_id|
  // (walking from the left, stopping at a column without a selection), or
  // -1.
  int columnOfDepartment(const QString& department_id) const;
  void employeeChanged(const QString& user_id);
  void logTopColumn() const;

  std::vector<DepartmentPtr> root_departments_;
  std::vector<DepartmentPtr> favorate_departments_;
  std::vector<DepartmentOutlineViewController*> outline_array_;
  QPointer<QScrollArea> container_;
  QPointer<QWidget> document_;
  QPointer<QPropertyAnimation> slide_;
  bool listening_ = false;
  int context_column_ = -1;
  QPointer<DepartmentOutlineViewController> context_outline_;
  DepartmentOutlineItem clicked_item_;
  std::vector<QPointer<DepartmentOutlineViewController>> pending_reloads_;
  bool flush_posted_ = false;
};

#endif  // UI_ENTERPRISE_ENTERPRISE_VIEW_DELEGATE_H_
