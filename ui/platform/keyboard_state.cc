/*
 * Reports whether Caps Lock is locked by asking the X server's XKB extension over Qt's connection.
 * A test override, when set, answers instead and skips the server query. A missing connection, an
 * unsupported extension or a failed state query all answer false.
 */
#include "ui/platform/keyboard_state.h"

#include <QGuiApplication>

#include <stdlib.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include "ui/platform/x11_connection.h"

namespace keyboard_state {

namespace {

using zem_x11::QtConnection;

// While this holds a value, capsLockOn() returns it and never touches the X connection.
std::optional<bool> g_caps_for_testing;


// Whether the extension answered our version, asked once per connection.
bool XkbReady(xcb_connection_t* connection) {
  // Caches the answer for the last connection only. A new connection asks again, and a failed
  // query stays cached as false.
  static xcb_connection_t* asked = nullptr;
  static bool ready = false;
  if (asked == connection) return ready;
  asked = connection;
  xcb_xkb_use_extension_reply_t* reply = xcb_xkb_use_extension_reply(
      connection,
      xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
      nullptr);
  ready = reply && reply->supported;
  free(reply);
  return ready;
}

}  // namespace

bool capsLockOn() {
  if (g_caps_for_testing) return *g_caps_for_testing;
  xcb_connection_t* connection = QtConnection();
  if (!connection || !XkbReady(connection)) return false;
  xcb_xkb_get_state_reply_t* state = xcb_xkb_get_state_reply(
      connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  if (!state) return false;
  // Only the locked bit counts, so a Caps key that is held but not locked reads as off.
  const bool on = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
  free(state);
  return on;
}

void setCapsLockForTesting(std::optional<bool> on) { g_caps_for_testing = on; }

}  // namespace keyboard_state
