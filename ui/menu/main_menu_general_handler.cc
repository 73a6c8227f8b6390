/*
 * Builds the application, status and help menus that every window's menu bar shares, and keeps
 * their items enabled and checked to match the login state and the own presence. Notifications
 * from elsewhere drive login, logout, the dock badge, the tray icon and hot-key changes. An
 * application-wide event filter records input, and a single-shot timer re-checks idleness, so the
 * presence goes to away after the idle limit and back to online at the next input. The global hot
 * key and the platform tray and dock calls go through replaceable hooks. The constructor builds
 * the menus before the observers and the timer, because both touch the menu items.
 */
#include "ui/menu/main_menu_general_handler.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "base/util/log.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/history_counters.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/own_presence.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/menu/about_window_controller.h"
#include "ui/menu/network_setting_window_controller.h"
#include "ui/platform/clock.h"
#include "ui/platform/global_hot_key.h"
#include "ui/platform/user_idle.h"
#include "ui/platform/workspace.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

const char MainMenuGeneralHandler::kDefaultSupportSite[] = "https://www.brimsol.com";

namespace {

// The idle check runs at least this often; within this long after input in
// our windows (where the settings change); and this often while the
// presence is away by idleness and the desktop can tell when the user is
// back.
constexpr int64_t kLoginStateRecheckMs = 5 * 60 * 1000;
// After input, a pending check with more than 66 s left (60 s × 11/10) is moved to 60 s.
constexpr int64_t kLoginStateAfterInputMs = 60 * 1000;
// The one-second poll is used only while an away set by idleness is in force and the desktop
// reports its idle time.
constexpr int64_t kLoginStateAwayPollMs = 1000;
constexpr int64_t kMinuteMs = 60 * 1000;
constexpr int64_t kDefaultIdleLimitMs = 5 * kMinuteMs;
constexpr uint32_t kMinIdleMinutes = 5;

// Only these modifiers take part in hot-key matching; other modifier flags, such as the keypad
// one, are masked off.
constexpr Qt::KeyboardModifiers kHotKeyModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Converts through Latin-1, so notification names must be plain Latin-1 text.
QString Name(const char* name) { return QLatin1String(name); }

// Posts with no user info; the sender defaults to null.
void Post(const char* name, const QObject* object = nullptr) {
  NotificationCenter::defaultCenter().postNotification(Name(name), object);
}

// The presence a presence item stands for (tag 1-4), 0 for another tag.
uint32_t PresenceOfTag(int tag) {
  switch (tag) {
    case 1: return MainMenuGeneralHandler::kPresOnline;
    case 2: return MainMenuGeneralHandler::kPresBusy;
    case 3: return MainMenuGeneralHandler::kPresAway;
    case 4: return MainMenuGeneralHandler::kPresHidden;
    // 0 makes onUserStatusClicked return early, so an unknown tag changes nothing.
    default: return 0;
  }
}

// Shows |key| as |action|'s shortcut (read out by screen readers as the
// shortcut, not as part of the name) without making it a second shortcut
// beside the windows' own and the global hot key: it acts only while the
// menu itself has the keyboard.
void SetShownKey(QAction* action, const QKeySequence& key) {
  action->setShortcutContext(Qt::WidgetShortcut);
  action->setShortcut(key);
}

// The hot key as a key sequence ("Super" is Qt's "Meta").
QKeySequence HotKeySequence(const QString& stored) {
  // Goes through the display form and renames "Super" so that Qt's portable parser accepts it.
  QString shown = MacKeyBoardWrapper::displayHotKeyString(stored);
  shown.replace(QLatin1String("Super"), QLatin1String("Meta"));
  return QKeySequence::fromString(shown, QKeySequence::PortableText);
}

// The support site from the user defaults: an http(s) address with a host,
// else the default.
QUrl SupportSite() {
  // Surrounding whitespace is trimmed; an empty value falls back to the default silently, an
  // unusable one with a warning.
  const QString stored =
      VELAUtil::userDefaults()->value(QStringLiteral("support_site")).toString().trimmed();
  if (!stored.isEmpty()) {
    // StrictMode rejects malformed input instead of repairing it.
    const QUrl url(stored, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))) {
      return url;
    }
    ZLOG(qbase::kLogWarning, "support_site is not an http(s) address, the default is used");
  }
  return QUrl(QString::fromLatin1(MainMenuGeneralHandler::kDefaultSupportSite));
}

QUrl PageOnSupportSite(const QString& path, const QString& query) {
  QUrl url = SupportSite();
  // Trailing slashes are stripped from the site's own path so that joining it with a path that
  // starts with "/" gives one slash; for example "/help//" plus "/serviceSupport.html" gives
  // "/help/serviceSupport.html".
  QString base = url.path();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  url.setPath(base + path);
  // Any query or fragment in the stored site is replaced; the null query that supportPageUrl
  // passes leaves no "?".
  url.setQuery(query);
  url.setFragment(QString());
  return url;
}

}  // namespace

MainMenuGeneralHandler::MainMenuGeneralHandler(QObject* parent) : QObject(parent) {
  // Start sequence: the unread-message manager and the dock-menu controller
  // are created here by their owners' wiring (they fill StatusHooks); then
  // the event filter and the observers, the idle timer, the hot-key change.
  global_hot_key_ = new GlobalHotKey(this);
  // The default hooks go to the owned GlobalHotKey; setHotKeyHooks can replace both.
  hot_key_hooks_.registerHotKey = [this](const HotKeyCombo& combo) {
    return global_hot_key_->registerHotKey(combo);
  };
  hot_key_hooks_.unregisterHotKey = [this] { global_hot_key_->unregisterHotKey(); };
  // The menus exist before any observer, timer or hot-key change can touch their items.
  buildMenus();
  initListenEvent();
  // Idle time counts from the start, not from the clock's zero (a login
  // with no key pressed would otherwise go away at once).
  last_operator_time_ = Clock::current().monotonicMs();
  // Runs the first idle check at once; that check reads last_operator_time_, which is set above.
  initLoginStateTimer();
  leave_by_not_operator_ = false;
  // Registered with this as owner, so the removeObservers(this) call in the destructor drops it.
  NotificationCenter::defaultCenter().addObserver(
      Name(zem_notify::vela_notificaiton_change_open_zem_short_cut), nullptr,
      [this](const Notification& n) { onChangeOpenZEMKeyShortCut(n); }, this);
}

MainMenuGeneralHandler::~MainMenuGeneralHandler() {
  // The filter and the observers go first, so no handler runs while the timer, windows and menus
  // are torn down.
  destroyListenEvent();
  NotificationCenter::defaultCenter().removeObservers(this);
  destroyLoginStateTimer();
  // The windows go before the menus they might still show.
  about_window_controller_.reset();
  network_setting_wnd_controller_.reset();
  // The menus were created without a QObject parent and QMenuBar::addMenu does not take ownership,
  // so they are deleted here; the presence action group is a child of the status menu and goes
  // with it.
  delete application_menu_;
  delete login_status_menu_;
  delete help_menu_;
}

void MainMenuGeneralHandler::setHotKeyHooks(HotKeyHooks hooks) { hot_key_hooks_ = std::move(hooks); }

// ------------------------------------------------------------------ menus

void MainMenuGeneralHandler::buildMenus() {
  // Adds a localized item to menu and connects its trigger to a member slot.
  auto item = [this](QMenu* menu, const char* key, void (MainMenuGeneralHandler::*slot)()) {
    QAction* action = menu->addAction(LocalizedString(key));
    connect(action, &QAction::triggered, this, slot);
    return action;
  };

  application_menu_ = new QMenu(LocalizedString("MENU_APPLICATION"));
  about_menu_item_ = item(application_menu_, "MENU_ABOUT", &MainMenuGeneralHandler::onAboutZemClicked);
  preference_menu_item_ =
      item(application_menu_, "MENU_PREFERENCES", &MainMenuGeneralHandler::onPreferenceClicked);
  network_setting_menu_item_ = item(application_menu_, "MENU_NETWORK_SETTING",
                                    &MainMenuGeneralHandler::onNetworkSettingClicked);
  application_menu_->addSeparator();
  // Open posts open_zem directly; its shown key starts as the default hot key and
  // registerHotKeysByString replaces it.
  open_zem_menu_item_ = application_menu_->addAction(LocalizedString("MENU_OPEN_ZEM"));
  connect(open_zem_menu_item_, &QAction::triggered, this, [] { Post(zem_notify::open_zem); });
  SetShownKey(open_zem_menu_item_, HotKeySequence(MacKeyBoardWrapper::kDefaultOpenZemHotKey));
  application_menu_->addSeparator();
  login_menu_item_ = item(application_menu_, "MENU_LOGIN", &MainMenuGeneralHandler::onLoginClicked);
  logout_menu_item_ =
      item(application_menu_, "MENU_LOGOUT", &MainMenuGeneralHandler::onUserLogoutClicked);
  application_menu_->addSeparator();
  // Ctrl+Q itself is each window's own shortcut.
  quit_menu_item_ = application_menu_->addAction(LocalizedString("MENU_QUIT"));
  SetShownKey(quit_menu_item_, QKeySequence(QStringLiteral("Ctrl+Q")));
  // Quit only emits quitRequested; whatever is connected to that signal does the quitting.
  connect(quit_menu_item_, &QAction::triggered, this, &MainMenuGeneralHandler::quitRequested);

  login_status_menu_ = new QMenu(LocalizedString("MENU_STATUS"));
  // One presence at a time: radio marks.
  auto* presence_group = new QActionGroup(login_status_menu_);
  auto presence = [this, presence_group](const char* key, int tag) {
    QAction* action = login_status_menu_->addAction(LocalizedString(key));
    action->setCheckable(true);
    presence_group->addAction(action);
    // The tag is stored on the action and also captured by the lambda; the handler uses the
    // captured one.
    action->setData(tag);
    connect(action, &QAction::triggered, this, [this, tag] { onUserStatusClicked(tag); });
    return action;
  };
  online_menu_item_ = presence("MENU_ONLINE", 1);
  busy_menu_item_ = presence("MENU_BUSY", 2);
  leave_menu_item_ = presence("MENU_LEAVE", 3);
  hide_menu_item_ = presence("MENU_HIDE", 4);
  // The marks are refreshed from the presence each time the status menu opens, not when the
  // presence changes.
  connect(login_status_menu_, &QMenu::aboutToShow, this,
          [this] { menuWillOpen(login_status_menu_); });

  help_menu_ = new QMenu(LocalizedString("MENU_HELP"));
  faq_menu_item_ = item(help_menu_, "MENU_FAQ", &MainMenuGeneralHandler::onFAQClicked);
  feedback_menu_item_ = item(help_menu_, "MENU_FEEDBACK", &MainMenuGeneralHandler::onFeedbackClicked);

  // Applies the initial flags before any notification arrives.
  updateMenuItems();
}

QMenuBar* MainMenuGeneralHandler::createMenuBar(QWidget* window) {
  // Each call makes a new bar holding the same three menus, so all windows share one set of items;
  // a window that is neither a QMainWindow nor has a layout gets a parented bar that is not
  // placed.
  auto* bar = new QMenuBar(window);
  bar->addMenu(application_menu_);
  bar->addMenu(login_status_menu_);
  bar->addMenu(help_menu_);
  if (auto* main_window = qobject_cast<QMainWindow*>(window)) {
    main_window->setMenuBar(bar);
  } else if (QLayout* layout = window->layout()) {
    layout->setMenuBar(bar);
  }
  return bar;
}

void MainMenuGeneralHandler::updateMenuItems() {
  // Log In follows the login-button state alone; Log Out and the four presence items follow login.
  // Both setters call this, so the items never lag behind their flags.
  login_menu_item_->setEnabled(is_login_button_state_);
  logout_menu_item_->setEnabled(is_user_login_);
  for (QAction* action : {online_menu_item_, busy_menu_item_, leave_menu_item_, hide_menu_item_})
    action->setEnabled(is_user_login_);
}

void MainMenuGeneralHandler::setIsUserLogin(bool login) {
  is_user_login_ = login;
  updateMenuItems();
}

void MainMenuGeneralHandler::setIsLoginButtonState(bool state) {
  is_login_button_state_ = state;
  updateMenuItems();
}

// ----------------------------------------------------------- menu actions

void MainMenuGeneralHandler::onAboutZemClicked() {
  // Created at the first click and reused afterwards; each click only raises it again.
  if (!about_window_controller_) about_window_controller_ = std::make_unique<AboutWindowController>();
  WindowsManager::raiseWindow(about_window_controller_.get());
}

void MainMenuGeneralHandler::onFAQClicked() { Workspace::current().openUrl(supportPageUrl()); }

void MainMenuGeneralHandler::onFeedbackClicked() { Workspace::current().openUrl(feedbackPageUrl()); }

QUrl MainMenuGeneralHandler::supportPageUrl() {
  return PageOnSupportSite(QStringLiteral("/serviceSupport.html"), QString());
}

QUrl MainMenuGeneralHandler::feedbackPageUrl() {
  // For example, a site with an empty path gives the page "/ft/faqList.fb?pid=12003".
  return PageOnSupportSite(QStringLiteral("/ft/faqList.fb"), QStringLiteral("pid=12003"));
}

void MainMenuGeneralHandler::onNetworkSettingClicked() {
  if (!network_setting_wnd_controller_)
    network_setting_wnd_controller_ = std::make_unique<NetworkSettingWindowController>();
  WindowsManager::raiseWindow(network_setting_wnd_controller_.get());
}

void MainMenuGeneralHandler::onPreferenceClicked() {
  VELAUtil::PopupPreferenceWindow(1);
  // A statistic is sent after the window is opened.
  VELAUtil::sendStatData(kStatPreferenceItem);
}

void MainMenuGeneralHandler::onUserStatusClicked(int tag) {
  // Checked against the core session as well, not only against the item's enabled state.
  if (!CoreSession::current().isLoggedIn()) return;
  const uint32_t state = PresenceOfTag(tag);
  if (state == 0) return;
  VELAUtil::updateOnLineState(state);
}

void MainMenuGeneralHandler::onUserLogoutClicked() { logoutProcess(); }

void MainMenuGeneralHandler::onLoginClicked() {
  // With a core the main window handles the login, without one the login window does; this handler
  // is the sender.
  Post(CoreSession::current().hasCore() ? zem_notify::vela_notification_login_to_mainwindow
                              : zem_notify::vela_notification_login_to_loginwindow,
       this);
}

void MainMenuGeneralHandler::menuWillOpen(QMenu* menu) {
  // Only the status menu is handled; other menus pass through untouched.
  if (menu != login_status_menu_) return;
  const std::optional<uint32_t> state = OwnPresence::current().state();
  // With no known presence, the existing marks are left as they are.
  if (!state) return;
  // Cleared first; a state other than the four then checks nothing.
  for (QAction* action : {online_menu_item_, busy_menu_item_, leave_menu_item_, hide_menu_item_})
    action->setChecked(false);
  switch (*state) {
    case kPresOnline: online_menu_item_->setChecked(true); break;
    case kPresHidden: hide_menu_item_->setChecked(true); break;
    case kPresBusy: busy_menu_item_->setChecked(true); break;
    case kPresAway: leave_menu_item_->setChecked(true); break;
    default: break;
  }
}

// ------------------------------------------------------------------ logout

void MainMenuGeneralHandler::setAllMessageAsReaded() { HistoryCounters::current().markAllRead(); }

void MainMenuGeneralHandler::logoutProcess() {
  // QPointer guards the asynchronous reply: the steps run only if the user confirmed and this
  // handler still exists.
  QPointer<MainMenuGeneralHandler> self(this);
  WindowsManager::sharedManager()->zemShouldLogout(
      [self](bool ok) {
        if (ok && self) self->runLogoutSteps();
      },
      true);
}

void MainMenuGeneralHandler::runLogoutSteps() {
  // updateDockBadgeLabel does nothing without a core, so the badge is cleared before destroyCore
  // runs last; the unread lists are dropped before the windows manager is released and the menus
  // are marked logged out.
  unregisterHotKey();
  updateDockBadgeLabel(0);
  setAllMessageAsReaded();
  if (status_hooks_.ignoreAllUnreadMsg) status_hooks_.ignoreAllUnreadMsg();
  WindowsManager::releaseManager();
  Post(zem_notify::menu_logout);
  setIsUserLogin(false);
  removeAppActiveStatusIcon();
  LoginCore::current().destroyCore();
}

// ------------------------------------------------------------------ hot key

void MainMenuGeneralHandler::registerHotKeys() {
  // Without a core, nothing is registered.
  if (!CoreSession::current().hasCore()) return;
  // Registering reads the key as stored; an empty one means the default
  // (written back by the in-app match and the preferences window).
  std::optional<QString> stored = UserPreferences::readText(PreferenceKey::OpenMainPanelShortCut);
  // A missing preference registers nothing, while an empty one means the default key.
  if (!stored) return;
  if (stored->isEmpty()) *stored = MacKeyBoardWrapper::kDefaultOpenZemHotKey;
  registerHotKeysByString(*stored);
}

void MainMenuGeneralHandler::registerHotKeysByString(const QString& hot_key) {
  // An unparsable string is logged and leaves the shown key and the registration untouched;
  // because onChangeOpenZEMKeyShortCut unregisters first, a bad new key there leaves no hot key
  // registered.
  const HotKeyCombo combo = MacKeyBoardWrapper::parseHotKeyString(hot_key);
  if (!combo.ok()) {
    ZLOG(qbase::kLogNormal, "%s", combo.error.toUtf8().constData());
    return;
  }
  // The menu shows the key even when no register hook is set.
  SetShownKey(open_zem_menu_item_, HotKeySequence(hot_key));
  if (hot_key_hooks_.registerHotKey) hot_key_hooks_.registerHotKey(combo);
}

void MainMenuGeneralHandler::unregisterHotKey() {
  if (hot_key_hooks_.unregisterHotKey) hot_key_hooks_.unregisterHotKey();
}

bool MainMenuGeneralHandler::handleOpenZemMainPanelByKeyEvent(const QKeyEvent& event) {
  // Only presses count; releases and repeats of other types fall through.
  if (event.type() != QEvent::KeyPress) return false;
  // A press taken as a new hot key is not the stored one at work (the field
  // has just stored it).
  if (const QWidget* focus = QApplication::focusWidget();
      focus && focus->property(kCapturesHotKeyProperty).toBool())
    return false;
  const Qt::KeyboardModifiers modifiers = event.modifiers() & kHotKeyModifiers;
  // A bare key without Shift, Ctrl, Alt or Meta never matches.
  if (!modifiers) return false;
  // Reads the preference through openMainPanelShortCut; when it is missing, nothing matches.
  const std::optional<QString> stored = UserPreferences::openMainPanelShortCut();
  if (!stored) return false;
  // (Windows key code, modifiers), so function keys and shifted digits
  // match as well as letters.
  const int code = MacKeyBoardWrapper::KeyboardCodeFromKeyEvent(event);
  if (!MacKeyBoardWrapper::hotKeyMatches(*stored, code, modifiers)) return false;
  // eventFilter ignores this true and still returns false, so the press goes on to the window as
  // well.
  Post(zem_notify::open_zem);
  return true;
}

QString MainMenuGeneralHandler::hotKeyDisplayString() const {
  std::optional<QString> stored = UserPreferences::readText(PreferenceKey::OpenMainPanelShortCut);
  // Falls back to the default for a missing or empty value, unlike registerHotKeys, which
  // registers nothing when the value is missing.
  if (!stored || stored->isEmpty()) stored = MacKeyBoardWrapper::kDefaultOpenZemHotKey;
  return MacKeyBoardWrapper::displayHotKeyString(*stored);
}

// --------------------------------------------------------------- idle away

void MainMenuGeneralHandler::initListenEvent() {
  // Event monitors: every click, key and wheel turn of our windows.
  qApp->installEventFilter(this);

  auto& center = NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, std::function<void(const Notification&)> handler) {
    center.addObserver(Name(name), nullptr, std::move(handler), this);
  };
  // Reaching the main window is treated as a completed login.
  observe(zem_notify::switch_to_main_window, [this](const Notification&) { onUserLoginStatusChanged(); });
  observe(zem_notify::vela_notification_update_unread_msg_to_ui,
          [this](const Notification&) { onUpdateUnreadMsgToUI(); });
  observe(zem_notify::vela_notification_logout_from_dock, [this](const Notification&) { logoutProcess(); });
  observe(zem_notify::vela_notification_show_icon_in_menu,
          [this](const Notification&) { initAppActiveStatusIcon(); });
  observe(zem_notify::vela_notification_show_unreadcount_in_dock,
          [this](const Notification&) { onShowUnreadCountInDock(); });
  observe(zem_notify::vela_notification_check_login_button_state,
          [this](const Notification& n) { onCheckLoginButtonState(n); });
  observe(zem_notify::vela_notification_user_pres_is_offline,
          [this](const Notification& n) { onUserPresIsOffline(n); });
}

void MainMenuGeneralHandler::destroyListenEvent() {
  // qApp can already be gone when the handler is destroyed at shutdown.
  if (qApp) qApp->removeEventFilter(this);
  auto& center = NotificationCenter::defaultCenter();
  center.removeObservers(this);
}

bool MainMenuGeneralHandler::eventFilter(QObject* watched, QEvent* event) {
  // Input reaches a window first and is then handed on to its widgets;
  // looking at the window's copy sees each press once.
  if (!watched->isWindowType()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
      // Middle and other buttons do not count as activity.
      if (button != Qt::LeftButton && button != Qt::RightButton) break;
      // The presence is restored before the input time is noted; onChangedLineStateByEvent does
      // not read the time.
      onChangedLineStateByEvent();
      noteUserActivity();
      break;
    }
    case QEvent::KeyPress:
      onChangedLineStateByEvent();
      noteUserActivity();
      // Key presses are also tried as the open-main-panel hot key.
      handleOpenZemMainPanelByKeyEvent(*static_cast<QKeyEvent*>(event));
      break;
    case QEvent::Wheel:
      onChangedLineStateByEvent();
      noteUserActivity();
      break;
    default:
      break;
  }
  // Never consumes an event.
  return false;
}

void MainMenuGeneralHandler::noteUserActivity() {
  last_operator_time_ = Clock::current().monotonicMs();
  // The idle settings change in our windows: after input there a check
  // far off comes within a minute, so a new limit or switch is seen. (A
  // coarse timer may read up to 5% over its interval; the margin keeps one
  // already brought near from being started again at every key.)
  if (login_state_timer_ && login_state_timer_->isActive() &&
      login_state_timer_->remainingTime() > kLoginStateAfterInputMs * 11 / 10) {
    // For example, with 4 minutes left the check is moved to 60 s; with 65 s left it is left
    // alone.
    login_state_timer_->start(static_cast<int>(kLoginStateAfterInputMs));
  }
}

void MainMenuGeneralHandler::onChangedLineStateByEvent() {
  // Only an away that this handler set through idleness is undone; an away the user chose leaves
  // the flag false, so input does not change it.
  if (!leave_by_not_operator_ || !CoreSession::current().hasCore()) return;
  const std::optional<uint32_t> state = OwnPresence::current().state();
  if (state && *state == kPresAway) {
    VELAUtil::updateOnLineState(kPresOnline);
    // If the presence is no longer away, the flag stays set.
    leave_by_not_operator_ = false;
  }
}

void MainMenuGeneralHandler::initLoginStateTimer() {
  login_state_timer_ = new QTimer(this);
  // Single-shot: each timeout reschedules through scheduleLoginStateCheck, so the delay is worked
  // out again every time.
  login_state_timer_->setSingleShot(true);
  connect(login_state_timer_, &QTimer::timeout, this,
          &MainMenuGeneralHandler::scheduleLoginStateCheck);
  scheduleLoginStateCheck();
}

void MainMenuGeneralHandler::scheduleLoginStateCheck() {
  // The delay is clamped to 0–5 minutes before it is converted, so it always fits an int.
  const int64_t next = std::clamp<int64_t>(onLoginState(), 0, kLoginStateRecheckMs);
  login_state_timer_->start(static_cast<int>(next));
}

void MainMenuGeneralHandler::destroyLoginStateTimer() {
  // Deleting stops the timer; the null lets noteUserActivity and onUserLoginStatusChanged see that
  // it is gone.
  delete login_state_timer_;
  login_state_timer_ = nullptr;
}

std::optional<bool> MainMenuGeneralHandler::getIsShowLeaveByTime() {
  // nullopt when the switch is not stored.
  return UserPreferences::readSwitch(PreferenceKey::LeaveByNoOperator);
}

int MainMenuGeneralHandler::getLeaveTime() {
  const std::optional<uint32_t> minutes = UserPreferences::readNumber(PreferenceKey::LeaveTime);
  if (!minutes) return -1;
  // For example, a stored 2 is written back as 5 and 5 is returned; large values are capped at
  // INT_MAX.
  if (*minutes < kMinIdleMinutes) {
    UserPreferences::writeNumber(PreferenceKey::LeaveTime, kMinIdleMinutes);
    return static_cast<int>(kMinIdleMinutes);
  }
  return static_cast<int>(std::min<uint32_t>(*minutes, INT_MAX));
}

int64_t MainMenuGeneralHandler::onLoginState() {
  const std::optional<bool> away_when_idle = getIsShowLeaveByTime();
  // Only an explicit false turns the check off; a missing switch lets it go on.
  if (away_when_idle && !*away_when_idle) return kLoginStateRecheckMs;
  const int minutes = getLeaveTime();
  if (minutes == -1) return kLoginStateRecheckMs;
  const int64_t now = Clock::current().monotonicMs();

  // Input in other programs counts as activity too; after an away set by
  // idleness, it brings the presence back as input in our windows does.
  const std::optional<int64_t> desktop_idle = UserIdleSource::current().idleMs();
  // The desktop's idle time becomes the moment of the last input, which is taken only if it is
  // later than this handler's own record; for example now 1,000,000 with desktop idle 30,000 and a
  // recorded 900,000 gives 970,000.
  if (desktop_idle && now - *desktop_idle > last_operator_time_) {
    last_operator_time_ = now - *desktop_idle;
    onChangedLineStateByEvent();
  }
  const int64_t poll_when_away =
      desktop_idle && leave_by_not_operator_ ? kLoginStateAwayPollMs : kLoginStateRecheckMs;

  const int64_t limit = minutes < 1 ? kDefaultIdleLimitMs : minutes * kMinuteMs;
  const int64_t idle = now - last_operator_time_;
  // For example, a 5-minute limit (300,000 ms) with 200,000 ms idle schedules the next check in
  // 100,000 ms, or in 1,000 ms while polling.
  if (idle < limit) return std::min(limit - idle, poll_when_away);
  // Reset so the next away attempt waits another full limit.
  last_operator_time_ = now;  // at most once per limit
  if (CoreSession::current().hasCore()) {
    const std::optional<uint32_t> state = OwnPresence::current().state();
    // Only online or busy go to away; hidden, away or an unknown presence are left alone and the
    // flag stays as it was.
    if (state && (*state == kPresOnline || *state == kPresBusy)) {
      VELAUtil::updateOnLineState(kPresAway);
      leave_by_not_operator_ = true;
    }
  }
  return desktop_idle && leave_by_not_operator_ ? kLoginStateAwayPollMs
                                                : std::min(limit, kLoginStateRecheckMs);
}

// ---------------------------------------------------- tray icon and launcher

void MainMenuGeneralHandler::initAppActiveStatusIcon() {
  const std::optional<bool> show = UserPreferences::readSwitch(PreferenceKey::ShowIconInStatusMenu);
  // A missing preference changes nothing.
  if (!show) return;
  if (*show) {
    createAppActiveStatusIcon();
  } else {
    removeAppActiveStatusIcon();
  }
}

void MainMenuGeneralHandler::createAppActiveStatusIcon() {
  if (status_hooks_.createStatusIcon) status_hooks_.createStatusIcon();
  // The title, badge and attention are refreshed right after the icon is created.
  updateAppStatusIcon();
}

void MainMenuGeneralHandler::removeAppActiveStatusIcon() {
  if (status_hooks_.removeStatusIcon) status_hooks_.removeStatusIcon();
}

void MainMenuGeneralHandler::updateAppStatusIcon() {
  // Counts as 0 when no count hook is set.
  const int count = status_hooks_.unreadCount ? status_hooks_.unreadCount() : 0;
  updateStatusIconTitle(count);
  updateDockBadgeLabel(count);
  updateDockTitleJump();
}

void MainMenuGeneralHandler::updateStatusIconTitle(int count) {
  if (status_hooks_.setStatusIconCount)
    status_hooks_.setStatusIconCount(count, VELAUtil::getCurrentUserId());
}

void MainMenuGeneralHandler::updateDockBadgeLabel(int count) {
  if (!CoreSession::current().hasCore()) return;
  // The badge shows the count only when the switch is on and the count is non-zero; otherwise an
  // empty string clears it, so 120 gives "120" and 0 gives "".
  const bool show = UserPreferences::readSwitch(PreferenceKey::ShowUnreadMsgInDock).value_or(false);
  if (status_hooks_.setDockBadge)
    status_hooks_.setDockBadge(show && count != 0 ? QString::number(count) : QString());
}

void MainMenuGeneralHandler::updateDockTitleJump() {
  if (!CoreSession::current().hasCore()) return;
  // A missing switch counts as off.
  if (UserPreferences::readSwitch(PreferenceKey::JumpIconInDock).value_or(false) &&
      status_hooks_.requestDockAttention) {
    status_hooks_.requestDockAttention();
  }
}

void MainMenuGeneralHandler::activeStatusIconClicked() {
  if (status_hooks_.showStatusPopup) status_hooks_.showStatusPopup();
}

// ----------------------------------------------------------- notifications

void MainMenuGeneralHandler::onUserLoginStatusChanged() {
  // A finished login enables the items, re-arms the idle check from the current settings and sets
  // up the hot key and the tray icon.
  setIsUserLogin(true);
  // The user's idle settings are read now, and the next check armed from them.
  if (login_state_timer_) scheduleLoginStateCheck();
  registerHotKeys();
  initAppActiveStatusIcon();
  if (CoreSession::current().isLoggedIn()) {
    // An unknown presence counts as offline, so Log In stays enabled then.
    setIsLoginButtonState(OwnPresence::current().state().value_or(kPresOffline) == kPresOffline);
  } else {
    setIsLoginButtonState(true);
  }
}

void MainMenuGeneralHandler::onUpdateUnreadMsgToUI() {
  updateAppStatusIcon();
  if (status_hooks_.closeStatusPopup) status_hooks_.closeStatusPopup();
}

void MainMenuGeneralHandler::onShowUnreadCountInDock() {
  updateDockBadgeLabel(status_hooks_.unreadCount ? status_hooks_.unreadCount() : 0);
}

void MainMenuGeneralHandler::onCheckLoginButtonState(const Notification& n) {
  // A missing key reads as false and disables Log In.
  setIsLoginButtonState(n.user_info.value(Name(zem_notify::check_login_button_state)).toBool());
}

void MainMenuGeneralHandler::onUserPresIsOffline(const Notification& n) {
  is_offline_ = n.user_info.value(Name(zem_notify::user_pres_is_offline)).toBool();
  // Log In is enabled unless there is a core and the presence is not offline: a core and offline
  // gives enabled, a core and online gives disabled, no core gives enabled.
  setIsLoginButtonState(!(CoreSession::current().hasCore() && !is_offline_));
}

void MainMenuGeneralHandler::onChangeOpenZEMKeyShortCut(const Notification& n) {
  unregisterHotKey();
  // The old key is unregistered before the new one is tried.
  registerHotKeysByString(n.user_info.value(Name(zem_notify::new_open_zem_key_short_cut)).toString());
}

NetworkSettingWindowController* MainMenuGeneralHandler::networkSettingWndController() const {
  // Null until the network settings item is first chosen.
  return network_setting_wnd_controller_.get();
}

AboutWindowController* MainMenuGeneralHandler::aboutWindowController() const {
  return about_window_controller_.get();
}
