// What the input editor holds, read back as the message to send: its text
// with "\r\n" between blocks, each emoticon as its markup and each picture
// file as "[pic]" MD5 "[/pic]", with the list of those pictures. A pure
// reading of a QTextDocument: it touches no widget and posts nothing; the
// picture's MD5 comes from the caller (the input's digests, or a hash of
// the file at the send) and the emoticon's markup from EmoticonCatalog.
//
// The document's pictures and emoticons are image characters whose format
// carries kComposedImageNameProperty (a bundled image name, or the full path
// of a picture file) and kComposedImagePathProperty (the picture's path).
//
// Threads: GUI thread (EmoticonCatalog and the document are the GUI
// thread's).
#ifndef UI_SESSION_COMPOSED_READER_H_
#define UI_SESSION_COMPOSED_READER_H_

#include <QString>

#include <functional>
#include <optional>

#include "ui/session/session_msg_helper.h"

class QTextDocument;

// Image-format properties of the document's pictures and emoticons.
inline constexpr int kComposedImageNameProperty = 0x100100;
inline constexpr int kComposedImagePathProperty = 0x100101;

struct ComposedText {
  QString markup;
  // MD5 (lower-case hex) -> path, each picture once, in the order they
  // first appear.
  ComposedPictures pictures;
  // How many emoticons and pictures the document holds (each place counts;
  // an emoticon the catalogue lacks too).
  int pictures_and_emoticons = 0;
};

// The MD5 (lower-case hex) of the picture file at |path|; nullopt when it
// cannot be read.
using PictureMd5Of = std::function<std::optional<QString>(const QString& path)>;

// Reads |document|. An image character with an emoticon's file name counts
// as an emoticon, also when the catalogue has no such emoticon (it then
// stays U+FFFC in the markup); one that names no readable picture stays
// U+FFFC and does not count.
ComposedText ReadComposed(const QTextDocument& document, const PictureMd5Of& md5_of);

// The document's plain text with "\r\n" between blocks and one U+FFFC per
// image character.
QString PlainTextWithBreaks(const QTextDocument& document);

// Whether an image name is an emoticon's ("ipad", "lumo", "sys_" and at
// least 5 characters).
bool IsEmoticonFileName(const QString& name);
// "_vela_emoticon_" + the file name without folder and extension + "_".
QString EmoticonIdOfFile(const QString& file_name);
// The markup of an emoticon by its file name; null when the catalogue has
// no such emoticon.
QString EmoticonMarkupOfFile(const QString& file_name);

#endif  // UI_SESSION_COMPOSED_READER_H_
