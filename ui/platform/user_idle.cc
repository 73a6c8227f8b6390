#include "ui/platform/user_idle.h"

#include <QGuiApplication>

#include <stdlib.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "base/util/log.h"

namespace {

// Qt's own connection to the X server; null when the app does not run on
// X11.
xcb_connection_t* QtConnection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The root window of the screen $DISPLAY names.
xcb_window_t RootWindow(xcb_connection_t* connection) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen))
    free(host);
  else
    screen = 0;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  xcb_window_t first = it.data ? it.data->root : XCB_NONE;
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen) return it.data->root;
  }
  return first;
}

class XScreenSaverIdle : public UserIdleSource {
 public:
  std::optional<int64_t> idleMs() override {
    xcb_connection_t* connection = QtConnection();
    if (!connection) return std::nullopt;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present) {
      if (!warned_) ZLOG(qbase::kLogWarning, "X server has no screensaver extension");
      warned_ = true;
      return std::nullopt;
    }
    const xcb_window_t root = RootWindow(connection);
    if (root == XCB_NONE) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(
        connection, xcb_screensaver_query_info(connection, root), &error);
    if (!reply) {
      if (error && !warned_) {
        ZLOG(qbase::kLogWarning, "screensaver query failed (X error %d)",
             static_cast<int>(error->error_code));
        warned_ = true;
      }
      free(error);
      return std::nullopt;
    }
    const int64_t idle = reply->ms_since_user_input;
    free(reply);
    return idle;
  }

 private:
  bool warned_ = false;
};

UserIdleSource* g_installed = nullptr;

}  // namespace

UserIdleSource& UserIdleSource::current() {
  static XScreenSaverIdle x_server;
  return g_installed ? *g_installed : x_server;
}

void UserIdleSource::setCurrent(UserIdleSource* source) { g_installed = source; }
