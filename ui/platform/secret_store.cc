#include "ui/platform/secret_store.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

#include "base/util/log.h"

namespace {

constexpr char kServiceName[] = "ZEM";
constexpr int kKeyringWaitMs = 5000;
constexpr int kLabelWaitMs = 2000;

constexpr char kSecretsService[] = "org.freedesktop.secrets";
constexpr char kSecretsPath[] = "/org/freedesktop/secrets";
constexpr char kSecretsInterface[] = "org.freedesktop.Secret.Service";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

using StringMap = QMap<QString, QString>;

// Gives the Secret Service item QtKeychain keeps |key| in the label
// |label|. QtKeychain's items carry the attributes "server" (the service
// name) and "user" (the key). False when no Secret Service answers, no
// such item is unlocked, or the label is refused.
bool LabelKeyringItem(const QString& key, const QString& label) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  qDBusRegisterMetaType<StringMap>();

  QDBusMessage search = QDBusMessage::createMethodCall(
      QLatin1String(kSecretsService), QLatin1String(kSecretsPath),
      QLatin1String(kSecretsInterface), QStringLiteral("SearchItems"));
  const StringMap attributes = {{QStringLiteral("server"), QLatin1String(kServiceName)},
                                {QStringLiteral("user"), key}};
  search << QVariant::fromValue(attributes);
  const QDBusMessage found = bus.call(search, QDBus::Block, kLabelWaitMs);
  if (found.type() != QDBusMessage::ReplyMessage || found.arguments().isEmpty()) return false;
  const auto unlocked =
      qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0).value<QDBusArgument>());

  bool labelled = false;
  for (const QDBusObjectPath& item : unlocked) {
    QDBusMessage set = QDBusMessage::createMethodCall(
        QLatin1String(kSecretsService), item.path(), QLatin1String(kPropertiesInterface),
        QStringLiteral("Set"));
    set << QLatin1String(kItemInterface) << QStringLiteral("Label")
        << QVariant::fromValue(QDBusVariant(label));
    const QDBusMessage done = bus.call(set, QDBus::Block, kLabelWaitMs);
    if (done.type() == QDBusMessage::ReplyMessage) labelled = true;
  }
  return labelled;
}

// Runs |job| to its end (or the time limit) and gives its error.
QKeychain::Error RunJob(QKeychain::Job* job) {
  auto result = std::make_shared<QKeychain::Error>(QKeychain::OtherError);
  auto done = std::make_shared<bool>(false);
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop,
                   [result, done, &loop](QKeychain::Job* finished) {
                     *result = finished->error();
                     *done = true;
                     loop.quit();
                   });
  QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
  job->start();
  if (!*done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!*done) ZLOG(qbase::kLogWarning, "keyring did not answer within %d ms", kKeyringWaitMs);
  return *result;
}

QKeychain::WritePasswordJob* MakeWriteJob(const QString& key, const QString& secret) {
  auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kServiceName));
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  job->setTextData(secret);
  return job;
}

// What a write's end means: whether the secret is kept (then named
// |label|).
bool WriteEnded(QKeychain::Error error, const QString& key, const QString& label) {
  if (error != QKeychain::NoError) {
    ZLOG(qbase::kLogWarning, "keyring refused to keep a secret (error %d)",
         static_cast<int>(error));
    return false;
  }
  // A keyring other than the Secret Service (KWallet) keeps its own names.
  if (!LabelKeyringItem(key, label)) ZLOG(qbase::kLogNormal, "keyring item keeps its default name");
  return true;
}

class KeyringSecretStore : public SecretStore {
 public:
  bool writeSecret(const QString& key, const QString& secret, const QString& label) override {
    return WriteEnded(RunJob(MakeWriteJob(key, secret)), key, label);
  }

  void writeSecretLater(const QString& key, const QString& secret, const QString& label,
                        std::function<void(bool kept)> done) override {
    QKeychain::WritePasswordJob* job = MakeWriteJob(key, secret);
    QObject::connect(
        job, &QKeychain::Job::finished, job,
        [key, label, done = std::move(done)](QKeychain::Job* finished) {
          // QtKeychain runs one job at a time and starts the next only once
          // every receiver of this signal has returned: a keyring call made
          // from here would wait out its time behind this very job. The
          // answer goes on from the event loop instead, the keyring free.
          const QKeychain::Error error = finished->error();
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [error, key, label, done] {
                const bool kept = WriteEnded(error, key, label);
                if (done) done(kept);
              },
              Qt::QueuedConnection);
        });
    job->start();
  }

  std::optional<QString> readSecret(const QString& key) override {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kServiceName));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    const QKeychain::Error error = RunJob(job);
    std::optional<QString> secret;
    if (error == QKeychain::NoError) secret = job->textData();
    job->deleteLater();
    return secret;
  }

  bool deleteSecret(const QString& key) override {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kServiceName));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    const QKeychain::Error error = RunJob(job);
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
  }
};

SecretStore* g_installed = nullptr;

}  // namespace

SecretStore& SecretStore::current() {
  static KeyringSecretStore keyring;
  return g_installed ? *g_installed : keyring;
}

void SecretStore::setCurrent(SecretStore* store) { g_installed = store; }
