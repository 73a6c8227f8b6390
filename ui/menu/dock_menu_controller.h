// The dock menu (here: the tray icon's menu): the unread conversations,
// notices and team events, the presence states, log in and log out. It is
// rebuilt from scratch each time it is asked for (initDockMenu), from the
// unread manager's lists and the presence at that moment; it keeps no state
// between two openings.
//
// Ownership: created by the main-menu handler with its menu and the unread
// manager (neither owned; both outlive it). Threads: GUI thread only.
#ifndef UI_MENU_DOCK_MENU_CONTROLLER_H_
#define UI_MENU_DOCK_MENU_CONTROLLER_H_

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class UnreadMsgManager;
struct UnreadMsgObj;

// A menu item that stands for one conversation or notice.
class DockMenuItem : public QAction {
  Q_OBJECT

 public:
  DockMenuItem(const QString& data_id, QObject* parent);
  const QString& menuItemDataID() const { return menu_item_data_id_; }

 private:
  QString menu_item_data_id_;
};

class DockMenuController : public QObject {
  Q_OBJECT

 public:
  DockMenuController();
  ~DockMenuController() override;

  void initDockMenuController(QMenu* menu, UnreadMsgManager* manager);
  // Empties the menu and fills it again.
  void initDockMenu();

  QMenu* dynamicDockMenu() const { return dynamic_dock_menu_; }
  UnreadMsgManager* unreadMsgManager() const { return unread_msg_manager_; }

  // Actions.
  void onOnLineMenuClick();
  void onBusyMenuClick();
  void onLeaveMenuClick();
  void onHideMenuClick();
  void onLoginClick();
  void onLogoutClick();
  void onContactSessionMenuClick(const QString& id);
  void onTeamSessionMenuClick(const QString& id);
  void onBroadcastMenuClick(const QString& id);
  void onTeamSystemMenuClick();
  void onOpenZEM();

  void openZEM();
  void readMessageByOpenZEM();
  // Posts "vela_notification_show_sessions" for (id, session type), drops
  // the entry from the unread list, posts
  // "vela_notification_update_unread_msg_to_ui".
  void notificationShowSessions(const QString& id, int64_t session_type);

 private:
  void addUnreadItem(const UnreadMsgObj& entry);
  void addPresenceMenu();
  void sessionMenuClick(const QString& id, int64_t message_type, int64_t session_type);

  QPointer<QMenu> dynamic_dock_menu_;
  QPointer<UnreadMsgManager> unread_msg_manager_;
  QPointer<QMenu> presence_menu_;  // the submenu of the last build
};

#endif  // UI_MENU_DOCK_MENU_CONTROLLER_H_
