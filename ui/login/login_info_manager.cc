/*
 * Keeps the list of accounts that logged in on this machine, and the credentials remembered for
 * them. The list lives in users_, a vector of owned UserLoginInfo entries with the most recent
 * first. It is read through encrypted_archive when a manager is built, and written back either on
 * the writing thread (saveInBackground, after a login is saved, removed or refreshed) or before
 * returning (saveToFile, also run by the destructor). UserLoginInfo's encode and init methods fix
 * the archived keys and always leave the password empty. Remembered credentials never enter the
 * list: they go to SecretStore under a key built from the account name.
 */
#include "ui/login/login_info_manager.h"

#include <cstdio>
#include <limits>
#include <string>

#include "base/util/log.h"
#include "ui/bridge/core_session.h"
#include "ui/login/encrypted_archive_file.h"
#include "ui/platform/secret_store.h"
#include "ui/util/mac_os_util.h"

namespace {

// The same name always gives the same key, so remembering, reading and forgetting a credential all
// reach one keyring entry.
QString CredentialKey(const QString& name) {
  return QStringLiteral("login_credential/") + name;
}

}  // namespace

void UserLoginInfo::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeString(username, QStringLiteral("username"));
  // Never a password in the file: the keyring holds the remembered one.
  coder.encodeString(QStringLiteral(""), QStringLiteral("password"));
  coder.encodeString(nickname, QStringLiteral("nickname"));
  // Stored as a 32-bit int: larger ids keep their low 32 bits.
  coder.encodeInt(static_cast<int32_t>(static_cast<uint32_t>(portrait)),
                  QStringLiteral("portrait"));
  coder.encodeBool(isAutoLogin, QStringLiteral("is_auto_login"));
  coder.encodeBool(isRememberPassword, QStringLiteral("is_remember_password"));
  coder.encodeBool(isHidden, QStringLiteral("is_hidden"));
  coder.encodeBool(isDefaultUser, QStringLiteral("is_default_user"));
}

bool UserLoginInfo::initWithCoder(KeyedUnarchiver& coder) {
  username = coder.decodeString(QStringLiteral("username"));
  // A file written by an older build may carry a password: it is dropped and
  // gone from the file at the next save.
  coder.decodeString(QStringLiteral("password"));
  password = QString();
  nickname = coder.decodeString(QStringLiteral("nickname"));
  // An entry written without this key gets portrait 1, the same as a fresh UserLoginInfo.
  portrait = coder.containsValueForKey(QStringLiteral("portrait"))
                 ? coder.decodeInt(QStringLiteral("portrait"))
                 : 1;
  isAutoLogin = coder.decodeBool(QStringLiteral("is_auto_login"));
  isRememberPassword = coder.decodeBool(QStringLiteral("is_remember_password"));
  isHidden = coder.decodeBool(QStringLiteral("is_hidden"));
  isDefaultUser = coder.decodeBool(QStringLiteral("is_default_user"));
  // Success is judged once, after every decode, from the unarchiver's failed() state.
  return !coder.failed();
}

LoginInfoManager& LoginInfoManager::sharedManager() {
  // Never released: the app saves the list itself when it quits.
  static LoginInfoManager* manager = new LoginInfoManager(
      QStringLiteral("%1/%2").arg(MacOSUtil::getAppDocumentPath(), kUsersInfoFileName));
  return *manager;
}

LoginInfoManager::LoginInfoManager(QString filepath) : filepath_(std::move(filepath)) {
  // The list is filled at once, so users() and the lookups are usable right after construction.
  readInfo();
}

// Writes synchronously, so a manager going out of scope leaves its last state on disk even if a
// background write is still queued.
LoginInfoManager::~LoginInfoManager() { saveToFile(); }

void LoginInfoManager::readInfo() {
  // Replaces the whole list; an unreadable file yields an empty list rather than an error.
  users_ = encrypted_archive::ReadArray<UserLoginInfo>(
      filepath_, QString::fromLatin1(kUsersInfoPassPhrase), "saved logins");
}

UserLoginInfo* LoginInfoManager::getLoginUser() const {
  for (const auto& user : users_)
    if (user->isDefaultUser) return user.get();
  return nullptr;
}

UserLoginInfo* LoginInfoManager::findUserLoginInfo(const QString& name) const {
  if (name.isNull()) return nullptr;
  for (const auto& user : users_)
    if (user->username == name) return user.get();
  return nullptr;
}

void LoginInfoManager::saveLoginUser(const UserLoginInfo& info) {
  // Works on a copy, so the caller's object keeps its password while the stored entry never holds
  // one.
  auto entry = std::make_unique<UserLoginInfo>(info);
  entry->password = QString();
  entry->isDefaultUser = true;
  // Dropping the old entry of the same name keeps names unique in the list; names compare exactly,
  // so "A@x" and "a@x" are two accounts.
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if ((*it)->username == info.username) {
      users_.erase(it);
      break;
    }
  }
  users_.insert(users_.begin(), std::move(entry));
  // Clears the flag on every other entry, so only the new front stays default.
  setUserToBeDefaultUser(info.username);
  saveInBackground();
}

void LoginInfoManager::setUserToBeDefaultUser(const QString& name) {
  for (const auto& user : users_) user->isDefaultUser = (user->username == name);
}

void LoginInfoManager::removeUserByName(const QString& name) {
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if ((*it)->username != name) continue;
    // Read before erase, because the iterator is invalid afterwards. With [c*, b, a], removing c
    // gives [b*, a]; removing b gives [c*, a].
    const bool was_default = (*it)->isDefaultUser;
    users_.erase(it);
    if (was_default && !users_.empty()) users_.front()->isDefaultUser = true;
    // Only a matched account loses its keyring entry; an unknown name leaves the keyring alone.
    forgetCredential(name);
    break;
  }
  // The file is rewritten even when nothing matched.
  saveInBackground();
}

void LoginInfoManager::readNickNameAndPortrait(UserLoginInfo& info) {
  const auto known = CoreSession::current().nameAndPortrait(info.username.toStdString());
  // When the core has no data for this user, the entry keeps its old nickname and portrait.
  if (!known) return;
  info.nickname = QString::fromStdString(known->name);
  info.portrait = known->portrait;
}

void LoginInfoManager::onCurrentLoginUserDataChanged() {
  if (UserLoginInfo* current = getLoginUser()) readNickNameAndPortrait(*current);
  saveInBackground();
}

bool LoginInfoManager::saveToFile() const {
  std::vector<const Archivable*> items;
  // The pointers refer to entries owned by users_; nothing is copied here.
  for (const auto& user : users_) items.push_back(user.get());
  return encrypted_archive::WriteArray(filepath_, items,
                                       QString::fromLatin1(kUsersInfoPassPhrase), "saved logins");
}

void LoginInfoManager::saveInBackground() const {
  std::vector<const Archivable*> items;
  for (const auto& user : users_) items.push_back(user.get());
  encrypted_archive::WriteArrayInBackground(
      filepath_, items, QString::fromLatin1(kUsersInfoPassPhrase), "saved logins");
}

std::optional<QString> LoginInfoManager::rememberedCredential(const QString& name) {
  // An empty name never reaches the keyring.
  if (name.isEmpty()) return std::nullopt;
  return SecretStore::current().readSecret(CredentialKey(name));
}

bool LoginInfoManager::rememberCredential(const QString& name, const QString& md5) {
  if (name.isEmpty()) return false;
  return SecretStore::current().writeSecret(CredentialKey(name), md5,
                                            QStringLiteral("ZEM: ") + name);
}

void LoginInfoManager::rememberCredentialLater(const QString& name, const QString& md5,
                                               std::function<void(bool kept)> done) {
  if (name.isEmpty()) return;
  SecretStore::current().writeSecretLater(
      CredentialKey(name), md5, QStringLiteral("ZEM: ") + name,
      [this, name, done = std::move(done)](bool kept) {
        // Looked up again at answer time because the list may have changed while the keyring was
        // asking the user.
        UserLoginInfo* saved = findUserLoginInfo(name);
        const bool wanted = saved && saved->isRememberPassword;
        ZLOG(qbase::kLogNormal, "the keyring %s the password of %s", kept ? "kept" : "did not keep",
             name.toUtf8().constData());
        // Kept but no longer wanted: the new secret is deleted. Not kept: any older secret under
        // the key is deleted too.
        if (!kept || !wanted) forgetCredential(name);
        // Not kept although wanted: "remember" is unticked and saved, so the login screen no
        // longer promises a stored password.
        if (!kept && wanted) {
          saved->isRememberPassword = false;
          saveInBackground();
        }
        if (done) done(kept);
      });
}

void LoginInfoManager::forgetCredential(const QString& name) {
  if (!name.isEmpty()) SecretStore::current().deleteSecret(CredentialKey(name));
}

bool LoginInfoManager::keyringAvailable() {
  // Deleting a key that is not there succeeds only when a keyring answers.
  return SecretStore::current().deleteSecret(QStringLiteral("login_credential_probe"));
}
