// MessageEditor: the one rich-text view of every message view. As a
// transcript (the conversation view, the history pages) it renders stored
// history rows: a header line (sender and time), then the body with its
// markup turned into pictures, emoticons, links and notices, or a
// file-transfer entry with the file's icon and a link to its folder. As the
// input editor it composes: what the user types, pastes or drops becomes
// message markup and the list of pictures to upload.
//
// Its parts, each without widgets: TranscriptWriter writes the rows into
// the document, ReadComposed reads the input back as markup,
// PicturePlaceholders keeps the pictures still arriving and PictureDecoder
// decodes the picture files shown. The view keeps the widget's side:
// scrolling, painting, links, keys, paste and drop; how a transcript is
// laid out and held to its bounds and height is in
// message_editor_layout.cc.
//
// The document model:
// - Rendering appends through one end cursor; each piece of a row (its
//   header, its body, the mark after a cut body) is a block, and a line
//   break inside a piece ("\r\n", a lone "\r" or "\n") is a line separator
//   (U+2028) in its block: a body of 5,000 lines is one block. Both read
//   back as a line break (toPlainText, a copy).
//   Older rows can be put above what is shown (insertAboveBegin/End), each
//   batch in a frame of its own (QTextFrame, no border or margin; the empty
//   block Qt keeps before a frame has no height).
// - Every piece gets a paragraph style, a triple (head indent, line
//   spacing, first-line indent) kept as the block's left margin, line
//   height and text indent: names and tips (10, 5, 10), bodies, links,
//   pictures and emoticons (25, 5, 25), a company notice's first paragraph
//   (30, 5, 30; the rest of its content is a block of the default style).
//   As in a paragraph whose first character decides its style, a piece
//   sets its block's style only when it starts that block.
// - Pictures and emoticons are image characters (QTextImageFormat) that
//   carry the picture's name: a bundled image ("sys_0001.png"), drawn from
//   its SVG at the screen's pixel ratio, or a file path. A picture file is
//   decoded off the GUI thread, at the size it is shown, once per document:
//   until it is ready its place is drawn as a plain grey box of its size,
//   so a message of many large pictures shows at once.
// - A picture still arriving is a placeholder whose places are kept as
//   QTextCursors, so they follow any text put before them
//   (PicturePlaceholders keeps them and their time-out).
// - A long body is shown cut, whatever the stored row holds (another
//   program's, a restored file's, a peer's tool's): only its first
//   kMaxShownBodyBytes are read, and at most kMaxShownCharacters characters
//   (what the input lets a user send; a line break, "\r\n" too, counts
//   one as it does there), kMaxShownPieces pieces and
//   kMaxEmoticonsAndPictures pictures and emoticons are shown, laid out at
//   most kMaxShownHeight pixels high as the view lays it out at its
//   narrowest (kNarrowestLayoutWidth; the view is never laid out
//   narrower); a grey line after it, in the view's own font, says the rest
//   is left out and links to a copy of the whole text on the clipboard. So
//   a row costs the view the same bounded time, memory and height however
//   large it is, and a history page of twenty rows stays
//   far below the height past which Qt's text layout stops answering. The
//   row itself stays as it is stored. A file entry's name and a company
//   notice are shown cut the same way. Those bounds rest on measured
//   characters; under them a net rests on what Qt really lays out
//   (TranscriptWriter::holdLaidOut): each row is held to its bound as the
//   view lays it out, so a measure that is wrong costs a cut, never a
//   layout that no longer answers.
// - A transcript is laid out once it has a width of its own (its first
//   resize, when it shows), not while hidden, and then once for each row
//   as it goes in, as wide as its viewport. What was written before it had
//   a width (or between beginRows and endRows) is laid out once, beside
//   the scroll bar it brings, so the bar coming does not lay it out again.
// - Links are anchors: web addresses (only http, https, ftp and mailto;
//   "www..." opens as http) go to Workspace::openUrl; a file entry's folder
//   link shows the file in the file manager (MacOSUtil::locationPath: an
//   alert on the view's window says which folder holds it when nothing
//   on the desktop shows it, and that the file is gone when it is).
//
// Keyboard: the transcript is read-only with keyboard-reachable links (Tab
// moves from link to link and then on, Return opens one); the input
// editor takes Tab as "next control", never as a character.
//
// Threads: GUI thread only. Picture files are decoded on the view's own
// PictureDecoder (two threads; see picture_decoder.h); the view's
// destructor drops the decodes not started and waits for those running.
#ifndef UI_SESSION_MESSAGE_EDITOR_H_
#define UI_SESSION_MESSAGE_EDITOR_H_

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/bridge/chat_history.h"
#include "ui/session/composed_reader.h"
#include "ui/session/picture_decoder.h"
#include "ui/session/picture_placeholders.h"
#include "ui/session/session_msg_helper.h"
#include "ui/session/transcript_writer.h"

class DefaultMessageColorAndFontDelegate;
class MessageEditor;
class MsgLogTransFile;
class PictureDigests;
class QMimeData;
struct Notification;

// Told of the text a transcript shows, and when it is emptied. Each has a
// default that does nothing.
class MessageEditorDelegate {
 public:
  virtual ~MessageEditorDelegate() = default;
  virtual void appendedText(MessageEditor* /*editor*/, const QString& /*text*/, int /*position*/,
                            int /*length*/) {}
  virtual void onCleanData(MessageEditor* /*editor*/) {}
};

// What composing asks of the conversation: where dropped and pasted files
// and images go, which drops are taken, the preference font and colour,
// the check after every change and the Return key.
class MessageEditorComposeDelegate {
 public:
  virtual ~MessageEditorComposeDelegate() = default;
  virtual void dropFileArray(const QStringList& paths) = 0;
  virtual bool isCanDropFile() = 0;
  // Whether a drop makes |editor| editable for the drag (the transcript).
  virtual bool isNeedSetEditable(MessageEditor* editor) = 0;
  // Whether |editor| takes a drag that comes from a message editor.
  virtual bool isCanDropFromMessageEditor(MessageEditor* editor) = 0;
  virtual void pasteFileArray(const QStringList& paths) = 0;
  virtual void pasteImageContent(const QImage& image) = 0;
  virtual void pasteRichContent() = 0;
  virtual QColor getPreferenceColor() = 0;
  virtual QFont getPreferenceFont() = 0;
  // After every change of the text.
  virtual void changeTextInRange() = 0;
  // A key press before the editor sees it; true when it was handled.
  virtual bool handleKey(MessageEditor* editor, int key, Qt::KeyboardModifiers modifiers) = 0;
};

// Where the font and colour choosers' picks for the input go (the
// conversation saves them as the user's message font and colour).
class MessageEditorInputFontDelegate {
 public:
  virtual ~MessageEditorInputFontDelegate() = default;
  virtual void changeTextColor(const QColor& color) = 0;
  virtual void changeTextFont(const QFont& font) = 0;
};

class MessageEditor : public QTextBrowser {
  Q_OBJECT

 public:
  enum class Role { kTranscript, kInput };

  // Paragraph styles.
  using Indent = TranscriptWriter::Indent;
  static constexpr Indent kNameIndent = TranscriptWriter::kNameIndent;
  static constexpr Indent kBodyIndent = TranscriptWriter::kBodyIndent;
  static constexpr Indent kBroadcastIndent = TranscriptWriter::kBroadcastIndent;

  // More than this many emoticons and pictures in one message refuse it.
  static constexpr int kMaxEmoticonsAndPictures = TranscriptWriter::kMaxShownPictures;
  // The most of one body the view shows (see above).
  static constexpr size_t kMaxShownBodyBytes = TranscriptWriter::kMaxShownBodyBytes;
  static constexpr int kMaxShownCharacters = TranscriptWriter::kMaxShownCharacters;
  static constexpr int kMaxShownPieces = TranscriptWriter::kMaxShownPieces;
  static constexpr int kMaxShownHeight = TranscriptWriter::kMaxShownHeight;
  static constexpr int kNarrowestLayoutWidth = TranscriptWriter::kNarrowestLayoutWidth;
  // How many bodies this view shows cut (each with a link that copies its
  // whole text, kept or read from the history).
  int cutBodies() const { return static_cast<int>(writer_.cutBodies()); }
  // How long a picture may stay "arriving" (monotonic milliseconds): one
  // older than this shows as failed. A setting of the whole program (the
  // command line's --picture-timeout), kDefaultPictureTimeoutMs unless set.
  static constexpr int64_t kDefaultPictureTimeoutMs = PicturePlaceholders::kDefaultTimeoutMs;
  static int64_t pictureTimeoutMs();
  // |ms| of at least 1; 0 or less restores the default.
  static void setPictureTimeoutMs(int64_t ms);

  // Image-format properties: the picture's name as composing reads it (a
  // bundled image name, or the full path of a picture file), and its path.
  static constexpr int kImageFileNameProperty = kComposedImageNameProperty;
  static constexpr int kImagePathProperty = kComposedImagePathProperty;

  explicit MessageEditor(Role role, QWidget* parent = nullptr);
  ~MessageEditor() override;

  Role role() const { return role_; }
  void setDelegate(MessageEditorDelegate* delegate) { delegate_ = delegate; }
  void setComposeDelegate(MessageEditorComposeDelegate* delegate) { compose_ = delegate; }
  void setInputFontDelegate(MessageEditorInputFontDelegate* delegate) { input_font_ = delegate; }
  // Fonts and colours of headers and bodies; null: the defaults.
  void setColorAndFontDelegate(const DefaultMessageColorAndFontDelegate* delegate) {
    writer_.setColorAndFontDelegate(delegate);
  }
  // The history window shows the time of day only in headers.
  void setUsingForMsgLog(bool msglog) { writer_.setUsingForMsgLog(msglog); }

  QFont defaultFont() const { return default_font_; }
  QColor defaultColor() const { return default_color_; }
  void setDefaultFont(const QFont& font) { default_font_ = font; }
  void setDefaultColor(const QColor& color) { default_color_ = color; }
  // The input editor's typing font and colour (also those of what follows
  // the insertion point).
  void setTypingFontAndColor(const QFont& font, const QColor& color);

  // The font chooser's pick: the input-font delegate takes it; without one
  // an editable editor's selection does.
  void changeFont(const QFont& font);
  // The colour chooser's pick: the input-font delegate takes it, nothing
  // else happens. Without one "vela_notification_change_color_from_editor"
  // carries it (a conversation view's pick becomes the input's colour),
  // then an editable editor's selection takes it.
  void changeColor(const QColor& color);

  // ---- Rendering ----
  // One history row: a team notice (subtype 5), a file-transfer entry
  // (subtype 2), else header and body; then the view scrolls to its end.
  void appendMsgLog(const HistoryRecord& record);
  void appendMsgHeader(const HistoryRecord& record);
  void appendMsgBody(const HistoryRecord& record);
  void appendMsgBodyWithMsglog(const HistoryRecord& record);
  void appendTipMsgLog(const QString& text, const QFont& font, const QColor& color);
  void appendTeamNoticeMsg(const HistoryRecord& record);
  // A file-transfer entry: direction and time, the file's icon, name and
  // size, and a link that shows the file in its folder (an alert when it
  // is gone). Refused offline files are left out.
  void appendFileTransLog(const MsgLogTransFile& entry);
  void appendTitleAndLine(const QString& title);
  void appendTimeLineForMsgLog(int64_t time);
  void appendBroadcastMessage(const QString& title, const QString& content);
  // Plain text in the default font and colour; the [start, end) range.
  std::pair<int, int> appendString(const QString& text);
  std::pair<int, int> appendURLString(const QString& text);
  // Text with its web addresses as links.
  void appendTextString(const QString& text);
  // A bundled image or a picture file; the new text length.
  int appendImageFile(const QString& name);
  // A "[pic]" or "[emtc]" picture of message |serial|, shown from |file|
  // (what PictureSource answered for it).
  void appendImage(const QString& text, int64_t serial, const QString& file);
  // An "[emts]" emoticon; false when the text names none.
  bool appendEmot(const QString& text);
  bool appendNetResource(const HistoryRecord& record, const QString& text, const QString& begin,
                         const QString& end);
  void appendNetResource(const HistoryRecord& record, const QString& url);
  void appendShakeScreen(const HistoryRecord& record);
  void appendSessionBroadcast(const QString& text);
  void clearContent();
  void scrollToEnd();
  // Rows written between these two are laid out once, after the last, as
  // wide as the view will show them (a page of rows beside the scroll bar
  // they bring), not row by row at the width the view has while it is
  // still short (and again once the bar comes).
  void beginRows();
  void endRows();

  // The most of the rows the view holds, as the height they are laid out
  // to (pixels; 0, the default: no bound). Past it the oldest rows leave
  // the view (the history window keeps them) until three quarters of it
  // are left, and while the view holds that much, older rows put above are
  // left out. The newest row always stays. Qt's text layout stops
  // answering for good once a tall block (a row of some thousands of
  // lines) lies across 8,388,607 pixels, the view's memory follows its
  // rows, and rows leaving cost the time Qt takes to lay out again what
  // stays (about 100 ms at this bound).
  static constexpr int kMaxHeldHeight = 2000000;
  void setHeldHeight(int pixels) { held_height_ = pixels; }
  // How many rows left the view (or were left out) since it was emptied.
  int64_t rowsLeft() const { return rows_left_; }

  // Older rows above what is shown: between these two calls every append
  // goes in before the first row shown, in order, and the view keeps its
  // distance from the end. The batch goes in as one frame: Qt then lays
  // out the batch and moves the frames below as wholes, so the cost is the
  // batch's, not that of everything shown.
  void insertAboveBegin();
  void insertAboveEnd();

  // The emoticon id a "[emts]" text carries ("_vela_emoticon_sys_0001_");
  // empty when none.
  static QString GetEmotID(const QString& text);

  // Placeholders: the pictures still arriving, each (serial, MD5) with its
  // places. picturesAwaitedChanged says when the first one comes and when
  // the last one is settled (the picture tick runs only in between).
  int pendingPictures() const;
  // Every 5 s: a picture arriving for longer than pictureTimeoutMs() shows
  // as failed, once, and "vela_notification_update_msg_param" says so
  // (result 2).
  void updateImageByTimer();
  // A picture arrived (or failed): its places show it.
  void onReceiveImageCompleted(int64_t serial, const QString& md5, const QString& path,
                               int result);
  // The picture |md5| of message |serial|, shown from a file, failed after
  // all (an own picture whose upload failed): each of its places shows the
  // failed picture. Nothing else changes and the view does not scroll.
  // False when the view shows no such picture.
  bool showPictureFailed(int64_t serial, const QString& md5);

  // A link was activated. The mark of a cut body puts its whole text on
  // the clipboard.
  void clickedOnLink(const QUrl& url);

 signals:
  void picturesAwaitedChanged(bool awaited);

 public:
  // ---- Composing ----
  // The markup of what the input holds and its pictures (MD5 -> path);
  // |exceed| tells whether more than kMaxEmoticonsAndPictures were found.
  QString getMsgStringWithImageDictionary(ComposedPictures* pictures, bool* exceed) const;
  // The markup of an emoticon by its file name; null without the catalogue.
  static QString getEmotString(const QString& file_name);
  // "_vela_emoticon_" + the file name without folder and extension + "_".
  static QString getEmotIdByName(const QString& file_name);
  // Whether an image name is an emoticon's ("ipad", "lumo", "sys_" and at
  // least 5 characters).
  static bool isEmoticonFileName(const QString& name);
  // Inserts a bundled image or picture file at |position|.
  void insertImageFile(const QString& name, int position);
  // Where the input's pictures are hashed as they go in (not owned; null:
  // each is hashed at the send).
  void setPictureDigests(PictureDigests* digests) { digests_ = digests; }
  // What the input holds as plain text with "\r\n" between blocks and one
  // U+FFFC per picture; its length.
  QString plainTextWithBreaks() const;
  int textLength() const;

  // Paste and drop as the user does them (also the overrides' work).
  void pasteFrom(const QMimeData* data);
  // A drop of |data|; |from_editor| when it was dragged out of a message
  // editor. False when refused.
  bool dropFrom(const QMimeData* data, bool from_editor);
  // Whether a drag of |data| may enter (and may make the transcript
  // editable for the drag).
  bool acceptsDrag(const QMimeData* data);

  // How a picture of the document is drawn (for tests and the bench). A
  // picture file's decode starts here and the grey box of its size is
  // drawn meanwhile; the document keeps what this returns for its name,
  // so each file is decoded once per document.
  QVariant loadResource(int type, const QUrl& name) override;
  // How many picture files were (or are being) decoded for this view, and
  // how many decodes are still under way (for tests and the bench).
  int64_t picturesDecoded() const { return decoder_.started(); }
  int picturesDecoding() const { return decoder_.running(); }

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A transcript is never laid out narrower than
  // TranscriptWriter::kNarrowestLayoutWidth, the width its rows' heights
  // are bounded at: while its viewport is narrower (a window squeezed,
  // a view not laid out in its window yet) its rows are laid out that wide
  // and scroll sideways.
  void keepNarrowestLayout();
  // A sideways bar only while something lies past the view's edge, the
  // document being |document_width| wide: rows laid out wider than the
  // view (a transcript narrower than kNarrowestLayoutWidth), a character
  // wider than a line. Qt lets a line run up to a pixel past the width it
  // breaks at (where a Latin font meets the Chinese one it falls back to,
  // at small sizes), into the document's margin: no bar for that, which
  // offered the pixel to scroll to.
  void keepSidewaysBar(qreal document_width);
  // Lays the document out at |width| from its top, each row held to its
  // bound as it is laid out.
  void layOutFromTop(int width);
  // Lays out a document written while it was not laid out.
  void layOutWhole();
  // Rows went in at the end from |from| on: each held to its bound as it
  // is laid out (TranscriptWriter::holdLaidOut), then past the bound
  // (setHeldHeight) the oldest leave.
  void rowsWentIn(int from);
  // The view's default font and colour.
  TextStyle defaultStyle() const;
  // The laid-out height of what the view holds.
  qreal heldHeight() const;
  // Rows went in: past the bound (setHeldHeight) the oldest leave.
  void keepHeldHeight();
  // Lays the document out to its end and puts the scroll range right now.
  // When the view's width changes (rows that bring the scroll bar in) Qt
  // lays the document out again a piece at a time in later turns, and
  // until it is done the range is a guess from the part laid out: a value
  // taken from it, or set against it, is off once the rest is laid out.
  void settleScrollRange();
  void insertImageAt(QTextCursor& cursor, const QString& name);
  // A picture went in (the input's are hashed at once).
  void picturePut(const QString& name, const QTextImageFormat& format);
  void replaceImageAt(QTextCursor& place, const QString& name);
  bool processText(const QString& text, bool rich, const QTextDocumentFragment* fragment);
  void changed();

  Role role_;
  PictureDigests* digests_ = nullptr;
  MessageEditorDelegate* delegate_ = nullptr;
  MessageEditorComposeDelegate* compose_ = nullptr;
  MessageEditorInputFontDelegate* input_font_ = nullptr;
  QFont default_font_;
  QColor default_color_;
  TranscriptWriter writer_;
  int above_distance_ = 0;  // from the end, when rows began to go above
  int held_height_ = 0;
  bool setting_width_ = false;
  bool rows_pending_ = false;  // between beginRows and endRows
  bool leaving_out_above_ = false;  // the rows going above are left out
  int64_t rows_left_ = 0;
  PicturePlaceholders placeholders_;
  bool drag_editable_ = false;
  bool in_change_ = false;
  // Last: its destructor waits for the decodes running, before the rest goes.
  PictureDecoder decoder_;
  void pictureDecoded(const QUrl& name, const QImage& image);
};

#endif  // UI_SESSION_MESSAGE_EDITOR_H_
