// What stands behind the main menu's handler for the tray icon, the dock
// menu, the launcher and the unread list: it makes the unread-message
// manager (listening from the start), the dock menu with its controller,
// and the status item, and fills the handler's StatusHooks with them. The
// launcher goes through Dock::current().
//
// Ownership: owned by the application delegate next to the handler, which
// it must not outlive (the hooks point into it; its destructor empties
// them). Threads: GUI thread only.
#ifndef UI_MENU_STATUS_SHELL_H_
#define UI_MENU_STATUS_SHELL_H_

#include <QMenu>
#include <QObject>
#include <QPointer>

#include "ui/menu/dock_menu_controller.h"
#include "ui/menu/status_item.h"
#include "ui/unread/unread_msg_manager.h"

class MainMenuGeneralHandler;

class StatusShell : public QObject {
  Q_OBJECT

 public:
  explicit StatusShell(MainMenuGeneralHandler* handler);
  ~StatusShell() override;

  UnreadMsgManager* unreadMsgManager() { return &unread_msg_manager_; }
  DockMenuController* dockMenuController() { return &dock_menu_controller_; }
  QMenu* dynamicDockMenu() { return &dynamic_dock_menu_; }
  StatusItem* statusItem() { return &status_item_; }

  // The dock menu as it is now (rebuilt from scratch).
  QMenu* applicationDockMenu();

 signals:
  // The tray icon appeared or went away.
  void statusItemShown(bool shown);
  // Quit was chosen in the tray icon's menu.
  void quitRequested();

 private:
  QPointer<MainMenuGeneralHandler> handler_;
  UnreadMsgManager unread_msg_manager_;
  QMenu dynamic_dock_menu_;
  DockMenuController dock_menu_controller_;
  StatusItem status_item_;
};

#endif  // UI_MENU_STATUS_SHELL_H_
