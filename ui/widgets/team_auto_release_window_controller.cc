/*
 * Each team window observes the logout notification and closes itself when it arrives, using
 * itself as the observer's owner.
 */
#include "ui/widgets/team_auto_release_window_controller.h"

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

TeamAutoReleaseWindowController::TeamAutoReleaseWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window) {
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::menu_logout, nullptr, [this](const Notification&) { close(); }, this);
}

TeamAutoReleaseWindowController::~TeamAutoReleaseWindowController() {
  // Drops the observers owned by this window, whose callbacks capture this.
  NotificationCenter::defaultCenter().removeObservers(this);
}
