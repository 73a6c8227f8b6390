// The text of the history's full-text index and the queries run on it.
//
// A search keeps a row when the plain text of its body (the segments of the
// markup scanner outside tags), with ASCII letters lowered, holds the
// lowered keyword. The index is a filter in front of that check: every row
// that holds the keyword is among the candidates its query gives (more may
// be), and each candidate is then checked as before.
//
// Each message is one row of an FTS4 table (simple tokenizer) with two
// columns, built from its plain text:
//   body  the text in order: every character from U+0080 up (Chinese,
//         full-width forms, ...) as a token of its own, every run of ASCII
//         letters and digits as one word; other ASCII characters separate
//         and give no token. Positions follow the text, so a keyword's
//         characters are looked up as a phrase. (FTS4 here takes a column
//         filter on single terms only; a phrase may also match pieces in
//         frag, which only adds candidates.)
//   frag  for every position i of every ASCII word w: w.substr(i, 24). A
//         piece of a word at either edge of a keyword (it may be the end or
//         the middle of a longer word) is found among these.
//
// Pure functions; safe on any thread.
#ifndef BIZ_SERVICE_MSGLOG_MSGLOG_SEARCH_INDEX_H_
#define BIZ_SERVICE_MSGLOG_MSGLOG_SEARCH_INDEX_H_

#include <string>
#include <vector>

namespace msglog_search {

// Longest piece of a word kept in the frag column.
constexpr size_t kMaxFragment = 24;

// Lowers the letters A-Z and nothing else (the history search's rule).
void LowerAscii(std::wstring* text);

struct IndexText {
  std::string body;
  std::string frag;
};

// The index text of a message's plain segments (already lowered).
IndexText BuildIndexText(const std::vector<std::wstring>& plain_segments);

// The MATCH expression that finds every message holding |lowered_keyword|;
// empty when the keyword holds nothing the index can look up (only ASCII
// spaces and punctuation, or nothing): then every body has to be read.
std::string BuildMatchQuery(const std::wstring& lowered_keyword);

// |text| with '\', '%' and '_' escaped by '\', for LIKE ... ESCAPE '\'.
std::string EscapeLike(const std::string& text);

}  // namespace msglog_search

#endif  // BIZ_SERVICE_MSGLOG_MSGLOG_SEARCH_INDEX_H_
