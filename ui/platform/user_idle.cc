/*
 * Implements UserIdleSource over the X screensaver extension, queried through Qt's xcb connection
 * each time idleMs() is called. A missing connection, extension or root window, or a failed query,
 * gives nullopt. warned_ limits the log to one warning per source, whichever failure comes first.
 * current() returns a test-installed source or a static XScreenSaverIdle.
 */
#include "ui/platform/user_idle.h"

#include <QGuiApplication>

#include <stdlib.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "base/util/log.h"
#include "ui/platform/x11_connection.h"

namespace {

using zem_x11::QtConnection;
using zem_x11::RootWindow;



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
    // xcb allocates both the reply and the error, and the caller frees them with free(); freeing a
    // null error does nothing.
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
    // Copied out before the reply is freed.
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
