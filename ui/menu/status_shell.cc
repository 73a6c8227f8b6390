#include "ui/menu/status_shell.h"

#include "ui/menu/main_menu_general_handler.h"
#include "ui/platform/dock.h"

StatusShell::StatusShell(MainMenuGeneralHandler* handler) : handler_(handler) {
  unread_msg_manager_.initListemEvents();
  dock_menu_controller_.initDockMenuController(&dynamic_dock_menu_, &unread_msg_manager_);
  status_item_.setContextMenu(&dynamic_dock_menu_,
                              [this] { dock_menu_controller_.initDockMenu(); });
  connect(&status_item_, &StatusItem::shownChanged, this, &StatusShell::statusItemShown);
  connect(&status_item_, &StatusItem::quitRequested, this, &StatusShell::quitRequested);
  if (!handler) return;
  connect(&status_item_, &StatusItem::clicked, handler,
          &MainMenuGeneralHandler::activeStatusIconClicked);

  MainMenuGeneralHandler::StatusHooks hooks;
  hooks.createStatusIcon = [this] { status_item_.create(); };
  hooks.removeStatusIcon = [this] { status_item_.remove(); };
  hooks.setStatusIconCount = [this](int count, const QString& tool_tip) {
    status_item_.updateStatusIconTitle(count, tool_tip);
  };
  hooks.setDockBadge = [](const QString& label) {
    Dock::current().setBadgeCount(label.toLongLong());  // "" is 0: no badge
  };
  hooks.requestDockAttention = [] { Dock::current().requestAttention(nullptr); };
  hooks.unreadCount = [this] { return static_cast<int>(unread_msg_manager_.getUnreadCount()); };
  hooks.ignoreAllUnreadMsg = [this] { unread_msg_manager_.ignoreAllUnreadMsg(); };
  hooks.showStatusPopup = [this] { status_item_.showPopup(&unread_msg_manager_); };
  hooks.closeStatusPopup = [this] { status_item_.closePopup(); };
  handler->setStatusHooks(std::move(hooks));
}

StatusShell::~StatusShell() {
  if (handler_) handler_->setStatusHooks({});
}

QMenu* StatusShell::applicationDockMenu() {
  dock_menu_controller_.initDockMenu();
  return &dynamic_dock_menu_;
}
