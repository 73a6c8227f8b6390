/*
 * Tracks the pictures a message is waiting for, each keyed by serial and MD5 and holding every
 * text cursor where it appears. complete() or expire() settles a picture and calls show() for each
 * of its places with the file path or the failed tag. noteAwaited() calls awaited_changed only
 * when the count of unsettled pictures crosses zero.
 */
#include "ui/session/picture_placeholders.h"

#include <algorithm>

#include "base/util/log.h"
#include "ui/models/message_tags.h"
#include "ui/platform/clock.h"
#include "ui/session/picture_headers.h"

namespace {
int64_t g_timeout_ms = PicturePlaceholders::kDefaultTimeoutMs;
}  // namespace

int64_t PicturePlaceholders::timeoutMs() { return g_timeout_ms; }

// Zero or a negative value restores the default rather than turning the wait off.
void PicturePlaceholders::setTimeoutMs(int64_t ms) { g_timeout_ms = ms > 0 ? ms : kDefaultTimeoutMs; }

PicturePlaceholders::PicturePlaceholders(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

void PicturePlaceholders::add(int64_t serial, const QString& md5, const QTextCursor& place) {
  for (Picture& picture : pictures_) {
    // A second place for the same picture joins the first, and its wait still counts from the
    // first add.
    if (picture.serial == serial && picture.md5 == md5) {
      picture.places.push_back(place);
      return;
    }
  }
  Picture picture;
  picture.serial = serial;
  picture.md5 = md5;
  picture.places.push_back(place);
  picture.begin_ms = Clock::current().monotonicMs();
  pictures_.push_back(std::move(picture));
  noteAwaited();
}

int PicturePlaceholders::pending() const {
  return static_cast<int>(std::count_if(pictures_.begin(), pictures_.end(),
                                        [](const Picture& p) { return !p.settled; }));
}

void PicturePlaceholders::noteAwaited() {
  const bool awaited = pending() > 0;
  if (awaited == awaited_) return;
  awaited_ = awaited;
  if (callbacks_.awaited_changed) callbacks_.awaited_changed(awaited);
}

void PicturePlaceholders::expire() {
  const int64_t now = Clock::current().monotonicMs();
  const int64_t limit = g_timeout_ms;
  for (Picture& picture : pictures_) {
    // Only strictly more than the limit expires: with 30000 ms and begin_ms 1000, now 31000 waits
    // on and 31001 gives up.
    if (picture.settled || now - picture.begin_ms <= limit) continue;
    ZLOG(qbase::kLogNormal, "picture %s of message %lld given up after %lld ms",
         picture.md5.toStdString().c_str(), static_cast<long long>(picture.serial),
         static_cast<long long>(now - picture.begin_ms));
    for (QTextCursor& place : picture.places)
      callbacks_.show(place, QString::fromLatin1(message_tags::kPictureFailed));
    picture.settled = true;
    if (callbacks_.timed_out) callbacks_.timed_out(picture.serial, picture.md5);
  }
  noteAwaited();
}

bool PicturePlaceholders::complete(int64_t serial, const QString& md5, const QString& path,
                                   int result) {
  auto found = std::find_if(pictures_.begin(), pictures_.end(), [&](const Picture& p) {
    return p.serial == serial && p.md5 == md5;
  });
  // Settled pictures still match, so a result arriving after a timeout replaces the failed tag at
  // each place.
  if (found == pictures_.end()) return false;
  QString file = QString::fromLatin1(message_tags::kPictureFailed);
  if (result == 1) {
    const PictureHeader header = picture_headers::read(path);
    // An invalid size counts as empty, so a file whose header gives no size is shown as failed
    // too.
    if (header.is_file && !header.stored.isEmpty()) file = path;
  }
  found->settled = true;
  for (QTextCursor& place : found->places) callbacks_.show(place, file);
  noteAwaited();
  return true;
}

void PicturePlaceholders::clear() {
  pictures_.clear();
  noteAwaited();
}

void PicturePlaceholders::forgetBefore(int position) {
  for (Picture& picture : pictures_) {
    std::erase_if(picture.places, [position](const QTextCursor& place) { return place.position() < position; });
  }
  // Pictures left with no place are removed, pending ones included, which can end the awaited
  // state.
  std::erase_if(pictures_, [](const Picture& p) { return p.places.empty(); });
  noteAwaited();
}
