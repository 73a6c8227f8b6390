// Rows written into a bare document, no view: each piece in the style it
// is given (nothing of a row's own font or colour stays for what follows),
// the text shown reported, and rows put above going in as one frame, their
// pictures still arriving reported with their place in the shown document.
#include "ui/session/transcript_writer.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFrame>

#include "ui/common/localized_strings.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/session_fakes.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr char kPic[] = "00112233445566778899aabbccddeeff";

class TranscriptWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    core_.has_core = true;
    core_.user_id = "alice@demo.zem";
    sources_.names[QStringLiteral("bob@demo.zem")] = QStringLiteral("Bob");
    // The bodies below as the message-text service cuts them.
    const std::string pic = std::string("[pic]") + kPic + "[/pic]";
    text_.by_body = {
        {"body", {{kMsgSegmentText, "body"}}},
        {pic, {{kMsgSegmentPicture, pic}}},
        {"older " + pic + "\r\n",
         {{kMsgSegmentText, "older "}, {kMsgSegmentPicture, pic}, {kMsgSegmentText, "\r\n"}}},
    };
  }

  static HistoryRecord Row(const std::string& body, int64_t serial) {
    HistoryRecord row;
    row.serial = serial;
    row.msg_from_uid = row.msg_from = row.id = "bob@demo.zem";
    row.msg_body = body;
    return row;
  }
  // The format of the character at |position|.
  QTextCharFormat FormatAt(int position) {
    QTextCursor cursor(&doc_);
    cursor.setPosition(position + 1);
    return cursor.charFormat();
  }

  zem_test::FakeCoreSession core_;
  zem_test::FakeMessageText text_;
  zem_test::ScriptedSessionSources sources_;
  zem_test::LoadingPictures pictures_;
  QTextDocument doc_;
  QStringList appended_;
  QStringList placeholders_;
  TranscriptWriter writer_{&doc_,
                           {[this](const QString& text, int position, int length) {
                              appended_ << QStringLiteral("%1+%2 %3").arg(position).arg(length).arg(text);
                            },
                            [this](int64_t serial, const QString& md5, const QTextCursor& place) {
                              EXPECT_EQ(QChar::ObjectReplacementCharacter, doc_.characterAt(place.position()));
                              placeholders_ << QStringLiteral("%1 %2 at %3").arg(serial).arg(md5).arg(place.position());
                            },
                            nullptr,
                            [] { return 1.0; }}};
};

TEST_F(TranscriptWriterTest, EachPieceTakesTheStyleItIsGiven) {
  const TextStyle plain{QFont(QStringLiteral("Menlo"), 11), QColor(10, 20, 30)};
  const TextStyle tip{QFont(QStringLiteral("Courier"), 17), QColor(200, 0, 0)};
  writer_.appendMsgLog(Row("body", 1), plain);
  writer_.appendTipMsgLog(QStringLiteral("note"), tip, plain);
  const auto [start, end] = writer_.appendString(QStringLiteral("after"), plain);
  const QStringList lines = zem_test::DescribeBlocks(&doc_);
  EXPECT_TRUE(lines.value(0).startsWith(QStringLiteral("[10]Bob  "))) << lines.value(0).toStdString();
  EXPECT_EQ((QStringList{"[25]body", "[10]{SessionInfoTip.png} note", "[10]after"}), lines.mid(1));

  const QString text = doc_.toPlainText();
  auto expect_style = [&](const QString& piece, const TextStyle& style) {
    SCOPED_TRACE(piece.toStdString());
    const QTextCharFormat format = FormatAt(static_cast<int>(text.indexOf(piece)));
    EXPECT_EQ(style.font.family(), format.font().family());
    EXPECT_EQ(style.color, format.foreground().color());
  };
  expect_style(QStringLiteral("Bob"), {plain.font, MacOSUtil::getDefaultTextColorByFriendInEditor()});
  // The body in the row's own font and colour (no delegate: the editor's
  // default font, black).
  expect_style(QStringLiteral("body"), {MacOSUtil::getDefaultTextFontInEditor(), Qt::black});
  expect_style(QStringLiteral("note"), tip);
  expect_style(QStringLiteral("after"), plain);
  EXPECT_EQ(text.indexOf(QStringLiteral("after")), start);
  EXPECT_EQ(start + 5, end);
  EXPECT_EQ(QStringList{QStringLiteral("%1+4 body").arg(text.indexOf(QStringLiteral("body")))},
            appended_.filter(QStringLiteral("body")));
}

// A message's header shows its time in one form: with the date in a
// conversation, the time of day alone in the history (whose pages carry
// the day), hours with two digits in both.
TEST_F(TranscriptWriterTest, HeaderTimesTakeOneForm) {
  HistoryRecord row = Row("body", 1);
  row.msg_time =
      VELAUtil::fromDateTime(QDateTime(QDate(2026, 1, 5), QTime(3, 48, 25), VELAUtil::timeZone()))
          .ToInternalValue();
  const struct {
    bool history;
    const char* header;
  } cases[] = {{false, "[10]Bob  2026-01-05 03:48:25"}, {true, "[10]Bob  03:48:25"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    doc_.clear();
    writer_.setUsingForMsgLog(c.history);
    writer_.appendMsgLog(row, {QFont(), Qt::black});
    EXPECT_EQ(QString::fromLatin1(c.header), zem_test::DescribeBlocks(&doc_).value(0));
  }
}

// A name from others shows on one line, with what hides or reorders its
// characters shown: the name the user information gives, and the author's
// id itself when it gives none.
TEST_F(TranscriptWriterTest, HeaderNamesShowOnOneLineAsTheirCharacters) {
  sources_.names[QStringLiteral("eve@demo.zem")] = QString::fromUtf8("Eve\nAdams\u202Efdp");
  const struct {
    const char* author;
    const char* shown;
  } cases[] = {{"eve@demo.zem", "Eve Adams\uFFFDfdp"}, {"mal\r\nlory\u2060@demo.zem", "mal lory\uFFFD@demo.zem"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.author);
    doc_.clear();
    HistoryRecord row = Row("body", 1);
    row.msg_from_uid = row.msg_from = c.author;
    writer_.appendMsgLog(row, {QFont(), Qt::black});
    const QStringList lines = zem_test::DescribeBlocks(&doc_);
    ASSERT_EQ(2, lines.size()) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[10]") + QString::fromUtf8(c.shown) + QStringLiteral("  ")))
        << lines[0].toStdString();
    EXPECT_EQ(QStringLiteral("[25]body"), lines[1]);
  }
}

// A name shows whole in a header, as it always did, in any script and at
// every font size the font chooser offers, at the narrowest a view lays
// its rows out. One
// far longer (a nickname may fill what the link carries, 65,535 bytes, in
// characters no font has) shows its head ending with "…", as far as a
// name is shown in characters and laid out no taller than
// kMaxShownNameHeight; the line after the header copies the whole name.
TEST_F(TranscriptWriterTest, LongHeaderNamesShowCutWithTheWholeNameToCopy) {
  const struct {
    const char* what;
    QString name;
    bool cut;
  } cases[] = {
      {"latin", QStringLiteral("Alice Liddell|Al"), false},
      {"scripts",
       QString::fromUtf8("Борис Пастернак|山田太郎|محمد عبد الله|देवनागरी|ทองดี|김민준|Ελένη|😀"),
       false},
      {"a long one", QString(200, QLatin1Char('w')), false},
      {"letters", QString(20000, QLatin1Char('w')), true},
      {"no font", QString(20000, QChar(0xFDFD)), true},
      {"what the link carries", QString(21845, QChar(0xFDFD)), true},
  };
  for (int points : {1, 12, 100}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(points));
      sources_.names[QStringLiteral("eve@demo.zem")] = c.name;
      doc_.clear();
      writer_.restart();
      doc_.setTextWidth(TranscriptWriter::kNarrowestLayoutWidth);
      HistoryRecord row = Row("body", 1);
      row.msg_from_uid = row.msg_from = "eve@demo.zem";
      QFont font;
      font.setPointSize(points);
      writer_.appendMsgLog(row, {font, Qt::black});
      const QStringList lines = zem_test::DescribeBlocks(&doc_);
      ASSERT_EQ(c.cut ? 3 : 2, lines.size());
      EXPECT_EQ(QStringLiteral("[25]body"), lines.last());
      const QString header = lines[0].section(QStringLiteral("  "), 0, 0);
      if (!c.cut) {
        EXPECT_EQ(QStringLiteral("[10]") + c.name, header);
        EXPECT_EQ(0u, writer_.cutBodies());
        continue;
      }
      ASSERT_TRUE(header.endsWith(QChar(0x2026)));
      const QString head = header.mid(4).chopped(1);
      EXPECT_TRUE(c.name.startsWith(head));
      EXPECT_FALSE(head.isEmpty());
      EXPECT_LE(head.size(), kMaxShownNameCharacters);
      EXPECT_EQ(QStringLiteral("[10]") + LocalizedString("NAME_CUT_TIP") +
                    QStringLiteral(" <zem-whole:0|") + LocalizedString("NAME_COPY_WHOLE") + ">",
                lines[1]);
      ASSERT_EQ(1u, writer_.cutBodies());
      EXPECT_EQ(c.name.toStdString(), writer_.wholeText(0));
      const qreal height = doc_.documentLayout()->blockBoundingRect(doc_.firstBlock()).height();
      EXPECT_LE(height, TranscriptWriter::kMaxShownNameHeight);
      // One word, which Qt breaks anywhere, looking on to its end for each
      // of its lines: shown as far as that work stays within a name's.
      const qreal laid_lines = doc_.firstBlock().layout()->lineCount();
      EXPECT_LE(head.size() * laid_lines, 1.5 * TranscriptWriter::kMaxShownNameBreakWork);
    }
  }
}

TEST_F(TranscriptWriterTest, RowsAboveGoInAsOneFrameWithTheirPicturesPlaced) {
  const TextStyle plain{QFont(), Qt::black};
  // Above an empty document is the same as appending: the place is known at once.
  writer_.beginAbove();
  EXPECT_FALSE(writer_.writingAbove());
  writer_.appendMsgBodyWithMsglog(Row(std::string("[pic]") + kPic + "[/pic]", 5), plain);
  EXPECT_EQ(QStringList{QStringLiteral("5 %1 at 0").arg(kPic)}, placeholders_);
  placeholders_.clear();

  writer_.beginAbove();
  EXPECT_TRUE(writer_.writingAbove());
  writer_.appendMsgBodyWithMsglog(Row(std::string("older [pic]") + kPic + "[/pic]\r\n", 4), plain);
  EXPECT_TRUE(placeholders_.isEmpty());  // its place is known once the rows go in
  int changes = 0;
  doc_.documentLayout();  // a document tells its changes once it has a layout
  QObject::connect(&doc_, &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
  writer_.endAbove();
  EXPECT_FALSE(writer_.writingAbove());
  EXPECT_EQ(1, changes);
  EXPECT_EQ(1, static_cast<int>(doc_.rootFrame()->childFrames().size()));
  const QString text = doc_.toPlainText();
  const int place = static_cast<int>(text.indexOf(QStringLiteral("older ")) + 6);
  EXPECT_EQ(QStringList{QStringLiteral("4 %1 at %2").arg(kPic).arg(place)}, placeholders_);
  EXPECT_LT(place, text.lastIndexOf(QChar::ObjectReplacementCharacter));
}

}  // namespace
