#include "ui/session/picture_decoder.h"

#include <QImageReader>
#include <QThreadPool>

#include <utility>

#include "ui/bridge/main_thread_hop.h"
#include "ui/session/picture_headers.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// The pool hands a decode to its thread under Qt's own lock, which
// ThreadSanitizer cannot see (Qt is not built for it): a decode queued
// behind busy threads, written here and read there, would look like a race.
// These two calls show it that order; in other builds they are nothing.
#if defined(__SANITIZE_THREAD__)
char handed_over;
void HandOver() { __tsan_release(&handed_over); }
void TakeOver() { __tsan_acquire(&handed_over); }
#else
void HandOver() {}
void TakeOver() {}
#endif

}  // namespace

struct PictureDecoder::Shared {
  PictureDecoder* owner = nullptr;  // GUI thread only; null once the decoder is gone
};

PictureDecoder::PictureDecoder(Decoded decoded)
    : decoded_(std::move(decoded)), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

PictureDecoder::~PictureDecoder() {
  shared_->owner = nullptr;
  if (pool_) pool_->clear();  // decodes not started
  // What the callback holds (the view's parts) goes now, not after the
  // running decodes.
  decoded_ = nullptr;
  if (pool_) pool_->waitForDone();
}

void PictureDecoder::decode(const QString& path, const QUrl& name, const QSize& scaled_to,
                            qreal ratio) {
  if (!pool_) {
    pool_ = std::make_unique<QThreadPool>();
    // Two decoders keep up with what is painted (a photo decodes at the
    // size shown in about 10 ms); one per processor took the processors
    // from the GUI thread while it was still drawing the frame.
    pool_->setMaxThreadCount(2);
  }
  ++started_;
  ++running_;
  std::function<void()> task = [shared = shared_, path, name, scaled_to, ratio] {
    TakeOver();
    QImage image;
    QImageReader reader;
    if (picture_headers::openPicture(&reader, path)) {
      reader.setAutoTransform(true);
      if (scaled_to.isValid()) reader.setScaledSize(scaled_to);
      image = reader.read();
    }
    if (scaled_to.isValid() && !image.isNull()) image.setDevicePixelRatio(ratio);
    MainThreadHop::instance().Post([shared, name, image] {
      if (shared->owner) shared->owner->finished(name, image);
    });
  };
  HandOver();
  pool_->start(std::move(task));
}

void PictureDecoder::finished(const QUrl& name, const QImage& image) {
  --running_;
  if (decoded_) decoded_(name, image);
}
