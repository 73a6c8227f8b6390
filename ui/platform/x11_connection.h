// Qt's own connection to the X server, for the few things Qt does not
// offer (key grabs, the keyboard's lock state, the server's idle time).
//
// Threads: GUI thread only (the connection is Qt's).
#ifndef UI_PLATFORM_X11_CONNECTION_H_
#define UI_PLATFORM_X11_CONNECTION_H_

#include <xcb/xcb.h>

namespace zem_x11 {

// Null when the app does not run on X11 (or has no QGuiApplication).
xcb_connection_t* QtConnection();

// The root window of the screen $DISPLAY names (Qt's default screen); the
// first screen's when the name gives none.
xcb_window_t RootWindow(xcb_connection_t* connection);

}  // namespace zem_x11

#endif  // UI_PLATFORM_X11_CONNECTION_H_
