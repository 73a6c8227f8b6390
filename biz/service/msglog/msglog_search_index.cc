/*
 * Turns a message's lowered plain text into the two FTS4 columns (body tokens and frag word
 * pieces), turns a lowered keyword into MATCH terms and an expression, and picks which terms are
 * worth looking up from their row counts. Split is shared by BuildIndexText and MatchTerms, so
 * messages and keywords break into tokens by the same rule. IndexSizes reads the segdir roots once
 * in its constructor; TermBytes then walks each segment's b-tree down to the leaf that could hold
 * a term, reusing one blob handle that is reopened for every block it reads.
 */
#include "biz/service/msglog/msglog_search_index.h"

#include <algorithm>
#include <set>

namespace msglog_search {

namespace {

// Only lower-case letters count, so text must go through LowerAscii first; an upper-case letter
// here separates words like punctuation.
bool IsWordChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// UTF-8 of one character from U+0080 up; false for what is not a character
// (surrogates, beyond U+10FFFF), which then separates like ASCII punctuation,
// in the index and in keywords alike.
bool AppendUtf8(wchar_t wc, std::string* out) {
  const uint32_t c = static_cast<uint32_t>(wc);
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  // Callers pass only c >= 0x80 (see Split), so one byte is never needed; e.g. U+00E9 takes this
  // branch and gives 0xC3 0xA9.
  if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  }
  out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return true;
}

// One token of a text: a word (ASCII letters and digits) or one character
// from U+0080 up. |first|/|last|: the word starts/ends the text, so in a
// longer text it may be part of a longer word.
struct Unit {
  std::string text;
  bool word = false;
  bool first = false;
  bool last = false;
};

std::vector<Unit> Split(const std::wstring& text) {
  std::vector<Unit> units;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (IsWordChar(c)) {
      Unit u;
      u.word = true;
      // first/last refer to the edges of this one segment, not of the whole message.
      u.first = i == 0;
      while (i < text.size() && IsWordChar(text[i])) u.text.push_back(static_cast<char>(text[i++]));
      u.last = i == text.size();
      units.push_back(std::move(u));
      continue;
    }
    // ASCII characters that are not word characters give no unit, and neither does a
    // non-character, so both only end the word before them.
    if (static_cast<uint32_t>(c) >= 0x80) {
      Unit u;
      if (AppendUtf8(c, &u.text)) units.push_back(std::move(u));
    }
    ++i;
  }
  return units;
}

}  // namespace

void LowerAscii(std::wstring* text) {
  for (wchar_t& c : *text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
}

IndexText BuildIndexText(const std::vector<std::wstring>& plain_segments) {
  IndexText out;
  std::set<std::string> fragments;
  for (const std::wstring& segment : plain_segments) {
    for (const Unit& u : Split(segment)) {
      // Units are joined by single spaces across segments too, so body positions run on from one
      // segment into the next.
      if (!out.body.empty()) out.body.push_back(' ');
      out.body += u.text;
      if (!u.word) continue;
      // Every suffix of the word, cut to kMaxFragment characters; the set removes duplicates and
      // sorts them, e.g. "hello" gives "ello hello llo lo o".
      for (size_t i = 0; i < u.text.size(); ++i) fragments.insert(u.text.substr(i, kMaxFragment));
    }
  }
  for (const std::string& f : fragments) {
    if (!out.frag.empty()) out.frag.push_back(' ');
    out.frag += f;
  }
  return out;
}

std::vector<MatchTerm> MatchTerms(const std::wstring& lowered_keyword) {
  std::vector<Unit> units = Split(lowered_keyword);
  std::vector<MatchTerm> terms;
  size_t phrase_start = 0;
  if (!units.empty() && units.front().word && units.front().first) {
    // The keyword starts inside a word: its head is the end of a word of
    // the message (a whole frag piece) or, when it also ends the keyword,
    // any part of one (the start of a frag piece).
    const Unit& head = units.front();
    MatchTerm term;
    term.frag = true;
    term.text = head.text.substr(0, kMaxFragment);
    // A prefix only when the keyword is this one word; a head of 24 or more characters equals the
    // stored piece exactly, so it is matched without '*'.
    term.prefix = head.last && head.text.size() < kMaxFragment;
    terms.push_back(std::move(term));
    phrase_start = 1;
  }
  for (size_t i = phrase_start; i < units.size(); ++i) {
    MatchTerm term;
    term.text = std::move(units[i].text);
    // The keyword ends inside a word: the start of a word of the message.
    term.prefix = units[i].word && units[i].last;
    terms.push_back(std::move(term));
  }
  return terms;
}

std::string BuildMatchQuery(const std::vector<MatchTerm>& terms, const std::vector<bool>& use) {
  std::string query, phrase;
  auto end_phrase = [&] {
    if (phrase.empty()) return;
    if (!query.empty()) query.push_back(' ');
    query += "\"" + phrase + "\"";
    phrase.clear();
  };
  for (size_t i = 0; i < terms.size(); ++i) {
    const MatchTerm& term = terms[i];
    // A |use| shorter than |terms| leaves the missing terms unselected.
    const bool used = use.empty() || (i < use.size() && use[i]);
    // An unselected term breaks the phrase, since its neighbours are no longer adjacent; a frag
    // term never joins a phrase.
    if (!used || term.frag) {
      end_phrase();
      if (used) {
        if (!query.empty()) query.push_back(' ');
        query += TermQuery(term);
      }
      continue;
    }
    if (!phrase.empty()) phrase.push_back(' ');
    phrase += term.text;
    if (term.prefix) phrase.push_back('*');
  }
  end_phrase();
  return query;
}

std::string BuildMatchQuery(const std::wstring& lowered_keyword) {
  return BuildMatchQuery(MatchTerms(lowered_keyword), {});
}

std::string TermQuery(const MatchTerm& term) {
  const std::string text = term.text + (term.prefix ? "*" : "");
  return term.frag ? "frag:" + text : "\"" + text + "\"";
}

std::vector<bool> ChooseTerms(const std::vector<double>& rows, double total) {
  std::vector<size_t> known;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] >= 0) known.push_back(i);
  // With no known count or no total there is nothing to weigh, so every term is taken.
  if (known.empty() || total <= 0) return std::vector<bool>(rows.size(), true);
  std::stable_sort(known.begin(), known.end(),
                   [&](size_t a, size_t b) { return rows[a] < rows[b]; });
  std::vector<bool> use(rows.size(), false);
  const double rarest = rows[known.front()];
  double left = total;  // candidates expected from the terms taken
  for (size_t i : known) {
    const double n = rows[i];
    // A term is skipped only when it is both far commoner than the rarest and its rows cost more
    // than checking the candidates left. E.g. total 1e7, sorted counts 16000, 20000, 50000,
    // 300000: 16000 leaves 16000; 20000 is alike and leaves 32; 50000 is alike (below 128000);
    // 300000 is above 128000 and at least 64 * 0.16, so it is skipped.
    if (i != known.front() && n > kAlikeTerms * rarest && n >= kCandidateCost * left) continue;
    use[i] = true;
    // Each taken term keeps its share n / total of the candidates, the terms taken as independent.
    left *= std::min(1.0, n / total);
  }
  // Prefix terms, whose counts are unknown, pay off only when many candidates are left.
  if (left > kPrefixCandidates)
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] < 0) use[i] = true;
  return use;
}

namespace {

// Reads a varint at |*pos| of |data|; false past the end or when too long.
bool ReadVarint(const std::string& data, size_t* pos, uint64_t* value) {
  *value = 0;
  // At most ten bytes are read; a run of ten bytes all with the high bit set fails.
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= data.size()) return false;
    const uint8_t byte = static_cast<uint8_t>(data[(*pos)++]);
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// Reads the next term of a node into |*term| (|first|: no shared bytes).
bool ReadTerm(const std::string& node, size_t* pos, bool first, std::string* term) {
  uint64_t shared = 0, rest = 0;
  if (!first && !ReadVarint(node, pos, &shared)) return false;
  if (!ReadVarint(node, pos, &rest)) return false;
  // Shared bytes can come only from the term before, and the rest must fit in the node; *pos is at
  // most node.size() here, so the subtraction cannot wrap.
  if (shared > term->size() || rest > node.size() - *pos) return false;
  term->resize(shared);
  term->append(node, *pos, rest);
  *pos += rest;
  return true;
}

}  // namespace

bool ChildHolding(const std::string& node, const std::string& term, int* height,
                  int64_t* child) {
  size_t pos = 0;
  uint64_t h = 0, id = 0;
  // Height 0 marks a leaf and is refused; children have consecutive block ids starting from |id|.
  if (!ReadVarint(node, &pos, &h) || h == 0 || h > 64 || !ReadVarint(node, &pos, &id))
    return false;
  std::string separator;
  for (bool first = true; pos < node.size(); first = false) {
    if (!ReadTerm(node, &pos, first, &separator)) return false;
    // Children are counted past every separator not above |term|; e.g. first child 200 and terms
    // "b", "bd", "x": "bc" passes "b" only and gives 201.
    if (term < separator) break;
    ++id;
  }
  *height = static_cast<int>(h);
  *child = static_cast<int64_t>(id);
  return true;
}

int64_t LeafTermBytes(const std::string& leaf, const std::string& term) {
  size_t pos = 0;
  uint64_t h = 0;
  if (!ReadVarint(leaf, &pos, &h) || h != 0) return -1;
  std::string current;
  for (bool first = true; pos < leaf.size(); first = false) {
    uint64_t size = 0;
    if (!ReadTerm(leaf, &pos, first, &current) || !ReadVarint(leaf, &pos, &size) ||
        size > leaf.size() - pos)
      return -1;
    if (current == term) return static_cast<int64_t>(size);
    // Leaf terms are sorted, so a term above |term| means it is absent.
    if (term < current) return 0;
    pos += size;
  }
  return 0;
}

bool LeafFirstTerm(const std::string& head, std::string* term) {
  size_t pos = 0;
  uint64_t h = 0;
  term->clear();
  // Needs only the height and the first term, so a short head of a large leaf is enough.
  return ReadVarint(head, &pos, &h) && h == 0 && ReadTerm(head, &pos, true, term);
}

IndexSizes::IndexSizes(qdb::SQLiteDB& db, const std::string& table)
    : db_(db), segments_table_(table + "_segments") {
  qdb::SQLiteStatement s;
  const std::string sql = "SELECT start_block, root FROM \"" + table + "_segdir\";";
  if (db_.Compile(s, sql.c_str()) != SQLITE_OK) return;
  int r;
  while ((r = s.Step()) == SQLITE_ROW) {
    Segment segment;
    segment.start_block = s.ColumnInt64(0);
    const char* root = static_cast<const char*>(s.ColumnBlob(1));
    if (root) segment.root.assign(root, static_cast<size_t>(s.ColumnBytes(1)));
    segments_.push_back(std::move(segment));
  }
  // ok_ stays false when the query does not compile or the rows stop with an error.
  ok_ = r == SQLITE_DONE;
}

IndexSizes::~IndexSizes() {
  if (blob_) sqlite3_blob_close(blob_);
}

int64_t IndexSizes::Open(int64_t block) {
  const int r = blob_ ? sqlite3_blob_reopen(blob_, block)
                      : sqlite3_blob_open(db_.handle(), "main", segments_table_.c_str(), "block",
                                          block, 0, &blob_);
  if (r != SQLITE_OK) {
    // The handle is dropped on failure, so the next Open opens a fresh one instead of reopening
    // it.
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
    return -1;
  }
  return sqlite3_blob_bytes(blob_);
}

bool IndexSizes::Read(int64_t bytes, std::string* out) {
  out->resize(static_cast<size_t>(bytes));
  // Reads from the start of the block; zero bytes need no read.
  return bytes == 0 ||
         sqlite3_blob_read(blob_, out->data(), static_cast<int>(bytes), 0) == SQLITE_OK;
}

int64_t IndexSizes::TermBytes(const std::string& term) {
  if (!ok_) return -1;
  int64_t total = 0;
  std::string node, head;
  for (const Segment& segment : segments_) {
    // start_block 0 means the root is itself the segment's only leaf.
    if (segment.start_block == 0) {
      total += std::max<int64_t>(0, LeafTermBytes(segment.root, term));
      continue;
    }
    const std::string* interior = &segment.root;
    for (int depth = 0;; ++depth) {
      int height = 0;
      int64_t child = 0;
      // The depth bound stops a walk through a tree whose blocks point back up.
      if (depth > 16 || !ChildHolding(*interior, term, &height, &child)) return -1;
      const int64_t bytes = Open(child);
      if (bytes < 0) return -1;
      if (height > 1) {
        if (!Read(bytes, &node)) return -1;
        interior = &node;
        continue;
      }
      // A larger leaf holds a single term, so its size counts when its first term is |term|; only
      // about term.size() + 16 bytes are read to find that term.
      if (bytes <= kSmallLeafBytes) {
        if (!Read(bytes, &node)) return -1;
        total += std::max<int64_t>(0, LeafTermBytes(node, term));
      } else {
        std::string first;
        const int64_t want = std::min<int64_t>(bytes, static_cast<int64_t>(term.size()) + 16);
        if (!Read(want, &head) || !LeafFirstTerm(head, &first)) return -1;
        // The leaf's own head bytes are counted too, which adds a few bytes to the measure.
        if (first == term) total += bytes;
      }
      break;
    }
  }
  return total;
}

std::string EscapeLike(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The escape character itself is escaped too, so a '\' in the text stays a literal.
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace msglog_search
