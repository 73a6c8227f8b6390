/*
 * Reads a picture file's header through a format-restricted QImageReader and keeps it per path in
 * a static hash, tied to a Version taken from one stat. read() returns the kept header while the
 * version matches and opens the file again otherwise. openPicture() and decodePicture() both rely
 * on formatOf() to choose the single reader used.
 */
#include "ui/session/picture_headers.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>

#include <sys/stat.h>

namespace {

// What tells one version of a file from another.
struct Version {
  // Size, both times in nanoseconds, device and inode: any one of them changing makes read() open
  // the file again.
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const Version& other) const = default;
};

struct Kept {
  Version version;
  PictureHeader header;
};

// A day of pictures stays well under this; past it everything is dropped
// and read again as asked.
constexpr qsizetype kMaxKept = 4096;

QHash<QString, Kept>& KeptHeaders() {
  static QHash<QString, Kept> kept;
  return kept;
}

int64_t g_files_read = 0;

}  // namespace

QSize PictureHeader::shown() const {
  // Qt's Rotate270 value includes the Rotate90 bit, so either quarter turn swaps the sides: stored
  // 300x200 is shown 200x300.
  return transformation.testFlag(QImageIOHandler::TransformationRotate90) ? stored.transposed()
                                                                          : stored;
}

namespace picture_headers {

QByteArray formatOf(const QByteArray& head) {
  if (head.startsWith("\x89PNG\r\n\x1a\n")) return QByteArrayLiteral("png");
  if (head.startsWith("\xff\xd8\xff")) return QByteArrayLiteral("jpeg");
  if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return QByteArrayLiteral("gif");
  if (head.startsWith("BM")) return QByteArrayLiteral("bmp");
  return QByteArray();
}

namespace {

// |reader| with |format|'s reader alone.
void Restrict(QImageReader* reader, const QByteArray& format) {
  // With both switches off, the handler named by setFormat is the only one the reader tries,
  // whatever the name or content.
  reader->setAutoDetectImageFormat(false);
  reader->setDecideFormatFromContent(false);
  reader->setFormat(format);
}

}  // namespace

bool openPicture(QImageReader* reader, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Only the first 8 bytes decide; a shorter file can still match the two-byte BMP signature. The
  // file is closed before the reader opens it again by name.
  const QByteArray format = formatOf(file.read(8));
  file.close();
  if (format.isEmpty()) return false;
  reader->setFileName(path);
  Restrict(reader, format);
  return true;
}

QImage decodePicture(const QByteArray& data) {
  const QByteArray format = formatOf(data.left(8));
  if (format.isEmpty()) return QImage();
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return QImage();
  QImageReader reader(&buffer);
  Restrict(&reader, format);
  return reader.read();
}

PictureHeader read(const QString& path) {
  QHash<QString, Kept>& kept = KeptHeaders();
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    // A path that is gone or is no regular file also drops what was kept for it.
    kept.remove(path);
    return PictureHeader{};
  }
  const Version version{static_cast<int64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                        static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (auto it = kept.constFind(path); it != kept.cend() && it->version == version)
    return it->header;

  ++g_files_read;
  PictureHeader header;
  header.is_file = true;
  QImageReader reader;
  if (openPicture(&reader, path)) {
    header.readable = reader.canRead();
    header.stored = reader.size();
    header.transformation = reader.transformation();
  }
  // At kMaxKept the whole hash is dropped, not one entry, so the next read of every path counts in
  // filesRead() again.
  if (kept.size() >= kMaxKept) kept.clear();
  kept.insert(path, Kept{version, header});
  return header;
}

int64_t filesRead() { return g_files_read; }

}  // namespace picture_headers
