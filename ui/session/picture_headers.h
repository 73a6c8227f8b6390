// What the message views read of a picture file's header: whether an image
// reader takes the file, its size as stored and its orientation tag. The
// header is read once per version of the file (its size, modification and
// change times, device and inode, from one stat), so a picture put into the
// input and then shown in the sent message is opened once on the GUI thread,
// not once for each question asked of it. A file that changed is read again.
//
// Threads: GUI thread only.
#ifndef UI_SESSION_PICTURE_HEADERS_H_
#define UI_SESSION_PICTURE_HEADERS_H_

#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include <cstdint>

struct PictureHeader {
  bool is_file = false;   // a regular file (or a link to one)
  bool readable = false;  // QImageReader::canRead()
  QSize stored;           // QImageReader::size(): as stored, before any turn; invalid when unknown
  QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;

  // |stored| as the picture is shown: a picture tagged to be turned a
  // quarter is as wide as it is stored high.
  QSize shown() const;
};

namespace picture_headers {

// The header of the file at |path| as it is now.
PictureHeader read(const QString& path);
// How many headers were read from files, not from what was kept (tests).
int64_t filesRead();

}  // namespace picture_headers

#endif  // UI_SESSION_PICTURE_HEADERS_H_
