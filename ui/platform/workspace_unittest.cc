#include "ui/platform/workspace.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/testing/child_process.h"
#include "ui/testing/fakes.h"
#include "ui/testing/run_program.h"

namespace {

using std::chrono::seconds;

// Stands in for a desktop file manager on the bus; with |fail| it answers
// ShowItems with an error, as one that cannot show the item does.
class FakeFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;
  bool fail = false;

 public slots:
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) {
    shown << uris;
    if (fail) sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show it"));
  }
};

// A private session bus for the test, ended with it. It activates no
// service, so no file manager installed on the machine answers.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = zem_test::WriteSessionBusConfig(dir_.path(), false);
    auto r = zem_test::RunProgram(
        "dbus-daemon", {QString::fromStdString("--config-file=" + config), "--fork",
                        "--print-address=1", "--print-pid=1"});
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    if (r.exit_code != 0 || lines.size() < 2) return;
    address_ = QString::fromUtf8(lines[0].trimmed());
    pid_ = lines[1].trimmed().toInt();
  }
  ~PrivateBus() { Stop(); }
  // Ends the bus (the connections to it see it go).
  void Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    pid_ = 0;
  }
  const QString& address() const { return address_; }

 private:
  zem_test::TempDir dir_;
  QString address_;
  int pid_ = 0;
};

// The only xdg-open on PATH while it lives: a script that records its
// arguments and behaves as it is told; with no script, none at all.
class FakeXdgOpen {
 public:
  FakeXdgOpen() : path_(qgetenv("PATH")) { qputenv("PATH", QByteArray::fromStdString(dir_.path())); }
  ~FakeXdgOpen() {
    KillHanging();
    qputenv("PATH", path_);
  }
  // |body| after the line that records the arguments; nullopt: no xdg-open.
  void Set(const std::optional<std::string>& body) {
    QFile::remove(QString::fromStdString(dir_.File("xdg-open")));
    QFile::remove(QString::fromStdString(dir_.File("args")));
    QFile::remove(QString::fromStdString(dir_.File("pid")));
    if (!body) return;
    dir_.Write("xdg-open", "#!/bin/sh\necho \"$@\" > '" + dir_.File("args") + "'\n" + *body + "\n");
    chmod(dir_.File("xdg-open").c_str(), 0700);
  }
  // An xdg-open that runs on until it is killed (KillHanging).
  void SetHanging() {
    Set("echo $$ > '" + dir_.File("pid") + "'\nexec /bin/sleep 600");
  }
  // What the last run got ("" before it wrote it).
  std::string Args() const { return Read("args"); }
  // The last run's process number (0 before it wrote it).
  int Pid() const { return atoi(Read("pid").c_str()); }
  // Ends a run still going (one told to hang).
  void KillHanging() {
    if (Pid() > 0) kill(Pid(), SIGKILL);
    QFile::remove(QString::fromStdString(dir_.File("pid")));
  }

 private:
  std::string Read(const std::string& name) const {
    QFile file(QString::fromStdString(dir_.File(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toStdString() : std::string();
  }
  zem_test::TempDir dir_;
  QByteArray path_;
};

// The desktop workspace on a bus of its own: the file manager there shows
// the file; when there is none, or it answers with an error, xdg-open
// opens the folder, and its exit status decides whether the file was
// shown. An xdg-open still running when the time-out passes counts as
// shown, once.
TEST(WorkspaceTest, RevealAndOpenFolderAnswerWhetherTheDesktopShowedIt) {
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
  const QString folder = QFileInfo(file).absolutePath();
  FakeXdgOpen opener;
  zem_test::FakeClock clock(QDateTime::currentDateTime());
  enum Manager { kNoManager, kShows, kFails };
  const struct {
    const char* what;
    bool reveal;  // else openFolder on the folder
    Manager manager;
    std::optional<std::string> xdg_open;
    bool shown;
    const char* opened;  // what xdg-open got: "" not run, "folder"
  } cases[] = {
      {"the file manager shows it", true, kShows, std::nullopt, true, ""},
      {"the file manager fails, xdg-open opens the folder", true, kFails, "exit 0", true, "folder"},
      {"no file manager, xdg-open opens the folder", true, kNoManager, "exit 0", true, "folder"},
      {"no file manager, xdg-open fails", true, kNoManager, "exit 4", false, "folder"},
      {"no file manager, xdg-open crashes", true, kNoManager, "kill -SEGV $$", false, "folder"},
      {"no file manager, no xdg-open", true, kNoManager, std::nullopt, false, ""},
      {"a folder xdg-open opens", false, kShows, "exit 0", true, "folder"},
      {"a folder xdg-open cannot open", false, kShows, "exit 3", false, "folder"},
      {"a folder and no xdg-open", false, kShows, std::nullopt, false, ""},
  };
  auto serve = [&](Manager kind) {
    manager.fail = kind == kFails;
    manager.shown.clear();
    if (kind == kNoManager) {
      manager_bus.unregisterService("org.freedesktop.FileManager1");
    } else {
      manager_bus.registerService("org.freedesktop.FileManager1");
    }
    return zem_test::WaitUntil(
        [&] {
          return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                     "org.freedesktop.FileManager1") == (kind != kNoManager);
        },
        seconds(30));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(serve(c.manager));
    opener.Set(c.xdg_open);
    std::vector<bool> answers;
    auto record = [&answers](bool shown) { answers.push_back(shown); };
    if (c.reveal) {
      Workspace::current().revealFile(file, record);
    } else {
      Workspace::current().openFolder(folder, record);
    }
    EXPECT_TRUE(zem_test::WaitUntil([&] { return !answers.empty(); }, seconds(30)));
    EXPECT_EQ(std::vector<bool>{c.shown}, answers);
    EXPECT_EQ(c.manager == kNoManager || !c.reveal ? QStringList()
                                                   : QStringList{QUrl::fromLocalFile(file).toString()},
              manager.shown);
    EXPECT_EQ(*c.opened ? folder.toStdString() : std::string(), opener.Args());
  }

  // xdg-open still running (a file manager in the foreground) counts as
  // shown once the time-out passes; its end later changes nothing.
  ASSERT_TRUE(serve(kNoManager));
  opener.SetHanging();
  std::vector<bool> answers;
  Workspace::current().revealFile(file, [&answers](bool shown) { answers.push_back(shown); });
  ASSERT_TRUE(zem_test::WaitUntil([&] { return opener.Pid() > 0; }, seconds(30)));
  clock.Advance(Workspace::kOpenerAnswerMs - 1);
  EXPECT_TRUE(answers.empty());
  clock.Advance(1);
  EXPECT_EQ(std::vector<bool>{true}, answers);
  const int pid = opener.Pid();
  opener.KillHanging();
  // Gone once the workspace has taken its end (a zombie until then).
  EXPECT_TRUE(zem_test::WaitUntil([&] { return kill(pid, 0) != 0; }, seconds(30)));
  EXPECT_EQ(std::vector<bool>{true}, answers);

  manager_bus.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("file-manager");

  // No session bus (it went): xdg-open opens the folder holding the file,
  // never the file itself.
  bus.Stop();
  ASSERT_TRUE(
      zem_test::WaitUntil([] { return !QDBusConnection::sessionBus().isConnected(); }, seconds(30)));
  for (const auto& [xdg_open, shown] : {std::pair<std::string, bool>{"exit 0", true}, {"exit 4", false}}) {
    SCOPED_TRACE(xdg_open);
    opener.Set(xdg_open);
    answers.clear();
    Workspace::current().revealFile(file, [&answers](bool was) { answers.push_back(was); });
    EXPECT_TRUE(zem_test::WaitUntil([&] { return !answers.empty(); }, seconds(30)));
    EXPECT_EQ(std::vector<bool>{shown}, answers);
    EXPECT_EQ(folder.toStdString(), opener.Args());
  }
}

}  // namespace

#include "workspace_unittest.moc"
