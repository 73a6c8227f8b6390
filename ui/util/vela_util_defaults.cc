// VELAUtil's user defaults (a private INI file) and the proxy settings kept
// in them, with each proxy's password in the desktop keyring, or in this
// process's memory until quit when no keyring takes it.
#include "ui/util/vela_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <sys/stat.h>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "ui/platform/secret_store.h"

namespace {

constexpr char kDefaultProxyTypeKey[] = "default_proxy_type";

// Passwords the keyring did not take, by proxy type, until quit.
QHash<int64_t, QString>& MemoryPasswords() {
  static QHash<int64_t, QString> passwords;
  return passwords;
}
bool g_memory_only = false;

QString ProxyKey(int64_t type) { return QString::asprintf("im_proxy_%d", static_cast<int>(type)); }

// How the keyring shows a proxy's password: "ZEM: proxy user@host:port".
QString ProxyLabel(const ProxySetting& setting) {
  return QStringLiteral("ZEM: proxy %1@%2:%3")
      .arg(setting.userName, setting.host)
      .arg(setting.port);
}

}  // namespace

QString VELAUtil::userDefaultsPath() {
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/Brimsol/ZEM.conf");
}

std::unique_ptr<QSettings> VELAUtil::userDefaults() {
  const QString path = userDefaultsPath();
  qbase::CreatePrivateDirectories(QFile::encodeName(QFileInfo(path).path()).toStdString());
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void VELAUtil::syncUserDefaults(QSettings& settings) {
  settings.sync();
  chmod(QFile::encodeName(settings.fileName()).constData(), 0600);
}

std::unique_ptr<ProxySetting> VELAUtil::getDefaultProxySetting() {
  return getProxySetting(userDefaults()->value(kDefaultProxyTypeKey, 0).toInt());
}

void VELAUtil::setDefaultProxyType(int64_t type) {
  auto settings = userDefaults();
  settings->setValue(kDefaultProxyTypeKey, static_cast<int32_t>(type));
  syncUserDefaults(*settings);
}

std::unique_ptr<ProxySetting> VELAUtil::getProxySetting(int64_t type) {
  const QByteArray data = userDefaults()->value(ProxyKey(type)).toByteArray();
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
    return setting;
  }
  if (MemoryPasswords().contains(type)) {
    setting->passWord = MemoryPasswords().value(type);
  } else if (!setting->userName.isEmpty()) {
    setting->passWord = SecretStore::current().readSecret(ProxyKey(type)).value_or(QString());
  }
  return setting;
}

bool VELAUtil::saveProxySetting(const ProxySetting& setting) {
  ProxySetting stored = setting;
  stored.passWord = QLatin1String("");
  auto settings = userDefaults();
  settings->setValue(ProxyKey(setting.type), KeyedArchiver::archivedDataWithRootObject(stored));
  syncUserDefaults(*settings);

  SecretStore& store = SecretStore::current();
  const QString key = ProxyKey(setting.type);
  const bool kept = setting.passWord.isEmpty() ? store.deleteSecret(key)
                                               : store.writeSecret(key, setting.passWord,
                                                                   ProxyLabel(setting));
  if (kept) {
    MemoryPasswords().remove(setting.type);
    return true;
  }
  MemoryPasswords().insert(setting.type, setting.passWord);
  if (!setting.passWord.isEmpty()) g_memory_only = true;
  return setting.passWord.isEmpty();
}

bool VELAUtil::proxyPasswordKeptInMemoryOnly() { return g_memory_only; }
