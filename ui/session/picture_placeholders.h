// The pictures of a message view still arriving: each (message serial,
// MD5) with the places it stands in the view's document, kept as
// QTextCursors so they follow any text put before them, and the time it was
// first shown (Clock's monotonic time). A picture is settled once, when it
// arrives, fails or has waited longer than timeoutMs(); one that arrives
// after its time-out is still shown. No widget: the view says how a place
// shows a file, and hears of each time-out and of when pictures start and
// stop being awaited.
//
// Threads: GUI thread only (the places are in the view's document).
#ifndef UI_SESSION_PICTURE_PLACEHOLDERS_H_
#define UI_SESSION_PICTURE_PLACEHOLDERS_H_

#include <QString>
#include <QTextCursor>

#include <cstdint>
#include <functional>
#include <vector>

class PicturePlaceholders {
 public:
  struct Callbacks {
    // Shows |file| (a picture file's path, or a bundled picture's name of
    // message_tags.h) in place of the placeholder after |place|. It may
    // move |place|.
    std::function<void(QTextCursor& place, const QString& file)> show;
    // A picture was given up at its time-out (once for each).
    std::function<void(int64_t serial, const QString& md5)> timed_out;
    // True when the first picture is awaited, false when the last one is
    // settled.
    std::function<void(bool awaited)> awaited_changed;
  };

  // How long a picture may stay awaited (monotonic milliseconds). A setting
  // of the whole program, kDefaultTimeoutMs unless set.
  static constexpr int64_t kDefaultTimeoutMs = 120000;
  static int64_t timeoutMs();
  // |ms| of at least 1; 0 or less restores the default.
  static void setTimeoutMs(int64_t ms);

  explicit PicturePlaceholders(Callbacks callbacks);

  // One more place of the picture (serial, md5); a new picture is awaited
  // from now.
  void add(int64_t serial, const QString& md5, const QTextCursor& place);
  // How many pictures are awaited.
  int pending() const;
  // Gives up the pictures awaited for longer than timeoutMs(): their places
  // show the failed picture.
  void expire();
  // The picture arrived (|result| 1, at |path|) or failed: its places show
  // the file, or the failed picture when it failed or |path| is no picture
  // file. False when the view shows no such picture.
  bool complete(int64_t serial, const QString& md5, const QString& path, int result);
  // Forgets every picture (the view was emptied).
  void clear();
  // Forgets the places before |position| (the text there is about to
  // leave the view), and each picture left with no place.
  void forgetBefore(int position);

 private:
  struct Picture {
    int64_t serial = 0;
    QString md5;
    std::vector<QTextCursor> places;  // each before its placeholder
    int64_t begin_ms = 0;             // monotonic, when first shown
    bool settled = false;             // arrived, failed or timed out
  };

  // Tells awaited_changed when pending() crossed zero.
  void noteAwaited();

  Callbacks callbacks_;
  std::vector<Picture> pictures_;
  bool awaited_ = false;  // what awaited_changed said last
};

#endif  // UI_SESSION_PICTURE_PLACEHOLDERS_H_
