// The left pane of the main window: one list with the three directory rows
// (enterprise directory, contacts, teams), a separator, the conversations of
// this run under the "current" header with the unread badge, and the
// remembered ones under the "history" header.
//
// LeftViewController hosts the list (LeftTableView, a QListView);
// LeftTableViewDelegate is its model and its logic: it owns the
// LeftSessionDataManager (the rows and the "session_data" file), keeps the
// row list in display order, follows the selected row by its identity
// (lastSelectedID: "find_department", ..., or a session id) across
// rebuilds, and builds each context menu afresh when it opens.
//
// Selecting a row posts "vela_notification_show_departments",
// "..._show_contacts", "..._show_teams" or "vela_notification_show_sessions"
// (one statistics item each); re-selecting the same row posts nothing.
// The separator and the headers cannot be selected: the arrow keys step over
// them and a new selection after a removal lands on the nearest selectable
// row below, else above, else row 0.
//
// Heard (object nil): "vela_notification_update_by_session_msg",
// "vela_notification_update_by_reload_data", "status_menu_item_ignore_all",
// "vela_notification_broadcast_messages_read" (the notice rows up to its
// serial count 0, read),
// the contact and presence changes ("vela_notification_ulist_update",
// "..._ulist_add", "..._upres_changed"), "vela_notification_team_command",
// "vela_notification_employee_update" and "..._employee_remove".
// Posted on removal: "vela_notification_update_unread_msg" and
// "vela_notificaiton_switch_sessions".
//
// The file is written at most once a second while the rows change (a burst
// of messages writes it once), on a thread of its own from a copy of the
// rows, and when the list goes away or the application quits.
//
// The unread badge shows the sum of the current rows' counts; a row's count
// is read again when a message or a read mark names it, so a message costs
// one count read, not one per row.
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_LEFT_VIEW_CONTROLLER_H_
#define UI_MAINWINDOW_LEFT_VIEW_CONTROLLER_H_

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/mainwindow/left_session_data_manager.h"
#include "ui/mainwindow/main_window_panes.h"
#include "ui/widgets/shown_rows.h"

class QMenu;
class LeftTableViewDelegate;

// Context-menu item tags of the templates.
inline constexpr int kLeftMenuClearAllTag = 10000;
inline constexpr int kLeftMenuRemoveTag = 10001;
inline constexpr int kLeftMenuAddContactTag = 10002;

// The list: Up and Down step over rows that cannot be selected; the Menu
// key and Shift+F10 open the menu of the current row.
class LeftTableView : public RowsShownWithView<QListView> {
  Q_OBJECT

 public:
  explicit LeftTableView(QWidget* parent = nullptr);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  LeftTableViewDelegate* delegate() const;
};

class LeftTableViewDelegate : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit LeftTableViewDelegate(QObject* parent = nullptr);
  ~LeftTableViewDelegate() override;

  // Takes the table: model and cell delegate, reads "session_data", builds
  // the rows, starts listening and selects row 0 without posting.
  void initWithTableView(LeftTableView* table);

  // QAbstractListModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  LeftTableView* leftTableView() const { return table_; }
  LeftSessionDataManager& leftSessionDataManager() { return *manager_; }
  const std::vector<LeftCellBaseModel*>& leftContentMutableArray() const { return rows_; }
  const QString& lastSelectedID() const { return last_selected_id_; }
  // The current rows' unread total as the badge shows it.
  int64_t unreadTotal() const { return unread_total_; }

  // Row kind of |row| (-1 outside the list); whether it can be selected.
  int64_t kindOfRow(int row) const;
  bool isSelectableRow(int row) const;
  // The nearest selectable row at or below |row|, else above, else 0.
  int nearestSelectableRow(int row) const;

  // "find_department", ..., "find_history", a session id, or "notfound".
  QString getIDFromIndex(int row) const;
  // The first session row with this id, else the directory rows' ids, else -1.
  int getIndexFromID(const QString& id) const;

  // Rebuilds the row list from the data manager (the view follows).
  void initReadData();
  // Repaints every row.
  void reloadData();
  void reloadCellViewByIndex(int row);
  void reloadCellViewBySessionID(const QString& id);
  void selectLastSelectedItem();
  // An opened conversation (the main window passes need_history false).
  void updateSessionDataByID(const QString& id, int64_t session_type, bool need_history);
  // Selects the session row of (id, type) without posting.
  void updateSeletedCell(const QString& id, int64_t session_type);
  void removeSessionDataByID(const QString& id, int64_t session_tag, bool is_current);
  void removeSessionBySelectedRow(int row);

  // The handlers of what the list hears.
  void onNotifyUpdateLeftBySessionMsg(const QVariantMap& info);
  void onNotifyUpdateLeftByReloadData(const QVariantMap& info);
  void onStatusMenuItemIgnoreAll();
  void onBroadcastMessagesRead(int64_t last);
  void updateSessionCellUI(const QString& id);
  void onTeamCommand(const QVariantMap& info);
  void onRemoveEmployee(const QString& id);

  // The context menu of |row| built afresh from its kind's template (null
  // for rows without a menu). Each action works on |row|'s session.
  std::unique_ptr<QMenu> menuForRow(int row, QWidget* parent = nullptr);
  // Builds and shows it at |global_pos|.
  void openMenuForRow(int row, const QPoint& global_pos);

  // The menu actions on a row.
  void sendFileAction(int row);
  void viewHistorySessionMessageAction(int row);
  void viewHistoryFileTransAction(int row);
  void viewContactInfo(int row);
  void viewTeamInfo(int row);
  void onAddContactUserMenuClicked(int row, int group_tag);
  void removeFromList(int row);
  void clearAllFromList(int row);

  // The process-wide arrival counter of incoming-message notifications.
  static int64_t arrivalCounter();

  // How long a change waits for the file to be written.
  static constexpr int kSaveDelayMs = 1000;
  // Starts writing the file (on a thread of its own) if a change waits for
  // it; with |wait|, returns when it is written.
  void saveNow(bool wait = true);
  bool savePending() const { return save_pending_; }

 private:
  void requestSave();
  void tableViewSelectionDidChange();
  void selectRowSilently(int row);
  void selectRow(int row);
  void initListenEvents();
  void refreshUnreadTotal(bool recount_every_row);
  void notifyByRemove(const QString& id, int64_t session_tag);
  const LeftSessionCellModel* sessionAt(int row) const;
  int findSessionRow(const QString& id) const;

  QPointer<LeftTableView> table_;
  std::unique_ptr<LeftSessionDataManager> manager_;
  std::vector<std::unique_ptr<LeftClassifyCellModel>> classify_;
  std::vector<LeftCellBaseModel*> rows_;
  QString last_selected_id_;
  int64_t unread_total_ = 0;
  bool selecting_ = false;
  QTimer save_timer_;
  bool save_pending_ = false;
};

// The main window's left pane (MainWindowController::setLeftView).
class LeftViewController : public QWidget, public MainWindowLeftPane {
  Q_OBJECT

 public:
  explicit LeftViewController(QWidget* parent = nullptr);

  LeftTableView* leftTableView() const { return table_; }
  LeftTableViewDelegate* leftTableViewDelegate() const { return delegate_; }

  void reloadData() { delegate_->reloadData(); }
  // MainWindowLeftPane.
  void updateSessionDataByID(const QString& id, int session_type, bool need_history) override {
    delegate_->updateSessionDataByID(id, session_type, need_history);
  }

 private:
  LeftTableView* table_;
  LeftTableViewDelegate* delegate_;
};

#endif  // UI_MAINWINDOW_LEFT_VIEW_CONTROLLER_H_
