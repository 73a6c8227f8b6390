/*
 * Implements the static helper class. It builds paths under the app's document path and keeps
 * proxy settings in a per-user INI file, with their passwords in the secret store or, when the
 * store refuses, in an in-memory table. It also formats times in the shown zone, converts strings
 * and file-transfer parameters, picks portrait names, reads unread counts, opens shared windows
 * through installed makers, computes MD5 digests and feeds stat counters. State shared across
 * calls is kept in the anonymous namespace: the memory password table, the memory-only flag and
 * the set of window makers. getProxySetting reads settings and, when it finds a clear-text
 * password, moves it by calling saveProxySetting. Each popup looks up the window registry first
 * and calls a maker only when no window is registered under that id.
 */
#include "ui/util/vela_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QWidget>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "base/util/utf_conv.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/history_counters.h"
#include "ui/bridge/message_text.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/stat_counters.h"
#include "ui/common/localized_strings.h"
#include "ui/common/shipped_files.h"
#include "ui/common/time_text.h"
#include "ui/platform/clock.h"
#include "ui/platform/secret_store.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/windows_manager.h"

namespace {

// Settings key holding the proxy type that getDefaultProxySetting reads; an absent key reads as
// type 0.
constexpr char kDefaultProxyTypeKey[] = "default_proxy_type";

// Passwords the keyring did not take, by proxy type, until quit.
QHash<int64_t, QString>& MemoryPasswords() {
  // Built on first use and lives until quit. saveProxySetting inserts an entry when the store
  // refuses a password and removes it when the store accepts one. getProxySetting checks this
  // table before the store.
  static QHash<int64_t, QString> passwords;
  return passwords;
}
// Set the first time a non-empty password fails to reach the store and never cleared here, so it
// means "has happened this run", not "is so now".
bool g_memory_only = false;

// The installed window makers (GUI thread only).
struct WindowMakers {
  ContactInfoWindowMaker contactInfo;
  TeamInfoWindowMaker teamInfo;
  MsgLogWindowMaker msgLog;
  PreferencesWindowMaker preferences;
};

WindowMakers& Factories() {
  static WindowMakers makers;
  return makers;
}

// The same text serves as the settings key and the secret store key; type 2 gives "im_proxy_2".
QString ProxyKey(int64_t type) { return QString::asprintf("im_proxy_%d", static_cast<int>(type)); }

// How the keyring shows a proxy's password: "ZEM: proxy user@host:port".
QString ProxyLabel(const ProxySetting& setting) {
  // The second arg call fills %3 with the port, so user "u", host "h" and port 8080 end the label
  // with "u@h:8080".
  return QStringLiteral("ZEM: proxy %1@%2:%3")
      .arg(setting.userName, setting.host)
      .arg(setting.port);
}

// Every "now" and "today" decision below goes through here, so the clock chosen by
// Clock::current() and the zone set by setTimeZone both apply.
QDateTime Now() { return Clock::current().now().toTimeZone(VELAUtil::timeZone()); }

QString Printf(const char* format, auto... args) { return QString::asprintf(format, args...); }

// Month, day and hour are unpadded while minutes and seconds take two digits, so month 3, day 5 at
// 9:07:01 prints as "<year>-3-5 9:07:01".
QString FullText(const QDateTime& t) {
  const QDate d = t.date();
  const QTime c = t.time();
  return Printf("%d-%d-%d %d:%02d:%02d", d.year(), d.month(), d.day(), c.hour(), c.minute(),
                c.second());
}

}  // namespace

// ---------------------------------------------------------------- paths

std::string VELAUtil::getEmoticonXMLFilePath() { return EmoticonCatalogueFile(); }

std::string VELAUtil::getUserFaceXMLFilePath() { return FaceCatalogueFile(); }

QString VELAUtil::getUserDirectory(const std::string& user_id) {
  // Plain concatenation, so the document path must already end in a separator; the id is not
  // checked here.
  return MacOSUtil::getAppDocumentPath() + QString::fromStdString(user_id) + QLatin1Char('/');
}

QString VELAUtil::getWeatherDirectory() {
  return MacOSUtil::getAppDocumentPath() + QStringLiteral("weather/");
}

QString VELAUtil::getSchedulerDirectory(const std::string& user_id) {
  return getUserDirectory(user_id) + QStringLiteral("scheduler/");
}

QString VELAUtil::getUserImageDirectory(const std::string& user_id) {
  return MacOSUtil::getUserImagePath(QString::fromStdString(user_id));
}

bool VELAUtil::deleteUserData(const QString& user_id) {
  // Rejects any id that, appended to the document path, could name a folder other than a direct
  // child: empty, a dot segment, either slash or an embedded NUL.
  if (user_id.isEmpty() || user_id == QLatin1String(".") || user_id == QLatin1String("..") ||
      user_id.contains(QLatin1Char('/')) || user_id.contains(QLatin1Char('\\')) ||
      user_id.contains(QChar(0))) {
    ZLOG(qbase::kLogWarning, "user data not deleted: unusable user id");
    return false;
  }
  // canonicalFilePath resolves links and is empty when the path does not exist; the check below
  // treats an empty root as a refusal.
  const QString root = QFileInfo(MacOSUtil::getAppDocumentPath()).canonicalFilePath();
  const QFileInfo folder(getUserDirectory(user_id.toStdString()));
  // A user without a folder counts as already deleted.
  if (!folder.exists()) return true;
  // The folder itself must be a real folder right inside the document path,
  // not a link that leads elsewhere.
  if (root.isEmpty() || folder.isSymLink() || !folder.isDir() ||
      QFileInfo(folder.canonicalFilePath()).path() != root) {
    ZLOG(qbase::kLogWarning, "user data not deleted: folder is outside the data folder");
    return false;
  }
  // Deletes through the canonical path, the same one just compared with root.
  return QDir(folder.canonicalFilePath()).removeRecursively();
}

// -------------------------------------------------------- user defaults

QString VELAUtil::userDefaultsPath() {
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // Falls back to ~/.config when Qt reports no writable config location.
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/Brimsol/ZEM.conf");
}

std::unique_ptr<QSettings> VELAUtil::userDefaults() {
  const QString path = userDefaultsPath();
  // The parent folder is created before QSettings opens the file, so the first sync has somewhere
  // to write.
  qbase::CreatePrivateDirectories(QFile::encodeName(QFileInfo(path).path()).toStdString());
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void VELAUtil::syncUserDefaults(QSettings& settings) {
  settings.sync();
  // Applied after sync because sync may create the file with default permissions.
  chmod(QFile::encodeName(settings.fileName()).constData(), 0600);
}

std::unique_ptr<ProxySetting> VELAUtil::getDefaultProxySetting() {
  // An absent key gives type 0, which still returns null unless an entry for type 0 was saved.
  return getProxySetting(userDefaults()->value(kDefaultProxyTypeKey, 0).toInt());
}

void VELAUtil::setDefaultProxyType(int64_t type) {
  auto settings = userDefaults();
  // Stored as a 32-bit integer, which matches the toInt read in getDefaultProxySetting.
  settings->setValue(kDefaultProxyTypeKey, static_cast<int32_t>(type));
  syncUserDefaults(*settings);
}

std::unique_ptr<ProxySetting> VELAUtil::getProxySetting(int64_t type) {
  const QByteArray data = userDefaults()->value(ProxyKey(type)).toByteArray();
  // No entry for this type gives null without a log line; an unreadable entry gives null with one.
  if (data.isEmpty()) return nullptr;
  auto setting = KeyedUnarchiver::unarchiveRootObject<ProxySetting>(data);
  if (!setting) {
    ZLOG(qbase::kLogWarning, "proxy setting %d unreadable", static_cast<int>(type));
    return nullptr;
  }
  if (!setting->passWord.isEmpty()) {
    // Written in clear by an older build: move the password to the keyring,
    // and only once the keyring holds it, blank it in the file (without a
    // keyring the file stays as it was, so the password is not lost at quit).
    if (SecretStore::current().writeSecret(ProxyKey(type), setting->passWord,
                                           ProxyLabel(*setting))) {
      saveProxySetting(*setting);
    }
    // The caller gets the clear-text password whether or not the store accepted it; the memory
    // table is not read on this path.
    return setting;
  }
  // The memory entry takes precedence over the store, so a password the store refused earlier in
  // this run is still returned; the entry can be an empty string left by a failed delete.
  if (MemoryPasswords().contains(type)) {
    setting->passWord = MemoryPasswords().value(type);
  } else if (!setting->userName.isEmpty()) {
    setting->passWord = SecretStore::current().readSecret(ProxyKey(type)).value_or(QString());
  }
  return setting;
}

bool VELAUtil::saveProxySetting(const ProxySetting& setting) {
  // Works on a copy so the caller's setting keeps its password while the archived copy goes to the
  // file blanked.
  ProxySetting stored = setting;
  stored.passWord = QLatin1String("");
  auto settings = userDefaults();
  settings->setValue(ProxyKey(setting.type), KeyedArchiver::archivedDataWithRootObject(stored));
  syncUserDefaults(*settings);

  SecretStore& store = SecretStore::current();
  const QString key = ProxyKey(setting.type);
  // An empty password deletes the store entry; a non-empty one is written with the keyring label.
  const bool kept = setting.passWord.isEmpty() ? store.deleteSecret(key)
                                               : store.writeSecret(key, setting.passWord,
                                                                   ProxyLabel(setting));
  // On success the memory copy is dropped, so later reads fall through to the store.
  if (kept) {
    MemoryPasswords().remove(setting.type);
    return true;
  }
  // On failure the memory table holds the password. An empty one shadows any stale store entry on
  // later reads, so the method returns true because nothing was lost.
  MemoryPasswords().insert(setting.type, setting.passWord);
  if (!setting.passWord.isEmpty()) g_memory_only = true;
  return setting.passWord.isEmpty();
}

bool VELAUtil::proxyPasswordKeptInMemoryOnly() { return g_memory_only; }

// ------------------------------------------------------------ time texts

QTimeZone VELAUtil::timeZone() { return zem_time::ShownTimeZone(); }

void VELAUtil::setTimeZone(const QTimeZone& zone) { zem_time::SetShownTimeZone(zone); }

QDateTime VELAUtil::toDateTime(qbase::Time time) { return zem_time::ToDateTime(time); }

qbase::Time VELAUtil::fromDateTime(const QDateTime& date_time) {
  return zem_time::FromDateTime(date_time);
}

QString VELAUtil::getMsgTimeShowString() {
  const QDateTime now = Now();
  // No year; the month is unpadded while day, hour and minute are zero-padded to two digits.
  return Printf("%d-%02d %02d:%02d", now.date().month(), now.date().day(), now.time().hour(),
                now.time().minute());
}

QString VELAUtil::getMsgTimeShowString(qbase::Time time) {
  const QDateTime t = toDateTime(time);
  // A time on today's date in the shown zone gives "H:mm" with an unpadded hour; any other day,
  // past or future, gives a full padded date with no time.
  if (t.date() == Now().date()) return Printf("%d:%02d", t.time().hour(), t.time().minute());
  return Printf("%d-%02d-%02d", t.date().year(), t.date().month(), t.date().day());
}

QString VELAUtil::getMsgTimeShowStringByCH(qbase::Time time) {
  const QDateTime t = toDateTime(time);
  // The year fills %1 as is; month, day, hour, minute and second are each zero-padded to width 2
  // by the arg fill.
  return QString::fromUtf8("%1年%2月%3日%4:%5:%6")
      .arg(t.date().year())
      .arg(t.date().month(), 2, 10, QLatin1Char('0'))
      .arg(t.date().day(), 2, 10, QLatin1Char('0'))
      .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
      .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(t.time().second(), 2, 10, QLatin1Char('0'));
}

QString VELAUtil::getMsgTimeFullString() {
  const QDateTime now = Now();
  return Printf("%d-%02d-%02d %02d:%02d:%02d", now.date().year(), now.date().month(),
                now.date().day(), now.time().hour(), now.time().minute(), now.time().second());
}

QString VELAUtil::getMsgTimeFullString(qbase::Time time) {
  // Same as the two-argument form with change_to_today true.
  return getMsgTimeFullString(time, true);
}

QString VELAUtil::getMsgTimeFullString(qbase::Time time, bool change_to_today) {
  const QDateTime t = toDateTime(time);
  // Replaces the date with the localized "today" text only when asked and the date matches today
  // in the shown zone; otherwise the result is FullText's unpadded form.
  if (change_to_today && t.date() == Now().date()) {
    return LocalizedString("SESSION_MESSAGE_TIME_TODAY") +
           Printf(" %d:%02d:%02d", t.time().hour(), t.time().minute(), t.time().second());
  }
  return FullText(t);
}

qbase::Time VELAUtil::getCurrentTime() {
  QDateTime now = Now();
  // Rebuilding the time from hour, minute and second drops milliseconds, so two calls within the
  // same second give equal values.
  now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  return fromDateTime(now);
}

QString VELAUtil::getTodayString() {
  const QDate d = Now().date();
  return getDayString(d.year(), d.month(), d.day());
}

QString VELAUtil::getDayString(int year, int month, int day) {
  return Printf("%d-%02d-%02d", year, month, day);
}

bool VELAUtil::getDayFromString(const QString& text, int* year, int* month, int* day) {
  int y = 0, m = 0, d = 0;
  // Fields that sscanf cannot read stay 0 and the method returns true regardless; the text "12-7"
  // gives year 12, month 7 and day 0.
  std::sscanf(text.toUtf8().constData(), "%d-%02d-%02d", &y, &m, &d);
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
  return true;
}

qbase::Time VELAUtil::convertStringToTime(const std::string& text) {
  return zem_time::ParseTimeText(text);
}

std::string VELAUtil::convertTimeToString(qbase::Time time, bool show_date, bool show_time,
                                          bool hide_second) {
  const QDateTime t = toDateTime(time);
  QString out;
  // With both flags false the result is an empty string.
  if (show_date) out = getDayString(t.date().year(), t.date().month(), t.date().day());
  if (show_time) {
    if (show_date) out += QLatin1Char(' ');
    out += hide_second ? Printf("%d:%02d", t.time().hour(), t.time().minute())
                       : Printf("%d:%02d:%02d", t.time().hour(), t.time().minute(),
                                t.time().second());
  }
  return out.toStdString();
}

bool VELAUtil::isTodayWithString(const QString& text) {
  // Texts shorter than 10 characters return false without being parsed.
  if (text.size() < 10) return false;
  const qbase::Time time = convertStringToTime(text.toStdString());
  // A parsed value of 0 is taken as a failed parse.
  if (time.ToInternalValue() == 0) return false;
  return toDateTime(time).date() == Now().date();
}

QString VELAUtil::convertTimeForMsgLog(qbase::Time time) {
  if (time.ToInternalValue() == 0) return QLatin1String("");
  const QDate today = Now().date();
  const QDateTime t = toDateTime(time);
  if (t.date().year() != today.year()) {
    // The year is cut to two digits by % 100, so a year ending in 05 prints "05".
    return Printf("%02d/%02d/%02d", t.date().year() % 100, t.date().month(), t.date().day());
  }
  if (t.date() == today) return Printf("%02d:%02d", t.time().hour(), t.time().minute());
  return Printf("%02d/%02d", t.date().month(), t.date().day());
}

QString VELAUtil::GetWeekDayByXingQi(int day) {
  static const char* const kKeys[] = {"WEEK_MONDAY_XINGQI",   "WEEK_TUESDAY_XINGQI",
                                      "WEEK_WEDNESDAY_XINGQI", "WEEK_THURSDAY_XINGQI",
                                      "WEEK_FRIDAY_XINGQI",   "WEEK_SATURDAY_XINGQI",
                                      "WEEK_SUNDAY_XINGQI"};
  // Day 1 picks the first key, Monday; any day outside 1 to 7 gives an empty string.
  return day >= 1 && day <= 7 ? LocalizedString(kKeys[day - 1]) : QLatin1String("");
}

QString VELAUtil::GetWeekDayByZhou(int day) {
  static const char* const kKeys[] = {"WEEK_MONDAY_ZHOU",   "WEEK_TUESDAY_ZHOU",
                                      "WEEK_WEDNESDAY_ZHOU", "WEEK_THURSDAY_ZHOU",
                                      "WEEK_FRIDAY_ZHOU",   "WEEK_SATURDAY_ZHOU",
                                      "WEEK_SUNDAY_ZHOU"};
  return day >= 1 && day <= 7 ? LocalizedString(kKeys[day - 1]) : QLatin1String("");
}

bool VELAUtil::isLeapYear(unsigned year) {
  // Divisible by 400 or by 4 but not 100: 2000 is a leap year, 1900 is not.
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// --------------------------------------------------------------- strings

QString VELAUtil::translateMsg(const char* body, size_t /*length*/) {
  // The length is ignored and the body is read up to its NUL.
  return body ? MessageSummary(body) : QString();
}

std::wstring VELAUtil::stdWStringFromUtf8(const std::string& text) {
  std::wstring out;
  qbase::UTF8ToWide(text, &out);
  return out;
}

std::string VELAUtil::stdWStringToUtf8(const std::wstring& text) {
  std::string out;
  qbase::WideToUTF8(text, &out);
  return out;
}

bool VELAUtil::containsInvalidCharacter(const QString& text) {
  for (QChar c : text) {
    // Any surrogate unit, high or low, counts as invalid.
    if (c.isSurrogate()) return true;
  }
  return false;
}

QString VELAUtil::replaceInvalidCharacter(const QString& text) {
  // The common case returns the input unchanged without copying.
  if (!containsInvalidCharacter(text)) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A surrogate unit and the one after it go; a lone one at the very end
    // stays.
    if (c.isSurrogate() && i + 1 < text.size()) {
      ++i;
      continue;
    }
    out.append(c);
  }
  // A text made only of dropped surrogates becomes a single space, never an empty string.
  return out.isEmpty() ? QStringLiteral(" ") : out;
}

QString VELAUtil::convertFileTransParamToString(const FileTransParam& param) {
  // Size 1024 for a folder gives "1024,1".
  return Printf("%llu,%d", static_cast<unsigned long long>(param.file_size),
                param.is_folder ? 1 : 0);
}

FileTransParam VELAUtil::convertStringToFileTransParam(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  FileTransParam param;
  // Any text without exactly two comma-separated parts, the empty string included, gives size 0
  // and marks a folder.
  if (parts.size() != 2) {
    param.is_folder = true;
    return param;
  }
  // strtoull and atoi read non-numeric text as 0, so only a second part that atoi reads as 1 marks
  // a folder.
  param.file_size = std::strtoull(parts[0].toUtf8().constData(), nullptr, 10);
  param.is_folder = std::atoi(parts[1].toUtf8().constData()) == 1;
  return param;
}

QSizeF VELAUtil::calculateTextFieldWithWithString(const QString& text, QWidget* field) {
  if (!field) return QSizeF();
  // Only a QLabel or QLineEdit gets the text; any other widget is just measured.
  if (auto* label = qobject_cast<QLabel*>(field)) label->setText(text);
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->setText(text);
  // The size comes from the widget's font metrics for a single line, not from its layout or
  // margins.
  return QSizeF(field->fontMetrics().size(Qt::TextSingleLine, text));
}

// ---------------------------------------------------- user and presence

QString VELAUtil::getCurrentUserId() { return OwnUserId(); }

void VELAUtil::updateUserSignature(const QString& text) { StoreSignatureIfChanged(text); }

QString VELAUtil::getCurrentUserPassword() {
  const std::optional<std::string> password = CoreSession::current().password();
  // Without a session password the result is a null QString.
  return password ? QString::fromStdString(*password) : QString();
}

void VELAUtil::updateOnLineState(uint32_t state) { OwnPresence::current().updateState(state); }

bool VELAUtil::isUserOnline(const QString& user_id, uint32_t pres_state) {
  return IsUserOnline(user_id, pres_state);
}

// ------------------------------------------------------------ portraits

QIcon VELAUtil::getImageFromPortrait(int portrait) {
  return AppImage(getImageNameFromPortrait(portrait, QString(), 1));
}

QIcon VELAUtil::getImageFromPortrait(int portrait, const QString& user_id,
                                     uint32_t online_state) {
  return AppImage(getImageNameFromPortrait(portrait, user_id, online_state));
}

QString VELAUtil::getImageNameFromPortrait(int portrait, const QString& user_id,
                                           uint32_t online_state) {
  // The one-argument overload passes a null id, which skips the presence check; a non-null id that
  // is offline always gets the offline image.
  if (!user_id.isNull() && !isUserOnline(user_id, online_state)) {
    return QStringLiteral("Portrait_Offline.png");
  }
  const QString name = QString::number(portrait);
  // Existence is checked on the bare number, but the returned name adds ".png"; an unknown
  // portrait falls back to "1.png".
  return HasAppImage(name) ? name + QStringLiteral(".png") : QStringLiteral("1.png");
}

QIcon VELAUtil::getTeamPortraitImage() { return AppImage(QStringLiteral("TeamIcon.png")); }

QIcon VELAUtil::getMultiSessionPortrait() {
  return AppImage(QStringLiteral("ContactList_MultiSessionIcon.png"));
}

// --------------------------------------------------------- unread counts

int VELAUtil::GetMsgTypeBySessionType(int session_type) {
  // Maps session type 0 to 0, 2 to 2, 1 to 3 and 9 to 4; any other type gives -1.
  switch (session_type) {
    case 0:
      return 0;
    case 2:
      return 2;
    case 1:
      return 3;
    case 9:
      return 4;
    default:
      return -1;
  }
}

uint32_t VELAUtil::calculateUnReadMessageCountBySessionID(const QString& session_id,
                                                         int session_type) {
  const int msg_type = GetMsgTypeBySessionType(session_type);
  // Unknown session types return 0 without asking the counters.
  if (msg_type < 0) return 0;
  return HistoryCounters::current().unreadCount(session_id.toStdString(),
                                                static_cast<uint32_t>(msg_type));
}

// --------------------------------------------------------------- windows

void VELAUtil::setContactInfoWindowMaker(ContactInfoWindowMaker make) {
  // Each setter replaces only its own slot, so installing one maker leaves the others in place.
  Factories().contactInfo = std::move(make);
}

void VELAUtil::setTeamInfoWindowMaker(TeamInfoWindowMaker make) {
  Factories().teamInfo = std::move(make);
}

void VELAUtil::setMsgLogWindowMaker(MsgLogWindowMaker make) {
  Factories().msgLog = std::move(make);
}

void VELAUtil::setPreferencesWindowMaker(PreferencesWindowMaker make) {
  Factories().preferences = std::move(make);
}

namespace {

// The window registered under |id|, or a new one from |make| registered
// under it; raised either way.
void PopupById(const QString& id, const std::function<QWidget*()>& make) {
  WindowsManager* manager = WindowsManager::sharedManager();
  QWidget* window = manager->findWindowWithWindowID(id);
  // With no maker, or a maker that returns null, nothing is registered or raised.
  if (!window && make) {
    window = make();
    if (window) manager->registerWithWindowConteroller(window, id);
  }
  if (window) WindowsManager::raiseWindow(window);
}

}  // namespace

void VELAUtil::PopupContactInfoWindow(const QString& user_id) {
  const auto& make = Factories().contactInfo;
  // The lambda captures make and user_id by reference; PopupById calls it before returning, while
  // both are still alive. A null maker becomes a null function, so only an already registered
  // window is raised.
  PopupById(user_id, make ? std::function<QWidget*()>([&] { return make(user_id); }) : nullptr);
}

void VELAUtil::PopupTeamInfoWindow(const QString& team_id, int selected_index) {
  const auto& make = Factories().teamInfo;
  PopupById(team_id, make ? std::function<QWidget*()>([&] { return make(team_id, selected_index); })
                          : nullptr);
}

void VELAUtil::PopupMsgLogViewCWindowWithSection(int section, const QString& messager_id,
                                                 const QString& parent_id) {
  WindowsManager* manager = WindowsManager::sharedManager();
  const QString id = QString::fromLatin1(kWindowIdMessageManager);
  // An existing history window is moved to the requested section before it is raised; a new one
  // gets the section through the maker.
  if (QWidget* window = manager->findWindowWithWindowID(id)) {
    // A registered window that is not a MsgLogWindowInterface is raised without a section change.
    if (auto* log = dynamic_cast<MsgLogWindowInterface*>(window)) {
      log->showMsgLogWithSection(section, messager_id, parent_id);
    }
    WindowsManager::raiseWindow(window);
    return;
  }
  if (!Factories().msgLog) return;
  QWidget* window = Factories().msgLog(section, messager_id, parent_id);
  if (!window) return;
  manager->registerWithWindowConteroller(window, id);
  WindowsManager::raiseWindow(window);
}

void VELAUtil::PopupPreferenceWindow(int section) {
  WindowsManager* manager = WindowsManager::sharedManager();
  const QString id = QString::fromLatin1(kWindowIdPreference);
  QWidget* window = manager->findWindowWithWindowID(id);
  // The window is registered under the fixed preference id, so later calls find it instead of
  // making another.
  if (!window) {
    window = Factories().preferences ? Factories().preferences() : nullptr;
    if (!window) return;
    manager->registerWithWindowConteroller(window, id);
  }
  WindowsManager::raiseWindow(window);
  // The section is applied after raising, to an existing or a new window alike.
  if (auto* preferences = dynamic_cast<PreferencesWindowInterface*>(window)) {
    preferences->showViewWithSection(section);
  }
}

// ----------------------------------------------------------- file digest

bool VELAUtil::makeFileMD5Value(const QString& path, std::string* out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return makeDeviceMD5Value(file, out);
}

bool VELAUtil::makeDeviceMD5Value(QIODevice& device, std::string* out) {
  QCryptographicHash md5(QCryptographicHash::Md5);
  // Reads in 4096-byte blocks so the whole file is never held in memory.
  char block[4096];
  for (;;) {
    const qint64 n = device.read(block, sizeof block);
    if (n < 0) return false;  // a failed read is not the end of the file
    if (n == 0) break;
    md5.addData(QByteArrayView(block, n));
  }
  const QByteArray digest = md5.result();
  // The digest is computed either way; a null out only reports whether the device could be read to
  // its end.
  if (out) *out = qbase::BinaryToHexString(digest.constData(), digest.size());
  return true;
}

// ------------------------------------------------------------ statistics

void VELAUtil::sendStatData(uint32_t item) { StatHelper::addIncreaseStatItem(item); }

// sendStatData and this helper both reach the same shared counters object.
void StatHelper::addIncreaseStatItem(uint32_t item) { StatCounters::current().count(item); }

// Hands every counted item to the counters' report call.
void StatHelper::sendAllToServer() { StatCounters::current().postReport(); }
