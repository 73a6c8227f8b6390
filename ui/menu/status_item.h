// The status item: a system-tray icon showing the unread count, with the
// user id as its tool tip. A click opens the status pop-up (the unread
// list); the context menu is the dock menu, rebuilt each time it opens,
// followed by Show and Quit.
//
// The icon is drawn from the bundled SVG at the tray's icon size and the
// screen's pixel ratio, with the count painted on it ("99+" above 99); in a
// slot that is not square the icon is a square at the shorter side, centred.
// Where the desktop has no system tray, create() logs it and shows nothing.
//
// Ownership: owned by the main-menu handler; it owns the tray icon and the
// pop-up, not the menu or the unread manager. Threads: GUI thread only.
#ifndef UI_MENU_STATUS_ITEM_H_
#define UI_MENU_STATUS_ITEM_H_

#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/unread/status_popup_view_controller.h"

class QAction;
class QSystemTrayIcon;
class UnreadMsgManager;

class StatusItem : public QObject {
  Q_OBJECT

 public:
  StatusItem();
  ~StatusItem() override;

  // Shows the icon; false (logged, nothing shown) without a system tray.
  bool create();
  // Hides and drops the icon and the pop-up.
  void remove();
  bool isShown() const;
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }

  // |menu| becomes the context menu; each time it is about to open,
  // |rebuild| fills it from scratch, then Show and Quit are appended.
  void setContextMenu(QMenu* menu, std::function<void()> rebuild);
  QAction* showAction() const { return show_action_; }
  QAction* quitAction() const { return quit_action_; }

  // The icon with |count| painted on it (none for 0), and the tool tip.
  void updateStatusIconTitle(int64_t count, const QString& tool_tip);
  int64_t shownCount() const { return count_; }

  // Opens the pop-up under the icon with the rows of |manager| (not owned),
  // at most 300 high; a pop-up already open is replaced.
  void showPopup(UnreadMsgManager* manager);
  void closePopup();
  StatusPopupViewController* popup() const { return popup_; }

  // "" for 0, "99+" above 99, else the number.
  static QString countText(int64_t count);
  // The status icon for a slot of |size| points at |device_pixel_ratio|:
  // a pixmap of that size with the square icon centred in it.
  static QPixmap renderIcon(int64_t count, const QSize& size, qreal device_pixel_ratio);

 signals:
  // The icon was clicked (or double-clicked).
  void clicked();
  // Show was chosen in the menu (after "open_zem" is posted).
  void showRequested();
  // Quit was chosen in the menu.
  void quitRequested();
  // The icon appeared (true) or went away (false).
  void shownChanged(bool shown);

 private:
  static QPixmap renderSquareIcon(int64_t count, int side, qreal device_pixel_ratio);
  void refreshIcon();
  void prepareMenu();

  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<QMenu> menu_;
  std::function<void()> rebuild_menu_;
  QAction* show_action_ = nullptr;
  QAction* quit_action_ = nullptr;
  QPointer<StatusPopupViewController> popup_;
  int64_t count_ = 0;
  QString tool_tip_;
};

#endif  // UI_MENU_STATUS_ITEM_H_
