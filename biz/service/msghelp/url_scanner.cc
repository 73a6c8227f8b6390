/*
 * Finds URLs in wide text by running a small state machine from scheme start characters and
 * keeping what each run collects. Scan hands each start character to MatchAt, which resets the run
 * and feeds FeedChar until the run leaves the URL states; SchemeStep walks a scheme trie built
 * once, and a delimiter after body characters records the result. A URL that reaches the end of
 * the text is recorded by CommitMatch.
 */
#include "biz/service/msghelp/url_scanner.h"

#include <memory>
#include <mutex>

namespace {

// The schemes, in the order the trie is laid out (depth first, siblings in
// this order).
constexpr const char* kSchemes[] = {
    "file:", "ftp.", "ftp:",   "ftps:",     "gopher:", "http:",   "https:", "mailto:", "mms:",
    "mmst:", "news:", "nntp:", "prospero:", "rtsp:",   "telnet:", "wais:",  "www.",
};

struct CharTables {
  std::array<uint8_t, 256> start{};
  std::array<uint8_t, 256> delimiter{};
};

constexpr CharTables MakeTables() {
  CharTables t;
  // The first letters of the schemes, in both cases.
  for (const char* c = "FGHMNPRTWfghmnprtw"; *c; ++c) t.start[static_cast<uint8_t>(*c)] = 1;
  for (int c = 0x00; c <= 0x20; ++c) t.delimiter[c] = 1;
  for (int c : {0x22, 0x27, 0x28, 0x29, 0x2A, 0x3C, 0x3E, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C,
                0x7D})
    t.delimiter[c] = 1;
  for (int c = 0x7F; c <= 0xFF; ++c) t.delimiter[c] = 1;
  return t;
}

constexpr CharTables kTables = MakeTables();

// Adds each scheme one character at a time: it searches the current level's sibling chain and,
// when the character is absent, appends a node linked after the chain's last node or, on an empty
// level, as the parent's first child. "file:" makes the chain 0 to 4; "ftp." then finds 'f' at 0
// and adds 't' after 'i'.
std::vector<UrlScanner::TrieNode> BuildTrie() {
  std::vector<UrlScanner::TrieNode> nodes;
  for (const char* scheme : kSchemes) {
    int level = 0;   // first node of the level being walked (-1: none yet)
    int parent = -1;
    for (const char* p = scheme; *p; ++p) {
      const uint32_t ch = static_cast<uint8_t>(*p);
      int found = -1;
      int last = -1;
      for (int n = (nodes.empty() ? -1 : level); n >= 0; n = nodes[n].next) {
        last = n;
        if (nodes[n].ch == ch) {
          found = n;
          break;
        }
      }
      if (found < 0) {
        found = static_cast<int>(nodes.size());
        nodes.push_back({-1, -1, ch});
        if (last >= 0) {
          nodes[last].next = static_cast<int16_t>(found);
        } else if (parent >= 0) {
          nodes[parent].child = static_cast<int16_t>(found);
        }
      }
      parent = found;
      level = nodes[found].child;
    }
  }
  return nodes;
}

std::mutex g_instance_mutex;
std::unique_ptr<UrlScanner> g_instance;

}  // namespace

UrlScanner* UrlScanner::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = std::make_unique<UrlScanner>();
  return g_instance.get();
}

void UrlScanner::ReleaseInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance.reset();
}

UrlScanner::UrlScanner() = default;

const std::vector<UrlScanner::TrieNode>& UrlScanner::Trie() {
  // Built on first call and shared by every scanner, so it survives ReleaseInstance.
  static const std::vector<TrieNode> trie = BuildTrie();
  return trie;
}

bool UrlScanner::IsStartChar(uint32_t c) {
  return c < 256 && (kTables.start[c] & 1) != 0;
}

bool UrlScanner::IsDelimiter(uint32_t c) {
  return c >= 256 || (kTables.delimiter[c] & 1) != 0;
}

void UrlScanner::Reset(int pos) {
  match_start_ = -1;
  fed_ = 0;
  current_.clear();
  state_ = kBoundary;
  trie_pos_ = 0;
  run_start_ = pos;
}

void UrlScanner::SchemeStep(uint32_t c) {
  const uint32_t lower = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const std::vector<TrieNode>& trie = Trie();
  int n = trie_pos_;
  while (n >= 0 && trie[n].ch != lower) {
    trie_pos_ = n;
    n = trie[n].next;
  }
  // No sibling holds the character: the run drops to kWord, which ends MatchAt's loop, and
  // current_ keeps what matched so far.
  if (n < 0) {
    state_ = kWord;
    return;
  }
  trie_pos_ = n;
  if (current_.empty()) match_start_ = fed_ - 1;
  current_.push_back(static_cast<wchar_t>(c));
  // A node with no child ends a scheme: after "http" the ':' node is a leaf, so "http:" completes
  // while "https:" continues through the 's' sibling.
  if (trie[n].child >= 0) {
    trie_pos_ = trie[n].child;
    state_ = kScheme;
  } else {
    state_ = kSchemeDone;
  }
}

void UrlScanner::FeedChar(uint32_t c) {
  ++fed_;
  switch (state_) {
    case kBoundary:
      if (c >= 256) {
        state_ = kDelimited;
      } else if (IsStartChar(c)) {
        SchemeStep(c);
      } else {
        state_ = IsDelimiter(c) ? kDelimited : kWord;
      }
      break;
    case kDelimited:
      if (IsDelimiter(c)) break;
      if (IsStartChar(c)) {
        SchemeStep(c);
      } else {
        state_ = kWord;
      }
      break;
    case kWord:
      if (IsDelimiter(c)) state_ = kDelimited;
      break;
    case kScheme:
      SchemeStep(c);
      break;
    case kSchemeDone:
      if (IsDelimiter(c)) {
        state_ = kDelimited;  // a scheme alone is no URL
      } else {
        current_.push_back(static_cast<wchar_t>(c));
        state_ = kBody;
      }
      break;
    case kBody:
      if (!IsDelimiter(c)) {
        current_.push_back(static_cast<wchar_t>(c));
      } else {
        state_ = kDelimited;
        AddResult();
      }
      break;
  }
}

int UrlScanner::MatchAt(int pos, const std::wstring& text) {
  Reset(pos);
  state_ = kScheme;
  const int length = static_cast<int>(text.size());
  // Once the run has left the URL states nothing it reads can add a URL of
  // this run: stop there, so every character is read by a bounded number
  // of runs.
  for (int i = pos; i < length && IsMatching(); ++i) FeedChar(static_cast<uint32_t>(text[i]));
  return static_cast<int>(current_.size());
}

void UrlScanner::AddResult() {
  results_.push_back(current_);
  offsets_.push_back(static_cast<size_t>(run_start_ + match_start_));
}

void UrlScanner::CommitMatch() {
  // Only a run still in kBody reached the end of the text with a body; one in kScheme or
  // kSchemeDone records nothing.
  if (state_ == kBody) AddResult();
}

void UrlScanner::Scan(const std::wstring& text) {
  results_.clear();
  offsets_.clear();
  Reset(0);
  const int length = static_cast<int>(text.size());
  for (int i = 0; i < length; ++i) {
    // MatchAt returns at least 1 here, since every start character matches the trie's first level,
    // so i never moves back.
    if (IsStartChar(static_cast<uint32_t>(text[i]))) i += MatchAt(i, text) - 1;
  }
  CommitMatch();
}
