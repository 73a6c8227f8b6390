// The contact list's rows and its contact table.
//
// ContactGroupCell paints a group row: the name, at most the cell width less
// 100 px wide (its text width + 15 px), then "(online/all)" right after it,
// and an indicator at the row's end.
// Its editor is a line edit of at most 30 characters (MaxLengthFormatter).
//
// ContactCell paints a contact row: the small portrait (grey when offline),
// the shown name, and the presence mark (busy, away; hidden for the own user
// only). Its editor takes at most 20 characters.
//
// Both keep the selection drawing of ZemTableRowView. The next editor a cell
// opens has its text all selected or the cursor at the end
// (setSelectAllOnNextEdit). Texts are painted as plain text.
//
// ContactTableView: a list whose Return (and keypad Enter) reports
// returnPressed() before the list handles the key as usual, and whose Menu
// key (and Shift+F10) asks for the current row's context menu.
//
// Threads: GUI thread only.
#ifndef UI_CONTACTS_CONTACT_CELLS_H_
#define UI_CONTACTS_CONTACT_CELLS_H_

#include <QHash>
#include <QListView>
#include <QPixmap>

#include "ui/widgets/cell_pixmaps.h"
#include "ui/widgets/shown_rows.h"
#include "ui/widgets/table_row_views.h"

class ContactCellBase : public ZemTableRowView {
  Q_OBJECT

 public:
  ContactCellBase(unsigned max_length, int row_height, QObject* parent);

  void setSelectAllOnNextEdit(bool select_all) { select_all_ = select_all; }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 protected:
  // The background and selection only; the subclass paints the content.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  // Where the editor goes inside the row.
  virtual QRect textRect(const QStyleOptionViewItem& option) const = 0;
  static QColor TextColor(const QStyleOptionViewItem& option);

 private:
  unsigned max_length_;
  int row_height_;
  mutable bool select_all_ = false;  // for the next editor only
};

class ContactGroupCell : public ContactCellBase {
  Q_OBJECT

 public:
  explicit ContactGroupCell(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // The name field's width in a cell |cell_width| wide for |name| in |font|.
  static int nameWidth(int cell_width, const QString& name, const QFont& font);

 protected:
  QRect textRect(const QStyleOptionViewItem& option) const override;

 private:
  // The indicator at the row's end: light on a selected row, else dark.
  QPixmap indicator(bool selected, qreal ratio) const;
  mutable CellPixmaps pixmaps_;
};

class ContactCell : public ContactCellBase {
  Q_OBJECT

 public:
  explicit ContactCell(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  QRect textRect(const QStyleOptionViewItem& option) const override;

 private:
  // The composed portraits and marks: a handful of pictures drawn for
  // every row, rendered once.
  mutable CellPixmaps pixmaps_;
};

class ContactTableView : public RowsShownWithView<QListView> {
  Q_OBJECT

 public:
  explicit ContactTableView(QWidget* parent = nullptr);

 signals:
  void returnPressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

#endif  // UI_CONTACTS_CONTACT_CELLS_H_
