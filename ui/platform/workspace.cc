#include "ui/platform/workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QUrl>

#include "base/util/log.h"

namespace {

const char kFileManagerService[] = "org.freedesktop.FileManager1";

// Whether a file manager runs on the bus or can be started by it.
bool HasFileManager(QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString service = QLatin1String(kFileManagerService);
  return bus.interface()->isServiceRegistered(service).value() ||
         bus.interface()->activatableServiceNames().value().contains(service);
}

class DesktopWorkspace : public Workspace {
 public:
  QIcon iconForFile(const QString& path, bool is_folder) override {
    QFileIconProvider provider;
    if (is_folder) return provider.icon(QFileIconProvider::Folder);
    // By the name alone: the file need not exist.
    return provider.icon(QFileInfo(path));
  }

  bool revealFile(const QString& path) override {
    // The freedesktop file-manager interface selects the item; without a
    // file manager on the bus, open the folder holding it instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kFileManagerService), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (HasFileManager(bus) && bus.send(call)) return true;
    ZLOG(qbase::kLogWarning, "no file manager on the session bus; opening the folder instead");
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) return true;
    ZLOG(qbase::kLogWarning, "nothing opened the folder either");
    return false;
  }

  void openFolder(const QString& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }

  bool openFile(const QString& path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }

  void openUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

Workspace* g_installed = nullptr;

}  // namespace

Workspace& Workspace::current() {
  static DesktopWorkspace desktop;
  return g_installed ? *g_installed : desktop;
}

void Workspace::setCurrent(Workspace* workspace) { g_installed = workspace; }
