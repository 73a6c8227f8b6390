// The pictures of a message: ImageTransferManager's answers, a missing one
// shown as the failed picture.
#include "ui/session/picture_source.h"

#include "ui/models/message_tags.h"
#include "ui/session/image_transfer_manager.h"

namespace {

// The source setCurrent installs; it is not owned, and while it is null current() hands out the
// built-in fallback.
PictureSource* g_pictures = nullptr;

// The default: the picture manager's answers, the message's record read once.
class CorePictureSource : public PictureSource {
 public:
  // Makes one getImageFilePaths call for the whole list instead of the base's call per segment.
  // Each empty answer then becomes the failed picture, as imageFilePath does for one.
  QStringList imageFilePaths(const QStringList& pic_texts, int64_t serial) override {
    QStringList files = ImageTransferManager::getImageFilePaths(pic_texts, serial);
    for (QString& file : files)
      if (file.isEmpty()) file = QString::fromLatin1(message_tags::kPictureFailed);
    return files;
  }
};

}  // namespace

QString PictureSource::imageFilePath(const QString& pic_text, int64_t serial) {
  const QString file = ImageTransferManager::getImageFilePath(pic_text, serial);
  return file.isEmpty() ? QString::fromLatin1(message_tags::kPictureFailed) : file;
}

QStringList PictureSource::imageFilePaths(const QStringList& pic_texts, int64_t serial) {
  QStringList files;
  files.reserve(pic_texts.size());
  // imageFilePath is virtual, so a source that overrides only that still gets this per-segment
  // list in order.
  for (const QString& text : pic_texts) files << imageFilePath(text, serial);
  return files;
}

QString PictureSource::md5FromPrefix(const QString& pic_text) {
  return ImageTransferManager::getMD5StringFromPrefix(pic_text);
}

PictureSource& PictureSource::current() {
  // A function-local static, built on the first call and used whenever no source is set.
  static CorePictureSource fallback;
  return g_pictures ? *g_pictures : fallback;
}
void PictureSource::setCurrent(PictureSource* source) { g_pictures = source; }
