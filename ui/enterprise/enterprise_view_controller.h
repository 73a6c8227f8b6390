// The company directory page of the main window's right pane (page 1): a
// row of columns (EnterpriseViewDelegate) under a bar with the refresh
// button and its busy indicator, the rows' context menus and every menu
// action.
//
// Menus: a department row gets the department menu (add to favourites), a
// favourite in the root column the favourite menu (remove from favourites),
// another user's row the employee menu (send a message or a file, the
// histories, the contact card, and "add to contacts" with one item per own
// contact group, off for the groups the user is in); the own row, texts and
// empty space get none. Each opening builds the column's menu afresh from
// the chosen one; the favourite items are enabled by whether the department
// is a favourite.
//
// Refresh: the button asks the core to synchronise the directory and
// stays disabled (state 1, the indicator running) until the own user's
// "entupdate" row changes ("vela_notification_department_refresh": state 2);
// one second later (a Clock timer) it is enabled again (state 0).
//
// What it posts: "vela_notification_show_sessions" to open a conversation
// (a row's Return or double click, the send-message item). Statistics:
// 34022 for a row's double action, 34020 for the favourite items, 34021
// for the refresh.
//
// Keyboard: Tab goes from the refresh button to the columns; in a column
// Up and Down move, Right and Left move between columns, Return opens, the
// Menu key (or Shift+F10) opens the row's menu.
//
// Threads: GUI thread only.
#ifndef UI_ENTERPRISE_ENTERPRISE_VIEW_CONTROLLER_H_
#define UI_ENTERPRISE_ENTERPRISE_VIEW_CONTROLLER_H_

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/enterprise/enterprise_view_delegate.h"

class ClockTimer;
class QProgressBar;
class QScrollArea;
class QToolButton;

class EnterpriseViewController : public QWidget {
  Q_OBJECT

 public:
  // Tags of the menu items whose state the clicked department decides.
  enum MenuTag { kAddToFdTag = 1, kRemoveFdTag = 2, kAddContactTag = 3 };
  enum RefreshState { kRefreshIdle = 0, kRefreshing = 1, kRefreshFinished = 2 };

  explicit EnterpriseViewController(QWidget* parent = nullptr);
  ~EnterpriseViewController() override;

  EnterpriseViewDelegate* browserDelegate() const { return browser_; }
  QScrollArea* containerScrollView() const { return container_; }
  QToolButton* refreshButton() const { return refresh_button_; }
  QProgressBar* refreshingIndicator() const { return indicator_; }
  QMenu* departmentMenu() const { return department_menu_; }
  QMenu* favorDepMenu() const { return favor_dep_menu_; }
  QMenu* employeeMenu() const { return employee_menu_; }
  QMenu* addContactMenu() const { return add_contact_menu_; }
  int refreshState() const { return refresh_state_; }

  // The menu the row of |column| gets, built afresh into the column's own
  // menu (owned by the column); null when the row gets none. The clicked
  // item is that row's from now on.
  QMenu* menuForRow(DepartmentOutlineViewController* column, int row);
  // Fills an add-to-contacts submenu for the clicked user.
  void fillAddContactMenu(QMenu* menu);

  // Menu and button actions.
  void onAddToFdMenuClicked();
  void onRemoveFdMenuClicked();
  void onSendMsgMenuClicked();
  void onSendFileMenuClicked();
  void onViewMsglogMenuClicked();
  void onViewFilelogMenuClicked();
  void onViewProfileMenuClicked();
  void onAddContactUserMenuClicked(int group_tag);
  void onRefreshBtnClicked();
  // A column's Return or double click.
  void onEmployeeDoubleClicked(DepartmentOutlineViewController* column);

  void setRefreshBtnStatus(int state);

 private:
  void buildMenus();
  void showMenu(DepartmentOutlineViewController* column, int row, const QPoint& global_pos);

  EnterpriseViewDelegate* browser_;
  QScrollArea* container_;
  QToolButton* refresh_button_;
  QProgressBar* indicator_;
  QMenu* department_menu_;
  QMenu* favor_dep_menu_;
  QMenu* employee_menu_;
  QMenu* add_contact_menu_;
  int refresh_state_ = kRefreshIdle;
  std::unique_ptr<ClockTimer> refresh_timer_;
};

#endif  // UI_ENTERPRISE_ENTERPRISE_VIEW_CONTROLLER_H_
