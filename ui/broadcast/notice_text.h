// What a notice view shows of a notice's title or content. A notice is not
// bounded by anything a sender types (a server's, or a restored file's, may
// hold megabytes or a line break per character), and a text view lays out
// every line it is given before it paints: so a part of a notice shows at
// most kMaxShownUnits UTF-16 units and kMaxShownLines line breaks, and the
// rest is left out (the view then offers the whole text to copy).
//
// Threads: any.
#ifndef UI_BROADCAST_NOTICE_TEXT_H_
#define UI_BROADCAST_NOTICE_TEXT_H_

#include <QString>

#include <cstddef>
#include <string_view>

// The shown part of a text, and whether some of it was left out.
struct ShownNoticeText {
  QString text;
  bool cut = false;
};

namespace notice_text {

// As many characters as the history window's page shows of a notice.
inline constexpr qsizetype kMaxShownUnits = 65535;
// About what a view lays out in a few frames' time, and 200,000 pixels of
// lines of the notice view's line height.
inline constexpr qsizetype kMaxShownLines = 10000;

// The head of the UTF-8 |text| (bad bytes as U+FFFD) of at most
// |max_units| UTF-16 units and |max_lines| line breaks (CR, LF, CR LF, VT,
// FF, U+0085, U+2028, U+2029; CR LF counts as one), cut before the first
// unit or break past them, never inside a surrogate pair or a CR LF. Only
// the head is decoded, whatever the size of |text|.
ShownNoticeText Shown(std::string_view text, qsizetype max_units = kMaxShownUnits,
                      qsizetype max_lines = kMaxShownLines);

}  // namespace notice_text

#endif  // UI_BROADCAST_NOTICE_TEXT_H_
