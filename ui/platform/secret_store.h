// Secrets (the proxy password) in the desktop keyring, behind one seam so
// tests can use an in-memory store (ui/testing/fakes.h). The real store
// talks to the Secret Service through QtKeychain (service name "ZEM"); it
// never falls back to writing a secret in clear into a settings file.
// QtKeychain names every item after the service alone, so once an item is
// written the store renames it (the Secret Service's item label) after what
// it holds, e.g. "ZEM: alice@demo.zem", which is what keyring managers show.
//
// Each call but writeSecretLater waits for the keyring (a local event
// loop, at most a few seconds), so call it from user actions, not from
// paint or timer code.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_SECRET_STORE_H_
#define UI_PLATFORM_SECRET_STORE_H_

#include <QString>

#include <functional>
#include <optional>

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Keeps |secret| under |key|, shown in the keyring as |label|; false
  // when no keyring took it. A label the keyring refuses is logged only.
  virtual bool writeSecret(const QString& key, const QString& secret, const QString& label) = 0;
  // The same without waiting. A keyring with no default collection yet
  // first asks the user for a new keyring's password, in a window of its
  // own, and keeps the secret only once she has answered, however long
  // she takes. |done| gets whether the keyring kept it (its error said
  // no), later, on the GUI thread, the keyring free for the calls it makes;
  // never when the keyring never answers.
  virtual void writeSecretLater(const QString& key, const QString& secret, const QString& label,
                                std::function<void(bool kept)> done) = 0;
  // The secret under |key|; nullopt when absent or no keyring answers.
  virtual std::optional<QString> readSecret(const QString& key) = 0;
  // Removes |key|; true when it is gone (also when it never was there).
  virtual bool deleteSecret(const QString& key) = 0;

  // The store in use: the desktop keyring unless a test installed another.
  static SecretStore& current();
  // Installs |store| (not owned; null restores the keyring).
  static void setCurrent(SecretStore* store);
};

#endif  // UI_PLATFORM_SECRET_STORE_H_
