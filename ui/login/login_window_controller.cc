/*
 * Runs the login window: an input page and a progress page held in one stack, switched by
 * setIsLogining. A login goes through tryToLogin (checks), readLoginInfoFromUI (fills
 * current_login_info_) and beginLogin (starts the core, keeps login_param_ and shows the progress
 * page). The core's update notification then either opens the update window or sends login_param_
 * on, and the login-result notification ends in onLoginOK or onLoginError. current_login_info_ and
 * remembered_credential_ hold the account shown and its remembered password hash; selectLoginUser
 * refills both whenever a saved account is picked, typed or removed. The keyring is asked once,
 * after the first paint or sooner when a login starts, and the form is completed at that point.
 */
#include "ui/login/login_window_controller.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPalette>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "base/util/log.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/common/localized_strings.h"
#include "ui/login/update_window_controller.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/app_images.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/proxy_setting.h"
#include "ui/util/reachability.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"

namespace {

// validateUsername rejects longer text, counted in QString units: a 61-character account gets
// ACCOUNT_MAX_LENGTH_LIMIT.
constexpr int kMaxAccountLength = 60;
// What the password field shows for a password kept in the keyring (never
// the password itself, which the app does not know).
const QString kRememberedPlaceholder = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

// Posts the named notification from object to every observer, with an empty info map unless one is
// given.
void Post(const char* name, const QObject* object, const QVariantMap& info = {}) {
  NotificationCenter::defaultCenter().postNotification(QLatin1String(name), object, info);
}

}  // namespace

// A null manager means the shared one. The widgets are built before the observers are added,
// because the observers' handlers use them.
LoginWindowController::LoginWindowController(LoginInfoManager* users, QWidget* parent)
    : QWidget(parent), users_(users ? users : &LoginInfoManager::sharedManager()) {
  setObjectName(QStringLiteral("LoginWindowController"));
  setWindowTitle(QStringLiteral("ZEM"));
  // Closing then only hides the window; the object and its state stay.
  setAttribute(Qt::WA_DeleteOnClose, false);
  initUIControls();
  initListenEvents();
}

// Observers go first, so no notification reaches a window being destroyed; then the popup is
// closed and a running login is cancelled, which also destroys the core.
LoginWindowController::~LoginWindowController() {
  NotificationCenter::defaultCenter().removeObservers(this);
  closeListPanel();
  cancelLogin();
}

void LoginWindowController::initUIControls() {
  main_view_ = new QStackedWidget(this);
  main_view_->setObjectName(QStringLiteral("mainView"));

  // Input page.
  login_input_view_ = new QWidget(main_view_);
  login_input_view_->setObjectName(QStringLiteral("loginInputView"));
  username_text_field_ = new QLineEdit(login_input_view_);
  username_text_field_->setObjectName(QStringLiteral("usernameTextField"));
  username_text_field_->setAccessibleName(tr("Account"));
  username_text_field_->setPlaceholderText(QStringLiteral("name@company"));
  list_user_button_ = new QToolButton(login_input_view_);
  list_user_button_->setObjectName(QStringLiteral("listUserButton"));
  list_user_button_->setArrowType(Qt::DownArrow);
  list_user_button_->setAccessibleName(tr("Saved accounts"));
  list_user_button_->setToolTip(tr("Saved accounts (Alt+Down)"));
  password_text_field_ = new QLineEdit(login_input_view_);
  password_text_field_->setObjectName(QStringLiteral("passwordTextField"));
  password_text_field_->setEchoMode(QLineEdit::Password);
  password_text_field_->setAccessibleName(tr("Password"));
  remember_password_button_ = new QCheckBox(tr("&Remember password"), login_input_view_);
  remember_password_button_->setObjectName(QStringLiteral("rememberPasswordButton"));
  hidden_login_button_ = new QCheckBox(tr("Log in &invisible"), login_input_view_);
  hidden_login_button_->setObjectName(QStringLiteral("hiddenLoginButton"));
  keyring_label_ = new QLabel(LocalizedString("LOGIN_REMEMBER_NO_KEYRING"), login_input_view_);
  keyring_label_->setObjectName(QStringLiteral("keyringLabel"));
  keyring_label_->setWordWrap(true);
  keyring_label_->setEnabled(false);
  error_label_ = new QLabel(login_input_view_);
  error_label_->setObjectName(QStringLiteral("errorLabel"));
  error_label_->setWordWrap(true);
  // Plain text, so an error message is never read as rich text.
  error_label_->setTextFormat(Qt::PlainText);
  // Red text through the palette (a style sheet would make the label's
  // style a style-sheet style, parsed and built while the window is made).
  QPalette error_palette = error_label_->palette();
  error_palette.setColor(QPalette::WindowText, QColor(0xc0, 0x39, 0x2b));
  error_label_->setPalette(error_palette);
  error_label_->setAccessibleName(tr("Login error"));
  login_button_ = new QPushButton(tr("&Log In"), login_input_view_);
  login_button_->setObjectName(QStringLiteral("loginButton"));
  login_button_->setDefault(true);
  login_button_->setToolTip(LocalizedString("LOGIN_BUTTON_TOOLTIP"));

  auto* account_row = new QHBoxLayout;
  account_row->setSpacing(2);
  account_row->addWidget(username_text_field_, 1);
  account_row->addWidget(list_user_button_);
  auto* form = new QFormLayout;
  auto* account_label = new QLabel(tr("&Account:"), login_input_view_);
  account_label->setBuddy(username_text_field_);
  auto* password_label = new QLabel(tr("&Password:"), login_input_view_);
  password_label->setBuddy(password_text_field_);
  form->addRow(account_label, account_row);
  form->addRow(password_label, password_text_field_);
  auto* input = new QVBoxLayout(login_input_view_);
  input->addLayout(form);
  input->addWidget(remember_password_button_);
  input->addWidget(keyring_label_);
  input->addWidget(hidden_login_button_);
  input->addWidget(error_label_);
  input->addStretch(1);
  input->addWidget(login_button_);

  // Progress page.
  login_progress_view_ = new QWidget(main_view_);
  login_progress_view_->setObjectName(QStringLiteral("loginProgressView"));
  login_progress_label_ = new QLabel(login_progress_view_);
  login_progress_label_->setObjectName(QStringLiteral("loginProgressLabel"));
  login_progress_label_->setTextFormat(Qt::PlainText);
  login_progress_label_->setAlignment(Qt::AlignCenter);
  login_progress_label_->setWordWrap(true);
  logining_indicator_ = new QProgressBar(login_progress_view_);
  logining_indicator_->setObjectName(QStringLiteral("loginingIndicator"));
  logining_indicator_->setAccessibleName(tr("Logging in"));
  logining_indicator_->setTextVisible(false);
  // The range 0 to 1 shows an idle bar; setIsLogining switches to 0 to 0, the busy animation, and
  // back again.
  logining_indicator_->setRange(0, 1);
  cancel_button_ = new QPushButton(LocalizedString("CANCEL"), login_progress_view_);
  cancel_button_->setObjectName(QStringLiteral("cancelButton"));
  auto* progress = new QVBoxLayout(login_progress_view_);
  progress->addStretch(1);
  progress->addWidget(login_progress_label_);
  progress->addWidget(logining_indicator_);
  progress->addStretch(1);
  progress->addWidget(cancel_button_, 0, Qt::AlignHCenter);

  main_view_->addWidget(login_input_view_);
  main_view_->addWidget(login_progress_view_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(main_view_);
  setMinimumSize(320, 300);

  setTabOrder(username_text_field_, password_text_field_);
  setTabOrder(password_text_field_, remember_password_button_);
  setTabOrder(remember_password_button_, hidden_login_button_);
  setTabOrder(hidden_login_button_, login_button_);
  // The list button comes last in tab order, after Log In, even though it sits next to the account
  // field.
  setTabOrder(login_button_, list_user_button_);

  // The keyring answers over D-Bus, which can take longer than making and
  // showing the window: it is asked after the first paint (or at once by
  // anything that needs it sooner), and the form is completed then.
  keyring_label_->hide();

  connect(username_text_field_, &QLineEdit::textChanged, this,
          &LoginWindowController::onUsernameChanged);
  // textEdited fires only on the user's own edits, so filling the field from a saved account does
  // not drop the remembered hash.
  connect(password_text_field_, &QLineEdit::textEdited, this, [this] {
    remembered_credential_.clear();  // the user typed a password of their own
    checkLoginButtonState();
  });
  // An edit answers the error: it goes.
  for (QLineEdit* field : {username_text_field_, password_text_field_}) {
    // Hides a shown error as soon as the user edits either field; programmatic fills leave it.
    connect(field, &QLineEdit::textEdited, this, [this] {
      if (!error_label_->isHidden()) showError(QString());
    });
  }
  // textChanged also fires on programmatic fills, so the Log In button follows a remembered
  // password being filled in or cleared.
  connect(password_text_field_, &QLineEdit::textChanged, this,
          &LoginWindowController::checkLoginButtonState);
  connect(login_button_, &QPushButton::clicked, this, &LoginWindowController::tryToLogin);
  connect(cancel_button_, &QPushButton::clicked, this,
          &LoginWindowController::onCancelButtonPressed);
  connect(list_user_button_, &QToolButton::clicked, this,
          &LoginWindowController::onListUsersButtonPressed);
  // The filter catches Alt+Down in the account field to open the list.
  username_text_field_->installEventFilter(this);

  if (const UserLoginInfo* def = users_->getLoginUser()) current_login_info_ = *def;
  // With no default account, selectLoginUser(nullptr) leaves both fields empty and both boxes
  // unchecked.
  selectLoginUser(users_->getLoginUser());
  // Starts on the input page, with the button states set from the fields.
  setIsLogining(false);
  error_label_->hide();
  // With the account filled (a saved one, also after a kick-out) what is
  // left to type is the password: with the caret in Account a typed
  // password would show there in clear, and go out as the account.
  if (!username_text_field_->text().isEmpty()) focusPassword();
}

void LoginWindowController::focusPassword() {
  password_text_field_->setFocus();
  // Typing replaces what it holds (a remembered password's placeholder).
  password_text_field_->selectAll();
}

void LoginWindowController::initListenEvents() {
  auto& center = NotificationCenter::defaultCenter();
  // Each observer is registered with this as owner, so removeObservers(this) in the destructor
  // drops all of them.
  center.addObserver(QLatin1String(zem_notify::vela_notification_login_result), nullptr,
                     [this](const Notification& n) { onGetLoginNotification(n); }, this);
  center.addObserver(QLatin1String(zem_notify::ui_notification_close_login_poover), nullptr,
                     [this](const Notification&) {
                       closeListPanel();
                       // The list became empty (the last account was removed), so the form is
                       // cleared.
                       selectLoginUser(nullptr);
                     },
                     this);
  center.addObserver(QLatin1String(zem_notify::ui_notification_select_login_user), nullptr,
                     [this](const Notification& n) {
                       closeListPanel();
                       const QString name =
                           n.user_info.value(QLatin1String(zem_notify::select_login_user_info))
                               .toString();
                       // An account the manager no longer knows gives null, which clears the form.
                       selectLoginUser(users_->findUserLoginInfo(name));
                       password_text_field_->setFocus();
                     },
                     this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_get_update), nullptr,
                     [this](const Notification& n) { onGetUpdateInfo(n); }, this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_login_to_loginwindow), nullptr,
                     [this](const Notification&) { tryToLogin(); }, this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_show_alert_for_kicked),
                     nullptr,
                     [this](const Notification&) { showError(LocalizedString("ANOTHER_LOGIN")); },
                     this);
}

// Empty text hides the label and restores its generic accessible name; any other text shows it and
// announces it.
void LoginWindowController::showError(const QString& text) {
  error_label_->setText(text);
  // A screen reader reads the message itself, at once.
  error_label_->setAccessibleName(text.isEmpty() ? tr("Login error") : text);
  error_label_->setVisible(!text.isEmpty());
  if (!text.isEmpty()) accessibility::announceAlert(error_label_);
}

void LoginWindowController::onUsernameChanged() {
  // Matching is done on trimmed, lower-cased text: " Ann@Co " looks up "ann@co".
  const QString name = username_text_field_->text().trimmed().toLower();
  if (const UserLoginInfo* known = users_->findUserLoginInfo(name)) {
    // Refills only when the match is not the current account or the field's spelling differs from
    // the saved one; the exact saved name of the current account leaves the form untouched.
    if (known->username != current_login_info_.username ||
        username_text_field_->text() != known->username) {
      // Keep what the user typed in the field; fill the rest.
      const QString typed = username_text_field_->text();
      selectLoginUser(known);
      if (username_text_field_->text() != typed) {
        // Blocking signals keeps this handler from running again for its own setText.
        const QSignalBlocker block(username_text_field_);
        username_text_field_->setText(typed);
      }
    }
  } else {
    // A saved account's remembered password goes with it; one the user
    // typed stays.
    if (!remembered_credential_.isEmpty()) password_text_field_->clear();
    // An unknown account has no remembered hash, and both boxes return to unchecked.
    remembered_credential_.clear();
    remember_password_button_->setChecked(false);
    hidden_login_button_->setChecked(false);
  }
  checkLoginButtonState();
}

void LoginWindowController::checkLoginButtonState() {
  // The fields are not trimmed, so a lone space counts as filled.
  const bool enabled =
      !username_text_field_->text().isEmpty() && !password_text_field_->text().isEmpty();
  login_button_->setEnabled(enabled);
  // The list button is enabled only while there are saved accounts.
  list_user_button_->setEnabled(!users_->users().empty());
  Post(zem_notify::vela_notification_check_login_button_state, this,
       {{QLatin1String(zem_notify::check_login_button_state), enabled}});
}

void LoginWindowController::selectLoginUser(const UserLoginInfo* info) {
  // Blocking both fields keeps onUsernameChanged and the edit handlers from running for these
  // setText calls; checkLoginButtonState runs once at the end instead.
  const QSignalBlocker block_user(username_text_field_);
  const QSignalBlocker block_password(password_text_field_);
  remembered_credential_.clear();
  if (info) {
    current_login_info_ = *info;
    username_text_field_->setText(info->username);
    bool remembered = false;
    // The keyring is read only once it is known to answer. Before that the password stays empty,
    // and ensureKeyringState fills it in later.
    if (info->isRememberPassword && keyring_known_ && keyring_available_) {
      if (auto md5 = LoginInfoManager::rememberedCredential(info->username)) {
        remembered_credential_ = *md5;
        // An empty stored hash counts as none, so the field stays empty.
        remembered = !md5->isEmpty();
      }
    }
    // The field shows only the placeholder; beginLogin sends remembered_credential_ rather than
    // hashing the field's text.
    password_text_field_->setText(remembered ? kRememberedPlaceholder : QString());
    hidden_login_button_->setChecked(info->isHidden);
    // Before the keyring check, the saved choice is shown; after it, the box is checked only if a
    // keyring answers.
    remember_password_button_->setChecked(info->isRememberPassword &&
                                          (!keyring_known_ || keyring_available_));
  } else {
    username_text_field_->clear();
    password_text_field_->clear();
    hidden_login_button_->setChecked(false);
    remember_password_button_->setChecked(false);
  }
  checkLoginButtonState();
}

void LoginWindowController::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // keyring_asked_ keeps each later paint from queueing the check again.
  if (keyring_known_ || keyring_asked_) return;
  keyring_asked_ = true;
  // Queued: the frame being painted reaches the screen first.
  QMetaObject::invokeMethod(this, &LoginWindowController::ensureKeyringState,
                            Qt::QueuedConnection);
}

void LoginWindowController::ensureKeyringState() {
  // Runs at most once, whether called from the queued call or from tryToLogin.
  if (keyring_known_) return;
  keyring_known_ = true;
  keyring_available_ = LoginInfoManager::keyringAvailable();
  ZLOG(qbase::kLogNormal, "login window: %s",
       keyring_available_ ? "a keyring answers" : "no keyring answers");
  remember_password_button_->setEnabled(keyring_available_);
  keyring_label_->setVisible(!keyring_available_);
  if (!keyring_available_) {
    remember_password_button_->setToolTip(LocalizedString("LOGIN_REMEMBER_NO_KEYRING"));
    remember_password_button_->setChecked(false);
    return;
  }
  // The saved account shown gets its remembered password, unless the user
  // has typed one meanwhile.
  if (!password_text_field_->text().isEmpty()) return;
  const UserLoginInfo* shown =
      users_->findUserLoginInfo(username_text_field_->text().trimmed().toLower());
  if (shown && shown->isRememberPassword) {
    // selectLoginUser resets both boxes to the saved values; the user's current choices are put
    // back afterwards.
    const bool remember = remember_password_button_->isChecked();
    const bool hidden = hidden_login_button_->isChecked();
    selectLoginUser(shown);
    remember_password_button_->setChecked(remember);
    hidden_login_button_->setChecked(hidden);
    // Focuses the field again so the new placeholder is selected and typing replaces it.
    if (focusWidget() == password_text_field_) focusPassword();
  }
}

void LoginWindowController::setIsLogining(bool logining) {
  // is_logining_ also decides whether update and login-result notifications are acted on.
  is_logining_ = logining;
  main_view_->setCurrentWidget(logining ? login_progress_view_ : login_input_view_);
  if (logining) {
    logining_indicator_->setRange(0, 0);  // busy
    error_label_->hide();
    login_progress_label_->setText(
        FormatText(LocalizedString("LOGIN_PROGRESS_TIP"), {current_login_info_.username}));
    cancel_button_->setFocus();
  } else {
    // Back on the input page, the button states are recomputed from the fields.
    checkLoginButtonState();
    logining_indicator_->setRange(0, 1);
  }
}

// Checks run in order and the first that fails decides the message: "abc" gives ACCOUNT_NO_SUFFIX,
// while "a@b@c" and "a b@c" give ACCOUNT_NOT_EXIST. The text is untrimmed, so a trailing space
// also fails.
bool LoginWindowController::validateUsername(const QString& text) {
  const char* key = nullptr;
  if (text.size() > kMaxAccountLength) {
    key = "ACCOUNT_MAX_LENGTH_LIMIT";
  } else if (MacOSUtil::numOfSubStringIn(text, QStringLiteral("@")) == 0) {
    key = "ACCOUNT_NO_SUFFIX";
  } else if (MacOSUtil::numOfSubStringIn(text, QStringLiteral("@")) >= 2 ||
             MacOSUtil::numOfSubStringIn(text, QStringLiteral(" ")) > 0) {
    key = "ACCOUNT_NOT_EXIST";
  }
  if (!key) return true;
  showError(LocalizedString(key));
  return false;
}

void LoginWindowController::tryToLogin() {
  // The keyring is settled first, so the remember box reflects it before readLoginInfoFromUI reads
  // it.
  ensureKeyringState();
  // The login button is disabled when either field is empty, so this covers Enter and the
  // notification path too.
  if (is_logining_ || !login_button_->isEnabled()) return;
  if (!validateUsername(username_text_field_->text())) return;
  readLoginInfoFromUI();
  beginLogin();
}

void LoginWindowController::readLoginInfoFromUI() {
  UserLoginInfo info;
  info.username = username_text_field_->text().trimmed().toLower();
  info.password = QString();  // never kept: only its MD5 goes on
  // Nickname and portrait carry over only for the same account; a new one gets an empty nickname
  // and portrait 1.
  info.nickname = current_login_info_.username == info.username ? current_login_info_.nickname
                                                                : QString();
  info.portrait = current_login_info_.username == info.username ? current_login_info_.portrait : 1;
  info.isRememberPassword = remember_password_button_->isChecked();
  info.isAutoLogin = false;
  info.isHidden = hidden_login_button_->isChecked();
  current_login_info_ = info;
}

namespace {

// The first main window of a process needs what nothing before it loaded:
// the SVG icon engine, the style's line-edit icons and the platform's
// network-information backend (with the GIO modules behind it, tens of
// milliseconds). Shown at once, they held the GUI thread 160-360 ms in one
// piece at the first login. They load here instead, one per event-loop
// turn, while the login waits for the server.
void LoadWhatTheMainWindowNeeds() {
  // Runs once per process; later logins skip it.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  QTimer::singleShot(0, qApp, [] {
    // The pixmaps are thrown away: only the loading they cause matters.
    AppImage(QStringLiteral("titleBK.png")).pixmap(16, 16);
    QTimer::singleShot(0, qApp, [] {
      QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton).pixmap(16, 16);
      QTimer::singleShot(0, qApp, [] { Reachability::loadPlatformBackend(); });
    });
  });
}

}  // namespace

void LoginWindowController::beginLogin() {
  std::optional<LoginProxy> proxy;
  // A proxy is passed only when a default setting exists and its type is not 0.
  if (auto setting = VELAUtil::getDefaultProxySetting(); setting && setting->type != 0) {
    proxy = LoginProxy{setting->type, setting->host.toStdString(), setting->port,
                       setting->userName.toStdString(), setting->passWord.toStdString()};
  }
  const QString config_path =
      QStringLiteral("%1/Config_vela.xml").arg(MacOSUtil::getAppDocumentPath());
  // A remembered hash is sent as it is; otherwise the typed password is hashed from its UTF-8
  // bytes.
  const std::string md5 =
      !remembered_credential_.isEmpty()
          ? remembered_credential_.toStdString()
          : LoginCore::HashPassword(password_text_field_->text().toUtf8().toStdString());
  if (!LoginCore::current().beginLogin(current_login_info_.username.toStdString(), proxy,
                                       config_path.toStdString())) {
    ZLOG(qbase::kLogWarning, "login not started: services missing");
    // If the core cannot start, the window stays on the input page, and only the log records it.
    return;
  }
  // Kept for onGetUpdateInfo, which sends these values once the update check has answered.
  login_param_ = LoginParam{current_login_info_.username.toStdString(), md5,
                            current_login_info_.isHidden};
  setIsLogining(true);
  LoadWhatTheMainWindowNeeds();
}

void LoginWindowController::onGetUpdateInfo(const Notification& n) {
  if (n.user_info.value(QLatin1String(zem_notify::update_need_update)).toBool()) {
    // An update replaces the login: the running one is cancelled and any earlier update window is
    // replaced by the new one.
    cancelLogin();
    if (update_window_controller_) update_window_controller_->deleteLater();
    update_window_controller_ = new UpdateWindowController(
        n.user_info.value(QLatin1String(zem_notify::update_version)).toString(),
        n.user_info.value(QLatin1String(zem_notify::update_url)).toString(), this);
    connect(update_window_controller_, &UpdateWindowController::terminateRequested, this,
            &LoginWindowController::terminateRequested);
    update_window_controller_->open();
    return;
  }
  // A login cancelled before the update answer arrives is not continued.
  if (!is_logining_) return;
  LoginCore::current().login(login_param_.uid, login_param_.md5Password, login_param_.hidden);
}

void LoginWindowController::onGetLoginNotification(const Notification& n) {
  if (!is_logining_) {
    ZLOG(qbase::kLogNormal, "login not be executed because of being cancelled");
    return;
  }
  const int step = n.user_info.value(QLatin1String(zem_notify::login_step)).toInt();
  // Step 10 carries an error code and step 9 ends the login; every other step is ignored.
  if (step == 10) {
    onLoginError(n.user_info.value(QLatin1String(zem_notify::login_result)).toInt());
  } else if (step == 9) {
    onLoginOK();
  }
}

void LoginWindowController::onLoginOK() {
  // Cleared so that later result notifications and cancelLogin no longer act on this login.
  is_logining_ = false;  // the progress page stays until the window goes
  const std::string user = current_login_info_.username.toStdString();
  LoginCore::current().finishLogin(VELAUtil::getUserDirectory(user).toStdString());
  // The file-transfer window exists, hidden, from now on: offers can come.
  FileTransferHelper::PopupFileTransWindow(false);
  UserLoginInfo saved = current_login_info_;
  // The account keeps the nickname and portrait the list showed, unless the
  // core (its data folder now loaded) knows them.
  if (const UserLoginInfo* before = users_->findUserLoginInfo(saved.username)) {
    saved.nickname = before->nickname;
    saved.portrait = before->portrait;
  }
  UserLoginInfo known = saved;
  LoginInfoManager::readNickNameAndPortrait(known);
  if (!known.nickname.isEmpty()) {
    saved.nickname = known.nickname;
    saved.portrait = known.portrait;
  }
  users_->saveLoginUser(saved);
  if (saved.isRememberPassword) {
    // The keyring may first ask the user for a new keyring's password, in
    // a window of its own, for as long as she takes: the main window opens
    // meanwhile. A password it did not keep is not remembered, and she is
    // told so.
    users_->rememberCredentialLater(
        saved.username, QString::fromStdString(login_param_.md5Password), [](bool kept) {
          if (kept) return;
          UiPrompts::current().showAlert(nullptr, LocalizedString("LOGIN_REMEMBER_FAILED"));
        });
  } else {
    LoginInfoManager::forgetCredential(saved.username);
  }
  // Overwrites the hash's bytes before clearing, because clear leaves the old characters in the
  // string's buffer.
  std::fill(login_param_.md5Password.begin(), login_param_.md5Password.end(), '\0');
  login_param_.md5Password.clear();
  Post(zem_notify::switch_to_main_window, this);
}

void LoginWindowController::onLoginError(int code) {
  setIsLogining(false);
  // The core of a failed login is destroyed; the next login starts a new one.
  LoginCore::current().destroyCore();
  showError(LoginCallback::convertCallbackErrorCodeToText(code));
  // Ready to type the password again.
  password_text_field_->setFocus();
  password_text_field_->selectAll();
}

void LoginWindowController::onCancelButtonPressed() {
  ZLOG(qbase::kLogNormal, "cancel login: begin");
  cancelLogin();
  ZLOG(qbase::kLogNormal, "cancel login: end");
}

void LoginWindowController::cancelLogin() {
  // Does nothing when no login is running, so the destructor can always call it.
  if (!is_logining_) return;
  setIsLogining(false);
  LoginCore::current().destroyCore();
}

void LoginWindowController::onListUsersButtonPressed() {
  // Opens nothing when there are no saved accounts or a list is already open.
  if (users_->users().empty() || member_list_panel_) return;
  auto* panel = new QFrame(this, Qt::Popup);
  panel->setObjectName(QStringLiteral("memberListPanel"));
  // Closing the popup, by a click outside, Escape or closeListPanel, deletes it together with the
  // list inside it.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  users_view_ = new LoginUsersViewController(users_, panel);
  users_view_->setUserDelegate(this);
  layout->addWidget(users_view_);
  const QWidget* anchor = username_text_field_;
  const int width = anchor->width() + list_user_button_->width();
  // As wide as the field and its button together, and as tall as the list plus the frame on both
  // sides: 3 rows give 108 plus twice the frame width.
  panel->setFixedSize(width, users_view_->height() + 2 * panel->frameWidth());
  panel->move(PopupPosition(QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), panel->size(),
                            PopupSide::kBelow, anchor));
  member_list_panel_ = panel;
  panel->show();
  // Focus goes to the list so that Up, Down, Return and Delete work at once.
  users_view_->setFocus();
}

void LoginWindowController::closeListPanel() {
  if (member_list_panel_) {
    member_list_panel_->close();
    member_list_panel_ = nullptr;
  }
}

void LoginWindowController::prepareToDeleteUser(const QString& account) {
  // The answer may arrive after the window is gone; the guard then drops it.
  QPointer<LoginWindowController> self(this);
  UiPrompts::current().askChoice(
      this, FormatText(LocalizedString("LOGIN_DELETE_USER_CONFIRM"), {account}),
      {LocalizedString("LOGIN_DELETE_USER_ONLY"), LocalizedString("LOGIN_DELETE_USER_AND_LOG"),
       LocalizedString("CANCEL")},
      /*default_index=*/2, [self, account](int index) {
        if (!self) return;
        // Answer 0 removes the account, 1 removes it and deletes its data, and 2, the default,
        // cancels.
        if (index == 0 || index == 1) self->users_->removeUserByName(account);
        if (index == 1) VELAUtil::deleteUserData(account);
        // After any answer the form shows the manager's login user again, and the list is rebuilt;
        // an empty list then asks to close itself.
        self->selectLoginUser(self->users_->getLoginUser());
        if (self->users_view_) self->users_view_->reloadData();
      });
}

void LoginWindowController::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter logs in only from the input page; Escape only cancels a running login.
      if (!is_logining_) tryToLogin();
      return;
    case Qt::Key_Escape:
      if (is_logining_) onCancelButtonPressed();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

bool LoginWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == username_text_field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Alt+Down in the account field opens the list and is consumed; every other key reaches the
    // field.
    if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
      onListUsersButtonPressed();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
