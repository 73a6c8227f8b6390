// TranscriptWriter: renders stored history rows into a message view's
// text document through one end cursor: a header line (sender and time),
// then the body with its markup turned into pictures, emoticons, links and
// notices; a file-transfer entry with the file's icon and a link to its
// folder; tips, team notices, broadcasts, the history window's time lines,
// and the grey mark after a body shown cut. Every piece is written in a
// TextStyle given by value (the view's default font and colour, or the
// row's own); nothing is swapped and put back. Each piece of a row (its
// header, its body, the mark) is a block; a line break inside a piece's
// text is a line separator (U+2028) in its block, so a row costs the view
// what it shows, not a block per line.
//
// Older rows can be written above what is shown (beginAbove/endAbove):
// they are staged in a document of their own and go in as one frame.
// A picture still arriving is handed to the placeholder hook with its
// place in the shown document, once that place is known. Every picture of
// a message carries the message's serial and its MD5 (picturePlaces finds
// them again).
//
// No widget: the view gives the shown document, the hooks, the screen's
// pixel ratio for the file icons, and scrolls itself.
//
// Threads: GUI thread only (the document and the seams it reads,
// SessionSources, PictureSource, EmoticonCatalog, Workspace and ChatHistory,
// are the GUI thread's).
#ifndef UI_SESSION_TRANSCRIPT_WRITER_H_
#define UI_SESSION_TRANSCRIPT_WRITER_H_

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/bridge/chat_history.h"

class DefaultMessageColorAndFontDelegate;
class MsgLogTransFile;
class QTextDocument;

// The font and colour a piece is written in.
struct TextStyle {
  QFont font;
  QColor color;
};

// The names of the document's pictures: "zemimg:<name>" for a bundled
// image (drawn from its SVG at the screen's ratio), a file URL for a
// picture file; "zem-locate:<n>" and "zem-whole:<n>" are the links of a
// file entry's folder and of a cut body's whole text.
inline constexpr char kTranscriptImageScheme[] = "zemimg";
inline constexpr char kTranscriptLocateScheme[] = "zem-locate";
inline constexpr char kTranscriptWholeTextScheme[] = "zem-whole";
// The largest a picture file is drawn, in points.
inline constexpr int kMaxPictureSide = 320;
// Image-format properties of a message's picture: the message's serial
// (qlonglong) and the picture's MD5 (the text between its tags).
inline constexpr int kPictureSerialProperty = 0x100110;
inline constexpr int kPictureMd5Property = 0x100111;
// Block-format property of the first block of each row written (a
// message, a notice, a file entry, a tip).
inline constexpr int kRowStartProperty = 0x100112;
// Block-format property of a block whose height the writer bounded: what
// it holds (1 + TranscriptWriter::CutText), so the height it is bounded to.
inline constexpr int kBoundedBlockProperty = 0x100113;
// Block-format property of the grey line after a text shown cut.
inline constexpr int kCutMarkProperty = 0x100114;

// The name of a bundled image without its extension ("TransMisc.gif" ->
// "TransMisc"); empty for a path.
QString BundledPictureBase(const QString& name);
// The size a bundled image is drawn at, in points.
QSize BundledPictureSize(const QString& name);
// Whether |name| is a bundled image of the program.
bool IsBundledPicture(const QString& name);

class TranscriptWriter {
 public:
  // Paragraph styles: head indent, line spacing, first-line indent, kept
  // as the block's left margin, line height and text indent.
  struct Indent {
    int head, line, first;
  };
  static constexpr Indent kNameIndent{10, 5, 10};
  static constexpr Indent kBodyIndent{25, 5, 25};
  static constexpr Indent kBroadcastIndent{30, 5, 30};

  // The most of one body that is shown (what the conversation reads of it).
  // As many characters as the input lets a user send, a line break ("\r\n"
  // too) counting one as it does there: a longer body (a peer's tool, a
  // row another program wrote) costs the view far more to lay out, most of
  // all as one unbroken line, and is shown cut.
  static constexpr size_t kMaxShownBodyBytes = kHistoryShownBodyBytes;
  static constexpr int kMaxShownCharacters = 5000;
  static constexpr int kMaxShownPieces = 1000;
  static constexpr int kMaxShownPictures = 100;
  // The most height one body is laid out to, in pixels, in the narrowest
  // view (see ShownBudget in the source): its text as Qt lays it out
  // kNarrowestLayoutWidth wide, each picture its height. A body the input
  // lets a user send stays whole in the fonts the font chooser offers (to
  // 72 points), unless it holds thousands of lines; a taller body (the
  // 5,000 lines of a peer's tool, a peer's 144 points) is shown cut. A page
  // of twenty rows so stays far below 8,388,607 pixels, past which Qt's
  // text layout stops answering. A file entry's name and a company notice
  // are bounded the same way.
  static constexpr int kMaxShownHeight = 300000;
  // The narrowest a view lays its rows out, in pixels (the document's
  // width, its margins included): MessageEditor never lays its document out
  // narrower, and the windows that show rows are wider than this at their
  // smallest.
  static constexpr int kNarrowestLayoutWidth = 400;
  // The most of a company notice's title, and of its content, that is
  // shown (UTF-16 units): what the link carries of either, at most 65,535
  // bytes. Notices stored longer (a restored file) are shown cut.
  static constexpr qsizetype kMaxShownNoticeCharacters = 65535;
  // The most height a header's name is laid out to, charged as a body's
  // (a name of a few hundred characters stays whole in a font of 100
  // points): a fifth of a body's, so a page of twenty rows stays below
  // that limit with their headers.
  static constexpr int kMaxShownNameHeight = kMaxShownHeight / 5;
  // The most work Qt may spend breaking one body's words wider than a line
  // (LineHeights::withinBreakWork: a word's characters times its lines),
  // in the narrowest view: about 5 ms of layout. A body the input lets a
  // user send in words stays whole at any size; one word of its 5,000
  // letters is cut from a size that depends on its characters and font
  // (docs/features.md, "Choices at the edges", gives the sizes measured; at
  // 72 points it alone took 40 ms, a page of twenty near a second). A
  // header's name a fifth of it.
  static constexpr qreal kMaxShownBreakWork = 1000000;
  static constexpr qreal kMaxShownNameBreakWork = kMaxShownBreakWork / 5;
  // The most a view lays out from its top, in pixels, whatever its rows'
  // bounds estimated: three quarters of the height past which Qt's text
  // layout stops answering (see holdLaidOut).
  static constexpr int kMaxLaidOutHeight = 6291455;

  struct Hooks {
    // Text shown at [position, position + length) of the document written
    // to.
    std::function<void(const QString& text, int position, int length)> appended;
    // A picture still arriving stands at |place| of the shown document.
    std::function<void(int64_t serial, const QString& md5, const QTextCursor& place)> placeholder;
    // A picture went in with |format| (for the input's digests).
    std::function<void(const QString& name, const QTextImageFormat& format)> picture_put;
    // Device pixels per point of the screen the view is on.
    std::function<qreal()> ratio;
  };

  TranscriptWriter(QTextDocument* shown, Hooks hooks);
  ~TranscriptWriter();

  // Fonts and colours of headers and bodies; null: the defaults.
  void setColorAndFontDelegate(const DefaultMessageColorAndFontDelegate* delegate) {
    font_delegate_ = delegate;
  }
  // The history window shows the time of day only in headers.
  void setUsingForMsgLog(bool msglog) { for_msglog_ = msglog; }

  // One history row, in one edit: a team notice (subtype 5), a
  // file-transfer entry (subtype 2), else header and body. |style| is the
  // view's default font and colour.
  void appendMsgLog(const HistoryRecord& record, const TextStyle& style);
  void appendMsgHeader(const HistoryRecord& record, const TextStyle& style);
  // The body in the row's own font and colour, then a break; the mark of a
  // body shown cut in |view|, the view's default font and colour.
  void appendMsgBody(const HistoryRecord& record, const TextStyle& view);
  void appendMsgBodyWithMsglog(const HistoryRecord& record, const TextStyle& style) {
    appendMsgBodyWithMsglog(record, style, style);
  }
  void appendMsgBodyWithMsglog(const HistoryRecord& record, const TextStyle& style,
                               const TextStyle& view);
  void appendTipMsgLog(const QString& text, const TextStyle& tip, const TextStyle& style);
  void appendTeamNoticeMsg(const HistoryRecord& record, const TextStyle& style);
  void appendFileTransLog(const MsgLogTransFile& entry, const TextStyle& style);
  void appendTitleAndLine(const QString& title);
  void appendTimeLineForMsgLog(int64_t time);
  // A company notice: its title and line, then its content in black in the
  // editor's font, the notice's indent on its first paragraph only (up to
  // its first line break; the rest in the default paragraph). Both are
  // shown as far as one body's height goes (not bounded in characters as
  // a message is), title first; past that the cut mark copies the whole
  // notice (the title, and the content on the next line).
  void appendBroadcastMessage(const QString& title, const QString& content);
  std::pair<int, int> appendString(const QString& text, const TextStyle& style);
  std::pair<int, int> appendURLString(const QString& text, const TextStyle& style);
  void appendTextString(const QString& text, const TextStyle& style);
  int appendImageFile(const QString& name);
  void appendImage(const QString& text, int64_t serial, const QString& file);
  bool appendEmot(const QString& text);
  bool appendNetResource(const HistoryRecord& record, const QString& text, const QString& begin,
                         const QString& end, const TextStyle& style);
  void appendNetResource(const HistoryRecord& record, const QString& url, const TextStyle& style);
  void appendShakeScreen(const HistoryRecord& record, const TextStyle& style);
  void appendSessionBroadcast(const QString& text, const TextStyle& style);

  // The shown document was emptied: writing starts again at its start, and
  // the links' targets are forgotten.
  void restart();

  // The net under the bounds, measured on what Qt really laid out: the
  // blocks of the shown document from the one at |from| to the one at
  // |to| (-1: to the end) are laid out by the document's own layout, one after
  // the other (the layout the view shows, not one more), and each is held
  // to its bound. A block the writer bounded (a header's name to
  // kMaxShownNameHeight, a body, a notice or a file's name to
  // kMaxShownHeight) that was laid out taller, because a measure was wrong
  // somewhere, is cut after its last line that fits, with the grey mark
  // (in |view|) copying what it held; what lies past kMaxLaidOutHeight
  // from the document's top is left out the same way. So a wrong estimate
  // costs a cut, never a layout that no longer answers. Nothing is done
  // while the document has no width (nothing is laid out then).
  void holdLaidOut(int from, int to, const TextStyle& view);

  // Rows above what is shown: between these two calls every append is
  // staged, and endAbove puts the staged rows in before the first row
  // shown, as one frame, in one edit. Nothing is staged while the shown
  // document is empty (appending is the same).
  void beginAbove();
  void endAbove();
  bool writingAbove() const { return above_active_; }

  // The targets of the links written: the folder links (path, is folder),
  // and the texts shown cut (bodies, notices, file names): how many, and
  // the whole text of one (as stored, UTF-8; a row read only in part is
  // read whole from the history now, empty when it is gone).
  const std::vector<std::pair<QString, bool>>& locations() const { return locations_; }
  size_t cutBodies() const { return whole_texts_.size(); }
  std::string wholeText(size_t index) const;
  // The shown document's text before |position| is about to leave the
  // view: the targets of its links are let go.
  void forgetBefore(int position);

  // The format of a bundled image or picture file, laid out at the size
  // it is shown (a picture file that cannot be read: the failed picture).
  static QTextImageFormat imageFormat(const QString& name);
  // Where the picture |md5| of message |serial| stands in |doc|: the
  // positions of its characters, in order (empty when it shows none).
  static std::vector<int> picturePlaces(const QTextDocument* doc, int64_t serial,
                                        const QString& md5);
  // Sets |indent| on the blocks |doc| starts in [start, end) (only the
  // block at |start| when end <= start).
  static void setParagraphStyle(QTextDocument* doc, int start, int end, Indent indent);
  // Whether a link opens: http, https, ftp and mailto, and "www...".
  static bool isOpenableUrl(const QString& url);
  // The name a row's header shows for its sender |from| (the name stored
  // with the row, or an id): the user's shown name, else |from| itself;
  // whole, as the user information gives it (the header shows ShownName's
  // head of it, as far as kMaxShownNameHeight goes).
  static QString senderName(const std::string& from);
  // The emoticon id a "[emts]" text carries; empty when none.
  static QString emoticonIdOf(const QString& text);

 private:
  struct StagedPicture {
    int64_t serial;
    QString md5;
    int position;
  };

  QTextCursor& out();
  // The document written to: the staging one while rows go above.
  QTextDocument* doc() const;
  int position();
  // |text| at the end, each of its line breaks a line separator in the
  // block (see WithLineSeparators in the source).
  void insertText(const QString& text, const QTextCharFormat& format);
  // Ends the block: what follows starts a paragraph of its own.
  void breakBlock(const QTextCharFormat& format);
  void setParagraphStyle(int start, int end, Indent indent);
  void appendLinkText(const QString& text, const QString& href, const TextStyle& style);
  // appendBroadcastMessage's pieces, in the edit it opens.
  void appendBroadcastPieces(const QString& title, const QString& content);
  // A text shown cut: its whole text, or for a row read in part its serial
  // in the history.
  struct WholeText {
    std::string text;
    int64_t serial = 0;
  };
  // What was shown cut, as the mark names it.
  enum class CutText { kMessage, kNotice, kFileName, kName };
  // The grey line after a text shown cut, in |view| (the view's default
  // font, whatever the text's) in a paragraph of |indent|, linking to the
  // copy of |whole|: at the end, or at |at| (in the shown document).
  void appendCutMark(WholeText whole, CutText what, const TextStyle& view, Indent indent);
  void writeCutMark(QTextCursor& at, WholeText whole, CutText what, const TextStyle& view,
                    Indent indent);
  // Marks the block at |start| as bounded to what |what| may take.
  void markBounded(int start, CutText what);
  // |block| of the shown document, laid out taller than |height|: cut after
  // its last line within it (its first line stays), the mark after it.
  void cutLaidOut(const QTextBlock& block, qreal height, const TextStyle& view);
  // What |block| holds, and all after it, left out, with a mark.
  void leaveOutFrom(const QTextBlock& block, const TextStyle& view);
  // The grey line after the cut body of |record|.
  void appendCutMark(const HistoryRecord& record, CutText what, const TextStyle& view);
  void reportAppended(const std::pair<int, int>& range);
  // Marks the block at |start| as a row's first.
  void markRowStart(int start);

  QTextDocument* shown_;
  Hooks hooks_;
  const DefaultMessageColorAndFontDelegate* font_delegate_ = nullptr;
  bool for_msglog_ = false;
  QTextCursor end_;
  QTextCursor above_;
  bool above_active_ = false;
  std::unique_ptr<QTextDocument> above_doc_;
  std::vector<StagedPicture> above_pictures_;
  std::vector<std::pair<QString, bool>> locations_;
  std::vector<WholeText> whole_texts_;

 public:
  // Whether the view breaks a line at |c|: "\r" and "\n" ("\r\n" one
  // break), U+2028, and the characters Qt starts a block at (U+2029,
  // U+FDD0, U+FDD1), which the writer puts in as U+2028.
  static bool isLineBreak(char32_t c);
};

#endif  // UI_SESSION_TRANSCRIPT_WRITER_H_
