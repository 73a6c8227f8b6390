#include "ui/platform/secret_store.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <QUuid>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/util/testing/log_capture.h"
#include "ui/login/login_info_manager.h"
#include "ui/testing/child_process.h"
#include "ui/testing/test_in_child.h"
#include "ui/util/proxy_setting.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kInPrivateKeyring[] = "ZEM_TEST_IN_PRIVATE_KEYRING";

bool InPrivateKeyring() { return getenv(kInPrivateKeyring) != nullptr; }

// Runs the current test again in a child of this binary, under a session
// bus of its own with an unlocked gnome-keyring in a temporary home, so the
// test meets a real Secret Service and leaves the user's keyring alone
// (InPrivateKeyring() holds in the child).
void RunInPrivateKeyring() {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  }
  namespace fs = std::filesystem;
  std::string home = (fs::temp_directory_path() / "zem-keyring.XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(home.data()));
  for (const char* sub : {"/data", "/config", "/runtime"}) fs::create_directory(home + sub);
  fs::permissions(home + "/runtime", fs::perms::owner_all, fs::perm_options::replace);

  // The child and its home are cleared away below, however it ended.
  zem_test::ExpectTestPassesInChild(
      "/usr/bin/dbus-run-session",
      {"--config-file=" + zem_test::WriteSessionBusConfig(home + "/runtime"), "--", "/bin/sh", "-c",
       "printf zem-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
       "exec \"$0\" \"$@\"",
       zem_test::ThisTestBinary(), zem_test::ThisTestFilter()},
      {{kInPrivateKeyring, "1"},
       {"HOME", home},
       {"XDG_DATA_HOME", home + "/data"},
       {"XDG_CONFIG_HOME", home + "/config"},
       {"XDG_RUNTIME_DIR", home + "/runtime"},
       {"DBUS_SESSION_BUS_ADDRESS", ""}},
      home + "/test.out");
  // The keyring daemon left its dbus-run-session for init: end it by its home.
  zem_test::KillProcessesWithEnvironment("HOME=" + home);
  std::error_code ec;
  fs::remove_all(home, ec);
}

// The value of the D-Bus property |name| of |interface| at |path| of the
// Secret Service.
QVariant SecretsProperty(const QString& path, const char* interface, const char* name) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), path,
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QLatin1String(interface) << QLatin1String(name);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().at(0).value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> Paths(const QVariant& value) {
  return qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
}

// The labels of every item in every collection of the keyring.
QStringList KeyringLabels() {
  QStringList labels;
  const QVariant collections = SecretsProperty(
      QStringLiteral("/org/freedesktop/secrets"), "org.freedesktop.Secret.Service", "Collections");
  for (const QDBusObjectPath& collection : Paths(collections)) {
    const QVariant items =
        SecretsProperty(collection.path(), "org.freedesktop.Secret.Collection", "Items");
    for (const QDBusObjectPath& item : Paths(items))
      labels << SecretsProperty(item.path(), "org.freedesktop.Secret.Item", "Label").toString();
  }
  labels.sort();
  return labels;
}

// The real keyring: a round trip.
TEST(SecretStoreTest, KeyringRoundTripWhereOneAnswers) {
  if (!InPrivateKeyring()) return RunInPrivateKeyring();
  SecretStore& keyring = SecretStore::current();
  const QString key = QStringLiteral("zem-test-") + QUuid::createUuid().toString(QUuid::Id128);
  const QString label = QStringLiteral("ZEM: test");
  if (!keyring.writeSecret(key, QStringLiteral("s3cret"), label)) {
    EXPECT_EQ(keyring.readSecret(key), std::nullopt);
    GTEST_SKIP() << "no Secret Service on this machine";
  }
  EXPECT_EQ(keyring.readSecret(key), QStringLiteral("s3cret"));
  EXPECT_TRUE(keyring.writeSecret(key, QStringLiteral("changed"), label));
  EXPECT_EQ(keyring.readSecret(key), QStringLiteral("changed"));
  EXPECT_TRUE(keyring.deleteSecret(key));
  EXPECT_EQ(keyring.readSecret(key), std::nullopt);
  EXPECT_TRUE(keyring.deleteSecret(key));  // gone already: still fine

  // Without waiting: the answer comes from the event loop, the item named.
  std::optional<bool> kept;
  keyring.writeSecretLater(key, QStringLiteral("later"), QStringLiteral("ZEM: later"),
                           [&kept](bool k) { kept = k; });
  EXPECT_FALSE(kept.has_value());
  ASSERT_TRUE(zem_test::WaitUntil([&] { return kept.has_value(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(*kept);
  EXPECT_EQ(keyring.readSecret(key), QStringLiteral("later"));
  EXPECT_TRUE(KeyringLabels().contains(QStringLiteral("ZEM: later")));
  EXPECT_TRUE(keyring.deleteSecret(key));
}

// A remembered login and a proxy password are named in the keyring after
// the account and the proxy they belong to, also when written again, and
// still read back.
TEST(SecretStoreTest, KeyringItemsNamedAfterTheAccount) {
  if (!InPrivateKeyring()) return RunInPrivateKeyring();
  ASSERT_TRUE(LoginInfoManager::rememberCredential(QStringLiteral("alice@demo.zem"),
                                                   QStringLiteral("0123abcd")));
  ProxySetting proxy(kProxySettingSocks5);
  proxy.typeName = QStringLiteral("SOCKS5");
  proxy.host = QStringLiteral("proxy.demo.zem");
  proxy.port = 1080;
  proxy.userName = QStringLiteral("bob");
  proxy.passWord = QStringLiteral("proxy-pass");
  ASSERT_TRUE(VELAUtil::saveProxySetting(proxy));
  ASSERT_TRUE(LoginInfoManager::rememberCredential(QStringLiteral("alice@demo.zem"),
                                                   QStringLiteral("4567ef01")));

  EXPECT_EQ((QStringList{"ZEM: alice@demo.zem", "ZEM: proxy bob@proxy.demo.zem:1080"}),
            KeyringLabels());
  EXPECT_EQ(LoginInfoManager::rememberedCredential(QStringLiteral("alice@demo.zem")),
            QStringLiteral("4567ef01"));
  const auto stored = VELAUtil::getProxySetting(kProxySettingSocks5);
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(QStringLiteral("proxy-pass"), stored->passWord);
}

// The user says no to the keyring's question (here: the keyring is locked
// and no prompt can show to unlock it): the write's answer says so, and
// the call that answer makes (the login takes the password out again) is
// answered too, without a wait for the keyring on the way.
TEST(SecretStoreTest, ARefusedWriteIsAnsweredAtOnce) {
  if (!InPrivateKeyring()) return RunInPrivateKeyring();
  QDBusMessage lock = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
  lock << QVariant::fromValue(Paths(SecretsProperty(QStringLiteral("/org/freedesktop/secrets"),
                                                    "org.freedesktop.Secret.Service",
                                                    "Collections")));
  ASSERT_EQ(QDBusMessage::ReplyMessage,
            QDBusConnection::sessionBus().call(lock, QDBus::Block, 5000).type());
  qbase::testing::LogCapture log;
  SecretStore& keyring = SecretStore::current();
  const QString key = QStringLiteral("zem-test-") + QUuid::createUuid().toString(QUuid::Id128);
  std::optional<bool> kept;
  keyring.writeSecretLater(key, QStringLiteral("s3cret"), QStringLiteral("ZEM: test"),
                           [&](bool k) {
                             kept = k;
                             keyring.deleteSecret(key);
                           });
  ASSERT_TRUE(zem_test::WaitUntil([&] { return kept.has_value(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(*kept);
  EXPECT_EQ(0u, log.Count("keyring did not answer")) << log.Text();
}

}  // namespace
