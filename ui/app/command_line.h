// The zem program's own options:
//   --lbs-host HOST        the location service (default: the built-in one)
//   --lbs-port PORT        its port (default: 80, then 443)
//   --update-host HOST[:PORT]  where the update check asks
//   --dfs-host HOST        the file service (uploads and requests)
//   --dfs-port PORT        its port (default: 443)
//   --dfs-download-host HOST[:PORT]  where files are downloaded from
//   --picture-timeout SECONDS  how long a chat picture may take to arrive
//                          before it shows as failed (default 120)
// Qt's own options (-platform, ...) are taken by QApplication first.
// --help is answered before that (HelpBeforeTheApplication), so it needs no
// display.
//
// Threads: any (HelpBeforeTheApplication: main's thread).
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

// |arguments| as QCoreApplication::arguments() gives them (program first).
// kHelp and kError fill |message| with the text to print. |windows| (when
// given) is set only on kOk.
ParseResult ParseZemOptions(const QStringList& arguments, LoginServers* servers,
                            QString* message, WindowOptions* windows = nullptr);

// The help text when main's |argc|/|argv| ask for it, read before the
// QApplication exists (which needs a display); nothing otherwise. Qt's own
// options (-platform ...) are not known here: with one of them it gives
// nothing, and the parse after the QApplication answers as usual. Main
// thread, before any application object.
std::optional<QString> HelpBeforeTheApplication(int argc, char** argv);

#endif  // UI_APP_COMMAND_LINE_H_
