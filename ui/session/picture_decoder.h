// Decodes picture files off the GUI thread, each at the size it is shown,
// and hands each result back on the GUI thread. A message view owns one.
// Only a chat picture's own format is decoded (picture_headers), whatever
// the file's name says; a photo its camera tagged as turned comes back
// turned.
//
// Threads: every method on the GUI thread. The decodes run on a pool of the
// decoder's own, two threads, made with the first decode; a decode touches
// nothing but its file, and its result comes back through the main-thread
// hop. The destructor drops the decodes not started, lets go of the
// callback, and waits for those running; their results go nowhere.
#ifndef UI_SESSION_PICTURE_DECODER_H_
#define UI_SESSION_PICTURE_DECODER_H_

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class QThreadPool;

class PictureDecoder {
 public:
  // A decode's result: |name| as given to decode(), and the picture (null
  // when the file is no picture it reads). On the GUI thread.
  using Decoded = std::function<void(const QUrl& name, const QImage& image)>;

  explicit PictureDecoder(Decoded decoded);
  ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  // Decodes |path|: whole, or scaled to |scaled_to| (in pixels) when it is
  // valid, the result then drawn at |ratio| device pixels per point.
  void decode(const QString& path, const QUrl& name, const QSize& scaled_to, qreal ratio);

  // How many decodes were started, and how many have not come back yet.
  int64_t started() const { return started_; }
  int running() const { return running_; }

 private:
  struct Shared;  // what the decodes' results reach, while the decoder lives
  void finished(const QUrl& name, const QImage& image);

  Decoded decoded_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QThreadPool> pool_;
  int64_t started_ = 0;
  int running_ = 0;
};

#endif  // UI_SESSION_PICTURE_DECODER_H_
