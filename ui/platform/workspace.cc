#include "ui/platform/workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QUrl>

#include "base/util/log.h"

namespace {

class DesktopWorkspace : public Workspace {
 public:
  QIcon iconForFile(const QString& path, bool is_folder) override {
    QFileIconProvider provider;
    if (is_folder) return provider.icon(QFileIconProvider::Folder);
    // By the name alone: the file need not exist.
    return provider.icon(QFileInfo(path));
  }

  void revealFile(const QString& path) override {
    // The freedesktop file-manager interface selects the item; without a
    // file manager on the bus, open the folder holding it instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.send(call)) return;
    ZLOG(qbase::kLogWarning, "no file manager on the session bus; opening the folder instead");
    openFolder(QFileInfo(path).absolutePath());
  }

  void openFolder(const QString& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
};

Workspace* g_installed = nullptr;

}  // namespace

Workspace& Workspace::current() {
  static DesktopWorkspace desktop;
  return g_installed ? *g_installed : desktop;
}

void Workspace::setCurrent(Workspace* workspace) { g_installed = workspace; }
