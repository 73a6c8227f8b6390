// What the login window and the main window's connection watch ask of the
// core, behind one seam so window tests can script it (ui/testing/fakes.h
// has FakeLoginCore). The real one creates and destroys the core object,
// registers the services, logs in again after a lost link, and hands the
// core's results to the GUI thread: "vela_notification_login_result" (a
// relogin's under "vela_notification_relogin_result"),
// "vela_notification_get_update", and, once the connection observers are
// registered, "vela_notification_kickout" {"kickout_reason"} and
// "vela_notification_net_changed" {"net_changed"}.
//
// Threads: every method on the GUI thread. The results are posted from the
// core thread through PerformOnMainThread and arrive on the GUI thread.
#ifndef UI_BRIDGE_LOGIN_CORE_H_
#define UI_BRIDGE_LOGIN_CORE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>

class IAsynCallbackParam;

struct LoginProxy {
  int64_t type = 0;  // 0 none, 3 SOCKS5, 4 HTTP
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string password;
};

// Where the servers are, from the command line; empty: the built-in names.
struct LoginServers {
  std::string lbs_host;
  int lbs_port = 0;
  std::string update_host;  // may carry ":port"
  // The file service: each one set replaces the service's own setting.
  std::string dfs_host;
  int dfs_port = 0;
  std::string dfs_download_host;  // may carry ":port"
};

class LoginCore {
 public:
  virtual ~LoginCore() = default;

  // Creates the core object when absent, sets the user and proxy, registers
  // the pre-login services and points the location service at
  // |config_path|; with the auth and update services present, starts the
  // update check and returns true. False: nothing started. While an earlier
  // core object is still being released it returns true at once and begins
  // on the GUI thread once that one is gone (a failure then comes as login
  // step 10 with code 415), unless destroyCore is called in between.
  virtual bool beginLogin(const std::string& user, const std::optional<LoginProxy>& proxy,
                          const std::string& config_path) = 0;
  // AuthService::Login; false without the auth service.
  virtual bool login(const std::string& uid, const std::string& md5_password, bool hidden) = 0;
  // After step 9: loads the user's data folder, marks the core logged in,
  // registers the services a logged-in user needs, points the file service
  // at the servers given to setServers, loads the emoticon and
  // portrait catalogues, starts the peer-to-peer engine, asks for the
  // enterprise information of the account's domain and takes the company
  // notices (each step when its service exists).
  virtual void finishLogin(const std::string& data_dir) = 0;
  // Destroys the core object on a thread of its own, so the GUI thread never
  // waits for a look-up or request in flight; a login begun meanwhile waits
  // for it off the GUI thread. Also drops a login still waiting to begin.
  virtual void destroyCore() = 0;

  // AuthService::ReLogin: logs in again with the user and credential the
  // core object holds, presence hidden or not; the steps come under
  // "vela_notification_relogin_result". False without the auth service.
  virtual bool relogin(bool hidden) = 0;
  // IVela::SetLoggedIn; nothing without the core object.
  virtual void setLoggedIn(bool logged_in) = 0;
  // Every known presence to offline (IPresService::SetAllPresOffline);
  // false without the presence service.
  virtual bool setAllPresOffline() = 0;
  // The link service's state (0 up, else why it is down); 0 without the
  // core object or the link service.
  virtual uint32_t linkState() = 0;
  // LinkService::SetLinkState (the "link" row's observers hear it); nothing
  // without the link service.
  virtual void setLinkState(uint32_t state) = 0;
  // IEnterpriseService::GetEnterpriseInfo for the domain of the account
  // (after its "@"); nothing without the service or a domain.
  virtual void requestEnterpriseInfo() = 0;
  // Registers OnAuthKickout on every row of "auth" and OnNetChanged on every
  // row of "link" under |owner| (they end with the core object); false
  // without the core object.
  virtual bool addConnectionObservers(void* owner) = 0;

  // The core object's own MD5 of the UTF-8 password, lower-case hex.
  static std::string HashPassword(const std::string& utf8_password);

  static LoginCore& current();
  static void setCurrent(LoginCore* core);  // not owned; null: the real one
  static void setServers(const LoginServers& servers);
  // Waits for every core object still being released and every login
  // waiting to begin (at quit, after destroyCore).
  static void waitForReleasedCores();
};

// The hand-over to the GUI thread (any thread): a relogin's result goes
// only under "vela_notification_relogin_result".
void PostLoginResult(int32_t step, int32_t code, bool relogin);
void PostUpdateResult(int32_t result, bool need_update, const std::string& url,
                      const std::string& version);
void PostAuthKickout(int32_t reason);
void PostNetChanged(uint32_t link_state);

// The core-thread callbacks.
void OnLoginResult(IAsynCallbackParam* param);
void UpdateResultCallback(IAsynCallbackParam* param);
// Document-store observers (the DocChangeCallback shape), on the core
// thread. OnAuthKickout logs "kicked by others in callback" and posts the
// changed "auth" row's kick-out reason (field 0x20002); OnNetChanged posts
// the link state (0 without the link service), whatever "link" row changed.
void OnAuthKickout(const std::string& dataset, const std::string& key,
                   const std::set<uint32_t>& tags, int32_t kind);
void OnNetChanged(const std::string& dataset, const std::string& key,
                  const std::set<uint32_t>& tags, int32_t kind);

#endif  // UI_BRIDGE_LOGIN_CORE_H_
