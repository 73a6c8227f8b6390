// LineHeights: what one text costs a message view to lay out in a given
// font: the most height Qt lays one of its lines out to, and at most how
// many lines it takes in a paragraph of a given width. The message views
// bound the height a row shows with them.
//
// A line is as tall as the tallest ascent plus the deepest descent (and
// leading) of every font its glyphs come from: the font's own, and those
// Qt falls back to for the characters it lacks (Noto CJK for Chinese, an
// emoji font), which are often taller than the font's own line spacing. So
// each character is measured as Qt lays it out, on a line of its own after
// a letter and a space (a combining mark is then drawn from the font Qt
// finds for it, and shaped apart from the characters probed with it): the
// line's ascent, descent and leading, and the character's advance (a tab
// a whole tab stop, as it advances in a row of tabs, wherever it stands). A
// text's line takes the largest of each over its own characters and the
// font's empty line, never over characters other texts brought: what a
// text costs does not depend on what was measured before. A character met
// before costs a lookup. Printable ASCII met in a text is measured in one
// line, each character in a stretch of its own (see meetAscii).
//
// Lines: Qt breaks a line where it no longer fits, at a word's end or, in
// a word longer than the line, anywhere. Two lines in a row then hold more
// than the paragraph's width between them, so a paragraph of characters
// whose advances add up to A takes at most 1 + 2A / width lines (a
// character wider than the line takes a line of its own: its 2A / width
// is more than one), and one line when A is no more than the width. Each
// character that ends a line (endsLine) starts a paragraph.
//
// What is kept is let go, every font's at once, once more than
// kMaxKeptCharacters characters are kept; a caller's LineHeights stays
// valid while it holds it.
//
// Threads: GUI thread only (Qt's text layout and the kept measures).
#ifndef UI_SESSION_LINE_HEIGHTS_H_
#define UI_SESSION_LINE_HEIGHTS_H_

#include <QFont>
#include <QHash>
#include <QStringView>

#include <array>
#include <memory>
#include <vector>

class LineHeights {
 public:
  static constexpr qsizetype kMaxKeptCharacters = 200000;

  // The measures of |font|.
  static std::shared_ptr<LineHeights> forFont(const QFont& font);

  // Tests only: while one lives, every measure taken is |factor| times
  // what Qt lays out (those kept are let go as it comes and goes), to show
  // what a wrong estimate costs the views.
  class WrongMeasureForTesting {
   public:
    explicit WrongMeasureForTesting(qreal factor);
    ~WrongMeasureForTesting();
    WrongMeasureForTesting(const WrongMeasureForTesting&) = delete;
    WrongMeasureForTesting& operator=(const WrongMeasureForTesting&) = delete;
  };

  struct Extent {
    qreal ascent = 0, descent = 0, leading = 0;
  };

  explicit LineHeights(const QFont& font);

  // Whether Qt's layout ends a line at |c| where the message views show
  // text: "\r" and "\n" ("\r\n" one break), U+2028, and the characters Qt
  // starts a block at (U+2029, U+FDD0, U+FDD1).
  static bool endsLine(char32_t c) {
    return c == U'\r' || c == U'\n' || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
  }

  // The most a line of |text| is laid out to, in the layout's pixels, with
  // the paragraph's own spacing left out: at least the height of an empty
  // line, and of a line holding any one of |text|'s characters.
  qreal of(QStringView text);

  struct Shape {
    qreal line = 0;   // as of()
    qreal lines = 0;  // at most this many lines
    // Each paragraph's advances fit the width: it takes one line, so the
    // text takes exactly as many lines as it has paragraphs.
    bool one_line_paragraphs = true;
  };
  // The line of |text| and at most how many lines it takes laid out in a
  // paragraph |width| pixels wide (see above).
  Shape shape(QStringView text, qreal width);

  // What a word wider than the line costs Qt to lay out: it breaks such a
  // word anywhere, and for each of its lines looks on to the word's end
  // for a place to break, so the time grows with the word's characters
  // times its lines (a word of 5,000 letters takes about 40 ms at 72
  // points in a line 400 pixels wide, against 1 ms for the same letters
  // in words). Charged L * (1 + A / width) for a word of L characters
  // whose advances add up to A (words end where Qt may break a line).
  // The UTF-16 units of |text|'s head whose words fit what is left of
  // |*work| in a paragraph |width| wide, taken from it: all of |text| when
  // they all do.
  qsizetype withinBreakWork(QStringView text, qreal width, qreal* work);

 private:
  struct Measure {
    Extent extent;
    qreal advance = 0;
  };
  // Measures the characters of |text| not met yet.
  void meet(QStringView text);
  // Measures |chars| (printable ASCII and the tab) in one line.
  void meetAscii(const std::vector<char16_t>& chars);
  // Printable ASCII, the tab and the line ends are kept in a table; the
  // other characters in a hash. ASCII's controls are among the others: most
  // fonts have no glyph for them, and Qt looks for one through the fonts it
  // falls back to, which cost a font's first row more than the rest of its
  // measures together.
  static bool inTable(char32_t c) {
    return (c >= 0x20 && c < 0x7F) || c == U'\t' || c == U'\n' || c == U'\r';
  }
  const Measure& measureOf(char32_t c) const {
    return inTable(c) ? ascii_[c] : *met_.constFind(c);
  }

  QFont font_;
  Extent empty_;  // of an empty line
  qreal reference_ = 0;  // the advance of a probe's letter, space and tail
  qreal tab_stop_ = 0;  // a tab's advance in a row of tabs
  std::array<Measure, 0x80> ascii_;
  std::array<bool, 0x80> ascii_met_{};  // which of ascii_ are measured
  QHash<char32_t, Measure> met_;  // the others met
};

#endif  // UI_SESSION_LINE_HEIGHTS_H_
