/*
 * Implements the rules a transfer row and its window share: the percent a row shows, which
 * statuses count as pending, the size text, the localized texts for engine and file-service error
 * codes, and the checks a received file's name and save path go through. All of these are pure
 * computations over their arguments except two. MayRunCode reads the file's attributes and the
 * MIME database. NumberedPath asks its caller's |exists| callback about each path it tries.
 */
#include "ui/filetransfer/file_transfer_item.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>

#include "ui/common/localized_strings.h"
#include "ui/widgets/plain_text.h"

int FileTransferItemData::percent() const {
  // A zero-byte file reads as 100 even before anything moved, and the division below never sees a
  // zero size.
  if (fileSize == 0) return 100;
  // Clamped so a moved count larger than the size never shows past 100.
  const uint64_t done = std::min(transferedSize, fileSize);
  // done * 100 could overflow only past 1.8e17 bytes; divide first there.
  if (done > UINT64_MAX / 100) return static_cast<int>(done / (fileSize / 100));
  // Truncates, so 250 of 1000 gives 25 and 999 of 1000 gives 99; only done == fileSize reaches
  // 100.
  return static_cast<int>(done * 100 / fileSize);
}

namespace file_transfer {

bool IsPending(int64_t status) {
  return status == kStatusWaiting || status == kStatusBroken || status == kStatusPeerOffline ||
         status == kStatusRunning;
}

QString FormattedFileSize(int64_t size) {
  // Negative sizes also take this branch. Example: 1500000 fails the first two tests, passes the
  // third and prints "1.5 MB".
  if (size < 1000) return QStringLiteral("%1 B").arg(size);
  // Converted to float before dividing so the one decimal survives; integer division would drop
  // it.
  const float value = static_cast<float>(size);
  if (size < 1000000) return QString::asprintf("%.1f KB", value / 1000.0f);
  if (size < 1000000000) return QString::asprintf("%.1f MB", value / 1000000.0f);
  return QString::asprintf("%.1f GB", value / 1000000000.0f);
}

QString PPNErrorDescription(uint32_t code, bool is_sender) {
  // Only 5030 depends on the side for whether there is any text at all; every code not listed gets
  // the network-error text of its side.
  switch (code) {
    case 5030:
      return is_sender ? QString() : LocalizedString("FILETRANSFER_DISK_SPACE_IS_FULL");
    case 5004:  // a file cannot be opened / created
    case 5026:  // reading the file to send failed
      return LocalizedString(is_sender ? "FILETRANSFER_FILE_OPEN_ERROR"
                                       : "FILETRANSFER_CREATE_FILE_ERROR");
    default:
      return LocalizedString(is_sender ? "FILETRANSFER_SEND_NETWORK_ERROR"
                                       : "FILETRANSFER_RECEIVE_NETWORK_ERROR");
  }
}

QString OfflineErrorDescription(uint32_t code, bool is_sender) {
  // Code 11 is side-dependent, 12 always gives the disk-full text, and any other unlisted code
  // gives the network-error text of the side.
  switch (code) {
    case 2: return LocalizedString("OFFLINEFILE_VERIFY_ERROR");
    case 3: return LocalizedString("OFFLINEFILE_CONNECT_SERVER_ERROR");
    case 4: return LocalizedString("OFFLINEFILE_FILE_NOT_EXIST");
    case 5: return LocalizedString("OFFLINEFILE_FAIL_INSUFFICIENT_SPACE");
    case 6:
    case 8: return QString();
    case 11:
      return LocalizedString(is_sender ? "OFFLINEFILE_FILE_OP_ERROR" : "FILETRANSFER_DISK_SPACE_IS_FULL");
    case 12: return LocalizedString("FILETRANSFER_DISK_SPACE_IS_FULL");
    default:
      return LocalizedString(is_sender ? "OFFLINEFILE_SEND_NETWORK_ERROR"
                                       : "OFFLINEFILE_RECEIVE_NETWORK_ERROR");
  }
}

std::optional<QString> SafeReceiveName(const QString& offered) {
  // The later of the last "/" and the last "\" wins, so "a/b\c.txt" keeps "c.txt"; with neither,
  // both are -1 and mid(0) keeps the whole name.
  const qsizetype cut = std::max(offered.lastIndexOf(QLatin1Char('/')),
                                 offered.lastIndexOf(QLatin1Char('\\')));
  QString name;
  for (QChar c : offered.mid(cut + 1)) {
    const char16_t u = c.unicode();
    // Drops C0 controls, DEL, C1 controls and whatever IsHiddenFormatCharacter flags; they are
    // removed, not replaced, so "a\nb" becomes "ab".
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || IsHiddenFormatCharacter(u)) continue;
    name.append(c);
  }
  // Checked after stripping, so a name made only of control characters ends empty and is refused.
  // The limit counts UTF-8 bytes: 128 two-byte characters are 256 bytes and fail.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.toUtf8().size() > 255) {
    return std::nullopt;
  }
  return name;
}

QString NumberedPath(const QString& folder, const QString& name,
                     const std::function<bool(const QString&)>& exists) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Split at the last dot: "a.tar.gz" gives stem "a.tar" and extension ".gz", hence "a.tar(1).gz";
  // ".bashrc" has its dot at 0, giving "(1).bashrc".
  const QString stem = dot < 0 ? name : name.left(dot);
  const QString extension = dot < 0 ? QString() : name.mid(dot);  // ".txt"
  // Counts from 1 and never returns the bare name itself; the loop ends only when |exists| answers
  // false.
  for (int n = 1;; ++n) {
    const QString candidate = QStringLiteral("%1/%2(%3)%4").arg(folder, stem).arg(n).arg(extension);
    if (!exists(candidate)) return candidate;
  }
}

// True as soon as any of three tests matches: the file's mode, its suffix, or its MIME type.
bool MayRunCode(const QString& path) {
  const QFileInfo info(path);
  // A regular file with an execute permission counts at once, whatever its name.
  if (info.isFile() && info.isExecutable()) return true;
  static const char* const kSuffixes[] = {
      "desktop", "sh", "bash", "zsh", "csh", "ksh", "fish", "py", "pyc", "pl", "rb", "php",
      "jar", "exe", "msi", "bat", "cmd", "com", "scr", "ps1", "vbs", "js", "appimage", "run",
      "bin", "elf", "deb", "rpm", "flatpakref", "command", "app", "url"};
  // suffix() is the text after the last dot, lowercased so "RUN.SH" matches "sh".
  const QString suffix = info.suffix().toLower();
  for (const char* s : kSuffixes) {
    if (suffix == QLatin1String(s)) return true;
  }
  static const char* const kTypes[] = {
      "application/x-executable", "application/x-sharedlib", "application/x-shellscript",
      "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
      "application/x-perl", "text/x-python", "application/x-java-archive",
      "application/x-pie-executable", "application/javascript"};
  // With the default match mode the type may come from the file's contents as well as its name,
  // and inherits() also accepts any subtype of a listed type.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
  for (const char* t : kTypes) {
    if (type.inherits(QLatin1String(t))) return true;
  }
  return false;
}

}  // namespace file_transfer
