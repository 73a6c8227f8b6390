// The app's small encrypted archive files (the saved logins "users_info",
// the recent sessions "session_data"): a keyed archive whose root is an
// array, encrypted with aes::encryptWithString under the file's pass phrase
// (AES-256-CBC, key = SHA-256 of the phrase, zero IV, PKCS#7), bare
// ciphertext, written through qbase::AtomicFileWriter (temporary file,
// fsync, rename; mode 0600).
//
// A file that does not decrypt or unarchive, or is longer than any archive
// the reader takes (KeyedUnarchiver::kMaxArchiveBytes), is moved aside to
// "<file>.damaged" (an older one there is replaced), with a log line, and
// reads as an empty list, so that the next save starts afresh and the
// damaged bytes stay for inspection.
//
// |what| names the file in the log lines ("saved logins").
//
// A save may also be handed to one writing thread of the process
// (WriteArrayInBackground), so that the caller does not wait for the disk;
// the files are then written in the order handed over. Every read and
// synchronous write of a file first waits for that file's writes still
// pending, so the process always reads back what it saved last.
//
// Threads: any. Two synchronous writers of one file must not run at once.
#ifndef UI_LOGIN_ENCRYPTED_ARCHIVE_FILE_H_
#define UI_LOGIN_ENCRYPTED_ARCHIVE_FILE_H_

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/util/keyed_archive.h"

namespace encrypted_archive {

// The decrypted bytes of |path|; nullopt when there is no file, when it
// cannot be opened (logged), or when it does not decrypt (kept aside).
std::optional<QByteArray> ReadDecrypted(const QString& path, const QString& pass_phrase,
                                        const char* what);

// Moves |path| to "<path>.damaged" and logs it.
void KeepAside(const QString& path, const char* what);

// Reads and decrypts |path| as ReadDecrypted does, but into a buffer of the
// calling thread's that its next read reuses (a long list is not read into
// megabytes allocated afresh), and hands the plain bytes to |unarchive|,
// valid only during the call. When it returns false the file is damaged
// and kept aside. Nothing is called when there is no readable file.
void ReadDecryptedWith(const QString& path, const QString& pass_phrase, const char* what,
                       const std::function<bool(const QByteArray& plain)>& unarchive);

// The root array of Ts in |path|; empty when there is no file or it is
// damaged (kept aside).
template <typename T>
std::vector<std::unique_ptr<T>> ReadArray(const QString& path, const QString& pass_phrase,
                                          const char* what) {
  std::vector<std::unique_ptr<T>> out;
  ReadDecryptedWith(path, pass_phrase, what, [&out](const QByteArray& plain) {
    auto list = KeyedUnarchiver::unarchiveRootArray<T>(plain);
    if (!list) return false;
    out = std::move(*list);
    return true;
  });
  return out;
}

// Archives |items| as the root array, encrypts and replaces |path|. False
// when it could not be encrypted or written (logged); the old file stays.
bool WriteArray(const QString& path, const std::vector<const Archivable*>& items,
                const QString& pass_phrase, const char* what);

// The same with the write (and its fsync) on the writing thread: |items| are
// archived and encrypted before it returns, so they may change right after.
// A failure is logged; the old file stays.
void WriteArrayInBackground(const QString& path, const std::vector<const Archivable*>& items,
                            const QString& pass_phrase, const char* what);

// Returns once the writes of |path| handed over before have ended.
void WaitForWrites(const QString& path);

}  // namespace encrypted_archive

#endif  // UI_LOGIN_ENCRYPTED_ARCHIVE_FILE_H_
