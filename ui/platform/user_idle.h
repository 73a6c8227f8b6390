// How long the user has left the whole desktop alone (no key, button or
// pointer move in any program), behind one seam so tests can say it
// (zem_test::FakeUserIdle in ui/testing/fakes.h).
//
// The real source asks the X server's screensaver extension over Qt's own
// xcb connection: one small round trip, made only when asked (nothing runs
// in between). Where there is no X server (Wayland, the offscreen platform)
// or no such extension, it answers nullopt and callers fall back to the
// input they see in their own windows.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_USER_IDLE_H_
#define UI_PLATFORM_USER_IDLE_H_

#include <cstdint>
#include <optional>

class UserIdleSource {
 public:
  virtual ~UserIdleSource() = default;

  // Milliseconds since the user's last input anywhere on the desktop;
  // nullopt when this desktop cannot tell.
  virtual std::optional<int64_t> idleMs() = 0;

  // The source in use: the X server's unless a test installed another.
  static UserIdleSource& current();
  // Installs |source| (not owned; null restores the X server's).
  static void setCurrent(UserIdleSource* source);
};

#endif  // UI_PLATFORM_USER_IDLE_H_
