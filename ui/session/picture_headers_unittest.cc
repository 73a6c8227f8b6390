// Picture headers: what a file's header says, read once per version of the
// file and again once it changed; what is no picture file; and which
// formats are chat pictures at all (told by content, never by name).
#include "ui/session/picture_headers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QString Save(const QString& path, const QSize& size, const char* format) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  EXPECT_TRUE(picture.save(path, format)) << path.toStdString();
  return path;
}

TEST(PictureHeadersTest, ReadOncePerVersionOfTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path();
  const QString png = Save(folder + "/a.png", {300, 200}, "PNG");
  const QString jpeg = Save(folder + "/b.jpg", {64, 48}, "JPEG");
  const int64_t before = picture_headers::filesRead();
  for (int round = 0; round < 3; ++round) {
    const PictureHeader a = picture_headers::read(png);
    EXPECT_TRUE(a.is_file && a.readable);
    EXPECT_EQ(QSize(300, 200), a.stored);
    EXPECT_EQ(QSize(300, 200), a.shown());
    EXPECT_EQ(QSize(64, 48), picture_headers::read(jpeg).stored);
  }
  EXPECT_EQ(before + 2, picture_headers::filesRead());

  // The same name, another picture: read again.
  Save(png, {40, 50}, "PNG");
  EXPECT_EQ(QSize(40, 50), picture_headers::read(png).stored);
  // Gone, then back.
  ASSERT_TRUE(QFile::remove(jpeg));
  EXPECT_FALSE(picture_headers::read(jpeg).is_file);
  Save(jpeg, {64, 48}, "JPEG");
  EXPECT_TRUE(picture_headers::read(jpeg).readable);
  EXPECT_EQ(before + 4, picture_headers::filesRead());
}

TEST(PictureHeadersTest, WhatIsNoPictureFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path();
  QFile text(folder + "/notes.png");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture at all");
  text.close();
  ASSERT_TRUE(QDir(folder).mkdir("folder.png"));
  QFile half(folder + "/half.png");
  ASSERT_TRUE(half.open(QIODevice::WriteOnly));
  half.write("\x89PNG\r\n\x1a\n", 8);  // the signature and nothing more
  half.close();
  const struct {
    const char* name;
    bool is_file, readable;
  } cases[] = {
      {"/missing.png", false, false},
      {"/folder.png", false, false},
      {"/notes.png", true, false},
      {"/half.png", true, true},  // taken by the reader, but of no known size
  };
  for (const auto& c : cases) {
    const PictureHeader header = picture_headers::read(folder + c.name);
    EXPECT_EQ(c.is_file, header.is_file) << c.name;
    EXPECT_EQ(c.readable, header.readable) << c.name;
    EXPECT_FALSE(header.stored.isValid()) << c.name;
  }
  EXPECT_FALSE(picture_headers::read(QString()).is_file);
}

// Only PNG, JPEG, GIF and BMP are chat pictures, told by their content:
// read as headers, opened for the decoders and decoded from pasted data.
// An SVG (under its own name or as ".png") is none of them, and the file
// its <image> names, watched with inotify, is never opened; an XPM is no
// picture either; a JPEG named ".png" is still a JPEG.
TEST(PictureHeadersTest, OnlyChatPictureFormatsAreRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path();
  const QString bait = Save(folder + "/bait.png", {8, 8}, "PNG");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(bait).constData(), IN_OPEN | IN_ACCESS), 0);

  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QByteArray svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"40\" height=\"30\"><image x=\"0\" y=\"0\" width=\"40\" height=\"30\" "
      "xlink:href=\"" + QFile::encodeName(bait) + "\"/></svg>";
  // A 1x1 GIF written by hand (Qt writes none), and a 2x1 one of the
  // older version 87a: the same blocks, the two pixels' codes clear, 0, 0,
  // end in three bits each.
  const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                       "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                       43);
  const QByteArray gif87("GIF87a\x02\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                         "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x04\x0a\x00\x3b",
                         43);
  const struct {
    QString path;
    QSize size;  // invalid: no chat picture
  } cases[] = {
      {Save(folder + "/p.png", {6, 5}, "PNG"), {6, 5}},
      {Save(folder + "/j.jpg", {7, 5}, "JPEG"), {7, 5}},
      {write("g.gif", gif), {1, 1}},
      {write("g87.gif", gif87), {2, 1}},
      {Save(folder + "/b.bmp", {3, 2}, "BMP"), {3, 2}},
      {Save(folder + "/jpeg-named.png", {9, 4}, "JPEG"), {9, 4}},
      {write("s.svg", svg), {}},
      {write("svg-named.png", svg), {}},
      {Save(folder + "/x.xpm", {4, 4}, "XPM"), {}},
      {Save(folder + "/xpm-named.gif", {4, 4}, "XPM"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const bool picture = c.size.isValid();
    const PictureHeader header = picture_headers::read(c.path);
    EXPECT_TRUE(header.is_file);
    EXPECT_EQ(picture, header.readable);
    EXPECT_EQ(c.size, header.stored);
    QImageReader reader;
    EXPECT_EQ(picture, picture_headers::openPicture(&reader, c.path));
    if (picture) EXPECT_EQ(c.size, reader.read().size());
    QFile file(c.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage decoded = picture_headers::decodePicture(file.readAll());
    EXPECT_EQ(picture, !decoded.isNull());
    if (picture) EXPECT_EQ(c.size, decoded.size());
  }
  pollfd ready{watch, POLLIN, 0};
  EXPECT_EQ(0, poll(&ready, 1, 0)) << "the file an SVG names was opened";
  // The bait works: Qt's own detection reads the SVG and, with it, the
  // file (where Qt has its SVG reader).
  if (QImageReader::supportedImageFormats().contains("svg")) {
    EXPECT_EQ(QSize(40, 30), QImageReader(folder + "/svg-named.png").read().size());
    EXPECT_EQ(1, poll(&ready, 1, 1000));
  }
  close(watch);
}

}  // namespace
