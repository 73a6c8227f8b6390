// Picture headers: what a file's header says, read once per version of the
// file and again once it changed; what is no picture file.
#include "ui/session/picture_headers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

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

}  // namespace
