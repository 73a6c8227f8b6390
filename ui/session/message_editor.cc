#include "ui/session/message_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextFrame>

#include <algorithm>
#include <optional>
#include <string>

#include "base/util/log.h"
#include "ui/bridge/message_text.h"
#include "ui/bridge/session_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/models/message_tags.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/workspace.h"
#include "ui/session/composed_reader.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/session/message_font.h"
#include "ui/session/msg_log_trans_file.h"
#include "ui/session/picture_decoder.h"
#include "ui/session/picture_digests.h"
#include "ui/session/picture_headers.h"
#include "ui/bridge/session_sources.h"
#include "ui/session/picture_placeholders.h"
#include "ui/session/picture_source.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr char kImageScheme[] = "zemimg";
constexpr char kLocateScheme[] = "zem-locate";
constexpr char kWholeTextScheme[] = "zem-whole";
// The longest markup of an emoticon or picture shown as one; longer is
// text.
constexpr qsizetype kMaxPictureMarkup = 512;
// The largest a picture file is drawn, in points.
constexpr int kMaxPictureSide = 320;

// The name of a bundled image without its extension ("TransMisc.gif" ->
// "TransMisc"); empty for a path.
QString BundledBase(const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) return QString();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

bool IsBundled(const QString& name) {
  const QString base = BundledBase(name);
  return !base.isEmpty() && HasAppImage(base);
}

QSize BundledSize(const QString& name) {
  const QString base = BundledBase(name);
  if (MessageEditor::isEmoticonFileName(name)) return QSize(24, 24);
  if (base.startsWith(QLatin1String("TransMisc"))) return QSize(32, 32);
  if (base == QLatin1String("MsgLogTimeLine")) return QSize(400, 4);
  return QSize(16, 16);
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

// The author's name as the header shows it.
QString NameOf(const std::string& msg_from) {
  const QString from = Utf8(msg_from);
  const QString name = SessionSources::current().showName(from);
  return name.isEmpty() ? from : name;
}

QString ShowNameOfUid(const std::string& uid) {
  const QString id = Utf8(uid);
  const QString name = SessionSources::current().showName(id);
  return name.isEmpty() ? id : name;
}

// The first |limit| bytes of |text| or fewer, ending on a whole UTF-8
// character.
std::string Utf8Head(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// How much of a body the view still shows.
struct ShownBudget {
  qsizetype characters = MessageEditor::kMaxShownCharacters;
  int lines = MessageEditor::kMaxShownLines;
  int pieces = MessageEditor::kMaxShownPieces;
  int pictures = MessageEditor::kMaxEmoticonsAndPictures;

  // |text| as far as the characters and line breaks left allow, taken from
  // the budget; true when it was cut.
  bool take(QString* text) {
    qsizetype keep = std::min(text->size(), characters);
    int breaks = 0;
    for (qsizetype i = 0; i < keep; ++i) {
      const QChar c = text->at(i);
      if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
      if (breaks == lines) {  // one break too many: cut before it
        keep = i;
        break;
      }
      ++breaks;
      // "\r\n" is one break.
      if (c == QLatin1Char('\r') && i + 1 < text->size() && text->at(i + 1) == QLatin1Char('\n'))
        ++i;
    }
    const bool cut = keep < text->size();
    if (cut) {
      if (keep > 0 && text->at(keep - 1).isHighSurrogate()) --keep;
      text->truncate(keep);
    }
    characters -= text->size();
    lines -= breaks;
    return cut;
  }
};

// |text| (UTF-8) as the view shows it: its head, as far as one body may
// go; |cut| tells whether anything was left out.
QString ShownText(const std::string& text, bool* cut) {
  QString shown = Utf8(Utf8Head(text, MessageEditor::kMaxShownBodyBytes));
  ShownBudget budget;
  *cut = budget.take(&shown) || text.size() > MessageEditor::kMaxShownBodyBytes;
  return shown;
}

}  // namespace

namespace {

// Draws the document's pictures in place of Qt's own image handler, which
// reads each picture's image as soon as its line is laid out: every
// picture put in carries its size in its format, so laying out a message
// of a hundred pictures reads none of them, and only a picture that is
// painted asks the document (and so loadResource) for its image.
class PictureObjectHandler : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) override {
    const QTextImageFormat image = format.toImageFormat();
    if (image.hasProperty(QTextFormat::ImageWidth) && image.hasProperty(QTextFormat::ImageHeight))
      return QSizeF(image.width(), image.height());
    const QPixmap pixmap = PixmapOf(doc, image);  // a picture that came without its size
    return pixmap.isNull() ? QSizeF() : pixmap.deviceIndependentSize();
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int,
                  const QTextFormat& format) override {
    const QPixmap pixmap = PixmapOf(doc, format.toImageFormat());
    if (!pixmap.isNull()) painter->drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
  }

 private:
  static QPixmap PixmapOf(QTextDocument* doc, const QTextImageFormat& format) {
    const QVariant data = doc->resource(QTextDocument::ImageResource, QUrl(format.name()));
    if (data.userType() == QMetaType::QPixmap) return data.value<QPixmap>();
    if (data.userType() == QMetaType::QImage) return QPixmap::fromImage(data.value<QImage>());
    return QPixmap();
  }
};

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

// Whether an "[emts]" text names an emoticon of the catalogue.
bool IsEmoticon(const QString& text) {
  const QString id = MessageEditor::GetEmotID(text);
  if (id.isEmpty()) return false;
  const std::optional<EmoticonEntry> entry = EmoticonCatalog::current().find(id);
  return entry && !entry->file.isEmpty();
}

// The picture a paste or a drop carries: data of a chat picture's type,
// decoded by that format's reader alone, or an image this program itself
// put there (held decoded already). What another program offers only in
// other formats (an SVG, an XPM) is not decoded: null.
QImage PictureOf(const QMimeData* data) {
  for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/bmp"}) {
    if (!data->hasFormat(QLatin1String(type))) continue;
    QImage image = picture_headers::decodePicture(data->data(QLatin1String(type)));
    if (!image.isNull()) return image;
  }
  // Another program's image comes in its own types; Qt's own image type
  // stands alone only for an image of this program's.
  const QStringList formats = data->formats();
  if (std::any_of(formats.begin(), formats.end(),
                  [](const QString& f) { return f.startsWith(QLatin1String("image/")); }))
    return QImage();
  return qvariant_cast<QImage>(data->imageData());
}

// Tells the conversation a picture still arriving was given up (result 2).
void PostPictureGivenUp(int64_t serial, const QString& md5) {
  QVariantMap info;
  info.insert(zem_notify::message_serial_id, QVariant::fromValue<qlonglong>(serial));
  info.insert(zem_notify::dfs_file_md5, md5);
  info.insert(zem_notify::image_trans_result, 2);
  info.insert(zem_notify::image_is_send, false);
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_update_msg_param), nullptr, info);
}

}  // namespace

MessageEditor::MessageEditor(Role role, QWidget* parent)
    : QTextBrowser(parent),
      role_(role),
      default_font_(MacOSUtil::getDefaultTextFontInEditor()),
      default_color_(MacOSUtil::getDefaultTextColorBySelfInEditor()),
      end_(document()),
      placeholders_({[this](QTextCursor& place, const QString& file) { replaceImageAt(place, file); },
                     [](int64_t serial, const QString& md5) { PostPictureGivenUp(serial, md5); },
                     [this](bool awaited) { emit picturesAwaitedChanged(awaited); }}),
      decoder_([this](const QUrl& name, const QImage& image) { pictureDecoded(name, image); }) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setAcceptDrops(true);
  document()->documentLayout()->registerHandler(QTextFormat::ImageObject,
                                                new PictureObjectHandler(this));
  if (role_ == Role::kTranscript) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  } else {
    setReadOnly(false);
    setTabChangesFocus(true);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    connect(this, &QTextEdit::textChanged, this, &MessageEditor::changed);
  }
  connect(this, &QTextBrowser::anchorClicked, this, &MessageEditor::clickedOnLink);
  NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(zem_notify::vela_notification_receive_image_completed), nullptr,
      [this](const Notification& n) {
        onReceiveImageCompleted(n.user_info.value(zem_notify::message_serial_id).toLongLong(),
                                n.user_info.value(zem_notify::dfs_file_md5).toString(),
                                n.user_info.value(zem_notify::image_trans_file_path).toString(),
                                n.user_info.value(zem_notify::image_trans_result).toInt());
      },
      this);
}

MessageEditor::~MessageEditor() = default;

void MessageEditor::setTypingFontAndColor(const QFont& font, const QColor& color) {
  default_font_ = font;
  default_color_ = color;
  QTextCharFormat format;
  format.setFont(font);
  format.setForeground(color);
  setCurrentCharFormat(format);
}

void MessageEditor::changeFont(const QFont& font) {
  if (input_font_) {
    input_font_->changeTextFont(font);
    return;
  }
  if (isReadOnly()) return;
  QTextCharFormat format;
  format.setFont(font);
  mergeCurrentCharFormat(format);
}

void MessageEditor::changeColor(const QColor& color) {
  if (!color.isValid()) return;
  if (input_font_) {
    input_font_->changeTextColor(color);
    return;
  }
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_change_color_from_editor), nullptr,
      {{QString::fromLatin1(zem_notify::new_color_for_change_color), color}});
  if (isReadOnly()) return;
  QTextCharFormat format;
  format.setForeground(color);
  mergeCurrentCharFormat(format);
}

// ---- Where rendering writes ----

QTextCursor& MessageEditor::out() {
  if (inserting_above_) return above_;
  end_.movePosition(QTextCursor::End);
  return end_;
}

int MessageEditor::position() { return out().position(); }

QTextCharFormat MessageEditor::textFormat() const {
  QTextCharFormat format;
  format.setFont(default_font_);
  format.setForeground(default_color_);
  format.setAnchor(false);
  format.setAnchorHref(QString());
  return format;
}

void MessageEditor::insertText(const QString& text, const QTextCharFormat& format) {
  QTextCursor& cursor = out();
  qsizetype run = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const QChar c = end ? QChar() : text.at(i);
    if (!end && c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    if (i > run) cursor.insertText(text.mid(run, i - run), format);
    if (end) break;
    // "\r\n", "\r" and "\n" are one break each.
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
    QTextBlockFormat block = cursor.blockFormat();
    block.setAlignment(Qt::AlignLeft);
    cursor.insertBlock(block, format);
    run = i + 1;
  }
}

QTextDocument* MessageEditor::doc() const {
  return inserting_above_ ? above_doc_.get() : document();
}

void MessageEditor::setParagraphStyle(int start, int end, Indent indent) {
  QTextDocument* doc = this->doc();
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

QTextImageFormat MessageEditor::imageFormat(const QString& name) const {
  QTextImageFormat format;
  format.setProperty(kImageFileNameProperty, name);
  if (IsBundled(name)) {
    const QSize size = BundledSize(name);
    format.setName(QString::fromLatin1(kImageScheme) + QLatin1Char(':') + name);
    format.setWidth(size.width());
    format.setHeight(size.height());
    format.setProperty(kImagePathProperty, name);
    if (isEmoticonFileName(name)) format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return format;
  }
  const QString path = QFileInfo(name).absoluteFilePath();
  format.setProperty(kImagePathProperty, path);
  // Laid out as shown: a photo its camera tagged as turned is turned.
  QSize size = picture_headers::read(path).shown();
  if (!size.isValid()) {
    // Unreadable: drawn as the failed picture, still carrying its path.
    const QSize failed = BundledSize(QString::fromLatin1(message_tags::kPictureFailed));
    format.setName(QString::fromLatin1(kImageScheme) + QLatin1Char(':') +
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

void MessageEditor::insertImageAt(QTextCursor& cursor, const QString& name) {
  const QTextImageFormat format = imageFormat(name);
  cursor.insertImage(format);
  // A picture put into the input is hashed now, on a thread of its own,
  // so the send has its MD5 ready.
  if (digests_ && role_ == Role::kInput && !IsBundled(name) && !isEmoticonFileName(name)) {
    digests_->start(format.property(kImagePathProperty).toString());
  }
}

QVariant MessageEditor::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
  const qreal ratio = devicePixelRatioF();
  if (name.scheme() == QLatin1String(kImageScheme)) {
    const QString image = name.path();
    return AppPixmap(BundledBase(image), BundledSize(image), ratio);
  }
  if (name.isLocalFile()) {
    const QString path = name.toLocalFile();
    const PictureHeader header = picture_headers::read(path);
    const QSize size = header.stored;
    if (!size.isValid()) return QVariant();
    // Drawn at most kMaxPictureSide wide or high, sharp at the screen's
    // ratio: a larger picture is decoded at that size (JPEG decodes it
    // scaled, far faster than whole). The reader scales the picture as
    // stored and then turns it as its tag says: the sizes here are as
    // stored, the box is as shown.
    QSize shown = size;
    bool scaled = false;
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
      shown.scale(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
      scaled = true;
    }
    const QSize target = scaled ? shown * ratio : size;
    decoder_.decode(path, name, scaled ? target : QSize(), ratio);
    QPixmap box(header.shown() == size ? target : target.transposed());
    if (scaled) box.setDevicePixelRatio(ratio);
    box.fill(QColor(0xee, 0xee, 0xee));
    return box;
  }
  return QVariant();  // nothing is fetched from the network
}

void MessageEditor::pictureDecoded(const QUrl& name, const QImage& image) {
  if (image.isNull()) {
    ZLOG(qbase::kLogNormal, "message view: picture %s could not be decoded",
         name.toLocalFile().toStdString().c_str());
    const QString failed = QString::fromLatin1(message_tags::kPictureFailed);
    document()->addResource(QTextDocument::ImageResource, name,
                            AppPixmap(BundledBase(failed), BundledSize(failed), devicePixelRatioF()));
  } else {
    document()->addResource(QTextDocument::ImageResource, name, QPixmap::fromImage(image));
  }
  viewport()->update();
}

// ---- Rendering ----

void MessageEditor::appendMsgLog(const HistoryRecord& record) {
  // One edit per row: the view lays the row out once when it is complete,
  // not again after each piece (a line of 100 pictures was laid out 100
  // times, each time longer).
  QTextCursor edit(doc());
  edit.beginEditBlock();
  if (record.msg_subtype == kHistorySubtypeTeamNotice) {
    appendTeamNoticeMsg(record);
  } else if (record.msg_subtype == kHistorySubtypeFile) {
    appendFileTransLog(MsgLogTransFile(record));
  } else {
    appendMsgHeader(record);
    appendMsgBody(record);
  }
  edit.endEditBlock();
  if (!inserting_above_) scrollToEnd();
}

void MessageEditor::appendMsgHeader(const HistoryRecord& record) {
  const QString uid = Utf8(record.msg_from_uid);
  const bool self = !uid.isEmpty() && uid == VELAUtil::getCurrentUserId();
  const QString name = NameOf(record.msg_from);
  const qbase::Time time = qbase::Time::FromInternalValue(record.msg_time);
  const QString when = for_msglog_ ? VELAUtil::toDateTime(time).toString(QStringLiteral("HH:mm:ss"))
                                   : VELAUtil::getMsgTimeFullString(time, false);
  const QColor fallback = self ? MacOSUtil::getDefaultTextColorBySelfInEditor()
                               : MacOSUtil::getDefaultTextColorByFriendInEditor();
  const QColor saved = default_color_;
  default_color_ = font_delegate_ ? font_delegate_->getHeadNickNameColor(uid) : fallback;
  int start = position();
  insertText(name, textFormat());
  setParagraphStyle(start, position(), kNameIndent);
  default_color_ = font_delegate_ ? font_delegate_->getHeadTimeColor(uid) : fallback;
  insertText(QStringLiteral("  "), textFormat());
  start = position();
  insertText(when, textFormat());
  setParagraphStyle(start, position(), kBodyIndent);
  insertText(QStringLiteral("\r\n"), textFormat());
  default_color_ = saved;
}

void MessageEditor::appendMsgBody(const HistoryRecord& record) {
  const QFont saved_font = default_font_;
  const QColor saved_color = default_color_;
  const QString font = Utf8(record.msg_font);
  default_color_ = font_delegate_ ? font_delegate_->getBodyColor(font) : QColor(Qt::black);
  default_font_ =
      font_delegate_ ? font_delegate_->getBodyFont(font) : MacOSUtil::getDefaultTextFontInEditor();
  appendMsgBodyWithMsglog(record);
  insertText(QStringLiteral("\r\n"), textFormat());
  default_font_ = saved_font;
  default_color_ = saved_color;
}

void MessageEditor::appendMsgBodyWithMsglog(const HistoryRecord& record) {
  // Only the head of a long body is read, and of that only as much as one
  // body may show (see the header): a row of megabytes costs what a long
  // message does.
  const bool too_long = record.msg_body.size() > kMaxShownBodyBytes;
  const std::optional<std::vector<MessageSegment>> segments =
      MessageText::current().parse(too_long ? Utf8Head(record.msg_body, kMaxShownBodyBytes)
                                            : record.msg_body);
  if (!segments) return;
  struct Piece {
    int type;
    QString text;
  };
  std::vector<Piece> pieces;
  bool cut = too_long;
  ShownBudget budget;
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
    // text between their tags is shown as the text it is.
    bool picture = false;
    if (piece.type == kMsgSegmentSysEmoticon) {
      picture = piece.text.size() <= kMaxPictureMarkup && IsEmoticon(piece.text);
    } else if (piece.type == kMsgSegmentCustomEmoticon ||
               piece.type == kMsgSegmentPicture) {
      picture = piece.text.size() <= kMaxPictureMarkup &&
                PictureTextOf(piece.type, piece.text).has_value();
    }
    if (picture) {
      if (budget.pictures-- == 0) {
        cut = true;
        break;
      }
    } else {
      if (piece.type == kMsgSegmentSysEmoticon ||
          piece.type == kMsgSegmentCustomEmoticon ||
          piece.type == kMsgSegmentPicture)
        piece.type = kMsgSegmentText;
      if (budget.take(&piece.text)) {
        cut = true;
        // A piece of markup cut short is shown as text.
        piece.type = kMsgSegmentText;
        if (!piece.text.isEmpty()) pieces.push_back(std::move(piece));
        break;
      }
    }
    pieces.push_back(std::move(piece));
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
          appendTextString(text);
        }
        break;
      case kMsgSegmentCustomEmoticon:
      case kMsgSegmentPicture:
        if (std::optional<QString> picture = PictureTextOf(piece.type, text)) {
          appendImage(*picture, record.serial, files.value(next_file++));
          picture_paragraph();
        } else {
          appendTextString(text);
        }
        break;
      case kMsgSegmentImage:
      case kMsgSegmentWmp:
      case kMsgSegmentReal:
      case kMsgSegmentFlash: {
        static const char* const kTags[][2] = {
            {"[img]", "[/img]"}, {"[wmp]", "[/wmp]"}, {"[real]", "[/real]"}, {"[flash]", "[/flash]"}};
        const auto& tags = kTags[piece.type - kMsgSegmentImage];
        if (!appendNetResource(record, text, QLatin1String(tags[0]), QLatin1String(tags[1])))
          appendTextString(text);
        break;
      }
      default:
        if (text == QLatin1String(message_tags::kShake)) {
          appendShakeScreen(record);
        } else {
          appendTextString(text);
        }
        break;
    }
  }
  if (cut) {
    insertText(QStringLiteral("\r\n"), textFormat());
    appendCutMark(record.msg_body);
  }
}

void MessageEditor::appendCutMark(const std::string& whole) {
  const int start = position();
  QTextCharFormat format = textFormat();
  format.setForeground(QColor(0x80, 0x80, 0x80));
  format.setFontItalic(true);
  out().insertText(LocalizedString("MESSAGE_CUT_TIP") + QLatin1Char(' '), format);
  appendLinkText(LocalizedString("MESSAGE_COPY_WHOLE"),
                 QString::fromLatin1(kWholeTextScheme) + QLatin1Char(':') +
                     QString::number(whole_texts_.size()));
  setParagraphStyle(start, position(), kBodyIndent);
  whole_texts_.push_back(whole);
}

void MessageEditor::reportAppended(const std::pair<int, int>& range) {
  if (!delegate_ || range.second <= range.first) return;
  QTextCursor cursor(doc());
  cursor.setPosition(range.first);
  cursor.setPosition(range.second, QTextCursor::KeepAnchor);
  delegate_->appendedText(this, cursor.selectedText(), range.first, range.second - range.first);
}

std::pair<int, int> MessageEditor::appendString(const QString& text) {
  const QString prefix = QString::fromUtf8(message_tags::kBroadcastPrefix);
  const int start = position();
  if (text.size() > prefix.size() && text.startsWith(prefix)) {
    appendSessionBroadcast(text.mid(prefix.size()));
    return {start, position()};
  }
  insertText(text, textFormat());
  return {start, position()};
}

bool MessageEditor::isOpenableUrl(const QString& url) {
  if (url.size() >= 4 && url.startsWith(QLatin1String("www"), Qt::CaseInsensitive)) return true;
  const QUrl parsed(url);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto");
}

void MessageEditor::appendLinkText(const QString& text, const QString& href) {
  QTextCharFormat format = textFormat();
  format.setAnchor(true);
  format.setAnchorHref(href);
  format.setForeground(QColor(0, 0, 238));
  format.setFontUnderline(true);
  out().insertText(text, format);
}

std::pair<int, int> MessageEditor::appendURLString(const QString& text) {
  const int start = position();
  if (isOpenableUrl(text)) {
    appendLinkText(text, text);
  } else {
    ZLOG(qbase::kLogError, "message view: \"%s\" is no web address it opens; shown as text",
         text.toUtf8().constData());
    insertText(text, textFormat());
  }
  setParagraphStyle(start, position(), kBodyIndent);
  return {start, position()};
}

void MessageEditor::appendTextString(const QString& text) {
  QString rest = text;
  for (const std::string& found : MessageText::current().scanUrls(text.toStdString())) {
    const QString url = Utf8(found);
    if (url.isEmpty()) continue;
    const qsizetype at = rest.indexOf(url, 0, Qt::CaseInsensitive);
    if (at < 0) continue;
    if (at > 0) {
      const auto range = appendString(rest.left(at));
      setParagraphStyle(range.first, range.second, kBodyIndent);
      reportAppended(range);
    }
    reportAppended(appendURLString(url));
    rest = rest.mid(at + url.size());
  }
  if (!rest.isEmpty()) {
    const auto range = appendString(rest);
    setParagraphStyle(range.first, range.second, kBodyIndent);
    reportAppended(range);
  }
}

int MessageEditor::appendImageFile(const QString& name) {
  insertImageAt(out(), name);
  return position();
}

void MessageEditor::appendImage(const QString& text, int64_t serial, const QString& file) {
  const QString md5 = PictureSource::md5FromPrefix(text);
  const int length = appendImageFile(file);
  if (file != QLatin1String(message_tags::kPictureLoading)) return;
  if (inserting_above_) {
    // Its place in the main document is known once the rows go in.
    above_pictures_.push_back({serial, md5, length - 1});
    return;
  }
  QTextCursor place(document());
  place.setPosition(length - 1);
  placeholders_.add(serial, md5, place);
}

QString MessageEditor::GetEmotID(const QString& text) {
  for (const char* prefix : {"_vela_emoticon_sys_", "_vela_emoticon_lumo_", "_vela_emoticon_ipad_"}) {
    const qsizetype at = text.indexOf(QLatin1String(prefix));
    if (at >= 0) return text.mid(at, static_cast<qsizetype>(strlen(prefix)) + 5);
  }
  return QString();
}

bool MessageEditor::appendEmot(const QString& text) {
  const QString id = GetEmotID(text);
  if (id.isEmpty()) return false;
  const std::optional<EmoticonEntry> entry = EmoticonCatalog::current().find(id);
  if (!entry || entry->file.isEmpty()) return false;
  appendImageFile(entry->file);
  return true;
}

bool MessageEditor::appendNetResource(const HistoryRecord& record, const QString& text,
                                      const QString& begin, const QString& end) {
  QString url;
  const qsizetype width = text.indexOf(QLatin1String("?w="));
  if (width >= 0) {
    url = text.mid(begin.size(), std::max<qsizetype>(0, width - begin.size())).trimmed();
  } else {
    url = text.mid(begin.size(), std::max<qsizetype>(0, text.size() - begin.size() - end.size()))
              .trimmed();
  }
  if (url.isEmpty()) return false;
  appendNetResource(record, url);
  return true;
}

void MessageEditor::appendNetResource(const HistoryRecord& record, const QString& url) {
  auto range = appendString(FormatText(LocalizedString("MESSAGE_NETSOURCE_TIP"),
                                       {ShowNameOfUid(record.msg_from_uid)}));
  setParagraphStyle(range.first, range.second, kBodyIndent);
  reportAppended(appendURLString(url));
  range = appendString(LocalizedString("MESSAGE_RIGHT_TAG_TIP"));
  setParagraphStyle(range.first, range.second, kBodyIndent);
}

void MessageEditor::appendShakeScreen(const HistoryRecord& record) {
  const auto range = appendString(
      FormatText(LocalizedString("MESSAGE_SEND_SHAKE_TIP"), {ShowNameOfUid(record.msg_from_uid)}));
  setParagraphStyle(range.first, range.second, kBodyIndent);
}

void MessageEditor::appendTipMsgLog(const QString& text, const QFont& font, const QColor& color) {
  const int start = position();
  appendImageFile(QStringLiteral("SessionInfoTip.png"));
  QTextCharFormat format = textFormat();
  out().insertText(QStringLiteral(" "), format);
  format.setFont(font);
  format.setForeground(color);
  insertText(text, format);
  setParagraphStyle(start, position(), kNameIndent);
  insertText(QStringLiteral("\r\n"), textFormat());
}

void MessageEditor::appendTeamNoticeMsg(const HistoryRecord& record) {
  QFont font(QStringLiteral("Lucida Grande"));
  font.setPointSizeF(14.0);
  bool cut = false;
  const QString body = ShownText(record.msg_body, &cut);
  const int start = position();
  appendTipMsgLog(body, font, MacOSUtil::getDefaultTextColorBySelfInEditor());
  reportAppended({start + 2, start + 2 + static_cast<int>(body.size())});
  if (cut) {
    appendCutMark(record.msg_body);
    insertText(QStringLiteral("\r\n"), textFormat());
  }
}

void MessageEditor::appendFileTransLog(const MsgLogTransFile& entry) {
  if (entry.filename.contains(QString::fromUtf8(message_tags::kRefusedOfflineFile))) return;
  const QColor saved = default_color_;
  default_color_ = MacOSUtil::getDefaultTextColorBySelfInEditor();
  int start = position();
  insertText(LocalizedString(entry.isSender ? "MSGLOG_SEND_SUCCESS" : "MSGLOG_RECEIVE_SUCEESS"),
             textFormat());
  setParagraphStyle(start, position(), kNameIndent);
  insertText(QStringLiteral("  "), textFormat());
  const QTime time = VELAUtil::toDateTime(qbase::Time::FromInternalValue(entry.transTime)).time();
  default_color_ = MacOSUtil::getDefaultTextColorByFriendInEditor();
  insertText(time.toString(QStringLiteral("HH:mm:ss")), textFormat());
  insertText(QStringLiteral("\r\n"), textFormat());

  // The file's icon, drawn at the screen's ratio.
  start = position();
  const QString icon_name = QStringLiteral("zemicon:%1").arg(locations_.size());
  const QIcon icon = Workspace::current().iconForFile(entry.filepath, entry.isFolder);
  document()->addResource(QTextDocument::ImageResource, QUrl(icon_name),
                          icon.pixmap(QSize(32, 32), devicePixelRatioF()));
  QTextImageFormat icon_format;
  icon_format.setName(icon_name);
  icon_format.setWidth(32);
  icon_format.setHeight(32);
  icon_format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  icon_format.setProperty(kImageFileNameProperty, entry.filepath);
  out().insertImage(icon_format);
  setParagraphStyle(start, position(), kBodyIndent);

  default_color_ = Qt::black;
  start = position();
  insertText(entry.filename, textFormat());
  reportAppended({start, position()});
  insertText(FormatText(LocalizedString("MSGLOG_FILESIZE"), {entry.fileSizeForShow()}), textFormat());

  // The folder link.
  insertText(QStringLiteral("  "), textFormat());
  QTextImageFormat explore = imageFormat(QStringLiteral("MsgLogExplore.png"));
  explore.setAnchor(true);
  explore.setAnchorHref(QString::fromLatin1(kLocateScheme) + QLatin1Char(':') +
                        QString::number(locations_.size()));
  explore.setToolTip(PlainToolTip(entry.filepath));
  out().insertImage(explore);
  locations_.emplace_back(entry.filepath, entry.isFolder);
  insertText(QStringLiteral("\r\n"), textFormat());
  default_color_ = saved;
}

void MessageEditor::appendSessionBroadcast(const QString& text) {
  const int start = position();
  appendImageFile(QStringLiteral("notice_broadcast.png"));
  setParagraphStyle(start, position(), kNameIndent);
  out().insertText(QStringLiteral(" "), textFormat());
  insertText(text, textFormat());
}

void MessageEditor::appendTitleAndLine(const QString& title) {
  const QFont saved_font = default_font_;
  const QColor saved_color = default_color_;
  QFont font(QStringLiteral("Times-Roman"));
  font.setPointSizeF(18.0);
  default_font_ = font;
  default_color_ = MacOSUtil::getDefaultTextColorBySelfInEditor();
  const int start = position();
  insertText(title, textFormat());
  QTextBlockFormat centred = out().blockFormat();
  centred.setAlignment(Qt::AlignHCenter);
  QTextCursor(doc()->findBlock(start)).setBlockFormat(centred);
  insertText(QStringLiteral("\r\n"), textFormat());
  appendImageFile(QStringLiteral("MsgLogTimeLine.png"));
  insertText(QStringLiteral("\r\n"), textFormat());
  default_font_ = saved_font;
  default_color_ = saved_color;
}

void MessageEditor::appendTimeLineForMsgLog(int64_t time) {
  const QDate date = VELAUtil::toDateTime(qbase::Time::FromInternalValue(time)).date();
  appendTitleAndLine(FormatText(LocalizedString("MSGLOG_TIME_TITLE"),
                                {VELAUtil::getDayString(date.year(), date.month(), date.day())}));
}

void MessageEditor::appendBroadcastMessage(const QString& title, const QString& content) {
  appendTitleAndLine(title);
  const QFont saved_font = default_font_;
  const QColor saved_color = default_color_;
  default_font_ = MacOSUtil::getDefaultTextFontInEditor();
  default_color_ = Qt::black;
  const int start = position();
  insertText(content, textFormat());
  setParagraphStyle(start, start + 1, kBroadcastIndent);
  default_font_ = saved_font;
  default_color_ = saved_color;
}

void MessageEditor::clearContent() {
  inserting_above_ = false;
  clear();
  end_ = QTextCursor(document());
  above_ = QTextCursor();
  placeholders_.clear();
  locations_.clear();
  whole_texts_.clear();
  if (role_ == Role::kInput) setTypingFontAndColor(default_font_, default_color_);
  if (delegate_) delegate_->onCleanData(this);
}

void MessageEditor::scrollToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void MessageEditor::insertAboveBegin() {
  if (inserting_above_) return;
  QScrollBar* bar = verticalScrollBar();
  above_distance_ = bar->maximum() - bar->value();
  if (document()->isEmpty()) return;  // appending is the same
  // The rows are rendered into a document of their own and go in above in
  // one edit: the main document is laid out again once, not per piece.
  above_doc_ = std::make_unique<QTextDocument>();
  above_ = QTextCursor(above_doc_.get());
  above_pictures_.clear();
  inserting_above_ = true;
}

void MessageEditor::insertAboveEnd() {
  if (inserting_above_) {
    inserting_above_ = false;
    above_ = QTextCursor();
    const int staged = above_doc_->characterCount() - 1;
    if (staged > 0) {
      // The rows go in as a frame of their own above what is shown. Qt lays
      // out what follows a change again; frames below it are only moved as
      // wholes, so putting rows above costs those rows, not every block
      // shown. One edit: the view lays the document out once.
      const QTextBlockFormat first_format = document()->firstBlock().blockFormat();
      QTextCursor top(document());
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
      QTextBlock to = document()->findBlock(offset);
      for (QTextBlock from = above_doc_->firstBlock(); from.isValid() && to.isValid();
           from = from.next(), to = to.next()) {
        if (to.position() > frame->lastPosition()) break;
        QTextCursor(to).setBlockFormat(from.blockFormat());
      }
      // The block that was shown first keeps its style (an empty one before
      // an earlier frame included).
      QTextCursor(document()->findBlock(frame->lastPosition() + 1)).setBlockFormat(first_format);
      // Qt keeps an empty block before a frame: it takes no room.
      QTextBlockFormat opener;
      opener.setLineHeight(0, QTextBlockFormat::FixedHeight);
      QTextCursor(document()->firstBlock()).setBlockFormat(opener);
      for (const StagedPicture& staged_picture : above_pictures_) {
        QTextCursor place(document());
        place.setPosition(offset + staged_picture.position);
        placeholders_.add(staged_picture.serial, staged_picture.md5, place);
      }
      top.endEditBlock();
    }
    above_pictures_.clear();
    above_doc_.reset();
  }
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum() - above_distance_);
}

// ---- Placeholders ----

int MessageEditor::pendingPictures() const { return placeholders_.pending(); }

int64_t MessageEditor::pictureTimeoutMs() { return PicturePlaceholders::timeoutMs(); }

void MessageEditor::setPictureTimeoutMs(int64_t ms) { PicturePlaceholders::setTimeoutMs(ms); }

void MessageEditor::replaceImageAt(QTextCursor& place, const QString& name) {
  const int at = place.position();
  if (document()->characterAt(at) != QChar::ObjectReplacementCharacter) return;
  QTextCursor cursor(document());
  cursor.setPosition(at);
  cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
  cursor.insertImage(imageFormat(name));
  setParagraphStyle(at, at + 1, kBodyIndent);
  place.setPosition(at);  // an insertion at its place moved it past the picture
}

void MessageEditor::updateImageByTimer() { placeholders_.expire(); }

void MessageEditor::onReceiveImageCompleted(int64_t serial, const QString& md5,
                                            const QString& path, int result) {
  if (placeholders_.complete(serial, md5, path, result)) scrollToEnd();
}

// ---- Links ----

void MessageEditor::clickedOnLink(const QUrl& url) {
  if (url.scheme() == QLatin1String(kWholeTextScheme)) {
    bool ok = false;
    const int index = url.path().toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(whole_texts_.size())) return;
    QGuiApplication::clipboard()->setText(Utf8(whole_texts_[index]));
    ZLOG(qbase::kLogNormal, "message view: the whole of a cut message (%zu bytes) copied",
         whole_texts_[index].size());
    return;
  }
  if (url.scheme() == QLatin1String(kLocateScheme)) {
    bool ok = false;
    const int index = url.path().toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(locations_.size())) return;
    const auto& [path, is_dir] = locations_[index];
    if (QFileInfo::exists(path)) {
      MacOSUtil::locationPath(path, is_dir);
    } else {
      UiPrompts::current().showAlert(window(), LocalizedString("MSG_LOG_FILE_NOT_FOUND"));
    }
    return;
  }
  const QString text = url.toString();
  if (text.size() >= 4 && text.startsWith(QLatin1String("www"), Qt::CaseInsensitive)) {
    Workspace::current().openUrl(QUrl(QStringLiteral("http://") + text));
  } else if (isOpenableUrl(text)) {
    Workspace::current().openUrl(url);
  } else {
    ZLOG(qbase::kLogError, "message view: link \"%s\" not opened", text.toUtf8().constData());
  }
}

// ---- Composing ----

bool MessageEditor::isEmoticonFileName(const QString& name) { return IsEmoticonFileName(name); }

QString MessageEditor::getEmotIdByName(const QString& file_name) {
  return EmoticonIdOfFile(file_name);
}

QString MessageEditor::getEmotString(const QString& file_name) {
  return EmoticonMarkupOfFile(file_name);
}

QString MessageEditor::getMsgStringWithImageDictionary(ComposedPictures* pictures,
                                                       bool* exceed) const {
  ComposedText read = ReadComposed(*document(), [this](const QString& path) -> std::optional<QString> {
    if (digests_) {
      const std::optional<std::string> md5 = digests_->md5(path);
      if (md5) return QString::fromStdString(*md5);
    } else if (std::string hashed; VELAUtil::makeFileMD5Value(path, &hashed) && !hashed.empty()) {
      return QString::fromStdString(hashed);
    }
    return std::nullopt;
  });
  if (pictures) {
    for (auto& picture : read.pictures) {
      if (std::none_of(pictures->begin(), pictures->end(),
                       [&](const auto& p) { return p.first == picture.first; }))
        pictures->push_back(std::move(picture));
    }
  }
  if (exceed) *exceed = read.pictures_and_emoticons > kMaxEmoticonsAndPictures;
  return read.markup;
}

QString MessageEditor::plainTextWithBreaks() const { return PlainTextWithBreaks(*document()); }

int MessageEditor::textLength() const { return document()->characterCount() - 1; }

void MessageEditor::insertImageFile(const QString& name, int position) {
  QTextCursor cursor(document());
  cursor.setPosition(std::clamp(position, 0, textLength()));
  insertImageAt(cursor, name);
}

// Puts |text| (and, from rich text, its pictures) in at the insertion point
// in the typing font and colour: each line break where it stands, "\r\n"
// as one.
bool MessageEditor::processText(const QString& text, bool rich, const QTextDocumentFragment* fragment) {
  const QColor color = compose_ ? compose_->getPreferenceColor() : QColor(Qt::black);
  const QFont font = compose_ ? compose_->getPreferenceFont() : MacOSUtil::getDefaultTextFontInEditor();
  QTextCharFormat typing;
  typing.setFont(font);
  typing.setForeground(color);
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  auto put_text = [&](const QString& piece) {
    qsizetype run = 0;
    for (qsizetype i = 0; i <= piece.size(); ++i) {
      const bool end = i == piece.size();
      const QChar c = end ? QChar() : piece.at(i);
      const bool brk = c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
                       c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
      if (!end && !brk) continue;
      if (i > run) cursor.insertText(piece.mid(run, i - run), typing);
      if (end) break;
      if (c == QLatin1Char('\r') && i + 1 < piece.size() && piece.at(i + 1) == QLatin1Char('\n')) ++i;
      cursor.insertBlock();
      run = i + 1;
    }
  };
  if (rich && fragment) {
    QTextDocument pasted;
    QTextCursor(&pasted).insertFragment(*fragment);
    bool first_block = true;
    for (QTextBlock block = pasted.firstBlock(); block.isValid(); block = block.next()) {
      if (!first_block) cursor.insertBlock();
      first_block = false;
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment piece = it.fragment();
        if (!piece.charFormat().isImageFormat()) {
          put_text(piece.text());
          continue;
        }
        const QString src = piece.charFormat().toImageFormat().name();
        const QUrl url(src);
        QString name = url.scheme() == QLatin1String(kImageScheme) ? url.path() : QString();
        if (name.isEmpty() && url.isLocalFile()) {
          // A picture of another program: copied into the user's folder.
          QImage image;
          QImageReader reader;
          if (picture_headers::openPicture(&reader, url.toLocalFile())) image = reader.read();
          if (!image.isNull()) {
            const QString path = MacOSUtil::getPasteImagePath(VELAUtil::getCurrentUserId());
            if (image.save(path, "JPEG", 100)) name = path;
          }
        }
        if (name.isEmpty()) continue;  // nothing is fetched from the network
        insertImageAt(cursor, name);
      }
    }
  } else {
    put_text(text);
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
  // The whole input: head indent 0, line spacing 5, first-line indent 0.
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextBlockFormat block;
  block.setLeftMargin(0);
  block.setTextIndent(0);
  block.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
  all.mergeBlockFormat(block);
  if (compose_) compose_->pasteRichContent();
  setTypingFontAndColor(font, color);
  return true;
}

void MessageEditor::pasteFrom(const QMimeData* data) {
  if (!data) return;
  if (!compose_) {
    QTextBrowser::insertFromMimeData(data);
    return;
  }
  if (data->hasUrls()) {
    QStringList paths;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    if (!paths.isEmpty()) {
      compose_->pasteFileArray(paths);
      return;
    }
  }
  if (data->hasImage()) {
    const QImage image = PictureOf(data);
    if (!image.isNull()) {
      compose_->pasteImageContent(image);
      return;
    }
  }
  if (data->hasHtml()) {
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(data->html());
    if (!fragment.isEmpty()) {
      processText(QString(), true, &fragment);
      return;
    }
  }
  if (data->hasText()) {
    processText(data->text(), false, nullptr);
    return;
  }
  QTextBrowser::insertFromMimeData(data);
}

bool MessageEditor::canInsertFromMimeData(const QMimeData* source) const {
  return source && (source->hasUrls() || source->hasImage() || source->hasHtml() ||
                    source->hasText());
}

void MessageEditor::insertFromMimeData(const QMimeData* source) { pasteFrom(source); }

bool MessageEditor::acceptsDrag(const QMimeData* data) {
  if (!compose_ || !data || !compose_->isCanDropFile()) return false;
  if (compose_->isNeedSetEditable(this)) {
    // The transcript takes files only (offered as transfers).
    if (!data->hasUrls()) return false;
    drag_editable_ = true;
  }
  return true;
}

bool MessageEditor::dropFrom(const QMimeData* data, bool from_editor) {
  if (!compose_ || !data) return false;
  const bool allowed =
      from_editor ? compose_->isCanDropFromMessageEditor(this) : compose_->isCanDropFile();
  if (!allowed) return false;
  QStringList paths;
  if (data->hasUrls())
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
  if (!paths.isEmpty()) {
    compose_->dropFileArray(paths);
    return true;
  }
  if (role_ == Role::kTranscript) return false;
  const QImage image = data->hasImage() ? PictureOf(data) : QImage();
  if (!image.isNull()) {
    compose_->pasteImageContent(image);
  } else if (data->hasHtml()) {
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(data->html());
    processText(QString(), true, &fragment);
  } else if (data->hasText()) {
    processText(data->text(), false, nullptr);
  }
  return true;
}

void MessageEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (event->source() == this && role_ == Role::kInput) {
    QTextBrowser::dragEnterEvent(event);
    return;
  }
  if (acceptsDrag(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MessageEditor::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() == this && role_ == Role::kInput) {
    QTextBrowser::dragMoveEvent(event);
    return;
  }
  if (compose_ && compose_->isCanDropFile()) {
    if (role_ == Role::kInput) setTextCursor(cursorForPosition(event->position().toPoint()));
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MessageEditor::dragLeaveEvent(QDragLeaveEvent* event) {
  drag_editable_ = false;
  QTextBrowser::dragLeaveEvent(event);
}

void MessageEditor::dropEvent(QDropEvent* event) {
  drag_editable_ = false;
  if (event->source() == this && role_ == Role::kInput &&
      compose_ && compose_->isCanDropFromMessageEditor(this)) {
    QTextBrowser::dropEvent(event);  // moving text inside the input
    return;
  }
  const bool from_editor = qobject_cast<MessageEditor*>(event->source()) != nullptr;
  if (dropFrom(event->mimeData(), from_editor)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MessageEditor::keyPressEvent(QKeyEvent* event) {
  if (role_ == Role::kInput && compose_ &&
      compose_->handleKey(this, event->key(), event->modifiers())) {
    event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

void MessageEditor::changed() {
  if (in_change_ || !compose_) return;
  in_change_ = true;
  compose_->changeTextInRange();
  in_change_ = false;
}

#include "message_editor.moc"
