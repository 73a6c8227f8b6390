// Where the app keeps its files, and small desktop services every window
// shares (class methods only).
//
// Files live under the XDG data folder ($XDG_DATA_HOME, else
// ~/.local/share) in "Brimsol/ZEM/": the log folder, "users_info",
// "Config_vela.xml" and one folder per account. Folders are created private
// (0700) when missing.
//
// Threads: the path, text and GUID methods may be called from any thread;
// iconForFile, locationPath and showAlertMessage on the GUI thread only.
#ifndef UI_UTIL_MAC_OS_UTIL_H_
#define UI_UTIL_MAC_OS_UTIL_H_

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <optional>

class QWidget;

class MacOSUtil {
 public:
  // "<data folder>/Brimsol/ZEM/" (ends in "/"). Computed once per process:
  // a later change of XDG_DATA_HOME is not seen.
  static QString getAppDocumentPath();
  // "<document path>logs/", created when missing.
  static QString getLogPath();
  // "<document path><user id>/image/", created when missing.
  static QString getUserImagePath(const QString& user_id);
  // A new "<image folder><GUID>.jpg" path for that user (not created).
  static QString getPasteImagePath(const QString& user_id);
  // A new UUID as upper-case text without braces.
  static QString genGUID();
  // Non-overlapping literal occurrences of |sub| in |text|; 0 when either
  // is null or |sub| is empty.
  static int numOfSubStringIn(const QString& text, const QString& sub);
  // |text| in GB 18030; nullopt when it has no such form (a lone half of a
  // surrogate pair).
  static std::optional<QByteArray> toGBKString(const QString& text);
  static double titlebarHeight() { return 22.0; }
  // The last component of a folder path written with "/" or "\" separators,
  // with or without a trailing separator.
  static QString GetFolderNameFromFolderPath(const QString& path);
  // The folder icon, or the icon for the file's extension.
  static QIcon iconForFile(const QString& path, bool is_folder);
  // An existing file is shown selected in the file manager; an existing
  // folder is opened; a missing path does nothing. When nothing on the
  // desktop shows it, an alert on |parent| says which folder holds it (no
  // alert once |parent| has gone).
  static void locationPath(const QString& path, bool is_dir, QWidget* parent);
  // An alert with |message| and an "OK" button, as a sheet on |parent|.
  static void showAlertMessage(const QString& message, QWidget* parent);

  static QColor getDefaultTextColorBySelfInEditor() { return QColor(86, 127, 168); }
  static QColor getDefaultTextColorByFriendInEditor() { return QColor(143, 145, 149); }
  static QFont getDefaultTextFontInEditor();
  static int getDefaultFontSize() { return 14; }
};

#endif  // UI_UTIL_MAC_OS_UTIL_H_
