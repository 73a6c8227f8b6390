// The login window: account and password, "remember password" and "log in
// invisible", the saved-accounts list, and the login road: validate the
// account, create the core and register the pre-login services
// (LoginCore::beginLogin), wait for the update check, log in, and on step 9
// load the user's data, save the account and post "switch_to_main_window".
//
// Keys: Return logs in, Escape cancels a running login, Alt+Down opens the
// saved-accounts list. A window that opens with the account filled has the
// focus in Password. A remembered password is the MD5 credential in the
// keyring (LoginInfoManager); the field then shows a masked placeholder and
// the credential is sent as it is, unless the user types a new password.
// The keyring is first asked after the window's first paint.
//
// Threads: GUI thread only.
#ifndef UI_LOGIN_LOGIN_WINDOW_CONTROLLER_H_
#define UI_LOGIN_LOGIN_WINDOW_CONTROLLER_H_

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

#include <string>

#include "ui/login/login_info_manager.h"
#include "ui/login/login_users_view_controller.h"

struct Notification;
class UpdateWindowController;

struct LoginParam {
  std::string uid;
  std::string md5Password;
  bool hidden = false;
};

class LoginWindowController : public QWidget, public DeleteLoginUserDelegate {
  Q_OBJECT

 public:
  // |users| is the saved-accounts list (the shared one by default).
  explicit LoginWindowController(LoginInfoManager* users = nullptr, QWidget* parent = nullptr);
  ~LoginWindowController() override;

  // Outlets (named as their objectName), for the shell and tests.
  QLineEdit* usernameTextField() const { return username_text_field_; }
  QLineEdit* passwordTextField() const { return password_text_field_; }
  QCheckBox* rememberPasswordButton() const { return remember_password_button_; }
  QCheckBox* hiddenLoginButton() const { return hidden_login_button_; }
  QPushButton* loginButton() const { return login_button_; }
  QPushButton* cancelButton() const { return cancel_button_; }
  QToolButton* listUserButton() const { return list_user_button_; }
  QLabel* errorLabel() const { return error_label_; }
  QLabel* loginProgressLabel() const { return login_progress_label_; }
  QLabel* keyringLabel() const { return keyring_label_; }
  QWidget* loginInputView() const { return login_input_view_; }
  QWidget* loginProgressView() const { return login_progress_view_; }
  QFrame* memberListPanel() const { return member_list_panel_; }
  LoginUsersViewController* loginUsersView() const { return users_view_; }
  UpdateWindowController* updateWindowController() const { return update_window_controller_; }
  const UserLoginInfo& currentLoginInfo() const { return current_login_info_; }
  const LoginParam& loginParam() const { return login_param_; }
  bool isLogining() const { return is_logining_; }

  void tryToLogin();
  void cancelLogin();
  void onCancelButtonPressed();
  void onListUsersButtonPressed();
  void closeListPanel();
  // Null shows an empty form.
  void selectLoginUser(const UserLoginInfo* info);
  bool validateUsername(const QString& text);
  void checkLoginButtonState();
  void prepareToDeleteUser(const QString& account) override;
  // Asks the keyring whether it is there and fills the remembered password
  // of the account shown; done once, after the first paint or before a
  // login, whichever comes first.
  void ensureKeyringState();
  bool keyringStateKnown() const { return keyring_known_; }

 signals:
  // The update sheet asked to end the program.
  void terminateRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void initUIControls();
  void initListenEvents();
  void setIsLogining(bool logining);
  void readLoginInfoFromUI();
  void beginLogin();
  void showError(const QString& text);
  // The password field takes the focus with its text selected.
  void focusPassword();
  void onUsernameChanged();
  void onGetLoginNotification(const Notification& n);
  void onGetUpdateInfo(const Notification& n);
  void onLoginOK();
  void onLoginError(int code);

  LoginInfoManager* users_;
  UserLoginInfo current_login_info_;
  LoginParam login_param_;
  bool is_logining_ = false;
  bool keyring_known_ = false;   // asked (ensureKeyringState)
  bool keyring_asked_ = false;   // the ask is queued
  bool keyring_available_ = false;
  // The keyring's credential for the account shown, while the password
  // field still holds its placeholder.
  QString remembered_credential_;

  QLineEdit* username_text_field_;
  QLineEdit* password_text_field_;
  QCheckBox* remember_password_button_;
  QCheckBox* hidden_login_button_;
  QPushButton* login_button_;
  QPushButton* cancel_button_;
  QToolButton* list_user_button_;
  QLabel* error_label_;
  QLabel* keyring_label_;
  QLabel* login_progress_label_;
  QProgressBar* logining_indicator_;
  QStackedWidget* main_view_;
  QWidget* login_input_view_;
  QWidget* login_progress_view_;
  QPointer<QFrame> member_list_panel_;
  QPointer<LoginUsersViewController> users_view_;
  QPointer<UpdateWindowController> update_window_controller_;
};

#endif  // UI_LOGIN_LOGIN_WINDOW_CONTROLLER_H_
