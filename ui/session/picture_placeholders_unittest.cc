// The pictures still arriving, on a fake clock: places of one picture go
// together, a picture is given up once its time-out has passed (a setting,
// 120 s unless set), a completion still shows it, and the view hears when
// pictures start and stop being awaited.
#include "ui/session/picture_placeholders.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTextDocument>
#include <QTimeZone>

#include "biz/core/testing/test_util.h"
#include "ui/models/message_tags.h"
#include "ui/testing/fakes.h"

namespace {

constexpr char kMd5[] = "00112233445566778899aabbccddeeff";

class PicturePlaceholdersTest : public ::testing::Test {
 protected:
  PicturePlaceholdersTest()
      : placeholders_({[this](QTextCursor& place, const QString& file) {
                         heard_ << QStringLiteral("show %1 %2").arg(place.position()).arg(file);
                       },
                       [this](int64_t serial, const QString& md5) {
                         heard_ << QStringLiteral("timed out %1 %2").arg(serial).arg(md5);
                       },
                       [this](bool awaited) { heard_ << QStringLiteral("awaited %1").arg(awaited); }}) {
    doc_.setPlainText(QStringLiteral("0123456789"));
  }
  QTextCursor At(int position) {
    QTextCursor place(&doc_);
    place.setPosition(position);
    return place;
  }
  QStringList Heard() { return std::exchange(heard_, {}); }

  zem_test::FakeClock clock_{QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc())};
  QTextDocument doc_;
  QStringList heard_;
  PicturePlaceholders placeholders_;
};

TEST_F(PicturePlaceholdersTest, GivenUpOnceAfterTheTimeOutAndStillCompleted) {
  const QString failed = QString::fromLatin1(message_tags::kPictureFailed);
  placeholders_.add(42, kMd5, At(1));
  clock_.Advance(1000);
  placeholders_.add(42, kMd5, At(5));  // the same picture again: one wait, from the first
  placeholders_.add(43, kMd5, At(8));
  EXPECT_EQ(2, placeholders_.pending());
  EXPECT_EQ(QStringList{"awaited 1"}, Heard());

  clock_.Advance(PicturePlaceholders::timeoutMs() - 1000);
  placeholders_.expire();
  EXPECT_EQ(QStringList(), Heard());
  clock_.Advance(1);
  placeholders_.expire();
  EXPECT_EQ((QStringList{"show 1 " + failed, "show 5 " + failed, QStringLiteral("timed out 42 ") + kMd5}),
            Heard());
  EXPECT_EQ(1, placeholders_.pending());
  clock_.Advance(5000);
  placeholders_.expire();
  EXPECT_EQ((QStringList{"show 8 " + failed, QStringLiteral("timed out 43 ") + kMd5, "awaited 0"}),
            Heard());
  placeholders_.expire();
  EXPECT_EQ(QStringList(), Heard());

  // Arrivals after the time-out still show; a failed one, or one whose
  // file is no picture, shows as failed; an unknown one is not this view's.
  zem_test::TempDir dir;
  const QString path = QString::fromStdString(dir.File("p.png"));
  ASSERT_TRUE(QImage(4, 3, QImage::Format_RGB32).save(path));
  const QString text = QString::fromStdString(dir.Write("t.png", "no picture"));
  EXPECT_TRUE(placeholders_.complete(42, kMd5, path, 1));
  EXPECT_EQ((QStringList{"show 1 " + path, "show 5 " + path}), Heard());
  EXPECT_TRUE(placeholders_.complete(43, kMd5, text, 1));
  EXPECT_TRUE(placeholders_.complete(43, kMd5, path, 0));
  EXPECT_EQ((QStringList{"show 8 " + failed, "show 8 " + failed}), Heard());
  EXPECT_FALSE(placeholders_.complete(44, kMd5, path, 1));
  EXPECT_FALSE(placeholders_.complete(42, "ffeeddccbbaa99887766554433221100", path, 1));
  EXPECT_EQ(QStringList(), Heard());
}

TEST_F(PicturePlaceholdersTest, CompletionAndClearingEndTheWait) {
  placeholders_.add(1, kMd5, At(1));
  placeholders_.add(2, kMd5, At(2));
  EXPECT_TRUE(placeholders_.complete(1, kMd5, QString(), 0));
  EXPECT_EQ(1, placeholders_.pending());
  placeholders_.clear();
  EXPECT_EQ(0, placeholders_.pending());
  const QString failed = QString::fromLatin1(message_tags::kPictureFailed);
  EXPECT_EQ((QStringList{"awaited 1", "show 1 " + failed, "awaited 0"}), Heard());
  clock_.Advance(PicturePlaceholders::timeoutMs() + 1);
  placeholders_.expire();
  EXPECT_EQ(QStringList(), Heard());
}

// The limit is a setting: shortened, a picture is given up once it has
// passed; 0 or less brings the 120 s back.
TEST_F(PicturePlaceholdersTest, TheTimeOutIsASetting) {
  const struct {
    int64_t set, want;
  } cases[] = {{3000, 3000}, {1, 1}, {0, 120000}, {-5, 120000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    PicturePlaceholders::setTimeoutMs(c.set);
    EXPECT_EQ(c.want, PicturePlaceholders::timeoutMs());
    placeholders_.clear();
    placeholders_.add(42, kMd5, At(1));
    clock_.Advance(c.want);
    placeholders_.expire();
    EXPECT_EQ(1, placeholders_.pending());
    clock_.Advance(1);
    placeholders_.expire();
    EXPECT_EQ(0, placeholders_.pending());
  }
  PicturePlaceholders::setTimeoutMs(0);
}

}  // namespace
