// The one object behind the application's menus, alive for the whole
// process (the application delegate owns it). It
//   - carries out the menu actions: About, the support and feedback pages,
//     network settings, preferences, the own presence, log in, log out, quit;
//   - owns the global hot key that opens the window (default "⇧⌘E", shown
//     in menus as "Ctrl+Shift+E") and recognises the same combination while
//     one of our windows has the keyboard;
//   - switches the own presence to away after the configured idle time and
//     back to online on the next activity it set away. Activity is what an
//     application event filter sees (clicks, keys, the wheel in our
//     windows) and, while idle-away is on, the desktop's idle time
//     (UserIdleSource: input in any program). The check is a single-shot
//     timer run at login and then armed for when the limit could next be
//     reached (at least every 5 minutes, and within a minute after input
//     in our windows, where the settings change); while the presence is
//     away by idleness it looks once a second for the user coming back;
//   - runs the logout sequence;
//   - decides when the tray icon, the launcher badge and the attention
//     request change (preference keys 4, 20, 21). The tray icon, the
//     launcher, the unread-message manager and the status pop-up act
//     through StatusHooks, which their owners fill.
//
// Menus: createMenuBar() gives a window its own menu bar over the shared
// actions. The presence menu checks the own presence each time it opens
// (menuWillOpen). "Log In" follows isLoginButtonState; "Log Out" and the
// presence items follow isUserLogin.
//
// Threads: GUI thread only: actions, notifications, the event filter, the
// timer and the hot key's signal all arrive there.
#ifndef UI_MENU_MAIN_MENU_GENERAL_HANDLER_H_
#define UI_MENU_MAIN_MENU_GENERAL_HANDLER_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/platform/mac_keyboard_wrapper.h"

class AboutWindowController;
class GlobalHotKey;
class NetworkSettingWindowController;
class QAction;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QTimer;
class QWidget;
struct Notification;

class MainMenuGeneralHandler : public QObject {
  Q_OBJECT

 public:
  // What the tray icon, the launcher entry and the unread-message manager
  // do for the handler. The classes behind them fill these after
  // construction (setStatusHooks); an empty member does nothing, and
  // unreadCount answers 0 while empty.
  struct StatusHooks {
    // createAppActiveStatusIcon / removeAppActiveStatusIcon: show or drop
    // the tray icon (the handler then sends updateAppStatusIcon itself).
    std::function<void()> createStatusIcon;
    std::function<void()> removeStatusIcon;
    // updateStatusIconTitle: the tray icon's count (0: the plain icon) and
    // its tool tip (the own user id).
    std::function<void(int count, const QString& tool_tip)> setStatusIconCount;
    // updateDockBadgeLabel: the launcher badge ("" clears it).
    std::function<void(const QString& label)> setDockBadge;
    // updateDockTitleJump: the attention request.
    std::function<void()> requestDockAttention;
    // The unread-message manager: getUnreadCount and ignoreAllUnreadMsg.
    std::function<int()> unreadCount;
    std::function<void()> ignoreAllUnreadMsg;
    // activeStatusIconClicked: the status pop-up; onUpdateUnreadMsgToUI
    // closes it when shown.
    std::function<void()> showStatusPopup;
    std::function<void()> closeStatusPopup;
  };

  // The global hot key. By default the handler's own GlobalHotKey (its
  // failures log their own lines); tests record instead.
  struct HotKeyHooks {
    std::function<bool(const HotKeyCombo& combo)> registerHotKey;
    std::function<void()> unregisterHotKey;
  };

  // Presence states.
  static constexpr uint32_t kPresOffline = 0;
  static constexpr uint32_t kPresOnline = 1;
  static constexpr uint32_t kPresHidden = 2;
  static constexpr uint32_t kPresBusy = 257;
  static constexpr uint32_t kPresAway = 258;
  // The statistics item counted when the preferences open.
  static constexpr uint32_t kStatPreferenceItem = 34043;

  // Builds the menus, installs the event filter, starts the idle timer and
  // observes the notifications (the start sequence).
  explicit MainMenuGeneralHandler(QObject* parent = nullptr);
  ~MainMenuGeneralHandler() override;

  void setStatusHooks(StatusHooks hooks) { status_hooks_ = std::move(hooks); }
  const StatusHooks& statusHooks() const { return status_hooks_; }
  void setHotKeyHooks(HotKeyHooks hooks);

  // ---- Menus ----
  // A menu bar over the shared menus, put at the top of |window|'s layout
  // (owned by the window).
  QMenuBar* createMenuBar(QWidget* window);
  QMenu* applicationMenu() const { return application_menu_; }
  QMenu* loginStatusMenu() const { return login_status_menu_; }
  QMenu* helpMenu() const { return help_menu_; }
  QAction* aboutMenuItem() const { return about_menu_item_; }
  QAction* preferenceMenuItem() const { return preference_menu_item_; }
  QAction* networkSettingMenuItem() const { return network_setting_menu_item_; }
  QAction* openZemMenuItem() const { return open_zem_menu_item_; }
  QAction* loginMenuItem() const { return login_menu_item_; }
  QAction* logoutMenuItem() const { return logout_menu_item_; }
  QAction* quitMenuItem() const { return quit_menu_item_; }
  QAction* faqMenuItem() const { return faq_menu_item_; }
  QAction* feedbackMenuItem() const { return feedback_menu_item_; }
  // The presence items; their data() is the tag 1-4.
  QAction* onlineMenuItem() const { return online_menu_item_; }
  QAction* busyMenuItem() const { return busy_menu_item_; }
  QAction* leaveMenuItem() const { return leave_menu_item_; }
  QAction* hideMenuItem() const { return hide_menu_item_; }

  // ---- Menu actions ----
  void onAboutZemClicked();
  void onFAQClicked();
  void onFeedbackClicked();
  void onNetworkSettingClicked();
  void onPreferenceClicked();
  // Tag 1, 2, 3, 4: online, busy, away, hidden; only while logged in.
  void onUserStatusClicked(int tag);
  void onUserLogoutClicked();
  void onLoginClicked();
  // Sets the presence items' checks from the own presence (only for the
  // presence menu, only with the core and the presence service).
  void menuWillOpen(QMenu* menu);

  // Where the support and feedback pages are: the user defaults'
  // "support_site" (an http or https address) or the default site.
  static QUrl supportPageUrl();
  static QUrl feedbackPageUrl();
  static const char kDefaultSupportSite[];

  // ---- Logout ----
  // Marks every history row read (with the core and the history service).
  void setAllMessageAsReaded();
  // Asks the windows manager; on yes runs the logout steps.
  void logoutProcess();

  // ---- Hot key ----
  // The stored key (key 1; empty: "⇧⌘E", not written back).
  void registerHotKeys();
  // Logs a string that names no key ("keyCodeString is empty" ...) and
  // registers nothing; else registers it.
  void registerHotKeysByString(const QString& hot_key);
  void unregisterHotKey();
  // The in-app path: a key press with a modifier that matches the stored
  // key (an empty one is stored as "⇧⌘E" first) posts "open_zem". True
  // when it matched. Never while the focus widget takes presses as a new
  // hot key (kCapturesHotKeyProperty).
  bool handleOpenZemMainPanelByKeyEvent(const QKeyEvent& event);
  // The stored key as the menus show it ("Ctrl+Shift+E").
  QString hotKeyDisplayString() const;

  // ---- Idle away ----
  void onChangedLineStateByEvent();
  // The timer's check; gives the milliseconds until the next one is
  // wanted (the timer re-arms itself with it; a direct call does not).
  // The desktop's idle time is asked only when key 5 is on and a limit
  // can be read.
  int64_t onLoginState();
  // Runs the check now and arms the timer for the next one.
  void scheduleLoginStateCheck();
  // Key 5 (nullopt without the core object or the preference service).
  std::optional<bool> getIsShowLeaveByTime();
  // Key 6 in minutes (4 or less written back as 5); -1 without the core
  // object or the preference service.
  int getLeaveTime();
  // Activity seen (clicks, keys, wheel): monotonic ms; brings a check more
  // than a minute off to a minute from now.
  void noteUserActivity();
  // The single-shot idle timer (stopped by tests that run checks by hand).
  QTimer* loginStateTimer() const { return login_state_timer_; }

  // ---- Tray icon and launcher ----
  void initAppActiveStatusIcon();
  void createAppActiveStatusIcon();
  void removeAppActiveStatusIcon();
  void updateAppStatusIcon();
  void updateStatusIconTitle(int count);
  void updateDockBadgeLabel(int count);
  void updateDockTitleJump();
  void activeStatusIconClicked();

  // ---- State ----
  bool isUserLogin() const { return is_user_login_; }
  bool isLoginButtonState() const { return is_login_button_state_; }
  bool isOffline() const { return is_offline_; }
  bool leaveByNotOperator() const { return leave_by_not_operator_; }
  int64_t lastOperatorTime() const { return last_operator_time_; }
  GlobalHotKey* globalHotKey() const { return global_hot_key_; }
  NetworkSettingWindowController* networkSettingWndController() const;
  AboutWindowController* aboutWindowController() const;

 signals:
  // The Quit item: the application delegate quits.
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void initListenEvent();
  void destroyListenEvent();
  void initLoginStateTimer();
  void destroyLoginStateTimer();
  void updateMenuItems();
  void runLogoutSteps();

  void onUserLoginStatusChanged();
  void onUpdateUnreadMsgToUI();
  void onShowUnreadCountInDock();
  void onCheckLoginButtonState(const Notification& n);
  void onUserPresIsOffline(const Notification& n);
  void onChangeOpenZEMKeyShortCut(const Notification& n);

  void setIsUserLogin(bool login);
  void setIsLoginButtonState(bool state);

  StatusHooks status_hooks_;
  HotKeyHooks hot_key_hooks_;
  GlobalHotKey* global_hot_key_ = nullptr;  // child

  QMenu* application_menu_ = nullptr;
  QMenu* login_status_menu_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QAction* about_menu_item_ = nullptr;
  QAction* preference_menu_item_ = nullptr;
  QAction* network_setting_menu_item_ = nullptr;
  QAction* open_zem_menu_item_ = nullptr;
  QAction* login_menu_item_ = nullptr;
  QAction* logout_menu_item_ = nullptr;
  QAction* quit_menu_item_ = nullptr;
  QAction* faq_menu_item_ = nullptr;
  QAction* feedback_menu_item_ = nullptr;
  QAction* online_menu_item_ = nullptr;
  QAction* busy_menu_item_ = nullptr;
  QAction* leave_menu_item_ = nullptr;
  QAction* hide_menu_item_ = nullptr;

  QTimer* login_state_timer_ = nullptr;
  std::unique_ptr<NetworkSettingWindowController> network_setting_wnd_controller_;
  std::unique_ptr<AboutWindowController> about_window_controller_;

  bool is_user_login_ = false;
  bool is_login_button_state_ = true;
  bool is_offline_ = false;
  bool leave_by_not_operator_ = false;
  int64_t last_operator_time_ = 0;  // monotonic ms of the last activity
};

#endif  // UI_MENU_MAIN_MENU_GENERAL_HANDLER_H_
