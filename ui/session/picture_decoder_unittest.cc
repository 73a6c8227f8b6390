// Pictures decoded off the GUI thread: whole or at the size shown, null for
// what is no chat picture, every result on the GUI thread; a decoder that
// goes drops the decodes not started, waits for those running and hands
// nothing back.
#include "ui/session/picture_decoder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/bridge/main_thread_hop.h"

namespace {

struct Result {
  QUrl name;
  QImage image;
  bool on_gui_thread;
};

PictureDecoder::Decoded RecordInto(std::vector<Result>* results) {
  return [results](const QUrl& name, const QImage& image) {
    results->push_back({name, image, QThread::currentThread() == qApp->thread()});
  };
}

QString SavePicture(const zem_test::TempDir& dir, const char* name, QSize size) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString path = QString::fromStdString(dir.File(name));
  EXPECT_TRUE(picture.save(path, "PNG"));
  return path;
}

TEST(PictureDecoderTest, DecodesWholeOrAtTheSizeShownOnTheGuiThread) {
  zem_test::TempDir dir;
  const QString small = SavePicture(dir, "small.png", {6, 4});
  const QString large = SavePicture(dir, "large.png", {900, 600});
  const QString svg = QString::fromStdString(
      dir.Write("drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"));
  const struct {
    QString path;
    QSize scaled_to;
    qreal ratio;
    QSize want;  // invalid: no picture
    qreal want_ratio;
  } cases[] = {
      {small, QSize(), 2.0, {6, 4}, 1.0},
      {large, {300, 200}, 1.0, {300, 200}, 1.0},
      {large, {600, 400}, 2.0, {600, 400}, 2.0},
      {svg, QSize(), 1.0, QSize(), 1.0},
      {QString::fromStdString(dir.File("gone.png")), QSize(), 1.0, QSize(), 1.0},
  };
  std::vector<Result> results;
  PictureDecoder decoder(RecordInto(&results));
  for (const auto& c : cases) decoder.decode(c.path, QUrl::fromLocalFile(c.path), c.scaled_to, c.ratio);
  EXPECT_EQ(5, decoder.started());
  ASSERT_TRUE(QTest::qWaitFor([&] { return decoder.running() == 0; }));
  ASSERT_EQ(std::size(cases), results.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.scaled_to.width()));
    // Two threads: results come in any order; each case names its own.
    const auto found = std::find_if(results.begin(), results.end(), [&](const Result& r) {
      return r.name == QUrl::fromLocalFile(c.path) && r.image.size() == c.want.expandedTo({0, 0}) &&
             (c.want.isValid() ? r.image.devicePixelRatio() == c.want_ratio : r.image.isNull());
    });
    ASSERT_NE(results.end(), found);
    EXPECT_TRUE(found->on_gui_thread);
  }
}

// A decode queued while both threads are busy is taken by a thread that
// had already started: what it is handed (the file, the size) is read there
// whole, also in the eyes of the race checker.
TEST(PictureDecoderTest, ADecodeQueuedBehindBusyThreadsIsDecodedAtItsSize) {
  zem_test::TempDir dir;
  const QString large = SavePicture(dir, "large.png", {900, 600});
  const std::string pipes[] = {dir.File("pipe0"), dir.File("pipe1")};
  for (const std::string& pipe : pipes) ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  std::vector<Result> results;
  PictureDecoder decoder(RecordInto(&results));
  // Each pipe holds a thread in its open until it is opened for writing.
  for (const std::string& pipe : pipes) {
    const QString path = QString::fromStdString(pipe);
    decoder.decode(path, QUrl::fromLocalFile(path), QSize(), 1.0);
  }
  decoder.decode(large, QUrl::fromLocalFile(large), {300, 200}, 2.0);
  for (const std::string& pipe : pipes) {
    const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return decoder.running() == 0; }));
  const auto found = std::find_if(results.begin(), results.end(), [&](const Result& r) {
    return r.name == QUrl::fromLocalFile(large);
  });
  ASSERT_NE(results.end(), found);
  EXPECT_EQ(QSize(300, 200), found->image.size());
  EXPECT_EQ(2.0, found->image.devicePixelRatio());
}

// Both threads are held in the open of a pipe, so the other decodes are
// still queued when the decoder goes; the pipes are let go only when the
// decoder lets go of its callback, which comes after the queue is dropped.
TEST(PictureDecoderTest, GoingDropsTheQueuedWaitsForTheRunningAndHandsNothingBack) {
  zem_test::TempDir dir;
  const QString picture = SavePicture(dir, "p.png", {8, 8});
  const std::string pipes[] = {dir.File("pipe0"), dir.File("pipe1")};
  for (const std::string& pipe : pipes) ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, picture.toLocal8Bit().constData(), IN_OPEN), 0);
  for (const std::string& pipe : pipes)
    ASSERT_GE(inotify_add_watch(watch, pipe.c_str(), IN_CLOSE_NOWRITE), 0);

  // Opens each pipe for writing (which waits for its reader) and closes it:
  // the decode reading it sees an empty file.
  struct LetPipesGo {
    const std::string* pipes = nullptr;
    ~LetPipesGo() {
      for (int i = 0; i < 2; ++i) {
        const int fd = open(pipes[i].c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
      }
    }
  };
  int results = 0;
  {
    auto let_go = std::make_shared<LetPipesGo>();
    let_go->pipes = pipes;
    PictureDecoder decoder([let_go, &results](const QUrl&, const QImage&) { ++results; });
    let_go.reset();
    for (const std::string& pipe : pipes) {
      const QString path = QString::fromStdString(pipe);
      decoder.decode(path, QUrl::fromLocalFile(path), QSize(), 1.0);
    }
    for (int i = 0; i < 20; ++i) decoder.decode(picture, QUrl::fromLocalFile(picture), QSize(), 1.0);
    EXPECT_EQ(22, decoder.started());
  }
  // Both running decodes had ended (each closed its pipe) when the decoder
  // was gone, and the queued ones never opened their file.
  char events[4096];
  int opens = 0, closes = 0;
  for (ssize_t n; (n = read(watch, events, sizeof(events))) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      opens += (event->mask & IN_OPEN) != 0;
      closes += (event->mask & IN_CLOSE_NOWRITE) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(0, opens);
  EXPECT_EQ(2, closes);
  MainThreadHop::instance().Drain();
  QCoreApplication::processEvents();
  EXPECT_EQ(0, results);
}

}  // namespace
