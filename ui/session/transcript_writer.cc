#include "ui/session/transcript_writer.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QIcon>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/util/log.h"
#include "ui/bridge/message_text.h"
#include "ui/bridge/session_sources.h"
#include "ui/common/localized_strings.h"
#include "ui/models/message_tags.h"
#include "ui/platform/workspace.h"
#include "ui/session/composed_reader.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/session/line_heights.h"
#include "ui/session/message_font.h"
#include "ui/session/msg_log_trans_file.h"
#include "ui/session/picture_headers.h"
#include "ui/session/picture_source.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

// The longest markup of an emoticon or picture shown as one; longer is
// text.
constexpr qsizetype kMaxPictureMarkup = 512;

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

// The author's name as the header and the tips show it: the name the
// user information gives |id|, else |id| itself, on one line and with its
// hidden format characters shown, as every name from others is.
QString ShowNameOf(const std::string& id) {
  return ShownName(TranscriptWriter::senderName(id));
}

// The first |limit| bytes of |text| or fewer, ending on a whole UTF-8
// character.
std::string Utf8Head(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The first |units| UTF-16 units of |text| or fewer, never half a
// surrogate pair.
QString HeadOf(const QString& text, qsizetype units) {
  if (text.size() <= units) return text;
  if (units > 0 && text.at(units - 1).isHighSurrogate()) --units;
  return text.left(units);
}

// Whether |c| ends a paragraph: a line break other than the line
// separator ("\r", "\n", or another character Qt starts a block at).
bool EndsParagraph(QChar c) {
  return c != QChar::LineSeparator && TranscriptWriter::isLineBreak(c.unicode());
}

// |text| with each line break ("\r\n" one) as a line separator: Qt breaks
// the line there inside one block. A row stays one block however many
// lines it has; a block of its own for each line cost the view far more to
// lay out and to keep (about 400 bytes each, and its layout grew far faster
// than the blocks).
QString WithLineSeparators(const QString& text) {
  if (std::none_of(text.begin(), text.end(), EndsParagraph)) return text;
  QString lines;
  lines.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (!EndsParagraph(c)) {
      lines += c;
      continue;
    }
    lines += QChar(QChar::LineSeparator);
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
  }
  return lines;
}

// The UTF-16 units of |text|'s first |paragraphs| paragraphs, each with
// the line break that ends it ("\r\n" one).
qsizetype UnitsOfParagraphs(const QString& text, qsizetype paragraphs) {
  qsizetype units = 0;
  for (qsizetype ended = 0; units < text.size() && ended < paragraphs; ++units) {
    const QChar c = text.at(units);
    if (!TranscriptWriter::isLineBreak(c.unicode())) continue;
    if (c == QLatin1Char('\r') && units + 1 < text.size() && text.at(units + 1) == QLatin1Char('\n'))
      ++units;
    ++ended;
  }
  return units;
}

// |text| as the view lays it out: the text it is given (line breaks as
// line separators), in a paragraph of |option|'s wrapping.
struct LaidOut {
  QString text;
  // The UTF-16 units of |text| before |laid_out| of its laid-out text.
  qsizetype unitsBefore(qsizetype laid_out) const {
    qsizetype units = 0;
    for (qsizetype i = 0; i < laid_out && units < text.size(); ++i) {
      if (text.at(units) == QLatin1Char('\r') && units + 1 < text.size() &&
          text.at(units + 1) == QLatin1Char('\n'))
        ++units;
      ++units;
    }
    return units;
  }
};

// How much of a body the view still shows. A line break counts as one
// character, "\r\n" too: the input counts each as one, and a sent body
// carries "\r\n" for it. So every body the input lets a user send is shown
// whole, however many of its characters are line breaks, unless it is too
// tall.
//
// And how tall it may be laid out, whatever it holds, in the narrowest
// view: each text as Qt lays it out in the width the view gives its
// paragraph, each picture its drawn height and a line, the paragraph's
// last line one more. A text is first bounded (LineHeights::shape: its own
// tallest line times the most lines its characters' advances can take);
// when the bounds of a body's pieces do not all fit (over), the body is
// measured again with each text laid out (exact), and cut at the line that
// no longer fits. So a body is never laid out taller than kMaxShownHeight
// in a view at least kNarrowestLayoutWidth wide, and a page of them stays
// far below the height at which Qt's text layout stops answering, while
// what fits shows whole.
struct ShownBudget {
  qsizetype characters = TranscriptWriter::kMaxShownCharacters;
  int pieces = TranscriptWriter::kMaxShownPieces;
  int pictures = TranscriptWriter::kMaxShownPictures;
  qreal height = TranscriptWriter::kMaxShownHeight;
  qreal break_work = TranscriptWriter::kMaxShownBreakWork;
  // The narrowest the document's text is laid out in (its margins off).
  qreal page = 0;
  QTextOption option;
  // Lay each text out instead of bounding it.
  bool exact = false;
  // A bound did not fit what was left: the body is to be measured exactly.
  bool over = false;

  ShownBudget(const QTextDocument* doc, bool lay_out)
      : page(TranscriptWriter::kNarrowestLayoutWidth - 2 * doc->documentMargin()),
        option(doc->defaultTextOption()),
        exact(lay_out) {}

  // The width of a paragraph of |indent|'s lines (its first line's indent
  // off too, when it has one).
  qreal widthOf(TranscriptWriter::Indent indent) const {
    return std::max<qreal>(1, page - indent.head - std::max(0, indent.first - indent.head));
  }

  // |text| as far as the characters left allow, taken from them; true when
  // it was cut.
  bool takeCharacters(QString* text) {
    qsizetype keep = 0;
    qsizetype used = 0;
    while (keep < text->size() && used < characters) {
      if (text->at(keep) == QLatin1Char('\r') && keep + 1 < text->size() &&
          text->at(keep + 1) == QLatin1Char('\n'))
        ++keep;
      ++keep;
      ++used;
    }
    characters -= used;
    if (keep >= text->size()) return false;
    if (keep > 0 && text->at(keep - 1).isHighSurrogate()) --keep;
    text->truncate(keep);
    return true;
  }

  // |text| in |font| as far as its lines fit the height left, in a
  // paragraph of |indent|, taken from it; true when it was cut (bounded,
  // when its bound does not fit: |text| is then left whole and over set).
  bool takeLines(QString* text, LineHeights& heights, const QFont& font,
                 TranscriptWriter::Indent indent) {
    const qreal width = widthOf(indent);
    // First as far as breaking its long words costs what is left; then as
    // far as its lines fit.
    const qsizetype within = heights.withinBreakWork(*text, width, &break_work);
    const bool costly = within < text->size();
    if (costly) text->truncate(within);
    return takeLinesWithin(text, heights, font, indent, width) || costly;
  }

  bool takeLinesWithin(QString* text, LineHeights& heights, const QFont& font,
                       TranscriptWriter::Indent indent, qreal width) {
    if (!exact) {
      const LineHeights::Shape shape = heights.shape(*text, width);
      const qreal per_line = shape.line + indent.line;
      const qreal needed = shape.lines * per_line;
      if (needed <= height) {
        height -= needed;
        return false;
      }
      if (shape.one_line_paragraphs) {
        // A line for each paragraph, none taller than the text's line: cut
        // after the paragraphs that fit, as laying them out would (a text
        // of line breaks needs no layout to be cut).
        const qsizetype lines = static_cast<qsizetype>(height / per_line);
        text->truncate(UnitsOfParagraphs(*text, lines));
        height -= lines * per_line;
        return true;
      }
      over = true;
      return true;
    }
    const LaidOut laid{*text};
    QTextLayout layout(WithLineSeparators(*text), font);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal used = 0;
    qsizetype fit = -1;  // all of it
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(width);
      const qreal next = used + line.height() + indent.line;
      if (next > height) {
        fit = line.textStart();
        break;
      }
      used = next;
    }
    layout.endLayout();
    height -= used;
    if (fit < 0) return false;
    qsizetype keep = laid.unitsBefore(fit);
    if (keep > 0 && keep < text->size() && text->at(keep - 1).isHighSurrogate()) --keep;
    text->truncate(keep);
    return true;
  }

  // |text| as far as both allow; true when it was cut.
  bool take(QString* text, LineHeights& heights, const QFont& font,
            TranscriptWriter::Indent indent) {
    const bool cut = takeCharacters(text);
    return takeLines(text, heights, font, indent) || cut;
  }

  // |pixels| more of the height (a picture and its line); false, taking
  // nothing, when they are not left (over, when the texts were only
  // bounded).
  bool takeHeight(qreal pixels) {
    if (pixels > height) {
      if (!exact) over = true;
      return false;
    }
    height -= pixels;
    return true;
  }
};

// The most one empty line takes in the font of |heights| in a paragraph of
// |indent| (its line spacing added).
qreal EmptyLineOf(LineHeights& heights, TranscriptWriter::Indent indent) {
  return heights.of({}) + indent.line;
}

// |text| (UTF-8) as the view shows it in |font| after a picture of
// |picture| pixels (the tip's) in a paragraph of |indent| of |doc|: its
// head, as far as one body may go; |cut| tells whether anything was left
// out.
QString ShownText(const QTextDocument* doc, const std::string& text, const QFont& font,
                  int picture, TranscriptWriter::Indent indent, bool* cut) {
  const QString whole = Utf8(Utf8Head(text, TranscriptWriter::kMaxShownBodyBytes));
  const std::shared_ptr<LineHeights> heights = LineHeights::forFont(font);
  QString shown;
  for (const bool exact : {false, true}) {
    ShownBudget budget(doc, exact);
    shown = whole;
    budget.takeHeight(picture + 2 * EmptyLineOf(*heights, indent));  // the picture's line, the last
    *cut = budget.take(&shown, *heights, font, indent);
    if (!budget.over) break;
  }
  *cut = *cut || text.size() > TranscriptWriter::kMaxShownBodyBytes;
  return shown;
}

// The text of a segment shown as a picture: a custom emoticon's picture,
// or a received picture. Only an MD5 as the file service writes it is a
// picture; any other text between the tags is shown as the text it is.
std::optional<QString> PictureTextOf(int type, const QString& text) {
  if (type == kMsgSegmentCustomEmoticon) {
    const int line_end = text.indexOf(QLatin1String("\r\n"));
    if (line_end >= 0) return text.mid(6, std::max(0, line_end - 6));
    if (text != QLatin1String("[emtc][/emtc]")) return text;
    return std::nullopt;
  }
  if (type == kMsgSegmentPicture &&
      picture_status::isPictureMd5(PictureSource::md5FromPrefix(text)))
    return text;
  return std::nullopt;
}

// The picture file of the emoticon of the catalogue an "[emts]" text
// names; empty when it names none.
QString EmoticonFileOf(const QString& text) {
  const QString id = TranscriptWriter::emoticonIdOf(text);
  if (id.isEmpty()) return QString();
  const std::optional<EmoticonEntry> entry = EmoticonCatalog::current().find(id);
  return entry ? entry->file : QString();
}

// The address a network resource's text links to, between |begin| and
// |end| or before its "?w=" width; empty when it has none (it is then shown
// as the text it is).
QString NetResourceUrl(const QString& text, const QString& begin, const QString& end) {
  const qsizetype width = text.indexOf(QLatin1String("?w="));
  if (width >= 0)
    return text.mid(begin.size(), std::max<qsizetype>(0, width - begin.size())).trimmed();
  return text.mid(begin.size(), std::max<qsizetype>(0, text.size() - begin.size() - end.size()))
      .trimmed();
}

// The tags of the network resources, by segment type from kMsgSegmentImage.
constexpr const char* kNetResourceTags[][2] = {
    {"[img]", "[/img]"}, {"[wmp]", "[/wmp]"}, {"[real]", "[/real]"}, {"[flash]", "[/flash]"}};

QTextCharFormat TextFormat(const TextStyle& style) {
  QTextCharFormat format;
  format.setFont(style.font);
  format.setForeground(style.color);
  format.setAnchor(false);
  format.setAnchorHref(QString());
  return format;
}

// |style| as a link to |href|.
QTextCharFormat LinkFormat(const TextStyle& style, const QString& href) {
  QTextCharFormat format = TextFormat(style);
  format.setAnchor(true);
  format.setAnchorHref(href);
  format.setForeground(QColor(0, 0, 238));
  format.setFontUnderline(true);
  return format;
}

// A block's text as a copy gives it: its line separators as line breaks,
// its pictures left out.
std::string CopiedText(const QString& shown) {
  QString text;
  text.reserve(shown.size());
  for (const QChar c : shown) {
    if (c == QChar::ObjectReplacementCharacter) continue;
    text += c == QChar::LineSeparator || c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
  }
  return text.toStdString();
}

// The font of the history's titles (a date line, a notice's title).
QFont TitleFont() {
  QFont font(QStringLiteral("Times-Roman"));
  font.setPointSizeF(18.0);
  return font;
}

// The view's default font in |color|.
TextStyle Recoloured(const TextStyle& style, const QColor& color) { return {style.font, color}; }

}  // namespace

QString BundledPictureBase(const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) return QString();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

bool IsBundledPicture(const QString& name) {
  const QString base = BundledPictureBase(name);
  return !base.isEmpty() && HasAppImage(base);
}

QSize BundledPictureSize(const QString& name) {
  const QString base = BundledPictureBase(name);
  if (IsEmoticonFileName(name)) return QSize(24, 24);
  if (base.startsWith(QLatin1String("TransMisc"))) return QSize(32, 32);
  if (base == QLatin1String("MsgLogTimeLine")) return QSize(400, 4);
  return QSize(16, 16);
}

TranscriptWriter::TranscriptWriter(QTextDocument* shown, Hooks hooks)
    : shown_(shown), hooks_(std::move(hooks)), end_(shown) {}

TranscriptWriter::~TranscriptWriter() = default;

// ---- Where rendering writes ----

QTextCursor& TranscriptWriter::out() {
  if (above_active_) return above_;
  end_.movePosition(QTextCursor::End);
  return end_;
}

int TranscriptWriter::position() { return out().position(); }

QTextDocument* TranscriptWriter::doc() const { return above_active_ ? above_doc_.get() : shown_; }

void TranscriptWriter::insertText(const QString& text, const QTextCharFormat& format) {
  out().insertText(WithLineSeparators(text), format);
}

void TranscriptWriter::breakBlock(const QTextCharFormat& format) {
  QTextCursor& cursor = out();
  QTextBlockFormat block = cursor.blockFormat();
  block.setAlignment(Qt::AlignLeft);
  block.clearProperty(kRowStartProperty);
  block.clearProperty(kBoundedBlockProperty);
  block.clearProperty(kCutMarkProperty);
  cursor.insertBlock(block, format);
}

void TranscriptWriter::setParagraphStyle(QTextDocument* doc, int start, int end, Indent indent) {
  for (QTextBlock block = doc->findBlock(start); block.isValid(); block = block.next()) {
    if (block.position() >= end && end > start) break;
    if (block.position() < start) continue;  // started before the piece: keeps its style
    QTextBlockFormat format = block.blockFormat();
    format.setLeftMargin(indent.head);
    format.setTextIndent(indent.first - indent.head);
    format.setLineHeight(indent.line, QTextBlockFormat::LineDistanceHeight);
    QTextCursor(block).setBlockFormat(format);
    if (end <= start) break;
  }
}

void TranscriptWriter::setParagraphStyle(int start, int end, Indent indent) {
  setParagraphStyle(doc(), start, end, indent);
}

QTextImageFormat TranscriptWriter::imageFormat(const QString& name) {
  QTextImageFormat format;
  format.setProperty(kComposedImageNameProperty, name);
  if (IsBundledPicture(name)) {
    const QSize size = BundledPictureSize(name);
    format.setName(QString::fromLatin1(kTranscriptImageScheme) + QLatin1Char(':') + name);
    format.setWidth(size.width());
    format.setHeight(size.height());
    format.setProperty(kComposedImagePathProperty, name);
    if (IsEmoticonFileName(name)) format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return format;
  }
  const QString path = QFileInfo(name).absoluteFilePath();
  format.setProperty(kComposedImagePathProperty, path);
  // Laid out as shown: a photo its camera tagged as turned is turned.
  QSize size = picture_headers::read(path).shown();
  if (!size.isValid()) {
    // Unreadable: drawn as the failed picture, still carrying its path.
    const QSize failed = BundledPictureSize(QString::fromLatin1(message_tags::kPictureFailed));
    format.setName(QString::fromLatin1(kTranscriptImageScheme) + QLatin1Char(':') +
                   QString::fromLatin1(message_tags::kPictureFailed));
    format.setWidth(failed.width());
    format.setHeight(failed.height());
    return format;
  }
  if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
    size.scale(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
  format.setName(QUrl::fromLocalFile(path).toString());
  format.setWidth(size.width());
  format.setHeight(size.height());
  return format;
}

// ---- Rows ----

void TranscriptWriter::appendMsgLog(const HistoryRecord& record, const TextStyle& style) {
  // One edit per row: the view lays the row out once when it is complete,
  // not again after each piece (a line of 100 pictures was laid out 100
  // times, each time longer).
  QTextCursor edit(doc());
  edit.beginEditBlock();
  const int start = position();
  if (record.msg_subtype == kHistorySubtypeTeamNotice) {
    appendTeamNoticeMsg(record, style);
  } else if (record.msg_subtype == kHistorySubtypeFile) {
    appendFileTransLog(MsgLogTransFile(record), style);
  } else {
    appendMsgHeader(record, style);
    appendMsgBody(record, style);
  }
  markRowStart(start);
  edit.endEditBlock();
}

void TranscriptWriter::markRowStart(int start) {
  const QTextBlock block = doc()->findBlock(start);
  QTextBlockFormat format = block.blockFormat();
  format.setProperty(kRowStartProperty, true);
  QTextCursor(block).setBlockFormat(format);
}

void TranscriptWriter::appendMsgHeader(const HistoryRecord& record, const TextStyle& style) {
  const QString uid = Utf8(record.msg_from_uid);
  const bool self = !uid.isEmpty() && uid == VELAUtil::getCurrentUserId();
  const QString name = senderName(record.msg_from);
  const qbase::Time time = qbase::Time::FromInternalValue(record.msg_time);
  const QString when = for_msglog_ ? VELAUtil::toDateTime(time).toString(QStringLiteral("HH:mm:ss"))
                                   : VELAUtil::getMsgTimeFullString(time, false);
  const QColor fallback = self ? MacOSUtil::getDefaultTextColorBySelfInEditor()
                               : MacOSUtil::getDefaultTextColorByFriendInEditor();
  const TextStyle name_style =
      Recoloured(style, font_delegate_ ? font_delegate_->getHeadNickNameColor(uid) : fallback);
  const TextStyle time_style =
      Recoloured(style, font_delegate_ ? font_delegate_->getHeadTimeColor(uid) : fallback);
  // A name far longer than a line is shown as far as a name may go, in
  // characters and in height (see kMaxShownNameHeight), with "…"; the mark
  // after the header copies the whole name.
  bool cut = false;
  const QString whole = ShownName(name, &cut);
  const std::shared_ptr<LineHeights> heights = LineHeights::forFont(style.font);
  QString shown;
  bool name_cut = false;
  for (const bool exact : {false, true}) {
    ShownBudget budget(doc(), exact);
    budget.height = kMaxShownNameHeight;
    budget.break_work = kMaxShownNameBreakWork;
    // The time, the two spaces before it and a "…" first.
    QString tail = QChar(0x2026) + QStringLiteral("  ") + when;
    budget.takeLines(&tail, *heights, style.font, kNameIndent);
    shown = whole;
    name_cut = budget.takeLines(&shown, *heights, style.font, kNameIndent);
    if (!budget.over) break;
  }
  if (name_cut) {
    shown.append(QChar(0x2026));
    cut = true;
  }
  int start = position();
  insertText(shown, TextFormat(name_style));
  setParagraphStyle(start, position(), kNameIndent);
  markBounded(start, CutText::kName);
  insertText(QStringLiteral("  "), TextFormat(time_style));
  start = position();
  insertText(when, TextFormat(time_style));
  setParagraphStyle(start, position(), kBodyIndent);
  breakBlock(TextFormat(time_style));
  if (cut) {
    appendCutMark({name.toStdString(), 0}, CutText::kName, style, kNameIndent);
    breakBlock(TextFormat(style));
  }
}

void TranscriptWriter::appendMsgBody(const HistoryRecord& record, const TextStyle& view) {
  const QString font = Utf8(record.msg_font);
  const TextStyle body{
      font_delegate_ ? font_delegate_->getBodyFont(font) : MacOSUtil::getDefaultTextFontInEditor(),
      font_delegate_ ? font_delegate_->getBodyColor(font) : QColor(Qt::black)};
  appendMsgBodyWithMsglog(record, body, view);
  breakBlock(TextFormat(body));
}

void TranscriptWriter::appendMsgBodyWithMsglog(const HistoryRecord& record, const TextStyle& style,
                                               const TextStyle& view) {
  // Only the head of a long body is read, and of that only as much as one
  // body may show (see the header): a row of megabytes costs what a long
  // message does.
  const bool too_long = record.body_cut || record.msg_body.size() > kMaxShownBodyBytes;
  const std::optional<std::vector<MessageSegment>> segments =
      MessageText::current().parse(too_long ? Utf8Head(record.msg_body, kMaxShownBodyBytes)
                                         : record.msg_body);
  if (!segments) return;
  const int body_start = position();
  struct Piece {
    int type;
    QString text;
  };
  std::vector<Piece> pieces;
  bool cut = too_long;
  const std::shared_ptr<LineHeights> heights = LineHeights::forFont(style.font);
  const qreal empty_line = EmptyLineOf(*heights, kBodyIndent);
  // What a network resource and a shake show in place of their markup: the
  // tips around the address, the shake's tip (the name asked for once).
  std::optional<QString> name;
  auto name_of = [&]() -> const QString& {
    if (!name) name = ShowNameOf(record.msg_from_uid);
    return *name;
  };
  // The pieces shown as far as |budget| allows; false when it is over (a
  // bound did not fit: measure again, laying the texts out).
  auto take_pieces = [&](ShownBudget& budget) {
    budget.takeHeight(empty_line);  // the body's last line
    for (size_t i = 0; i < segments->size(); ++i) {
      const MessageSegment& segment = (*segments)[i];
      if (segment.text.empty()) continue;
      if (budget.pieces-- == 0) {
        cut = true;
        break;
      }
      Piece piece{segment.type, Utf8(segment.text)};
      // The last piece of a body read in part may stop inside its markup: it
      // is shown as the text it is.
      if (too_long && i + 1 == segments->size()) piece.type = kMsgSegmentText;
      // An emoticon or picture is short markup that names one; any other
      // text between their tags is shown as the text it is. Its height: an
      // emoticon's as drawn, a picture's at most kMaxPictureSide.
      bool picture = false;
      int drawn = kMaxPictureSide;
      if (piece.type == kMsgSegmentSysEmoticon) {
        const QString file =
            piece.text.size() <= kMaxPictureMarkup ? EmoticonFileOf(piece.text) : QString();
        picture = !file.isEmpty();
        if (IsBundledPicture(file)) drawn = BundledPictureSize(file).height();
      } else if (piece.type == kMsgSegmentCustomEmoticon ||
                 piece.type == kMsgSegmentPicture) {
        picture = piece.text.size() <= kMaxPictureMarkup &&
                  PictureTextOf(piece.type, piece.text).has_value();
      }
      if (picture) {
        if (budget.pictures-- == 0 || !budget.takeHeight(drawn + empty_line)) {
          cut = true;
          break;
        }
        pieces.push_back(std::move(piece));
        continue;
      }
      if (piece.type == kMsgSegmentSysEmoticon ||
          piece.type == kMsgSegmentCustomEmoticon ||
          piece.type == kMsgSegmentPicture)
        piece.type = kMsgSegmentText;
      // A network resource with an address and a shake show tips, not
      // their markup: the markup counts its characters, the tips their
      // lines.
      const bool net = piece.type >= kMsgSegmentImage && piece.type <= kMsgSegmentFlash;
      std::optional<QString> shown;
      if (net) {
        const auto& tags = kNetResourceTags[piece.type - kMsgSegmentImage];
        const QString url =
            NetResourceUrl(piece.text, QLatin1String(tags[0]), QLatin1String(tags[1]));
        if (!url.isEmpty())
          shown = FormatText(LocalizedString("MESSAGE_NETSOURCE_TIP"), {name_of()}) + url +
                  LocalizedString("MESSAGE_RIGHT_TAG_TIP");
      } else if (piece.text == QLatin1String(message_tags::kShake)) {
        shown = FormatText(LocalizedString("MESSAGE_SEND_SHAKE_TIP"), {name_of()});
      }
      if (shown) {
        const bool chars_cut = budget.takeCharacters(&piece.text);
        if (chars_cut || budget.takeLines(&*shown, *heights, style.font, kBodyIndent)) {
          // Not shown: neither its tips in part, nor its markup cut short.
          cut = true;
          break;
        }
      } else if (budget.take(&piece.text, *heights, style.font, kBodyIndent)) {
        cut = true;
        // A piece of markup cut short is shown as text.
        piece.type = kMsgSegmentText;
        if (!piece.text.isEmpty()) pieces.push_back(std::move(piece));
        break;
      }
      pieces.push_back(std::move(piece));
    }
    return !budget.over;
  };
  for (const bool exact : {false, true}) {
    pieces.clear();
    cut = too_long;
    ShownBudget budget(doc(), exact);
    if (take_pieces(budget)) break;
  }

  auto picture_paragraph = [this] {
    const int at = position();
    setParagraphStyle(at - 1, at, kBodyIndent);
  };
  // The files of the message's pictures, asked for at once: the picture
  // manager reads the message's status list once, not once per picture.
  QStringList picture_texts;
  for (const Piece& piece : pieces) {
    if (std::optional<QString> picture = PictureTextOf(piece.type, piece.text))
      picture_texts << *picture;
  }
  const QStringList files = picture_texts.isEmpty()
                                ? QStringList()
                                : PictureSource::current().imageFilePaths(picture_texts, record.serial);
  qsizetype next_file = 0;
  for (const Piece& piece : pieces) {
    const QString& text = piece.text;
    switch (piece.type) {
      case kMsgSegmentSysEmoticon:
        if (appendEmot(text)) {
          picture_paragraph();
        } else {
          appendTextString(text, style);
        }
        break;
      case kMsgSegmentCustomEmoticon:
      case kMsgSegmentPicture:
        if (std::optional<QString> picture = PictureTextOf(piece.type, text)) {
          appendImage(*picture, record.serial, files.value(next_file++));
          picture_paragraph();
        } else {
          appendTextString(text, style);
        }
        break;
      case kMsgSegmentImage:
      case kMsgSegmentWmp:
      case kMsgSegmentReal:
      case kMsgSegmentFlash: {
        const auto& tags = kNetResourceTags[piece.type - kMsgSegmentImage];
        if (!appendNetResource(record, text, QLatin1String(tags[0]), QLatin1String(tags[1]), style))
          appendTextString(text, style);
        break;
      }
      default:
        if (text == QLatin1String(message_tags::kShake)) {
          appendShakeScreen(record, style);
        } else {
          appendTextString(text, style);
        }
        break;
    }
  }
  markBounded(body_start, CutText::kMessage);
  if (cut) {
    breakBlock(TextFormat(style));
    appendCutMark(record, CutText::kMessage, view);
  }
}

void TranscriptWriter::appendCutMark(WholeText whole, CutText what, const TextStyle& view,
                                     Indent indent) {
  writeCutMark(out(), std::move(whole), what, view, indent);
}

void TranscriptWriter::writeCutMark(QTextCursor& at, WholeText whole, CutText what,
                                    const TextStyle& view, Indent indent) {
  static constexpr const char* kWords[][2] = {{"MESSAGE_CUT_TIP", "MESSAGE_COPY_WHOLE"},
                                              {"NOTICE_CUT_TIP", "NOTICE_COPY_WHOLE"},
                                              {"FILE_NAME_CUT_TIP", "FILE_NAME_COPY_WHOLE"},
                                              {"NAME_CUT_TIP", "NAME_COPY_WHOLE"}};
  const auto& words = kWords[static_cast<int>(what)];
  const int start = at.position();
  QTextCharFormat format = TextFormat(view);
  format.setForeground(QColor(0x80, 0x80, 0x80));
  format.setFontItalic(true);
  at.insertText(LocalizedString(words[0]) + QLatin1Char(' '), format);
  at.insertText(LocalizedString(words[1]),
                LinkFormat(view, QString::fromLatin1(kTranscriptWholeTextScheme) +
                                     QLatin1Char(':') + QString::number(whole_texts_.size())));
  setParagraphStyle(at.document(), start, at.position(), indent);
  QTextBlockFormat mark = at.blockFormat();
  mark.setProperty(kCutMarkProperty, true);
  at.setBlockFormat(mark);
  whole_texts_.push_back(std::move(whole));
}

void TranscriptWriter::markBounded(int start, CutText what) {
  const QTextBlock block = doc()->findBlock(start);
  QTextBlockFormat format = block.blockFormat();
  format.setProperty(kBoundedBlockProperty, 1 + static_cast<int>(what));
  QTextCursor(block).setBlockFormat(format);
}

void TranscriptWriter::holdLaidOut(int from, int to, const TextStyle& view) {
  if (above_active_ || shown_->pageSize().isNull()) return;
  QAbstractTextDocumentLayout* layout = shown_->documentLayout();
  // Qt lays a document out a step at a time; a change amid those steps
  // (a cut) ends them, and the blocks after it are then only moved, never
  // laid out: from the first cut on, each block is laid out on its own.
  // (No cursor is moved here outside an edit: a cursor set anywhere has Qt
  // lay the document out as far as it, all at once.)
  bool each_on_its_own = false;
  const int after_last = to < 0 ? 0 : shown_->characterCount() - to;
  for (QTextBlock block = shown_->findBlock(from);
       block.isValid() && block.position() <= shown_->characterCount() - after_last;
       block = block.next()) {
    if (each_on_its_own) shown_->markContentsDirty(block.position(), block.length());
    // Lays the document out as far as this block.
    const QRectF laid = layout->blockBoundingRect(block);
    if (laid.isNull()) continue;
    if (laid.top() >= kMaxLaidOutHeight) {
      leaveOutFrom(block, view);
      return;
    }
    qreal height = kMaxLaidOutHeight - laid.top();
    if (const int bounded = block.blockFormat().intProperty(kBoundedBlockProperty)) {
      const qreal bound = bounded - 1 == static_cast<int>(CutText::kName) ? kMaxShownNameHeight
                                                                          : kMaxShownHeight;
      // What the bounds admit, with room for a pixel's rounding here and
      // there: the net only stops what a wrong measure let through.
      height = std::min(height, bound * 1.02);
    }
    if (laid.height() <= height) continue;
    const int at = block.position();
    cutLaidOut(block, height, view);
    block = shown_->findBlock(at);
    each_on_its_own = true;
  }
}

void TranscriptWriter::cutLaidOut(const QTextBlock& block, qreal height, const TextStyle& view) {
  const QTextLayout* laid = block.layout();
  const int lines = laid ? laid->lineCount() : 0;
  if (lines == 0) return;
  const qreal top = laid->lineAt(0).y();
  int keep = 1;
  while (keep < lines) {
    const QTextLine line = laid->lineAt(keep);
    if (line.y() + line.height() - top > height) break;
    ++keep;
  }
  if (keep == lines) return;
  const int bounded = block.blockFormat().intProperty(kBoundedBlockProperty);
  const CutText what = bounded > 0 ? static_cast<CutText>(bounded - 1) : CutText::kMessage;
  const Indent indent = what == CutText::kName     ? kNameIndent
                        : what == CutText::kNotice ? kBroadcastIndent
                                                   : kBodyIndent;
  const std::string whole = CopiedText(block.text());
  const int cut = block.position() + laid->lineAt(keep).textStart();
  ZLOG(qbase::kLogWarning, "message view: a text laid out taller than its bound (%.0f px) is cut",
       height);
  QTextCursor edit(shown_);
  edit.beginEditBlock();
  edit.setPosition(cut);
  edit.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
  edit.removeSelectedText();
  const QTextBlock next = shown_->findBlock(cut).next();
  if (!next.isValid() || !next.blockFormat().hasProperty(kCutMarkProperty)) {
    edit.insertBlock(QTextBlockFormat(), TextFormat(view));
    writeCutMark(edit, {whole, 0}, what, view, indent);
  }
  edit.endEditBlock();
}

void TranscriptWriter::leaveOutFrom(const QTextBlock& block, const TextStyle& view) {
  QTextCursor edit(shown_);
  edit.beginEditBlock();
  edit.setPosition(block.position());
  edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  const std::string whole = CopiedText(edit.selectedText());
  ZLOG(qbase::kLogWarning, "message view: what lies past %d px is left out", kMaxLaidOutHeight);
  edit.removeSelectedText();
  edit.setBlockFormat(QTextBlockFormat());
  writeCutMark(edit, {whole, 0}, CutText::kMessage, view, kBodyIndent);
  edit.endEditBlock();
}

void TranscriptWriter::appendCutMark(const HistoryRecord& record, CutText what,
                                     const TextStyle& view) {
  if (record.body_cut) {
    appendCutMark({std::string(), record.serial}, what, view, kBodyIndent);
  } else {
    appendCutMark({record.msg_body, 0}, what, view, kBodyIndent);
  }
}

std::string TranscriptWriter::wholeText(size_t index) const {
  if (index >= whole_texts_.size()) return std::string();
  const WholeText& whole = whole_texts_[index];
  if (whole.serial == 0) return whole.text;
  std::optional<HistoryRecord> stored = ChatHistory::current().bySerial(whole.serial);
  return stored ? std::move(stored->msg_body) : std::string();
}

void TranscriptWriter::forgetBefore(int position) {
  for (QTextBlock block = shown_->firstBlock(); block.isValid() && block.position() < position;
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QString href = it.fragment().charFormat().anchorHref();
      const qsizetype colon = href.indexOf(QLatin1Char(':'));
      if (colon < 0) continue;
      bool ok = false;
      const size_t index = href.mid(colon + 1).toULongLong(&ok);
      if (!ok) continue;
      const QStringView scheme = QStringView(href).left(colon);
      if (scheme == QLatin1String(kTranscriptWholeTextScheme) && index < whole_texts_.size()) {
        whole_texts_[index] = WholeText();
      } else if (scheme == QLatin1String(kTranscriptLocateScheme) && index < locations_.size()) {
        locations_[index] = {};
      }
    }
  }
}

void TranscriptWriter::reportAppended(const std::pair<int, int>& range) {
  if (!hooks_.appended || range.second <= range.first) return;
  QTextCursor cursor(doc());
  cursor.setPosition(range.first);
  cursor.setPosition(range.second, QTextCursor::KeepAnchor);
  hooks_.appended(cursor.selectedText(), range.first, range.second - range.first);
}

std::pair<int, int> TranscriptWriter::appendString(const QString& text, const TextStyle& style) {
  const QString prefix = QString::fromUtf8(message_tags::kBroadcastPrefix);
  const int start = position();
  if (text.size() > prefix.size() && text.startsWith(prefix)) {
    appendSessionBroadcast(text.mid(prefix.size()), style);
    return {start, position()};
  }
  insertText(text, TextFormat(style));
  return {start, position()};
}

bool TranscriptWriter::isOpenableUrl(const QString& url) {
  if (url.size() >= 4 && url.startsWith(QLatin1String("www"), Qt::CaseInsensitive)) return true;
  const QUrl parsed(url);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto");
}

void TranscriptWriter::appendLinkText(const QString& text, const QString& href,
                                      const TextStyle& style) {
  out().insertText(text, LinkFormat(style, href));
}

std::pair<int, int> TranscriptWriter::appendURLString(const QString& text, const TextStyle& style) {
  const int start = position();
  if (isOpenableUrl(text)) {
    appendLinkText(text, text, style);
  } else {
    ZLOG(qbase::kLogError, "message view: \"%s\" is no web address it opens; shown as text",
         text.toUtf8().constData());
    insertText(text, TextFormat(style));
  }
  setParagraphStyle(start, position(), kBodyIndent);
  return {start, position()};
}

void TranscriptWriter::appendTextString(const QString& text, const TextStyle& style) {
  QString rest = text;
  for (const std::string& found : MessageText::current().scanUrls(text.toStdString())) {
    const QString url = Utf8(found);
    if (url.isEmpty()) continue;
    const qsizetype at = rest.indexOf(url, 0, Qt::CaseInsensitive);
    if (at < 0) continue;
    if (at > 0) {
      const auto range = appendString(rest.left(at), style);
      setParagraphStyle(range.first, range.second, kBodyIndent);
      reportAppended(range);
    }
    reportAppended(appendURLString(url, style));
    rest = rest.mid(at + url.size());
  }
  if (!rest.isEmpty()) {
    const auto range = appendString(rest, style);
    setParagraphStyle(range.first, range.second, kBodyIndent);
    reportAppended(range);
  }
}

int TranscriptWriter::appendImageFile(const QString& name) {
  const QTextImageFormat format = imageFormat(name);
  out().insertImage(format);
  if (hooks_.picture_put) hooks_.picture_put(name, format);
  return position();
}

void TranscriptWriter::appendImage(const QString& text, int64_t serial, const QString& file) {
  const QString md5 = PictureSource::md5FromPrefix(text);
  QTextImageFormat format = imageFormat(file);
  format.setProperty(kPictureSerialProperty, QVariant::fromValue<qlonglong>(serial));
  format.setProperty(kPictureMd5Property, md5);
  out().insertImage(format);
  if (hooks_.picture_put) hooks_.picture_put(file, format);
  const int length = position();
  if (file != QLatin1String(message_tags::kPictureLoading)) return;
  if (above_active_) {
    // Its place in the shown document is known once the rows go in.
    above_pictures_.push_back({serial, md5, length - 1});
    return;
  }
  QTextCursor place(shown_);
  place.setPosition(length - 1);
  if (hooks_.placeholder) hooks_.placeholder(serial, md5, place);
}

std::vector<int> TranscriptWriter::picturePlaces(const QTextDocument* doc, int64_t serial,
                                                const QString& md5) {
  std::vector<int> places;
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (!format.isImageFormat() || !format.hasProperty(kPictureSerialProperty) ||
          format.property(kPictureSerialProperty).toLongLong() != serial ||
          format.property(kPictureMd5Property).toString() != md5)
        continue;
      // Equal pictures side by side are one fragment.
      for (int i = 0; i < fragment.length(); ++i) places.push_back(fragment.position() + i);
    }
  }
  return places;
}

QString TranscriptWriter::senderName(const std::string& from) {
  const QString id = Utf8(from);
  const QString name = SessionSources::current().showName(id);
  return name.isEmpty() ? id : name;
}

QString TranscriptWriter::emoticonIdOf(const QString& text) {
  for (const char* prefix : {"_vela_emoticon_sys_", "_vela_emoticon_lumo_", "_vela_emoticon_ipad_"}) {
    const qsizetype at = text.indexOf(QLatin1String(prefix));
    if (at >= 0) return text.mid(at, static_cast<qsizetype>(strlen(prefix)) + 5);
  }
  return QString();
}

bool TranscriptWriter::appendEmot(const QString& text) {
  const QString id = emoticonIdOf(text);
  if (id.isEmpty()) return false;
  const std::optional<EmoticonEntry> entry = EmoticonCatalog::current().find(id);
  if (!entry || entry->file.isEmpty()) return false;
  appendImageFile(entry->file);
  return true;
}

bool TranscriptWriter::appendNetResource(const HistoryRecord& record, const QString& text,
                                         const QString& begin, const QString& end,
                                         const TextStyle& style) {
  const QString url = NetResourceUrl(text, begin, end);
  if (url.isEmpty()) return false;
  appendNetResource(record, url, style);
  return true;
}

void TranscriptWriter::appendNetResource(const HistoryRecord& record, const QString& url,
                                         const TextStyle& style) {
  auto range = appendString(FormatText(LocalizedString("MESSAGE_NETSOURCE_TIP"),
                                       {ShowNameOf(record.msg_from_uid)}),
                            style);
  setParagraphStyle(range.first, range.second, kBodyIndent);
  reportAppended(appendURLString(url, style));
  range = appendString(LocalizedString("MESSAGE_RIGHT_TAG_TIP"), style);
  setParagraphStyle(range.first, range.second, kBodyIndent);
}

void TranscriptWriter::appendShakeScreen(const HistoryRecord& record, const TextStyle& style) {
  const auto range = appendString(
      FormatText(LocalizedString("MESSAGE_SEND_SHAKE_TIP"), {ShowNameOf(record.msg_from_uid)}),
      style);
  setParagraphStyle(range.first, range.second, kBodyIndent);
}

void TranscriptWriter::appendTipMsgLog(const QString& text, const TextStyle& tip,
                                       const TextStyle& style) {
  const int start = position();
  appendImageFile(QStringLiteral("SessionInfoTip.png"));
  QTextCharFormat format = TextFormat(style);
  out().insertText(QStringLiteral(" "), format);
  format.setFont(tip.font);
  format.setForeground(tip.color);
  insertText(text, format);
  setParagraphStyle(start, position(), kNameIndent);
  breakBlock(TextFormat(style));
  markRowStart(start);
}

void TranscriptWriter::appendTeamNoticeMsg(const HistoryRecord& record, const TextStyle& style) {
  QFont font(QStringLiteral("Lucida Grande"));
  font.setPointSizeF(14.0);
  bool cut = false;
  const int tip_picture = BundledPictureSize(QStringLiteral("SessionInfoTip.png")).height();
  const QString body = ShownText(doc(), record.msg_body, font, tip_picture, kNameIndent, &cut);
  cut = cut || record.body_cut;
  const int start = position();
  appendTipMsgLog(body, {font, MacOSUtil::getDefaultTextColorBySelfInEditor()}, style);
  markBounded(start, CutText::kNotice);
  reportAppended({start + 2, start + 2 + static_cast<int>(body.size())});
  if (cut) {
    appendCutMark(record, CutText::kNotice, style);
    breakBlock(TextFormat(style));
  }
}

void TranscriptWriter::appendFileTransLog(const MsgLogTransFile& entry, const TextStyle& style) {
  if (entry.filename.contains(QString::fromUtf8(message_tags::kRefusedOfflineFile))) return;
  const TextStyle own = Recoloured(style, MacOSUtil::getDefaultTextColorBySelfInEditor());
  int start = position();
  insertText(LocalizedString(entry.isSender ? "MSGLOG_SEND_SUCCESS" : "MSGLOG_RECEIVE_SUCEESS"),
             TextFormat(own));
  setParagraphStyle(start, position(), kNameIndent);
  insertText(QStringLiteral("  "), TextFormat(own));
  const QTime time = VELAUtil::toDateTime(qbase::Time::FromInternalValue(entry.transTime)).time();
  const TextStyle friends = Recoloured(style, MacOSUtil::getDefaultTextColorByFriendInEditor());
  insertText(time.toString(QStringLiteral("HH:mm:ss")), TextFormat(friends));
  breakBlock(TextFormat(friends));

  // The file's icon, drawn at the screen's ratio.
  start = position();
  const QString icon_name = QStringLiteral("zemicon:%1").arg(locations_.size());
  const QIcon icon = Workspace::current().iconForFile(entry.filepath, entry.isFolder);
  shown_->addResource(QTextDocument::ImageResource, QUrl(icon_name),
                      icon.pixmap(QSize(32, 32), hooks_.ratio ? hooks_.ratio() : 1.0));
  QTextImageFormat icon_format;
  icon_format.setName(icon_name);
  icon_format.setWidth(32);
  icon_format.setHeight(32);
  icon_format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  icon_format.setProperty(kComposedImageNameProperty, entry.filepath);
  out().insertImage(icon_format);
  setParagraphStyle(start, position(), kBodyIndent);

  // The name as far as one body may show, between the icon and the size
  // with the folder link.
  QString name = entry.filename;
  const QString size = FormatText(LocalizedString("MSGLOG_FILESIZE"), {entry.fileSizeForShow()});
  QTextImageFormat explore = imageFormat(QStringLiteral("MsgLogExplore.png"));
  const std::shared_ptr<LineHeights> heights = LineHeights::forFont(style.font);
  bool cut = false;
  for (const bool exact : {false, true}) {
    ShownBudget budget(doc(), exact);
    name = entry.filename;
    // The two pictures, each with a line, and the size with the two spaces
    // before the link.
    const qreal line = EmptyLineOf(*heights, kBodyIndent);
    QString after = size + QStringLiteral("  ");
    budget.takeHeight(icon_format.height() + explore.height() + 2 * line);
    budget.takeLines(&after, *heights, style.font, kBodyIndent);
    cut = budget.take(&name, *heights, style.font, kBodyIndent);
    if (!budget.over) break;
  }
  const QTextCharFormat black = TextFormat(Recoloured(style, Qt::black));
  start = position();
  insertText(name, black);
  markBounded(start, CutText::kFileName);
  reportAppended({start, position()});
  insertText(size, black);

  // The folder link.
  insertText(QStringLiteral("  "), black);
  explore.setAnchor(true);
  explore.setAnchorHref(QString::fromLatin1(kTranscriptLocateScheme) + QLatin1Char(':') +
                        QString::number(locations_.size()));
  explore.setToolTip(PlainToolTip(entry.filepath));
  out().insertImage(explore);
  locations_.emplace_back(entry.filepath, entry.isFolder);
  breakBlock(black);
  if (cut) {
    appendCutMark({entry.filename.toStdString(), 0}, CutText::kFileName, style, kBodyIndent);
    breakBlock(black);
  }
}

void TranscriptWriter::appendSessionBroadcast(const QString& text, const TextStyle& style) {
  const int start = position();
  appendImageFile(QStringLiteral("notice_broadcast.png"));
  setParagraphStyle(start, position(), kNameIndent);
  out().insertText(QStringLiteral(" "), TextFormat(style));
  insertText(text, TextFormat(style));
}

void TranscriptWriter::appendTitleAndLine(const QString& title) {
  const QTextCharFormat format =
      TextFormat({TitleFont(), MacOSUtil::getDefaultTextColorBySelfInEditor()});
  const int start = position();
  insertText(title, format);
  QTextBlockFormat centred = out().blockFormat();
  centred.setAlignment(Qt::AlignHCenter);
  QTextCursor(doc()->findBlock(start)).setBlockFormat(centred);
  breakBlock(format);
  appendImageFile(QStringLiteral("MsgLogTimeLine.png"));
  breakBlock(format);
}

void TranscriptWriter::appendTimeLineForMsgLog(int64_t time) {
  const QDate date = VELAUtil::toDateTime(qbase::Time::FromInternalValue(time)).date();
  appendTitleAndLine(FormatText(LocalizedString("MSGLOG_TIME_TITLE"),
                                {VELAUtil::getDayString(date.year(), date.month(), date.day())}));
}

void TranscriptWriter::appendBroadcastMessage(const QString& title, const QString& content) {
  // One edit: the view lays the notice out once it is complete, not its
  // content again as the break after it goes in.
  QTextCursor edit(doc());
  edit.beginEditBlock();
  appendBroadcastPieces(title, content);
  edit.endEditBlock();
}

void TranscriptWriter::appendBroadcastPieces(const QString& title, const QString& content) {
  // The notice is one row: title and content share one body's budget.
  const TextStyle style{MacOSUtil::getDefaultTextFontInEditor(), Qt::black};
  const QTextCharFormat format = TextFormat(style);
  // A notice is not bounded in characters as a message is (the input does
  // not bound it): as much of each of its title and content as the link
  // carries, as far as the height goes.
  const std::shared_ptr<LineHeights> title_heights = LineHeights::forFont(TitleFont());
  const std::shared_ptr<LineHeights> heights = LineHeights::forFont(style.font);
  const QString whole_title = HeadOf(title, kMaxShownNoticeCharacters);
  const QString whole_content = HeadOf(content, kMaxShownNoticeCharacters);
  QString shown_title, shown;
  bool title_cut = false, cut = false;
  for (const bool exact : {false, true}) {
    ShownBudget budget(doc(), exact);
    // The line's picture with its line, the content's last line.
    budget.takeHeight(EmptyLineOf(*title_heights, kBroadcastIndent) +
                      BundledPictureSize(QStringLiteral("MsgLogTimeLine.png")).height() +
                      EmptyLineOf(*heights, kBroadcastIndent));
    shown_title = whole_title;
    title_cut = budget.takeLines(&shown_title, *title_heights, TitleFont(), kBroadcastIndent) ||
                title.size() > whole_title.size();
    shown = title_cut ? QString() : whole_content;
    cut = title_cut || budget.takeLines(&shown, *heights, style.font, kBroadcastIndent) ||
          content.size() > whole_content.size();
    if (!budget.over) break;
  }
  markBounded(position(), CutText::kNotice);
  appendTitleAndLine(shown_title);
  // The notice's style is set on its first character, so it holds for its
  // first paragraph; what follows the first line break is a paragraph of
  // the default style.
  const qsizetype first_break =
      std::find_if(shown.cbegin(), shown.cend(), EndsParagraph) - shown.cbegin();
  const int start = position();
  insertText(shown.left(first_break), format);
  setParagraphStyle(start, start + 1, kBroadcastIndent);
  markBounded(start, CutText::kNotice);
  if (first_break < shown.size()) {
    const bool crlf = shown.at(first_break) == QLatin1Char('\r') &&
                      first_break + 1 < shown.size() &&
                      shown.at(first_break + 1) == QLatin1Char('\n');
    const qsizetype rest = first_break + (crlf ? 2 : 1);
    QTextBlockFormat plain;
    plain.setAlignment(Qt::AlignLeft);
    out().insertBlock(plain, format);
    markBounded(position(), CutText::kNotice);
    insertText(shown.mid(rest), format);
  }
  if (cut) {
    breakBlock(format);
    const QString whole = title + QLatin1Char('\n') + content;
    appendCutMark({whole.toStdString(), 0}, CutText::kNotice, style, kBroadcastIndent);
  }
}

// ---- Restarting and rows above ----

void TranscriptWriter::restart() {
  above_active_ = false;
  end_ = QTextCursor(shown_);
  above_ = QTextCursor();
  locations_.clear();
  whole_texts_.clear();
}

void TranscriptWriter::beginAbove() {
  if (above_active_ || shown_->isEmpty()) return;  // appending is the same when empty
  // The rows are rendered into a document of their own and go in above in
  // one edit: the shown document is laid out again once, not per piece.
  above_doc_ = std::make_unique<QTextDocument>();
  above_ = QTextCursor(above_doc_.get());
  above_pictures_.clear();
  above_active_ = true;
}

void TranscriptWriter::endAbove() {
  if (!above_active_) return;
  above_active_ = false;
  above_ = QTextCursor();
  const int staged = above_doc_->characterCount() - 1;
  if (staged > 0) {
    // The rows go in as a frame of their own above what is shown. Qt lays
    // out what follows a change again; frames below it are only moved as
    // wholes, so putting rows above costs those rows, not every block
    // shown. One edit: the view lays the document out once.
    const QTextBlockFormat first_format = shown_->firstBlock().blockFormat();
    QTextCursor top(shown_);
    top.beginEditBlock();
    top.setPosition(0);
    QTextFrameFormat frame_format;
    frame_format.setBorder(0);
    frame_format.setMargin(0);
    frame_format.setPadding(0);
    QTextFrame* frame = top.insertFrame(frame_format);
    const int offset = frame->firstPosition();
    QTextCursor all(above_doc_.get());
    all.setPosition(0);
    // The staged rows end with a break; the frame ends their last block.
    all.setPosition(staged - 1, QTextCursor::KeepAnchor);
    top.insertFragment(all.selection());
    // The staged rows' styles, block by block.
    QTextBlock to = shown_->findBlock(offset);
    for (QTextBlock from = above_doc_->firstBlock(); from.isValid() && to.isValid();
         from = from.next(), to = to.next()) {
      if (to.position() > frame->lastPosition()) break;
      QTextCursor(to).setBlockFormat(from.blockFormat());
    }
    // The block that was shown first keeps its style (an empty one before
    // an earlier frame included).
    QTextCursor(shown_->findBlock(frame->lastPosition() + 1)).setBlockFormat(first_format);
    // Qt keeps an empty block before a frame: it takes no room.
    QTextBlockFormat opener;
    opener.setLineHeight(0, QTextBlockFormat::FixedHeight);
    QTextCursor(shown_->firstBlock()).setBlockFormat(opener);
    for (const StagedPicture& staged_picture : above_pictures_) {
      QTextCursor place(shown_);
      place.setPosition(offset + staged_picture.position);
      if (hooks_.placeholder) hooks_.placeholder(staged_picture.serial, staged_picture.md5, place);
    }
    top.endEditBlock();
  }
  above_pictures_.clear();
  above_doc_.reset();
}

bool TranscriptWriter::isLineBreak(char32_t c) { return LineHeights::endsLine(c); }
