// One column of the company directory browser.
//
// DepartmentOutlineModel: the column's rows as a flat list. The root column
// (no department) lists the favourites header, the favourite departments
// (or, with none, the hint to add one), the organisation header and the
// top-level departments; it is rebuilt from the browser's two lists at each
// reset. A department column lists the department's sub-departments, then
// its employees: its row count is the department's count without reading
// its lists (Department::countOfChildren), and the rows themselves are taken
// from the department on first use, then kept until the next reset, so a
// change of the department's lists shows at the column's next reload, never
// half-way. Texts (headers, the hint) cannot be selected; names are plain
// text (tool tips escaped); rows read out their kind, name and presence.
//
// DepartmentOutline: the flat tree view of a column: Up and Down skip the
// texts; Right and Left ask the browser to move a column over; Return asks
// for the row's double action; the Menu key (or Shift+F10) asks for the
// current row's menu. A wheel movement at least as much sideways as up or
// down goes to the browser's horizontal host instead of the column.
//
// DepartmentOutlineViewController: the column widget around its outline,
// with its department (null for the root column) and model; reloadData()
// resets the model and selects the item selected before again (by kind and
// id) when it is still listed.
//
// Threads: the GUI thread.
#ifndef UI_ENTERPRISE_DEPARTMENT_OUTLINE_H_
#define UI_ENTERPRISE_DEPARTMENT_OUTLINE_H_

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include <optional>
#include <vector>

#include "ui/models/department.h"
#include "ui/widgets/cell_pixmaps.h"
#include "ui/widgets/header_rows.h"
#include "ui/widgets/table_row_views.h"

class EnterpriseViewDelegate;

// What a row holds.
struct DepartmentOutlineItem {
  enum Kind { kNone, kHeader, kHint, kDepartment, kEmployee };
  Kind kind = kNone;
  QString text;  // headers and the hint
  DepartmentPtr department;
  ContactUserPtr user;
  // "d:<id>", "u:<id>", "t:<text>": what a reload selects again.
  QString identity() const;
};

class DepartmentOutlineModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    kKindRole = Qt::UserRole + 1,  // DepartmentOutlineItem::Kind
    kIdRole,                       // department or user id
    kPortraitNameRole,             // employees: "1.png" online, else "Portrait_Offline.png"
  };
  static constexpr int kTextRowHeight = 23;
  static constexpr int kRowHeight = 34;

  // |department| null: the root column over the browser's lists.
  DepartmentOutlineModel(EnterpriseViewDelegate* browser, DepartmentPtr department,
                         QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Kind kNone past the end.
  DepartmentOutlineItem itemAt(int row) const;
  // The same without a copy; null past the end. Valid until the next reset.
  const DepartmentOutlineItem* itemRef(int row) const;
  // The row of the item with that identity, or -1.
  int rowOf(const QString& identity) const;
  // Reads the lists again.
  void reload();

 signals:
  // The rows read differ in number from the count the reset took (the
  // directory changed in between); the column reloads.
  void countChanged();

 private:
  const std::vector<DepartmentOutlineItem>& items() const;

  EnterpriseViewDelegate* browser_;
  DepartmentPtr department_;
  int count_ = 0;
  // Made on first use after a reset.
  mutable std::optional<std::vector<DepartmentOutlineItem>> items_;
};

// Paints headers, the hint, department rows (name and the indicator, light
// on a selected row) and employee rows (portrait, name); 23 and 34 points
// high. The selection is ZemTableRowView's.
class DepartmentCell : public ZemTableRowView {
  Q_OBJECT

 public:
  explicit DepartmentCell(QObject* parent = nullptr);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  mutable CellPixmaps pixmaps_;
};

// Cursor keys skip the header rows (HeaderRowsView); Left and Right move
// between columns instead of within the outline.
class DepartmentOutline : public HeaderRowsView<QTreeView> {
  Q_OBJECT

 public:
  explicit DepartmentOutline(QWidget* parent = nullptr);

  // Where sideways wheel movements go.
  void setHorizontalHost(QWidget* host) { host_ = host; }

 signals:
  void nextColumnRequested();
  void previousColumnRequested();
  void doubleAction();
  void menuRequested(int row, const QPoint& global_pos);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QPointer<QWidget> host_;
};

class DepartmentOutlineViewController : public QWidget {
  Q_OBJECT

 public:
  DepartmentOutlineViewController(EnterpriseViewDelegate* browser, DepartmentPtr department,
                                  QWidget* parent = nullptr);

  DepartmentOutline* departmentOutline() const { return outline_; }
  DepartmentOutlineModel* model() const { return model_; }
  const DepartmentPtr& department() const { return department_; }
  EnterpriseViewDelegate* enterpriseDelegate() const { return browser_; }

  // The selected row, or -1; its item (kind kNone when none).
  int selectedRow() const;
  DepartmentOutlineItem selectedItem() const;
  // Selects |row| (nothing when -1), makes it current and scrolls to it.
  void selectRow(int row);
  // Reloads the model; the item selected before is selected again when it
  // is still listed, without opening or closing any column.
  void reloadData();

 private:
  EnterpriseViewDelegate* browser_;
  DepartmentPtr department_;
  DepartmentOutline* outline_;
  DepartmentOutlineModel* model_;
  bool reloading_ = false;
};

#endif  // UI_ENTERPRISE_DEPARTMENT_OUTLINE_H_
