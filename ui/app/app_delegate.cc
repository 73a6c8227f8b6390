#include "ui/app/app_delegate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>

#include <QEvent>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "base/network/http.h"
#include "base/util/log.h"
#include "ui/app/windows_controller.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/contacts/contact_info_window_controller.h"
#include "ui/filetransfer/file_transfer_window_controller.h"
#include "ui/login/login_info_manager.h"
#include "ui/login/login_window_controller.h"
#include "ui/login/update_window_controller.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/menu/main_menu_general_handler.h"
#include "ui/menu/status_shell.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/sound_sink.h"
#include "ui/session/message_font.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"
#include "ui/msglog/msg_log_search_view_controller.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/preferences/preferences_window_controller.h"
#include "ui/team/team_event_windows.h"
#include "ui/team/team_info_window_controller.h"
#include "ui/util/window_placement.h"
#include "ui/util/windows_manager.h"

namespace {

// The sounds beside the program (the build tree), else where an install puts
// them.
QString SoundFolder() {
  const QDir app(QCoreApplication::applicationDirPath());
  for (const QString& candidate : {QStringLiteral("sounds"), QStringLiteral("../share/zem/sounds")}) {
    if (QFileInfo(app.filePath(candidate)).isDir()) return QDir::cleanPath(app.filePath(candidate));
  }
  return QString();
}

void SetAppIcon() {
  QApplication::setWindowIcon(AppImage(QStringLiteral("NormalStatusMenuIcon.png")));
}

// Calls |done| once, queued, after |window|'s first paint (the frame reaches
// the screen first), then goes.
class AfterFirstPaint : public QObject {
 public:
  AfterFirstPaint(QWidget* window, std::function<void()> done)
      : QObject(window), done_(std::move(done)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched == parent()) {
      watched->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this,
          [this] {
            done_();
            deleteLater();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::function<void()> done_;
};

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
  // Leaving without a quit (the event loop ended some other way) still
  // releases the core and writes what must be written.
  if (program_ready_ && !terminated_) finishTerminate();
}

void AppDelegate::applicationDidFinishLaunching() {
  initProgram();
  main_menu_general_handler_ = std::make_unique<MainMenuGeneralHandler>();
  connect(main_menu_general_handler_.get(), &MainMenuGeneralHandler::quitRequested, this,
          &AppDelegate::terminate, Qt::QueuedConnection);
  // The unread list (listening from now on), the dock menu, the tray icon
  // and the launcher behind the handler.
  status_shell_ = std::make_unique<StatusShell>(main_menu_general_handler_.get());
  connect(status_shell_.get(), &StatusShell::quitRequested, this, &AppDelegate::terminate,
          Qt::QueuedConnection);
  windows_controller_ = std::make_unique<WindowsController>();
  // While the tray icon exists, closing the last window does not quit.
  connect(status_shell_.get(), &StatusShell::statusItemShown, windows_controller_.get(),
          &WindowsController::setHasStatusItem);
  windows_controller_->setMenuBarMaker([handler = main_menu_general_handler_.get()](QWidget* window) {
    handler->createMenuBar(window);
  });
  // Queued: the request comes from inside a window's own event handling,
  // and quitting deletes that window.
  connect(windows_controller_.get(), &WindowsController::quitRequested, this,
          &AppDelegate::terminate, Qt::QueuedConnection);
  windows_controller_->showLoginWindow();
  // The app's icon is an SVG that loads Qt's SVG modules and is rendered at
  // every size the desktop may ask for when a window carries it: more than
  // making the login window itself. The login window is painted first;
  // then every window gets the icon.
  if (QWidget* login = windows_controller_->loginWindowController()) {
    new AfterFirstPaint(login, SetAppIcon);
  } else {
    SetAppIcon();
  }
}

void AppDelegate::initProgram() {
  qbase::SetLogLevel(qbase::kLogDetail);
  qbase::SetLogDirectory(MacOSUtil::getLogPath().toUtf8().constData());
  qbase::SetLogName("zem");
  ZLOG(qbase::kLogNormal, "-----------BrimsolZEM start-----------");
  qbase::Http::GlobalInit(3);
  std::signal(SIGPIPE, SIG_IGN);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  MainThreadHop::instance();  // lives on this thread from now on
  MessageFont::installFontSubstitutions();
  // Only the control that has the keyboard reports focus to screen readers.
  accessibility::installOnlyTheFocusedControlReportsFocus(qApp);
  // Menus and tool tips Qt places itself stay in the screen's usable area.
  installPopupsInUsableArea(qApp);
  // The contact cards VELAUtil::PopupContactInfoWindow opens, one per user.
  ContactInfoWindowController::install();
  SoundSink::setSoundFolder(SoundFolder());
  PreferencesWindowController::install();
  // The windows of the team events the unread list opens.
  InstallTeamEventWindows();
  // The team information windows VELAUtil::PopupTeamInfoWindow opens, one per team.
  TeamInfoWindowController::install();
  // The message-history window VELAUtil::PopupMsgLogViewCWindowWithSection opens.
  MsgLogWindowController::install();
  MsgLogSearchViewController::install();  // its search page
  // The file-transfer window FileTransferHelper makes at login and sends through.
  FileTransferWindowController::install();
  // Every window carries the app's icon (the tray's picture; given once the
  // login window is painted, see applicationDidFinishLaunching); the desktop
  // matches the windows to the installed zem.desktop.
  QGuiApplication::setDesktopFileName(QStringLiteral("zem"));
  program_ready_ = true;
}

void AppDelegate::terminate() {
  if (terminate_pending_ || terminated_) return;
  terminate_pending_ = true;
  if (applicationShouldTerminate() == TerminateNow) finishTerminate();
}

void AppDelegate::terminateOnSignal(int signal_number) {
  if (signal_number != SIGTERM) {
    terminate();
    return;
  }
  if (terminated_) return;
  ZLOG(qbase::kLogNormal, "SIGTERM: quitting without asking");
  finishTerminate();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  const bool now = WindowsManager::sharedManager()->zemShouldLogout(
      [this](bool ok) { replyToApplicationShouldTerminate(ok); }, false);
  return now ? TerminateNow : TerminateLater;
}

void AppDelegate::replyToApplicationShouldTerminate(bool should_terminate) {
  if (terminated_) return;
  if (should_terminate) {
    finishTerminate();
  } else {
    terminate_pending_ = false;  // the user keeps the program running
  }
}

void AppDelegate::finishTerminate() {
  terminate_pending_ = false;
  terminated_ = true;
  applicationWillTerminate();
  emit terminated();
}

QMenu* AppDelegate::applicationDockMenu() {
  return status_shell_ ? status_shell_->applicationDockMenu() : nullptr;
}

void AppDelegate::applicationWillTerminate() { doBefroeCloseProgram(); }

void AppDelegate::doBefroeCloseProgram() {
  if (main_menu_general_handler_) main_menu_general_handler_->setAllMessageAsReaded();
  WindowsManager::releaseManager();
  windows_controller_.reset();  // a login still running is cancelled here
  status_shell_.reset();
  main_menu_general_handler_.reset();
  // Saved once, here: the list is otherwise written only when it changes.
  LoginInfoManager::sharedManager().saveToFile();
  LoginCore::current().destroyCore();
  LoginCore::waitForReleasedCores();
  qbase::Http::GlobalCleanup();
  ZLOG(qbase::kLogNormal, "-----------BrimsolZEM quit-----------");
}

void AppDelegate::saveProgramData() { CoreSession::current().saveDocument(); }

bool AppDelegate::applicationShouldHandleReopen(bool) {
  QWidget* window = nullptr;
  if (windows_controller_) {
    window = windows_controller_->mainWindowController();
    if (!window) window = windows_controller_->loginWindowController();
  }
  auto& center = NotificationCenter::defaultCenter();
  if (window && !window->isVisible()) center.postNotification(QLatin1String(zem_notify::open_zem));
  center.postNotification(
      QLatin1String(zem_notify::vela_notificaiton_read_message_by_open_zem));
  return false;
}
