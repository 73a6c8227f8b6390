// The desktop program: one instance per user and data folder (a second
// launch asks the first to show its window and exits), the options that
// name the servers and the picture time-out, then the application delegate and the Qt event loop.
// Fonts and image plugins load on a thread of their own meanwhile (StartWarmUp).
// Exit status: 0 after a quit, 2 for a bad option.
#include <QApplication>
#include <QScopeGuard>

#include <cstdio>

#include "ui/app/app_delegate.h"
#include "ui/app/command_line.h"
#include "ui/app/single_instance.h"
#include "ui/app/start_warm_up.h"
#include "ui/app/termination_signals.h"
#include "ui/bridge/login_core.h"
#include "ui/session/message_editor.h"
#include "ui/util/mac_os_util.h"

int main(int argc, char** argv) {
  // --help and a bad option are answered before anything needs a display
  // (making the application without one ends the program).
  if (const std::optional<EarlyAnswer> answer = AnswerBeforeTheApplication(argc, argv)) {
    if (answer->result == ParseResult::kHelp) {
      std::fputs(answer->message.toLocal8Bit().constData(), stdout);
      return 0;
    }
    std::fprintf(stderr, "zem: %s\n", answer->message.toLocal8Bit().constData());
    return 2;
  }
  // What the login window needs from disk loads beside the GUI thread.
  StartWarmUp warm_up;
  QApplication app(argc, argv);
  warm_up.applicationMade();
  // Done before the application goes, however main ends.
  const auto warmed = qScopeGuard([&warm_up] { warm_up.wait(); });
  QApplication::setApplicationName(QStringLiteral("ZEM"));
  QApplication::setOrganizationName(QStringLiteral("Brimsol"));
  // Closing the last window quits through the delegate, not behind its back.
  QApplication::setQuitOnLastWindowClosed(false);

  LoginServers servers;
  WindowOptions windows;
  QString message;
  switch (ParseZemOptions(QApplication::arguments(), &servers, &message, &windows)) {
    case ParseResult::kHelp:
      std::fputs(message.toLocal8Bit().constData(), stdout);
      return 0;
    case ParseResult::kError:
      std::fprintf(stderr, "zem: %s\n", message.toLocal8Bit().constData());
      return 2;
    case ParseResult::kOk:
      break;
  }
  LoginCore::setServers(servers);
  MessageEditor::setPictureTimeoutMs(windows.picture_timeout_seconds * int64_t{1000});

  SingleInstance instance(MacOSUtil::getAppDocumentPath());
  if (instance.start() == SingleInstance::Role::kOther) return 0;

  AppDelegate delegate;
  TerminationSignals termination;
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate,
                   &AppDelegate::terminateOnSignal);
  QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                   [&delegate] { delegate.applicationShouldHandleReopen(false); });
  QObject::connect(&delegate, &AppDelegate::terminated, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  delegate.applicationDidFinishLaunching();
  return app.exec();
}
