#include "ui/platform/secret_store.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

#include "base/util/log.h"

namespace {

constexpr char kServiceName[] = "ZEM";
constexpr int kKeyringWaitMs = 5000;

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

class KeyringSecretStore : public SecretStore {
 public:
  bool writeSecret(const QString& key, const QString& secret) override {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kServiceName));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(secret);
    const QKeychain::Error error = RunJob(job);
    if (error != QKeychain::NoError) {
      ZLOG(qbase::kLogWarning, "keyring refused to keep a secret (error %d)",
           static_cast<int>(error));
    }
    return error == QKeychain::NoError;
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
