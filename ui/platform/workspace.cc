#include "ui/platform/workspace.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>
#include <utility>

#include "base/util/log.h"
#include "ui/platform/clock.h"

namespace {

const char kFileManagerService[] = "org.freedesktop.FileManager1";

// |done| once: the first answer wins (xdg-open may end after its time-out).
Workspace::ShownCallback Once(Workspace::ShownCallback done) {
  auto pending = std::make_shared<Workspace::ShownCallback>(std::move(done));
  return [pending](bool shown) {
    Workspace::ShownCallback call = std::exchange(*pending, nullptr);
    if (call) call(shown);
  };
}

// Opens the folder |path| with xdg-open and tells |done| whether it did.
void OpenWithXdgOpen(const QString& path, Workspace::ShownCallback done) {
  const Workspace::ShownCallback answer = Once(std::move(done));
  // Lives until xdg-open ends, also past the time-out: a file manager it
  // runs in the foreground stays open.
  auto* opener = new QProcess;
  opener->setProgram(QStringLiteral("xdg-open"));
  // An absolute path: never taken for an option.
  opener->setArguments({QFileInfo(path).absoluteFilePath()});
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(opener, &QProcess::errorOccurred, opener,
                   [opener, answer](QProcess::ProcessError error) {
                     // A crash or a failed wait comes with finished().
                     if (error != QProcess::FailedToStart) return;
                     ZLOG(qbase::kLogWarning, "xdg-open could not be started: %s",
                          opener->errorString().toUtf8().constData());
                     answer(false);
                     opener->deleteLater();
                   });
  QObject::connect(opener, &QProcess::finished, opener,
                   [opener, answer](int code, QProcess::ExitStatus status) {
                     const bool shown = status == QProcess::NormalExit && code == 0;
                     if (!shown) {
                       ZLOG(qbase::kLogWarning, "xdg-open did not open the folder (%s %d)",
                            status == QProcess::NormalExit ? "status" : "crashed, signal", code);
                     }
                     answer(shown);
                     opener->deleteLater();
                   });
  Clock::current().singleShot(Workspace::kOpenerAnswerMs, opener, [answer] { answer(true); });
  opener->start();
}

class DesktopWorkspace : public Workspace {
 public:
  QIcon iconForFile(const QString& path, bool is_folder) override {
    QFileIconProvider provider;
    if (is_folder) return provider.icon(QFileIconProvider::Folder);
    // By the name alone: the file need not exist.
    return provider.icon(QFileInfo(path));
  }

  void revealFile(const QString& path, ShownCallback done) override {
    const QString folder = QFileInfo(path).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      ZLOG(qbase::kLogWarning, "no session bus for the file manager; opening the folder instead");
      OpenWithXdgOpen(folder, std::move(done));
      return;
    }
    // The freedesktop file-manager interface selects the item. No file
    // manager on the bus (none running, none the bus can start) is an
    // error reply, as is one that could not show it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kFileManagerService), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, done = std::move(done)](QDBusPendingCallWatcher*) {
                       watcher->deleteLater();
                       if (!watcher->isError()) {
                         if (done) done(true);
                         return;
                       }
                       ZLOG(qbase::kLogWarning,
                            "the file manager did not show the file (%s); opening the folder instead",
                            watcher->error().name().toUtf8().constData());
                       OpenWithXdgOpen(folder, done);
                     });
  }

  void openFolder(const QString& path, ShownCallback done) override {
    OpenWithXdgOpen(path, std::move(done));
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
