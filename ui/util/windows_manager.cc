/*
 * Keeps the registry of secondary windows by text id, and places, raises and logout-checks them.
 * Each entry holds a guarded pointer, so a deleted window reads as null, and lookups return the
 * first entry whose id matches. Both notification observers are registered with the manager as
 * owner, so destruction drops both. The file-transfer window is the only one placed beside the
 * main window or asked before logout.
 */
#include "ui/util/windows_manager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/window_placement.h"

namespace {

// Pixels left between the main window and the window placed beside it.
constexpr int kGap = 5;
// Created by the first sharedManager(), deleted and cleared by releaseManager().
WindowsManager* g_manager = nullptr;

}  // namespace

// The right side is taken only when the screen's end lies strictly past the window's end, and the
// left side only when its room strictly exceeds the width. For example, a main window of 1000 +
// 400 on a 1440 screen goes left, at 1000 - 5 - 400 = 595.
std::optional<QRect> PlaceBesideMainWindow(const QRect& screen, const QRect& main_frame,
                                           const QRect& window_frame) {
  const int width = window_frame.width();
  int x = main_frame.x() + main_frame.width() + kGap;
  if (screen.x() + screen.width() <= x + width) {
    if (main_frame.x() - kGap - screen.x() <= width) return std::nullopt;
    x = main_frame.x() - kGap - width;
  }
  // The top is clamped into the screen: main top 700, height 300 on 900 gives 600. The max is
  // applied after the min, so a window taller than the screen gets the screen's top.
  const int lowest_top = screen.y() + screen.height() - window_frame.height();
  const int y = std::max(std::min(main_frame.y(), lowest_top), screen.y());
  return QRect(x, y, width, window_frame.height());
}

WindowsManager* WindowsManager::sharedManager() {
  if (!g_manager) g_manager = new WindowsManager();
  return g_manager;
}

void WindowsManager::releaseManager() {
  delete g_manager;
  g_manager = nullptr;
}

WindowsManager::WindowsManager() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The second argument `this` is the owner that the destructor's removeObservers matches.
  center.addObserver(
      zem_notify::vela_notification_window_close_msg, nullptr,
      [this](const Notification& n) {
        onWindowControllerClose(n.user_info.value(zem_notify::window_controller_id).toString());
      },
      this);
  center.addObserver(zem_notify::vela_notification_show_file_trans_window, nullptr,
                     [this](const Notification&) { onShowFileTransWindow(); }, this);
}

WindowsManager::~WindowsManager() { NotificationCenter::defaultCenter().removeObservers(this); }

void WindowsManager::registerWithWindowConteroller(QWidget* controller, const QString& window_id) {
  // Entries of windows deleted without telling us are of no use to anyone.
  std::erase_if(windows_, [](const WindowControllerObj& e) { return e.windowController.isNull(); });
  windows_.emplace_back(controller, window_id);
}

QWidget* WindowsManager::findWindowWithWindowID(const QString& window_id) const {
  for (const WindowControllerObj& entry : windows_) {
    if (entry.windowID == window_id) return entry.windowController.data();
  }
  return nullptr;
}

void WindowsManager::unregisterWithWindowID(const QString& window_id) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const WindowControllerObj& e) { return e.windowID == window_id; });
  if (it != windows_.end()) windows_.erase(it);
}

void WindowsManager::onWindowControllerClose(const QString& window_id) {
  unregisterWithWindowID(window_id);
}

void WindowsManager::closeAllWindow() {
  // A window's close handler may unregister itself; walk a copy.
  const std::vector<WindowControllerObj> copy = windows_;
  for (const WindowControllerObj& entry : copy) {
    if (entry.windowController) entry.windowController->close();
  }
}

// The file-transfer window asks only if it implements LogoutPromptSource. When the sheet is shown
// this returns false at once, and |block| runs later with the answer.
bool WindowsManager::zemShouldLogout(std::function<void(bool)> block, bool should_call_block) {
  bool need_prompt = false;
  QString message;
  if (auto* source = dynamic_cast<LogoutPromptSource*>(
          findWindowWithWindowID(QString::fromLatin1(kWindowIdFileTransfer)))) {
    source->zemNeedPromptWhenLogout(&need_prompt, &message);
  }
  if (need_prompt) {
    UiPrompts::current().askOkCancel(main_window_, message,
                                     [block = std::move(block)](bool ok) {
                                       if (block) block(ok);
                                     });
    return false;
  }
  if (should_call_block && block) block(true);
  return true;
}

void WindowsManager::onShowFileTransWindow() {
  QWidget* window = findWindowWithWindowID(QString::fromLatin1(kWindowIdFileTransfer));
  if (!window) return;
  const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  // Placing beside the main window is tried only while the app is active and the main window is
  // shown. ShowInsideScreen may still move a window that is not yet open into the usable area.
  // This path raises without activating.
  if (active && main_window_ && main_window_->isVisible()) {
    QScreen* screen = main_window_->screen() ? main_window_->screen()
                                             : QGuiApplication::primaryScreen();
    // With no screen at all, the empty rect gives no room on either side, so the window falls
    // through to raiseWindow.
    const QRect screen_rect = screen ? screen->availableGeometry() : QRect();
    if (auto place = PlaceBesideMainWindow(screen_rect, main_window_->frameGeometry(),
                                           window->frameGeometry())) {
      window->move(place->topLeft());
      ShowInsideScreen(window);
      window->raise();
      return;
    }
  }
  raiseWindow(window);
}

void WindowsManager::raiseWindow(QWidget* window) {
  raiseWindow(window, QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void WindowsManager::raiseWindow(QWidget* window, bool app_active) {
  if (!window) return;
  ShowInsideScreen(window);
  window->raise();
  // An inactive app asks for attention instead of taking focus. Flags are left unchanged, so the
  // native window and its place stay.
  if (!app_active) {
    QApplication::alert(window);
    return;
  }
  window->activateWindow();
}
