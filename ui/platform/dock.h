// The desktop's dock (launcher) seam: the unread badge and the request for
// attention. The real dock sends the Unity launcher-entry signal
// ("com.canonical.Unity.LauncherEntry.Update" on the session bus, for
// "application://zem.desktop", {"count": int64, "count-visible": bool}),
// which GNOME's and KDE's docks and Plank show as a badge; attention is
// QApplication::alert on the window (the window manager's urgency hint).
// Without a session bus the badge is left alone and logged once. Tests
// install a recording fake (ui/testing/fakes.h).
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_DOCK_H_
#define UI_PLATFORM_DOCK_H_

#include <QDBusMessage>

#include <cstdint>

class QWidget;

class Dock {
 public:
  virtual ~Dock() = default;

  // Shows |count| on the launcher icon; 0 hides the badge.
  virtual void setBadgeCount(int64_t count) = 0;
  // Asks for the user's attention for |window| (null: the app's active or
  // first visible window).
  virtual void requestAttention(QWidget* window) = 0;

  static Dock& current();
  // Installs |dock| (not owned; null restores the desktop's).
  static void setCurrent(Dock* dock);

  // The launcher-entry signal for |count|.
  static QDBusMessage launcherEntryMessage(int64_t count);
  static constexpr char kAppUri[] = "application://zem.desktop";
};

#endif  // UI_PLATFORM_DOCK_H_
