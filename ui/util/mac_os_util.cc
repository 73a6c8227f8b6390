/*
 * Lays out the app's folders under the user's data folder and offers small text and desktop
 * helpers. The root path is fixed once per process. The log and per-user image folders are joined
 * onto it and made private through Ensure on each call, and paste-image paths append a fresh
 * upper-case GUID. Desktop work goes to the current Workspace and UiPrompts, and locationPath
 * falls back to an alert naming the folder that holds the item.
 */
#include "ui/util/mac_os_util.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>
#include <QWidget>

#include "base/util/file_util.h"
#include "ui/common/gb_text.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/workspace.h"

namespace {

// Creates |folder| (and what is missing above it) private; |folder| itself.
QString Ensure(const QString& folder) {
  qbase::CreatePrivateDirectories(QFile::encodeName(folder).toStdString());
  return folder;
}

}  // namespace

QString MacOSUtil::getAppDocumentPath() {
  // A function-local static is initialized once, thread-safely, so a later change of the data
  // folder is not seen.
  static const QString path = [] {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return Ensure(data + QStringLiteral("/Brimsol/ZEM/"));
  }();
  return path;
}

QString MacOSUtil::getLogPath() {
  return Ensure(getAppDocumentPath() + QStringLiteral("logs/"));
}

QString MacOSUtil::getUserImagePath(const QString& user_id) {
  return Ensure(getAppDocumentPath() + user_id + QStringLiteral("/image/"));
}

QString MacOSUtil::getPasteImagePath(const QString& user_id) {
  return getUserImagePath(user_id) + genGUID() + QStringLiteral(".jpg");
}

QString MacOSUtil::genGUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

int MacOSUtil::numOfSubStringIn(const QString& text, const QString& sub) {
  // An empty |sub| is refused because indexOf would keep matching at the same index and the loop
  // would never advance.
  if (text.isNull() || sub.isEmpty()) return 0;
  int count = 0;
  // Resuming after the match keeps matches apart: "aaaa" with "aa" finds 0, then 2, for a count of
  // 2.
  for (qsizetype at = text.indexOf(sub); at >= 0; at = text.indexOf(sub, at + sub.size())) {
    ++count;
  }
  return count;
}

std::optional<QByteArray> MacOSUtil::toGBKString(const QString& text) {
  return zem_text::ToGb18030(text);
}

QString MacOSUtil::GetFolderNameFromFolderPath(const QString& path) {
  const qsizetype n = path.size();
  if (n == 0) return path;
  const bool absolute = path.startsWith(QLatin1Char('/'));
  auto between = [&](QChar sep) {
    // The text between the separator before the final one and the final one.
    const qsizetype before = n >= 2 ? path.lastIndexOf(sep, n - 2) : -1;
    // Cuts off the trailing separator: for "photos/" (n 7), before is -1 and mid(0, 6) is
    // "photos"; "/" gives mid(0, 0), which is empty.
    return path.mid(before + 1, n - 1 - (before + 1));
  };
  if (path.endsWith(QLatin1Char('/'))) return between(QLatin1Char('/'));
  // Backslashes separate only in relative paths, so an absolute path keeps a backslash as part of
  // a name.
  if (!absolute && path.endsWith(QLatin1Char('\\'))) return between(QLatin1Char('\\'));
  const qsizetype slash = n >= 2 ? path.lastIndexOf(QLatin1Char('/'), n - 2) : -1;
  if (slash >= 0) return path.mid(slash + 1);
  if (!absolute) {
    const qsizetype back = n >= 2 ? path.lastIndexOf(QLatin1Char('\\'), n - 2) : -1;
    if (back >= 0) return path.mid(back + 1);
  }
  return path;
}

QIcon MacOSUtil::iconForFile(const QString& path, bool is_folder) {
  return Workspace::current().iconForFile(path, is_folder);
}

void MacOSUtil::locationPath(const QString& path, bool is_dir, QWidget* parent) {
  if (!QFileInfo::exists(path)) return;
  // The desktop answers later; the window may be gone by then.
  const QPointer<QWidget> alert_parent(parent);
  // Kept apart because a null QPointer cannot tell a destroyed window from no window given;
  // without a parent the alert still appears.
  const bool has_parent = parent != nullptr;
  auto done = [alert_parent, has_parent, path](bool shown) {
    if (shown || (has_parent && !alert_parent)) return;
    // Nothing on the desktop answered: say where the file is.
    UiPrompts::current().showAlert(
        alert_parent, FormatText(LocalizedString("FILETRANSFER_NO_FILE_MANAGER"),
                                 {QDir::toNativeSeparators(QFileInfo(path).absolutePath())}));
  };
  if (is_dir) {
    Workspace::current().openFolder(path, std::move(done));
  } else {
    Workspace::current().revealFile(path, std::move(done));
  }
}

void MacOSUtil::showAlertMessage(const QString& message, QWidget* parent) {
  UiPrompts::current().showAlert(parent, message);
}

QFont MacOSUtil::getDefaultTextFontInEditor() {
  QFont font(QStringLiteral("Lucida Grande"));
  font.setPointSizeF(14.0);
  return font;
}
