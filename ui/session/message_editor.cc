/*
 * Shows a chat transcript or serves as the message input, depending on its role, on top of a
 * QTextBrowser. The writer puts records into the document. It reports appended text to the
 * delegate, registers pictures still arriving with placeholders_, and hands each picture it puts
 * in back through picturePut; placeholders_ later swaps a picture in at its place or reports it
 * given up. Pictures are drawn by a custom object handler, and loadResource answers a file picture
 * at once with a grey box of the right size while the decoder reads it; pictureDecoded then stores
 * the result as a document resource. Pastes and drops go through compose_ when one is set, which
 * picks between files, pictures, rich text and plain text.
 */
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
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>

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
#include "ui/session/picture_decoder.h"
#include "ui/session/picture_digests.h"
#include "ui/session/picture_headers.h"
#include "ui/session/picture_placeholders.h"
#include "ui/session/picture_source.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"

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

  // Layout asks only for the size. When the format carries both width and height, it is answered
  // from them without touching the document's resources; otherwise the image itself is fetched,
  // and a missing one takes no space.
  QSizeF intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) override {
    const QTextImageFormat image = format.toImageFormat();
    if (image.hasProperty(QTextFormat::ImageWidth) && image.hasProperty(QTextFormat::ImageHeight))
      return QSizeF(image.width(), image.height());
    const QPixmap pixmap = PixmapOf(doc, image);  // a picture that came without its size
    // deviceIndependentSize divides by the pixmap's device pixel ratio, so a 200-pixel-wide pixmap
    // made at ratio 2 takes 100 points.
    return pixmap.isNull() ? QSizeF() : pixmap.deviceIndependentSize();
  }

  // Painting is the point where the image is fetched; a picture whose resource yields nothing is
  // left blank.
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int,
                  const QTextFormat& format) override {
    const QPixmap pixmap = PixmapOf(doc, format.toImageFormat());
    // The whole pixmap is drawn into rect, so a pixmap made at the screen's ratio and laid out at
    // its device-independent size draws sharp.
    if (!pixmap.isNull()) painter->drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
  }

 private:
  // resource looks in the document's own resources first and otherwise calls the document's
  // loadResource, which for this view's document reaches MessageEditor::loadResource; a pixmap or
  // an image is accepted, anything else gives a null pixmap.
  static QPixmap PixmapOf(QTextDocument* doc, const QTextImageFormat& format) {
    const QVariant data = doc->resource(QTextDocument::ImageResource, QUrl(format.name()));
    if (data.userType() == QMetaType::QPixmap) return data.value<QPixmap>();
    if (data.userType() == QMetaType::QImage) return QPixmap::fromImage(data.value<QImage>());
    return QPixmap();
  }
};

// The picture a paste or a drop carries: data of a chat picture's type,
// decoded by that format's reader alone, or an image this program itself
// put there (held decoded already). What another program offers only in
// other formats (an SVG, an XPM) is not decoded: null.
QImage PictureOf(const QMimeData* data) {
  // The chat types are tried in this order, and the first that decodes wins; a type that is
  // present but fails to decode falls through to the next.
  for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/bmp"}) {
    if (!data->hasFormat(QLatin1String(type))) continue;
    QImage image = picture_headers::decodePicture(data->data(QLatin1String(type)));
    if (!image.isNull()) return image;
  }
  // Another program's image comes in its own types; Qt's own image type
  // stands alone only for an image of this program's.
  const QStringList formats = data->formats();
  // Any image type still listed, including a chat type that failed to decode above, means the data
  // is not this program's own, so Qt's generic image data is not used and the result is null.
  if (std::any_of(formats.begin(), formats.end(),
                  [](const QString& f) { return f.startsWith(QLatin1String("image/")); }))
    return QImage();
  // Reached only when no image type is listed at all; qvariant_cast gives a null QImage if
  // imageData holds anything but an image.
  return qvariant_cast<QImage>(data->imageData());
}

// Tells the conversation a picture still arriving was given up (result 2).
void PostPictureGivenUp(int64_t serial, const QString& md5) {
  // Observers of the update notification get the message serial, the picture's MD5, result 2 and
  // the flag that the picture is not being sent.
  QVariantMap info;
  info.insert(zem_notify::message_serial_id, QVariant::fromValue<qlonglong>(serial));
  info.insert(zem_notify::dfs_file_md5, md5);
  info.insert(zem_notify::image_trans_result, 2);
  info.insert(zem_notify::image_is_send, false);
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_update_msg_param), nullptr, info);
}

}  // namespace

// Members are built in declaration order, with callbacks that capture this and run only later. The
// writer's last callback gives the device pixel ratio as it is at the time of each call, not as it
// was at construction.
MessageEditor::MessageEditor(Role role, QWidget* parent)
    : QTextBrowser(parent),
      role_(role),
      default_font_(MacOSUtil::getDefaultTextFontInEditor()),
      default_color_(MacOSUtil::getDefaultTextColorBySelfInEditor()),
      writer_(document(),
              {[this](const QString& text, int position, int length) {
                 // The delegate is optional; with none set, appended text is simply not reported.
                 if (delegate_) delegate_->appendedText(this, text, position, length);
               },
               [this](int64_t serial, const QString& md5, const QTextCursor& place) {
                 // A picture still arriving is remembered with a cursor at its place, so a later
                 // completion or expiry can replace what stands there.
                 placeholders_.add(serial, md5, place);
               },
               [this](const QString& name, const QTextImageFormat& format) { picturePut(name, format); },
               [this] { return devicePixelRatioF(); }}),
      placeholders_({[this](QTextCursor& place, const QString& file) { replaceImageAt(place, file); },
                     [](int64_t serial, const QString& md5) { PostPictureGivenUp(serial, md5); },
                     [this](bool awaited) { emit picturesAwaitedChanged(awaited); }}),
      decoder_([this](const QUrl& name, const QImage& image) { pictureDecoded(name, image); }) {
  // The browser never follows links itself; clicks arrive only as anchorClicked, which goes to
  // clickedOnLink.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setAcceptDrops(true);
  // The handler is parented to this editor and takes over image objects from the layout's default
  // handling, so laying out reads no pictures.
  document()->documentLayout()->registerHandler(QTextFormat::ImageObject,
                                                new PictureObjectHandler(this));
  if (role_ == Role::kTranscript) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Laid out as wide as the view, never narrower than the rows' heights
    // are bounded at; not at all until the view has a width of its own
    // (see keepNarrowestLayout).
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    document()->setPageSize(QSizeF(0, 0));
  } else {
    setReadOnly(false);
    // Tab moves focus out of the input instead of typing a tab character.
    setTabChangesFocus(true);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    // Only the input reports edits to compose_, through changed.
    connect(this, &QTextEdit::textChanged, this, &MessageEditor::changed);
  }
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the horizontal bar always off, keepSidewaysBar is given the laid-out width each time the
  // document's size changes.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this](const QSizeF& size) { keepSidewaysBar(size.width()); });
  connect(this, &QTextBrowser::anchorClicked, this, &MessageEditor::clickedOnLink);
  // Each completion notification's serial, MD5, file path and result are read from its user info
  // and passed on, with this editor as the observer's owner.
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

// Stores the font and colour as the defaults that defaultStyle and clearContent use. It then
// replaces, rather than merges, the format of the next typed text with them.
void MessageEditor::setTypingFontAndColor(const QFont& font, const QColor& color) {
  default_font_ = font;
  default_color_ = color;
  QTextCharFormat format;
  format.setFont(font);
  format.setForeground(color);
  setCurrentCharFormat(format);
}

// With an input_font_ object, the change is left to it entirely. Otherwise only an editable view
// applies it, merged so the typing format's other properties stay.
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

// An invalid colour is ignored before anything else. Without input_font_, the colour-change
// notification is posted even from a read-only view, which then changes nothing itself.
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

// The cursor ends past the inserted picture, which is then reported through picturePut just as the
// writer's pictures are.
void MessageEditor::insertImageAt(QTextCursor& cursor, const QString& name) {
  const QTextImageFormat format = TranscriptWriter::imageFormat(name);
  cursor.insertImage(format);
  picturePut(name, format);
}

// Nothing is hashed without digests_, in a transcript, or for bundled pictures and emoticon files;
// the path hashed is the format's image path property, not its name.
void MessageEditor::picturePut(const QString& name, const QTextImageFormat& format) {
  // A picture put into the input is hashed now, on a thread of its own,
  // so the send has its MD5 ready.
  if (digests_ && role_ == Role::kInput && !IsBundledPicture(name) && !isEmoticonFileName(name)) {
    digests_->start(format.property(kImagePathProperty).toString());
  }
}

// Only images are handled here; other resource types go to QTextBrowser. Names in the transcript
// scheme are bundled pictures drawn at the view's ratio, local files get a placeholder box while
// decoding, and any other scheme yields nothing.
QVariant MessageEditor::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
  const qreal ratio = devicePixelRatioF();
  if (name.scheme() == QLatin1String(kTranscriptImageScheme)) {
    const QString image = name.path();
    return AppPixmap(BundledPictureBase(image), BundledPictureSize(image), ratio);
  }
  if (name.isLocalFile()) {
    const QString path = name.toLocalFile();
    // Only the header is read here, so the size is known without decoding; an unreadable file
    // gives an invalid size and no resource.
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
    // A picture over the limit on either side is scaled to fit inside a square of the limit,
    // keeping its aspect. If kMaxPictureSide were 400 and the ratio 2, a stored 4000x2000 picture
    // would be shown 400x200 and decoded at 800x400.
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
      shown.scale(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
      scaled = true;
    }
    const QSize target = scaled ? shown * ratio : size;
    // An empty size asks the decoder for the picture at its stored size, which is what a picture
    // within the limit gets.
    decoder_.decode(path, name, scaled ? target : QSize(), ratio);
    // The box takes the orientation the picture is shown in. When the header's shown size differs
    // from the stored one, width and height swap, so an 800x400 target becomes an 800-high box.
    QPixmap box(header.shown() == size ? target : target.transposed());
    // Only a scaled box carries the ratio, so its device-independent size is the shown size; an
    // unscaled box counts one pixel per point.
    if (scaled) box.setDevicePixelRatio(ratio);
    // The grey box stands until pictureDecoded adds the decoded image under the same name and
    // repaints.
    box.fill(QColor(0xee, 0xee, 0xee));
    return box;
  }
  return QVariant();  // nothing is fetched from the network
}

// Called back by the decoder with the name the picture was asked for under. A failed decode stores
// the bundled failed-picture image there instead, so the place still draws something.
void MessageEditor::pictureDecoded(const QUrl& name, const QImage& image) {
  if (image.isNull()) {
    ZLOG(qbase::kLogNormal, "message view: picture %s could not be decoded",
         name.toLocalFile().toStdString().c_str());
    const QString failed = QString::fromLatin1(message_tags::kPictureFailed);
    document()->addResource(QTextDocument::ImageResource, name,
                            AppPixmap(BundledPictureBase(failed), BundledPictureSize(failed),
                                      devicePixelRatioF()));
  } else {
    document()->addResource(QTextDocument::ImageResource, name, QPixmap::fromImage(image));
  }
  // The repaint makes drawObject fetch the new resource in place of the grey box.
  viewport()->update();
}

// ---- Rendering ----

TextStyle MessageEditor::defaultStyle() const { return {default_font_, default_color_}; }

void MessageEditor::appendMsgLog(const HistoryRecord& record) {
  // While rows above are being left out, records are only counted in rows_left_ and nothing is
  // written.
  if (leaving_out_above_) {
    ++rows_left_;
    return;
  }
  // The length before writing marks where the new rows start for rowsWentIn.
  const int start = textLength();
  writer_.appendMsgLog(record, defaultStyle());
  // A record written above the existing rows is neither reported as new rows nor scrolled to.
  if (writer_.writingAbove()) return;
  rowsWentIn(start);
  scrollToEnd();
}

// These forwards only write; they neither report new rows nor scroll, unlike appendMsgLog.
void MessageEditor::appendMsgHeader(const HistoryRecord& record) {
  writer_.appendMsgHeader(record, defaultStyle());
}

void MessageEditor::appendMsgBody(const HistoryRecord& record) {
  writer_.appendMsgBody(record, defaultStyle());
}

void MessageEditor::appendMsgBodyWithMsglog(const HistoryRecord& record) {
  writer_.appendMsgBodyWithMsglog(record, defaultStyle());
}

// As in appendMsgLog, new rows are reported unless written above, but the view does not scroll,
// and writing goes on even while rows above are being left out.
void MessageEditor::appendTipMsgLog(const QString& text, const QFont& font, const QColor& color) {
  const int start = textLength();
  writer_.appendTipMsgLog(text, {font, color}, defaultStyle());
  if (!writer_.writingAbove()) rowsWentIn(start);
}

void MessageEditor::appendTeamNoticeMsg(const HistoryRecord& record) {
  writer_.appendTeamNoticeMsg(record, defaultStyle());
}

void MessageEditor::appendFileTransLog(const MsgLogTransFile& entry) {
  writer_.appendFileTransLog(entry, defaultStyle());
}

void MessageEditor::appendTitleAndLine(const QString& title) { writer_.appendTitleAndLine(title); }

void MessageEditor::appendTimeLineForMsgLog(int64_t time) {
  const int start = textLength();
  writer_.appendTimeLineForMsgLog(time);
  if (!writer_.writingAbove()) rowsWentIn(start);
}

void MessageEditor::appendBroadcastMessage(const QString& title, const QString& content) {
  const int start = textLength();
  writer_.appendBroadcastMessage(title, content);
  if (!writer_.writingAbove()) rowsWentIn(start);
}

std::pair<int, int> MessageEditor::appendString(const QString& text) {
  return writer_.appendString(text, defaultStyle());
}

std::pair<int, int> MessageEditor::appendURLString(const QString& text) {
  return writer_.appendURLString(text, defaultStyle());
}

void MessageEditor::appendTextString(const QString& text) {
  writer_.appendTextString(text, defaultStyle());
}

int MessageEditor::appendImageFile(const QString& name) { return writer_.appendImageFile(name); }

void MessageEditor::appendImage(const QString& text, int64_t serial, const QString& file) {
  writer_.appendImage(text, serial, file);
}

QString MessageEditor::GetEmotID(const QString& text) { return TranscriptWriter::emoticonIdOf(text); }

bool MessageEditor::appendEmot(const QString& text) { return writer_.appendEmot(text); }

bool MessageEditor::appendNetResource(const HistoryRecord& record, const QString& text,
                                      const QString& begin, const QString& end) {
  return writer_.appendNetResource(record, text, begin, end, defaultStyle());
}

void MessageEditor::appendNetResource(const HistoryRecord& record, const QString& url) {
  writer_.appendNetResource(record, url, defaultStyle());
}

void MessageEditor::appendShakeScreen(const HistoryRecord& record) {
  writer_.appendShakeScreen(record, defaultStyle());
}

void MessageEditor::appendSessionBroadcast(const QString& text) {
  writer_.appendSessionBroadcast(text, defaultStyle());
}

// Resets the document, the writer's state, pending placeholders and the leaving-out count
// together, so a later append starts afresh. An input also gets its default typing format back,
// and the delegate is told last.
void MessageEditor::clearContent() {
  clear();
  writer_.restart();
  placeholders_.clear();
  leaving_out_above_ = false;
  rows_left_ = 0;
  if (role_ == Role::kInput) setTypingFontAndColor(default_font_, default_color_);
  if (delegate_) delegate_->onCleanData(this);
}

// ---- Placeholders ----

int MessageEditor::pendingPictures() const { return placeholders_.pending(); }

// The timeout belongs to PicturePlaceholders as a whole, so setting it affects every editor.
int64_t MessageEditor::pictureTimeoutMs() { return PicturePlaceholders::timeoutMs(); }

void MessageEditor::setPictureTimeoutMs(int64_t ms) { PicturePlaceholders::setTimeoutMs(ms); }

// Does nothing unless place still stands on an object replacement character, the character a
// picture occupies in the text. That one character becomes the new picture, and its paragraph gets
// the body indent.
void MessageEditor::replaceImageAt(QTextCursor& place, const QString& name) {
  const int at = place.position();
  if (document()->characterAt(at) != QChar::ObjectReplacementCharacter) return;
  QTextCursor cursor(document());
  cursor.setPosition(at);
  cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
  cursor.insertImage(TranscriptWriter::imageFormat(name));
  TranscriptWriter::setParagraphStyle(document(), at, at + 1, kBodyIndent);
  place.setPosition(at);  // an insertion at its place moved it past the picture
}

void MessageEditor::updateImageByTimer() { placeholders_.expire(); }

void MessageEditor::onReceiveImageCompleted(int64_t serial, const QString& md5,
                                            const QString& path, int result) {
  // Scrolls to the end only when placeholders_ reports that it completed a picture.
  if (placeholders_.complete(serial, md5, path, result)) scrollToEnd();
}

// Every place of the picture with this serial and MD5 shows the failed-picture image; the result
// tells whether any place was found.
bool MessageEditor::showPictureFailed(int64_t serial, const QString& md5) {
  const std::vector<int> places = TranscriptWriter::picturePlaces(document(), serial, md5);
  // One character replaced by one: the places after it stay where they are.
  for (const int at : places) {
    QTextCursor place(document());
    place.setPosition(at);
    replaceImageAt(place, QString::fromLatin1(message_tags::kPictureFailed));
  }
  return !places.empty();
}

// ---- Links ----

void MessageEditor::clickedOnLink(const QUrl& url) {
  // A whole-text link's path is a cut body's index. A non-number or out-of-range index is ignored,
  // so a path of 3 with two cut bodies does nothing; otherwise the uncut text goes to the
  // clipboard.
  if (url.scheme() == QLatin1String(kTranscriptWholeTextScheme)) {
    bool ok = false;
    const int index = url.path().toInt(&ok);
    if (!ok || index < 0 || static_cast<size_t>(index) >= writer_.cutBodies()) return;
    const std::string whole = writer_.wholeText(static_cast<size_t>(index));
    QGuiApplication::clipboard()->setText(QString::fromUtf8(whole.data(), whole.size()));
    ZLOG(qbase::kLogNormal, "message view: the whole of a cut message (%zu bytes) copied",
         whole.size());
    return;
  }
  // A locate link's path indexes writer_.locations(). A file or folder that still exists is shown;
  // otherwise the user is told it was not found.
  if (url.scheme() == QLatin1String(kTranscriptLocateScheme)) {
    bool ok = false;
    const int index = url.path().toInt(&ok);
    const std::vector<std::pair<QString, bool>>& locations = writer_.locations();
    if (!ok || index < 0 || index >= static_cast<int>(locations.size())) return;
    const auto& [path, is_dir] = locations[index];
    if (QFileInfo::exists(path)) {
      MacOSUtil::locationPath(path, is_dir, window());
    } else {
      UiPrompts::current().showAlert(window(), LocalizedString("MSG_LOG_FILE_NOT_FOUND"));
    }
    return;
  }
  const QString text = url.toString();
  if (text.size() >= 4 && text.startsWith(QLatin1String("www"), Qt::CaseInsensitive)) {
    Workspace::current().openUrl(QUrl(QStringLiteral("http://") + text));
  } else if (TranscriptWriter::isOpenableUrl(text)) {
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

// Reads the document into markup through ReadComposed with an MD5 lookup. With digests_, the
// lookup gives its digest or nullopt while it has none for the path; without it, the file is
// hashed right here, and a failed or empty hash gives nullopt.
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
    // A read picture joins the caller's list only if no entry has the same key, so repeated calls
    // add no duplicates; the ones added are moved out of read.
    for (auto& picture : read.pictures) {
      if (std::none_of(pictures->begin(), pictures->end(),
                       [&](const auto& p) { return p.first == picture.first; }))
        pictures->push_back(std::move(picture));
    }
  }
  // exceed is written only when asked for: true when pictures and emoticons together pass
  // kMaxEmoticonsAndPictures.
  if (exceed) *exceed = read.pictures_and_emoticons > kMaxEmoticonsAndPictures;
  return read.markup;
}

QString MessageEditor::plainTextWithBreaks() const { return PlainTextWithBreaks(*document()); }

// characterCount includes the paragraph separator every document ends with, so an empty document
// has length 0.
int MessageEditor::textLength() const { return document()->characterCount() - 1; }

void MessageEditor::insertImageFile(const QString& name, int position) {
  QTextCursor cursor(document());
  // The position is clamped to the text, so -5 inserts at the start and any position past the end
  // inserts at the end.
  cursor.setPosition(std::clamp(position, 0, textLength()));
  insertImageAt(cursor, name);
}

// Puts |text| (and, from rich text, its pictures) in at the insertion point
// in the typing font and colour: each line break where it stands, "\r\n"
// as one.
bool MessageEditor::processText(const QString& text, bool rich, const QTextDocumentFragment* fragment) {
  // Without compose_, text is typed in black and the editor's default font.
  const QColor color = compose_ ? compose_->getPreferenceColor() : QColor(Qt::black);
  const QFont font = compose_ ? compose_->getPreferenceFont() : MacOSUtil::getDefaultTextFontInEditor();
  QTextCharFormat typing;
  typing.setFont(font);
  typing.setForeground(color);
  QTextCursor cursor = textCursor();
  // One edit block makes the whole paste a single undo step, and the selection is replaced by it.
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  // i runs one past the end so the last run is flushed. For "a\r\nb\nc" it inserts a, a block, b,
  // a block and c; \r\n makes one block because i skips the \n.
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
  // Rich text is first put into a scratch document so its blocks and fragments can be walked. Each
  // block after the first starts a new block at the cursor, and text fragments lose their own
  // formatting to the typing format.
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
        // Only transcript-scheme pictures keep their name. Another program's local file is
        // re-saved as a quality-100 JPEG at the user's paste path, and one that cannot be read or
        // saved is dropped.
        QString name = url.scheme() == QLatin1String(kTranscriptImageScheme) ? url.path() : QString();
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
  // mergeBlockFormat sets only these three properties, over every block, pasted or not.
  all.mergeBlockFormat(block);
  if (compose_) compose_->pasteRichContent();
  // The typing format is set again last, so text typed after the paste uses it.
  setTypingFontAndColor(font, color);
  return true;
}

// Without compose_, the stock paste runs. Otherwise the first kind present wins: local files, a
// picture PictureOf decodes, non-empty HTML, then text. Data with a picture and HTML pastes only
// the picture, and an undecodable picture falls through.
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
  // Every source with URLs, an image, HTML or text is claimed, leaving the choice to pasteFrom; a
  // null source is refused.
  return source && (source->hasUrls() || source->hasImage() || source->hasHtml() ||
                    source->hasText());
}

void MessageEditor::insertFromMimeData(const QMimeData* source) { pasteFrom(source); }

bool MessageEditor::acceptsDrag(const QMimeData* data) {
  // Nothing is accepted without compose_ or data, or when compose_ refuses file drops.
  if (!compose_ || !data || !compose_->isCanDropFile()) return false;
  if (compose_->isNeedSetEditable(this)) {
    // The transcript takes files only (offered as transfers).
    if (!data->hasUrls()) return false;
    // Set only for URL data, and cleared again by dragLeaveEvent or dropEvent.
    drag_editable_ = true;
  }
  return true;
}

// Local files win. A transcript takes nothing else, while the input then takes a decodable
// picture, else HTML, else text, and reports the drop handled even when the data held none of
// these.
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
  // A drag begun in this input is left to QTextBrowser, which moves the text; any other drag is
  // judged by acceptsDrag.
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
    // In the input, the text cursor follows the pointer so the drop lands there.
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
  // Text dragged within the input moves only when compose_ allows drops from this editor;
  // otherwise it is handled like any other drop.
  if (event->source() == this && role_ == Role::kInput &&
      compose_ && compose_->isCanDropFromMessageEditor(this)) {
    QTextBrowser::dropEvent(event);  // moving text inside the input
    return;
  }
  // A drop from any MessageEditor, this one included, is checked against
  // isCanDropFromMessageEditor instead of isCanDropFile.
  const bool from_editor = qobject_cast<MessageEditor*>(event->source()) != nullptr;
  if (dropFrom(event->mimeData(), from_editor)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MessageEditor::keyPressEvent(QKeyEvent* event) {
  // In the input, a key goes to compose_ first, and one it handles never reaches the text.
  if (role_ == Role::kInput && compose_ &&
      compose_->handleKey(this, event->key(), event->modifiers())) {
    event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

void MessageEditor::changed() {
  // in_change_ keeps a text change made while compose_ is reacting from calling changeTextInRange
  // again.
  if (in_change_ || !compose_) return;
  in_change_ = true;
  compose_->changeTextInRange();
  in_change_ = false;
}

#include "message_editor.moc"
