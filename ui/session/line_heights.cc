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

// Lays each of |chars| out on a line of its own, as a probe, and calls
// |each| with its index and its line; returns how many were laid out.
template <typename Char, typename Each>
size_t ProbeEach(const QFont& font, const std::vector<Char>& chars, Each each) {
  QString probe;
  for (const Char c : chars) AddProbe(&probe, c);
  size_t index = 0;
  LayOutLines(font, probe, [&](const QTextLine& line) {
    if (index < chars.size()) each(index++, line);
  });
  return index;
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
  // The font asked for last, and its measures: rows ask for one font after
  // another, and comparing fonts costs less than making a font's key.
  QFont last_font;
  std::shared_ptr<LineHeights> last;

  void clear() {
    fonts.clear();
    characters = 0;
    last.reset();
  }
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
  KeptMeasures().clear();
}

LineHeights::WrongMeasureForTesting::~WrongMeasureForTesting() {
  g_measure_factor = 1;
  KeptMeasures().clear();
}

std::shared_ptr<LineHeights> LineHeights::forFont(const QFont& font) {
  Kept& kept = KeptMeasures();
  if (kept.last && font == kept.last_font) return kept.last;
  const QString key = font.key();
  auto it = kept.fonts.constFind(key);
  std::shared_ptr<LineHeights> heights;
  if (it != kept.fonts.constEnd()) {
    heights = *it;
  } else {
    if (kept.characters > kMaxKeptCharacters) kept.clear();
    heights = std::make_shared<LineHeights>(font);
    kept.characters += heights->met_.size() + static_cast<qsizetype>(heights->ascii_.size());
    kept.fonts.insert(key, heights);
  }
  kept.last_font = font;
  kept.last = heights;
  return heights;
}

LineHeights::LineHeights(const QFont& font) : font_(font) {
  // An empty line; the probe's letter, space and tail; the tail alone; a
  // tab and the tail. A tab advances to the next tab stop: after the
  // probe's letter and space that may be almost nothing, while in a row of
  // tabs each one advances a whole stop. A tab at the start of a line,
  // less the tail alone, is that whole stop.
  QString probe;
  probe += QChar(QChar::LineSeparator);
  probe += QChar(kBeforeProbe);
  probe += QLatin1Char(' ');
  probe += QChar(kAfterProbe);
  probe += QChar(QChar::LineSeparator);
  probe += QChar(kAfterProbe);
  probe += QChar(QChar::LineSeparator);
  probe += QLatin1Char('\t');
  probe += QChar(kAfterProbe);
  probe += QChar(QChar::LineSeparator);
  int index = 0;
  qreal reference = 0, tail = 0, tab_stop = 0;
  LayOutLines(font_, probe, [&](const QTextLine& line) {
    switch (index++) {
      case 0:
        empty_ = ExtentOf(line);
        break;
      case 1:
        reference = line.horizontalAdvance();
        break;
      case 2:
        tail = line.horizontalAdvance();
        break;
      case 3:
        tab_stop = line.horizontalAdvance() - tail;
        break;
    }
  });
  empty_ = Scaled(empty_);
  // What the tail of each probe adds to its line's advance.
  reference_ = reference * g_measure_factor;
  tab_stop_ = tab_stop * g_measure_factor;
  // The line ends: measured as the empty line, advancing nothing.
  for (const char16_t c : {u'\n', u'\r'}) {
    ascii_[c] = Measure{empty_, 0};
    ascii_met_[c] = true;
  }
}

void LineHeights::meetAscii(const std::vector<char16_t>& chars) {
  // One line, each character between the probe's letter and space and its
  // tail ("x |x a|x b|..."), the first stretch with nothing between, a
  // letter last so that the last stretch ends as the others. A character's
  // advance is what its stretch advances past the first's, the figure it
  // has on a line of its own. Its extent: the empty line's when the whole
  // line is no taller (every line holding one of them is then as tall as
  // the empty line); else each is measured on a line of its own after all
  // (a font lacking ASCII, drawn from a taller one).
  QString probe;
  auto add_stretch = [&probe](const QString& between) {
    probe += QChar(kBeforeProbe);
    probe += QLatin1Char(' ');
    probe += between;
    probe += QChar(kAfterProbe);
  };
  add_stretch(QString());
  for (const char16_t c : chars) add_stretch(QString(QChar(c)));
  probe += QChar(kBeforeProbe);
  // Where the stretch of chars[k] starts (each is four units: its letter,
  // space, character and tail; the first before them three).
  auto stretch_of = [](size_t k) { return 3 + 4 * static_cast<qsizetype>(k); };
  Extent all;
  LayOutLines(font_, probe, [&](const QTextLine& line) {
    all = Scaled(ExtentOf(line));
    qreal start = line.cursorToX(stretch_of(0));
    const qreal first = start - line.cursorToX(0);
    for (size_t k = 0; k < chars.size(); ++k) {
      const qreal end = line.cursorToX(stretch_of(k + 1));
      Measure& m = ascii_[chars[k]];
      m.extent = empty_;
      m.advance = std::max<qreal>(0, end - start - first) * g_measure_factor;
      ascii_met_[chars[k]] = true;
      start = end;
    }
  });
  if (all.ascent > empty_.ascent || all.descent > empty_.descent || all.leading > empty_.leading) {
    ProbeEach(font_, chars, [this, &chars](size_t k, const QTextLine& line) {
      Measure& m = ascii_[chars[k]];
      m.extent = Scaled(ExtentOf(line));
      Widen(&m.extent, empty_);
    });
  }
  if (ascii_met_[u'\t']) ascii_[u'\t'].advance = std::max(ascii_[u'\t'].advance, tab_stop_);
}

void LineHeights::meet(QStringView text) {
  std::vector<char32_t> probed;
  std::vector<char16_t> ascii;
  std::array<bool, 0x80> ascii_fresh{};
  QSet<char32_t> fresh;
  for (qsizetype i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (inTable(c)) {
      if (!ascii_met_[c] && !ascii_fresh[c]) {
        ascii_fresh[c] = true;
        ascii.push_back(static_cast<char16_t>(c));
      }
      continue;
    }
    if (endsLine(c) || met_.contains(c) || fresh.contains(c)) continue;
    fresh.insert(c);
    probed.push_back(c);
  }
  if (!ascii.empty()) meetAscii(ascii);
  if (probed.empty()) return;
  size_t index = ProbeEach(font_, probed, [&](size_t k, const QTextLine& line) {
    Measure m;
    m.extent = Scaled(ExtentOf(line));
    Widen(&m.extent, empty_);
    m.advance = std::max<qreal>(0, line.horizontalAdvance() - reference_ / g_measure_factor) *
                g_measure_factor;
    met_.insert(probed[k], m);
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
  // No word is wider than the line while the whole text is not (an
  // ordinary message): its words need not be found.
  qreal whole = 0;
  for (qsizetype i = 0; i < text.size() && whole <= line;) {
    const char32_t c = NextCodePoint(text, &i);
    if (!endsLine(c)) whole += measureOf(c).advance;
  }
  if (whole <= line) return text.size();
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
