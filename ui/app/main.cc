// The desktop program. Opens the log in the data folder, prepares the
// process the way the core expects (HTTP library, no SIGPIPE) and runs the
// Qt event loop. The windows are added on top of this start sequence.
#include <QApplication>

#include <csignal>
#include <cstdio>

#include "base/network/http.h"
#include "base/util/log.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/util/mac_os_util.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZEM"));
  QApplication::setOrganizationName(QStringLiteral("Brimsol"));

  qbase::SetLogDirectory(MacOSUtil::getLogPath().toUtf8().constData());
  qbase::SetLogName("zem");
  qbase::SetLogLevel(qbase::kLogDetail);
  ZLOG(qbase::kLogNormal, "==================== ZEM start ====================");
  qbase::Http::GlobalInit(3);
  std::signal(SIGPIPE, SIG_IGN);
  MainThreadHop::instance();  // lives on this thread from now on

  // No window is built yet: the login window and the windows controller
  // come next, on top of this foundation.
  std::fprintf(stderr, "zem: the login window is not part of this build yet\n");
  const int result = 0;

  qbase::Http::GlobalCleanup();
  ZLOG(qbase::kLogNormal, "==================== ZEM quit ====================");
  return result;
}
