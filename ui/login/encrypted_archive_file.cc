#include "ui/login/encrypted_archive_file.h"

#include <QFile>

#include <cstring>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "ui/login/aes_data.h"

namespace encrypted_archive {

std::optional<QByteArray> ReadDecrypted(const QString& path, const QString& pass_phrase,
                                        const char* what) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    ZLOG(qbase::kLogWarning, "%s unreadable", what);
    return std::nullopt;
  }
  // More than an archive may hold cannot unarchive; the cipher adds a block.
  const QByteArray cipher = file.read(KeyedUnarchiver::kMaxArchiveBytes + 64);
  file.close();
  try {
    return aes::decryptWithString(cipher, pass_phrase);
  } catch (const AesException& e) {
    ZLOG(qbase::kLogWarning, "%s do not decrypt: %s", what, e.name().c_str());
  }
  KeepAside(path, what);
  return std::nullopt;
}

void KeepAside(const QString& path, const char* what) {
  const QString aside = path + QStringLiteral(".damaged");
  QFile::remove(aside);
  const bool moved = QFile::rename(path, aside);
  ZLOG(qbase::kLogWarning, "%s damaged, %s", what, moved ? "kept aside" : "not moved");
}

bool WriteArray(const QString& path, const std::vector<const Archivable*>& items,
                const QString& pass_phrase, const char* what) {
  const QByteArray archive = KeyedArchiver::archivedDataWithRootArray(items);
  QByteArray cipher;
  try {
    cipher = aes::encryptWithString(archive, pass_phrase);
  } catch (const AesException& e) {
    ZLOG(qbase::kLogError, "%s not encrypted: %s", what, e.name().c_str());
    return false;
  }
  int error = 0;
  if (!qbase::WriteFileAtomically(QFile::encodeName(path).toStdString(), cipher.toStdString(),
                                  nullptr, &error)) {
    const char* name = strerrorname_np(error);
    ZLOG(qbase::kLogError, "%s not written (%s)", what, name ? name : "unknown error");
    return false;
  }
  return true;
}

}  // namespace encrypted_archive
