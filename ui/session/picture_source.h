// The pictures of a message as the message editor shows them: a seam over
// the pictures-in-chat manager (ImageTransferManager, ui/session/), with
// current()/setCurrent() for tests (ui/session/picture_source.cc).
//
// Threads: GUI thread only.
#ifndef UI_SESSION_PICTURE_SOURCE_H_
#define UI_SESSION_PICTURE_SOURCE_H_

#include <QString>
#include <QStringList>

#include <cstdint>

// The picture to show for a "[pic]" segment of a message: a file path, or
// one of the bundled pictures of message_tags.h. The default asks the
// pictures-in-chat manager (ImageTransferManager::getImageFilePath); no
// answer shows the failed picture.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // |pic_text| is the segment with its tags; |serial| the message's.
  virtual QString imageFilePath(const QString& pic_text, int64_t serial);
  // The answers of imageFilePath for each picture of one message, in
  // order. By default imageFilePath is asked for each; the core's reads
  // the message's status list once for them all.
  virtual QStringList imageFilePaths(const QStringList& pic_texts, int64_t serial);

  // The MD5 between "[pic]" and "[/pic]"; the text itself when a tag is
  // missing (ImageTransferManager's rule).
  static QString md5FromPrefix(const QString& pic_text);

  static PictureSource& current();
  static void setCurrent(PictureSource* source);  // not owned; null: the default
};

#endif  // UI_SESSION_PICTURE_SOURCE_H_
