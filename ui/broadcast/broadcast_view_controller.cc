/*
 * Builds and fills the pane that shows one notice. The constructor lays out a title label, a time
 * label, a read-only content view and a hidden cut mark that holds a copy button.
 * initReadBroadCastMessage looks up the record for msg_serial_id_ in BroadcastHistory and trims
 * the title and content with notice_text::Shown. It inserts the content with a paragraph style,
 * keeps the full UTF-8 texts only when something was cut, sets the cut mark's visibility and marks
 * the notice read. copyWholeText depends on that state: it acts only while the cut mark would be
 * visible.
 */
#include "ui/broadcast/broadcast_view_controller.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QSizePolicy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "base/util/log.h"
#include "base/util/time.h"
#include "ui/bridge/broadcast_history.h"
#include "ui/broadcast/notice_text.h"
#include "ui/common/localized_strings.h"
#include "ui/util/vela_util.h"

namespace {

QTextBlockFormat ParagraphStyle(qreal head_indent, qreal line_height,
                                qreal first_line_head_indent) {
  QTextBlockFormat format;
  format.setLeftMargin(head_indent);
  // The first line's indent counts from the margin here, from the edge in
  // the style's terms.
  format.setTextIndent(first_line_head_indent - head_indent);
  // MinimumHeight lets a line grow past |line_height| for taller glyphs but never drop below it.
  format.setLineHeight(line_height, QTextBlockFormat::MinimumHeight);
  return format;
}

constexpr qreal kHeadIndent = 5;
constexpr qreal kLineHeight = 20;
constexpr qreal kFirstLineHeadIndent = 25;

}  // namespace

// copy_whole_button_ is created with cut_mark_ as its parent, so cut_mark_ must be declared, and
// so initialized, before it; every widget has this view as its Qt ancestor and is deleted with it.
BroadcastViewController::BroadcastViewController(QWidget* parent)
    : QWidget(parent),
      title_label_(new QLabel(this)),
      time_label_(new QLabel(this)),
      content_text_view_(new QTextEdit(this)),
      cut_mark_(new QWidget(this)),
      copy_whole_button_(new QPushButton(LocalizedString("NOTICE_COPY_WHOLE"), cut_mark_)) {
  title_label_->setObjectName(QStringLiteral("titleLabel"));
  time_label_->setObjectName(QStringLiteral("timeLabel"));
  content_text_view_->setObjectName(QStringLiteral("contentTextView"));
  // The labels show their text as it is, never as markup.
  title_label_->setTextFormat(Qt::PlainText);
  time_label_->setTextFormat(Qt::PlainText);
  title_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont title_font = title_label_->font();
  title_font.setBold(true);
  title_label_->setFont(title_font);
  title_label_->setFixedHeight(24);
  // A title wider than the pane is cut off at its edge; it does not widen
  // the window.
  title_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  time_label_->setFixedHeight(24);

  content_text_view_->setReadOnly(true);
  content_text_view_->setAcceptRichText(false);
  // Read-only yet selectable by mouse and keyboard; the strong focus policy lets the keyboard
  // reach the view to select and scroll.
  content_text_view_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
  content_text_view_->setFocusPolicy(Qt::StrongFocus);
  content_text_view_->setFont(QFont(QStringLiteral("Lucida Grande"), 13));
  QPalette palette = content_text_view_->palette();
  palette.setColor(QPalette::Text, Qt::black);
  content_text_view_->setPalette(palette);

  cut_mark_->setObjectName(QStringLiteral("cutMark"));
  auto* cut_tip = new QLabel(LocalizedString("NOTICE_CUT_TIP"), cut_mark_);
  cut_tip->setTextFormat(Qt::PlainText);
  cut_tip->setWordWrap(true);
  QFont tip_font = cut_tip->font();
  tip_font.setItalic(true);
  cut_tip->setFont(tip_font);
  QPalette tip_palette = cut_tip->palette();
  tip_palette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  cut_tip->setPalette(tip_palette);
  copy_whole_button_->setObjectName(QStringLiteral("copyWholeButton"));
  // The lambda drops the checked flag that clicked() passes.
  connect(copy_whole_button_, &QPushButton::clicked, this, [this] { copyWholeText(); });
  auto* cut_layout = new QHBoxLayout(cut_mark_);
  cut_layout->setContentsMargins(0, 4, 0, 0);
  cut_layout->addWidget(cut_tip, 1);
  cut_layout->addWidget(copy_whole_button_);
  // Hidden until initReadBroadCastMessage shows a cut notice; copyWholeText acts only while this
  // mark would be visible.
  cut_mark_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 2, 20, 8);
  layout->addWidget(title_label_);
  layout->addWidget(time_label_);
  // Stretch 1 gives the content view all spare height, while the labels keep their fixed 24.
  layout->addWidget(content_text_view_, 1);
  layout->addWidget(cut_mark_);
}

void BroadcastViewController::initReadBroadCastMessage() {
  BroadcastHistory& history = BroadcastHistory::current();
  // Without a core nothing changes: any notice already shown stays, and nothing is marked read.
  if (!history.hasCore()) return;
  // Text that is not a decimal number gives 0, which is then looked up like any other serial.
  const int64_t serial = msg_serial_id_.toLongLong();
  // An unknown serial yields a default-constructed record.
  BroadcastRecord record = history.read(serial).value_or(BroadcastRecord{});
  // The title is capped at kMaxShownTitleUnits (4096) units; the content uses notice_text's own
  // limits.
  const ShownNoticeText title = notice_text::Shown(record.title, kMaxShownTitleUnits);
  const ShownNoticeText content = notice_text::Shown(record.content);
  title_label_->setText(title.text);
  // The company tip, two spaces, then the notice's time written in the interface locale's format.
  time_label_->setText(
      FormatText(QStringLiteral("%@  %@"),
                 {LocalizedString("BROADCAST_COMPANY_TIP"),
                  InterfaceLocale().toString(
                      VELAUtil::toDateTime(qbase::Time::FromInternalValue(record.time)),
                      LocalizedString("BROADCAST_TIME_FORMAT"))}));
  // Plain text always: a notice's content is never read as markup. The
  // paragraph style goes in with the text: merged into every paragraph
  // afterwards it would cost more than laying them out.
  content_text_view_->setPlainText(QString());
  QTextDocument* document = content_text_view_->document();
  const bool undo = document->isUndoRedoEnabled();
  // Undo is off during the insert so the notice's text is not kept as an undo step; the previous
  // setting is restored afterwards.
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  // One edit: the view takes the text in once, not once per paragraph.
  cursor.beginEditBlock();
  // The format is set on the single empty block before inserting, so each paragraph that the
  // text's line breaks create takes the same format.
  cursor.setBlockFormat(ParagraphStyle(kHeadIndent, kLineHeight, kFirstLineHeadIndent));
  cursor.insertText(content.text);
  cursor.endEditBlock();
  document->setUndoRedoEnabled(undo);
  // Moves the caret, and with it the scroll position, to the start of the notice.
  content_text_view_->moveCursor(QTextCursor::Start);

  // A cut notice's texts are kept as read (joined only when copied).
  whole_title_.clear();
  whole_content_.clear();
  // The whole texts are kept only for a cut notice, so a notice shown whole holds no second copy.
  if (title.cut || content.cut) {
    whole_title_ = std::move(record.title);
    whole_content_ = std::move(record.content);
  }
  // clear() keeps capacity; shrinking frees the previous notice's texts when the new one shows
  // whole.
  whole_title_.shrink_to_fit();
  whole_content_.shrink_to_fit();
  cut_mark_->setVisible(title.cut || content.cut);
  // Runs for an unknown serial too, after the view is filled.
  history.markRead(serial);
}

// mergeBlockFormat touches each block the selection reaches, so the style covers whole paragraphs:
// start 3 with length 0 still styles the paragraph that holds position 3. Properties that
// ParagraphStyle does not set keep their values.
void BroadcastViewController::setParagraphStyleWithRange(int start, int length, qreal head_indent,
                                                         qreal line_height,
                                                         qreal first_line_head_indent) {
  QTextCursor cursor(content_text_view_->document());
  cursor.setPosition(start);
  cursor.setPosition(start + length, QTextCursor::KeepAnchor);
  cursor.mergeBlockFormat(ParagraphStyle(head_indent, line_height, first_line_head_indent));
}

void BroadcastViewController::copyWholeText() {
  // isVisibleTo judges the cut mark against this view rather than the screen, so a pane that is
  // not shown can still copy; when a notice shows whole the mark stays hidden, and the empty whole
  // texts are never copied.
  if (!cut_mark_->isVisibleTo(this)) return;
  // The title, then the content on the next line.
  QString whole =
      QString::fromUtf8(whole_title_.data(), static_cast<qsizetype>(whole_title_.size()));
  whole += QLatin1Char('\n');
  whole += QString::fromUtf8(whole_content_.data(), static_cast<qsizetype>(whole_content_.size()));
  QGuiApplication::clipboard()->setText(whole);
  // Only the byte count goes to the log, never the notice's text.
  ZLOG(qbase::kLogNormal, "notice view: the whole of a cut notice (%zu bytes) copied",
       whole_title_.size() + whole_content_.size());
}
