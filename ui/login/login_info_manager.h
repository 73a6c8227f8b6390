// The accounts that logged in successfully on this machine, most recent
// first, kept in "<document path>/users_info": the list as the root array of
// a keyed archive of "UserLoginInfo" objects, encrypted with AES-256-CBC
// (key = SHA-256 of the file pass phrase, zero IV, PKCS#7), bare ciphertext.
//
// The file never holds a password: "password" is always written empty. When
// the user asks to remember the password, the MD5 credential the login sends
// is kept in the desktop keyring (SecretStore) under
// "login_credential/<account>"; without a keyring nothing is remembered.
//
// A file that does not decrypt or unarchive is moved aside to
// "users_info.damaged" (logged) and the list starts empty.
//
// The changes (a login saved, an account removed, the user's own data) are
// written by the process's file-writing thread (encrypted_archive), so the
// GUI thread never waits for the disk's sync; saveToFile(), as at quit,
// writes before it returns, after the writes still pending. Any read of the
// file in this process sees the last save.
//
// Threads: GUI thread only (the keyring calls wait on the GUI thread).
#ifndef UI_LOGIN_LOGIN_INFO_MANAGER_H_
#define UI_LOGIN_LOGIN_INFO_MANAGER_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/util/keyed_archive.h"

// The pass phrase of "users_info" (the file holds no secret).
inline constexpr char kUsersInfoPassPhrase[] = "kvl_acct_store_pwq";
inline constexpr char kUsersInfoFileName[] = "users_info";

class UserLoginInfo : public Archivable {
 public:
  static QString archiveClassName() { return QStringLiteral("UserLoginInfo"); }
  QStringList archiveClassChain() const override {
    return {archiveClassName(), QStringLiteral("NSObject")};
  }
  // Keys in this order: "username", "password", "nickname", "portrait"
  // (32-bit), "is_auto_login", "is_remember_password", "is_hidden",
  // "is_default_user".
  void encodeWithCoder(KeyedArchiver& coder) const override;
  bool initWithCoder(KeyedUnarchiver& coder);

  QString username;
  QString password;  // always "" on disk; see the file comment
  QString nickname;
  int64_t portrait = 1;
  bool isAutoLogin = false;
  bool isRememberPassword = false;
  bool isHidden = false;
  bool isDefaultUser = false;
};

class LoginInfoManager {
 public:
  // The process-wide list, read from the file on first use.
  static LoginInfoManager& sharedManager();

  // A list over |filepath| (tests); reads it at once.
  explicit LoginInfoManager(QString filepath);
  ~LoginInfoManager();
  LoginInfoManager(const LoginInfoManager&) = delete;
  LoginInfoManager& operator=(const LoginInfoManager&) = delete;

  void readInfo();
  const QString& filepath() const { return filepath_; }
  // Most recent first. Entries stay valid until removed.
  const std::vector<std::unique_ptr<UserLoginInfo>>& users() const { return users_; }

  UserLoginInfo* getLoginUser() const;                     // the default, or null
  UserLoginInfo* findUserLoginInfo(const QString& name) const;  // exact match
  // Marks |info| default, replaces the entry of the same name, puts it first
  // and saves (in the background).
  void saveLoginUser(const UserLoginInfo& info);
  void setUserToBeDefaultUser(const QString& name);
  // Removes the entry (and its remembered credential); the next entry
  // becomes the default when the default went. Saves even when nothing
  // matched (in the background).
  void removeUserByName(const QString& name);
  // Writes the file now; false when it could not be written (logged).
  bool saveToFile() const;

  // |info|'s nickname (the directory's name of the employee) and portrait
  // id as the core holds them; unchanged unless the core has both the user
  // information and the enterprise services.
  static void readNickNameAndPortrait(UserLoginInfo& info);
  // The logged-in user's own information changed (the main window calls
  // this): the default account reads its nickname and portrait again, and
  // the file is written in the background (also when there is no default
  // account).
  void onCurrentLoginUserDataChanged();

  // The remembered MD5 credential of |name| in the keyring, if any.
  static std::optional<QString> rememberedCredential(const QString& name);
  // Keeps |md5| for |name|; false when no keyring took it.
  static bool rememberCredential(const QString& name, const QString& md5);
  // The same without waiting for the keyring, which may first ask the user
  // for a new keyring's password (SecretStore::writeSecretLater). When it
  // answers: a credential it did not keep unticks "remember" on |name|'s
  // saved login (saved in the background); one it kept for a login that no
  // longer wants it remembered (a login meanwhile without "remember") is
  // taken out again. Then |done| (may be empty) hears whether it was kept.
  // The list must outlive the answer (the process-wide one does).
  void rememberCredentialLater(const QString& name, const QString& md5,
                               std::function<void(bool kept)> done);
  static void forgetCredential(const QString& name);
  // Whether a keyring answers (the "remember" box is offered only then).
  static bool keyringAvailable();

 private:
  void saveInBackground() const;

  QString filepath_;
  std::vector<std::unique_ptr<UserLoginInfo>> users_;
};

#endif  // UI_LOGIN_LOGIN_INFO_MANAGER_H_
