// LineHeights: the most height Qt lays one line of text out to in a given
// font, as the message views need it to bound the height a row shows.
//
// A line is as tall as the tallest ascent plus the deepest descent (and
// leading) of every font its glyphs come from: the font's own, and those
// Qt falls back to for the characters it lacks (Noto CJK for Chinese, an
// emoji font), which are often taller than the font's own line spacing. So
// the characters are measured as Qt lays them out: each character met is
// laid out once per font, after a space, and the largest ascent, descent
// and leading so far are kept: a line may take its ascent from one font and
// its descent from another. A text of characters already met costs a lookup
// each (printable ASCII is measured at once and costs nothing).
//
// What is kept is let go, every font's at once, once more than
// kMaxKeptCharacters characters are kept; a caller's LineHeights stays
// valid while it holds it.
//
// Threads: GUI thread only (Qt's text layout and the kept measures).
#ifndef UI_SESSION_LINE_HEIGHTS_H_
#define UI_SESSION_LINE_HEIGHTS_H_

#include <QFont>
#include <QSet>
#include <QStringView>

#include <memory>

class LineHeights {
 public:
  static constexpr qsizetype kMaxKeptCharacters = 200000;

  // The measures of |font|.
  static std::shared_ptr<LineHeights> forFont(const QFont& font);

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
  // line, and of a line holding any of the characters measured in this
  // font before.
  qreal of(QStringView text);

 private:
  QFont font_;
  Extent most_;
  QSet<char32_t> met_;
};

#endif  // UI_SESSION_LINE_HEIGHTS_H_
