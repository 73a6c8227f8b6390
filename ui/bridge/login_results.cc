// The login, update, kick-out and link results' way to the GUI thread (apart from
// login_core.cc, whose core headers use the notifier classes' names for
// their callback types).
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"

// Any thread may call this. It queues the notifier on MainThreadHop, which runs it on the GUI
// thread, or drops it with a warning when no application exists. A relogin picks
// notifyReloginResult, so its steps never reach the login window's listener.
void PostLoginResult(int32_t step, int32_t code, bool relogin) {
  PerformOnMainThread(
      relogin ? &LoginCallback::notifyReloginResult : &LoginCallback::notifyLoginResult,
      UserInfoBuilder().Int(zem_notify::login_step, step).Int(zem_notify::login_result, code).Take());
}

// All four values travel in one user-info map, so the front end sees the code, the flag, the url
// and the version together.
void PostUpdateResult(int32_t result, bool need_update, const std::string& url,
                      const std::string& version) {
  PerformOnMainThread(&UpdateCallback::notifyUpdateResult,
                      UserInfoBuilder()
                          .Int(zem_notify::update_code, result)
                          .Bool(zem_notify::update_need_update, need_update)
                          .Text(zem_notify::update_url, url)
                          .Text(zem_notify::update_version, version)
                          .Take());
}

void PostAuthKickout(int32_t reason) {
  PerformOnMainThread(&LoginCallback::notifyAuthKickout,
                      UserInfoBuilder().Int(zem_notify::kickout_reason, reason).Take());
}

void PostNetChanged(uint32_t link_state) {
  // The state is cast to int32_t for the map; 0 means the link is up.
  PerformOnMainThread(
      &LoginCallback::notifyNetChanged,
      UserInfoBuilder().Int(zem_notify::net_changed, static_cast<int32_t>(link_state)).Take());
}
