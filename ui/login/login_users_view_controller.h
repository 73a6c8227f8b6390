// The drop-down list of saved accounts under the login window's account
// field: one 36-pixel row per account (portrait, account and, once known,
// the account's nickname), a delete
// button shown while the mouse is over the row. A click (or Return on the
// current row) posts "ui_notification_select_login_user"; the delete button
// (or the Delete key) asks the delegate; with no account left
// reloadData posts "ui_notification_close_login_poover". Up and Down move
// the current row.
//
// Threads: GUI thread only.
#ifndef UI_LOGIN_LOGIN_USERS_VIEW_CONTROLLER_H_
#define UI_LOGIN_LOGIN_USERS_VIEW_CONTROLLER_H_

#include <QLabel>
#include <QPushButton>
#include <QVector>
#include <QWidget>

class LoginInfoManager;
class QVBoxLayout;

class DeleteLoginUserDelegate {
 public:
  virtual ~DeleteLoginUserDelegate() = default;
  virtual void prepareToDeleteUser(const QString& account) = 0;
};

class LoginUserCell : public QWidget {
  Q_OBJECT

 public:
  LoginUserCell(const QIcon& portrait, const QString& account, const QString& nickname, int row,
                QWidget* parent);
  QPushButton* deleteButton() const { return delete_button_; }
  QLabel* portraitView() const { return head_image_view_; }
  QLabel* accountField() const { return uid_text_field_; }
  QLabel* nicknameField() const { return nickname_field_; }
  void setCurrent(bool current);

 signals:
  void clicked(int row);
  void deletePressed(int row);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int row_;
  QLabel* head_image_view_;
  QLabel* uid_text_field_;
  QLabel* nickname_field_;
  QPushButton* delete_button_;
};

class LoginUsersViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 36;

  // |users| is the manager whose list is shown (deletions show at
  // reloadData).
  LoginUsersViewController(LoginInfoManager* users, QWidget* parent = nullptr);

  void setUserDelegate(DeleteLoginUserDelegate* delegate) { user_delegate_ = delegate; }
  void reloadData();
  int numberOfRows() const { return static_cast<int>(cells_.size()); }
  LoginUserCell* cellAt(int row) const { return cells_.value(row); }
  int currentRow() const { return current_; }

  void selectRow(int row);  // posts the selection
  void onDeleteButtonPressed(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setCurrentRow(int row);

  LoginInfoManager* users_;
  DeleteLoginUserDelegate* user_delegate_ = nullptr;
  QVBoxLayout* layout_;
  QVector<LoginUserCell*> cells_;
  int current_ = -1;
};

#endif  // UI_LOGIN_LOGIN_USERS_VIEW_CONTROLLER_H_
