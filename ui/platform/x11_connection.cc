/*
 * Finds Qt's X11 connection through the running QGuiApplication, and picks the root window of the
 * screen that $DISPLAY names, or else the first screen's.
 */
#include "ui/platform/x11_connection.h"

#include <QGuiApplication>

#include <stdlib.h>

namespace zem_x11 {

xcb_connection_t* QtConnection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* connection) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  // A null name makes xcb_parse_display read $DISPLAY; its host string is freed, and on failure
  // the screen is 0.
  if (xcb_parse_display(nullptr, &host, &display, &screen))
    free(host);
  else
    screen = 0;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  xcb_window_t first = it.data ? it.data->root : XCB_NONE;
  // A screen number past the last screen falls back to the first root, or XCB_NONE when there is
  // no screen.
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen) return it.data->root;
  }
  return first;
}

}  // namespace zem_x11
