/*
 * Draws the contact list's two row kinds and opens their inline editors. The base delegate strips
 * the display text and icon from the style option, so its paint draws only the background and
 * selection; each subclass then draws its own name, counts, portrait or marks in its own layout.
 * Editors are line edits placed over the subclass's textRect and opened either fully selected or
 * with the cursor at the end. The list view turns Return, Enter and the menu keys into signals
 * when no editor is open.
 */
#include "ui/contacts/contact_cells.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

#include "ui/contacts/contact_view_delegate.h"
#include "ui/util/app_images.h"
#include "ui/widgets/text_fields.h"
#include "ui/widgets/views.h"

namespace {

// Spacing, portrait side and mark side, in device-independent pixels.
constexpr int kMargin = 6;
constexpr int kPortrait = 24;
constexpr int kMark = 12;

}  // namespace

// ------------------------------------------------------------ both cells

ContactCellBase::ContactCellBase(unsigned max_length, int row_height, QObject* parent)
    : ZemTableRowView(parent), max_length_(max_length), row_height_(row_height) {}

// Width follows the view; height is fixed per row kind (24 for groups, 32 for contacts).
QSize ContactCellBase::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), row_height_);
}

void ContactCellBase::initStyleOption(QStyleOptionViewItem* option,
                                      const QModelIndex& index) const {
  ZemTableRowView::initStyleOption(option, index);
  option->text.clear();
  option->icon = QIcon();
  // Without clearing these, the base paint would also draw the text and icon under the custom
  // drawing.
  option->features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
}

QColor ContactCellBase::TextColor(const QStyleOptionViewItem& option) {
  return option.state.testFlag(QStyle::State_Selected)
             ? option.palette.color(QPalette::HighlightedText)
             : option.palette.color(QPalette::Text);
}

QWidget* ContactCellBase::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setObjectName(QStringLiteral("cellEditor"));
  editor->setAccessibleName(index.data(Qt::DisplayRole).toString());
  // The limit is 30 for group cells and 20 for contact cells, set by their constructors.
  editor->setValidator(new MaxLengthFormatter(max_length_, editor));
  editor->setFrame(true);
  // The view selects all of an editor's text as it opens; the cell asks
  // for that or for the cursor at the end once the editor is in place.
  const bool select_all = select_all_;
  // The flag is one-shot: it is read into a local and reset, so only this editor sees it, and the
  // queued lambda captures the value rather than the member.
  select_all_ = false;
  QMetaObject::invokeMethod(
      editor,
      [editor, select_all] {
        if (select_all) {
          editor->selectAll();
        } else {
          editor->deselect();
          // Moves the cursor to the end without extending a selection.
          editor->end(false);
        }
      },
      Qt::QueuedConnection);
  return editor;
}

void ContactCellBase::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // qobject_cast yields null for any editor that is not a QLineEdit, and such editors are left
  // alone.
  auto* field = qobject_cast<QLineEdit*>(editor);
  // A row that changes while the user types keeps what was typed.
  if (!field || field->isModified()) return;
  field->setText(index.data(Qt::EditRole).toString());
}

void ContactCellBase::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
  editor->setGeometry(textRect(option));
}

// ------------------------------------------------------------ group rows

ContactGroupCell::ContactGroupCell(QObject* parent) : ContactCellBase(30, 24, parent) {}

int ContactGroupCell::nameWidth(int cell_width, const QString& name, const QFont& font) {
  const int text = QFontMetrics(font).horizontalAdvance(name);
  // Leaves at least 100 px for the counts and arrow. At width 300 with 120 px of text: min(200,
  // 135) = 135. At width 80 the limit is negative and clamps to 0.
  return std::max(0, std::min(cell_width - 100, text + 15));
}

QRect ContactGroupCell::textRect(const QStyleOptionViewItem& option) const {
  const QRect r = option.rect.adjusted(kMargin, 1, -kMargin, -1);
  // With a 250 px row the inner width is 238, giving 178; very narrow rows still get 60 px even
  // past the edge.
  return QRect(r.left(), r.top(), std::max(60, r.width() - 60), r.height());
}

void ContactGroupCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  ContactCellBase::paint(painter, option, index);  // background and selection
  const QString name = index.data(Qt::DisplayRole).toString();
  const QString counts = index.data(kGroupCountsRole).toString();
  const QRect r = option.rect.adjusted(kMargin, 0, -kMargin, 0);
  const int width = nameWidth(option.rect.width(), name, option.font);
  const QFontMetrics metrics(option.font);
  painter->save();
  painter->setPen(TextColor(option));
  painter->setFont(option.font);
  const QRect name_rect(r.left(), r.top(), width, r.height());
  painter->drawText(name_rect, Qt::AlignVCenter | Qt::AlignLeft,
                    metrics.elidedText(name, Qt::ElideRight, width));
  // The counts start one pixel right of the name and take whatever width remains.
  const QRect count_rect(name_rect.right() + 1, r.top(), std::max(0, r.right() - name_rect.right()),
                         r.height());
  painter->drawText(count_rect, Qt::AlignVCenter | Qt::AlignLeft, counts);
  // Pixmaps are requested at the device's pixel ratio, or 1.0 when the painter has no device.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  // The arrow is right-aligned inside the margin and centred vertically.
  const QRect mark(option.rect.right() - kMargin - kMark, option.rect.top() +
                   (option.rect.height() - kMark) / 2, kMark, kMark);
  painter->drawPixmap(mark, indicator(option.state.testFlag(QStyle::State_Selected), ratio));
  painter->restore();
}

QPixmap ContactGroupCell::indicator(bool selected, qreal ratio) const {
  const QString name = selected ? QStringLiteral("RightArrowSelected.png")
                                : QStringLiteral("RightArrowNormal.png");
  return pixmaps_.image(name, QSizeF(kMark, kMark), ratio);
}

// ------------------------------------------------------------ contact rows

ContactCell::ContactCell(QObject* parent) : ContactCellBase(20, 32, parent) {}

QRect ContactCell::textRect(const QStyleOptionViewItem& option) const {
  const QRect r = option.rect;
  // For a row at x 0 to 299, the text starts at 36, after the portrait and its margins, and is 299
  // - 6 - 12 - 6 - 36 = 239 wide. A 32 px row gives it 24 px of height.
  const int left = r.left() + kMargin + kPortrait + kMargin;
  return QRect(left, r.top() + 4, std::max(40, r.right() - kMargin - kMark - kMargin - left),
               r.height() - 8);
}

void ContactCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
  ContactCellBase::paint(painter, option, index);  // background and selection
  const QRect r = option.rect;
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->save();
  const QPoint portrait_at(r.left() + kMargin, r.top() + (r.height() - kPortrait) / 2);
  painter->drawPixmap(portrait_at, pixmaps_.portrait(index.data(kContactPortraitNameRole).toString(), ratio));
  const QRect text = textRect(option);
  painter->setPen(TextColor(option));
  painter->setFont(option.font);
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(option.font)
                        .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                    text.width()));
  const QString mark = index.data(kContactPresenceMarkRole).toString();
  // Rows without a presence mark leave the right side empty.
  if (!mark.isEmpty()) {
    const QRect mark_rect(r.right() - kMargin - kMark, r.top() + (r.height() - kMark) / 2, kMark,
                          kMark);
    painter->drawPixmap(mark_rect, pixmaps_.image(mark, QSizeF(kMark, kMark), ratio));
  }
  painter->restore();
}


// ------------------------------------------------------------ the table

ContactTableView::ContactTableView(QWidget* parent) : RowsShownWithView<QListView>(parent) {
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Editing opens only when code starts it, never from clicks or keys.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
}

void ContactTableView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // The signal is emitted but the key still reaches QListView below.
  if (state() != EditingState && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
    emit returnPressed();
  }
  const bool menu_key =
      key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (menu_key && state() != EditingState) {
    const QModelIndex current = currentIndex();
    const QRect rect = current.isValid() ? visualRect(current) : QRect();
    // Without a current row, the menu opens near the view's top-left corner.
    const QPoint at = rect.isValid() ? rect.center() : QPoint(4, 4);
    emit customContextMenuRequested(at);
    event->accept();
    // The menu key is consumed here, so QListView never sees it.
    return;
  }
  QListView::keyPressEvent(event);
}
