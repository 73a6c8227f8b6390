// What the message views read of a picture file's header: whether an image
// reader takes the file, its size as stored and its orientation tag. The
// header is read once per version of the file (its size, modification and
// change times, device and inode, from one stat), so a picture put into the
// input and then shown in the sent message is opened once on the GUI thread,
// not once for each question asked of it. A file that changed is read again.
//
// A chat picture is PNG, JPEG, GIF or BMP, told by its content (the
// format's signature), and is decoded by that format's reader alone: no
// other image reader Qt has (SVG, which reads the files its <image>s name,
// XPM, ICO, ...) ever sees a picture that came from a colleague, the
// clipboard, a drop or a file the user picked, whatever its name. Bundled
// images (the program's own SVG icons and emoticons) are drawn elsewhere.
//
// Threads: read and filesRead on the GUI thread only; formatOf,
// openPicture and decodePicture on any thread (the decoders use them).
#ifndef UI_SESSION_PICTURE_HEADERS_H_
#define UI_SESSION_PICTURE_HEADERS_H_

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include <cstdint>

class QImageReader;

struct PictureHeader {
  bool is_file = false;   // a regular file (or a link to one)
  bool readable = false;  // a chat picture's format, taken by its reader
  QSize stored;           // QImageReader::size(): as stored, before any turn; invalid when unknown
  QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;

  // |stored| as the picture is shown: a picture tagged to be turned a
  // quarter is as wide as it is stored high.
  QSize shown() const;
};

namespace picture_headers {

// The chat picture format of data beginning with |head| (at least its
// first 8 bytes): "png", "jpeg", "gif" or "bmp"; empty for anything else.
QByteArray formatOf(const QByteArray& head);
// Points |reader| at the picture file |path| with its format's reader
// alone (no guess from the name or content): false, and |reader| left as
// it was, when the file is no chat picture or cannot be opened.
bool openPicture(QImageReader* reader, const QString& path);
// Image data as a paste or drop carries it, decoded when it is a chat
// picture; a null image otherwise.
QImage decodePicture(const QByteArray& data);

// The header of the file at |path| as it is now.
PictureHeader read(const QString& path);
// How many headers were read from files, not from what was kept (tests).
int64_t filesRead();

}  // namespace picture_headers

#endif  // UI_SESSION_PICTURE_HEADERS_H_
