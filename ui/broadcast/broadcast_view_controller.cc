#include "ui/broadcast/broadcast_view_controller.h"

#include <QFont>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "base/util/time.h"
#include "ui/bridge/broadcast_history.h"
#include "ui/common/localized_strings.h"
#include "ui/util/vela_util.h"

BroadcastViewController::BroadcastViewController(QWidget* parent)
    : QWidget(parent),
      title_label_(new QLabel(this)),
      time_label_(new QLabel(this)),
      content_text_view_(new QTextEdit(this)) {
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
  time_label_->setFixedHeight(24);

  content_text_view_->setReadOnly(true);
  content_text_view_->setAcceptRichText(false);
  content_text_view_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
  content_text_view_->setFocusPolicy(Qt::StrongFocus);
  content_text_view_->setFont(QFont(QStringLiteral("Lucida Grande"), 13));
  QPalette palette = content_text_view_->palette();
  palette.setColor(QPalette::Text, Qt::black);
  content_text_view_->setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 2, 20, 8);
  layout->addWidget(title_label_);
  layout->addWidget(time_label_);
  layout->addWidget(content_text_view_, 1);
}

void BroadcastViewController::initReadBroadCastMessage() {
  BroadcastHistory& history = BroadcastHistory::current();
  if (!history.hasCore()) return;
  const int64_t serial = msg_serial_id_.toLongLong();
  const BroadcastRecord record = history.read(serial).value_or(BroadcastRecord{});
  title_label_->setText(QString::fromStdString(record.title));
  time_label_->setText(
      FormatText(QStringLiteral("%@  %@"),
                 {LocalizedString("BROADCAST_COMPANY_TIP"),
                  InterfaceLocale().toString(
                      VELAUtil::toDateTime(qbase::Time::FromInternalValue(record.time)),
                      LocalizedString("BROADCAST_TIME_FORMAT"))}));
  // Plain text always: a notice's content is never read as markup.
  content_text_view_->setPlainText(QString::fromStdString(record.content));
  history.markRead(serial);
  setParagraphStyleWithRange(0, static_cast<int>(content_text_view_->toPlainText().size()), 5, 20,
                             25);
}

void BroadcastViewController::setParagraphStyleWithRange(int start, int length, qreal head_indent,
                                                         qreal line_height,
                                                         qreal first_line_head_indent) {
  QTextCursor cursor(content_text_view_->document());
  cursor.setPosition(start);
  cursor.setPosition(start + length, QTextCursor::KeepAnchor);
  QTextBlockFormat format;
  format.setLeftMargin(head_indent);
  // The first line's indent counts from the margin here, from the edge in
  // the style's terms.
  format.setTextIndent(first_line_head_indent - head_indent);
  format.setLineHeight(line_height, QTextBlockFormat::MinimumHeight);
  cursor.mergeBlockFormat(format);
}
