// The front end's tool box (class methods only): user folders, proxy
// settings in the user defaults, time texts, one-line message summaries,
// string conversions, portraits, unread counts, opening the shared windows,
// the own presence, file digests and usage statistics. Methods that need
// the core object answer null, 0 or nothing when it does not exist.
//
// The bodies sit in one file per topic below: vela_util_files.cc (paths,
// file digest), vela_util_defaults.cc (user defaults and proxy settings),
// vela_util_time.cc, vela_util_text.cc (strings), vela_util_presence.cc
// (user and presence, portraits, unread counts, statistics) and
// vela_util_windows.cc. What needs the core goes through the bridge's seams
// (ui/bridge/core_session.h and its neighbours); the time zone and the
// conversions are ui/common/time_text.h's.
//
// Times are qbase::Time values (microseconds since 1601-01-01 UTC) shown in
// the time zone of timeZone() (the system's unless a test set another);
// "now" comes from Clock::current().
//
// The user defaults are an INI file (userDefaultsPath(), 0600, in a 0700
// folder). A proxy's password is never written there: it goes to the
// desktop keyring (SecretStore), or, when no keyring takes it, stays in
// this process's memory until quit.
//
// Threads: GUI thread, except makeFileMD5Value, the string and time-text
// conversions and isLeapYear, which keep no state and may run anywhere
// (setTimeZone must not race with them).
#ifndef UI_UTIL_VELA_UTIL_H_
#define UI_UTIL_VELA_UTIL_H_

#include <QIcon>
#include <QSettings>
#include <QSizeF>
#include <QString>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/util/time.h"
#include "ui/bridge/own_info.h"
#include "ui/util/proxy_setting.h"

class QIODevice;
class QWidget;

// What a file-transfer history row keeps in its msg_param field.
struct FileTransParam {
  uint64_t file_size = 0;
  bool is_folder = false;
  bool operator==(const FileTransParam&) const = default;
};

// Implemented by the message-history window.
class MsgLogWindowInterface {
 public:
  virtual void showMsgLogWithSection(int section, const QString& messager_id,
                                     const QString& parent_id) = 0;

 protected:
  virtual ~MsgLogWindowInterface() = default;
};

// Implemented by the preferences window.
class PreferencesWindowInterface {
 public:
  virtual void showViewWithSection(int section) = 0;

 protected:
  virtual ~PreferencesWindowInterface() = default;
};

// How the Popup* methods make the windows they open. Each window's own
// code installs its maker with its own setter, so windows installed one by
// one keep each other's; a missing maker opens nothing.
using ContactInfoWindowMaker = std::function<QWidget*(const QString& user_id)>;
using TeamInfoWindowMaker = std::function<QWidget*(const QString& team_id, int selected_index)>;
// Returns a window that also is a MsgLogWindowInterface.
using MsgLogWindowMaker =
    std::function<QWidget*(int section, const QString& messager_id, const QString& parent_id)>;
// Returns a window that also is a PreferencesWindowInterface.
using PreferencesWindowMaker = std::function<QWidget*()>;

class VELAUtil {
 public:
  // ---- Paths ----
  // The shipped emoticon and portrait catalogues, plain files under
  // "share/zem/" beside the program's folder (build tree or install
  // prefix); empty when not found.
  static std::string getEmoticonXMLFilePath();
  static std::string getUserFaceXMLFilePath();
  // "<document path><user id>/".
  static QString getUserDirectory(const std::string& user_id);
  static QString getWeatherDirectory();
  static QString getSchedulerDirectory(const std::string& user_id);
  // "<document path><user id>/image/", created private when missing.
  static QString getUserImageDirectory(const std::string& user_id);
  // Removes the user's folder and all in it. Refuses (false, nothing
  // touched) an id that is empty, ".", "..", holds "/" or "\", or whose
  // folder does not resolve to a folder right inside the document path.
  static bool deleteUserData(const QString& user_id);

  // ---- User defaults and proxy settings ----
  static QString userDefaultsPath();
  // Opened on userDefaultsPath(); write through syncUserDefaults.
  static std::unique_ptr<QSettings> userDefaults();
  // Writes |settings| out and keeps the file private.
  static void syncUserDefaults(QSettings& settings);

  static std::unique_ptr<ProxySetting> getDefaultProxySetting();
  static void setDefaultProxyType(int64_t type);
  // The saved setting of |type| (password from the keyring), or null.
  static std::unique_ptr<ProxySetting> getProxySetting(int64_t type);
  // Saves |setting| under its type. False when the keyring did not take the
  // password (it is then kept in memory only until quit).
  static bool saveProxySetting(const ProxySetting& setting);
  // True once a proxy password could not go to the keyring.
  static bool proxyPasswordKeptInMemoryOnly();

  // ---- Time texts ----
  static QTimeZone timeZone();
  // Tests pin a zone; an invalid zone restores the system's.
  static void setTimeZone(const QTimeZone& zone);
  static QDateTime toDateTime(qbase::Time time);
  static qbase::Time fromDateTime(const QDateTime& date_time);

  static QString getMsgTimeShowString();
  static QString getMsgTimeShowString(qbase::Time time);
  static QString getMsgTimeShowStringByCH(qbase::Time time);
  static QString getMsgTimeFullString();
  static QString getMsgTimeFullString(qbase::Time time);
  static QString getMsgTimeFullString(qbase::Time time, bool change_to_today);
  static qbase::Time getCurrentTime();
  static QString getTodayString();
  static QString getDayString(int year, int month, int day);
  static bool getDayFromString(const QString& text, int* year, int* month, int* day);
  static qbase::Time convertStringToTime(const std::string& text);
  static std::string convertTimeToString(qbase::Time time, bool show_date, bool show_time,
                                         bool hide_second);
  static bool isTodayWithString(const QString& text);
  // The history list's time column: "" for 0, "yy/MM/dd" in another year
  // than today, "HH:mm" today, else "MM/dd". Today is read on every call.
  static QString convertTimeForMsgLog(qbase::Time time);
  // 1-7 (Monday to Sunday); "" outside.
  static QString GetWeekDayByXingQi(int day);
  static QString GetWeekDayByZhou(int day);
  static bool isLeapYear(unsigned year);

  // ---- Strings ----
  // One-line summary of a NUL-terminated UTF-8 message body (|length| is
  // its byte length and does not cut it); null without the core object or
  // when the body has no segments.
  static QString translateMsg(const char* body, size_t length);
  static std::wstring stdWStringFromUtf8(const std::string& text);
  static std::string stdWStringToUtf8(const std::wstring& text);
  // Whether |text| holds a character outside the Basic Multilingual Plane.
  static bool containsInvalidCharacter(const QString& text);
  static QString replaceInvalidCharacter(const QString& text);
  static QString convertFileTransParamToString(const FileTransParam& param);
  static FileTransParam convertStringToFileTransParam(const QString& text);
  // Sets |field|'s text (a QLabel or QLineEdit) and gives the text's size in
  // the field's font.
  static QSizeF calculateTextFieldWithWithString(const QString& text, QWidget* field);

  // ---- User and presence ----
  static QString getCurrentUserId();
  static QString getCurrentUserPassword();
  static void updateOnLineState(uint32_t state);
  // Stores |text| as the own signature unless it equals the current one
  // ignoring case; nothing without the core or the signature service.
  // |done| hears the server's answer when one was sent (OwnEditDone).
  static void updateUserSignature(const QString& text, OwnEditDone done = {});
  static bool isUserOnline(const QString& user_id, uint32_t pres_state);

  // ---- Portraits ----
  static QIcon getImageFromPortrait(int portrait);
  static QIcon getImageFromPortrait(int portrait, const QString& user_id, uint32_t online_state);
  static QString getImageNameFromPortrait(int portrait, const QString& user_id,
                                          uint32_t online_state);
  static QIcon getTeamPortraitImage();
  static QIcon getMultiSessionPortrait();

  // ---- Unread counts ----
  static int GetMsgTypeBySessionType(int session_type);
  // Unread history rows of a conversation of that session type (type 0, a
  // contact, counts the id's rows of every message type); 0 without the
  // core object or the history service, or for an unknown session type.
  static uint32_t calculateUnReadMessageCountBySessionID(const QString& session_id,
                                                         int session_type);

  // ---- Windows (through the WindowsManager registry) ----
  // Install one window maker each (null removes it).
  static void setContactInfoWindowMaker(ContactInfoWindowMaker make);
  static void setTeamInfoWindowMaker(TeamInfoWindowMaker make);
  static void setMsgLogWindowMaker(MsgLogWindowMaker make);
  static void setPreferencesWindowMaker(PreferencesWindowMaker make);
  static void PopupContactInfoWindow(const QString& user_id);
  static void PopupTeamInfoWindow(const QString& team_id, int selected_index);
  static void PopupMsgLogViewCWindowWithSection(int section, const QString& messager_id,
                                                const QString& parent_id);
  static void PopupPreferenceWindow(int section);

  // ---- File digest ----
  // The lower-case hex MD5 of the whole file; false (|out| untouched) when
  // it cannot be opened or a read fails part way.
  static bool makeFileMD5Value(const QString& path, std::string* out);
  static bool makeDeviceMD5Value(QIODevice& device, std::string* out);

  // ---- Statistics ----
  static void sendStatData(uint32_t item);
};

class StatHelper {
 public:
  static void addIncreaseStatItem(uint32_t item);
  static void sendAllToServer();
};

#endif  // UI_UTIL_VELA_UTIL_H_
