// The conversation view on the core with the history on a private file:
// how it draws what it loads, the send key, how refusals and cuts reach the
// user (the rules themselves: conversation_controller_unittest.cc), the
// header per session type, files offered from drops, the keyboard, and its
// pictures at scale 2.
#include "ui/session/session_view_controller.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimeZone>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/stat/stat_service.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/worker_reads.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/emoticon/emoticon_view_controller.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/session/line_heights.h"
#include "ui/session/message_font.h"
#include "ui/session/picture_digests.h"
#include "ui/team/team_member_test_seed.h"
#include "ui/contacts/contact_cells.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/mainwindow/right_view_controller.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/testing/child_process.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/test_in_child.h"
#include "ui/testing/seam_fakes.h"
#include "ui/testing/recording_conversation_page.h"
#include "ui/testing/session_fakes.h"
#include "ui/testing/shell_fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/util/app_images.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

using zem_test::DescribeBlocks;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kTeam[] = "900001";

class SessionViewTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    VELAUtil::setTimeZone(QTimeZone::utc());
    RegisterMessagingServices();
    vela_->RegisterService(new MsgHelpService());
    vela_->RegisterService(new PreferenceService());
    vela_->RegisterService(new TeamService());
    auto* emoticons = new EmoticonService();
    vela_->RegisterService(emoticons);
    ASSERT_TRUE(emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath()));
    sources_.names[QString::fromLatin1(kBob)] = QStringLiteral("Bob");
    sources_.signatures[QString::fromLatin1(kBob)] = QStringLiteral("Out fishing");
    sources_.teams[QString::fromLatin1(kTeam)] = QStringLiteral("Builders");
    view_ = std::make_unique<SessionViewController>();
    view_->resize(640, 520);
    Heard();
  }
  void TearDown() override {
    view_.reset();
    SessionViewController::setFileOfferForTesting(nullptr);
    VELAUtil::setTimeZone(QTimeZone());
    BridgeTest::TearDown();
  }

  // Stores |count| messages from Bob in the conversation |id|, oldest
  // first, bodies "<prefix><n>"; the serial of the last.
  int64_t Store(const std::string& id, uint32_t type, int count, bool read, const std::string& prefix) {
    const int64_t serial = zem_test::StoreMessages(id, type, count, read, prefix, kBob, &clock_us_);
    EXPECT_TRUE(count == 0 || serial > 0);
    return serial;
  }
  // A chat message from bob of |body| in |points|, the newest so far.
  HistoryRecord FromBob(const std::string& body, int points) {
    HistoryRecord r;
    r.id = kBob;
    r.msg_type = kHistoryTypeChat;
    r.msg_from_uid = r.msg_from = kBob;
    r.msg_body = body;
    r.msg_font = "Times-Roman;-" + std::to_string(points) + ";400;0;0;0;0;0;0";
    r.msg_time = 13'400'000'000'000'000 + ++clock_us_;
    return r;
  }
  // The bodies the transcript shows, in order (the lines after headers).
  QStringList Bodies() {
    QStringList out;
    for (const QString& line : DescribeBlocks(view_->messageEditor()->document()))
      if (line.startsWith(QLatin1String("[25]"))) out << line.mid(4);
    return out;
  }
  void Open(const char* id, int type) {
    view_->setSessionID(QString::fromLatin1(id));
    view_->setSessionType(type);
    view_->updateSessionView();
  }
  void Type(const QString& text) { view_->inputEditor()->insertPlainText(text); }
  QString Input() { return view_->inputEditor()->plainTextWithBreaks(); }
  QStringList Tips() {
    QStringList out;
    for (const QString& line : DescribeBlocks(view_->messageEditor()->document()))
      if (line.startsWith(QLatin1String("[10]{SessionInfoTip.png} "))) out << line.mid(25);
    return out;
  }
  // The session frames sent (service 50) since the last call.
  int SessionSends() {
    int n = 0;
    for (const auto& frame : TakeSent()) n += frame.service == 50;
    return n;
  }

  // Sends what the input holds, |body| as stored, then shows the same
  // body as the peer's, unread; |check| looks at the view after each.
  void SendThenReceive(const std::string& body, const std::function<void()>& check) {
    view_->messageEditor()->clearContent();
    view_->onEnterKeyDown();
    ASSERT_EQ(1, SessionSends());
    const std::vector<HistoryRecord> sent = ChatHistory::current().newest(kBob, 0, 1);
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(body, sent[0].msg_body);
    check();
    HistoryRecord received = sent[0];
    received.msg_from_uid = received.msg_from = kBob;
    received.read = false;
    received.serial = ChatHistory::current().insert(received);
    ASSERT_GT(received.serial, 0);
    view_->messageEditor()->clearContent();
    view_->receiveSessionMsg(received);
    check();
  }

  int64_t clock_us_ = 0;
  zem_test::ScriptedSessionSources sources_;
  zem_test::ScriptedPrompts prompts_;
  zem_test::RecordingWorkspace workspace_;
  std::unique_ptr<SessionViewController> view_;
};

// The transcript draws what the load hands it: the newest unread slice at
// once, older slices above it as they come, and a message handed over
// meanwhile below them all.
TEST_F(SessionViewTest, OlderSlicesAreDrawnAboveAndNewMessagesBelow) {
  zem_test::FakeChatHistory memory;
  Store(kBob, kHistoryTypeChat, 700, false, "u");
  Open(kBob, SessionViewController::kSessionPerson);
  ASSERT_TRUE(view_->loadingUnread());
  EXPECT_EQ(SessionViewController::kFirstUnreadSlice, Bodies().size());
  const std::optional<HistoryRecord> incoming =
      ChatHistory::current().bySerial(Store(kBob, kHistoryTypeChat, 1, false, "new"));
  ASSERT_TRUE(incoming);
  view_->receiveSessionMsg(*incoming);
  QTRY_VERIFY_WITH_TIMEOUT(!view_->loadingUnread(), 10000);
  QStringList want;
  for (int i = 0; i < 700; ++i) want << QStringLiteral("u%1").arg(i);
  want << QStringLiteral("new0");
  EXPECT_EQ(want, Bodies());
}

// A conversation opened over a long unread row, from an earlier session
// (none of it in the history's cache), reads on the GUI thread only the
// start of that row: the rows newer than it are drawn at once, its head and
// the rows older than it once a worker has read it, then the conversation
// is marked read.
TEST_F(SessionViewTest, ALongUnreadRowIsReadBesideTheGuiThread) {
  auto* history = static_cast<MsgLogService*>(GetService<IMsgLogService>());
  ASSERT_NE(nullptr, history);
  Store(kBob, kHistoryTypeChat, 3, true, "r");
  HistoryRecord long_row;
  long_row.id = kBob;
  long_row.msg_from_uid = long_row.msg_from = kBob;
  for (int i = 0; i < 200'000; ++i) long_row.msg_body += "long row ";  // 1.8 MB
  long_row.msg_time = 13'400'000'000'000'000 + ++clock_us_;
  long_row.read = false;
  ASSERT_GT(ChatHistory::current().insert(long_row), 0);
  Store(kBob, kHistoryTypeChat, 2, false, "u");
  ASSERT_TRUE(history->OpenFile(data_dir_.path() + "/msg.db", "test-key", false));
  const int64_t pages = history->PagesReadForTesting();
  Open(kBob, SessionViewController::kSessionPerson);
  // Its body alone is 1,800 pages.
  EXPECT_LT(history->PagesReadForTesting() - pages, 100);
  EXPECT_EQ((QStringList{QStringLiteral("u0"), QStringLiteral("u1")}), Bodies());
  QTRY_VERIFY_WITH_TIMEOUT(!view_->loadingUnread(), 20000);
  // Its head, then the line that offers the whole text.
  const QStringList bodies = Bodies();
  ASSERT_EQ(7, bodies.size()) << bodies.join(QLatin1Char('\n')).left(300).toStdString();
  EXPECT_EQ((QStringList{QStringLiteral("r0"), QStringLiteral("r1"), QStringLiteral("r2")}),
            bodies.mid(0, 3));
  EXPECT_TRUE(bodies[3].startsWith(QStringLiteral("long row long row"))) << bodies[3].left(40).toStdString();
  EXPECT_TRUE(bodies[4].startsWith(LocalizedString("MESSAGE_CUT_TIP"))) << bodies[4].toStdString();
  EXPECT_EQ((QStringList{QStringLiteral("u0"), QStringLiteral("u1")}), bodies.mid(5));
  EXPECT_EQ(6u, history->GetReadMsgCount(kBob, kHistoryTypeChat));
  WorkerReads::waitForWorkers();
}

// Bob's twenty messages of 4,990 line breaks (a body the input takes) in
// a font of 144 points: the conversation shows each row cut at the height
// a row may take, with the mark, as the history window does.
TEST_F(SessionViewTest, TallRowsAreShownCutAtTheirHeight) {
  zem_test::FakeChatHistory memory;
  std::string lines;
  for (int i = 0; i < 4990; ++i) lines += "\r\n";
  for (int i = 0; i < 20; ++i) ASSERT_GT(ChatHistory::current().insert(FromBob(lines, 144)), 0);
  Open(kBob, SessionViewController::kSessionPerson);
  QTRY_VERIFY_WITH_TIMEOUT(!view_->loadingUnread(), 10000);
  MessageEditor* transcript = view_->messageEditor();
  const int shown = 20 - static_cast<int>(transcript->rowsLeft());
  ASSERT_GT(shown, 0);
  EXPECT_EQ(shown, DescribeBlocks(transcript->document())
                       .filter(LocalizedString("MESSAGE_CUT_TIP"))
                       .size());
}

// Rows whose characters were measured far too small (a measure that is
// wrong) are still held to a row's height as Qt lays them out: rows that
// went in before the view showed, rows put above it while it shows (a long
// unread conversation), rows as they arrive, and all of them again when
// the view is narrowed. Each is a peer's row of more characters than a
// body shows, so the view cut it before the net cut it by its height: it
// keeps its one mark, which copies the whole row.
TEST_F(SessionViewTest, RowsMeasuredWrongAreCutAsLaidOut) {
  const LineHeights::WrongMeasureForTesting wrong(0.01);
  constexpr char kCarol[] = "carol@demo.zem";
  // 6,000 Chinese characters at 144 points: a few to a line, one at the
  // narrowest.
  std::string chinese;
  for (int i = 0; i < 6000; ++i) chinese += i % 2 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
  const QString body_start = QString::fromUtf8(chinese.substr(0, 6).c_str());
  auto from_carol = [&](const std::string& body) {
    HistoryRecord r = FromBob(body, 144);
    r.id = r.msg_from_uid = r.msg_from = kCarol;
    r.read = false;
    return r;
  };
  MessageEditor* transcript = view_->messageEditor();
  QTextDocument* doc = transcript->document();
  auto expect_held = [&](const std::string& newest) {
    int bodies = 0;
    QTextBlock last;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
      if (!block.text().startsWith(body_start)) continue;
      ++bodies;
      last = block;
      EXPECT_LE(doc->documentLayout()->blockBoundingRect(block).height(),
                MessageEditor::kMaxShownHeight * 1.02);
    }
    EXPECT_GT(bodies, 3);
    EXPECT_EQ(bodies, DescribeBlocks(doc).filter(LocalizedString("MESSAGE_CUT_TIP")).size());
    EXPECT_LE(doc->documentLayout()->documentSize().height(), 2'000'000);
    ASSERT_TRUE(last.next().isValid());
    QString link;
    for (auto it = last.next().begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) link = it.fragment().charFormat().anchorHref();
    QApplication::clipboard()->clear();
    transcript->clickedOnLink(QUrl(link));
    EXPECT_TRUE(QApplication::clipboard()->text() == QString::fromStdString(newest))
        << QApplication::clipboard()->text().size() << " characters copied by " << link.toStdString();
  };
  for (int i = 0; i < 20; ++i) ASSERT_GT(ChatHistory::current().insert(FromBob(chinese, 144)), 0);
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  QTRY_VERIFY_WITH_TIMEOUT(!view_->loadingUnread(), 20000);
  {
    SCOPED_TRACE("in before the view showed");
    expect_held(chinese);
  }
  for (int i = 0; i < 20; ++i) ASSERT_GT(ChatHistory::current().insert(from_carol(chinese)), 0);
  Open(kCarol, SessionViewController::kSessionPerson);
  QTRY_VERIFY_WITH_TIMEOUT(!view_->loadingUnread(), 20000);
  {
    SCOPED_TRACE("put above");
    expect_held(chinese);
  }
  const std::string late = chinese + "late";
  for (int i = 0; i < 3; ++i) {
    const std::optional<HistoryRecord> stored =
        ChatHistory::current().bySerial(ChatHistory::current().insert(from_carol(late)));
    ASSERT_TRUE(stored);
    view_->receiveSessionMsg(*stored);
  }
  {
    SCOPED_TRACE("arrived");
    expect_held(late);
  }
  view_->resize(MessageEditor::kNarrowestLayoutWidth, view_->height());
  QCoreApplication::processEvents();
  {
    SCOPED_TRACE("narrowed");
    expect_held(late);
  }
}

// The long row's head goes above the rows shown while it was read. A view
// left at the end stays at the newest row, also when that row brings in the
// scroll bar (the view narrows and Qt lays the rows out again in later
// turns); a view the user scrolled up meanwhile shows the same rows.
TEST_F(SessionViewTest, ALongRowReadAboveKeepsTheViewWhereItWas) {
  HistoryRecord long_row;
  long_row.msg_from_uid = long_row.msg_from = kBob;
  for (int i = 0; i < 200'000; ++i) long_row.msg_body += "long row ";  // 1.8 MB
  long_row.read = false;
  const struct {
    const char* id;
    int below;      // short unread rows after the long one
    bool scrolled;  // the user scrolls to the top before the head comes
  } cases[] = {
      {"carol@demo.zem", 3, false},
      {"dave@demo.zem", 30, false},
      {"erin@demo.zem", 30, true},
  };
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  MessageEditor* transcript = view_->messageEditor();
  QScrollBar* bar = transcript->verticalScrollBar();
  // The bodies wholly in view, in order.
  auto in_view = [&] {
    QStringList out;
    const int top = bar->value(), bottom = top + transcript->viewport()->height();
    QAbstractTextDocumentLayout* layout = transcript->document()->documentLayout();
    for (QTextBlock block = transcript->document()->firstBlock(); block.isValid(); block = block.next()) {
      const QRectF rect = layout->blockBoundingRect(block);
      if (block.blockFormat().leftMargin() == 25 && !block.text().isEmpty() && rect.top() >= top &&
          rect.bottom() <= bottom)
        out << block.text().left(20);
    }
    return out.join(QLatin1Char(' ')).toStdString();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    long_row.id = c.id;
    long_row.msg_time = 13'400'000'000'000'000 + ++clock_us_;
    ASSERT_GT(ChatHistory::current().insert(long_row), 0);
    Store(c.id, kHistoryTypeChat, c.below, false, "u");
    Open(c.id, SessionViewController::kSessionPerson);
    ASSERT_EQ(c.below, Bodies().size());
    std::string before;
    if (c.scrolled) {
      bar->triggerAction(QAbstractSlider::SliderToMinimum);
      before = in_view();
      ASSERT_EQ("u0 u1", before.substr(0, 5));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!view_->loadingUnread(), 20000);
    ASSERT_EQ(c.below + 2, Bodies().size());  // the head and the line offering the rest
    const std::string shown = in_view();
    if (c.scrolled) {
      EXPECT_EQ(before, shown);
    } else {
      const std::string newest = " u" + std::to_string(c.below - 1);
      EXPECT_TRUE(shown.ends_with(newest)) << shown;
      EXPECT_EQ(bar->maximum(), bar->value());
    }
  }
  WorkerReads::waitForWorkers();
}

// An own picture whose upload fails after it was shown: its places show
// the failed mark and nothing else of the conversation changes: the rows
// shown beyond the newest 20, the tip, the same picture of another message
// and the scroll position all stay.
TEST_F(SessionViewTest, AFailedUploadMarksOnlyThatPicture) {
  const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
  const QString pic = QStringLiteral("[pic]") + md5 + QStringLiteral("[/pic]");
  const QString file = QString::fromStdString(data_dir_.File("sent.png"));
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(file, "PNG"));
  zem_test::FakeFileServiceCache cache;
  cache.md5_files[md5.toStdString()] = file.toStdString();
  ImageTransferManager pictures;
  const std::string me = VELAUtil::getCurrentUserId().toStdString();
  auto own = [&](const QString& body, const QString& status) {
    HistoryRecord r;
    r.id = kBob;
    r.msg_type = kHistoryTypeChat;
    r.msg_from_uid = r.msg_from = me;
    r.msg_body = body.toStdString();
    r.msg_param = (md5 + "," + status + ",1").toStdString();
    r.msg_time = 13'400'000'000'000'000 + ++clock_us_;
    const std::optional<HistoryRecord> stored =
        ChatHistory::current().bySerial(ChatHistory::current().insert(r));
    EXPECT_TRUE(stored);
    return stored.value_or(r);
  };
  Store(kBob, kHistoryTypeChat, 20, true, "r");
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  Open(kBob, SessionViewController::kSessionPerson);
  // An earlier picture whose upload went, three answers, the picture sent
  // twice in one message while its upload runs, then a tip.
  view_->receiveSessionMsg(own(pic + "old", "1"));
  for (int i = 0; i < 3; ++i) {
    const std::optional<HistoryRecord> answer =
        ChatHistory::current().bySerial(Store(kBob, kHistoryTypeChat, 1, false, "a" + std::to_string(i)));
    ASSERT_TRUE(answer);
    view_->receiveSessionMsg(*answer);
  }
  const HistoryRecord sending = own(pic + pic + "new", "3");
  view_->receiveSessionMsg(sending);
  Type(QString(6000, QLatin1Char('x')));
  QStringList bodies;
  for (int i = 0; i < 20; ++i) bodies << QStringLiteral("r%1").arg(i);
  bodies << "{" + file + "}old" << "a00" << "a10" << "a20" << "{" + file + "}{" + file + "}new";
  ASSERT_EQ(bodies, Bodies());
  const QStringList tips{LocalizedString("SESSION_SEND_MSG_TOO_LONG")};
  ASSERT_EQ(tips, Tips());
  QScrollBar* bar = view_->messageEditor()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);

  cache.sending = {{sending.serial, md5.toStdString(), file.toStdString(), "u1"}};
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_dfs_image_send_file), nullptr,
      {{zem_notify::dfs_task_id, QStringLiteral("u1")}, {zem_notify::dfs_error, 7}});
  bodies.last() = "{TransMisc_Fail.png}{TransMisc_Fail.png}new";
  EXPECT_EQ(bodies, Bodies());
  EXPECT_EQ(tips, Tips());
  EXPECT_EQ(0, bar->value());
  bar->setValue(bar->maximum());
  zem_test::SaveScreenshot(view_.get(), "session-upload-failed");
}

// File-transfer rows are loaded with the conversation's rows but never
// drawn there (the history window shows them): not at the open, where a
// read one still takes its place among the newest read rows as the history
// counts them, not when one is handed to the open conversation, not when
// it loads again; the unread rows around them are shown and marked read.
TEST_F(SessionViewTest, FileTransferRowsAreNotDrawnInTheConversation) {
  Store(kBob, kHistoryTypeChat, 25, true, "r");
  HistoryRecord file;
  file.id = kBob;
  file.msg_subtype = kHistorySubtypeFile;
  file.msg_from_uid = VELAUtil::getCurrentUserId().toStdString();
  file.msg_from = "Bob";
  file.msg_body = "plan.pdf";
  file.msg_format = "/home/alice/plan.pdf";
  file.msg_param = "2048,0";
  file.msg_time = 13'400'000'000'000'000 + ++clock_us_;
  file.read = true;
  ASSERT_GT(ChatHistory::current().insert(file), 0);
  Store(kBob, kHistoryTypeChat, 2, false, "u");
  auto file_lines = [this] {
    QStringList out;
    for (const QString& line : DescribeBlocks(view_->messageEditor()->document()))
      if (line.contains(QLatin1String("plan.pdf")) || line.contains(LocalizedString("MSGLOG_SEND_SUCCESS")))
        out << line;
    return out;
  };
  // 2 unread: the newest 18 read rows are the file row and r8..r24.
  QStringList shown;
  for (int i = 8; i < 25; ++i) shown << QStringLiteral("r%1").arg(i);
  shown << "u0" << "u1";
  Open(kBob, SessionViewController::kSessionPerson);
  EXPECT_EQ(shown, Bodies()) << Bodies().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(QStringList(), file_lines()) << file_lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(0u, ChatHistory::current().unreadCount(kBob, 0));

  view_->receiveSessionMsg(file);
  EXPECT_EQ(shown, Bodies());
  view_->reloadMessages();
  EXPECT_EQ(shown, Bodies());
  EXPECT_EQ(QStringList(), file_lines());
}

// Tall rows (some 5,000 lines each, at 14 points) arriving in the open
// conversation: the oldest leave, so the view never holds more than
// 2,000,000 pixels of rows, far from where Qt's layout stops (8,388,607);
// the newest row is shown.
TEST_F(SessionViewTest, TallRowsArrivingKeepTheViewWithinItsHeight) {
  // The first twenty arrive before the view was ever shown (it lays
  // nothing out until then), the rest while it shows.
  Open(kBob, SessionViewController::kSessionPerson);
  const QTextDocument* shown = view_->messageEditor()->document();
  for (int n = 0; n < 24; ++n) {
    if (n == 20) {
      view_->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
      ASSERT_LE(shown->size().height(), 2'000'000) << "as it shows";
    }
    const std::optional<HistoryRecord> stored = ChatHistory::current().bySerial(
        ChatHistory::current().insert(FromBob(std::string(4990, '\n') + "tall " + std::to_string(n), 14)));
    ASSERT_TRUE(stored);
    view_->receiveSessionMsg(*stored);
    if (n >= 20) ASSERT_LE(shown->size().height(), 2'000'000) << n;
  }
  EXPECT_EQ(QStringLiteral("tall 23"), Bodies().last());
}

// Return and Ctrl+Return against preference key 2: one sends, the other
// breaks the line where the cursor is.
TEST_F(SessionViewTest, SendKeyFollowsPreferenceTwo) {
  Open(kBob, SessionViewController::kSessionPerson);
  SessionSends();
  const struct {
    uint32_t key2;
    Qt::KeyboardModifiers modifiers;
    bool sends;
  } cases[] = {
      {0, Qt::NoModifier, true},       {0, Qt::ControlModifier, false},
      {1, Qt::NoModifier, false},      {1, Qt::ControlModifier, true},
      {7, Qt::NoModifier, true},       {0, Qt::KeypadModifier, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key2 << " " << c.modifiers.toInt());
    ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::SendMsgKey, c.key2));
    view_->inputEditor()->clearContent();
    Type(QStringLiteral("ab"));
    QTextCursor at = view_->inputEditor()->textCursor();
    at.setPosition(1);
    view_->inputEditor()->setTextCursor(at);
    const int key = c.modifiers.testFlag(Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return;
    QTest::keyClick(view_->inputEditor(), static_cast<Qt::Key>(key), c.modifiers);
    EXPECT_EQ(c.sends ? 1 : 0, SessionSends());
    EXPECT_EQ(c.sends ? QString() : QStringLiteral("a\r\nb"), Input());
  }
  EXPECT_EQ(4, Bodies().count(QStringLiteral("ab")));
}

// The page says what the rules refuse: an alert over the window, a tip in
// the transcript. An over-long input, typed or pasted, is cut back once
// with one tip (the cut's own change cuts nothing more).
TEST_F(SessionViewTest, RefusalsAndCutsReachTheUser) {
  Open(kBob, SessionViewController::kSessionPerson);
  SessionSends();
  sources_.my_presence = 0;
  Type(QStringLiteral("hello"));
  view_->onEnterKeyDown();
  EXPECT_EQ(QStringList{LocalizedString("SESSION_OFFLINE_SENDMESSAGE")}, prompts_.alerts());
  EXPECT_EQ(QStringLiteral("hello"), Input());
  EXPECT_EQ(0, SessionSends());
  sources_.my_presence = 1;
  const QString text(6000, QLatin1Char('x'));
  for (const bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "pasted" : "typed");
    view_->inputEditor()->clearContent();
    view_->messageEditor()->clearContent();
    if (paste) {
      QApplication::clipboard()->setText(text);
      QTest::keyClick(view_->inputEditor(), Qt::Key_V, Qt::ControlModifier);
    } else {
      Type(text);
    }
    EXPECT_EQ(SessionViewController::kMaxInputLength, view_->inputEditor()->textLength());
    EXPECT_EQ(QStringList{LocalizedString("SESSION_SEND_MSG_TOO_LONG")}, Tips());
  }
}

// A message the input lets the user send is shown whole, in the sender's
// conversation and in the peer's, whatever form its line breaks took on the
// way in: Ctrl+Return (Return sends), pasted text ending its lines with
// "\r\n", "\n", "\r" or a paragraph or line separator, pasted paragraphs
// or <br>, nothing but line breaks. The input counts each break as one
// character and is filled past its limit and cut back to it; the body
// carries "\r\n" for each.
TEST_F(SessionViewTest, AMessageTheInputTakesIsShownWholeWithItsLineBreaks) {
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  Open(kBob, SessionViewController::kSessionPerson);
  SessionSends();
  ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::SendMsgKey, 0));
  // Lines of the message joined by |separator|, past the input's limit
  // (where a line break is one character).
  auto lines = [](const QString& separator) {
    QStringList out;
    for (qsizetype length = -1; length <= SessionViewController::kMaxInputLength;) {
      out << QStringLiteral("line %1 of the message").arg(out.size());
      length += out.last().size() + 1;
    }
    return out.join(separator);
  };
  const struct {
    const char* name;
    const char* kind;  // "typed", "text" or "html"
    QString data;
  } cases[] = {
      {"typed with Ctrl+Return", "typed", QString()},
      {"pasted \\r\\n", "text", lines(QStringLiteral("\r\n"))},
      {"pasted \\n", "text", lines(QStringLiteral("\n"))},
      {"pasted \\r", "text", lines(QStringLiteral("\r"))},
      {"pasted paragraph separators", "text", lines(QString(QChar::ParagraphSeparator))},
      {"pasted line separators", "text", lines(QString(QChar::LineSeparator))},
      {"pasted paragraphs", "html", "<p>" + lines(QStringLiteral("</p><p>")) + "</p>"},
      {"pasted <br>", "html", lines(QStringLiteral("<br>"))},
      {"nothing but line breaks", "text",
       QString(SessionViewController::kMaxInputLength + 1, QLatin1Char('\n'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_->inputEditor()->clearContent();
    if (QLatin1String(c.kind) == QLatin1String("typed")) {
      for (int n = 0; view_->inputEditor()->textLength() < SessionViewController::kMaxInputLength;
           ++n) {
        Type(QStringLiteral("line %1 of the message").arg(n));
        QTest::keyClick(view_->inputEditor(), Qt::Key_Return, Qt::ControlModifier);
      }
      Type(QStringLiteral("past the limit"));
    } else {
      QMimeData* data = new QMimeData;
      if (QLatin1String(c.kind) == QLatin1String("html")) {
        data->setHtml(c.data);
      } else {
        data->setText(c.data);
      }
      QApplication::clipboard()->setMimeData(data);
      QTest::keyClick(view_->inputEditor(), Qt::Key_V, Qt::ControlModifier);
    }
    ASSERT_EQ(SessionViewController::kMaxInputLength, view_->inputEditor()->textLength());
    const QString input = Input();
    ASSERT_GT(input.count(QStringLiteral("\r\n")), 200);
    // Shown whole: the transcript's text after the header line is the
    // body, a line each, and no cut mark.
    const QString body = QString(input).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + "\n";
    auto expect_whole = [&] {
      EXPECT_EQ(0, view_->messageEditor()->cutBodies());
      const QString shown =
          view_->messageEditor()->document()->toPlainText().section(QLatin1Char('\n'), 1);
      EXPECT_TRUE(body == shown) << shown.count(QLatin1Char('\n')) << " lines shown of "
                                 << body.count(QLatin1Char('\n'));
      // A copy of it gives the lines as shown.
      view_->messageEditor()->selectAll();
      view_->messageEditor()->copy();
      view_->messageEditor()->moveCursor(QTextCursor::End);
      EXPECT_TRUE(body == QApplication::clipboard()->text().section(QLatin1Char('\n'), 1));
    };
    // Sent, then the same body from the peer.
    ASSERT_NO_FATAL_FAILURE(SendThenReceive(input.toStdString(), expect_whole));
    if (&c == &cases[0]) {
      // The scroll range follows the layout in the next turn.
      QCoreApplication::processEvents();
      view_->messageEditor()->scrollToEnd();
      zem_test::SaveScreenshot(view_.get(), "session-lines-at-the-limit");
    }
  }
}

// A message of the characters the input takes in one line, in the sizes
// the font chooser offers, is shown whole in the sender's view and the
// peer's, at the right pane's narrowest.
TEST_F(SessionViewTest, AMessageInTheFontChoosersSizesIsShownWhole) {
  view_->resize(MainWindowController::kRightMinWidth, 480);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  // Laid out as wide as the view, never narrower than the rows' bound
  // assumes.
  EXPECT_GE(view_->messageEditor()->viewport()->width(), MessageEditor::kNarrowestLayoutWidth);
  Open(kBob, SessionViewController::kSessionPerson);
  SessionSends();
  // Latin in words; and in one word (a pasted key), which Qt breaks
  // anywhere at a cost growing with its letters times its lines: whole in
  // a small size (in larger ones it is cut, see the message view's tests).
  QString latin, word, chinese;
  for (int i = 0; i < SessionViewController::kMaxInputLength; ++i) {
    latin += i % 8 == 7 ? QChar(u' ') : QChar(u'a' + i % 26);
    word += QChar(u'a' + i % 26);
    chinese += QChar(i % 2 ? u'\u4E2D' : u'\u6587');
  }
  const struct {
    int points;
    const QString& text;
  } cases[] = {{36, chinese}, {36, latin}, {48, chinese}, {48, latin},
               {72, chinese}, {72, latin}, {12, word}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " pt " + c.text.left(1).toStdString());
    QFont picked(QStringLiteral("Lucida Grande"));
    picked.setPointSize(c.points);
    prompts_.PickFont(picked);
    QTest::mouseClick(view_->fontButton(), Qt::LeftButton);
    ASSERT_EQ(UserPreferences::readNumber(PreferenceKey::MsgFontSize), static_cast<uint32_t>(c.points));
    view_->inputEditor()->clearContent();
    view_->inputEditor()->setFocus();
    QApplication::clipboard()->setText(c.text);
    QTest::keyClick(view_->inputEditor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(SessionViewController::kMaxInputLength, view_->inputEditor()->textLength());
    auto expect_whole = [&] {
      EXPECT_EQ(0, view_->messageEditor()->cutBodies());
      const QString shown =
          view_->messageEditor()->document()->toPlainText().section(QLatin1Char('\n'), 1);
      EXPECT_TRUE(shown == c.text + "\n") << shown.size() << " characters shown";
    };
    ASSERT_NO_FATAL_FAILURE(SendThenReceive(c.text.toStdString(), expect_whole));
  }
}

// A long conversation of everyday rows in every size the font chooser
// offers (Latin, Chinese, the two mixed, links of 200 to 2,000 characters,
// keys; 252 rows, in the font messages are sent in): the view wraps them at
// its width and shows no sideways bar, at whatever width (Qt lets a line
// run a pixel past the width it breaks at, where the Latin font meets the
// Chinese one at 8 and 9 points), nor does the input. What lies past the
// view's edge is still reached sideways: a character wider than a line,
// and the rows of a view narrower than they are laid out.
TEST_F(SessionViewTest, AViewThatWrapsShowsNoSidewaysBar) {
  MessageFont::installFontSubstitutions();
  std::vector<std::string> rows = {
      "Shall we meet at noon? The room on the third floor is free.",
      "\xE6\x98\x8E\xE5\xA4\xA9\xE4\xB8\x8B\xE5\x8D\x88\xE8\xA7\x81\xE3\x80\x82",
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGb7k2mR9xWq3ZpLhT0vYcE8uJ1nF4sDaQ6oXeKw2BtM alice@host",
      std::string(64, 'f'),
  };
  std::string latin, chinese, mixed, mixed_words, key;
  for (int i = 0; i < 600; ++i) {
    latin += i % 8 == 7 ? ' ' : static_cast<char>('a' + i % 26);
    chinese += i % 2 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
    mixed += i % 3 ? std::string(1, 'm') : "\xE4\xB8\xAD";
    mixed_words += i % 4 ? "\xE6\xB5\x8B" : " test ";
    key += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i * 7 % 64];
  }
  for (const std::string* row : {&latin, &chinese, &mixed, &mixed_words, &key}) rows.push_back(*row);
  for (const size_t length : {200, 500, 1000, 2000}) {
    std::string link = "https://example.com/a/b?q=";
    while (link.size() < length) link += static_cast<char>('a' + link.size() % 26);
    rows.push_back(link);
  }
  rows.push_back("www.example.com/" + std::string(300, 'x'));
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  Open(kBob, SessionViewController::kSessionPerson);
  // The input, which wraps at its width too, holding such a line at 9 points.
  QFont picked(QStringLiteral("Times-Roman"));
  picked.setPointSize(9);
  prompts_.PickFont(picked);
  QTest::mouseClick(view_->fontButton(), Qt::LeftButton);
  Type(QString::fromStdString(mixed));
  const QList<int> sizes = QFontDatabase::standardSizes();
  ASSERT_EQ(252, sizes.size() * static_cast<int>(rows.size()));
  for (const int points : sizes) {
    for (const std::string& body : rows) {
      const std::optional<HistoryRecord> stored =
          ChatHistory::current().bySerial(ChatHistory::current().insert(FromBob(body, points)));
      ASSERT_TRUE(stored);
      view_->receiveSessionMsg(*stored);
    }
  }
  MessageEditor* transcript = view_->messageEditor();
  QScrollBar* sideways = transcript->horizontalScrollBar();
  for (int width = 620; width <= 660; ++width) {
    view_->resize(width, 520);
    QCoreApplication::processEvents();
    transcript->document()->documentLayout()->documentSize();  // all laid out
    ASSERT_EQ(transcript->viewport()->width(), transcript->lineWrapColumnOrWidth());
    EXPECT_FALSE(sideways->isVisible()) << "at " << width << ": " << sideways->maximum() << " px";
    EXPECT_FALSE(view_->inputEditor()->horizontalScrollBar()->isVisible()) << "the input at " << width;
  }
  zem_test::SaveScreenshot(view_.get(), "session-every-chooser-size");
  // A three-em dash at 144 points, wider than a line of a view 480 wide.
  const std::optional<HistoryRecord> dash =
      ChatHistory::current().bySerial(ChatHistory::current().insert(FromBob("\u2E3B", 144)));
  ASSERT_TRUE(dash);
  view_->receiveSessionMsg(*dash);
  for (const int width : {480, MessageEditor::kNarrowestLayoutWidth}) {
    view_->resize(width, 520);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sideways->isVisible()) << "at " << width;
  }
  const QTextBlock wide = transcript->document()->lastBlock().previous();
  ASSERT_EQ(QStringLiteral("\u2E3B"), wide.text());
  transcript->verticalScrollBar()->setValue(
      static_cast<int>(transcript->document()->documentLayout()->blockBoundingRect(wide).top()));
  zem_test::SaveScreenshot(view_.get(), "session-narrowest-scrolls-sideways");
}

// A message sent in the font the chooser gave is shown in the face the
// input showed, in the sender's view and the peer's: for a generic family
// ("Sans Serif", which the font database lists but fontconfig puts another
// family in place of), an installed family, and one the program
// substitutes.
TEST_F(SessionViewTest, RowsShowTheFaceTheInputShowed) {
  MessageFont::installFontSubstitutions();
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  SessionSends();
  for (const char* family :
       {"Sans Serif", "Serif", "Monospace", "DejaVu Sans Mono", "Lucida Grande", "Times-Roman"}) {
    SCOPED_TRACE(family);
    QFont picked(QString::fromLatin1(family));
    picked.setPointSize(20);
    prompts_.PickFont(picked);
    QTest::mouseClick(view_->fontButton(), Qt::LeftButton);
    view_->inputEditor()->clearContent();
    Type(QStringLiteral("face"));
    const std::string shown_in_input =
        QFontInfo(view_->inputEditor()->currentCharFormat().font()).family().toStdString();
    ASSERT_FALSE(shown_in_input.empty());
    auto expect_face = [&] {
      const QTextDocument* transcript = view_->messageEditor()->document();
      QTextBlock body;
      for (QTextBlock b = transcript->begin(); b.isValid(); b = b.next())
        if (b.text() == QLatin1String("face")) body = b;
      ASSERT_TRUE(body.isValid()) << DescribeBlocks(transcript).join(QLatin1Char('\n')).toStdString();
      const QFont row = body.begin().fragment().charFormat().font();
      EXPECT_EQ(shown_in_input, QFontInfo(row).family().toStdString()) << row.family().toStdString();
      EXPECT_EQ(20, row.pointSize());
    };
    ASSERT_NO_FATAL_FAILURE(SendThenReceive("face", expect_face));
    if (std::string(family) == "Sans Serif") {  // the peer's row above, the input below
      Type(QStringLiteral("face"));
      zem_test::SaveScreenshot(view_.get(), "session-sans-serif-rows");
    }
  }
}

// The header and the controls by session type; the names screen readers
// say.
TEST_F(SessionViewTest, HeaderPerSessionType) {
  const struct {
    const char* id;
    int type;
    uint32_t presence;
    const char* name;
    const char* signature;
    bool badge, send_file, team_members;
  } cases[] = {
      {kBob, 0, 1, "Bob", "Out fishing", false, true, false},
      {kBob, 0, 257, "Bob", "Out fishing", true, true, false},
      {kBob, 0, 258, "Bob", "Out fishing", true, true, false},
      {"nobody@demo.zem", 0, 0, "nobody@demo.zem", "", false, true, false},
      {kTeam, 1, 0, "Builders", "", false, false, true},
  };
  view_->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    sources_.presences[QString::fromLatin1(c.id)] = c.presence;
    Open(c.id, c.type);
    EXPECT_EQ(QString::fromUtf8(c.name), view_->nameLabel()->text());
    EXPECT_EQ(QString::fromUtf8(c.name), zem_test::ShownAutoText(view_->nameLabel()->toolTip()));
    EXPECT_EQ(QString::fromUtf8(c.signature), view_->signatureLabel()->text());
    EXPECT_EQ(c.badge, view_->stateBadge()->isVisible());
    EXPECT_EQ(c.send_file, view_->sendFileButton()->isVisible());
    EXPECT_EQ(c.team_members, view_->teamMemberButton()->isVisible());
    EXPECT_FALSE(view_->portraitButton()->icon().isNull());
    EXPECT_EQ(QStringLiteral("Conversation with ") + c.name, view_->messageEditor()->accessibleName());
    EXPECT_EQ(QStringLiteral("Message to ") + c.name, view_->inputEditor()->accessibleName());
  }
  zem_test::SaveScreenshot(view_.get(), "session-header-team");
}

// A peer's name far longer than a line (a nickname may fill what the link
// carries) shows as its head with "…" in the title, cut at the window's
// edge, whose tip shows its beginning, and in his messages' headers, each
// with the line that copies the whole name; the own name beside it shows
// whole.
TEST_F(SessionViewTest, ALongNameShowsCutInTheTitleAndTheHeaders) {
  constexpr char kMallory[] = "mallory@demo.zem";
  QString name;
  while (name.size() < 20000) name += QStringLiteral("Mallory the long-named %1 ").arg(name.size());
  sources_.names[QString::fromLatin1(kMallory)] = name;
  sources_.names[QStringLiteral("alice@demo.zem")] = QStringLiteral("Alice");
  zem_test::StoreMessages(kMallory, kHistoryTypeChat, 1, true, "m", kMallory, &clock_us_);
  zem_test::StoreMessages(kMallory, kHistoryTypeChat, 1, true, "a", "alice@demo.zem", &clock_us_);
  view_->show();
  Open(kMallory, SessionViewController::kSessionPerson);
  const QString shown = view_->nameLabel()->text();
  EXPECT_EQ(ShownName(name), shown);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  const QString tip = zem_test::ShownAutoText(view_->nameLabel()->toolTip());
  ASSERT_FALSE(tip.isEmpty());
  EXPECT_TRUE(shown.startsWith(tip.chopped(1))) << tip.left(80).toStdString();
  // It is cut at the header's edge: the window keeps its width.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ASSERT_NE(nullptr, view_->layout());
  EXPECT_LE(view_->layout()->minimumSize().width(), 640);
  const QStringList lines = DescribeBlocks(view_->messageEditor()->document());
  ASSERT_EQ(5, lines.size()) << lines.join(QLatin1Char('\n')).left(300).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[10]Mallory the long-named 0 ")));
  EXPECT_LE(lines[0].section(QStringLiteral("  "), 0, 0).size(), kMaxShownNameCharacters + 5);
  EXPECT_TRUE(lines[0].section(QStringLiteral("  "), 0, 0).endsWith(QChar(0x2026)));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[10]") + LocalizedString("NAME_CUT_TIP")));
  EXPECT_EQ(QStringLiteral("[25]m0"), lines[2]);
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("[10]Alice  "))) << lines[3].toStdString();
  EXPECT_EQ(QStringLiteral("[25]a0"), lines[4]);
  zem_test::SaveScreenshot(view_.get(), "session-long-name");
}

// A peer's name and signature and a team's name are shown as the
// characters they are, in the labels and their tool tips: markup restyles
// nothing and loads nothing; characters that reorder or hide text show.
TEST_F(SessionViewTest, HeaderShowsNamesFromOthersAsTheirCharacters) {
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) cases.append({text, text});
  cases.append({QStringLiteral("invoice_\u202Efdp.exe"), QStringLiteral("invoice_\uFFFDfdp.exe")});
  cases.append({QStringLiteral("Bo\u200Bb"), QStringLiteral("Bo\uFFFDb")});
  view_->show();
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent.toStdString());
    sources_.names[QString::fromLatin1(kBob)] = sent;
    sources_.signatures[QString::fromLatin1(kBob)] = sent;
    sources_.teams[QString::fromLatin1(kTeam)] = sent;
    for (const auto& [id, type] : {std::pair{kBob, 0}, std::pair{kTeam, 1}}) {
      Open(id, type);
      view_->grab();
      EXPECT_EQ(shown, zem_test::ShownText(view_->nameLabel()));
      EXPECT_EQ(shown, zem_test::ShownAutoText(view_->nameLabel()->toolTip()));
      zem_test::PaintAsToolTip(view_->nameLabel()->toolTip());
    }
    Open(kBob, 0);
    EXPECT_EQ(shown, zem_test::ShownText(view_->signatureLabel()));
    EXPECT_EQ(shown, zem_test::ShownAutoText(view_->signatureLabel()->toolTip()));
    zem_test::PaintAsToolTip(view_->signatureLabel()->toolTip());
  }
  EXPECT_FALSE(bait.touched());
}

// Files dropped on a one-to-one conversation are offered to the peer (an
// offline peer gets them as offline files; a client that takes no files
// refuses with a tip); a team takes none.
TEST_F(SessionViewTest, DroppedFilesAreOfferedToThePeer) {
  QStringList offers;
  SessionViewController::setFileOfferForTesting([&](const QString& path, const QString& peer, bool dir) {
    offers << QStringLiteral("%1 %2 %3").arg(path, peer).arg(dir);
  });
  zem_test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  const QString file = folder + QStringLiteral("/a.txt");
  std::ofstream(file.toStdString()) << "a";
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder)});

  Open(kBob, SessionViewController::kSessionPerson);
  EXPECT_TRUE(view_->messageEditor()->dropFrom(&drop, false));
  EXPECT_EQ((QStringList{file + " bob@demo.zem 0", folder + " bob@demo.zem 1"}), offers);

  offers.clear();
  sources_.presences[QString::fromLatin1(kBob)] = 1;
  sources_.client_kinds[QString::fromLatin1(kBob)] = 2;
  view_->messageEditor()->dropFrom(&drop, false);
  EXPECT_TRUE(offers.isEmpty());
  EXPECT_EQ(QStringList{LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT")}, Tips());

  Open(kTeam, SessionViewController::kSessionTeam);
  EXPECT_FALSE(view_->inputEditor()->dropFrom(&drop, false));
  EXPECT_FALSE(view_->messageEditor()->dropFrom(&drop, false));
  EXPECT_TRUE(offers.isEmpty());
}

// The right pane opens conversations in its view, and the router hands it
// the messages of the one shown.
TEST_F(SessionViewTest, TheRightPaneOpensConversationsInIt) {
  RightViewController pane;
  SessionViewController* view = pane.sessionViewController();
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(static_cast<ConversationView*>(view), pane.router()->conversationView());
  pane.openSessionViewWithSessionID(QString::fromLatin1(kBob), SessionViewController::kSessionPerson);
  EXPECT_EQ(QString::fromLatin1(kBob), view->sessionID());
  EXPECT_EQ(view, pane.currentPage());
  EXPECT_EQ(QStringLiteral("Bob"), view->nameLabel()->text());
  pane.openSessionViewWithSessionID(QString::fromLatin1(kTeam), SessionViewController::kSessionTeam);
  EXPECT_EQ(QStringLiteral("Builders"), view->nameLabel()->text());
  EXPECT_EQ(SessionViewController::kSessionTeam, view->sessionType());
}

// The input has the keyboard when a conversation opens; Tab leaves both
// editors.
TEST_F(SessionViewTest, KeyboardStartsInTheInputAndTabLeaves) {
  Store(kBob, kHistoryTypeChat, 1, true, "see http://a.test/");
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  view_->activateWindow();
  Open(kBob, SessionViewController::kSessionPerson);
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view_->inputEditor()));
  QTest::keyClick(view_->inputEditor(), Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), static_cast<QWidget*>(view_->inputEditor()));
  EXPECT_TRUE(Input().isEmpty());
  view_->messageEditor()->setFocus();
  for (int i = 0; i < 3 && QApplication::focusWidget() == view_->messageEditor(); ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), static_cast<QWidget*>(view_->messageEditor()));
}

// After the input is emptied, by deleting the selected whole or one
// character at a time, the next character is typed in the message font
// and colour like the rest.
TEST_F(SessionViewTest, AnEmptiedInputTypesInTheMessageFontAgain) {
  ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgFontSize, 23));
  ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgColorRed, 200));
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  MessageEditor* input = view_->inputEditor();
  auto format_at = [input](int position) {
    QTextCursor cursor(input->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
  };
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "selected and deleted" : "deleted one by one");
    QTest::keyClicks(input, QStringLiteral("abc"));
    if (whole) {
      QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(input, Qt::Key_Delete);
    } else {
      for (int i = 0; i < 3; ++i) QTest::keyClick(input, Qt::Key_Backspace);
    }
    ASSERT_EQ(input->textLength(), 0);
    QTest::keyClicks(input, QStringLiteral("xy"));
    ASSERT_EQ(Input(), QStringLiteral("xy"));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(format_at(i).font().pointSizeF(), 23.0) << i;
      EXPECT_EQ(format_at(i).foreground().color().red(), 200) << i;
    }
    input->clearContent();
  }
}

// What a screen reader is told: the input is editable text named after
// the peer, with its text and caret, and takes text from the reader; the
// transcript is read-only text.
TEST_F(SessionViewTest, TheInputIsEditableTextWithAName) {
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  Type(QStringLiteral("hello"));
  QAccessibleInterface* input = QAccessible::queryAccessibleInterface(view_->inputEditor());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->role(), QAccessible::EditableText);
  EXPECT_EQ(input->text(QAccessible::Name), FormatText(LocalizedString("SESSION_INPUT_NAME"), {"Bob"}));
  EXPECT_TRUE(input->state().editable);
  EXPECT_FALSE(input->state().readOnly);
  EXPECT_TRUE(input->state().focused);
  QAccessibleTextInterface* text = input->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 5);
  EXPECT_EQ(text->text(0, 5), QStringLiteral("hello"));
  EXPECT_EQ(text->cursorPosition(), 5);
  ASSERT_NE(input->editableTextInterface(), nullptr);
  input->editableTextInterface()->insertText(5, QStringLiteral(" bob"));
  EXPECT_EQ(Input(), QStringLiteral("hello bob"));

  QAccessibleInterface* transcript = QAccessible::queryAccessibleInterface(view_->messageEditor());
  ASSERT_NE(transcript, nullptr);
  EXPECT_NE(transcript->role(), QAccessible::EditableText);
  EXPECT_FALSE(transcript->state().editable);
  EXPECT_EQ(transcript->text(QAccessible::Name),
            FormatText(LocalizedString("SESSION_TRANSCRIPT_NAME"), {"Bob"}));
}

// At scale 2 (a child of this binary with QT_SCALE_FACTOR=2) the bundled
// pictures are drawn from their SVGs at twice the pixels, and the indents
// stay in points.
TEST_F(SessionViewTest, SharpAtScaleTwo) {
  if (!getenv("ZEM_SESSION_SCALE_CHILD")) {
    zem_test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(zem_test::ExpectTestPassesInChild(
        {{"ZEM_SESSION_SCALE_CHILD", "1"}, {"QT_SCALE_FACTOR", "2"}, {"QT_QPA_PLATFORM", "offscreen"}},
        dir.File("test.out")));
    return;
  }
  ASSERT_EQ(2.0, view_->devicePixelRatioF());
  Store(kBob, kHistoryTypeChat, 1, true, "hi [emts]_vela_emoticon_sys_0001_\r\nSmile\r\n/smile[/emts]");
  view_->show();
  Open(kBob, SessionViewController::kSessionPerson);
  const QPixmap smile = view_->messageEditor()
                            ->loadResource(QTextDocument::ImageResource, QUrl("zemimg:sys_0001.png"))
                            .value<QPixmap>();
  EXPECT_EQ(QSize(48, 48), smile.size());
  EXPECT_EQ(2.0, smile.devicePixelRatio());
  const QTextBlock body = view_->messageEditor()->document()->firstBlock().next();
  EXPECT_EQ(25, body.blockFormat().leftMargin());
  zem_test::SaveScreenshot(view_.get(), "session-view-2x");
}

}  // namespace

namespace {

// A small picture of |bytes| bytes (a PNG with a trailing comment block
// when larger than the image itself), written at |path|.
void WritePicture(const QString& path, int bytes) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  if (bytes > png.size()) png.append(QByteArray(bytes - png.size(), '\0'));
  std::ofstream(path.toStdString(), std::ios::binary).write(png.constData(), png.size());
}

// The picture button opens one image file; a picture of exactly 1,000,000
// bytes goes in, with its MD5 worked out as it went in, so the send hashes
// nothing; 1,000,001 bytes are refused and offered as a file to the peer; a
// cancelled chooser leaves the input alone.
TEST_F(SessionViewTest, PictureButtonInsertsAPictureHashedAsItGoesIn) {
  QStringList offers;
  SessionViewController::setFileOfferForTesting([&](const QString& path, const QString& peer, bool dir) {
    offers << QStringLiteral("%1 %2 %3").arg(path, peer).arg(dir);
  });
  zem_test::ScriptedPrompts prompts;
  zem_test::TempDir dir;
  const QString fits = QString::fromStdString(dir.path()) + QStringLiteral("/fits.png");
  const QString big = QString::fromStdString(dir.path()) + QStringLiteral("/big.png");
  WritePicture(fits, 1000000);
  WritePicture(big, 1000001);
  Open(kBob, SessionViewController::kSessionPerson);
  ASSERT_TRUE(view_->pictureButton()->isEnabled());

  prompts.PickFiles({});
  view_->pictureButton()->click();
  EXPECT_EQ(Input(), QString());
  ASSERT_EQ(prompts.fileChoosers().size(), 1u);
  EXPECT_EQ(prompts.fileChoosers()[0].mode, FileChooserOptions::Mode::kOneFile);
  EXPECT_EQ(prompts.fileChoosers()[0].prompt, QStringLiteral("Choose Picture"));
  EXPECT_EQ(prompts.fileChoosers()[0].extensions,
            (QStringList{"jpg", "jpeg", "gif", "png", "icon", "bmp"}));

  prompts.PickFiles({fits});
  view_->pictureButton()->click();
  prompts.PickFiles({big});
  view_->pictureButton()->click();
  EXPECT_EQ(offers, QStringList{big + " bob@demo.zem 0"});
  EXPECT_EQ(Tips(), QStringList{LocalizedString("SESSION_SEND_MSG_IMAGESIZE_BIG")});
  ASSERT_TRUE(QTest::qWaitFor([&] {
    Heard();
    return view_->pictureDigests()->ready(fits);
  }));
  std::string md5;
  ASSERT_TRUE(VELAUtil::makeFileMD5Value(fits, &md5));
  ComposedPictures pictures;
  const QString markup = view_->inputEditor()->getMsgStringWithImageDictionary(&pictures, nullptr);
  EXPECT_EQ(markup, QStringLiteral("[pic]%1[/pic]").arg(QString::fromStdString(md5)));
  EXPECT_EQ(pictures, (ComposedPictures{{QString::fromStdString(md5), fits}}));
  EXPECT_EQ(view_->pictureDigests()->hashedAtSend(), 0);

  // A file changed since it went in is hashed again at the send.
  WritePicture(fits, 2000);
  std::string changed;
  ASSERT_TRUE(VELAUtil::makeFileMD5Value(fits, &changed));
  pictures.clear();
  view_->inputEditor()->getMsgStringWithImageDictionary(&pictures, nullptr);
  EXPECT_EQ(pictures, (ComposedPictures{{QString::fromStdString(changed), fits}}));
  EXPECT_EQ(view_->pictureDigests()->hashedAtSend(), 1);
}

class CountingStat : public IStatService {
 public:
  explicit CountingStat(std::vector<uint32_t>* items) : items_(items) {}
  void Release() override { delete this; }
  void Count(uint32_t item, bool) override { items_->push_back(item); }
  void PostReport() override {}
  void Report() override {}

 private:
  std::vector<uint32_t>* items_;
};

// The emoticon and picture buttons stand beside the input, one above the
// other 12 apart, at any size. The emoticon button counts item 34057 when
// it opens the picker (not while it is open), the picture button 34058.
TEST_F(SessionViewTest, PickerButtonsBesideTheInputAndTheirStatistics) {
  std::vector<uint32_t> items;
  ASSERT_TRUE(vela_->RegisterService(new CountingStat(&items)));
  EmoticonSliderView::setAnimationsEnabled(false);
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  for (const QSize size : {QSize(640, 520), QSize(900, 700), QSize(420, 360)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    view_->resize(size);
    QApplication::processEvents();
    const QRect emot(view_->emoticonButton()->mapTo(view_.get(), QPoint()), view_->emoticonButton()->size());
    const QRect picture(view_->pictureButton()->mapTo(view_.get(), QPoint()), view_->pictureButton()->size());
    const QRect input(view_->inputEditor()->mapTo(view_.get(), QPoint()), view_->inputEditor()->size());
    EXPECT_EQ(emot.x(), picture.x());
    // One above the other, 12 points apart.
    EXPECT_EQ(picture.top() - (emot.top() + emot.height()), 12);
    EXPECT_LE(emot.right(), input.left());
    EXPECT_GE(emot.top(), input.top());
    EXPECT_LE(picture.bottom(), input.bottom());
  }

  view_->emoticonButton()->click();
  ASSERT_TRUE(view_->emoticonPicker() && view_->emoticonPicker()->isVisible());
  view_->onEmotButtonClick();  // open already: nothing
  view_->emoticonPicker()->close();
  view_->emoticonButton()->click();
  view_->emoticonPicker()->close();
  zem_test::ScriptedPrompts prompts;
  prompts.PickFiles({});
  view_->pictureButton()->click();
  EXPECT_EQ(items, (std::vector<uint32_t>{34057, 34057, 34058}));
  EmoticonSliderView::setAnimationsEnabled(true);
}

// The emoticon button opens the picker below it; a pick closes it and puts
// the emoticon in place of the input's selection.
TEST_F(SessionViewTest, EmoticonPickerPutsThePickInPlaceOfTheSelection) {
  EmoticonSliderView::setAnimationsEnabled(false);
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  Type(QStringLiteral("a-b"));
  QTextCursor cursor = view_->inputEditor()->textCursor();
  cursor.setPosition(1);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  view_->inputEditor()->setTextCursor(cursor);
  view_->emoticonButton()->click();
  EmoticonViewController* picker = view_->emoticonPicker();
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(picker->isVisible());
  ASSERT_GE(picker->emoticons(1).size(), 2u);
  // By keyboard: the Lumo section, its second emoticon.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(picker->isVisible());
  const QString grin = QStringLiteral("[emts]_vela_emoticon_lumo_0002_\r\nLumo Grin\r\n/lumo_grin[/emts]");
  EXPECT_EQ(view_->inputEditor()->getMsgStringWithImageDictionary(nullptr, nullptr),
            "a" + grin + "b");
  EXPECT_TRUE(view_->inputEditor()->hasFocus());
  EmoticonSliderView::setAnimationsEnabled(true);
}

// The font and colour buttons: named, in the Tab chain; a chooser opened on
// the input's font or colour; a pick becomes the user's message font or
// colour (keys 11-12, 7-10) and the input's, and is announced. A font
// picked while the conversation view has the keyboard (after a click into
// it) is the input's all the same, in a person's or a team's conversation,
// and the next message goes out in it; a colour picked over the
// conversation view goes the same way through the editor's notification.
TEST_F(SessionViewTest, FontAndColourButtonsSetTheMessageFontAndColour) {
  Open(kBob, SessionViewController::kSessionPerson);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  QToolButton* font_button = view_->fontButton();
  QToolButton* color_button = view_->colorButton();
  EXPECT_EQ(font_button->accessibleName(), LocalizedString("SESSION_FONT_BUTTON"));
  EXPECT_EQ(color_button->accessibleName(), LocalizedString("SESSION_COLOR_BUTTON"));
  EXPECT_TRUE(font_button->focusPolicy() & Qt::TabFocus);
  EXPECT_TRUE(color_button->focusPolicy() & Qt::TabFocus);
  auto announced = [this] {
    int n = 0;
    for (const Notification& heard : Heard())
      n += heard.name == QLatin1String(zem_notify::vela_notification_update_font_and_color_by_session);
    return n;
  };
  Heard();

  const struct {
    const char* id;
    int type;
    uint32_t history_type;
    bool over_transcript;
    const char* family;
    qreal points;
  } fonts[] = {
      {kBob, SessionViewController::kSessionPerson, kHistoryTypeChat, false, "DejaVu Sans Mono", 17.6},
      {kBob, SessionViewController::kSessionPerson, kHistoryTypeChat, true, "DejaVu Serif", 21},
      {kTeam, SessionViewController::kSessionTeam, kHistoryTypeTeam, true, "DejaVu Sans", 9},
  };
  for (const auto& f : fonts) {
    SCOPED_TRACE(std::string(f.family) + (f.over_transcript ? " over the conversation view" : ""));
    Open(f.id, f.type);
    QFont picked(QString::fromLatin1(f.family));
    picked.setPointSizeF(f.points);
    prompts_.PickFont(picked);
    const QFont before = view_->inputEditor()->defaultFont();
    if (f.over_transcript) {
      QTest::mouseClick(view_->messageEditor()->viewport(), Qt::LeftButton);
      ASSERT_TRUE(view_->messageEditor()->hasFocus());
    } else {
      view_->inputEditor()->setFocus();
    }
    const qsizetype choosers = prompts_.fontChoosers().size();
    QTest::mouseClick(font_button, Qt::LeftButton);
    ASSERT_EQ(prompts_.fontChoosers().size(), choosers + 1);
    EXPECT_EQ(prompts_.fontChoosers().back(), before);
    EXPECT_EQ(UserPreferences::readText(PreferenceKey::MsgFontName).value_or(QString()).toStdString(),
              f.family);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgFontSize),
              static_cast<uint32_t>(f.points));
    EXPECT_EQ(view_->inputEditor()->defaultFont().family().toStdString(), f.family);
    EXPECT_EQ(view_->inputEditor()->currentCharFormat().font().family().toStdString(), f.family);
    EXPECT_EQ(announced(), 1);
    Type(QStringLiteral("in the pick"));
    view_->onEnterKeyDown();
    const std::vector<HistoryRecord> sent = ChatHistory::current().newest(f.id, f.history_type, 1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(sent[0].msg_font.substr(0, sent[0].msg_font.find(";400;")),
              std::string(f.family) + ";-" + std::to_string(static_cast<int>(f.points)));
    Heard();
  }
  Open(kBob, SessionViewController::kSessionPerson);

  // A colour over the input, then one over the conversation view.
  const struct {
    bool over_transcript;
    QColor color;
    uint32_t red, green, blue, alpha;
  } cases[] = {
      {false, QColor(255, 0, 0), 255, 0, 0, 255},
      {true, QColor(0, 128, 255, 128), 0, 128, 255, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.over_transcript);
    if (c.over_transcript) {
      view_->messageEditor()->setFocus();
    } else {
      view_->inputEditor()->setFocus();
    }
    prompts_.PickColor(c.color);
    QTest::mouseClick(color_button, Qt::LeftButton);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgColorRed), c.red);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgColorGreen), c.green);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgColorBlue), c.blue);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgColorAlpha), c.alpha);
    EXPECT_EQ(view_->inputEditor()->defaultColor(), c.color);
    EXPECT_EQ(view_->inputEditor()->currentCharFormat().foreground().color(), c.color);
    EXPECT_EQ(announced(), 1);
  }
  ASSERT_EQ(prompts_.colorChoosers().size(), 2);
  EXPECT_EQ(prompts_.colorChoosers()[1], QColor(255, 0, 0));
  // What the input holds keeps its own colour; typing goes on in the pick.
  Type(QStringLiteral("hi"));
  QTextCursor first(view_->inputEditor()->document());
  first.setPosition(1);
  EXPECT_EQ(first.charFormat().foreground().color(), QColor(0, 128, 255, 128));
}

// Without an input-font delegate (a conversation view) a colour pick is
// announced with the colour and a read-only view changes nothing; with
// one the delegate alone gets it. A font pick likewise.
TEST(MessageEditorChoosers, PicksGoToTheDelegateOrAreAnnounced) {
  struct Recording : MessageEditorInputFontDelegate {
    void changeTextColor(const QColor& color) override { colors << color; }
    void changeTextFont(const QFont& font) override { fonts << font; }
    QList<QColor> colors;
    QList<QFont> fonts;
  } delegate;
  QList<QColor> announced;
  const ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(zem_notify::vela_notification_change_color_from_editor), nullptr,
      [&](const Notification& n) {
        announced << n.user_info.value(QString::fromLatin1(zem_notify::new_color_for_change_color))
                         .value<QColor>();
      });
  MessageEditor transcript(MessageEditor::Role::kTranscript);
  MessageEditor input(MessageEditor::Role::kInput);
  input.setInputFontDelegate(&delegate);
  transcript.appendString(QStringLiteral("kept"));
  transcript.selectAll();
  const QFont mono(QStringLiteral("DejaVu Sans Mono"), 20);

  transcript.changeColor(Qt::green);
  transcript.changeColor(QColor());  // no colour: nothing
  transcript.changeFont(mono);
  EXPECT_EQ(announced, QList<QColor>{QColor(Qt::green)});
  QTextCursor kept(transcript.document());
  kept.setPosition(1);
  EXPECT_NE(kept.charFormat().foreground().color(), QColor(Qt::green));
  EXPECT_NE(kept.charFormat().font().family(), mono.family());
  EXPECT_TRUE(delegate.colors.isEmpty());

  input.changeColor(Qt::blue);
  input.changeFont(mono);
  EXPECT_EQ(announced.size(), 1);
  EXPECT_EQ(delegate.colors, QList<QColor>{QColor(Qt::blue)});
  ASSERT_EQ(delegate.fonts.size(), 1);
  EXPECT_EQ(delegate.fonts[0], mono);
  NotificationCenter::defaultCenter().removeObserver(token);
}

// The team-members button: shown and enabled only in a team conversation;
// a press shows the team's member list in a pop-up at it, the keyboard on
// the list; each press a new list. A member event closes the pop-up and
// goes out as "ui_select_team_member" (a removal as
// "vela_notification_delete_select_team_member"); Escape closes it.
class SessionTeamMembersTest : public zem_test::TeamSeedTest<> {
 protected:
  void SetUp() override {
    TeamSeedTest::SetUp();
    token_ = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) {
          if (n.name == QLatin1String(zem_notify::ui_select_team_member) ||
              n.name == QLatin1String(zem_notify::vela_notification_delete_select_team_member))
            heard_ << QStringLiteral("%1 %2 %3 %4")
                          .arg(n.name, n.user_info.value(QLatin1String(zem_notify::team_member_user_id)).toString(),
                               n.user_info.value(QLatin1String(zem_notify::team_member_team_id)).toString())
                          .arg(n.user_info.value(QLatin1String(zem_notify::team_member_select_action)).toInt());
        });
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token_); }

  ObserverToken token_ = 0;
  QStringList heard_;
};

TEST_F(SessionTeamMembersTest, ButtonShowsTheMembersAndHandsOnTheirEvents) {
  SessionViewController view;
  view.resize(640, 520);
  view.openSession(Q(zem_test::kSeedBob), SessionViewController::kSessionPerson);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QToolButton* button = view.teamMemberButton();
  EXPECT_FALSE(button->isVisible());
  EXPECT_FALSE(button->isEnabled());
  view.onTeamMemberClick();
  EXPECT_EQ(view.teamMembersPopup(), nullptr);

  view.openSession(Q(zem_test::kSeedTeam), SessionViewController::kSessionTeam);
  ASSERT_TRUE(button->isVisible());
  ASSERT_TRUE(button->isEnabled());
  EXPECT_EQ(button->accessibleName(), LocalizedString("SESSION_TEAM_MEMBER_BUTTON"));
  EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
  button->click();
  QPointer<QWidget> popup = view.teamMembersPopup();
  ASSERT_TRUE(popup);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->accessibleName(), QStringLiteral("Members of Builders"));
  QPointer<TeamMembersViewController> members = view.teamMembersView();
  ASSERT_TRUE(members);
  EXPECT_EQ(members->teamID(), Q(zem_test::kSeedTeam));
  EXPECT_EQ(members->membersModel()->rowCount(), 7);
  EXPECT_TRUE(QTest::qWaitFor([&] { return members->membersTableView()->hasFocus(); }));
  zem_test::SaveScreenshot(popup, QStringLiteral("session-team-members-offscreen"));

  // By keyboard: Down to bob, Return sends him a message.
  QTest::keyClick(members->membersTableView(), Qt::Key_Down);
  QTest::keyClick(members->membersTableView(), Qt::Key_Return);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(heard_, QStringList{QStringLiteral("ui_select_team_member bob@demo.zem T1 0")});

  // Again: the same pop-up, a new list; a removal; then Escape.
  button->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(members.isNull());
  EXPECT_EQ(view.teamMembersPopup(), popup);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->findChildren<TeamMembersViewController*>().size(), 1);
  view.teamMembersView()->setClickedRow(2);
  view.teamMembersView()->onDeleteMember();
  EXPECT_FALSE(popup->isVisible());
  ASSERT_EQ(heard_.size(), 2);
  EXPECT_TRUE(heard_[1].startsWith(QStringLiteral("vela_notification_delete_select_team_member ")));
  EXPECT_TRUE(heard_[1].endsWith(QStringLiteral(" T1 3")));
  button->click();
  ASSERT_TRUE(popup->isVisible());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(heard_.size(), 2);

  // Another conversation closes it and turns the button off.
  button->click();
  view.openSession(Q(zem_test::kSeedBob), SessionViewController::kSessionPerson);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_FALSE(button->isEnabled());
}

}  // namespace
