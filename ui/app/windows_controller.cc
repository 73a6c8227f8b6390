/*
 * Owns the login and main window controllers and switches between them on NotificationCenter
 * notifications, which are registered in the constructor and removed in the destructor.
 * adoptWindow gives each window its menu bar, a Ctrl+Q action and the close filter. eventFilter
 * turns closing the last visible window into quitRequested unless there is a status item.
 * WindowsManager is told which window is the main one as that changes.
 */
#include "ui/app/windows_controller.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/login/login_window_controller.h"
#include "ui/login/update_window_controller.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/mainwindow/right_view_controller.h"
#include "ui/mainwindow/title_view_controller.h"
#include "ui/search/search_view_controller.h"
#include "ui/util/window_placement.h"
#include "ui/util/windows_manager.h"

namespace {

void ShowAndActivate(QWidget* window) {
  ShowInsideScreen(window);
  window->raise();
  window->activateWindow();
}

}  // namespace

WindowsController::WindowsController() {
  auto& center = NotificationCenter::defaultCenter();
  // Each observer passes this as its owner, which is what removeObservers(this) in the destructor
  // matches.
  center.addObserver(QLatin1String(zem_notify::switch_to_main_window), nullptr,
                     [this](const Notification&) { switchToMainWindow(); }, this);
  center.addObserver(QLatin1String(zem_notify::menu_logout), nullptr,
                     [this](const Notification&) { switchToLoginWindow(); }, this);
  center.addObserver(QLatin1String(zem_notify::open_zem), nullptr,
                     [this](const Notification&) { openZEM(); }, this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_show_ohter_window), nullptr,
                     [this](const Notification&) { showOtherWindow(); }, this);
}

WindowsController::~WindowsController() {
  // Observers go before the windows, so no notification can reach a controller that is being torn
  // down.
  NotificationCenter::defaultCenter().removeObservers(this);
  // The windows go first, while their observers can still be removed.
  main_window_controller_.reset();
  login_window_controller_.reset();
}

void WindowsController::adoptWindow(QWidget* window) {
  if (menu_bar_maker_) menu_bar_maker_(window);
  // Parented to the window, the action is deleted with it.
  auto* quit = new QAction(window);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // A window shortcut fires only while that window is active, so every adopted window gets its own
  // action.
  quit->setShortcutContext(Qt::WindowShortcut);
  window->addAction(quit);
  connect(quit, &QAction::triggered, this, &WindowsController::quitRequested);
  // Every Close event for this window passes through eventFilter first.
  window->installEventFilter(this);
}

bool WindowsController::eventFilter(QObject* watched, QEvent* event) {
  // With a status item, or for any other event, returning false lets the event proceed as usual.
  if (event->type() != QEvent::Close || has_status_item_) return false;
  // A window counts as still open only if it is another visible, unminimised, parentless top-level
  // that is not a popup or tooltip. For example, closing the main window while the login window is
  // hidden still asks to quit.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != watched && window->isVisible() && window->isWindow() &&
        !window->isMinimized() && window->windowType() != Qt::Popup &&
        window->windowType() != Qt::ToolTip && !window->parentWidget()) {
      return false;  // another window stays open
    }
  }
  // The last window: quitting decides (a prompt may keep it open).
  event->ignore();
  emit quitRequested();
  // Returning true consumes the event, so the window is not closed here.
  return true;
}

void WindowsController::showLoginWindow() {
  // The old login window is destroyed before the new one is made, so at most one exists.
  login_window_controller_.reset();
  login_window_controller_ = std::make_unique<LoginWindowController>();
  adoptWindow(login_window_controller_.get());
  connect(login_window_controller_.get(), &LoginWindowController::terminateRequested, this,
          &WindowsController::quitRequested);
  ShowAndActivate(login_window_controller_.get());
}

void WindowsController::switchToMainWindow() {
  if (login_window_controller_) login_window_controller_->hide();
  // An existing main window is reused and adopted only once, so it never gets a second Ctrl+Q
  // action or filter.
  if (!main_window_controller_) {
    main_window_controller_ = std::make_unique<MainWindowController>();
    main_window_controller_->setLeftView(new LeftViewController());
    auto* right = new RightViewController;
    main_window_controller_->setRightView(right);
    // Down in the title pane's search field moves into the results.
    if (SearchViewController* search = right->searchViewController()) {
      search->attachSearchField(main_window_controller_->titleViewController()->contactSearchField());
    }
    adoptWindow(main_window_controller_.get());
  }
  ShowAndActivate(main_window_controller_.get());
  WindowsManager::sharedManager()->setMainWindow(main_window_controller_.get());
}

void WindowsController::switchToLoginWindow() {
  // Cleared before the main window is destroyed below, so the manager never holds a destroyed
  // window.
  WindowsManager::sharedManager()->setMainWindow(nullptr);
  if (main_window_controller_) main_window_controller_->hide();
  main_window_controller_.reset();
  showLoginWindow();
}

void WindowsController::openZEM() {
  // Prefers the main window and falls back to the login window only when there is no main window.
  QWidget* window = main_window_controller_
                        ? static_cast<QWidget*>(main_window_controller_.get())
                        : static_cast<QWidget*>(login_window_controller_.get());
  if (!window) return;
  // A minimised window is restored to its normal size before being shown and raised.
  if (window->isMinimized()) window->showNormal();
  ShowAndActivate(window);
  WindowsManager::raiseWindow(window);
}

void WindowsController::showOtherWindow() {
  // A hidden window stays hidden (minimising would show it).
  for (QWidget* window : {static_cast<QWidget*>(main_window_controller_.get()),
                          static_cast<QWidget*>(login_window_controller_.get())}) {
    if (window && window->isVisible()) window->showMinimized();
  }
}
