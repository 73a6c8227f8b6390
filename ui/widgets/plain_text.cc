#include "ui/widgets/plain_text.h"

#include <QLabel>
#include <QWidget>

bool IsHiddenFormatCharacter(char16_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

QString VisibleName(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (IsHiddenFormatCharacter(c.unicode())) c = QChar::ReplacementCharacter;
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
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

void SetPlainText(QLabel* label, const QString& text, bool tool_tip) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  if (tool_tip) label->setToolTip(PlainToolTip(text));
}

void SetPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(PlainToolTip(text)); }
