#include "ui/session/line_heights.h"

#include <QHash>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// Lays |text| out in |font|, each line break starting a line, and keeps
// in |most| the largest ascent, descent and leading of its lines.
void Measure(const QFont& font, const QString& text, LineHeights::Extent* most) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(1000000);
    most->ascent = std::max(most->ascent, line.ascent());
    most->descent = std::max(most->descent, line.descent());
    most->leading = std::max(most->leading, line.leading());
  }
  layout.endLayout();
}

struct Kept {
  QHash<QString, std::shared_ptr<LineHeights>> fonts;
  qsizetype characters = 0;
};

// Never destroyed: its fonts must not outlive the application object.
Kept& KeptMeasures() {
  static Kept* kept = new Kept;
  return *kept;
}

}  // namespace

std::shared_ptr<LineHeights> LineHeights::forFont(const QFont& font) {
  Kept& kept = KeptMeasures();
  const QString key = font.key();
  auto it = kept.fonts.constFind(key);
  if (it != kept.fonts.constEnd()) return *it;
  if (kept.characters > kMaxKeptCharacters) {
    kept.fonts.clear();
    kept.characters = 0;
  }
  auto heights = std::make_shared<LineHeights>(font);
  kept.characters += heights->met_.size();
  kept.fonts.insert(key, heights);
  return heights;
}

LineHeights::LineHeights(const QFont& font) : font_(font) {
  // An empty line, and printable ASCII, at once.
  QString probe;
  for (char16_t c = 0x20; c < 0x7F; ++c) {
    probe += QChar(c);
    met_.insert(c);
  }
  probe += QChar(QChar::LineSeparator);
  Measure(font_, probe, &most_);
}

qreal LineHeights::of(QStringView text) {
  QString probe;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (c < 0x7F && c >= 0x20) continue;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    // A line's end is measured as the empty line, never in the line of the
    // others.
    if (endsLine(c) || met_.contains(c)) continue;
    met_.insert(c);
    // After a space: a combining mark is then drawn from the font Qt finds
    // for it, not from the font of the character before it in the probe.
    probe += QLatin1Char(' ');
    if (QChar::requiresSurrogates(c)) {
      probe += QChar(QChar::highSurrogate(c));
      probe += QChar(QChar::lowSurrogate(c));
    } else {
      probe += QChar(static_cast<char16_t>(c));
    }
  }
  if (!probe.isEmpty()) {
    KeptMeasures().characters += probe.size() / 2;
    Measure(font_, probe, &most_);
  }
  // A line may take its ascent from one font and its descent from another.
  return std::ceil(most_.ascent + most_.descent + most_.leading);
}
