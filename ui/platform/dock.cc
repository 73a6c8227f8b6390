/*
 * Implements the desktop dock: setBadgeCount() sends the launcher-entry signal built by
 * launcherEntryMessage() on the session bus, and requestAttention() calls QApplication::alert on a
 * chosen window. Dock::current() returns the installed dock, or a process-wide DesktopDock when
 * none is installed.
 */
#include "ui/platform/dock.h"

#include <QApplication>
#include <QDBusConnection>
#include <QVariantMap>
#include <QWidget>

#include "base/util/log.h"

namespace {

// The object path the signal comes from: one per application, any name
// made of path characters; the launcher matches on the app URI.
constexpr char kLauncherEntryPath[] = "/com/canonical/unity/launcherentry/zem";
constexpr char kLauncherEntryInterface[] = "com.canonical.Unity.LauncherEntry";

class DesktopDock : public Dock {
 public:
  void setBadgeCount(int64_t count) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // An absent bus or a failed send is warned about only once per DesktopDock; later failures are
    // silent.
    if (!bus.isConnected() || !bus.send(launcherEntryMessage(count))) {
      if (!warned_) {
        ZLOG(qbase::kLogWarning, "no session bus: the launcher badge is not shown");
        warned_ = true;
      }
    }
  }

  void requestAttention(QWidget* window) override {
    // Falls back from the given window to the active one, then to the first visible top-level
    // widget; when there is none, nothing is alerted.
    if (!window) window = QApplication::activeWindow();
    if (!window) {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isWindow()) {
          window = top;
          break;
        }
      }
    }
    if (window) QApplication::alert(window, 0);
  }

 private:
  bool warned_ = false;
};

Dock* g_installed = nullptr;

}  // namespace

QDBusMessage Dock::launcherEntryMessage(int64_t count) {
  QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kLauncherEntryPath),
                                                    QString::fromLatin1(kLauncherEntryInterface),
                                                    QStringLiteral("Update"));
  QVariantMap properties;
  // Counts at or below 0 send 0 with count-visible false: -3 gives {0, false}, and 7 gives {7,
  // true}.
  properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count > 0 ? count : 0));
  properties.insert(QStringLiteral("count-visible"), count > 0);
  // The signal's arguments are the app URI followed by the property map.
  message << QString::fromLatin1(kAppUri) << properties;
  return message;
}

Dock& Dock::current() {
  static DesktopDock desktop;
  return g_installed ? *g_installed : desktop;
}

void Dock::setCurrent(Dock* dock) { g_installed = dock; }
