#include "ui/session/line_heights.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Each character is probed on a line of its own between these: a letter
// and a space before it, a visible character after it. The letter starts
// the line in a script of its own, so that the characters of one line are
// shaped apart from the line before (a mark or a space takes the script of
// the strong character it follows: without it, the first marks of a probe
// were shaped as the first Devanagari after them, with dotted circles). The
// space lets a combining mark be drawn from the font Qt finds for it, not
// from that of the letter. The visible character after it makes a space
// or another blank count its advance as it does inside a line (Qt does not
// count the blanks a line ends with).
constexpr char16_t kBeforeProbe = u'x';
constexpr char16_t kAfterProbe = u'|';

void AddProbe(QString* probe, char32_t c) {
  *probe += QChar(kBeforeProbe);
  *probe += QLatin1Char(' ');
  if (QChar::requiresSurrogates(c)) {
    *probe += QChar(QChar::highSurrogate(c));
    *probe += QChar(QChar::lowSurrogate(c));
  } else {
    *probe += QChar(static_cast<char16_t>(c));
  }
  *probe += QChar(kAfterProbe);
  *probe += QChar(QChar::LineSeparator);
}

// Lays |text| out in |font| without wrapping, each line separator starting
// a line, and calls |line| with each line.
template <typename Each>
void LayOutLines(const QFont& font, const QString& text, Each line_done) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(1000000);
    line_done(line);
  }
  layout.endLayout();
}

LineHeights::Extent ExtentOf(const QTextLine& line) {
  return {line.ascent(), line.descent(), line.leading()};
}

void Widen(LineHeights::Extent* most, const LineHeights::Extent& extent) {
  most->ascent = std::max(most->ascent, extent.ascent);
  most->descent = std::max(most->descent, extent.descent);
  most->leading = std::max(most->leading, extent.leading);
}

// What each measure is multiplied by (tests only).
qreal g_measure_factor = 1;

LineHeights::Extent Scaled(LineHeights::Extent extent) {
  extent.ascent *= g_measure_factor;
  extent.descent *= g_measure_factor;
  extent.leading *= g_measure_factor;
  return extent;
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

// The code point at |text|[*i], moving *i past it (a lone surrogate stands
// for itself).
char32_t NextCodePoint(QStringView text, qsizetype* i) {
  const char16_t c = text[*i].unicode();
  ++*i;
  if (QChar::isHighSurrogate(c) && *i < text.size() && text[*i].isLowSurrogate()) {
    const char32_t pair = QChar::surrogateToUcs4(c, text[*i].unicode());
    ++*i;
    return pair;
  }
  return c;
}

}  // namespace

LineHeights::WrongMeasureForTesting::WrongMeasureForTesting(qreal factor) {
  g_measure_factor = factor;
  KeptMeasures().fonts.clear();
  KeptMeasures().characters = 0;
}

LineHeights::WrongMeasureForTesting::~WrongMeasureForTesting() {
  g_measure_factor = 1;
  KeptMeasures().fonts.clear();
  KeptMeasures().characters = 0;
}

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
  kept.characters += heights->met_.size() + static_cast<qsizetype>(heights->ascii_.size());
  kept.fonts.insert(key, heights);
  return heights;
}

LineHeights::LineHeights(const QFont& font) : font_(font) {
  // An empty line, then ASCII at once, each character on a line of its own
  // (the line ends measured as the empty line, advancing nothing).
  QString probe;
  probe += QChar(QChar::LineSeparator);
  probe += QChar(kBeforeProbe);
  probe += QLatin1Char(' ');
  probe += QChar(kAfterProbe);
  probe += QChar(QChar::LineSeparator);
  std::vector<char16_t> probed;
  for (char16_t c = 0; c < ascii_.size(); ++c) {
    if (endsLine(c)) continue;
    probed.push_back(c);
    AddProbe(&probe, c);
  }
  // A tab advances to the next tab stop: after the probe's letter and
  // space that may be almost nothing, while in a row of tabs each one
  // advances a whole stop. A tab at the start of a line, less the tail
  // alone, is that whole stop.
  probe += QChar(kAfterProbe);
  probe += QChar(QChar::LineSeparator);
  probe += QLatin1Char('\t');
  probe += QChar(kAfterProbe);
  probe += QChar(QChar::LineSeparator);
  const size_t tail_line = probed.size() + 2;
  int index = 0;
  qreal reference = 0, tail = 0, tab_stop = 0;
  LayOutLines(font_, probe, [&](const QTextLine& line) {
    const size_t at = static_cast<size_t>(index);
    if (at == 0) {
      empty_ = ExtentOf(line);
    } else if (at == 1) {
      reference = line.horizontalAdvance();
    } else if (at < tail_line) {
      Measure& m = ascii_[probed[at - 2]];
      m.extent = ExtentOf(line);
      m.advance = std::max<qreal>(0, line.horizontalAdvance() - reference);
    } else if (at == tail_line) {
      tail = line.horizontalAdvance();
    } else if (at == tail_line + 1) {
      tab_stop = line.horizontalAdvance() - tail;
    }
    ++index;
  });
  for (char16_t c = 0; c < ascii_.size(); ++c) {
    if (endsLine(c)) ascii_[c].extent = empty_;
  }
  Measure& tab = ascii_[u'\t'];
  tab.advance = std::max(tab.advance, tab_stop);
  if (g_measure_factor != 1) {
    empty_ = Scaled(empty_);
    for (Measure& m : ascii_) {
      m.extent = Scaled(m.extent);
      m.advance *= g_measure_factor;
    }
    reference *= g_measure_factor;
  }
  // What the tail of each probe adds to its line's advance.
  reference_ = reference;
}

void LineHeights::meet(QStringView text) {
  QString probe;
  std::vector<char32_t> probed;
  QSet<char32_t> fresh;
  for (qsizetype i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (c < ascii_.size() || endsLine(c) || met_.contains(c) || fresh.contains(c)) continue;
    fresh.insert(c);
    probed.push_back(c);
    AddProbe(&probe, c);
  }
  if (probed.empty()) return;
  size_t index = 0;
  LayOutLines(font_, probe, [&](const QTextLine& line) {
    if (index < probed.size()) {
      Measure m;
      m.extent = Scaled(ExtentOf(line));
      Widen(&m.extent, empty_);
      m.advance = std::max<qreal>(0, line.horizontalAdvance() - reference_ / g_measure_factor) *
                  g_measure_factor;
      met_.insert(probed[index], m);
    }
    ++index;
  });
  // Not laid out on a line of its own (never seen): charged as a space
  // and its tail.
  for (; index < probed.size(); ++index) met_.insert(probed[index], Measure{empty_, reference_});
  KeptMeasures().characters += static_cast<qsizetype>(probed.size());
}

LineHeights::Shape LineHeights::shape(QStringView text, qreal width) {
  meet(text);
  Extent most = empty_;
  Shape shape;
  qreal advances = 0;  // of the paragraph so far
  const qreal per_advance = width > 0 ? 2 / width : std::numeric_limits<qreal>::infinity();
  auto end_paragraph = [&] {
    if (advances > width) {
      shape.lines += 1 + advances * per_advance;
      shape.one_line_paragraphs = false;
    } else {
      shape.lines += 1;
    }
    advances = 0;
  };
  for (qsizetype i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (endsLine(c)) {
      if (c == U'\r' && i < text.size() && text[i] == QLatin1Char('\n')) ++i;
      end_paragraph();
      continue;
    }
    const Measure& m = measureOf(c);
    Widen(&most, m.extent);
    advances += m.advance;
  }
  end_paragraph();
  // A line may take its ascent from one font and its descent from another.
  shape.line = std::ceil(most.ascent + most.descent + most.leading);
  return shape;
}

qsizetype LineHeights::withinBreakWork(QStringView text, qreal width, qreal* work) {
  meet(text);
  const qreal line = std::max<qreal>(width, 1);
  QTextBoundaryFinder words(QTextBoundaryFinder::Line, text.data(), text.size());
  qsizetype start = 0;
  for (qsizetype end = words.toNextBoundary(); end > start && end <= text.size();
       start = end, end = words.toNextBoundary()) {
    qreal advances = 0;
    qsizetype characters = 0;
    for (qsizetype i = start; i < end;) {
      const char32_t c = NextCodePoint(text, &i);
      if (endsLine(c)) continue;
      advances += measureOf(c).advance;
      ++characters;
    }
    if (advances <= line) continue;
    const qreal cost = characters * (1 + advances / line);
    if (cost <= *work) {
      *work -= cost;
      continue;
    }
    // As much of the word as its cost allows.
    advances = 0;
    characters = 0;
    qsizetype fits = start;
    for (qsizetype i = start; i < end;) {
      const char32_t c = NextCodePoint(text, &i);
      if (!endsLine(c)) {
        advances += measureOf(c).advance;
        ++characters;
      }
      if (characters * (1 + advances / line) > *work) break;
      fits = i;
    }
    *work = 0;
    return fits;
  }
  return text.size();
}

qreal LineHeights::of(QStringView text) { return shape(text, 1).line; }
