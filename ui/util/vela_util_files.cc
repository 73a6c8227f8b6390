// VELAUtil's files: the shipped catalogues, the user's folders (and their
// removal, kept inside the document path) and file digests.
#include "ui/util/vela_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ui/common/shipped_files.h"
#include "ui/util/mac_os_util.h"

// ---------------------------------------------------------------- paths

std::string VELAUtil::getEmoticonXMLFilePath() { return EmoticonCatalogueFile(); }

std::string VELAUtil::getUserFaceXMLFilePath() { return FaceCatalogueFile(); }

// The id is appended to the document path with no separator inserted, and the result ends in '/',
// so callers such as getSchedulerDirectory append subfolder names directly.
QString VELAUtil::getUserDirectory(const std::string& user_id) {
  return MacOSUtil::getAppDocumentPath() + QString::fromStdString(user_id) + QLatin1Char('/');
}

QString VELAUtil::getWeatherDirectory() {
  return MacOSUtil::getAppDocumentPath() + QStringLiteral("weather/");
}

QString VELAUtil::getSchedulerDirectory(const std::string& user_id) {
  return getUserDirectory(user_id) + QStringLiteral("scheduler/");
}

// The folder comes from MacOSUtil; the tests expect it at the document path plus "<id>/image/" and
// expect it to exist with mode 0700 once this returns.
QString VELAUtil::getUserImageDirectory(const std::string& user_id) {
  return MacOSUtil::getUserImagePath(QString::fromStdString(user_id));
}

// Each rejected id would make getUserDirectory name something other than one folder directly under
// the document path: empty gives the document path itself, ".." its parent, and a slash or
// backslash a deeper or outside path; a NUL is refused as well. A refusal returns false and
// deletes nothing.
bool VELAUtil::deleteUserData(const QString& user_id) {
  if (user_id.isEmpty() || user_id == QLatin1String(".") || user_id == QLatin1String("..") ||
      user_id.contains(QLatin1Char('/')) || user_id.contains(QLatin1Char('\\')) ||
      user_id.contains(QChar(0))) {
    ZLOG(qbase::kLogWarning, "user data not deleted: unusable user id");
    return false;
  }
  // canonicalFilePath is empty when the path does not exist, which the check below treats as a
  // refusal.
  const QString root = QFileInfo(MacOSUtil::getAppDocumentPath()).canonicalFilePath();
  const QFileInfo folder(getUserDirectory(user_id.toStdString()));
  // A user with no folder counts as done, so deleting the same user twice returns true both times.
  if (!folder.exists()) return true;
  // The folder itself must be a real folder right inside the document path,
  // not a link that leads elsewhere.
  if (root.isEmpty() || folder.isSymLink() || !folder.isDir() ||
      QFileInfo(folder.canonicalFilePath()).path() != root) {
    ZLOG(qbase::kLogWarning, "user data not deleted: folder is outside the data folder");
    return false;
  }
  // Removal works on the resolved path, which the check above has shown to sit directly in the
  // document path.
  return QDir(folder.canonicalFilePath()).removeRecursively();
}

// ----------------------------------------------------------- file digest

bool VELAUtil::makeFileMD5Value(const QString& path, std::string* out) {
  QFile file(path);
  // An unopenable file returns false before anything is read, so *out keeps its old value.
  if (!file.open(QIODevice::ReadOnly)) return false;
  return makeDeviceMD5Value(file, out);
}

// Reads from the device's current position in 4096-byte blocks until read returns 0, feeding each
// block to the hash; *out is written only after the whole device was read, and a null out still
// reports success or failure. An empty device stops at the first read and still yields a digest.
bool VELAUtil::makeDeviceMD5Value(QIODevice& device, std::string* out) {
  QCryptographicHash md5(QCryptographicHash::Md5);
  char block[4096];
  for (;;) {
    const qint64 n = device.read(block, sizeof block);
    if (n < 0) return false;  // a failed read is not the end of the file
    if (n == 0) break;
    md5.addData(QByteArrayView(block, n));
  }
  const QByteArray digest = md5.result();
  if (out) *out = qbase::BinaryToHexString(digest.constData(), digest.size());
  return true;
}
