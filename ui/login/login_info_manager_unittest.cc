/*
 * Checks LoginInfoManager against a file in a temporary directory, with a FakeSecretStore member
 * standing in for the keyring. Most tests read the file back through a fresh manager on the same
 * path, which shows what a restart would load. They cover list order and the single default,
 * removal, the on-disk format as outside tools read it, the ordering of background and synchronous
 * writes, recovery from a damaged file, a write that fails part-way, and credential storage.
 */
#include "ui/login/login_info_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/login/encrypted_archive_file.h"
#include "ui/testing/fakes.h"
#include "ui/testing/run_program.h"

namespace {

using zem_test::FakeSecretStore;
using zem_test::RunProgram;
using zem_test::TempDir;

// Only the name is set; every flag stays false and the portrait stays 1.
UserLoginInfo Login(const QString& name) {
  UserLoginInfo info;
  info.username = name;
  return info;
}

// The default entry gets a trailing "*", so [A@x default, a@x] reads as {"A@x*", "a@x"}.
QStringList Names(const LoginInfoManager& m) {
  QStringList out;
  for (const auto& u : m.users()) out << u->username + (u->isDefaultUser ? "*" : "");
  return out;
}

class LoginInfoManagerTest : public ::testing::Test {
 protected:
  QString Path() const { return QString::fromStdString(dir_.File("users_info")); }
  TempDir dir_;
  FakeSecretStore keyring_;
};

TEST_F(LoginInfoManagerTest, MostRecentFirstAndOneDefault) {
  LoginInfoManager m(Path());
  EXPECT_TRUE(m.users().empty());
  EXPECT_EQ(nullptr, m.getLoginUser());
  // Trace: [a*], then [b*, a], then a moves back to the front as [a*, b], and the distinct "A@x"
  // gives [A*, a, b].
  m.saveLoginUser(Login("a@x"));
  m.saveLoginUser(Login("b@x"));
  m.saveLoginUser(Login("a@x"));
  m.saveLoginUser(Login("A@x"));  // another account: names compare exactly
  EXPECT_EQ(QStringList({"A@x*", "a@x", "b@x"}), Names(m));
  EXPECT_EQ(nullptr, m.findUserLoginInfo(QString()));
  EXPECT_EQ(nullptr, m.findUserLoginInfo("B@x"));
  ASSERT_NE(nullptr, m.findUserLoginInfo("b@x"));

  // Built straight after the background saves with no wait, relying on reads in this process
  // seeing the last save.
  LoginInfoManager again(Path());  // read back from the file
  EXPECT_EQ(Names(m), Names(again));
  ASSERT_NE(nullptr, again.getLoginUser());
  EXPECT_EQ("A@x", again.getLoginUser()->username);
  struct stat st {};
  ASSERT_EQ(0, stat(QFile::encodeName(Path()).constData(), &st));
  // Only the owner may read or write the file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(LoginInfoManagerTest, RemovalMovesTheDefaultOnlyWhenItWent) {
  struct Case {
    QString remove;
    QStringList left;
  };
  const std::vector<Case> cases = {
      {"c@x", {"b@x*", "a@x"}},         // the default: the next one takes over
      {"b@x", {"c@x*", "a@x"}},         // another: the default stays
      {"zz@x", {"c@x*", "b@x", "a@x"}},  // unknown: file rewritten unchanged
  };
  for (const Case& c : cases) {
    QFile::remove(Path());
    LoginInfoManager m(Path());
    for (const char* name : {"a@x", "b@x", "c@x"}) m.saveLoginUser(Login(name));
    // Each case stores a credential first, including the unknown name, so the last check can tell
    // whether removal deleted it.
    ASSERT_TRUE(LoginInfoManager::rememberCredential(c.remove, "md5"));
    encrypted_archive::WaitForWrites(Path());  // the saves so far are on disk
    // With the file gone, the read on the next lines can only see what removeUserByName itself
    // wrote.
    QFile::remove(Path());
    m.removeUserByName(c.remove);
    EXPECT_EQ(c.left, Names(m)) << c.remove.toStdString();
    EXPECT_EQ(c.left, Names(LoginInfoManager(Path()))) << c.remove.toStdString();
    // Two names left means the removed name had matched.
    const bool went = c.left.size() == 2;
    EXPECT_EQ(!went, LoginInfoManager::rememberedCredential(c.remove).has_value());
  }
  // Starts from the last case's file (c, b, a); removing all three still writes a file, holding an
  // empty list.
  LoginInfoManager m(Path());
  m.removeUserByName("c@x");
  m.removeUserByName("b@x");
  m.removeUserByName("a@x");
  EXPECT_TRUE(LoginInfoManager(Path()).users().empty());
}

// The file as an outside reader sees it: openssl decrypts it with the key
// derived by hand, python's plistlib walks the archive.
TEST_F(LoginInfoManagerTest, FileReadsWithOpensslAndPlistlib) {
  {
    LoginInfoManager m(Path());
    UserLoginInfo a = Login("alice@demo.zem");
    // Set only to prove the password never reaches the file.
    a.password = "typed secret";
    a.nickname = QString::fromUtf8("\xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d");
    // 2^32 + 7 keeps its low 32 bits, so it reads back as 7.
    a.portrait = (int64_t{1} << 32) + 7;  // above 2^31: low 32 bits survive
    a.isRememberPassword = true;
    a.isHidden = true;
    m.saveLoginUser(a);
  }
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray cipher = file.readAll();
  // The account name must not show through in plain text.
  EXPECT_FALSE(cipher.contains("alice"));
  auto plain = zem_test::OpensslAes256Cbc(cipher, "kvl_acct_store_pwq", /*decrypt=*/true);
  ASSERT_EQ(0, plain.exit_code) << plain.err.toStdString();
  const char* script = R"(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
o = a['$objects']
get = lambda uid: o[uid.data]
root = get(a['$top']['root'])
for uid in root['NS.objects']:
    u = get(uid)
    print(get(u['$class'])['$classname'], [k for k in u if k != '$class'])
    print(get(u['username']), repr(get(u['password'])), get(u['nickname']), u['portrait'],
          u['is_auto_login'], u['is_remember_password'], u['is_hidden'], u['is_default_user'])
)";
  // Prints the class name and key order of each entry, then its values; the password must print as
  // an empty string, and the default flag is True because saveLoginUser set it.
  auto py = RunProgram("python3", {"-c", script}, plain.out);
  ASSERT_EQ(0, py.exit_code) << py.err.toStdString();
  EXPECT_EQ(QString::fromUtf8(
                "UserLoginInfo ['username', 'password', 'nickname', 'portrait', "
                "'is_auto_login', 'is_remember_password', 'is_hidden', 'is_default_user']\n"
                "alice@demo.zem '' \xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d 7 False True True True\n"),
            QString::fromUtf8(py.out));
  LoginInfoManager back(Path());
  ASSERT_EQ(1u, back.users().size());
  EXPECT_EQ(7, back.users()[0]->portrait);
  EXPECT_EQ(QString(), back.users()[0]->password);
}

// Saves leave the GUI thread for the writing thread; they reach the file in
// the order made, a read in the process sees the last one, and the save at
// quit (saveToFile) lands after any still pending.
TEST_F(LoginInfoManagerTest, BackgroundSavesKeepTheirOrder) {
  // A second file written alongside shows that queued writes for different paths do not get mixed.
  const QString other = QString::fromStdString(dir_.File("other_users_info"));
  LoginInfoManager m(Path());
  LoginInfoManager n(other);
  QStringList expected;
  for (int i = 0; i < 40; ++i) {
    const QString name = QStringLiteral("u%1@x").arg(i);
    m.saveLoginUser(Login(name));
    n.saveLoginUser(Login(name));
    // Removes u0, u1, u3, and so on; at i = 0 the list goes back to empty right after u0 is saved.
    if (i % 3 == 0) m.removeUserByName(QStringLiteral("u%1@x").arg(i / 2));
    EXPECT_EQ(Names(m), Names(LoginInfoManager(Path()))) << i;
  }
  EXPECT_EQ(Names(n), Names(LoginInfoManager(other)));
  // The quit's save holds a change no background save carried (the
  // default moved back), so it must be the last write.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 10; ++i) m.saveLoginUser(Login(QStringLiteral("last%1@x").arg(i)));
    // This change is never saved in the background, so only the synchronous save can put u39@x
    // back as default.
    m.setUserToBeDefaultUser("u39@x");
    ASSERT_TRUE(m.saveToFile());
    // Waits for any queued background write, which would overwrite the file if it landed after
    // saveToFile.
    encrypted_archive::WaitForWrites(Path());
    LoginInfoManager read(Path());
    ASSERT_NE(nullptr, read.getLoginUser());
    EXPECT_EQ("u39@x", read.getLoginUser()->username) << round;
  }
  struct stat st {};
  ASSERT_EQ(0, stat(QFile::encodeName(Path()).constData(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // No temporary or ".damaged" files are left next to the lists.
  EXPECT_EQ(QStringList({"other_users_info", "users_info"}),
            QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files));
}

TEST_F(LoginInfoManagerTest, DamagedFileIsKeptAsideAndTheListStartsEmpty) {
  const std::vector<std::string> damaged = {
      "not a cipher text",        // not whole blocks
      std::string(32, 'x'),       // whole blocks, bad padding
  };
  for (const std::string& bytes : damaged) {
    dir_.Write("users_info", bytes);
    LoginInfoManager m(Path());
    EXPECT_TRUE(m.users().empty());
    QFile aside(Path() + ".damaged");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The damaged bytes are kept unchanged beside the file.
    EXPECT_EQ(QByteArray::fromStdString(bytes), aside.readAll());
    // After the damage, a new save must still produce a readable file.
    m.saveLoginUser(Login("a@x"));
    EXPECT_EQ(QStringList{"a@x*"}, Names(LoginInfoManager(Path())));
  }
}

// A save that fails part-way (here the process's file-size limit, as a full
// disk would) leaves the previous list whole, and says it failed.
TEST_F(LoginInfoManagerTest, SaveThatFailsPartWayKeepsThePreviousList) {
  LoginInfoManager m(Path());
  m.saveLoginUser(Login("a@x"));
  // The first file must fit under the 4096-byte limit set below, while the 8000-character nickname
  // pushes the next one past it.
  ASSERT_LT(QFileInfo(Path()).size(), 4096);
  UserLoginInfo big = Login("b@x");
  big.nickname = QString(8000, QLatin1Char('n'));
  rlimit saved {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  // Ignoring SIGXFSZ makes the oversized write fail with EFBIG instead of ending the process.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG, not a signal
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  // The background save hits the same limit; only saveToFile reports the failure.
  m.saveLoginUser(big);
  const bool saved_ok = m.saveToFile();
  // The limit and handler are restored before the checks below, so later file writes in the test
  // run normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(QStringList{"a@x*"}, Names(LoginInfoManager(Path())));
  // A failed save leaves neither a partial file nor a temporary one.
  EXPECT_EQ(QStringList{"users_info"}, QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files));
}

TEST_F(LoginInfoManagerTest, CredentialsLiveInTheKeyringOnly) {
  EXPECT_TRUE(LoginInfoManager::keyringAvailable());
  ASSERT_TRUE(LoginInfoManager::rememberCredential("a@x", "0123abcd"));
  EXPECT_EQ(QString("0123abcd"), LoginInfoManager::rememberedCredential("a@x").value_or(""));
  LoginInfoManager::forgetCredential("a@x");
  EXPECT_FALSE(LoginInfoManager::rememberedCredential("a@x"));
  // Switching the fake off makes the probe delete fail, so the keyring reports unavailable and
  // remembering is refused.
  keyring_.available = false;
  EXPECT_FALSE(LoginInfoManager::keyringAvailable());
  EXPECT_FALSE(LoginInfoManager::rememberCredential("a@x", "0123abcd"));
}

}  // namespace
