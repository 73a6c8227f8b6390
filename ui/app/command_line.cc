#include "ui/app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <iterator>

#include "base/network/net_address.h"

namespace {

// "HOST" or "HOST:PORT".
bool IsHostAndPort(const QString& value) {
  const qsizetype colon = value.indexOf(QLatin1Char(':'));
  const std::string host = value.left(colon < 0 ? value.size() : colon).toStdString();
  uint16_t port = 0;
  return qbase::IsValidHostName(host) &&
         (colon < 0 || qbase::ParsePort(value.mid(colon + 1).toStdString(), &port));
}

// Qt's own options (QApplication's, QGuiApplication's and the X11
// platform's), each with "-" or "--". The application takes out those it
// reads on this platform; the others (another platform's, or the X11
// platform's under another) are passed over here, so that the same list is
// good with and without it. Those written "-name value", those also (or
// only) written "-name=value", and those that stand alone.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "title", "icon",
    "style", "stylesheet", "name", "visual", "qmljsdebugger"};
constexpr const char* kQtOptionsWithEquals[] = {"style", "stylesheet", "qmljsdebugger",
                                                "dialogs", "fontengine", "session"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync",
                                    "testability"};

// |arguments| without Qt's own options, in |ours|; false with |message| set
// when one of those that take the next argument is the last.
bool WithoutQtOptions(const QStringList& arguments, QStringList* ours, QString* message) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
      *ours << argument;
      continue;
    }
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    auto is = [&name](const char* option) { return name == QLatin1String(option); };
    auto is_with_equals = [&name](const char* option) {
      return name.startsWith(QLatin1String(option) + QLatin1Char('='));
    };
    if (std::any_of(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), is)) {
      if (++i == arguments.size()) {  // and its value
        *message = QStringLiteral("Missing value after '%1'.").arg(argument);
        return false;
      }
    } else if (!std::any_of(std::begin(kQtFlags), std::end(kQtFlags), is) &&
               !std::any_of(std::begin(kQtOptionsWithEquals), std::end(kQtOptionsWithEquals),
                            is_with_equals)) {
      *ours << argument;
    }
  }
  return true;
}

}  // namespace

ParseResult ParseZemOptions(const QStringList& arguments, LoginServers* servers,
                            QString* message, WindowOptions* windows) {
  QStringList ours;
  if (!WithoutQtOptions(arguments, &ours, message)) return ParseResult::kError;
  QCommandLineParser parser;
  // "-bogus" is one option, named whole when it is refused, as Qt's own
  // options are written with one dash too.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral("ZEM, the company messenger."));
  // Only our own options are listed and answered: the parser's built-in
  // help would also list --help-all, whose text of Qt's options only
  // QCommandLineParser::process() prints.
  const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("Displays help on commandline options."));
  parser.addOption(help_option);
  const QCommandLineOption lbs_host(QStringLiteral("lbs-host"),
                                    QStringLiteral("Location service host."),
                                    QStringLiteral("host"));
  const QCommandLineOption lbs_port(QStringLiteral("lbs-port"),
                                    QStringLiteral("Location service port (1-65535)."),
                                    QStringLiteral("port"));
  const QCommandLineOption update_host(QStringLiteral("update-host"),
                                       QStringLiteral("Update check host, with an optional :port."),
                                       QStringLiteral("host[:port]"));
  const QCommandLineOption dfs_host(QStringLiteral("dfs-host"),
                                    QStringLiteral("File service host."), QStringLiteral("host"));
  const QCommandLineOption dfs_port(QStringLiteral("dfs-port"),
                                    QStringLiteral("File service port (1-65535)."),
                                    QStringLiteral("port"));
  const QCommandLineOption dfs_download_host(
      QStringLiteral("dfs-download-host"),
      QStringLiteral("File download host, with an optional :port."),
      QStringLiteral("host[:port]"));
  const QCommandLineOption picture_timeout(
      QStringLiteral("picture-timeout"),
      QStringLiteral("Seconds a chat picture may take to arrive before it shows as failed "
                     "(default 120)."),
      QStringLiteral("seconds"));
  parser.addOptions({lbs_host, lbs_port, update_host, dfs_host, dfs_port, dfs_download_host,
                     picture_timeout});
  if (!parser.parse(ours)) {
    *message = parser.errorText();
    return ParseResult::kError;
  }
  if (parser.isSet(help_option)) {
    *message = parser.helpText();
    return ParseResult::kHelp;
  }
  if (!parser.positionalArguments().isEmpty()) {
    *message = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    return ParseResult::kError;
  }
  LoginServers result;
  if (parser.isSet(lbs_host)) {
    result.lbs_host = parser.value(lbs_host).toStdString();
    if (!qbase::IsValidHostName(result.lbs_host)) {
      *message = QStringLiteral("--lbs-host: not a host name: %1").arg(parser.value(lbs_host));
      return ParseResult::kError;
    }
  }
  if (parser.isSet(lbs_port)) {
    uint16_t port = 0;
    if (!qbase::ParsePort(parser.value(lbs_port).toStdString(), &port)) {
      *message = QStringLiteral("--lbs-port: not a port (1-65535): %1").arg(parser.value(lbs_port));
      return ParseResult::kError;
    }
    result.lbs_port = port;
  }
  if (parser.isSet(update_host)) {
    const QString value = parser.value(update_host);
    if (!IsHostAndPort(value)) {
      *message = QStringLiteral("--update-host: not HOST or HOST:PORT: %1").arg(value);
      return ParseResult::kError;
    }
    result.update_host = value.toStdString();
  }
  if (parser.isSet(dfs_host)) {
    result.dfs_host = parser.value(dfs_host).toStdString();
    if (!qbase::IsValidHostName(result.dfs_host)) {
      *message = QStringLiteral("--dfs-host: not a host name: %1").arg(parser.value(dfs_host));
      return ParseResult::kError;
    }
  }
  if (parser.isSet(dfs_port)) {
    uint16_t port = 0;
    if (!qbase::ParsePort(parser.value(dfs_port).toStdString(), &port)) {
      *message = QStringLiteral("--dfs-port: not a port (1-65535): %1").arg(parser.value(dfs_port));
      return ParseResult::kError;
    }
    result.dfs_port = port;
  }
  if (parser.isSet(dfs_download_host)) {
    const QString value = parser.value(dfs_download_host);
    if (!IsHostAndPort(value)) {
      *message = QStringLiteral("--dfs-download-host: not HOST or HOST:PORT: %1").arg(value);
      return ParseResult::kError;
    }
    result.dfs_download_host = value.toStdString();
  }
  WindowOptions window_options;
  if (parser.isSet(picture_timeout)) {
    const QString value = parser.value(picture_timeout);
    bool ok = false;
    const int seconds = value.toInt(&ok);
    if (!ok || seconds < 1 || seconds > WindowOptions::kMaxPictureTimeoutSeconds ||
        value.trimmed() != value || value.startsWith(QLatin1Char('+'))) {
      *message = QStringLiteral("--picture-timeout: not a number of seconds (1-%1): %2")
                     .arg(WindowOptions::kMaxPictureTimeoutSeconds)
                     .arg(value);
      return ParseResult::kError;
    }
    window_options.picture_timeout_seconds = seconds;
  }
  *servers = result;
  if (windows) *windows = window_options;
  return ParseResult::kOk;
}

std::optional<EarlyAnswer> AnswerBeforeTheApplication(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  LoginServers servers;
  QString message;
  const ParseResult result = ParseZemOptions(arguments, &servers, &message);
  if (result == ParseResult::kOk) return std::nullopt;
  // Read again under an application object of the core, which needs no
  // display, so that the usage line names the program as it was started.
  QCoreApplication core(argc, argv);
  ParseZemOptions(QCoreApplication::arguments(), &servers, &message);
  return EarlyAnswer{result, message};
}
