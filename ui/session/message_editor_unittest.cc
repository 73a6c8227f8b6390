// The message view as documents: what each segment type of a stored body
// becomes (text, pictures by name, links, indents), which links open, the
// placeholders of pictures still arriving and their limit (120 s), pictures
// decoded once per view; and
// composing: the markup of text, emoticons and pictures, pastes with line
// breaks, and drops.
#include "ui/session/message_editor.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextFrame>

#include <fstream>
#include <map>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/models/message_tags.h"
#include "ui/session/conversation_controller.h"
#include "ui/session/line_heights.h"
#include "ui/session/message_font.h"
#include "ui/session/picture_source.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"
#include "ui/testing/session_fakes.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;
using zem_test::DescribeBlocks;

// The blocks after the first (the header).
QStringList BodyOf(const MessageEditor& view) {
  QStringList lines = DescribeBlocks(view.document());
  if (!lines.isEmpty()) lines.removeFirst();
  return lines;
}

// A picture's MD5 as the file service writes it.
constexpr char kPic[] = "00112233445566778899aabbccddeeff";

using zem_test::LoadingPictures;

// Pictures shown from files, by MD5.
class FilePictures : public PictureSource {
 public:
  explicit FilePictures(std::map<QString, QString> paths) : paths_(std::move(paths)) {
    PictureSource::setCurrent(this);
  }
  ~FilePictures() override { PictureSource::setCurrent(nullptr); }
  QString imageFilePath(const QString& text, int64_t) override {
    return paths_[PictureSource::md5FromPrefix(text)];
  }

 private:
  std::map<QString, QString> paths_;
};

class MessageEditorTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    VELAUtil::setTimeZone(QTimeZone::utc());
    vela_->RegisterService(new MsgHelpService());
    auto* emoticons = new EmoticonService();
    vela_->RegisterService(emoticons);
    ASSERT_TRUE(emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath()));
    sources_.names[QStringLiteral("bob@demo.zem")] = QStringLiteral("Bob");
    Heard();
  }
  void TearDown() override {
    VELAUtil::setTimeZone(QTimeZone());
    BridgeTest::TearDown();
  }

  HistoryRecord Record(const std::string& body, int64_t serial = 7) {
    HistoryRecord r;
    r.serial = serial;
    r.id = "bob@demo.zem";
    r.msg_from_uid = "bob@demo.zem";
    r.msg_from = "bob@demo.zem";
    r.msg_body = body;
    r.msg_time = VELAUtil::fromDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 0), QTimeZone::utc()))
                     .ToInternalValue();
    return r;
  }
  // The body's blocks as rendered after the header.
  QStringList Body(const std::string& body) {
    MessageEditor view(MessageEditor::Role::kTranscript);
    view.appendMsgLog(Record(body));
    QStringList lines = DescribeBlocks(view.document());
    EXPECT_EQ(QStringLiteral("[10]Bob  2026-12-13 09:05:00"), lines.value(0));
    lines.removeFirst();
    return lines;
  }

  zem_test::ScriptedSessionSources sources_;
  zem_test::RecordingWorkspace workspace_;
};

// Every segment type, its edge cases and the fixed tags.
TEST_F(MessageEditorTest, SegmentsRenderAsTextPicturesAndLinks) {
  const QString tip = FormatText(LocalizedString("MESSAGE_NETSOURCE_TIP"), {QStringLiteral("Bob")});
  const QString right = LocalizedString("MESSAGE_RIGHT_TAG_TIP");
  const struct {
    std::string body;
    QStringList want;
  } cases[] = {
      {"hello", {"[25]hello"}},
      {"two\r\nlines", {"[25]two", "[25]lines"}},
      {"a[emts]_vela_emoticon_sys_0001_\r\nSmile\r\n/smile[/emts]b", {"[25]a{sys_0001.png}b"}},
      {"[emts]_vela_emoticon_lumo_0002_\r\nLumo Grin\r\n/lumo_grin[/emts]", {"[25]{lumo_0002.png}"}},
      // An emoticon the catalogue does not know, and one without an id.
      {"[emts]_vela_emoticon_sys_9999_\r\nx\r\n/x[/emts]", {"[25][emts]_vela_emoticon_sys_9999_", "[25]x", "[25]/x[/emts]"}},
      {"[pic][/pic]", {"[25][pic][/pic]"}},
      {"[pic]0123456789abcdef0123456789abcdef[/pic]", {"[25]{TransMisc_Fail.png}"}},
      // Only an MD5 as the file service writes it is a picture.
      {"[pic]../a[/pic]", {"[25][pic]../a[/pic]"}},
      {"[pic]0123456789ABCDEF0123456789ABCDEF[/pic]", {"[25][pic]0123456789ABCDEF0123456789ABCDEF[/pic]"}},
      {"[emtc][/emtc]", {"[25][emtc][/emtc]"}},
      {"[emtc]0123[/emtc]", {"[25]{TransMisc_Fail.png}"}},
      {"[img]http://pics.test/a.png?w=120[/img]",
       {"[25]" + tip + "<http://pics.test/a.png|http://pics.test/a.png>" + right}},
      {"[img]   [/img]", {"[25][img]   [/img]"}},
      {"[real]  http://media.test/v.rm \r\n[/real]",
       {"[25]" + tip + "<http://media.test/v.rm|http://media.test/v.rm>" + right}},
      {"   ", {"[25]   "}},
      {"[shake]", {"[25]" + FormatText(LocalizedString("MESSAGE_SEND_SHAKE_TIP"), {QStringLiteral("Bob")})}},
      // The localised name of the shake is no tag.
      {"[Shake]", {"[25][Shake]"}},
      {"[Broadcast] server at 8", {"[25]{notice_broadcast.png} server at 8"}},
      {"see http://a.test/x and www.b.test now",
       {"[25]see <http://a.test/x|http://a.test/x> and <www.b.test|www.b.test> now"}},
      {"中文消息 😀", {"[25]中文消息 😀"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.want, Body(c.body));
  }
}

// A team notice and tips are lines with the tip picture; the header takes
// the own colour for the own messages.
TEST_F(MessageEditorTest, NoticesTipsAndHeaders) {
  MessageEditor view(MessageEditor::Role::kTranscript);
  HistoryRecord notice = Record("Board: meet at 10");
  notice.msg_subtype = kHistorySubtypeTeamNotice;
  view.appendMsgLog(notice);
  view.appendTipMsgLog(QStringLiteral("Note"), QFont(), Qt::blue);
  EXPECT_EQ((QStringList{"[10]{SessionInfoTip.png} Board: meet at 10", "[10]{SessionInfoTip.png} Note"}),
            DescribeBlocks(view.document()));
}

// A company notice: its title over the line, then its content, the
// notice's indent on the content's first paragraph only (up to its first
// line break), the rest in the default paragraph. A notice is shown as far
// as one body is, title first: past that the mark, whose link copies the
// whole notice (the title, and the content on the next line).
TEST_F(MessageEditorTest, CompanyNoticesIndentTheirFirstParagraphAndShowCut) {
  const QString mark = LocalizedString("NOTICE_CUT_TIP");
  const QString link = QStringLiteral("<zem-whole:0|") + LocalizedString("NOTICE_COPY_WHOLE") + ">";
  const QString breaks(64 * 1024, QLatin1Char('\n'));
  const QString long_line = QStringLiteral("wwww ").repeated(1200);
  const QString longer_line = QStringLiteral("wwww ").repeated(4000);
  const QString longest_line(70000, QLatin1Char('w'));
  // One word (a pasted key): Qt breaks it anywhere, at a cost that grows
  // with its letters times its lines.
  const QString word(20000, QLatin1Char('w'));
  // What the link carries of a notice, in words and sentences.
  QString prose;
  while (prose.size() < 65535 - 46) prose += QStringLiteral("The office is closed on Friday for the move. ");
  // Chinese lines, taller than Latin ones, after a long first line, all
  // in the first paragraph (each line spaced as the notice's).
  const QString tall_after =
      QString(10002, QLatin1Char('a')) + QStringLiteral("\u2028\u4E2D").repeated(9000);
  const QStringList head{"[0]Office", "[0]{MsgLogTimeLine.png}"};
  const struct {
    const char* name;
    QString title, content;
    QStringList want;  // the blocks, for a notice shown whole
    QString copied;    // the whole text behind the mark, for one shown cut
  } cases[] = {
      {"one line", "Office", "closed on Friday", head + QStringList{"[30]closed on Friday"}, {}},
      {"lines", "Office", "closed\r\non Friday\nand\rMonday\u2029too",
       head + QStringList{"[30]closed", "[0]on Friday", "[0]and", "[0]Monday", "[0]too"}, {}},
      // A line separator leaves the first paragraph no more than on the
      // system the notices were written for.
      {"a line separator in the first paragraph", "Office", "closed\u2028on Friday\nthanks",
       head + QStringList{"[30]closed", "[30]on Friday", "[0]thanks"}, {}},
      {"an empty first line", "Office", "\r\nclosed", head + QStringList{"[30]", "[0]closed"}, {}},
      {"empty", "Office", "", head, {}},
      {"64 KiB of line breaks", "Office", breaks, {}, "Office\n" + breaks},
      // Not bounded in characters as a message is: by what the link
      // carries, and by its height.
      {"a line of 6,000 characters", "Office", long_line, head + QStringList{"[30]" + long_line}, {}},
      {"a line of 20,000 characters", "Office", longer_line, head + QStringList{"[30]" + longer_line},
       {}},
      {"65,535 bytes of prose", "Office", prose, head + QStringList{"[30]" + prose}, {}},
      {"one word of 20,000 letters", "Office", word, {}, "Office\n" + word},
      {"a line of 70,000 characters", "Office", longest_line, {}, "Office\n" + longest_line},
      {"Chinese lines after 10,002 ASCII characters", "Office", tall_after, {},
       "Office\n" + tall_after},
      {"a title of 64 KiB of line breaks", breaks, "closed", {}, breaks + "\nclosed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageEditor view(MessageEditor::Role::kTranscript);
    // Narrower than any window shows it: laid out at the narrowest.
    view.resize(MessageEditor::kNarrowestLayoutWidth / 2, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.appendBroadcastMessage(c.title, c.content);
    QTextDocument* doc = view.document();
    // The notice, its mark and the document's margins left out, within the
    // height one body may take.
    qreal row = doc->documentLayout()->documentSize().height() - 2 * doc->documentMargin();
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next())
      if (block.text().contains(mark)) row -= doc->documentLayout()->blockBoundingRect(block).height();
    EXPECT_LE(row, MessageEditor::kMaxShownHeight);
    const QStringList lines = DescribeBlocks(doc);
    if (c.copied.isEmpty()) {
      if (std::string(c.name) == "lines") {
        view.resize(500, 400);
        view.show();
        zem_test::SaveScreenshot(&view, QStringLiteral("notice-first-paragraph-indented"));
      }
      EXPECT_EQ(c.want, lines);
      EXPECT_EQ(0, view.cutBodies());
      // The rest keeps the default paragraph: no line spacing either.
      if (doc->blockCount() > 4) {
        EXPECT_FALSE(doc->findBlockByNumber(3).blockFormat().hasProperty(QTextFormat::LineHeight));
      }
      continue;
    }
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(QStringLiteral("[30]") + mark + QLatin1Char(' ') + link, lines.last());
    EXPECT_EQ(1, view.cutBodies());
    QGuiApplication::clipboard()->clear();
    view.clickedOnLink(QUrl(QStringLiteral("zem-whole:0")));
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == c.copied);
  }
}

// Hostile history rows (another program's, a restored file's) are shown
// cut: however large the stored body, the view holds a bounded head of it
// (characters, pictures and emoticons), laid out, then a grey line saying
// so whose link puts the whole text on the clipboard, read from the history
// when the conversation read only the row's head. A long message of the
// sizes the input allows is shown whole, a line break ("\r\n", "\n" or
// "\r") counting one character as it does there; one character more (a
// peer's tool sends far longer ones) is cut. So is a body that would be
// laid out taller than a row may be (thousands of lines in a large font),
// in the narrowest view, while the characters allowed stay whole in the
// sizes the font chooser offers (to 72 points), whatever was shown before
// in that font. The mark is drawn in the view's own font and names what
// was cut. The cut never splits a character: what is shown is valid UTF-16.
TEST_F(MessageEditorTest, LongRowsAreShownCutWithTheWholeTextToCopy) {
  const std::string emoticon = "[emts]_vela_emoticon_sys_0001_\r\nSmile\r\n/smile[/emts]";
  const std::string pic = std::string("[pic]") + kPic + "[/pic]";
  auto repeat = [](const std::string& piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
  };
  // What the input lets a user send.
  constexpr size_t kInputAllows = ConversationController::kMaxInputLength;
  // |count| characters in lines of 14 ending with |line_end|, which counts
  // one as the input counts a line break.
  auto lines = [](const std::string& line_end, size_t count) {
    std::string out;
    for (size_t n = 1; n <= count; ++n) out += n % 15 == 0 ? line_end : "x";
    return out;
  };
  std::string allowed;
  for (int i = 0; i < 100; ++i) allowed += emoticon + " line " + std::to_string(i) + "\r\n";
  allowed += std::string(4000, 'x');
  // The characters allowed with 1,000 line breaks before one emoticon or
  // picture, which counts one there too.
  auto lines_before = [&](const std::string& picture) {
    return repeat("x\r\n", 3000) + picture + std::string(kInputAllows - 2001, 'y');
  };
  // The font descriptor of a body sent in |points|.
  auto in_points = [](int points) {
    return "Lucida Grande;-" + std::to_string(points) + ";400;0;0;0;0;0;0";
  };
  std::string chinese;
  for (size_t i = 0; i < kInputAllows; ++i) chinese += i % 2 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
  // Latin in words of seven letters, and in one word (a long link, a
  // pasted key).
  std::string latin, word;
  for (size_t i = 0; i < kInputAllows; ++i) {
    latin += i % 8 == 7 ? ' ' : static_cast<char>('a' + i % 26);
    word += static_cast<char>('a' + i % 26);
  }
  std::string mixed;
  for (size_t i = 0; i < kInputAllows; ++i) mixed += i % 3 ? std::string(1, 'm') : "\xE4\xB8\xAD";
  // Three words of as many letters as the characters allowed hold: each
  // costs breaking less than a row may, the three together more.
  const size_t third = (kInputAllows - 2) / 3;
  const std::string three_words =
      word.substr(0, third) + ' ' + word.substr(0, third) + ' ' + word.substr(0, third);
  // Words and then a picture, whose words' bound (each paragraph at most
  // twice its advances over the width in lines) leaves less height than
  // the picture may take, while laid out they take about half their bound:
  // the row fits, and is shown whole once its words are laid out.
  std::string fits_laid_out;
  std::string fits_laid_out_font;
  {
    DefaultMessageColorAndFontDelegate fonts;
    const qreal width = MessageEditor::kNarrowestLayoutWidth - 2 * QTextDocument().documentMargin() -
                        MessageEditor::kBodyIndent.head;
    std::string words;
    while (words.size() < kInputAllows - 1) words += "abcdefg ";
    for (int points = 60; points <= 144 && fits_laid_out.empty(); ++points) {
      LineHeights heights(fonts.getBodyFont(QString::fromStdString(in_points(points))));
      const qreal last = heights.of({}) + MessageEditor::kBodyIndent.line;
      const qreal room = MessageEditor::kMaxShownHeight - last;  // the body's last line
      auto bound = [&](size_t characters) {
        const LineHeights::Shape shape =
            heights.shape(QString::fromStdString(words.substr(0, characters)), width);
        return shape.lines * (shape.line + MessageEditor::kBodyIndent.line);
      };
      // The fewest characters whose bound leaves no room for the picture.
      size_t low = 1, high = kInputAllows - 1;
      if (bound(high) <= room - kMaxPictureSide - last) continue;
      while (low < high) {
        const size_t middle = (low + high) / 2;
        if (bound(middle) > room - kMaxPictureSide - last) {
          high = middle;
        } else {
          low = middle + 1;
        }
      }
      if (bound(low) > room) continue;
      fits_laid_out = words.substr(0, low) + pic;
      fits_laid_out_font = in_points(points);
    }
  }
  ASSERT_FALSE(fits_laid_out.empty());
  // 4,990 line breaks with an emoticon after every 1,000th: the height is
  // spent across the pieces.
  std::string emoticon_lines;
  for (int i = 1; i <= 4990; ++i) {
    emoticon_lines += "\r\n";
    if (i % 1000 == 0) emoticon_lines += emoticon;
  }
  const struct {
    const char* name;
    std::string body;
    bool notice;
    bool cut;
    bool head = false;  // the row as the conversation reads it, its body cut
    std::string font = std::string();
    bool file = false;  // a file entry, the body its file's name
    bool fills = false;  // cut by its height: laid out to within two lines of it
  } cases[] = {
      {"1 MB of lines", repeat("a line of text, eighty characters or so, again and again ...\r\n", 1 << 20), false, true},
      {"3.7 MB of emoticons", repeat(emoticon, 3700000), false, true},
      {"one line of 1,000,000 characters", std::string(1000000, 'w'), false, true},
      {"20 MB", repeat("twenty megabytes ", 20 << 20), false, true},
      {"20 MB read as its head", repeat("twenty megabytes ", 20 << 20), false, true, true},
      {"2 MB notice read as its head", repeat("notice ", 2 << 20), true, true, true},
      {"200,000 pictures", repeat(pic, 200000 * pic.size()), false, true},
      {"100,000 line breaks", repeat("\n", 100000), false, true},
      {"60 KB between picture tags", "[pic]" + std::string(60000, 'p') + "[/pic]", false, true},
      {"2 MB notice", repeat("notice ", 2 << 20), true, true},
      {"101 emoticons", repeat(emoticon, 101 * emoticon.size()), false, true},
      {"60,000 characters with no space", std::string(60000, 'w'), false, true},
      {"the characters allowed and one more", std::string(kInputAllows + 1, 'c'), false, true},
      {"a surrogate pair across the cut",
       std::string(kInputAllows - 1, 'c') + "\xF0\x9F\x98\x80" + "tail", false, true},
      {"the characters allowed", std::string(kInputAllows, 'c'), false, false},
      {"a long message as sent", allowed, false, false},
      {"the characters allowed, lines before an emoticon", lines_before(emoticon), false, false},
      {"the characters allowed, lines before a picture", lines_before(pic), false, false},
      // A peer's line breaks, each one character, whatever their form.
      {"the characters allowed in lines ending \\r\\n", lines("\r\n", kInputAllows), false, false},
      {"the characters allowed in lines ending \\n", lines("\n", kInputAllows), false, false},
      {"the characters allowed in lines ending \\r", lines("\r", kInputAllows), false, false},
      {"the characters allowed as \\r\\n", repeat("\r\n", 2 * kInputAllows), false, false},
      {"the characters allowed as paragraph separators", repeat("\u2029", 3 * kInputAllows), false, false},
      {"the characters allowed in lines and one more", lines("\r\n", kInputAllows + 1), false, true},
      {"the characters allowed as \\r\\n and one more", repeat("\r\n", 2 * kInputAllows + 2), false, true},
      {"the characters allowed as \\n and one more", repeat("\n", kInputAllows + 1), false, true},
      // Its height: each character a line of its font (a narrow view wraps
      // at each), in the font it was sent in.
      {"the characters allowed as \\r\\n at 24 pt", repeat("\r\n", 2 * kInputAllows), false, false,
       false, in_points(24)},
      {"the characters allowed in Chinese at 24 pt", chinese, false, false, false, in_points(24)},
      {"a long message as sent at 24 pt", allowed, false, false, false, in_points(24)},
      {"4,990 line breaks at 72 pt", repeat("\r\n", 2 * 4990), false, true, false, in_points(72),
       false, true},
      {"4,990 line breaks at 144 pt", repeat("\r\n", 2 * 4990), false, true, false, in_points(144),
       false, true},
      {"4,990 line breaks and emoticons at 72 pt", emoticon_lines, false, true, false, in_points(72)},
      {"4,990 line breaks and emoticons at 144 pt", emoticon_lines, false, true, false,
       in_points(144)},
      // What the font chooser offers, in one line: Chinese first, so that
      // the Latin after it is measured by its own characters.
      {"the characters allowed in Chinese at 36 pt", chinese, false, false, false, in_points(36)},
      {"the characters allowed in Latin at 36 pt", latin, false, false, false, in_points(36)},
      {"the characters allowed in Chinese at 48 pt", chinese, false, false, false, in_points(48)},
      {"the characters allowed in Latin at 48 pt", latin, false, false, false, in_points(48)},
      {"the characters allowed in Chinese at 72 pt", chinese, false, false, false, in_points(72)},
      {"the characters allowed in Latin at 72 pt", latin, false, false, false, in_points(72)},
      {"the characters allowed in Latin and Chinese at 72 pt", mixed, false, false, false,
       in_points(72)},
      {"the characters allowed in Latin at 100 pt", latin, false, false, false, in_points(100)},
      // One word is broken anywhere, at a cost that grows with its letters
      // times its lines: whole in the sizes that cost little, cut where it
      // costs more than a row may (for these letters from 20 points, the
      // size docs/features.md gives).
      {"the characters allowed in one word at 12 pt", word, false, false, false, in_points(12)},
      {"the characters allowed in one word at 19 pt", word, false, false, false, in_points(19)},
      {"the characters allowed in one word at 20 pt", word, false, true, false, in_points(20)},
      {"the characters allowed in one word at 36 pt", word, false, true, false, in_points(36)},
      {"the characters allowed in one word at 144 pt", word, false, true, false, in_points(144)},
      {"the characters allowed in Chinese at 100 pt", chinese, false, true, false, in_points(100)},
      // The work is one budget for the row, not one for each word.
      {"three words of a third of the characters allowed at 72 pt", three_words, false, true, false,
       in_points(72)},
      {"words and a picture that fit when laid out", fits_laid_out, false, false, false,
       fits_laid_out_font},
      // Tabs each advance a whole tab stop in a row of them, however little
      // one advances after another character.
      {"1,400 line breaks then 3,589 tabs at 131 pt", repeat("\r\n", 2 * 1400) + std::string(3589, '\t'),
       false, true, false, in_points(131)},
      // A shake shows its tip: each one charged as drawn, not as its markup
      // (shakes apart from each other, as the markup between them makes
      // them; "[pic][/pic]" is shown as text).
      {"277 shakes at 144 pt", repeat("[shake][pic][/pic]", 277 * 18), false, true, false,
       in_points(144)},
      // A file's name, as far as a body.
      {"a file name of 64 KiB of line breaks", repeat("\n", 64 * 1024), false, true, false, "", true},
      {"a file name of the characters allowed and one more", std::string(kInputAllows + 1, 'f'),
       false, true, false, "", true},
      {"a file name of the characters allowed", std::string(kInputAllows, 'f'), false, false, false,
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageEditor view(MessageEditor::Role::kTranscript);
    DefaultMessageColorAndFontDelegate fonts;
    view.setColorAndFontDelegate(&fonts);
    // Narrower than any window shows it: laid out at the narrowest.
    view.resize(MessageEditor::kNarrowestLayoutWidth / 2, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const char* const cut_words = c.notice ? "NOTICE" : c.file ? "FILE_NAME" : "MESSAGE";
    const QString mark = LocalizedString((std::string(cut_words) + "_CUT_TIP").c_str());
    const QString copy = LocalizedString((std::string(cut_words) + "_COPY_WHOLE").c_str());
    ASSERT_FALSE(mark.isEmpty());
    HistoryRecord row = Record(c.body);
    row.msg_font = c.font;
    if (c.notice) row.msg_subtype = kHistorySubtypeTeamNotice;
    if (c.file) {
      row.msg_subtype = kHistorySubtypeFile;
      row.msg_format = "/nonexistent/file";
      row.msg_param = "5,0";
    }
    zem_test::FakeChatHistory history;
    if (c.head) {
      // As the conversation reads it: left for a worker, then its head.
      const int64_t serial = history.Add(row);
      ASSERT_TRUE(history.newest(row.id, 0, 1).at(0).head_pending);
      const auto owner = std::make_shared<int>(0);
      history.readPendingHeads({serial}, owner,
                               [&row](std::vector<HistoryRecord> rows) { row = rows.at(0); });
      ASSERT_EQ(1u, history.AnswerPendingReads());
      ASSERT_TRUE(row.body_cut);
      ASSERT_EQ(kHistoryShownBodyBytes, row.msg_body.size());
    }
    view.appendMsgLog(row);
    if (!c.head) EXPECT_EQ(c.body, row.msg_body);  // the row stays as it is
    view.document()->documentLayout()->documentSize();
    view.viewport()->repaint();
    EXPECT_EQ(MessageEditor::kNarrowestLayoutWidth, view.document()->pageSize().width());

    // What the view holds is bounded: its lines are line separators in
    // the body's one block (the header, the body, the mark and the empty
    // last block).
    QTextDocument* doc = view.document();
    EXPECT_LE(doc->characterCount(), MessageEditor::kMaxShownCharacters + 300);
    EXPECT_LE(doc->blockCount(), 4);
    int images = 0;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) images += it.fragment().length();
    EXPECT_LE(images, MessageEditor::kMaxEmoticonsAndPictures + 1);  // + the notice's tip
    EXPECT_TRUE(doc->toPlainText().isValidUtf16());
    // The body (the block after the header) within the height a body may
    // take.
    const QTextBlock body = doc->firstBlock().next();
    const qreal body_height = doc->documentLayout()->blockBoundingRect(body).height();
    EXPECT_LE(body_height, MessageEditor::kMaxShownHeight);
    if (c.fills) {
      // Cut after the last line that fits, not short of it.
      ASSERT_GT(body.layout()->lineCount(), 0);
      const qreal line = body.layout()->lineAt(0).height() + MessageEditor::kBodyIndent.line;
      EXPECT_GE(body_height, MessageEditor::kMaxShownHeight - 2 * line);
    }

    // The mark, and the whole text behind its link.
    const QStringList lines = DescribeBlocks(doc);
    const QString last = lines.value(lines.size() - 1);
    EXPECT_EQ(c.cut, last.contains(mark)) << last.left(200).toStdString();
    EXPECT_EQ(c.cut ? 1 : 0, view.cutBodies());
    if (!c.cut) {
      EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("zem-whole:")));
      continue;
    }
    EXPECT_TRUE(last.contains(QStringLiteral("<zem-whole:0|") + copy + ">")) << last.toStdString();
    // In the view's font, however large the body's.
    const QTextBlock mark_block = doc->lastBlock().text().isEmpty() ? doc->lastBlock().previous()
                                                                    : doc->lastBlock();
    ASSERT_TRUE(mark_block.text().contains(mark));
    for (auto it = mark_block.begin(); !it.atEnd(); ++it)
      EXPECT_EQ(view.defaultFont().pointSizeF(), it.fragment().charFormat().font().pointSizeF());
    QGuiApplication::clipboard()->clear();
    view.clickedOnLink(QUrl(QStringLiteral("zem-whole:0")));
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == QString::fromUtf8(c.body.data(), c.body.size()));
  }
}

// File-transfer entries: direction, time, icon, name, size in decimal
// units and the folder link, which shows the file, says where it is when
// nothing shows it, or says it is gone; a refused offline file is left out.
TEST_F(MessageEditorTest, FileEntriesLinkToTheirFolder) {
  zem_test::ScriptedPrompts prompts;
  zem_test::TempDir dir;
  const std::string kept = dir.path() + "/report.pdf";
  std::ofstream(kept) << "pdf";
  MessageEditor view(MessageEditor::Role::kTranscript);
  const struct {
    std::string name, path, param, from;
  } rows[] = {
      {"report.pdf", kept, "999,0", "bob@demo.zem"},
      {"photos", dir.path() + "/gone", "1000,1", "alice@demo.zem"},
      {"movie.mkv", dir.path() + "/movie.mkv", "1500000,0", "bob@demo.zem"},
      {std::string("x.zip ") + message_tags::kRefusedOfflineFile, kept, "5,0", "bob@demo.zem"},
  };
  for (const auto& r : rows) {
    HistoryRecord row = Record(r.name);
    row.msg_subtype = kHistorySubtypeFile;
    row.msg_format = r.path;
    row.msg_param = r.param;
    row.msg_from_uid = r.from;
    view.appendMsgLog(row);
  }
  const QString received = LocalizedString("MSGLOG_RECEIVE_SUCEESS") + "  09:05:00";
  const QString sent = LocalizedString("MSGLOG_SEND_SUCCESS") + "  09:05:00";
  auto size = [](const char* text) { return FormatText(LocalizedString("MSGLOG_FILESIZE"), {text}); };
  const QString dir_path = QString::fromStdString(dir.path());
  EXPECT_EQ((QStringList{
                "[10]" + received,
                "[25]{" + dir_path + "/report.pdf}report.pdf" + size("999B") + "  {MsgLogExplore.png<zem-locate:0>}",
                "[10]" + sent,
                "[25]{" + dir_path + "/gone}photos" + size("1.0KB") + "  {MsgLogExplore.png<zem-locate:1>}",
                "[10]" + received,
                "[25]{" + dir_path + "/movie.mkv}movie.mkv" + size("1.5MB") + "  {MsgLogExplore.png<zem-locate:2>}",
            }),
            DescribeBlocks(view.document()));
  workspace_.calls.clear();  // the icons asked for
  view.clickedOnLink(QUrl(QStringLiteral("zem-locate:0")));
  EXPECT_EQ(QStringList{"reveal " + dir_path + "/report.pdf"}, workspace_.calls);
  EXPECT_TRUE(prompts.alerts().isEmpty());
  view.clickedOnLink(QUrl(QStringLiteral("zem-locate:1")));
  EXPECT_EQ(QStringList{LocalizedString("MSG_LOG_FILE_NOT_FOUND")}, prompts.alerts());
  EXPECT_EQ(1, workspace_.calls.size());
  // Nothing on the desktop shows it: the alert says where it is.
  workspace_.reveal_result = false;
  view.clickedOnLink(QUrl(QStringLiteral("zem-locate:0")));
  EXPECT_EQ(FormatText(LocalizedString("FILETRANSFER_NO_FILE_MANAGER"), {dir_path}),
            prompts.alerts().last());
}

// Only web and mail addresses open ("www..." as http); every other link is
// logged and left alone.
TEST_F(MessageEditorTest, OnlyWebAndMailLinksOpen) {
  MessageEditor view(MessageEditor::Role::kTranscript);
  const struct {
    const char* link;
    const char* opened;  // nullptr: not opened
  } cases[] = {
      {"http://a.test/x", "url http://a.test/x"},
      {"https://a.test/", "url https://a.test/"},
      {"ftp://files.test/f", "url ftp://files.test/f"},
      {"mailto:bob@demo.zem", "url mailto:bob@demo.zem"},
      {"www.b.test", "url http://www.b.test"},
      {"WWW.c.test", "url http://www.c.test"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"smb://host/share", nullptr},
      {"zem-locate:0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    workspace_.calls.clear();
    view.clickedOnLink(QUrl(QString::fromLatin1(c.link)));
    EXPECT_EQ(c.opened ? QStringList{QString::fromLatin1(c.opened)} : QStringList(), workspace_.calls);
  }
  // A scheme that does not open is shown as text, not as a link.
  view.appendURLString(QStringLiteral("file:///etc/passwd"));
  EXPECT_EQ(QStringList{"[25]file:///etc/passwd"}, DescribeBlocks(view.document()));
}

// Links are reached with Tab and opened with Return.
TEST_F(MessageEditorTest, LinksByTabAndReturn) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new MessageEditor(MessageEditor::Role::kTranscript, &window);
  layout->addWidget(view);
  view->appendMsgLog(Record("go to http://a.test/x"));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(QStringList{"url http://a.test/x"}, workspace_.calls);
}

// A picture still arriving turns into the failure picture once the limit
// has passed, reported once with result 2; a completion that comes later
// still shows the picture, in both its places, even after older rows were
// put above it.
TEST_F(MessageEditorTest, PicturePlaceholdersTimeOutAndStillComplete) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc()));
  LoadingPictures loading;
  MessageEditor view(MessageEditor::Role::kTranscript);
  view.appendMsgLog(Record(std::string("[pic]") + kPic + "[/pic] and [pic]" + kPic + "[/pic]", 42));
  EXPECT_EQ(QStringList{"[25]{TransMisc.gif} and {TransMisc.gif}"}, BodyOf(view));
  EXPECT_EQ(1, view.pendingPictures());
  Heard();

  auto param_posts = [&] {
    int n = 0;
    for (const Notification& heard : Heard()) {
      if (heard.name != QLatin1String(vela_notification_update_msg_param)) continue;
      EXPECT_EQ(42, heard.user_info.value(message_serial_id).toLongLong());
      EXPECT_EQ(QString::fromLatin1(kPic), heard.user_info.value(dfs_file_md5).toString());
      EXPECT_EQ(2, heard.user_info.value(image_trans_result).toInt());
      EXPECT_FALSE(heard.user_info.value(image_is_send).toBool());
      ++n;
    }
    return n;
  };
  EXPECT_EQ(120000, MessageEditor::pictureTimeoutMs());
  clock.Advance(MessageEditor::pictureTimeoutMs());
  view.updateImageByTimer();
  EXPECT_EQ(0, param_posts());
  clock.Advance(1);
  view.updateImageByTimer();
  EXPECT_EQ(1, param_posts());
  EXPECT_EQ(QStringList{"[25]{TransMisc_Fail.png} and {TransMisc_Fail.png}"}, BodyOf(view));
  clock.Advance(5000);
  view.updateImageByTimer();
  EXPECT_EQ(0, param_posts());

  view.insertAboveBegin();
  view.appendMsgLog(Record("older", 41));
  view.insertAboveEnd();

  zem_test::TempDir dir;
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/picture.png");
  ASSERT_TRUE(picture.save(path));
  QVariantMap done{{message_serial_id, QVariant::fromValue<qlonglong>(42)},
                   {dfs_file_md5, QString::fromLatin1(kPic)},
                   {image_trans_file_path, path},
                   {image_trans_result, 1}};
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(vela_notification_receive_image_completed), nullptr, done);
  EXPECT_EQ((QStringList{"[10]Bob  2026-12-13 09:05:00", "[25]older", "[10]Bob  2026-12-13 09:05:00",
                         "[25]{" + path + "} and {" + path + "}"}),
            DescribeBlocks(view.document()));
}

// Rows put above in slices (as a long unread conversation loads): the same
// blocks, styles and height as the same rows appended in order (the frames
// each slice sits in add no room); a picture still arriving in an upper
// slice completes in its place; a view at the end stays at the end, also
// when it is narrowed (its rows laid out again from the top).
TEST_F(MessageEditorTest, RowsPutAboveInSlicesMatchTheRowsAppended) {
  LoadingPictures loading;
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* view = new MessageEditor(MessageEditor::Role::kTranscript, &window);
  auto* same = new MessageEditor(MessageEditor::Role::kTranscript, &window);
  layout->addWidget(view);
  layout->addWidget(same);
  window.resize(1040, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Rows 0-29 oldest first; a picture and a broadcast among the oldest,
  // long rows that wrap.
  std::vector<HistoryRecord> rows;
  for (int n = 0; n < 30; ++n) {
    std::string body = "row " + std::to_string(n) + std::string(n % 7 == 0 ? 120 : 0, 'w');
    if (n == 2) body += std::string(" [pic]") + kPic + "[/pic]";
    rows.push_back(Record(body, 100 + n));
  }
  rows[1].msg_body = "two lines\r\nof text";
  for (const HistoryRecord& row : rows) same->appendMsgLog(row);
  for (int n = 20; n < 30; ++n) view->appendMsgLog(rows[n]);
  const int tail = view->document()->blockCount();
  for (int top : {10, 0}) {  // two slices: rows 10-19, then 0-9
    view->insertAboveBegin();
    for (int n = top; n < top + 10; ++n) view->appendMsgLog(rows[n]);
    view->insertAboveEnd();
  }
  EXPECT_GT(view->document()->blockCount(), tail);
  EXPECT_EQ(DescribeBlocks(same->document()), DescribeBlocks(view->document()));
  EXPECT_EQ(same->document()->size().height(), view->document()->size().height());
  QScrollBar* bar = view->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->maximum(), bar->value());
  const int wide_end = bar->maximum();
  const int wide = view->lineWrapColumnOrWidth();
  window.resize(840, 300);
  QCoreApplication::processEvents();
  ASSERT_LT(view->lineWrapColumnOrWidth(), wide);
  EXPECT_GT(bar->maximum(), wide_end);  // its long rows take more lines
  EXPECT_EQ(bar->maximum(), bar->value());

  zem_test::TempDir dir;
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/picture.png");
  ASSERT_TRUE(picture.save(path));
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(vela_notification_receive_image_completed), nullptr,
      {{message_serial_id, QVariant::fromValue<qlonglong>(102)},
       {dfs_file_md5, QString::fromLatin1(kPic)},
       {image_trans_file_path, path},
       {image_trans_result, 1}});
  const QStringList lines = DescribeBlocks(view->document());
  EXPECT_EQ(DescribeBlocks(same->document()), lines);
  EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains("{" + path + "}"));
}

// A view bounded in height (the conversation's) keeps its newest rows:
// past the bound the oldest leave, whole rows (rows put above: their whole
// slice) at a time, down to three quarters of it, and let go of their
// pictures still arriving and their bodies' whole texts; while it holds
// that much, rows put above are left out. A reader scrolled up keeps the
// rows shown where they are as the oldest leave. The newest row stays,
// however tall.
TEST_F(MessageEditorTest, TheOldestRowsLeaveAViewPastItsHeight) {
  LoadingPictures loading;
  MessageEditor view(MessageEditor::Role::kTranscript);
  view.resize(500, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  constexpr int kBound = 3000;
  view.setHeldHeight(kBound);
  auto height = [&] { return view.document()->documentLayout()->documentSize().height(); };
  auto headers = [&] {
    return static_cast<int>(DescribeBlocks(view.document()).filter(QRegularExpression("^\\[10\\]Bob  ")).size());
  };
  int rows = 0;
  auto append = [&](const std::string& body) { view.appendMsgLog(Record(body, ++rows)); };
  append(std::string(MessageEditor::kMaxShownCharacters + 1, 'c'));  // shown cut
  for (int n = 0; n < 5; ++n) append("row " + std::to_string(n) + "\r\nsecond line");
  view.insertAboveBegin();  // a slice above, with a picture still arriving
  view.appendMsgLog(Record(std::string("older [pic]") + kPic + "[/pic]", 1000));
  view.appendMsgLog(Record("older still", 999));
  view.insertAboveEnd();
  rows += 2;
  ASSERT_EQ(1, view.pendingPictures());
  ASSERT_EQ(1, view.document()->rootFrame()->childFrames().size());
  for (int n = 5; n < 200; ++n) {
    const int64_t before = view.rowsLeft();
    append("row " + std::to_string(n) + "\r\nsecond line");
    ASSERT_LE(height(), kBound) << n;
    if (view.rowsLeft() > before) ASSERT_LE(height(), kBound * 3 / 4) << n;
  }
  EXPECT_GE(height(), kBound / 2);
  EXPECT_EQ(rows, headers() + view.rowsLeft());
  QStringList lines = DescribeBlocks(view.document());
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[10]Bob  "))) << lines.first().toStdString();
  EXPECT_EQ((QStringList{"[25]row 199", "[25]second line"}), lines.mid(lines.size() - 2));
  EXPECT_TRUE(view.document()->rootFrame()->childFrames().isEmpty());
  EXPECT_EQ(0, view.pendingPictures());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  view.clickedOnLink(QUrl(QStringLiteral("zem-whole:0")));
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

  // Full: rows put above are left out.
  const int64_t left = view.rowsLeft();
  view.insertAboveBegin();
  view.appendMsgLog(Record("left out", 998));
  view.insertAboveEnd();
  EXPECT_EQ(left + 1, view.rowsLeft());
  EXPECT_FALSE(view.document()->toPlainText().contains(QStringLiteral("left out")));

  // Scrolled up to read row 190: tips go in below until the oldest rows
  // leave, and row 190 stays where it is shown.
  QScrollBar* bar = view.verticalScrollBar();
  auto shown_at = [&](const QString& text) -> qreal {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
      if (block.text() == text)
        return view.document()->documentLayout()->blockBoundingRect(block).top() - bar->value();
    ADD_FAILURE() << text.toStdString() << " is gone";
    return -1;
  };
  const QString reading = QStringLiteral("row 190") + QChar(QChar::LineSeparator) + "second line";
  bar->setValue(bar->value() + static_cast<int>(shown_at(reading)));
  ASSERT_LT(bar->value(), bar->maximum());
  const qreal read_at = shown_at(reading);
  const int64_t before_tips = view.rowsLeft();
  for (int n = 0; n < 500 && view.rowsLeft() == before_tips; ++n)
    view.appendTipMsgLog(QStringLiteral("tip %1").arg(n), view.font(), Qt::gray);
  ASSERT_GT(view.rowsLeft(), before_tips);
  EXPECT_NEAR(read_at, shown_at(reading), 1.0);

  // A row taller than the bound stays whole, alone.
  append(std::string(2000, '\n') + "end");
  lines = DescribeBlocks(view.document());
  EXPECT_EQ(1, headers());
  EXPECT_EQ(2002, lines.size());
  EXPECT_EQ(QStringLiteral("[25]end"), lines.last());
}

// Pictures of the same file, in one message or many, shown again after
// scrolling or in a later message: the file is decoded once per view, off
// the GUI thread; a grey box of its size stands in until the picture is
// there.
TEST_F(MessageEditorTest, EachPictureFileIsDecodedOncePerView) {
  zem_test::TempDir dir;
  const char* const kMd5s[] = {"00000000000000000000000000000001",
                               "00000000000000000000000000000002",
                               "00000000000000000000000000000003"};
  // Two files: the first two MD5s name the same one.
  std::map<QString, QString> paths;
  for (int i = 0; i < 2; ++i) {
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(i ? Qt::blue : Qt::red);
    const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/p%1.png").arg(i);
    ASSERT_TRUE(picture.save(path));
    paths[QString::fromLatin1(kMd5s[i])] = path;
  }
  paths[QString::fromLatin1(kMd5s[2])] = paths[QString::fromLatin1(kMd5s[0])];
  FilePictures pictures(paths);
  auto pic = [](const char* md5) { return std::string("[pic]") + md5 + "[/pic]"; };

  MessageEditor view(MessageEditor::Role::kTranscript);
  view.resize(500, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Every part of the view painted: top to bottom and back.
  auto paint_all = [&] {
    QScrollBar* bar = view.verticalScrollBar();
    for (int value = 0;; value += bar->pageStep() / 2) {
      bar->setValue(std::min(value, bar->maximum()));
      view.viewport()->repaint();
      if (value >= bar->maximum()) break;
    }
    bar->setValue(0);
    view.viewport()->repaint();
  };
  // Pixels of pure red and of pure blue in what the view shows.
  auto shown = [&] {
    const QImage image = view.viewport()->grab().toImage();
    int red = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        red += pixel == qRgb(255, 0, 0);
        blue += pixel == qRgb(0, 0, 255);
      }
    return std::make_pair(red, blue);
  };
  view.appendMsgLog(Record(pic(kMd5s[0]) + pic(kMd5s[1]) + pic(kMd5s[0]), 1));
  view.appendMsgLog(Record(pic(kMd5s[2]) + " and " + pic(kMd5s[1]), 2));
  paint_all();
  EXPECT_EQ(2, view.picturesDecoded());
  EXPECT_EQ(std::make_pair(0, 0), shown());  // the boxes: nothing decoded has arrived yet
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.picturesDecoding() == 0; }));
  const auto [red, blue] = shown();
  EXPECT_GT(red, 10000);
  EXPECT_GT(blue, 10000);
  view.appendMsgLog(Record(pic(kMd5s[1]), 3));
  paint_all();
  EXPECT_EQ(2, view.picturesDecoded());
  EXPECT_EQ(0, view.picturesDecoding());
  // A new view decodes for itself.
  MessageEditor other(MessageEditor::Role::kTranscript);
  other.resize(500, 300);
  other.appendMsgLog(Record(pic(kMd5s[1]), 3));
  other.grab();
  EXPECT_EQ(1, other.picturesDecoded());
  // |other| goes while its decode may still run: its destructor waits.
}

// A row of the most pictures a message may carry goes in as one change:
// the view lays it out once, whole, and then shows its end.
TEST_F(MessageEditorTest, ARowOfManyPicturesIsOneChangeShownToItsEnd) {
  zem_test::TempDir dir;
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(Qt::green);
  const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/p.png");
  ASSERT_TRUE(picture.save(path));
  FilePictures pictures(std::map<QString, QString>{{QString::fromLatin1(kPic), path}});
  MessageEditor view(MessageEditor::Role::kTranscript);
  view.resize(500, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.appendMsgLog(Record("before"));
  std::string body = "look:";
  for (int i = 0; i < 100; ++i) body += std::string("[pic]") + kPic + "[/pic]";
  int changes = 0;
  QObject::connect(view.document(), &QTextDocument::contentsChange, &view,
                   [&](int, int, int) { ++changes; });
  view.appendMsgLog(Record(body, 8));
  EXPECT_EQ(1, changes);
  const QStringList lines = DescribeBlocks(view.document());
  ASSERT_GE(lines.size(), 4);
  QString row = QStringLiteral("[25]look:");
  for (int i = 0; i < 100; ++i) row += QStringLiteral("{") + path + QStringLiteral("}");
  EXPECT_EQ(row, lines.value(3));
  // Laid out before the scroll: the view is at the end of the tall row.
  QScrollBar* bar = view.verticalScrollBar();
  EXPECT_GT(bar->maximum(), 100 * 200 / 3);
  EXPECT_EQ(bar->maximum(), bar->value());
}

// A photo whose EXIF orientation says "turn a quarter clockwise" is laid
// out and drawn turned, small (60x40 stored, 40x60 shown) or scaled down to
// the largest side shown (960x640 stored, 213x320 shown).
TEST_F(MessageEditorTest, TurnedPhotosAreLaidOutAndDrawnTurned) {
  const struct {
    QSize stored, shown;
  } cases[] = {{{60, 40}, {40, 60}}, {{960, 640}, {213, 320}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.width());
    QImage stored(c.stored, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < c.stored.height(); ++y)
      for (int x = 0; x < c.stored.width() / 2; ++x) stored.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(stored.save(&buffer, "JPEG", 100));
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));
    // APP1 after the start of image: "Exif", a little-endian TIFF header
    // and one entry, Orientation (0x0112, SHORT) = 6.
    const char app1[] = "\xff\xe1\x00\x22"
                        "Exif\0\0"
                        "II\x2a\x00\x08\x00\x00\x00"
                        "\x01\x00"
                        "\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00"
                        "\x00\x00\x00\x00";
    jpeg.insert(2, app1, sizeof(app1) - 1);
    zem_test::TempDir dir;
    const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/turned.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(jpeg.size(), file.write(jpeg));
    file.close();

    FilePictures pictures(std::map<QString, QString>{{QString::fromLatin1(kPic), path}});
    MessageEditor view(MessageEditor::Role::kTranscript);
    view.resize(500, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.appendMsgLog(Record(std::string("[pic]") + kPic + "[/pic]"));
    QTextImageFormat format;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat())
          format = it.fragment().charFormat().toImageFormat();
    EXPECT_EQ(c.shown, QSize(qRound(format.width()), qRound(format.height())));
    view.viewport()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.picturesDecoding() == 0; }));
    EXPECT_EQ(1, view.picturesDecoded());
    const QPixmap pixmap = view.document()
                               ->resource(QTextDocument::ImageResource, QUrl(format.name()))
                               .value<QPixmap>();
    EXPECT_EQ(c.shown, pixmap.deviceIndependentSize().toSize());
    // Turned clockwise, the left half is the top half.
    const QImage shown = pixmap.toImage();
    const int x = shown.width() / 2, top = shown.height() / 8, bottom = shown.height() * 7 / 8;
    EXPECT_GT(qRed(shown.pixel(x, top)), 200);
    EXPECT_LT(qBlue(shown.pixel(x, top)), 60);
    EXPECT_GT(qBlue(shown.pixel(x, bottom)), 200);
    EXPECT_LT(qRed(shown.pixel(x, bottom)), 60);
  }
}

// The markup of the input: text, emoticons and pictures in order with
// their offsets; a picture that cannot be read stays a plain character and
// does not count; 101 emoticons and pictures set the exceed flag.
TEST_F(MessageEditorTest, InputMarkupKeepsOffsetsAndCounts) {
  zem_test::TempDir dir;
  const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/p.png");
  QImage picture(2, 2, QImage::Format_RGB32);
  picture.fill(Qt::green);
  ASSERT_TRUE(picture.save(path));
  std::string md5;
  ASSERT_TRUE(VELAUtil::makeFileMD5Value(path, &md5));

  MessageEditor input(MessageEditor::Role::kInput);
  input.insertPlainText(QStringLiteral("a"));
  input.insertImageFile(QStringLiteral("sys_0001.png"), 1);
  input.moveCursor(QTextCursor::End);
  input.insertPlainText(QStringLiteral("b"));
  input.insertImageFile(path, input.textLength());
  input.moveCursor(QTextCursor::End);
  input.insertPlainText(QStringLiteral("c\nd"));
  input.insertImageFile(QString::fromStdString(dir.path()) + QStringLiteral("/gone.png"), 0);

  ComposedPictures pictures;
  bool exceed = true;
  const QString smile = QStringLiteral("[emts]_vela_emoticon_sys_0001_\r\nSmile\r\n/smile[/emts]");
  EXPECT_EQ(QString(QChar::ObjectReplacementCharacter) + "a" + smile + "b[pic]" +
                QString::fromStdString(md5) + "[/pic]c\r\nd",
            input.getMsgStringWithImageDictionary(&pictures, &exceed));
  EXPECT_EQ((ComposedPictures{{QString::fromStdString(md5), path}}), pictures);
  EXPECT_FALSE(exceed);

  for (int count : {100, 101}) {
    SCOPED_TRACE(count);
    MessageEditor many(MessageEditor::Role::kInput);
    for (int i = 0; i < count; ++i) many.insertImageFile(QStringLiteral("sys_0002.png"), i);
    many.getMsgStringWithImageDictionary(nullptr, &exceed);
    EXPECT_EQ(count > MessageEditor::kMaxEmoticonsAndPictures, exceed);
  }
}

// What composing asks of the conversation, recorded.
class RecordingCompose : public MessageEditorComposeDelegate {
 public:
  QStringList calls;
  bool person = true;
  MessageEditor* transcript = nullptr;
  MessageEditor* input = nullptr;
  void dropFileArray(const QStringList& paths) override { calls << "drop " + paths.join(','); }
  bool isCanDropFile() override { return person; }
  bool isNeedSetEditable(MessageEditor* e) override { return e == transcript; }
  bool isCanDropFromMessageEditor(MessageEditor* e) override { return e == input; }
  void pasteFileArray(const QStringList& paths) override { calls << "paste files " + paths.join(','); }
  void pasteImageContent(const QImage& image) override {
    calls << QStringLiteral("paste image %1x%2").arg(image.width()).arg(image.height());
  }
  void pasteRichContent() override { calls << "rich"; }
  QColor getPreferenceColor() override { return QColor(200, 0, 0); }
  QFont getPreferenceFont() override { return QFont(QStringLiteral("Menlo"), 13); }
  void changeTextInRange() override {}
  bool handleKey(MessageEditor*, int, Qt::KeyboardModifiers) override { return false; }
};

// Pasted text goes in where the user types, each line end one break
// ("\r\n" too), in the preference font and colour, which the insertion
// point keeps afterwards; files and images go to the conversation.
TEST_F(MessageEditorTest, PastesBreakLinesAtTheInsertionPoint) {
  const struct {
    const char* kind;
    QString data;
    const char* want;
  } cases[] = {
      {"text", QStringLiteral("x\r\ny"), "abx\r\nycd"},
      {"text", QStringLiteral("x\ny\rz"), "abx\r\ny\r\nzcd"},
      {"html", QStringLiteral("<p>x</p><p>y</p>"), "abx\r\nycd"},
      {"html", QStringLiteral("x<br>y"), "abx\r\nycd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.toStdString());
    RecordingCompose compose;
    MessageEditor input(MessageEditor::Role::kInput);
    compose.input = &input;
    input.setComposeDelegate(&compose);
    input.setPlainText(QStringLiteral("abcd"));
    QTextCursor at = input.textCursor();
    at.setPosition(2);
    input.setTextCursor(at);
    QMimeData data;
    if (QLatin1String(c.kind) == QLatin1String("html")) {
      data.setHtml(c.data);
    } else {
      data.setText(c.data);
    }
    input.pasteFrom(&data);
    EXPECT_EQ(QString::fromLatin1(c.want), input.plainTextWithBreaks());
    EXPECT_EQ(QStringList{"rich"}, compose.calls);
    EXPECT_EQ(QColor(200, 0, 0), input.currentCharFormat().foreground().color());
    EXPECT_EQ(QStringLiteral("Menlo"), input.currentCharFormat().font().family());
  }

  RecordingCompose compose;
  MessageEditor input(MessageEditor::Role::kInput);
  input.setComposeDelegate(&compose);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
  input.pasteFrom(&files);
  QMimeData image;
  image.setImageData(QImage(5, 4, QImage::Format_RGB32));
  input.pasteFrom(&image);
  EXPECT_EQ((QStringList{"paste files /tmp/a.txt", "paste image 5x4"}), compose.calls);
}

// Data another program offers, as Qt hands it over from the clipboard or a
// drag: every image type it has also reads as Qt's own image type, decoded
// by whatever reader Qt has for it.
class ForeignMimeData : public QMimeData {
 public:
  QStringList formats() const override {
    QStringList all = QMimeData::formats();
    for (const QString& format : QMimeData::formats())
      if (format.startsWith(QLatin1String("image/"))) return all << "application/x-qt-image";
    return all;
  }
  bool hasFormat(const QString& type) const override { return formats().contains(type); }

 protected:
  QVariant retrieveData(const QString& type, QMetaType as) const override {
    if (type != QLatin1String("application/x-qt-image")) return QMimeData::retrieveData(type, as);
    for (const QString& format : QMimeData::formats()) {
      const QImage image = QImage::fromData(data(format));
      if (!image.isNull()) return image;
    }
    return QVariant();
  }
};

// Pictures pasted or dropped as data, or named by pasted HTML, go in only
// when they are PNG, JPEG, GIF or BMP by content: an SVG (as itself or
// offered as PNG) or an XPM is never decoded, and the file the SVG's
// <image> names, watched with inotify, is never opened.
TEST_F(MessageEditorTest, PastedPicturesAreChatPictureFormatsOnly) {
  zem_test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  auto bytes_of = [](const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
  };
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  QImage small(6, 5, QImage::Format_RGB32);
  small.fill(Qt::red);
  const QByteArray png = bytes_of(small, "PNG");
  const QString bait = write("bait.png", png);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(bait).constData(), IN_OPEN | IN_ACCESS), 0);
  const QByteArray svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"40\" height=\"30\"><image width=\"40\" height=\"30\" xlink:href=\"" +
      QFile::encodeName(bait) + "\"/></svg>";
  const QString svg_file = write("s.png", svg);
  const QString png_file = write("p.png", png);

  const struct {
    const char* type;
    QByteArray data;
    bool taken;
  } cases[] = {
      {"image/png", png, true},
      {"image/jpeg", bytes_of(small, "JPEG"), true},
      {"image/bmp", bytes_of(small, "BMP"), true},
      {"image/svg+xml", svg, false},
      {"image/png", svg, false},
      {"image/x-xpixmap", bytes_of(small, "XPM"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    for (bool drop : {false, true}) {
      RecordingCompose compose;
      MessageEditor input(MessageEditor::Role::kInput);
      compose.input = &input;
      input.setComposeDelegate(&compose);
      ForeignMimeData data;
      data.setData(QLatin1String(c.type), c.data);
      if (drop) {
        input.dropFrom(&data, false);
      } else {
        input.pasteFrom(&data);
      }
      EXPECT_EQ(c.taken ? QStringList{"paste image 6x5"} : QStringList(), compose.calls)
          << (drop ? "drop" : "paste");
    }
  }
  // Pictures named by pasted HTML: the PNG goes in, the SVG does not.
  RecordingCompose compose;
  MessageEditor input(MessageEditor::Role::kInput);
  input.setComposeDelegate(&compose);
  QMimeData html;
  html.setHtml(QStringLiteral("a<img src=\"%1\">b<img src=\"%2\">c")
                   .arg(QUrl::fromLocalFile(svg_file).toString(),
                        QUrl::fromLocalFile(png_file).toString()));
  input.pasteFrom(&html);
  EXPECT_EQ(QStringLiteral("ab") + QChar(QChar::ObjectReplacementCharacter) + QStringLiteral("c"),
            input.plainTextWithBreaks());

  pollfd ready{watch, POLLIN, 0};
  EXPECT_EQ(0, poll(&ready, 1, 0)) << "the file an SVG names was opened";
  close(watch);
}

// Drops: a team conversation takes none; a one-to-one transcript offers
// dropped files and refuses text; the input takes text from an editor.
TEST_F(MessageEditorTest, DropsFollowTheConversation) {
  RecordingCompose compose;
  MessageEditor transcript(MessageEditor::Role::kTranscript);
  MessageEditor input(MessageEditor::Role::kInput);
  compose.transcript = &transcript;
  compose.input = &input;
  transcript.setComposeDelegate(&compose);
  input.setComposeDelegate(&compose);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                 QUrl::fromLocalFile(QStringLiteral("/tmp/b"))});
  QMimeData text;
  text.setText(QStringLiteral("hi"));

  compose.person = false;  // a team
  EXPECT_FALSE(input.acceptsDrag(&files));
  EXPECT_FALSE(input.dropFrom(&files, false));
  EXPECT_FALSE(transcript.dropFrom(&files, false));
  EXPECT_TRUE(compose.calls.isEmpty());

  compose.person = true;
  EXPECT_TRUE(transcript.acceptsDrag(&files));
  EXPECT_FALSE(transcript.acceptsDrag(&text));
  EXPECT_TRUE(transcript.dropFrom(&files, false));
  EXPECT_FALSE(transcript.dropFrom(&text, false));
  EXPECT_FALSE(transcript.dropFrom(&text, true));
  EXPECT_TRUE(input.dropFrom(&text, true));
  EXPECT_EQ((QStringList{"drop /tmp/a.txt,/tmp/b", "rich"}), compose.calls);
  EXPECT_EQ(QStringLiteral("hi"), input.plainTextWithBreaks());
}

}  // namespace
