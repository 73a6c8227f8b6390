#include "ui/broadcast/notice_text.h"

#include <algorithm>

namespace notice_text {

namespace {

bool IsLineBreak(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' ||
         c == u'\u2028' || c == u'\u2029';
}

}  // namespace

ShownNoticeText Shown(std::string_view text, qsizetype max_units, qsizetype max_lines) {
  max_units = std::max<qsizetype>(0, max_units);
  // A UTF-16 unit takes at most four bytes (a bad sequence of four read as
  // one U+FFFD), so a head of this many bytes holds more units than are
  // shown whenever the text is longer.
  const size_t head_bytes = std::min(text.size(), static_cast<size_t>(max_units) * 4 + 4);
  const bool bytes_left = head_bytes < text.size();
  ShownNoticeText shown;
  shown.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(head_bytes));
  qsizetype end = std::min(shown.text.size(), max_units);
  qsizetype breaks = 0;
  for (qsizetype i = 0; i < end; ++i) {
    const char16_t c = shown.text.at(i).unicode();
    if (!IsLineBreak(c)) continue;
    if (breaks == max_lines) {
      end = i;
      break;
    }
    ++breaks;
    if (c == u'\r' && i + 1 < shown.text.size() && shown.text.at(i + 1) == QLatin1Char('\n')) {
      if (i + 1 == end) {
        end = i;  // a CR LF kept whole or not at all
        break;
      }
      ++i;
    }
  }
  if (end > 0 && end < shown.text.size() && shown.text.at(end - 1).isHighSurrogate() &&
      shown.text.at(end).isLowSurrogate())
    --end;
  shown.cut = bytes_left || end < shown.text.size();
  shown.text.truncate(end);
  return shown;
}

}  // namespace notice_text
