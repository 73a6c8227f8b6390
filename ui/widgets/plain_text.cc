#include "ui/widgets/plain_text.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QThread>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

#include "ui/util/window_placement.h"

namespace {

// Where QTextDocument begins a new paragraph in a tip's pre-wrapped text.
bool IsParagraphBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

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

QString ToolTipHtml(const QString& broken_text) {
  return QStringLiteral("<p style='white-space:pre-wrap'>") + broken_text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

// The height of the tip showing |html|, as QToolTip's own label lays it
// out: its font, margin and indent, word wrap for rich text (at most 80
// average characters wide).
int ToolTipHeight(const QString& html) {
  QLabel label;
  label.setFont(QToolTip::font());
  label.setMargin(1 + label.style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, &label));
  label.setIndent(1);
  label.setFrameStyle(QFrame::NoFrame);
  label.setWordWrap(true);
  label.setText(html);
  return label.sizeHint().height() + 1;
}

// What the tip's label adds to the height of its lines (its margins), for
// the tool tips' present font and style.
int ToolTipFrameHeight() {
  static QString measured_for;
  static int frame = 0;
  const QString key = QToolTip::font().toString() + QLatin1Char('/') +
                      QApplication::style()->name();
  if (key != measured_for) {
    frame = ToolTipHeight(ToolTipHtml(QStringLiteral("x"))) - QFontMetrics(QToolTip::font()).height();
    measured_for = key;
  }
  return frame;
}

// The tallest tip that shows whole in the usable area of every screen (the
// area a tip of one line is placed in, UsableArea), so in that of the screen
// it shows on; 0 when there is none to ask (no screen, or not the GUI
// thread).
int ToolTipHeightLimit() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
      QThread::currentThread() != QCoreApplication::instance()->thread())
    return 0;
  const int line = ToolTipFrameHeight() + QFontMetrics(QToolTip::font()).lineSpacing();
  int limit = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const int height = UsableArea(screen, QSize(line, line)).height();
    if (height > 0 && (limit == 0 || height < limit)) limit = height;
  }
  return limit;
}

// The lines of |text| (with its break points) laid out as a tip lays them
// out (paragraphs at the line breaks, wrapped at 80 average characters),
// as far as |height| holds them: where each line that fits ends, first to
// last; |used| is their height, and |all| tells whether every line fit.
QList<qsizetype> LinesWithin(const QString& text, int height, qreal* used, bool* all) {
  const QFont font = QToolTip::font();
  const QFontMetrics metrics(font);
  const qreal width = 80.0 * metrics.horizontalAdvance(QLatin1Char('x'));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QList<qsizetype> ends;
  *used = 0;
  *all = false;
  for (qsizetype start = 0; start <= text.size();) {
    qsizetype end = start;
    while (end < text.size() && !IsParagraphBreak(text.at(end).unicode())) ++end;
    QTextLayout layout(text.mid(start, end - start), font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      if (*used + line.height() > height) {
        layout.endLayout();
        return ends;
      }
      *used += line.height();
      ends.append(start + line.textStart() + line.textLength());
    }
    layout.endLayout();
    start = end + 1;
  }
  *all = true;
  return ends;
}

// The character boundary |drop| characters before |end| (never inside a
// letter with its accents or a surrogate pair).
qsizetype CharacterBoundaryBefore(const QString& text, qsizetype end, int drop) {
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  characters.setPosition(end);
  if (!characters.isAtBoundary()) characters.toPreviousBoundary();
  for (int i = 0; i < drop && characters.position() > 0; ++i) characters.toPreviousBoundary();
  return std::max<qsizetype>(0, characters.position());
}

// The first kMaxShownNameCharacters UTF-16 units of |text| or fewer, ending
// on a character boundary. Only the head is looked at: the character after
// it decides whether its end is a boundary.
QString NameHead(const QString& text) {
  const QString head = text.left(kMaxShownNameCharacters + 1);
  return head.left(CharacterBoundaryBefore(head, kMaxShownNameCharacters, 0));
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

QString ShownName(const QString& name, bool* cut) {
  const bool long_name = name.size() > kMaxShownNameCharacters;
  if (cut) *cut = long_name;
  return long_name ? VisibleName(NameHead(name)) + QChar(0x2026) : VisibleName(name);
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
  const int limit = ToolTipHeightLimit();
  if (limit <= 0) return ToolTipHtml(WithBreakPoints(text));
  const QFontMetrics metrics(QToolTip::font());
  // No more than could fit however narrow its characters: a tip is laid
  // out only as far as a screen could show.
  const qsizetype most = qsizetype{limit / std::max(1, metrics.lineSpacing()) + 1} * 200;
  const bool long_text = text.size() > most;
  const QString broken = WithBreakPoints(long_text ? text.left(most) : text);
  // The lines the screen holds, less the label's margins around them and a
  // line to spare (for "…" and for rounding).
  const int room = limit - ToolTipFrameHeight() - metrics.lineSpacing();
  qreal used = 0;
  bool all = false;
  const QList<qsizetype> ends = LinesWithin(broken, room, &used, &all);
  if (all && !long_text) return ToolTipHtml(broken);
  // Cut after the last line that fits, room made there for "…"; should the
  // tip's label still come out too tall, a line fewer each time.
  const QChar ellipsis(0x2026);
  for (qsizetype line = ends.size() - 1; line >= 0; --line) {
    const qsizetype start = line > 0 ? ends.at(line - 1) : 0;
    const qsizetype cut = CharacterBoundaryBefore(broken, ends.at(line), 2);
    for (const qsizetype at : {cut, start}) {
      if (at == cut && cut <= start) continue;
      const QString tip = ToolTipHtml(broken.left(at) + ellipsis);
      if (ToolTipHeight(tip) <= limit) return tip;
    }
  }
  return ToolTipHtml(QString(ellipsis));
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
  // A text longer than any line shows is cut to its head first: eliding
  // lays out all it is given, at every paint.
  const QString& whole = text();
  const QString head =
      whole.size() > kMaxShownNameCharacters ? NameHead(whole) + QChar(0x2026) : whole;
  return fontMetrics().elidedText(head, Qt::ElideRight, textRect().width());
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
