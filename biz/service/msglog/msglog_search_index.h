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
// A keyword of many terms is looked up by the terms worth reading only: the
// index reads every row of a phrase's terms, and a common character's rows
// cost more than checking the few candidates its rarer neighbours leave.
//
// Pure functions, safe on any thread; IndexSizes on the thread that holds
// its database.
#ifndef BIZ_SERVICE_MSGLOG_MSGLOG_SEARCH_INDEX_H_
#define BIZ_SERVICE_MSGLOG_MSGLOG_SEARCH_INDEX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/db/sqlite_db.h"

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

// The terms of a keyword's MATCH expression, in keyword order: the word the
// keyword starts inside (frag), then one per token of the phrase.
struct MatchTerm {
  std::string text;
  bool frag = false;    // looked up in the frag column, never part of a phrase
  bool prefix = false;  // any term starting with |text| (not measured: it
                        // stands for all the words it starts)
};
std::vector<MatchTerm> MatchTerms(const std::wstring& lowered_keyword);

// The expression of the terms that |use| selects (every term when |use| is
// empty): the frag term on its own, each run of selected terms that follow
// one another in the keyword as a phrase, all of them required. A message
// holding the keyword holds each of these, so the selected terms find a
// superset of the full expression's messages. Empty when none is selected.
std::string BuildMatchQuery(const std::vector<MatchTerm>& terms, const std::vector<bool>& use);

// The expression that looks |term| up alone.
std::string TermQuery(const MatchTerm& term);

// Reading a term's rows in the index costs about 1/kCandidateCost of
// reading and checking one candidate message.
constexpr double kCandidateCost = 64;
// Terms within this factor of the rarest one are always looked up.
constexpr double kAlikeTerms = 8;
// A prefix term is looked up when the other selected terms leave more
// candidates than this.
constexpr double kPrefixCandidates = 2048;

// Which terms to look up, given about how many of |total| messages hold each
// (|rows| per term; below 0: not known, a prefix term). A term costs the
// reading of its rows in the index and saves the checking of the candidates
// it rules out: the rarest known term first, then every term alike in
// count, then each further one (rarest first) while its rows cost less than
// the candidates left would (those taken as independent); the unknown ones
// only when many candidates are left, or when no term is known. The
// candidates stay a superset of the hits whatever is chosen; only the work
// differs.
std::vector<bool> ChooseTerms(const std::vector<double>& rows, double total);

// How much of the index a term takes, read from its nodes without reading
// the term's rows. SQLite keeps an FTS4 table's index as segments, each a
// b-tree of nodes: the root in the segdir table, the others as blocks of
// the segments table. Varints there are 7 bits a byte, lowest first, the
// high bit set on all but the last byte.
//   interior node: varint height (from 1), varint block id of its first
//     child, then its terms (the first as varint length + bytes, each later
//     one as varint bytes shared with the one before + varint length + the
//     rest); child k + 1 holds the terms from term k on.
//   leaf: varint 0, then per term: varint bytes shared with the term before
//     (0 for the first), varint length + the rest, varint doclist size +
//     the doclist. A term whose doclist does not fit a node has a leaf of
//     its own, as large as the doclist.
// The block id of the child of interior node |node| whose terms |term|
// falls among, and the node's height; false for a leaf or a node that does
// not parse.
bool ChildHolding(const std::string& node, const std::string& term, int* height,
                  int64_t* child);
// The size of |term|'s doclist in |leaf| (0 when the leaf lacks it); -1 for
// a leaf that does not parse.
int64_t LeafTermBytes(const std::string& leaf, const std::string& term);
// The first term of a leaf from the leaf's first bytes; false when they are
// not a leaf's or too few.
bool LeafFirstTerm(const std::string& head, std::string* term);

// Measures terms of the FTS4 table |table| of |db| through its nodes: the
// leaves that hold a term, found from the roots down, a large one (a term
// of its own) measured by its size and first bytes without reading it.
// Reads the roots when made; uses |db| until it goes (the caller's lock
// held all along).
class IndexSizes {
 public:
  IndexSizes(qdb::SQLiteDB& db, const std::string& table);
  ~IndexSizes();
  IndexSizes(const IndexSizes&) = delete;
  IndexSizes& operator=(const IndexSizes&) = delete;

  // The roots were read.
  bool ok() const { return ok_; }
  // About how many bytes of doclists the index holds for |term|; -1 when a
  // node does not read or parse.
  int64_t TermBytes(const std::string& term);

  // Leaves up to this size are read whole; a larger one holds one term.
  static constexpr int64_t kSmallLeafBytes = 4096;

 private:
  struct Segment {
    int64_t start_block = 0;  // 0: the root is the segment's only node
    std::string root;
  };
  // Points the handle at |block|; its size, or -1.
  int64_t Open(int64_t block);
  bool Read(int64_t bytes, std::string* out);

  qdb::SQLiteDB& db_;
  std::string segments_table_;
  std::vector<Segment> segments_;
  sqlite3_blob* blob_ = nullptr;
  bool ok_ = false;
};

// |text| with '\', '%' and '_' escaped by '\', for LIKE ... ESCAPE '\'.
std::string EscapeLike(const std::string& text);

}  // namespace msglog_search

#endif  // BIZ_SERVICE_MSGLOG_MSGLOG_SEARCH_INDEX_H_
