#include "ui/widgets/plain_text.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QWidget>

namespace {

bool IsLineBreak(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// White space a line may break at (not the no-break spaces).
bool IsBreakingSpace(QChar c) {
  return c.isSpace() && c != QChar(0xA0) && c != QChar(0x2007) && c != QChar(0x202F);
}

// |text| with U+200B after each kToolTipUnbrokenRun characters (as a reader
// counts them: a letter with its accents is one) of a run without white
// space.
QString WithBreakPoints(const QString& text) {
  if (text.size() <= kToolTipUnbrokenRun) return text;
  QString out;
  out.reserve(text.size() + text.size() / kToolTipUnbrokenRun);
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  int run = 0;
  qsizetype start = 0;
  for (qsizetype end = characters.toNextBoundary(); end > start; end = characters.toNextBoundary()) {
    if (IsBreakingSpace(text.at(start))) {
      run = 0;
    } else if (run == kToolTipUnbrokenRun) {
      out.append(QChar(0x200B));
      run = 1;
    } else {
      ++run;
    }
    out.append(QStringView(text).mid(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace

bool IsHiddenFormatCharacter(char16_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

QString VisibleName(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (IsLineBreak(c)) {
      if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
      out.append(QLatin1Char(' '));
    } else {
      out.append(IsHiddenFormatCharacter(c) ? QChar(QChar::ReplacementCharacter) : text.at(i));
    }
  }
  return out;
}

QString WithoutHiddenFormatCharacters(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (!IsHiddenFormatCharacter(c.unicode())) out.append(c);
  }
  return out;
}

QString PlainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style='white-space:pre-wrap'>") + WithBreakPoints(text).toHtmlEscaped() +
         QStringLiteral("</p>");
}

void SetPlainText(QLabel* label, const QString& text, bool tool_tip) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  if (tool_tip) label->setToolTip(PlainToolTip(text));
}

void SetPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(PlainToolTip(text)); }

QRect ElidedLabel::textRect() const {
  return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    // No tip of its own: the whole text, only while it is cut.
    const QString shown = shownText();
    if (shown == text()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PlainToolTip(text()), this);
    }
    return true;
  }
  return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  // As QLabel paints a plain text, with the text cut to the label's width.
  QPainter painter(this);
  drawFrame(&painter);
  const QString shown = shownText();
  const Qt::LayoutDirection direction = shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  const int flags = static_cast<int>(QStyle::visualAlignment(direction, alignment())) |
                    (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
  QStyleOption option;
  option.initFrom(this);
  style()->drawItemText(&painter, textRect(), flags, option.palette, isEnabled(), shown,
                        foregroundRole());
}
