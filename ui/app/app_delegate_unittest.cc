/*
 * Exercises AppDelegate's start and quit paths with fakes for the login core, the secret store and
 * the prompts. It also covers the pieces used around it: SingleInstance's socket handshake,
 * StartWarmUp, the command-line parser, and the built program run as a child process. Quit tests
 * connect TerminationSignals to terminateOnSignal and register a transfer window whose logout
 * prompt forces a question, so each route is first refused and then accepted. Results are observed
 * through a QSignalSpy on terminated(), the fake core's recorded calls, the users_info file, and
 * the log files read back from disk.
 */
#include "ui/app/app_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QStyle>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "biz/core/testing/test_util.h"
#include "ui/app/command_line.h"
#include "ui/app/single_instance.h"
#include "ui/app/start_warm_up.h"
#include "ui/app/termination_signals.h"
#include "ui/app/windows_controller.h"
#include "ui/mainwindow/right_view_controller.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/login/login_info_manager.h"
#include "ui/login/login_window_controller.h"
#include "ui/login/update_window_controller.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/testing/child_process.h"
#include "ui/testing/fakes.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/windows_manager.h"

namespace {

using zem_test::ChildProcess;
using zem_test::FakeLoginCore;
using zem_test::FakeSecretStore;
using zem_test::ScriptedPrompts;
using zem_test::TempDir;
using zem_test::WaitUntil;
using std::chrono::seconds;

// The last line the quit path logs; tests check that the logs end with it plus a newline.
constexpr char kQuitBanner[] = "-----------BrimsolZEM quit-----------";

// Everything the logs under |folder| say.
QByteArray ReadLogs(const QString& folder) {
  // Concatenates every *.log file in the folder, in the order QDir lists them; a file that cannot
  // be opened adds nothing.
  QByteArray all;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files))
    all += [&] {
      QFile f(folder + QLatin1Char('/') + name);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
  return all;
}

// The reopen notifications posted while it lives.
class PostedNames {
 public:
  // Observes every name (the filter is an empty string), with context_ passed as the observer's
  // context, and keeps only the two reopen names in posting order.
  PostedNames() {
    NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr,
        [this](const Notification& n) {
          if (n.name == QLatin1String(zem_notify::open_zem) ||
              n.name == QLatin1String(zem_notify::vela_notificaiton_read_message_by_open_zem))
            names << n.name;
        },
        &context_);
  }
  QStringList names;

 private:
  QObject context_;
};

// Registered as the file-transfer window, it always asks before logout, so zemShouldLogout cannot
// answer at once and the quit waits for a question.
class TransferWindow : public QWidget, public LogoutPromptSource {
 public:
  void zemNeedPromptWhenLogout(bool* need_prompt, QString* message) override {
    *need_prompt = true;
    *message = QStringLiteral("files are still being sent");
  }
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // Each delegate registers windows with the shared WindowsManager; releasing it here keeps one
  // test's registrations out of the next.
  void TearDown() override { WindowsManager::releaseManager(); }

  FakeLoginCore core_;
  FakeSecretStore keyring_;
  ScriptedPrompts prompts_;
};

// Every road to quitting (Ctrl+Q, closing the last window, SIGINT, the
// update sheet) ends in one terminate: held back while transfers ask, then
// the windows go, the core is released, "users_info" is written and the
// quit banner is logged.
TEST_F(AppDelegateTest, QuitRoads) {
  // |ask| requests a quit by one route; it runs twice per case, first with Cancel and then with OK
  // scripted.
  struct Case {
    const char* name;
    std::function<void(AppDelegate&, LoginWindowController*)> ask;
  };
  // Installed once for the whole loop; each delegate connects its own terminateOnSignal, so
  // raise(SIGINT) reaches the current one.
  TerminationSignals signals_to_quit;
  ASSERT_TRUE(signals_to_quit.installed());
  const std::vector<Case> cases = {
      {"ctrl+q",
       [](AppDelegate&, LoginWindowController* w) {
         w->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(w));
         QTest::keyClick(w->usernameTextField(), Qt::Key_Q, Qt::ControlModifier);
       }},
      {"last window closed", [](AppDelegate&, LoginWindowController* w) { w->close(); }},
      {"SIGINT", [](AppDelegate&, LoginWindowController*) { raise(SIGINT); }},
      {"update sheet", [](AppDelegate&, LoginWindowController* w) { emit w->terminateRequested(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so its existence afterwards shows that the quit path saved it.
    const QString users_file =
        QStringLiteral("%1/users_info").arg(MacOSUtil::getAppDocumentPath());
    QFile::remove(users_file);
    core_.calls.clear();
    // The prompt fake keeps its history across cases, so questions are counted relative to this
    // mark.
    const qsizetype asked = prompts_.questions().size();
    AppDelegate delegate;
    QObject::connect(&signals_to_quit, &TerminationSignals::terminationRequested, &delegate,
                     &AppDelegate::terminateOnSignal);
    QSignalSpy terminated(&delegate, &AppDelegate::terminated);
    delegate.applicationDidFinishLaunching();
    LoginWindowController* login = delegate.windowsController()->loginWindowController();
    ASSERT_NE(nullptr, login);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login));

    // A transfer window that asks first: "Cancel" keeps everything.
    TransferWindow transfers;
    WindowsManager::sharedManager()->registerWithWindowConteroller(&transfers,
                                                                   kWindowIdFileTransfer);
    // Scripted answer for the next question: Cancel.
    prompts_.Answer(false);
    c.ask(delegate, login);
    // The request became exactly one question; waiting covers routes that arrive queued, such as
    // the signal and the menu's quit.
    ASSERT_TRUE(WaitUntil([&] { return prompts_.questions().size() == asked + 1; }, seconds(30)));
    // Drains queued work, so a quit that was wrongly accepted would already have emitted
    // terminated.
    QCoreApplication::processEvents();
    EXPECT_TRUE(terminated.isEmpty());
    EXPECT_EQ(login, delegate.windowsController()->loginWindowController());
    EXPECT_TRUE(login->isVisible());

    // Asked again, "OK" quits.
    prompts_.Answer(true);
    // For the close route, this shows the refused close left the window up, so the same action can
    // be taken again.
    ASSERT_TRUE(login->isVisible());  // a refused close left it open
    c.ask(delegate, login);
    ASSERT_TRUE(WaitUntil([&] { return !terminated.isEmpty(); }, seconds(30)));
    EXPECT_EQ(1, terminated.size());
    EXPECT_EQ(nullptr, delegate.windowsController());
    // The fake core records destroyCore as "destroy"; nothing else reached it during the quit.
    EXPECT_EQ(QStringList{"destroy"}, core_.calls);
    EXPECT_TRUE(QFile::exists(users_file));
    EXPECT_TRUE(ReadLogs(MacOSUtil::getLogPath()).endsWith(QByteArray(kQuitBanner) + "\n"));

    // Nothing quits twice.
    delegate.terminate();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, terminated.size());
    EXPECT_EQ(asked + 2, prompts_.questions().size());
  }
}

// Questions stay open until the test answers them.
class HeldPrompts : public ScriptedPrompts {
 public:
  // Keeps the callback instead of answering, so the question stays open while SIGTERM arrives.
  void askOkCancel(QWidget*, const QString& message, std::function<void(bool)> done) override {
    asked << message;
    open.push_back(std::move(done));
  }
  QStringList asked;
  std::vector<std::function<void(bool)>> open;
};

// SIGTERM (a logout or a shutdown) quits at once without the transfers'
// question, also when the question is already showing; its late answer
// changes nothing.
TEST_F(AppDelegateTest, SigtermQuitsWithoutAsking) {
  TerminationSignals signals_to_quit;
  ASSERT_TRUE(signals_to_quit.installed());
  HeldPrompts prompts;
  // Runs once with no question pending and once with the transfer question already showing when
  // SIGTERM comes.
  for (const bool question_open : {false, true}) {
    SCOPED_TRACE(question_open ? "question open" : "no question");
    core_.calls.clear();
    prompts.asked.clear();
    prompts.open.clear();
    AppDelegate delegate;
    QObject::connect(&signals_to_quit, &TerminationSignals::terminationRequested, &delegate,
                     &AppDelegate::terminateOnSignal);
    QSignalSpy terminated(&delegate, &AppDelegate::terminated);
    delegate.applicationDidFinishLaunching();
    TransferWindow transfers;
    WindowsManager::sharedManager()->registerWithWindowConteroller(&transfers,
                                                                   kWindowIdFileTransfer);
    if (question_open) {
      // Stops at the transfer question, leaving terminate_pending_ set and the question open.
      delegate.terminate();
      ASSERT_EQ(1, prompts.asked.size());
    }
    // For SIGTERM, terminateOnSignal goes straight to finishTerminate, skipping the pending check
    // that would ignore a second terminate().
    raise(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !terminated.isEmpty(); }, seconds(5)));
    EXPECT_EQ(question_open ? 1 : 0, prompts.asked.size());
    EXPECT_EQ(nullptr, delegate.windowsController());
    EXPECT_EQ(QStringList{"destroy"}, core_.calls);
    // A late OK reaches replyToApplicationShouldTerminate, which sees terminated_ and returns, so
    // terminated stays at one emission.
    for (auto& answer : prompts.open) answer(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(1, terminated.size());
  }
}

// With no window asking, zemShouldLogout answers at once and terminate finishes synchronously, so
// the spy holds the signal without any event processing.
TEST_F(AppDelegateTest, NoTransfersQuitAtOnce) {
  AppDelegate delegate;
  QSignalSpy terminated(&delegate, &AppDelegate::terminated);
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(AppDelegate::TerminateNow, delegate.applicationShouldTerminate());
  delegate.terminate();
  EXPECT_EQ(1, terminated.size());
  EXPECT_TRUE(prompts_.questions().isEmpty());
}

// Reopen posts open_zem only when the current window (main, else login) is hidden; the
// read-messages notification is posted every time.
TEST_F(AppDelegateTest, ReopenShowsAHiddenWindow) {
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  LoginWindowController* login = delegate.windowsController()->loginWindowController();
  {
    PostedNames posted;
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(QStringList{zem_notify::vela_notificaiton_read_message_by_open_zem}, posted.names);
  }
  login->hide();
  {
    PostedNames posted;
    delegate.applicationShouldHandleReopen(false);
    EXPECT_EQ(QStringList({zem_notify::open_zem,
                           zem_notify::vela_notificaiton_read_message_by_open_zem}),
              posted.names);
    // Posting open_zem brought the hidden login window back on screen.
    EXPECT_TRUE(login->isVisible());
  }
  delegate.terminate();
}

// Every window shows the app's icon (given once the login window has been
// painted, windows made later included), and the desktop finds zem.desktop
// by the name the windows carry.
TEST_F(AppDelegateTest, WindowsCarryTheAppIconAndDesktopName) {
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ("zem", QGuiApplication::desktopFileName());
  LoginWindowController* login = delegate.windowsController()->loginWindowController();
  ASSERT_NE(nullptr, login);
  // The icon is set only after the login window's first paint, through a queued call, so the test
  // polls for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !login->windowIcon().pixmap(QSize(32, 32)).isNull(); },
                              30000));
  // A widget made afterwards shows the icon from QApplication::setWindowIcon, with nothing set on
  // it directly.
  QWidget later;
  EXPECT_FALSE(later.windowIcon().pixmap(QSize(32, 32)).isNull());
  delegate.terminate();
}

// Drives WindowsController through notifications alone, with no delegate around it.
TEST_F(AppDelegateTest, WindowsControllerSwitchesWindows) {
  WindowsController windows;
  windows.showLoginWindow();
  LoginWindowController* first_login = windows.loginWindowController();
  ASSERT_TRUE(first_login->isVisible());
  EXPECT_EQ(nullptr, windows.mainWindowController());

  // switch_to_main_window creates and shows the main window, hides the login window without
  // dropping it, and registers the main window with WindowsManager.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::switch_to_main_window), first_login);
  ASSERT_NE(nullptr, windows.mainWindowController());
  EXPECT_TRUE(windows.mainWindowController()->isVisible());
  EXPECT_FALSE(first_login->isVisible());
  EXPECT_EQ(first_login, windows.loginWindowController());  // kept, hidden
  EXPECT_EQ(windows.mainWindowController(), WindowsManager::sharedManager()->mainWindow());
  // Its right pane is the content pane with its pages.
  EXPECT_NE(nullptr, qobject_cast<RightViewController*>(windows.mainWindowController()->rightView()));

  // The other windows' request minimises the visible one only.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_show_ohter_window));
  EXPECT_FALSE(first_login->isVisible());

  // Logout drops the main window, clears it from WindowsManager, and leaves a visible login
  // window.
  NotificationCenter::defaultCenter().postNotification(QLatin1String(zem_notify::menu_logout));
  EXPECT_EQ(nullptr, windows.mainWindowController());
  EXPECT_EQ(nullptr, WindowsManager::sharedManager()->mainWindow());
  ASSERT_NE(nullptr, windows.loginWindowController());
  EXPECT_TRUE(windows.loginWindowController()->isVisible());
}

// Instances are keyed on a folder path: the first start serves a socket, and a second start with
// the same key connects, asks for a reopen, and learns it is not first.
TEST(SingleInstanceTest, SecondLaunchAsksTheFirstToReopen) {
  TempDir dir;
  const QString key = QString::fromStdString(dir.path());
  SingleInstance first(key);
  ASSERT_EQ(SingleInstance::Role::kFirst, first.start());
  QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
  struct stat st = {};
  ASSERT_EQ(0, stat(first.serverPath().toUtf8().constData(), &st));
  // Neither the group nor others have any permission bits on the socket file.
  EXPECT_EQ(0u, st.st_mode & 077) << "the socket is the user's only";

  SingleInstance second(key);
  EXPECT_EQ(SingleInstance::Role::kOther, second.start());
  // The reopen arrives through the first instance's event handling, which wait() spins.
  EXPECT_TRUE(reopen.wait(30000));

  // Another data folder is another instance.
  TempDir other_dir;
  SingleInstance other(QString::fromStdString(other_dir.path()));
  EXPECT_EQ(SingleInstance::Role::kFirst, other.start());
}

// What a peer on the socket sends: only a "reopen" line asks for the
// window; anything else is dropped, and every connection is closed once
// its line (or too much without one, or its end) has come.
TEST(SingleInstanceTest, OnlyAReopenLineAsks) {
  TempDir dir;
  SingleInstance instance(QString::fromStdString(dir.path()));
  ASSERT_EQ(SingleInstance::Role::kFirst, instance.start());
  QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
  const QByteArray path = instance.serverPath().toUtf8();
  struct Case {
    std::vector<std::string> writes;
    bool end_writing;  // the peer says it has nothing more
    int reopens;
  };
  // Partial writes are joined and one connection asks at most once. A line counts only with its
  // newline. Once 64 bytes have come without a newline, the connection is closed and no later
  // reopen is seen.
  const Case cases[] = {
      {{"reopen\n"}, false, 1},
      {{"reo", "pen\n"}, false, 1},
      {{"reopen\nreopen\n"}, false, 1},
      {{"hello\n"}, false, 0},
      {{"reopen"}, true, 0},
      {{}, true, 0},
      {{std::string(65, 'a')}, false, 0},
      {{std::string(64, 'a') + "reopen\n"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes.empty() ? std::string("(nothing)") : c.writes[0]);
    reopen.clear();
    // A raw socket client, so each case sends exactly its bytes in exactly its parts.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.constData(), path.size());
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    for (const std::string& part : c.writes) {
      ASSERT_EQ(static_cast<ssize_t>(part.size()),
                send(fd, part.data(), part.size(), MSG_NOSIGNAL));
      // Lets the instance read each part on its own before the next arrives.
      QCoreApplication::processEvents();
    }
    if (c.end_writing) shutdown(fd, SHUT_WR);
    // Closed by the instance: the peer reads its end.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          char byte;
          // recv returning 0 means the instance closed its end; MSG_DONTWAIT keeps each poll from
          // blocking.
          return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        },
        30000));
    close(fd);
    EXPECT_EQ(c.reopens, reopen.count());
  }
}

TEST(SingleInstanceTest, SocketLeftByACrashIsReplaced) {
  TempDir dir;
  const QString key = QString::fromStdString(dir.path());
  // A temporary instance, used only to learn this key's socket path.
  const QByteArray path = SingleInstance(key).serverPath().toUtf8();
  // A bound socket file nobody listens on, as a killed instance leaves it.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof(addr.sun_path));
  memcpy(addr.sun_path, path.constData(), path.size());
  // bind creates the socket file, and close leaves it on disk with no listener, as a killed
  // process would; start must still come out first.
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  close(fd);

  SingleInstance instance(key);
  EXPECT_EQ(SingleInstance::Role::kFirst, instance.start());
}

// The start's loading thread ends whether or not the application was made
// (a second launch leaves before), while the GUI thread meanwhile lays out
// text and loads the style's icon files itself, as the login window does.
TEST(StartWarmUpTest, EndsWithOrWithoutTheApplicationBesideTheGuiThread) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made);
    StartWarmUp warm_up;
    if (made) warm_up.applicationMade();
    QLineEdit edit(QStringLiteral("alice@demo.zem"));
    EXPECT_GT(edit.sizeHint().width(), 0);
    const QIcon icon =
        QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    warm_up.wait();
    // A second wait must return at once.
    warm_up.wait();  // and again: nothing left to wait for
  }
  // Never waited on, so ending the loading thread is left to the destructor.
  StartWarmUp ended_by_its_destructor;
  ended_by_its_destructor.applicationMade();
}

// Each case parses its arguments after a program name; for an error or help, only a non-empty
// message is checked.
TEST(ZemOptionsTest, ServersFromTheCommandLine) {
  struct Case {
    QStringList args;
    ParseResult result;
    std::string lbs_host;
    int lbs_port;
    std::string update_host;
    std::string dfs_host = "";
    int dfs_port = 0;
    std::string dfs_download_host = "";
    // Expected at 120 whenever a case does not set --picture-timeout.
    int picture_timeout = 120;
  };
  // The timeout must be a whole number from 1 to 86400 with no spaces; ports must lie in 1 to
  // 65535; hosts refuse spaces, slashes and empty values; a "host:port" form needs exactly one
  // port after the colon.
  const std::vector<Case> cases = {
      {{}, ParseResult::kOk, "", 0, ""},
      {{"--lbs-host", "127.0.0.1", "--lbs-port", "8080", "--update-host", "127.0.0.1:8080"},
       ParseResult::kOk, "127.0.0.1", 8080, "127.0.0.1:8080"},
      {{"--update-host", "updates.example.com"}, ParseResult::kOk, "", 0, "updates.example.com"},
      {{"--dfs-host", "127.0.0.1", "--dfs-port", "9001", "--dfs-download-host", "127.0.0.1:9002"},
       ParseResult::kOk, "", 0, "", "127.0.0.1", 9001, "127.0.0.1:9002"},
      {{"--dfs-download-host", "files.example.com"}, ParseResult::kOk, "", 0, "", "", 0,
       "files.example.com"},
      {{"--picture-timeout", "3"}, ParseResult::kOk, "", 0, "", "", 0, "", 3},
      {{"--picture-timeout", "86400"}, ParseResult::kOk, "", 0, "", "", 0, "", 86400},
      {{"--picture-timeout", "0"}, ParseResult::kError, "", 0, ""},
      {{"--picture-timeout", "86401"}, ParseResult::kError, "", 0, ""},
      {{"--picture-timeout", "-3"}, ParseResult::kError, "", 0, ""},
      {{"--picture-timeout", "2.5"}, ParseResult::kError, "", 0, ""},
      {{"--picture-timeout", " 3"}, ParseResult::kError, "", 0, ""},
      {{"--picture-timeout", "99999999999"}, ParseResult::kError, "", 0, ""},
      {{"--lbs-port", "0"}, ParseResult::kError, "", 0, ""},
      {{"--lbs-port", "65536"}, ParseResult::kError, "", 0, ""},
      {{"--lbs-port", "80x"}, ParseResult::kError, "", 0, ""},
      {{"--lbs-host", "a b"}, ParseResult::kError, "", 0, ""},
      {{"--lbs-host", "x/../y"}, ParseResult::kError, "", 0, ""},
      {{"--update-host", "host:"}, ParseResult::kError, "", 0, ""},
      {{"--update-host", "host:1:2"}, ParseResult::kError, "", 0, ""},
      {{"--dfs-host", "a b"}, ParseResult::kError, "", 0, ""},
      {{"--dfs-host", ""}, ParseResult::kError, "", 0, ""},
      {{"--dfs-port", "0"}, ParseResult::kError, "", 0, ""},
      {{"--dfs-port", "-1"}, ParseResult::kError, "", 0, ""},
      {{"--dfs-download-host", "host:99999"}, ParseResult::kError, "", 0, ""},
      {{"--dfs-download-host", "/etc:80"}, ParseResult::kError, "", 0, ""},
      {{"--dfs-host"}, ParseResult::kError, "", 0, ""},
      {{"--nonsense"}, ParseResult::kError, "", 0, ""},
      {{"extra"}, ParseResult::kError, "", 0, ""},
      {{"--help"}, ParseResult::kHelp, "", 0, ""},
      {{"-h"}, ParseResult::kHelp, "", 0, ""},
      // Not listed, so not taken either.
      {{"--help-all"}, ParseResult::kError, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    LoginServers servers;
    WindowOptions windows;
    QString message;
    // The program name comes first, as it would in argv.
    EXPECT_EQ(c.result,
              ParseZemOptions(QStringList{"zem"} + c.args, &servers, &message, &windows));
    if (c.result != ParseResult::kOk) {
      EXPECT_FALSE(message.isEmpty());
      continue;
    }
    EXPECT_EQ(c.lbs_host, servers.lbs_host);
    EXPECT_EQ(c.lbs_port, servers.lbs_port);
    EXPECT_EQ(c.update_host, servers.update_host);
    EXPECT_EQ(c.dfs_host, servers.dfs_host);
    EXPECT_EQ(c.dfs_port, servers.dfs_port);
    EXPECT_EQ(c.dfs_download_host, servers.dfs_download_host);
    EXPECT_EQ(c.picture_timeout, windows.picture_timeout_seconds);
  }
}

// Qt's options, as Qt's manual and its X11 platform name them, in the forms
// Qt reads (with "-" or "--"), are passed over with or without the
// application, and ours after them are read; a bad option is named whole.
TEST(ZemOptionsTest, QtOptionsArePassedOverAndABadOneIsNamedWhole) {
  // A Qt option with a value takes the next argument even when that looks like one of ours, as
  // "--title --lbs-port" shows.
  const QStringList accepted[] = {
      {"-dialogs=none"}, {"--dialogs=xp"}, {"-fontengine=freetype"},
      {"-title", "X"}, {"--title", "--lbs-port"}, {"-icon", "F"},
      {"-style", "fusion"}, {"-style=fusion"}, {"-stylesheet", "a.qss"}, {"--stylesheet=a.qss"},
      {"-qmljsdebugger", "port:1234"}, {"-qmljsdebugger=port:1234,block"},
      {"-session", "s1_k"}, {"-session=s1_k"},
      {"-platform", "offscreen"}, {"-platformpluginpath", "/p"}, {"-platformtheme", "t"},
      {"-plugin", "evdevtouch"}, {"-qwindowgeometry", "10x10+0+0"}, {"-qwindowicon", "i"},
      {"-qwindowtitle", "T"}, {"-display", ":0"}, {"-geometry", "10x10"}, {"-name", "n"},
      {"-visual", "0x21"},
      {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-testability"},
  };
  for (const QStringList& qt : accepted) {
    SCOPED_TRACE(qt.join(' ').toStdString());
    // Ours come both before and after Qt's, so neither side may swallow or skip the other.
    for (const bool ours_first : {false, true}) {
      const QStringList ours{"--lbs-port", "8080"};
      LoginServers servers;
      QString message;
      EXPECT_EQ(ParseResult::kOk,
                ParseZemOptions(QStringList{"zem"} + (ours_first ? ours + qt : qt + ours),
                                &servers, &message))
          << message.toStdString();
      EXPECT_EQ(8080, servers.lbs_port);
    }
  }
  // Several unknown options are named together. Each Qt option takes its value only in the form Qt
  // reads: -dialogs only with "=", -platform only as a separate argument, -style either way.
  const struct {
    QStringList args;
    const char* message;
  } refused[] = {
      {{"-bogus"}, "Unknown option 'bogus'."},
      {{"-dialogs=none", "-bogus", "--x"}, "Unknown options: bogus, x."},
      // Forms Qt does not read.
      {{"-dialogs", "none"}, "Unknown option 'dialogs'."},
      {{"-fontengine"}, "Unknown option 'fontengine'."},
      {{"-platform=offscreen"}, "Unknown option 'platform'."},
      {{"-title=X"}, "Unknown option 'title'."},
      {{"-lbs-port", "8080", "-platform"}, "Missing value after '-platform'."},
      {{"--title"}, "Missing value after '--title'."},
      {{"-style"}, "Missing value after '-style'."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    LoginServers servers;
    QString message;
    EXPECT_EQ(ParseResult::kError,
              ParseZemOptions(QStringList{"zem"} + c.args, &servers, &message));
    EXPECT_EQ(QLatin1String(c.message), message);
  }
}

// The real program answers --help and a bad option without a display (the
// options and status 0; what is wrong and status 2), where making its
// application would end it; Qt's own options are left for the application.
TEST(ZemProgramTest, HelpAndBadOptionsNeedNoDisplay) {
  // Runs the built program with empty display variables, where making the application would end
  // it; help exits 0 and errors exit 2, and the output file is searched for the expected parts.
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<const char*> said;
  } cases[] = {
      {{"--help"}, 0, {"Usage: ", "zem [options]", "-h, --help", "--lbs-host", "--picture-timeout"}},
      {{"-platform", "xcb", "-style=fusion", "--reverse", "--help"}, 0, {"Usage: ", "--lbs-host"}},
      {{"--bogus"}, 2, {"zem: Unknown option 'bogus'."}},
      {{"-reverse", "--bogus"}, 2, {"zem: Unknown option 'bogus'."}},
      {{"-dialogs=none", "-title", "X", "-bogus"}, 2, {"zem: Unknown option 'bogus'.\n"}},
      {{"--picture-timeout", "0"}, 2, {"zem: --picture-timeout: not a number of seconds"}},
      {{"--lbs-port", "0"}, 2, {"zem: --lbs-port: not a port"}},
      {{"extra"}, 2, {"zem: Unexpected argument: extra"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::string output = dir.File("zem" + std::to_string(++run) + ".out");
    ChildProcess zem(ZEM_PROGRAM, c.args,
                     {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                     output);
    ASSERT_TRUE(zem.Start());
    EXPECT_EQ(c.status, zem.Wait(seconds(30)));
    QFile file(QString::fromStdString(output));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString out = QString::fromLocal8Bit(file.readAll());
    for (const char* part : c.said)
      EXPECT_TRUE(out.contains(QLatin1String(part))) << part << "\n" << out.toStdString();
    // The output never names --help-all, nor contains "Reinstalling".
    EXPECT_FALSE(out.contains(QLatin1String("--help-all"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("Reinstalling"))) << out.toStdString();
  }
}

// The real program: a second launch in the same profile asks the first to
// reopen and exits 0; SIGTERM quits the first with the quit banner, 0.
TEST(ZemProgramTest, SecondLaunchAndSigterm) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the program's Qt is not instrumented for ThreadSanitizer";
#endif
  TempDir profile;
  // A private runtime folder, mode 0700, for the instance's socket.
  ASSERT_EQ(0, mkdir(profile.File("runtime").c_str(), 0700));
  // Every XDG folder points into the temporary profile, so data, logs and the socket stay within
  // this test.
  const std::map<std::string, std::string> env = {
      {"QT_QPA_PLATFORM", "offscreen"},
      {"XDG_DATA_HOME", profile.File("data")},
      {"XDG_CONFIG_HOME", profile.File("config")},
      {"XDG_RUNTIME_DIR", profile.File("runtime")},
      {"DBUS_SESSION_BUS_ADDRESS", ""},
  };
  const QString logs = QString::fromStdString(profile.File("data")) + "/Brimsol/ZEM/logs";
  ChildProcess first(ZEM_PROGRAM, {}, env, profile.File("first.out"));
  ASSERT_TRUE(first.Start());
  // The start banner means the first program has passed initProgram's logging before the second
  // launch begins.
  ASSERT_TRUE(WaitUntil([&] { return ReadLogs(logs).contains("BrimsolZEM start"); }, seconds(30)))
      << "log folder " << logs.toStdString();

  // Qt's options the offscreen platform leaves in the arguments too.
  ChildProcess second(ZEM_PROGRAM,
                      {"-dialogs=none", "-fontengine=freetype", "-title", "X", "-icon", "F"},
                      env, profile.File("second.out"));
  ASSERT_TRUE(second.Start());
  // The second launch exits 0, and the first logs the reopen request while it keeps running.
  EXPECT_EQ(0, second.Wait(seconds(30)));
  EXPECT_TRUE(WaitUntil([&] { return ReadLogs(logs).contains("second launch: reopen"); },
                        seconds(30)));
  EXPECT_TRUE(first.Running());
  // The login window is up without the libraries loaded for later needs:
  // libcurl (requests) and Qt Multimedia (sounds).
  QFile maps(QStringLiteral("/proc/%1/maps").arg(first.pid()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  EXPECT_FALSE(mapped.contains("libcurl")) << mapped.toStdString();
  EXPECT_FALSE(mapped.contains("libQt6Multimedia")) << mapped.toStdString();
  // Nor Qt Network (network information, after a login) with its Kerberos
  // and proxy libraries.
  EXPECT_FALSE(mapped.contains("libQt6Network")) << mapped.toStdString();
  EXPECT_FALSE(mapped.contains("libkrb5")) << mapped.toStdString();

  // SIGTERM takes the path that quits without asking: exit status 0, and the quit banner is the
  // last line logged.
  ASSERT_TRUE(first.Signal(SIGTERM));
  EXPECT_EQ(0, first.Wait(seconds(30)));
  EXPECT_TRUE(ReadLogs(logs).endsWith(QByteArray(kQuitBanner) + "\n")) << ReadLogs(logs).toStdString();

  // A bad port or host still exits 2 in this profile.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lbs-port", "0"}, {"--dfs-port", "x"},
        {"--dfs-download-host", "a b:1"}}) {
    ChildProcess bad(ZEM_PROGRAM, args, env, profile.File("bad.out"));
    ASSERT_TRUE(bad.Start());
    EXPECT_EQ(2, bad.Wait(seconds(30))) << args[0];
  }
}

}  // namespace
