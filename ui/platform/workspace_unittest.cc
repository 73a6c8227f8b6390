#include "ui/platform/workspace.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QUrl>

#include <signal.h>

#include "biz/core/testing/test_util.h"
#include "ui/testing/run_program.h"

namespace {

// Stands in for a desktop file manager on the bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// A private session bus for the test, ended with it.
class PrivateBus {
 public:
  PrivateBus() {
    auto r = zem_test::RunProgram(
        "dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    if (r.exit_code != 0 || lines.size() < 2) return;
    address_ = QString::fromUtf8(lines[0].trimmed());
    pid_ = lines[1].trimmed().toInt();
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const QString& address() const { return address_; }

 private:
  QString address_;
  int pid_ = 0;
};

TEST(WorkspaceTest, RevealAsksTheFileManagerToShowTheItem) {
#if defined(__SANITIZE_THREAD__)
  // Qt's D-Bus thread hands messages and posted events over through Qt's
  // own locks, which ThreadSanitizer cannot see; nothing of ours is
  // threaded here, so the plain build's run is the one that counts.
  GTEST_SKIP() << "Qt's D-Bus thread is invisible to ThreadSanitizer";
#endif
  PrivateBus bus;
  if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
  // The desktop workspace talks to the session bus, which Qt connects on
  // first use; nothing in this test binary has used it before.
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  QDBusConnection manager_bus = QDBusConnection::connectToBus(bus.address(), "file-manager");
  ASSERT_TRUE(manager_bus.isConnected());
  FakeFileManager manager;
  ASSERT_TRUE(manager_bus.registerObject("/org/freedesktop/FileManager1", &manager,
                                         QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(manager_bus.registerService("org.freedesktop.FileManager1"));
  if (!QDBusConnection::sessionBus().interface() ||
      !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1")) {
    QDBusConnection::disconnectFromBus("file-manager");
    GTEST_SKIP() << "the session bus was connected elsewhere before this test";
  }

  zem_test::TempDir dir;
  const QString file = QString::fromStdString(dir.Write("report.pdf", "x"));
  Workspace::current().revealFile(file);
  QElapsedTimer timer;
  timer.start();
  while (manager.shown.isEmpty() && timer.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(QStringList{QUrl::fromLocalFile(file).toString()}, manager.shown);
  manager_bus.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("file-manager");
}

}  // namespace

#include "workspace_unittest.moc"
