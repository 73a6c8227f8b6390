// Company notices in the front end, on the notice history's fake: listed
// newest first by the helper (which marks them read), shown by the notice
// view as plain, selectable, keyboard-scrollable text.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <string>
#include <vector>

#include "ui/broadcast/broadcast_helper.h"
#include "ui/broadcast/broadcast_view_controller.h"
#include "ui/broadcast/notice_text.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/broadcast_history_fake.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"

namespace {

// The process's default locale (the system's, to Qt) set for a test.
class DefaultLocale {
 public:
  explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~DefaultLocale() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

// The shown time zone set for a test.
class ShownZone {
 public:
  explicit ShownZone(const QTimeZone& zone) { VELAUtil::setTimeZone(zone); }
  ~ShownZone() { VELAUtil::setTimeZone(QTimeZone()); }
};

// A notice's stored time as the history holds the text the server sent.
int64_t StoredTime(const char* text) { return VELAUtil::convertStringToTime(text).ToInternalValue(); }

class BroadcastTest : public ::testing::Test {
 protected:
  bool AllRead() const {
    for (const BroadcastRecord& r : history_.records) {
      if (!r.read) return false;
    }
    return true;
  }

  // |view| showing the stored notice |serial| as the right pane opens it.
  static void Open(BroadcastViewController& view, int64_t serial) {
    view.resize(600, 300);
    view.setMsgSerialID(QString::number(serial));
    view.initReadBroadCastMessage();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  zem_test::FakeBroadcastHistory history_;
};

// The list reads no notice: serials and times from the index, each title
// when asked and only a row's worth of it, all marks in one, up to the
// newest notice listed (one stored as the list was read was never shown),
// and says so when a notice was unread (not for a list that finds them all
// read).
TEST_F(BroadcastTest, ListIsNewestFirstReadsNoNoticeAndMarksAllReadInOneMark) {
  std::vector<qlonglong> heard;
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::vela_notification_broadcast_messages_read, nullptr,
      [&heard](const Notification& n) {
        EXPECT_TRUE(zem_notify::CheckUserInfo(n.name, n.user_info).isEmpty());
        heard.push_back(n.user_info.value(zem_notify::broadcast_message_serial_key).toLongLong());
      },
      &observer);
  EXPECT_FALSE(BroadcastHelper::getAllBroadcastMessages().has_value());  // none stored
  const std::string long_title = std::string(3000, 'a') + "\n" + std::string(3000, 'b');
  history_.records = {{11, "One", "first", StoredTime("2024-03-01 09:00:00"), false},
                      {12, long_title, "second", StoredTime("2024-03-02 09:00:00"), false},
                      {13, "Three", std::string(1 << 20, 'x'), StoredTime("2024-03-03 09:00:00"),
                       false}};
  history_.after_list = [this] {
    history_.records.push_back({14, "Four", "fourth", StoredTime("2024-03-04 09:00:00"), false});
  };

  const auto all = BroadcastHelper::getAllBroadcastMessages();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(3u, all->size());
  EXPECT_EQ(13, (*all)[0].messageID);
  EXPECT_EQ(StoredTime("2024-03-03 09:00:00"), (*all)[0].messageTime);
  EXPECT_EQ(11, (*all)[2].messageID);
  for (const BroadcastMessage& m : *all) EXPECT_TRUE(m.messageContent.isEmpty()) << m.messageID;
  EXPECT_EQ(0, history_.whole_reads);
  EXPECT_EQ(0, history_.title_heads);
  EXPECT_EQ(1, history_.all_marks);
  history_.after_list = nullptr;
  ASSERT_EQ(4u, history_.records.size());
  EXPECT_FALSE(history_.records.back().read);
  history_.records.pop_back();
  EXPECT_TRUE(AllRead());
  EXPECT_EQ(std::vector<qlonglong>{13}, heard);
  ASSERT_TRUE(BroadcastHelper::getAllBroadcastMessages().has_value());
  EXPECT_EQ(std::vector<qlonglong>{13}, heard);
  history_.records.push_back({14, "Four", "fourth", StoredTime("2024-03-04 09:00:00"), false});
  ASSERT_TRUE(BroadcastHelper::getAllBroadcastMessages().has_value());
  EXPECT_EQ((std::vector<qlonglong>{13, 14}), heard);
  EXPECT_TRUE(AllRead());
  history_.records.pop_back();

  EXPECT_EQ(QStringLiteral("Three"), BroadcastHelper::listedTitle(13));
  EXPECT_EQ(QString::fromStdString(long_title.substr(0, BroadcastHelper::kListedTitleUnits)),
            BroadcastHelper::listedTitle(12));
  EXPECT_EQ(QString(), BroadcastHelper::listedTitle(987));
  EXPECT_EQ(0, history_.whole_reads);
  const auto opened = BroadcastHelper::getBroadcastMessage(13);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(QString::fromStdString(history_.records[2].content), opened->messageContent);
  EXPECT_EQ(QStringLiteral("Three"), opened->messageTitle);
}

// What a notice view shows of a text: bounded in units and line breaks,
// cut before the first one past them, never inside a pair. A unit may take
// up to four bytes: a Chinese title of 1,401 characters (4,203 bytes) is
// whole at a list's cap of 4,096 units, and one past the cap is cut at it.
TEST(NoticeTextTest, ShowsAHeadBoundedInUnitsAndLineBreaks) {
  constexpr qsizetype kCap = BroadcastHelper::kListedTitleUnits;
  auto chinese = [](qsizetype n) {
    std::string out;
    for (qsizetype i = 0; i < n; ++i) out += "\xE4\xB8\xAD";  // U+4E2D
    return out;
  };
  const struct {
    const char* name;
    std::string text;
    qsizetype units, lines;
    QString shown;
    bool cut;
  } cases[] = {
      {"whole", "an office move\nnext week", 100, 10, QStringLiteral("an office move\nnext week"),
       false},
      {"empty", "", 100, 10, QString(), false},
      {"units", "abcdef", 4, 10, QStringLiteral("abcd"), true},
      {"exactly the units", "abcd", 4, 10, QStringLiteral("abcd"), false},
      {"breaks", "a\nb\nc\nd", 100, 2, QStringLiteral("a\nb\nc"), true},
      {"exactly the breaks", "a\nb\nc", 100, 2, QStringLiteral("a\nb\nc"), false},
      {"CR LF is one break", "a\r\nb\r\nc", 100, 1, QStringLiteral("a\r\nb"), true},
      {"CR LF not split", "ab\r\nc", 3, 10, QStringLiteral("ab"), true},
      {"other breaks", "a\vb\fc\u2028d\u2029e\u0085f", 100, 4,
       QStringLiteral("a\vb\fc\u2028d\u2029e"), true},
      {"pair not split", "ab\U0001F600", 3, 10, QStringLiteral("ab"), true},
      {"pair kept", "ab\U0001F600", 4, 10, QStringLiteral("ab\U0001F600"), false},
      {"bad bytes", "a\xff\xfe" "b", 100, 10, QStringLiteral("a\uFFFD\uFFFD" "b"), false},
      {"megabytes", std::string(4 << 20, '\n'), 65535, 10000, QString(10000, QLatin1Char('\n')),
       true},
      {"a line of megabytes", std::string(4 << 20, 'x'), 65535, 10000,
       QString(65535, QLatin1Char('x')), true},
      {"Chinese past 4,096 bytes", chinese(1401), kCap, kCap, QString(1401, QChar(0x4E2D)), false},
      {"Chinese at the cap", chinese(kCap), kCap, kCap, QString(kCap, QChar(0x4E2D)), false},
      {"Chinese past the cap", chinese(kCap + 1), kCap, kCap, QString(kCap, QChar(0x4E2D)), true},
  };
  for (const auto& c : cases) {
    const ShownNoticeText shown = notice_text::Shown(c.text, c.units, c.lines);
    EXPECT_EQ(c.shown, shown.text) << c.name;
    EXPECT_EQ(c.cut, shown.cut) << c.name;
  }
}

TEST_F(BroadcastTest, ViewShowsTheNoticeAsPlainTextAndMarksItRead) {
  std::string content = "<b>Not bold</b> & <a href=\"http://x\">no link</a>\n";
  for (int i = 0; i < 80; ++i) content += "Line " + std::to_string(i) + " of the notice.\n";
  const int64_t serial = 42;
  history_.records = {{serial, "Office move", content, StoredTime("2024-03-05 09:30:00"), false}};

  // A system in Chinese shows the English interface's date form.
  DefaultLocale chinese(QLocale(QLocale::Chinese, QLocale::China));
  BroadcastViewController view;
  ASSERT_NO_FATAL_FAILURE(Open(view, serial));

  EXPECT_EQ(QStringLiteral("Office move"), view.titleLabel()->text());
  EXPECT_EQ(Qt::PlainText, view.titleLabel()->textFormat());
  EXPECT_EQ(LocalizedString("BROADCAST_COMPANY_TIP") + QStringLiteral("  March 5, 2024, 9:30:00 AM"),
            view.timeLabel()->text());
  QTextEdit* text = view.contentTextView();
  EXPECT_EQ(QString::fromStdString(content), text->toPlainText());
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  // The markup is text: no bold run, no anchor in the document.
  EXPECT_FALSE(text->document()->toHtml().contains(QStringLiteral("<a href")));
  for (QTextBlock block : {text->document()->firstBlock(), text->document()->lastBlock()}) {
    EXPECT_EQ(20.0, block.blockFormat().lineHeight());
    EXPECT_EQ(5.0, block.blockFormat().leftMargin());
    EXPECT_EQ(20.0, block.blockFormat().textIndent());
  }
  EXPECT_TRUE(AllRead());
  // Shown whole: no cut mark, nothing to copy.
  EXPECT_FALSE(view.cutMark()->isVisible());
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  view.copyWholeText();
  EXPECT_EQ(QStringLiteral("kept"), QGuiApplication::clipboard()->text());

  // The keyboard scrolls the text.
  text->setFocus();
  const int before = text->verticalScrollBar()->value();
  QTest::keyClick(text, Qt::Key_PageDown);
  EXPECT_GT(text->verticalScrollBar()->value(), before);
  zem_test::SaveScreenshot(&view, "broadcast_view");
}

// A notice of megabytes, or of a line per character, shows its head (a
// view lays out every line it holds before it paints), says it is cut, and
// its button copies the whole notice: the title, and the content on the
// next line, whichever of them was cut.
TEST_F(BroadcastTest, ViewShowsALongNoticeCutAndCopiesItWhole) {
  const std::string lines(65535, '\n');
  const std::string restored(512 << 10, '\n');
  const std::string wide_title(4 << 20, 't');
  std::string numbered;
  for (int i = 0; i < 12000; ++i) numbered += "Line " + std::to_string(i) + " of the notice.\n";
  const struct {
    const char* name;
    std::string title, content;
    qsizetype title_units, content_units;
    std::string whole;
  } cases[] = {
      {"a line per character", "Lines", lines, 5, notice_text::kMaxShownLines, "Lines\n" + lines},
      {"a restored file's", "Restored", restored, 8, notice_text::kMaxShownLines,
       "Restored\n" + restored},
      {"a long line", "Long", std::string(70000, 'y'), 4, notice_text::kMaxShownUnits,
       "Long\n" + std::string(70000, 'y')},
      {"a title of megabytes", wide_title, "short", BroadcastViewController::kMaxShownTitleUnits, 5,
       wide_title + "\nshort"},
      {"numbered lines", "Numbered", numbered, 8, notice_text::kMaxShownUnits,
       "Numbered\n" + numbered},
  };
  int serial = 100;
  for (const auto& c : cases) {
    history_.records = {{++serial, c.title, c.content, StoredTime("2024-03-05 09:30:00"), false}};
    BroadcastViewController view;
    ASSERT_NO_FATAL_FAILURE(Open(view, serial));
    EXPECT_EQ(c.title_units, view.titleLabel()->text().size()) << c.name;
    QTextEdit* text = view.contentTextView();
    EXPECT_EQ(c.content_units, text->toPlainText().size()) << c.name;
    EXPECT_EQ(20.0, text->document()->lastBlock().blockFormat().lineHeight()) << c.name;
    EXPECT_TRUE(view.cutMark()->isVisible()) << c.name;
    EXPECT_TRUE(AllRead()) << c.name;
    QTest::mouseClick(view.copyWholeButton(), Qt::LeftButton);
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == QString::fromStdString(c.whole)) << c.name;
    if (c.whole == numbered) {
      // The view lays a long text out in steps: the end shows once it has.
      QTest::qWait(500);
      text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
      QCoreApplication::processEvents();
      zem_test::SaveScreenshot(&view, "broadcast_view_cut");
    }
  }
}

TEST_F(BroadcastTest, UnknownSerialShowsEmptyTextsAndTheTimeOfZero) {
  ShownZone utc(QTimeZone::utc());
  BroadcastViewController view;
  view.setMsgSerialID(QStringLiteral("987654"));
  view.initReadBroadCastMessage();
  EXPECT_EQ(QString(), view.titleLabel()->text());
  EXPECT_EQ(QString(), view.contentTextView()->toPlainText());
  EXPECT_EQ(LocalizedString("BROADCAST_COMPANY_TIP") + QStringLiteral("  January 1, 1601, 12:00:00 AM"),
            view.timeLabel()->text());
}

}  // namespace
