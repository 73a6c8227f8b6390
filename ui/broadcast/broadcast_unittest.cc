// Company notices end to end in the front end: stored by the bridge, listed
// newest first by the helper (which marks them read), shown by the notice
// view as plain, selectable, keyboard-scrollable text.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/broadcast_bridge.h"
#include "ui/broadcast/broadcast_helper.h"
#include "ui/broadcast/broadcast_view_controller.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;

class BroadcastTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    history_ = vela_->GetService<IMsgLogService>();
  }

  int64_t Push(const std::string& title, const std::string& content, const std::string& time) {
    GetBroadcastMessageCallbackParam notice;
    notice.message_.SetString(kEntTagBroadcastTitle, title);
    notice.message_.SetString(kEntTagBroadcastContent, content);
    notice.message_.SetString(kEntTagBroadcastTime, time);
    OnBroadcastMessage(&notice);
    const auto heard = Heard();
    return heard.size() == 1 ? heard[0].user_info[broadcast_message_serial_key].toLongLong() : -2;
  }

  IMsgLogService* history_ = nullptr;
};

TEST_F(BroadcastTest, ListIsNewestFirstAndMarksEveryNoticeRead) {
  EXPECT_FALSE(BroadcastHelper::getAllBroadcastMessages().has_value());  // none stored
  const int64_t first = Push("One", "first", "2024-03-01 09:00:00");
  Push("Two", "second", "2024-03-02 09:00:00");
  const int64_t third = Push("Three", "third", "2024-03-03 09:00:00");
  EXPECT_EQ(3u, history_->GetUnreadMsgCount(kBroadcastId, kBroadcastMsgType));

  const auto all = BroadcastHelper::getAllBroadcastMessages();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(3u, all->size());
  EXPECT_EQ(third, (*all)[0].messageID);
  EXPECT_EQ(QStringLiteral("Three"), (*all)[0].messageTitle);
  EXPECT_EQ(QStringLiteral("third"), (*all)[0].messageContent);
  EXPECT_EQ(VELAUtil::convertStringToTime("2024-03-03 09:00:00").ToInternalValue(), (*all)[0].messageTime);
  EXPECT_EQ(first, (*all)[2].messageID);
  EXPECT_EQ(0u, history_->GetUnreadMsgCount(kBroadcastId, kBroadcastMsgType));
}

TEST_F(BroadcastTest, ViewShowsTheNoticeAsPlainTextAndMarksItRead) {
  std::string content = "<b>Not bold</b> & <a href=\"http://x\">no link</a>\n";
  for (int i = 0; i < 80; ++i) content += "Line " + std::to_string(i) + " of the notice.\n";
  const int64_t serial = Push("Office move", content, "2024-03-05 09:30:00");

  BroadcastViewController view;
  view.resize(600, 300);
  view.setMsgSerialID(QString::number(serial));
  view.initReadBroadCastMessage();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  EXPECT_EQ(QStringLiteral("Office move"), view.titleLabel()->text());
  EXPECT_EQ(Qt::PlainText, view.titleLabel()->textFormat());
  EXPECT_EQ(LocalizedString("BROADCAST_COMPANY_TIP") + QStringLiteral("  ") +
                VELAUtil::getMsgTimeShowStringByCH(VELAUtil::convertStringToTime("2024-03-05 09:30:00")),
            view.timeLabel()->text());
  QTextEdit* text = view.contentTextView();
  EXPECT_EQ(QString::fromStdString(content), text->toPlainText());
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  // The markup is text: no bold run, no anchor in the document.
  EXPECT_FALSE(text->document()->toHtml().contains(QStringLiteral("<a href")));
  EXPECT_EQ(20.0, text->document()->firstBlock().blockFormat().lineHeight());
  EXPECT_EQ(0u, history_->GetUnreadMsgCount(kBroadcastId, kBroadcastMsgType));

  // The keyboard scrolls the text.
  text->setFocus();
  const int before = text->verticalScrollBar()->value();
  QTest::keyClick(text, Qt::Key_PageDown);
  EXPECT_GT(text->verticalScrollBar()->value(), before);
  zem_test::SaveScreenshot(&view, "broadcast_view");
}

TEST_F(BroadcastTest, UnknownSerialShowsEmptyTextsAndTheTimeOfZero) {
  BroadcastViewController view;
  view.setMsgSerialID(QStringLiteral("987654"));
  view.initReadBroadCastMessage();
  EXPECT_EQ(QString(), view.titleLabel()->text());
  EXPECT_EQ(QString(), view.contentTextView()->toPlainText());
  EXPECT_EQ(LocalizedString("BROADCAST_COMPANY_TIP") + QStringLiteral("  ") +
                VELAUtil::getMsgTimeShowStringByCH(qbase::Time()),
            view.timeLabel()->text());
}

}  // namespace
