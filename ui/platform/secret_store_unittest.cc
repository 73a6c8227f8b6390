#include "ui/platform/secret_store.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace {

// The real keyring: a round trip where a Secret Service answers (a desktop
// session, or `dbus-run-session` with an unlocked gnome-keyring); skipped
// where none does, after checking that nothing is claimed to be kept.
TEST(SecretStoreTest, KeyringRoundTripWhereOneAnswers) {
  SecretStore& keyring = SecretStore::current();
  const QString key = QStringLiteral("zem-test-") + QUuid::createUuid().toString(QUuid::Id128);
  if (!keyring.writeSecret(key, QStringLiteral("s3cret"))) {
    EXPECT_EQ(keyring.readSecret(key), std::nullopt);
    GTEST_SKIP() << "no Secret Service on this machine";
  }
  EXPECT_EQ(keyring.readSecret(key), QStringLiteral("s3cret"));
  EXPECT_TRUE(keyring.writeSecret(key, QStringLiteral("changed")));
  EXPECT_EQ(keyring.readSecret(key), QStringLiteral("changed"));
  EXPECT_TRUE(keyring.deleteSecret(key));
  EXPECT_EQ(keyring.readSecret(key), std::nullopt);
  EXPECT_TRUE(keyring.deleteSecret(key));  // gone already: still fine
}

}  // namespace
