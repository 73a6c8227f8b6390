// The zem program's own options:
//   --lbs-host HOST        the location service (default: the built-in one)
//   --lbs-port PORT        its port (default: 80, then 443)
//   --update-host HOST[:PORT]  where the update check asks
//   --dfs-host HOST        the file service (uploads and requests)
//   --dfs-port PORT        its port (default: 443)
//   --dfs-download-host HOST[:PORT]  where files are downloaded from
//   --picture-timeout SECONDS  how long a chat picture may take to arrive
//                          before it shows as failed (default 120)
// Qt's own options (-platform, -style=..., -title, -dialogs=..., ...) are
// Qt's: QApplication takes out those it reads on this platform, and the
// parse passes over all of them, with or without the application. --help
// and a bad option (named whole: "-bogus" is "Unknown option 'bogus'.") are
// answered before the application (AnswerBeforeTheApplication), so they
// need no display.
//
// Threads: any (AnswerBeforeTheApplication: main's thread).
#ifndef UI_APP_COMMAND_LINE_H_
#define UI_APP_COMMAND_LINE_H_

#include <QString>
#include <QStringList>

#include <optional>

#include "ui/bridge/login_core.h"

enum class ParseResult { kOk, kHelp, kError };

// Settings of the windows the command line may change.
struct WindowOptions {
  static constexpr int kMaxPictureTimeoutSeconds = 86400;
  int picture_timeout_seconds = 120;  // 1..kMaxPictureTimeoutSeconds
};

// |arguments| as QCoreApplication::arguments() gives them (program first),
// or as main() has them: Qt's own options are passed over either way.
// kHelp and kError fill |message| with the text to print. |windows| (when
// given) is set only on kOk.
ParseResult ParseZemOptions(const QStringList& arguments, LoginServers* servers,
                            QString* message, WindowOptions* windows = nullptr);

// What main's |argc|/|argv| get without the application: the help text
// (kHelp) or what is wrong with them (kError, "Unknown option 'bogus'."),
// read before the QApplication exists (which needs a display); nothing when
// they are good. Main thread, before any application object.
struct EarlyAnswer {
  ParseResult result;  // kHelp or kError
  QString message;
};
std::optional<EarlyAnswer> AnswerBeforeTheApplication(int argc, char** argv);

#endif  // UI_APP_COMMAND_LINE_H_
