/*
 * Shows one column of a department browser: either the root (a favourites section and an
 * organization section) or one department's sub-departments followed by its users. The model takes
 * its row count up front and builds the rows lazily on the first read; if the built list disagrees
 * with the count, a queued countChanged makes the controller reload and reselect the previous row
 * by identity. DepartmentCell paints each kind of row itself. DepartmentOutline turns Left and
 * Right into column-change signals, Return and double-click into doubleAction, menu keys and
 * right-clicks into menuRequested, and passes sideways wheels to host_. The controller relays
 * these to the EnterpriseViewDelegate, without reporting selection changes made while it reloads.
 */
#include "ui/enterprise/department_outline.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>

#include "ui/common/localized_strings.h"
#include "ui/enterprise/enterprise_view_delegate.h"
#include "ui/models/model_sources.h"
#include "ui/platform/accessibility.h"
#include "ui/util/app_images.h"
#include "ui/widgets/views.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr int kMargin = 8;
constexpr int kPortrait = 24;
constexpr int kIndicator = 12;

// States 257 and 258 map straight to busy and away. State 2 reads as hidden only for the signed-in
// user, and any other pair is online or offline as ModelSources judges it.
const char* PresenceKey(const QString& user_id, uint32_t state) {
  switch (state) {
    case 257: return "CONTACT_PRESENCE_BUSY";
    case 258: return "CONTACT_PRESENCE_AWAY";
    default: break;
  }
  ModelSources& sources = ModelSources::current();
  if (user_id == sources.currentUserId() && state == 2) return "CONTACT_PRESENCE_HIDDEN";
  return sources.isUserOnline(user_id, state) ? "CONTACT_PRESENCE_ONLINE"
                                              : "CONTACT_PRESENCE_OFFLINE";
}

// Return on the main keyboard and Enter on the keypad both count.
bool IsReturn(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

// ------------------------------------------------------------ items

QString DepartmentOutlineItem::identity() const {
  // The identity keeps a row across reloads: a one-letter kind and a colon, then the department
  // id, the user id, or the text of a header or hint. An item of no kind yields an empty string,
  // which rowOf never finds.
  switch (kind) {
    case kDepartment: return QStringLiteral("d:") + department->departmentID();
    case kEmployee: return QStringLiteral("u:") + user->userID;
    case kHeader:
    case kHint: return QStringLiteral("t:") + text;
    default: return QString();
  }
}

// ------------------------------------------------------------ model

DepartmentOutlineModel::DepartmentOutlineModel(EnterpriseViewDelegate* browser,
                                               DepartmentPtr department, QObject* parent)
    : QAbstractListModel(parent), browser_(browser), department_(std::move(department)) {
  reload();
}

// Drops the cached rows inside a model reset. A department column takes its count from
// countOfChildren without building rows, so they are built on the first read; the root column
// builds them now and counts them.
void DepartmentOutlineModel::reload() {
  beginResetModel();
  items_.reset();
  if (department_) {
    count_ = department_->countOfChildren();
  } else {
    items();  // the root column is small: made at once
    count_ = static_cast<int>(items_->size());
  }
  endResetModel();
}

// The rows are built on first use into the mutable cache items_, which is returned until the next
// reload.
const std::vector<DepartmentOutlineItem>& DepartmentOutlineModel::items() const {
  if (items_) return *items_;
  items_.emplace();
  auto& out = *items_;
  if (!department_) {
    // The root column has the favourites header, then the favourites or a hint row when there are
    // none, then the organization header and the root departments; two favourites and three roots
    // give 1 + 2 + 1 + 3 = 7 rows.
    const auto& favourites = browser_->favorateDepartments();
    out.push_back({DepartmentOutlineItem::kHeader, LocalizedString("CONTACTLIST_DEPARTMENT_FAVORATE"),
                   nullptr, nullptr});
    for (const DepartmentPtr& d : favourites)
      out.push_back({DepartmentOutlineItem::kDepartment, QString(), d, nullptr});
    if (favourites.empty()) {
      out.push_back({DepartmentOutlineItem::kHint,
                     LocalizedString("CONTACTLIST_DEPARTMENT_FAVORATE_ADD"), nullptr, nullptr});
    }
    out.push_back({DepartmentOutlineItem::kHeader,
                   LocalizedString("CONTACTLIST_DEPARTMENT_ORGNIZATION"), nullptr, nullptr});
    for (const DepartmentPtr& d : browser_->rootDepartments())
      out.push_back({DepartmentOutlineItem::kDepartment, QString(), d, nullptr});
    return out;
  }
  const auto& subs = department_->subDepartments();
  const auto& users = department_->contactUsers();
  // A department column lists its sub-departments first, then its users.
  out.reserve(subs.size() + users.size());
  for (const DepartmentPtr& d : subs)
    out.push_back({DepartmentOutlineItem::kDepartment, QString(), d, nullptr});
  for (const ContactUserPtr& u : users)
    out.push_back({DepartmentOutlineItem::kEmployee, QString(), nullptr, u});
  if (static_cast<int>(out.size()) != count_) {
    // The directory changed between the count and the read: the column
    // reloads on the next turn.
    auto* self = const_cast<DepartmentOutlineModel*>(this);
    // Queued, so the reload it triggers runs after this const read returns rather than resetting
    // the model during it; until then, rows beyond the built list read as absent.
    QMetaObject::invokeMethod(self, [self] { emit self->countChanged(); }, Qt::QueuedConnection);
  }
  return out;
}

int DepartmentOutlineModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so only the invisible root has rows.
  return parent.isValid() ? 0 : count_;
}

const DepartmentOutlineItem* DepartmentOutlineModel::itemRef(int row) const {
  // A row is checked against count_ before the list is built, and against the built list after,
  // since the two can differ until the queued reload.
  if (row < 0 || row >= count_) return nullptr;
  const auto& all = items();
  return static_cast<size_t>(row) < all.size() ? &all[row] : nullptr;
}

DepartmentOutlineItem DepartmentOutlineModel::itemAt(int row) const {
  const DepartmentOutlineItem* item = itemRef(row);
  // An unknown or negative row reads as a default-constructed item.
  return item ? *item : DepartmentOutlineItem{};
}

int DepartmentOutlineModel::rowOf(const QString& identity) const {
  // Anything shorter than the kind and colon, including the empty identity, matches nothing; "u:7"
  // is looked up as an employee whose userID is "7".
  if (identity.size() < 2) return -1;
  const QChar kind = identity[0];
  const QStringView id = QStringView(identity).mid(2);
  const auto& all = items();
  // Only rows that are both counted and built are searched. The first match wins, so two headers
  // or hints with the same text resolve to the earlier one.
  const int n = std::min(count_, static_cast<int>(all.size()));
  for (int row = 0; row < n; ++row) {
    const DepartmentOutlineItem& item = all[row];
    const bool same =
        (kind == QLatin1Char('d') && item.kind == DepartmentOutlineItem::kDepartment &&
         item.department->departmentID() == id) ||
        (kind == QLatin1Char('u') && item.kind == DepartmentOutlineItem::kEmployee &&
         item.user->userID == id) ||
        (kind == QLatin1Char('t') && (item.kind == DepartmentOutlineItem::kHeader ||
                                      item.kind == DepartmentOutlineItem::kHint) &&
         item.text == id);
    if (same) return row;
  }
  return -1;
}

// Departments and employees can be selected; headers and hints are enabled but never selectable,
// which DepartmentOutline's Up/Down handling checks.
Qt::ItemFlags DepartmentOutlineModel::flags(const QModelIndex& index) const {
  const DepartmentOutlineItem* item = itemRef(index.row());
  switch (item ? item->kind : DepartmentOutlineItem::kNone) {
    case DepartmentOutlineItem::kDepartment:
    case DepartmentOutlineItem::kEmployee: return Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                                                  Qt::ItemNeverHasChildren;
    case DepartmentOutlineItem::kHeader:
    case DepartmentOutlineItem::kHint: return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    default: return Qt::NoItemFlags;
  }
}

QVariant DepartmentOutlineModel::data(const QModelIndex& index, int role) const {
  // Invalid indexes and unknown rows return an empty variant for every role.
  const DepartmentOutlineItem* found = index.isValid() ? itemRef(index.row()) : nullptr;
  if (!found || found->kind == DepartmentOutlineItem::kNone) return {};
  const DepartmentOutlineItem& item = *found;
  QString name;
  switch (item.kind) {
    case DepartmentOutlineItem::kDepartment: name = item.department->departmentName(); break;
    case DepartmentOutlineItem::kEmployee: name = item.user->nickname; break;
    default: name = item.text; break;
  }
  switch (role) {
    case Qt::DisplayRole: return VisibleName(name);
    // Only departments and employees get a tooltip.
    case Qt::ToolTipRole:
      if (item.kind == DepartmentOutlineItem::kDepartment ||
          item.kind == DepartmentOutlineItem::kEmployee) {
        return PlainToolTip(VisibleName(name));
      }
      return {};
    case Qt::AccessibleTextRole:
      switch (item.kind) {
        case DepartmentOutlineItem::kDepartment:
          return FormatText(LocalizedString("CONTACTLIST_DEPARTMENT_ROW"), {name});
        case DepartmentOutlineItem::kEmployee:
          // An employee's spoken text adds its presence, chosen by PresenceKey.
          return FormatText(LocalizedString("CONTACTLIST_EMPLOYEE_ROW"),
                            {name, LocalizedString(PresenceKey(item.user->userID,
                                                               item.user->onlineState))});
        default: return name;
      }
    case Qt::SizeHintRole:
      // Header and hint rows use kTextRowHeight and the others kRowHeight, at the browser's column
      // width.
      return QSize(EnterpriseViewDelegate::kColumnWidth,
                   item.kind == DepartmentOutlineItem::kHeader ||
                           item.kind == DepartmentOutlineItem::kHint
                       ? kTextRowHeight
                       : kRowHeight);
    case kKindRole: return static_cast<int>(item.kind);
    case kIdRole:
      if (item.kind == DepartmentOutlineItem::kDepartment) return item.department->departmentID();
      if (item.kind == DepartmentOutlineItem::kEmployee) return item.user->userID;
      return {};
    case kPortraitNameRole:
      if (item.kind != DepartmentOutlineItem::kEmployee) return {};
      // The portrait follows the same online test that PresenceKey uses for its last case.
      return ModelSources::current().isUserOnline(item.user->userID, item.user->onlineState)
                 ? QStringLiteral("1.png")
                 : QStringLiteral("Portrait_Offline.png");
    default: return {};
  }
}

// ------------------------------------------------------------ cells

DepartmentCell::DepartmentCell(QObject* parent) : ZemTableRowView(parent) {}

// The width follows the view, and the height comes from the size-hint role, or kRowHeight when the
// row gives none.
QSize DepartmentCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize hint = index.data(Qt::SizeHintRole).toSize();
  return QSize(option.rect.width(), hint.isValid() ? hint.height() : DepartmentOutlineModel::kRowHeight);
}

void DepartmentCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  ZemTableRowView::initStyleOption(option, index);
  // Text and icon are cleared so the base paint draws only background and selection; paint draws
  // the rest itself.
  option->text.clear();
  option->icon = QIcon();
  option->features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
}

void DepartmentCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  ZemTableRowView::paint(painter, option, index);  // background and selection
  const auto kind = static_cast<DepartmentOutlineItem::Kind>(
      index.data(DepartmentOutlineModel::kKindRole).toInt());
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  // Images are requested at the target device's pixel ratio, or at 1 when the painter has no
  // device.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const QRect r = option.rect;
  const QString name = index.data(Qt::DisplayRole).toString();
  painter->save();
  QFont font = option.font;
  QColor color = selected ? option.palette.color(QPalette::HighlightedText)
                          : option.palette.color(QPalette::Text);
  // The text area is the row inset by kMargin on each side, and each kind then adjusts it.
  QRect text(r.left() + kMargin, r.top(), r.width() - 2 * kMargin, r.height());
  switch (kind) {
    case DepartmentOutlineItem::kHeader:
      font.setBold(true);
      color = option.palette.color(QPalette::PlaceholderText);
      break;
    case DepartmentOutlineItem::kHint:
      font.setItalic(true);
      color = option.palette.color(QPalette::PlaceholderText);
      text.setLeft(text.left() + kMargin);
      break;
    case DepartmentOutlineItem::kDepartment: {
      // The arrow sits kMargin from the right edge and is centred vertically; a row spanning x 0
      // to 199 puts it at x 179, and the text then ends at 171.
      const QRect mark(r.right() - kMargin - kIndicator, r.top() + (r.height() - kIndicator) / 2,
                       kIndicator, kIndicator);
      // The light indicator on a selected row, the dark one otherwise.
      painter->drawPixmap(mark, pixmaps_.image(selected ? QStringLiteral("RightArrowSelected.png")
                                                        : QStringLiteral("RightArrowNormal.png"),
                                               QSizeF(kIndicator, kIndicator), ratio));
      text.setRight(mark.left() - kMargin);
      break;
    }
    case DepartmentOutlineItem::kEmployee: {
      // The portrait sits kMargin from the left, centred vertically; with the row at x 0, the
      // portrait starts at 8 and the text at 8 + 24 + 8 = 40.
      const QPoint at(r.left() + kMargin, r.top() + (r.height() - kPortrait) / 2);
      painter->drawPixmap(
          at, pixmaps_.portrait(index.data(DepartmentOutlineModel::kPortraitNameRole).toString(),
                                ratio));
      text.setLeft(at.x() + kPortrait + kMargin);
      break;
    }
    default: break;
  }
  painter->setFont(font);
  painter->setPen(color);
  // The name is drawn on one line, cut with an ellipsis to the area's width.
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    QFontMetrics(font).elidedText(name, Qt::ElideRight, text.width()));
  painter->restore();
}

// ------------------------------------------------------------ outline

DepartmentOutline::DepartmentOutline(QWidget* parent) : HeaderRowsView<QTreeView>(parent) {
  // A flat, single-level list with no header, no expanding, one selected row at a time and no
  // horizontal scrolling.
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

QModelIndex DepartmentOutline::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Left and Right never move the current row, because those keys belong to the neighbouring
  // columns.
  if (action == MoveLeft || action == MoveRight) return currentIndex();
  return HeaderRowsView<QTreeView>::moveCursor(action, modifiers);
}

void DepartmentOutline::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked so keypad arrows and Enter behave as unmodified.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Right:
        emit nextColumnRequested();
        event->accept();
        return;
      case Qt::Key_Left:
        emit previousColumnRequested();
        event->accept();
        return;
      default: break;
    }
    // The row the focus came to (current, not chosen yet) is chosen first.
    const QModelIndex current = currentIndex();
    // Up or Down on a current row that is selectable but unselected selects that row in place
    // instead of moving; the next press then moves.
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && current.isValid() &&
        !selectionModel()->isRowSelected(current.row(), QModelIndex()) &&
        model()->flags(current).testFlag(Qt::ItemIsSelectable)) {
      selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
      event->accept();
      return;
    }
    if (IsReturn(event)) {
      emit doubleAction();
      event->accept();
      return;
    }
  }
  // The Menu key, or Shift+F10, opens the menu for the current row.
  const bool menu_key = event->key() == Qt::Key_Menu ||
                        (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
  if (menu_key) {
    const QModelIndex current = currentIndex();
    const QRect rect = current.isValid() ? visualRect(current) : QRect();
    // The menu opens at the current row's centre, or at (4, 4) in the viewport when no row is
    // visible; the row is -1 when there is none.
    const QPoint at = rect.isValid() ? rect.center() : QPoint(4, 4);
    emit menuRequested(current.isValid() ? current.row() : -1, viewport()->mapToGlobal(at));
    event->accept();
    return;
  }
  // Every other key, including modified arrows, gets the tree view's own handling.
  QTreeView::keyPressEvent(event);
}

void DepartmentOutline::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeView::mouseDoubleClickEvent(event);
  // The base handling runs first; doubleAction follows only for the left button over a row.
  if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
    emit doubleAction();
}

void DepartmentOutline::contextMenuEvent(QContextMenuEvent* event) {
  // A keyboard-opened menu uses the current row; a mouse-opened one uses the row under the
  // pointer, or -1 over empty space.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    const QModelIndex current = currentIndex();
    emit menuRequested(current.isValid() ? current.row() : -1, event->globalPos());
  } else {
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    emit menuRequested(at.isValid() ? at.row() : -1, event->globalPos());
  }
  event->accept();
}

void DepartmentOutline::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // A tie between the axes, including a zero delta, also goes to host_; with no host_, every wheel
  // scrolls this column.
  if (host_ && std::abs(delta.x()) >= std::abs(delta.y())) {
    // Sideways: the row of columns scrolls, not this column.
    auto* area = qobject_cast<QAbstractScrollArea*>(host_.data());
    // A scroll area's events go to its viewport, and the event is rebuilt with positions local to
    // that target.
    QWidget* target = area ? area->viewport() : host_.data();
    QWheelEvent forwarded(target->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                          event->pixelDelta(), event->angleDelta(), event->buttons(),
                          event->modifiers(), event->phase(), event->inverted(), event->source());
    QApplication::sendEvent(target, &forwarded);
    event->accept();
    return;
  }
  QTreeView::wheelEvent(event);
}

// ------------------------------------------------------------ column

DepartmentOutlineViewController::DepartmentOutlineViewController(EnterpriseViewDelegate* browser,
                                                                 DepartmentPtr department,
                                                                 QWidget* parent)
    : QWidget(parent), browser_(browser), department_(std::move(department)) {
  setObjectName(QStringLiteral("DepartmentOutlineViewController"));
  outline_ = new DepartmentOutline(this);
  outline_->setObjectName(QStringLiteral("departmentOutline"));
  // The accessible name is the department's name or the root column's label, with the unnamed
  // label when that is empty; the controller takes the same name.
  const QString name = department_ ? department_->departmentName()
                                   : LocalizedString("CONTACTLIST_DEPARTMENT_ROOT_COLUMN");
  outline_->setAccessibleName(name.isEmpty() ? LocalizedString("CONTACTLIST_DEPARTMENT_UNNAMED")
                                             : name);
  setAccessibleName(outline_->accessibleName());
  outline_->setItemDelegate(new DepartmentCell(outline_));
  model_ = new DepartmentOutlineModel(browser, department_, this);
  // A department column has one row height; the root column has headers.
  outline_->setUniformRowHeights(department_ != nullptr);
  outline_->setModel(model_);
  // Focus given to the controller goes to the list.
  setFocusProxy(outline_);
  // The column's last point is the line between it and the next.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0xdc, 0xde, 0xe2));
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 1, 0);
  layout->addWidget(outline_);

  // A count mismatch found in items() reloads this column.
  connect(model_, &DepartmentOutlineModel::countChanged, this,
          &DepartmentOutlineViewController::reloadData);
  connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] {
            // Selection changes made inside reloadData are not reported to the browser.
            if (!reloading_) browser_->outlineSelectionDidChange(this);
          });
  connect(outline_, &DepartmentOutline::nextColumnRequested, this,
          [this] { browser_->onNextDepartmentSelected(this); });
  connect(outline_, &DepartmentOutline::previousColumnRequested, this,
          [this] { browser_->onPrevDepartmentSelected(this); });
  connect(outline_, &DepartmentOutline::doubleAction, this,
          [this] { emit browser_->doubleAction(this); });
  connect(outline_, &DepartmentOutline::menuRequested, this,
          [this](int row, const QPoint& at) { emit browser_->menuRequested(this, row, at); });
}

int DepartmentOutlineViewController::selectedRow() const {
  const QModelIndexList rows = outline_->selectionModel()->selectedRows();
  // The first selected row, or -1 when nothing is selected.
  return rows.isEmpty() ? -1 : rows.front().row();
}

DepartmentOutlineItem DepartmentOutlineViewController::selectedItem() const {
  // With no selection, row -1 gives a default item.
  return model_->itemAt(selectedRow());
}

void DepartmentOutlineViewController::selectRow(int row) {
  // Out-of-range rows are ignored and leave the selection as it was.
  if (row < 0 || row >= model_->rowCount()) return;
  const QModelIndex index = model_->index(row, 0);
  // Selects the row through accessibility::setCurrentRow, clearing any other selection, and then
  // scrolls it into view.
  accessibility::setCurrentRow(outline_, index, QItemSelectionModel::ClearAndSelect);
  outline_->scrollTo(index);
}

void DepartmentOutlineViewController::reloadData() {
  // The identity is taken before the reload, since the reload drops the rows it is read from.
  const QString identity = selectedItem().identity();
  reloading_ = true;
  model_->reload();
  const int row = model_->rowOf(identity);
  // If the item is gone, nothing is reselected.
  if (row >= 0) {
    const QModelIndex index = model_->index(row, 0);
    accessibility::setCurrentRow(outline_, index, QItemSelectionModel::ClearAndSelect);
  }
  // The flag is cleared only after the reselection, so the reselection itself is not reported.
  reloading_ = false;
}
