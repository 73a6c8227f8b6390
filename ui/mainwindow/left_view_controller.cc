/*
 * Shows the main window's left list and keeps it in step with recent sessions.
 * LeftTableViewDelegate is the list model. It lays out a flat row list: three fixed category rows
 * and a separator, then a header with the manager's current sessions, then a header with its
 * earlier sessions. It rebuilds or repaints those rows as app-wide notifications arrive, and posts
 * notifications of its own when the user picks a row, so the right pane follows. LeftTableView
 * skips the separator and header rows during keyboard moves and routes context-menu requests to
 * the model, which builds per-row menus from fixed templates. The model also keeps one row always
 * selected and batches saves behind a single-shot timer.
 */
#include "ui/mainwindow/left_view_controller.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

#include <optional>

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_group_menu.h"
#include "ui/contacts/fc_helper.h"
#include "ui/mainwindow/left_cell_views.h"
#include "ui/models/model_sources.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/row_menus.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"
#include "ui/widgets/plain_text.h"

namespace {

using zem_notify::session_view_controller_session_id;
using zem_notify::session_view_controller_session_type;

// Incremented on every session-message notification and handed to the manager as that message's
// ordering value; updateSessionDataByID passes -1 in its place and leaves this count alone.
int64_t g_arrival_counter = 0;

// Statistics items.
constexpr uint32_t kStatShowDepartments = 34007;
// Passed to VELAUtil::sendStatData when the selection moves to the matching category row.
constexpr uint32_t kStatShowContacts = 34008;
constexpr uint32_t kStatShowTeams = 34009;
// Which of these two is sent depends on whether the opened session row is in the current part of
// the list or the earlier part.
constexpr uint32_t kStatOpenHistorySession = 34013;
constexpr uint32_t kStatOpenCurrentSession = 34014;
// Sent by removeFromList after the row is gone, and by clearAllFromList after its whole part is
// emptied.
constexpr uint32_t kStatRemoveFromList = 34015;
constexpr uint32_t kStatClearAll = 34016;

// Team command types.
constexpr int kTeamCommandUpdated = 0;
// Compared with the team_command_type value of a team-command notification. Kicked and Left remove
// the team's row only when the notification names the current user; Dismissed always removes it;
// Updated retitles it.
constexpr int kTeamCommandKicked = 1;
constexpr int kTeamCommandLeft = 2;
constexpr int kTeamCommandDismissed = 3;

// Wraps a C-string notification key as a QString for lookups in notification user_info maps and
// for building them.
QString Key(const char* key) { return QLatin1String(key); }

// One item of a template menu.
enum class MenuAction {
  // A separator item adds only a menu separator; its title key and tag are not read.
  kSeparator,
  kSendFile,
  kViewHistory,
  kViewFileHistory,
  kViewContactInfo,
  kViewTeamInfo,
  kAddToContacts,  // a submenu of the contact groups
  kRemove,
  kClearAll,
};
// title_key is a localized-string key and is null only for separators. A nonzero tag is stored as
// the QAction's data; the remove and clear-all tags also make menuForRow swap the title for its
// current or history variant.
struct MenuTemplateItem {
  MenuAction action;
  const char* title_key;
  int tag;
};

// The templates, by row kind.
const MenuTemplateItem kPersonItems[] = {
    {MenuAction::kSendFile, "LEFT_MENU_SEND_FILE", 0},
    {MenuAction::kViewContactInfo, "LEFT_MENU_VIEW_CONTACT_INFO", 0},
    {MenuAction::kViewHistory, "LEFT_MENU_VIEW_HISTORY", 0},
    {MenuAction::kViewFileHistory, "LEFT_MENU_VIEW_FILE_HISTORY", 0},
    {MenuAction::kSeparator, nullptr, 0},
    {MenuAction::kRemove, "LEFT_MENU_REMOVE_FROM_LIST_CURRENT", kLeftMenuRemoveTag},
    {MenuAction::kClearAll, "LEFT_MENU_CLEAR_CURRENT", kLeftMenuClearAllTag},
};
// Used for person rows whose ID FCHelper does not report as one of the user's contacts; it adds
// the contact-group submenu.
const MenuTemplateItem kNotContactItems[] = {
    {MenuAction::kSendFile, "LEFT_MENU_SEND_FILE", 0},
    {MenuAction::kViewContactInfo, "LEFT_MENU_VIEW_CONTACT_INFO", 0},
    {MenuAction::kAddToContacts, "LEFT_MENU_ADD_TO_CONTACTS", kLeftMenuAddContactTag},
    {MenuAction::kViewHistory, "LEFT_MENU_VIEW_HISTORY", 0},
    {MenuAction::kViewFileHistory, "LEFT_MENU_VIEW_FILE_HISTORY", 0},
    {MenuAction::kSeparator, nullptr, 0},
    {MenuAction::kRemove, "LEFT_MENU_REMOVE_FROM_LIST_CURRENT", kLeftMenuRemoveTag},
    {MenuAction::kClearAll, "LEFT_MENU_CLEAR_CURRENT", kLeftMenuClearAllTag},
};
// Team rows get no send-file, contact-info or file-history actions.
const MenuTemplateItem kTeamItems[] = {
    {MenuAction::kViewTeamInfo, "LEFT_MENU_VIEW_TEAM_INFO", 0},
    {MenuAction::kViewHistory, "LEFT_MENU_VIEW_HISTORY", 0},
    {MenuAction::kSeparator, nullptr, 0},
    {MenuAction::kRemove, "LEFT_MENU_REMOVE_FROM_LIST_CURRENT", kLeftMenuRemoveTag},
    {MenuAction::kClearAll, "LEFT_MENU_CLEAR_CURRENT", kLeftMenuClearAllTag},
};
// Broadcast rows get only the remove and clear-all actions.
const MenuTemplateItem kBroadcastItems[] = {
    {MenuAction::kRemove, "LEFT_MENU_REMOVE_FROM_LIST_CURRENT", kLeftMenuRemoveTag},
    {MenuAction::kClearAll, "LEFT_MENU_CLEAR_CURRENT", kLeftMenuClearAllTag},
};

// Copies a fixed-size template array into a vector, so one variable in menuForRow can hold
// whichever template a row's kind picks.
template <size_t N>
std::vector<MenuTemplateItem> Items(const MenuTemplateItem (&items)[N]) {
  return std::vector<MenuTemplateItem>(items, items + N);
}

// A positive unread count selects the localized string that carries the count as a second
// argument; zero or less selects the no-unread string, which takes the title alone.
QString AccessibleText(const QString& title, int64_t unread) {
  if (unread > 0)
    return FormatText(LocalizedString("LEFT_ACCESSIBLE_UNREAD"), {title, qlonglong(unread)});
  return FormatText(LocalizedString("LEFT_ACCESSIBLE_NO_UNREAD"), {title});
}

}  // namespace

// ---- LeftTableView ----

LeftTableView::LeftTableView(QWidget* parent) : RowsShownWithView<QListView>(parent) {
  setObjectName(QStringLiteral("leftTableView"));
  setAccessibleName(LocalizedString("LEFT_ACCESSIBLE_LIST"));
  // One row at a time, and rows are never edited in place; the model also marks headers and the
  // separator unselectable.
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  // The width is in pixels; the list never scrolls sideways, so this is the narrowest the pane may
  // get.
  setMinimumWidth(169);
  // Thousands of earlier sessions are laid out a batch per event-loop turn,
  // so a rebuild never holds the window for long.
  setLayoutMode(QListView::Batched);
  // Each pass lays out 500 rows before returning to the event loop.
  setBatchSize(500);
}

// Null until setModel is called with a LeftTableViewDelegate, and null for any other model; every
// caller below checks for that.
LeftTableViewDelegate* LeftTableView::delegate() const {
  return qobject_cast<LeftTableViewDelegate*>(model());
}

// Keeps keyboard moves off the separator and header rows. Example: rows 0–2 are categories, 3 is
// the separator, 4 the current header and 5 a session. Moving down from row 2 calls step(2, 1),
// which tries 3 and 4, both unselectable, and returns 5. If no selectable row lies that way, the
// cursor stays on the current row, or on no row when there is none.
QModelIndex LeftTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  LeftTableViewDelegate* d = delegate();
  if (!d || d->rowCount() == 0) return QListView::moveCursor(action, modifiers);
  const int count = d->rowCount();
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  auto step = [&](int from, int by) {
    for (int row = from + by; row >= 0 && row < count; row += by)
      if (d->isSelectableRow(row)) return d->index(row);
    return current >= 0 ? d->index(current) : QModelIndex();
  };
  switch (action) {
    case MoveUp:
    case MovePrevious:
      // With no current row, the search starts at count, so the first row tried is the last row.
      return step(current < 0 ? count : current, -1);
    case MoveDown:
    case MoveNext:
      return step(current, 1);
    case MoveHome:
      // Starting one before the first row makes row 0 the first one tried; MoveEnd mirrors this
      // from one past the last row.
      return step(-1, 1);
    case MoveEnd:
      return step(count, -1);
    default: {
      // Page moves and other actions go through QListView, and the row it picks is snapped to the
      // nearest selectable one.
      const QModelIndex target = QListView::moveCursor(action, modifiers);
      if (!target.isValid()) return target;
      return d->index(d->nearestSelectableRow(target.row()));
    }
  }
}

// Shift+F10 and the Menu key open the row menu as a keyboard-reason context event, so
// contextMenuEvent places it under the current row and not at the pointer.
void LeftTableView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) ||
      (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)) {
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos(), event->modifiers());
    contextMenuEvent(&menu);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

// A mouse request uses the row under the pointer, and a keyboard request uses the current row. The
// event is accepted either way. With no row there (a blank area, or no current row), no menu
// opens.
void LeftTableView::contextMenuEvent(QContextMenuEvent* event) {
  LeftTableViewDelegate* d = delegate();
  if (!d) return;
  int row = -1;
  QPoint at;
  if (event->reason() == QContextMenuEvent::Mouse) {
    row = indexAt(event->pos()).row();
    at = event->globalPos();
  } else {
    row = currentIndex().row();
    const QRect rect = visualRect(currentIndex());
    // The keyboard menu opens 24 pixels in from the row's left edge, at its bottom edge, mapped
    // from viewport to screen coordinates.
    at = viewport()->mapToGlobal(QPoint(rect.left() + 24, rect.bottom()));
  }
  event->accept();
  if (row >= 0) d->openMenuForRow(row, at);
}

// ---- LeftTableViewDelegate ----

LeftTableViewDelegate::LeftTableViewDelegate(QObject* parent)
    : QAbstractListModel(parent), manager_(std::make_unique<LeftSessionDataManager>()) {
  // A single-shot timer turns a burst of requestSave calls into one background save once
  // kSaveDelayMs has passed.
  save_timer_.setSingleShot(true);
  save_timer_.setInterval(kSaveDelayMs);
  connect(&save_timer_, &QTimer::timeout, this, [this] { saveNow(false); });
  // A quit may not wait for the list to go away.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { saveNow(true); });
  // The order matters: initReadData takes entries 0–3 as the top rows, entry 4 as the
  // current-sessions header and entry 5 as the earlier-sessions header.
  struct Fixed {
    const char* title_key;
    const char* image;
    const char* selected_image;
    int64_t kind;
  };
  const Fixed fixed[] = {
      {"LEFT_CLASSIFY_DEPARTMENT", "MsgLogDept.png", "MsgLogDeptSelected.png",
       kLeftCellEnterprise},
      {"LEFT_CLASSIFY_CONTACT", "MsgLogContact.png", "MsgLogContactSelected.png",
       kLeftCellContacts},
      {"LEFT_CLASSIFY_GROUP", "MsgLogTeam.png", "MsgLogTeamSelected.png", kLeftCellTeams},
      {nullptr, "12.png", nullptr, kLeftCellSeparator},
      {"LEFT_CLASSIFY_CURRENT", nullptr, nullptr, kLeftCellCurrentHeader},
      {"LEFT_CLASSIFY_HISTORY", nullptr, nullptr, kLeftCellHistoryHeader},
  };
  // Missing keys or images give empty strings; the separator entry has no title and the two
  // headers have no images.
  for (const Fixed& f : fixed) {
    classify_.push_back(std::make_unique<LeftClassifyCellModel>(
        f.title_key ? LocalizedString(f.title_key) : QString(),
        f.image ? QString::fromLatin1(f.image) : QString(),
        f.selected_image ? QString::fromLatin1(f.selected_image) : QString(), f.kind));
  }
}

LeftTableViewDelegate::~LeftTableViewDelegate() = default;  // the manager saves

// The timer is started only when it is idle, so the delay runs from the first request of a burst,
// and later requests only keep the pending flag set.
void LeftTableViewDelegate::requestSave() {
  save_pending_ = true;
  if (!save_timer_.isActive()) save_timer_.start();
}

// The background save starts only when a request is pending, which also clears the flag. With wait
// set, the call blocks on the manager's save whether or not this call started one.
void LeftTableViewDelegate::saveNow(bool wait) {
  save_timer_.stop();
  if (save_pending_) {
    save_pending_ = false;
    manager_->saveToFileInBackground();
  }
  if (wait) manager_->waitForSave();
}

// The order of steps matters. table_ is set first so initReadData can read its scroll bar. The
// manager reads its saved sessions before the rows are built. setModel must come before the
// selectionModel() connection, because setting a model gives the view a new selection model.
void LeftTableViewDelegate::initWithTableView(LeftTableView* table) {
  table_ = table;
  manager_->readInfo();
  ZLOG(qbase::kLogNormal, "recent sessions: %zu earlier sessions read",
       manager_->historyMutableArray().size());
  last_selected_id_ = QStringLiteral("find_init");
  initReadData();
  refreshUnreadTotal(true);
  table->setModel(this);
  // The cell delegate is parented to the table, which owns it.
  table->setItemDelegate(new LeftCellDelegate(table));
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { tableViewSelectionDidChange(); });
  // Observers are registered only after the rows and the view exist, because their handlers
  // rebuild or repaint rows.
  initListenEvents();
  last_selected_id_ = QStringLiteral("find_department");
  // The department row is selected without posting a show notification; last_selected_id_ already
  // names it, so later selections of row 0 count as no change.
  selectRowSilently(0);
}

// Every observer is registered with this model as its owner, and every handler reads its arguments
// from the notification's user_info map.
void LeftTableViewDelegate::initListenEvents() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  auto on = [&](const char* name, NotificationHandler handler) {
    center.addObserver(QLatin1String(name), nullptr, std::move(handler), this);
  };
  on(zem_notify::vela_notification_update_by_session_msg,
     [this](const Notification& n) { onNotifyUpdateLeftBySessionMsg(n.user_info); });
  on(zem_notify::vela_notification_update_by_reload_data,
     [this](const Notification& n) { onNotifyUpdateLeftByReloadData(n.user_info); });
  on(zem_notify::status_menu_item_ignore_all,
     [this](const Notification&) { onStatusMenuItemIgnoreAll(); });
  on(zem_notify::vela_notification_broadcast_messages_read, [this](const Notification& n) {
    onBroadcastMessagesRead(
        n.user_info.value(Key(zem_notify::broadcast_message_serial_key)).toLongLong());
  });
  // The three ulist notifications all repaint the one session row named by the ulist_id value.
  for (const char* name :
       {zem_notify::vela_notification_ulist_update, zem_notify::vela_notification_ulist_add,
        zem_notify::vela_notification_upres_changed}) {
    on(name, [this](const Notification& n) {
      updateSessionCellUI(n.user_info.value(Key(zem_notify::ulist_id)).toString());
    });
  }
  on(zem_notify::vela_notification_team_command,
     [this](const Notification& n) { onTeamCommand(n.user_info); });
  // Employee updates and removals carry an optional employee_id; a notification without one is
  // ignored.
  on(zem_notify::vela_notification_employee_update, [this](const Notification& n) {
    if (n.user_info.contains(Key(zem_notify::employee_id)))
      updateSessionCellUI(n.user_info.value(Key(zem_notify::employee_id)).toString());
  });
  on(zem_notify::vela_notification_employee_remove, [this](const Notification& n) {
    if (n.user_info.contains(Key(zem_notify::employee_id)))
      onRemoveEmployee(n.user_info.value(Key(zem_notify::employee_id)).toString());
  });
}

// A flat list: only the invisible root has rows.
int LeftTableViewDelegate::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// The unread value is the total for the current-sessions header, the row's own count for a
// session, and 0 for every other row. The model role gives the row's model pointer as an integer;
// that object is owned by classify_ or by the manager's arrays, not by the variant.
QVariant LeftTableViewDelegate::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  const LeftCellBaseModel* model = rows_[index.row()];
  const auto* session = dynamic_cast<const LeftSessionCellModel*>(model);
  const int64_t unread = model->tag == kLeftCellCurrentHeader ? unread_total_
                         : session                            ? session->unreadMessageCount
                                                              : 0;
  switch (role) {
    case Qt::DisplayRole:
      return ShownName(model->title);
    case Qt::ToolTipRole:
      return PlainToolTip(VisibleName(model->title));
    case Qt::AccessibleTextRole:
      if (session || model->tag == kLeftCellCurrentHeader) return AccessibleText(model->title, unread);
      if (model->tag == kLeftCellSeparator) return LocalizedString("LEFT_ACCESSIBLE_SEPARATOR");
      return model->title;
    case Qt::SizeHintRole:
      return QSize(0, leftRowHeight(model->tag));
    case kLeftCellModelRole:
      return QVariant::fromValue(reinterpret_cast<quintptr>(model));
    case kLeftCellKindRole:
      return qlonglong(model->tag);
    case kLeftCellUnreadRole:
      return qlonglong(unread);
    default:
      return QVariant();
  }
}

// The separator and headers stay enabled, so they paint as normal rows, but they can't be
// selected.
Qt::ItemFlags LeftTableViewDelegate::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return isSelectableRow(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                      : Qt::ItemIsEnabled;
}

// Out-of-range rows give -1, which isSelectableRow treats as unselectable.
int64_t LeftTableViewDelegate::kindOfRow(int row) const {
  return row >= 0 && row < rowCount() ? rows_[row]->tag : -1;
}

bool LeftTableViewDelegate::isSelectableRow(int row) const {
  const int64_t kind = kindOfRow(row);
  return kind >= 0 && kind != kLeftCellSeparator && kind != kLeftCellCurrentHeader &&
         kind != kLeftCellHistoryHeader;
}

// The row is clamped into range, then the search goes downward first and upward second. Example: a
// request for row 3, the separator, with row 4 a header and row 5 a session, returns 5. An empty
// list, or a list with no selectable row, gives 0.
int LeftTableViewDelegate::nearestSelectableRow(int row) const {
  const int count = rowCount();
  if (count == 0) return 0;
  row = qBound(0, row, count - 1);
  for (int r = row; r < count; ++r)
    if (isSelectableRow(r)) return r;
  for (int r = row - 1; r >= 0; --r)
    if (isSelectableRow(r)) return r;
  return 0;
}

// Null for the fixed rows and for rows out of range; callers use that to tell session rows apart.
const LeftSessionCellModel* LeftTableViewDelegate::sessionAt(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  return dynamic_cast<const LeftSessionCellModel*>(rows_[row]);
}

// Gives the identity stored in last_selected_id_. Session rows give their sessionID; fixed rows
// give fixed "find_" names; rows out of range give "notfound".
QString LeftTableViewDelegate::getIDFromIndex(int row) const {
  if (row < 0 || row >= rowCount()) return QStringLiteral("notfound");
  if (const LeftSessionCellModel* session = sessionAt(row)) return session->sessionID;
  switch (rows_[row]->tag) {
    case kLeftCellEnterprise:
      return QStringLiteral("find_department");
    case kLeftCellContacts:
      return QStringLiteral("find_contact");
    case kLeftCellTeams:
      return QStringLiteral("find_team");
    case kLeftCellSeparator:
      return QStringLiteral("find_separator");
    case kLeftCellCurrentHeader:
      return QStringLiteral("find_current");
    case kLeftCellHistoryHeader:
      return QStringLiteral("find_history");
    default:
      return QStringLiteral("notfound");
  }
}

// Returns the first row with this ID. The session tag and the current/earlier split are ignored,
// and the search is linear.
int LeftTableViewDelegate::findSessionRow(const QString& id) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const auto* session = dynamic_cast<const LeftSessionCellModel*>(rows_[i]);
    if (session && session->sessionID == id) return static_cast<int>(i);
  }
  return -1;
}

// A session with this ID wins. Only the three category names map back to fixed rows (0–2); the
// separator, header and unknown names give -1.
int LeftTableViewDelegate::getIndexFromID(const QString& id) const {
  const int row = findSessionRow(id);
  if (row >= 0) return row;
  if (id == QLatin1String("find_department")) return 0;
  if (id == QLatin1String("find_contact")) return 1;
  if (id == QLatin1String("find_team")) return 2;
  return -1;
}

// Builds the row layout from scratch. Example: with 2 current and 3 earlier sessions, rows 0–3 are
// fixed, 4 is the current header, 5–6 are current sessions, 7 is the earlier header and 8–10 are
// earlier sessions. With no current sessions, the earlier header moves to row 4.
void LeftTableViewDelegate::initReadData() {
  // The view keeps its scroll position across the rebuild.
  const int scroll = table_ ? table_->verticalScrollBar()->value() : 0;
  beginResetModel();
  rows_.clear();
  for (int i = 0; i < 4; ++i) rows_.push_back(classify_[i].get());
  if (!manager_->currentMutableArray().empty()) {
    rows_.push_back(classify_[4].get());
    for (const auto& row : manager_->currentMutableArray()) rows_.push_back(row.get());
  }
  if (!manager_->historyMutableArray().empty()) {
    rows_.push_back(classify_[5].get());
    for (const auto& row : manager_->historyMutableArray()) rows_.push_back(row.get());
  }
  // Selection changes caused by the reset are ignored while selecting_ is set, so the rebuild
  // posts no show notifications.
  selecting_ = true;
  endResetModel();
  selecting_ = false;
  if (table_ && scroll > 0) {
    // The layout runs now, so the scroll range covers the new rows before the old value is set
    // back; otherwise the value would be clamped to a smaller range.
    table_->doItemsLayout();
    table_->verticalScrollBar()->setValue(scroll);
  }
}

// Repaints every row without changing the row structure, for unread counts and titles that changed
// in place.
void LeftTableViewDelegate::reloadData() {
  if (rows_.empty()) return;
  emit dataChanged(index(0), index(rowCount() - 1));
}

void LeftTableViewDelegate::reloadCellViewByIndex(int row) {
  if (row < 0 || row >= rowCount()) return;
  emit dataChanged(index(row), index(row));
}

void LeftTableViewDelegate::reloadCellViewBySessionID(const QString& id) {
  const int row = getIndexFromID(id);
  if (row >= 0) reloadCellViewByIndex(row);
}

// true asks the manager for a fresh count; false sums the counts already stored on the rows, which
// is cheaper.
void LeftTableViewDelegate::refreshUnreadTotal(bool recount_every_row) {
  unread_total_ = recount_every_row ? manager_->getUnreadMessageCount()
                                    : manager_->sumOfUnreadMessageCounts();
}

// The earlier flag is restored rather than cleared, so a call made inside another silent section
// leaves that section silent.
void LeftTableViewDelegate::selectRowSilently(int row) {
  const bool was = selecting_;
  selecting_ = true;
  selectRow(row);
  selecting_ = was;
}

// This is not silent: the selection handler runs, but it posts nothing when the row's ID equals
// last_selected_id_.
void LeftTableViewDelegate::selectRow(int row) {
  if (!table_ || row < 0 || row >= rowCount()) return;
  const QModelIndex target = index(row);
  accessibility::setCurrentRow(table_, target, QItemSelectionModel::ClearAndSelect);
}

// If the remembered row still exists, it is selected again, and the handler sees an unchanged ID
// and posts nothing. Otherwise, and only when nothing is selected, the first selectable row is
// selected silently, and last_selected_id_ keeps naming the row that is gone.
void LeftTableViewDelegate::selectLastSelectedItem() {
  const int row = getIndexFromID(last_selected_id_);
  if (row >= 0) {
    selectRow(row);
  } else if (table_ && !table_->selectionModel()->hasSelection()) {
    // The row is gone: the list still keeps a selection, as the rows stand.
    selectRowSilently(nearestSelectableRow(0));
  }
}

// Runs on every selection change that is not made silently. An emptied selection is undone, and
// reselecting the same ID is a no-op. Otherwise the new ID is remembered and the matching show
// notification is posted with its statistics item.
void LeftTableViewDelegate::tableViewSelectionDidChange() {
  if (selecting_ || !table_) return;
  const QModelIndexList selected = table_->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    // The list always keeps a selection: the last one comes back.
    const int row = getIndexFromID(last_selected_id_);
    if (row >= 0) selectRowSilently(row);
    return;
  }
  const int row = selected.first().row();
  const QString id = getIDFromIndex(row);
  // Comparing IDs, not rows, means a rebuild that moves the same session to another row does not
  // reopen it.
  if (id == last_selected_id_) return;
  last_selected_id_ = id;
  ZLOG(qbase::kLogNormal, "recent sessions: opened %s", id.toUtf8().constData());
  // Walking the list with the arrow keys keeps the keyboard in the list
  // while the right pane follows.
  const bool had_focus = table_->hasFocus();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  switch (kindOfRow(row)) {
    case kLeftCellEnterprise:
      center.postNotification(Key(zem_notify::vela_notification_show_departments));
      VELAUtil::sendStatData(kStatShowDepartments);
      break;
    case kLeftCellContacts:
      center.postNotification(Key(zem_notify::vela_notification_show_contacts));
      VELAUtil::sendStatData(kStatShowContacts);
      break;
    case kLeftCellTeams:
      center.postNotification(Key(zem_notify::vela_notification_show_teams));
      VELAUtil::sendStatData(kStatShowTeams);
      break;
    case kLeftCellSession: {
      const LeftSessionCellModel* session = sessionAt(row);
      // The session type comes from the row's tag through the manager, and the update-left flag is
      // sent as an empty string value.
      center.postNotification(
          Key(zem_notify::vela_notification_show_sessions), nullptr,
          {{Key(session_view_controller_session_id), id},
           {Key(session_view_controller_session_type),
            qlonglong(LeftSessionDataManager::getSessionTypeFromLeftSessionTag(
                session->sessionTag))},
           {Key(zem_notify::show_sessions_need_update_left), QString()}});
      VELAUtil::sendStatData(session->isCurrent ? kStatOpenCurrentSession
                                                : kStatOpenHistorySession);
      break;
    }
    default:
      break;
  }
  // Focus is taken back only if the list had it before the notification and lost it during
  // handling.
  if (had_focus && table_ && !table_->hasFocus()) table_->setFocus(Qt::OtherFocusReason);
}

// A row must match both the ID and the tag derived from the session type; the first such row is
// taken, whether it is current or earlier. last_selected_id_ is set before selectRow, so the
// handler sees no change and posts nothing.
void LeftTableViewDelegate::updateSeletedCell(const QString& id, int64_t session_type) {
  const int64_t tag = LeftSessionDataManager::getLeftSessionTagFromSessionType(session_type);
  for (int row = 0; row < rowCount(); ++row) {
    const LeftSessionCellModel* session = sessionAt(row);
    if (session && session->sessionID == id && session->sessionTag == tag) {
      last_selected_id_ = id;
      selectRow(row);
      return;
    }
  }
  // No such row: the list keeps its selection.
  selectLastSelectedItem();
}

// The count of session-message notifications handled so far, across all models.
int64_t LeftTableViewDelegate::arrivalCounter() { return g_arrival_counter; }

// The counter goes up for every notification, even when the manager reports no change. The rows
// are rebuilt and a save is requested only when the manager reports a change. The unread total,
// the session's row and the header badge are refreshed every time.
void LeftTableViewDelegate::onNotifyUpdateLeftBySessionMsg(const QVariantMap& info) {
  const QString id = info.value(Key(session_view_controller_session_id)).toString();
  const int64_t type = info.value(Key(session_view_controller_session_type)).toLongLong();
  const bool remove = info.value(Key(zem_notify::need_remove_history)).toBool();
  ++g_arrival_counter;
  if (manager_->updateSessionDataByReceiveMsg(id, type, remove, g_arrival_counter)) {
    requestSave();
    initReadData();
  }
  refreshUnreadTotal(false);
  ZLOG(qbase::kLogNormal, "recent sessions: message for %s (type %lld): %zu current, %zu earlier, %lld unread",
       id.toUtf8().constData(), static_cast<long long>(type), manager_->currentMutableArray().size(),
       manager_->historyMutableArray().size(), static_cast<long long>(unread_total_));
  reloadCellViewBySessionID(id);
  if (!manager_->currentMutableArray().empty())
    reloadCellViewByIndex(4);  // the current header's badge
  if (info.value(Key(zem_notify::left_need_selected_cell)).toBool())
    updateSeletedCell(id, type);
  else
    selectLastSelectedItem();
}

// Only a row in the current array is recounted. A session that is only in the earlier part leaves
// the counts alone, but everything is still repainted and the selection is still applied.
void LeftTableViewDelegate::onNotifyUpdateLeftByReloadData(const QVariantMap& info) {
  const QString id = info.value(Key(session_view_controller_session_id)).toString();
  const int64_t type = info.value(Key(session_view_controller_session_type)).toLongLong();
  if (LeftSessionCellModel* row = manager_->findInCurrentArrayBySessionID(
          id, LeftSessionDataManager::getLeftSessionTagFromSessionType(type))) {
    LeftSessionDataManager::refreshUnreadMessageCount(*row);
  }
  refreshUnreadTotal(false);
  ZLOG(qbase::kLogNormal, "recent sessions: %s read: %lld unread", id.toUtf8().constData(),
       static_cast<long long>(unread_total_));
  reloadData();
  if (info.value(Key(zem_notify::left_need_selected_cell)).toBool())
    updateSeletedCell(id, type);
  else
    selectLastSelectedItem();
}

void LeftTableViewDelegate::onBroadcastMessagesRead(int64_t last) {
  // Every notice up to |last| is read now: its row counts 0, and nothing is
  // read back (a notice's record holds its whole text, and there may be
  // thousands).
  for (const auto& row : manager_->currentMutableArray()) {
    if (row->sessionTag != kLeftSessionBroadcast) continue;
    bool ok = false;
    // Broadcast IDs are read as numbers, and IDs that do not parse are skipped. Example: with last
    // = 120, rows with IDs "118" and "120" drop to 0 unread, and "121" keeps its count.
    const int64_t serial = row->sessionID.toLongLong(&ok);
    if (ok && serial <= last) row->unreadMessageCount = 0;
  }
  refreshUnreadTotal(false);
  ZLOG(qbase::kLogNormal, "recent sessions: notices up to %lld read: %lld unread",
       static_cast<long long>(last), static_cast<long long>(unread_total_));
  reloadData();
}

// The manager clears the unread state; the total is then summed from the rows and every row is
// repainted.
void LeftTableViewDelegate::onStatusMenuItemIgnoreAll() {
  manager_->ignoreAllUnreadMsg();
  refreshUnreadTotal(false);
  reloadData();
}

// The flag goes to the same manager parameter as the remove flag on the message path. The -1
// ordering value stands in for an arrival count, and the global counter is not touched. The
// session's row is then selected without posting.
void LeftTableViewDelegate::updateSessionDataByID(const QString& id, int64_t session_type,
                                                  bool need_history) {
  if (manager_->updateSessionDataByReceiveMsg(id, session_type, need_history, -1)) {
    requestSave();
    initReadData();
  }
  refreshUnreadTotal(false);
  reloadData();
  updateSeletedCell(id, session_type);
}

// Skips empty IDs and runs only while recent services are available. Only the first row with the
// ID is updated: its title, and an image chosen from the portrait, the ID and the presence.
void LeftTableViewDelegate::updateSessionCellUI(const QString& id) {
  ModelSources& sources = ModelSources::current();
  if (id.isEmpty() || !sources.hasRecentServices()) return;
  const int row = findSessionRow(id);
  if (row < 0) return;
  // The rows are owned as mutable objects by the manager's arrays, so writing through the const
  // accessor's result changes the shared row in place.
  auto* session = const_cast<LeftSessionCellModel*>(sessionAt(row));
  session->title = sources.showName(id);
  const uint32_t presence = sources.presence(id);
  session->classifyImageName = VELAUtil::getImageNameFromPortrait(
      static_cast<int>(sources.portrait(id)), id, presence);
  reloadCellViewByIndex(row);
}

// Commands for teams with no row in the list are ignored.
void LeftTableViewDelegate::onTeamCommand(const QVariantMap& info) {
  const int type = info.value(Key(zem_notify::team_command_type)).toInt();
  const QString team = info.value(Key(zem_notify::team_command_team_id)).toString();
  const QString user = info.value(Key(zem_notify::team_command_user_id)).toString();
  const int row = findSessionRow(team);
  if (row < 0) return;
  switch (type) {
    case kTeamCommandUpdated: {
      ModelSources& sources = ModelSources::current();
      // A retitle needs the team service; without it the row keeps its old title.
      if (!sources.hasTeamService()) return;
      const_cast<LeftSessionCellModel*>(sessionAt(row))->title = sources.teamName(team);
      reloadCellViewByIndex(row);
      break;
    }
    case kTeamCommandDismissed:
      removeSessionBySelectedRow(row);
      break;
    case kTeamCommandKicked:
    case kTeamCommandLeft:
      if (!user.isEmpty() && user == ModelSources::current().currentUserId())
        removeSessionBySelectedRow(row);
      break;
    default:
      break;
  }
}

// Only the first row with the employee's ID is removed.
void LeftTableViewDelegate::onRemoveEmployee(const QString& id) {
  const int row = findSessionRow(id);
  if (row >= 0) removeSessionBySelectedRow(row);
}

// The manager drops the session's data, then the app is told so it can update unread state and
// switch away from the session.
void LeftTableViewDelegate::removeSessionDataByID(const QString& id, int64_t session_tag,
                                                  bool is_current) {
  manager_->removeSessionDataByID(id, session_tag, is_current);
  notifyByRemove(id, session_tag);
}

// Both notifications carry the session ID and the session type derived from the tag; the switch
// notification also carries an empty update-left flag.
void LeftTableViewDelegate::notifyByRemove(const QString& id, int64_t session_tag) {
  const qlonglong type = LeftSessionDataManager::getSessionTypeFromLeftSessionTag(session_tag);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.postNotification(Key(zem_notify::vela_notification_update_unread_msg), nullptr,
                          {{Key(session_view_controller_session_id), id},
                           {Key(session_view_controller_session_type), type}});
  center.postNotification(Key(zem_notify::vela_notificaiton_switch_sessions), nullptr,
                          {{Key(session_view_controller_session_id), id},
                           {Key(session_view_controller_session_type), type},
                           {Key(zem_notify::show_sessions_need_update_left), QString()}});
}

// The row's fields are copied first, because removal may free the row's model. After the rebuild,
// last_selected_id_ is reset to the department row, so selecting a new target posts its show
// notification; when the target is row 0, nothing is posted.
void LeftTableViewDelegate::removeSessionBySelectedRow(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (!session) return;
  const QString id = session->sessionID;
  const int64_t tag = session->sessionTag;
  const bool is_current = session->isCurrent;
  removeSessionDataByID(id, tag, is_current);
  requestSave();
  ZLOG(qbase::kLogNormal, "recent sessions: removed %s: %zu current, %zu earlier",
       id.toUtf8().constData(), manager_->currentMutableArray().size(),
       manager_->historyMutableArray().size());
  initReadData();
  refreshUnreadTotal(false);
  reloadData();
  // The same index (the last row when past the end; row 0 in a list of the
  // four fixed rows), moved off the separator and the headers.
  int target = rowCount() < 5 ? 0 : qMin(row, rowCount() - 1);
  target = nearestSelectableRow(target);
  last_selected_id_ = QStringLiteral("find_department");
  selectRow(target);
}

// Rows with no session, or with a tag other than person, team or broadcast, get no menu (null).
std::unique_ptr<QMenu> LeftTableViewDelegate::menuForRow(int row, QWidget* parent) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (!session) return nullptr;
  std::vector<MenuTemplateItem> items;
  switch (session->sessionTag) {
    case kLeftSessionPerson:
      items = FCHelper::isMyContact(session->sessionID) ? Items(kPersonItems)
                                                        : Items(kNotContactItems);
      break;
    case kLeftSessionTeam:
      items = Items(kTeamItems);
      break;
    case kLeftSessionBroadcast:
      items = Items(kBroadcastItems);
      break;
    default:
      return nullptr;
  }
  auto menu = std::make_unique<QMenu>(parent);
  menu->setObjectName(QStringLiteral("leftSessionMenu"));
  menu->setAccessibleName(session->title);
  // Actions find their row again when triggered: the list may have changed
  // while the menu was open.
  const QString id = session->sessionID;
  const int64_t tag = session->sessionTag;
  const bool is_current = session->isCurrent;
  // A row matches only when its ID, tag and current/earlier state all agree. -1 means the session
  // is no longer listed.
  auto row_now = [this, id, tag, is_current]() {
    for (int r = 0; r < rowCount(); ++r) {
      const LeftSessionCellModel* s = sessionAt(r);
      if (s && s->sessionID == id && s->sessionTag == tag && s->isCurrent == is_current) return r;
    }
    return -1;
  };
  for (const MenuTemplateItem& item : items) {
    if (item.action == MenuAction::kSeparator) {
      menu->addSeparator();
      continue;
    }
    QString title_key = QString::fromLatin1(item.title_key);
    if (item.tag == kLeftMenuClearAllTag)
      title_key = is_current ? "LEFT_MENU_CLEAR_CURRENT" : "LEFT_MENU_CLEAR_HISTORY";
    if (item.tag == kLeftMenuRemoveTag)
      title_key = is_current ? "LEFT_MENU_REMOVE_FROM_LIST_CURRENT"
                             : "LEFT_MENU_REMOVE_FROM_LIST_HISTORY";
    const QString title = LocalizedString(title_key.toLatin1().constData());
    if (item.action == MenuAction::kAddToContacts) {
      QMenu* groups = menu->addMenu(title);
      groups->menuAction()->setData(item.tag);
      groups->setTitle(title);
      // The submenu's entries get their items from row_menus; a group choice made after the row is
      // gone passes -1, which onAddContactUserMenuClicked ignores.
      row_menus::FillContactGroupMenu(groups, id, [this, row_now](int group_tag) {
        onAddContactUserMenuClicked(row_now(), group_tag);
      });
      continue;
    }
    QAction* action = menu->addAction(title);
    action->setData(item.tag);
    const MenuAction what = item.action;
    // Each action looks up its row when triggered and does nothing if the session has left the
    // list.
    connect(action, &QAction::triggered, this, [this, row_now, what] {
      const int r = row_now();
      if (r < 0) return;
      switch (what) {
        case MenuAction::kSendFile:
          sendFileAction(r);
          break;
        case MenuAction::kViewHistory:
          viewHistorySessionMessageAction(r);
          break;
        case MenuAction::kViewFileHistory:
          viewHistoryFileTransAction(r);
          break;
        case MenuAction::kViewContactInfo:
          viewContactInfo(r);
          break;
        case MenuAction::kViewTeamInfo:
          viewTeamInfo(r);
          break;
        case MenuAction::kRemove:
          removeFromList(r);
          break;
        case MenuAction::kClearAll:
          clearAllFromList(r);
          break;
        default:
          break;
      }
    });
  }
  return menu;
}

// Ownership moves from the unique_ptr to Qt: the menu is parented to the table and deletes itself
// when it closes.
void LeftTableViewDelegate::openMenuForRow(int row, const QPoint& global_pos) {
  std::unique_ptr<QMenu> menu = menuForRow(row, table_);
  if (!menu) return;
  QMenu* shown = menu.release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  PopUpMenu(shown, global_pos);
}

// Only person rows can send files. When FileTransferHelper reports failure, an alert is shown over
// the table's window, or with no parent when there is no table.
void LeftTableViewDelegate::sendFileAction(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (!session || session->sessionTag != kLeftSessionPerson) return;
  if (!FileTransferHelper::SendFileToUser(session->sessionID)) {
    UiPrompts::current().showAlert(table_ ? table_->window() : nullptr,
                                   LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"));
  }
}

// Contacts open the log window with their first group ID, or an empty string when they have none;
// non-contacts and teams each open another section with no group. Broadcast rows do nothing.
void LeftTableViewDelegate::viewHistorySessionMessageAction(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (!session) return;
  if (session->sessionTag == kLeftSessionPerson) {
    if (FCHelper::isMyContact(session->sessionID)) {
      const QStringList groups =
          FCHelper::getUserGroupIDs(session->sessionID).value_or(QStringList());
      VELAUtil::PopupMsgLogViewCWindowWithSection(
          2, session->sessionID, groups.isEmpty() ? QString() : groups.first());
    } else {
      VELAUtil::PopupMsgLogViewCWindowWithSection(1, session->sessionID, QString());
    }
  } else if (session->sessionTag == kLeftSessionTeam) {
    VELAUtil::PopupMsgLogViewCWindowWithSection(3, session->sessionID, QString());
  }
}

// File history exists only for person rows.
void LeftTableViewDelegate::viewHistoryFileTransAction(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (session && session->sessionTag == kLeftSessionPerson)
    VELAUtil::PopupMsgLogViewCWindowWithSection(4, session->sessionID, QString());
}

void LeftTableViewDelegate::viewContactInfo(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (session && session->sessionTag == kLeftSessionPerson)
    VELAUtil::PopupContactInfoWindow(session->sessionID);
}

void LeftTableViewDelegate::viewTeamInfo(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (session && session->sessionTag == kLeftSessionTeam)
    VELAUtil::PopupTeamInfoWindow(session->sessionID, 0);
}

// The group tag chosen in the submenu becomes the group ID as a decimal string.
void LeftTableViewDelegate::onAddContactUserMenuClicked(int row, int group_tag) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (!session || session->sessionTag != kLeftSessionPerson) return;
  FCHelper::addUserToFcList(session->sessionID, QString::number(group_tag));
}

// The statistics item is sent only when a session row was actually removed.
void LeftTableViewDelegate::removeFromList(int row) {
  if (!sessionAt(row)) return;
  removeSessionBySelectedRow(row);
  VELAUtil::sendStatData(kStatRemoveFromList);
}

// Empties the whole part, current or earlier, that holds the clicked row. Every session in it is
// announced as removed before the array is cleared, using copied IDs and tags. Row 0 is then
// selected with last_selected_id_ already naming it, so no show notification is posted.
void LeftTableViewDelegate::clearAllFromList(int row) {
  const LeftSessionCellModel* session = sessionAt(row);
  if (!session) return;
  LeftSessionDataManager::Rows& rows = session->isCurrent ? manager_->currentMutableArray()
                                                          : manager_->historyMutableArray();
  // Their messages stay unread.
  std::vector<std::pair<QString, int64_t>> removed;
  for (const auto& r : rows) removed.emplace_back(r->sessionID, r->sessionTag);
  for (const auto& [id, tag] : removed) notifyByRemove(id, tag);
  // The count is logged before the clear, while it still holds the number of sessions removed.
  ZLOG(qbase::kLogNormal, "recent sessions: cleared %zu sessions", rows.size());
  rows.clear();
  requestSave();
  initReadData();
  refreshUnreadTotal(false);
  reloadData();
  last_selected_id_ = QStringLiteral("find_department");
  selectRow(0);
  VELAUtil::sendStatData(kStatClearAll);
}

// ---- LeftViewController ----

LeftViewController::LeftViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LeftViewController"));
  table_ = new LeftTableView(this);
  delegate_ = new LeftTableViewDelegate(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table_);
  delegate_->initWithTableView(table_);
  setFocusProxy(table_);
}
