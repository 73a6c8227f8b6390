// Company notices in the front end, on the notice history's fake: listed
// newest first by the helper (which marks them read), shown by the notice
// view as plain, selectable, keyboard-scrollable text.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "ui/broadcast/broadcast_helper.h"
#include "ui/broadcast/broadcast_view_controller.h"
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

  zem_test::FakeBroadcastHistory history_;
};

TEST_F(BroadcastTest, ListIsNewestFirstAndMarksEveryNoticeRead) {
  EXPECT_FALSE(BroadcastHelper::getAllBroadcastMessages().has_value());  // none stored
  history_.records = {{11, "One", "first", StoredTime("2024-03-01 09:00:00"), false},
                      {12, "Two", "second", StoredTime("2024-03-02 09:00:00"), false},
                      {13, "Three", "third", StoredTime("2024-03-03 09:00:00"), false}};

  const auto all = BroadcastHelper::getAllBroadcastMessages();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(3u, all->size());
  EXPECT_EQ(13, (*all)[0].messageID);
  EXPECT_EQ(QStringLiteral("Three"), (*all)[0].messageTitle);
  EXPECT_EQ(QStringLiteral("third"), (*all)[0].messageContent);
  EXPECT_EQ(StoredTime("2024-03-03 09:00:00"), (*all)[0].messageTime);
  EXPECT_EQ(11, (*all)[2].messageID);
  EXPECT_TRUE(AllRead());
}

TEST_F(BroadcastTest, ViewShowsTheNoticeAsPlainTextAndMarksItRead) {
  std::string content = "<b>Not bold</b> & <a href=\"http://x\">no link</a>\n";
  for (int i = 0; i < 80; ++i) content += "Line " + std::to_string(i) + " of the notice.\n";
  const int64_t serial = 42;
  history_.records = {{serial, "Office move", content, StoredTime("2024-03-05 09:30:00"), false}};

  // A system in Chinese shows the English interface's date form.
  DefaultLocale chinese(QLocale(QLocale::Chinese, QLocale::China));
  BroadcastViewController view;
  view.resize(600, 300);
  view.setMsgSerialID(QString::number(serial));
  view.initReadBroadCastMessage();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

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
  EXPECT_EQ(20.0, text->document()->firstBlock().blockFormat().lineHeight());
  EXPECT_TRUE(AllRead());

  // The keyboard scrolls the text.
  text->setFocus();
  const int before = text->verticalScrollBar()->value();
  QTest::keyClick(text, Qt::Key_PageDown);
  EXPECT_GT(text->verticalScrollBar()->value(), before);
  zem_test::SaveScreenshot(&view, "broadcast_view");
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
