// The URL detector: finds web and other URLs in the plain text of a chat
// message so that the message view can show them as links.
//
// A URL is one of a fixed list of scheme prefixes ("http:", "www.", ...; any
// letter case, kept as written) followed by one or more characters that are
// neither delimiters nor of code 256 or above; it ends before the first such
// character or at the end of the text, and may start inside a word. A comma
// or a full stop does not end a URL.
//
// The scan is a small state machine fed one character at a time, with a
// trie of the schemes; a run starts at every character that can begin a
// scheme and stops as soon as it leaves the URL states, so a scan takes time
// linear in the text.
//
// Threads: no lock of its own; one caller at a time (the front end's main
// thread). GetInstance and ReleaseInstance may be called from any thread
// but not while a scan runs.
#ifndef BIZ_SERVICE_MSGHELP_URL_SCANNER_H_
#define BIZ_SERVICE_MSGHELP_URL_SCANNER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class UrlScanner {
 public:
  // The process-wide detector, created on first use.
  static UrlScanner* GetInstance();
  // Deletes the process-wide detector; the next GetInstance makes a new one.
  static void ReleaseInstance();

  UrlScanner();
  UrlScanner(const UrlScanner&) = delete;
  UrlScanner& operator=(const UrlScanner&) = delete;

  // Replaces the results with the URLs of |text|, in order.
  void Scan(const std::wstring& text);
  const std::vector<std::wstring>& GetResults() const { return results_; }
  // Where each result starts in the text, in the same order.
  const std::vector<size_t>& GetResultOffsets() const { return offsets_; }

  // c < 256 and the first letter of a scheme (either case).
  static bool IsStartChar(uint32_t c);
  // c >= 256 or in the delimiter table.
  static bool IsDelimiter(uint32_t c);

  // One node of the scheme trie: the next node of the same level (negative:
  // none), the first node of the next level (negative: the node ends a
  // scheme) and its character (lower case).
  struct TrieNode {
    int16_t next;
    int16_t child;
    uint32_t ch;
  };
  static const std::vector<TrieNode>& Trie();

 private:
  enum State {
    kBoundary = 0,     // after a reset
    kDelimited = 1,    // after a delimiter
    kWord = 2,         // inside a word that is not a URL
    kScheme = 3,       // reading a scheme
    kSchemeDone = 4,   // scheme complete, waiting for the first body character
    kBody = 5,         // reading the body of a URL
  };

  void Reset(int pos);
  // Runs the machine from |pos| until it leaves the URL states or the text
  // ends; the length of the text collected.
  int MatchAt(int pos, const std::wstring& text);
  void FeedChar(uint32_t c);
  void SchemeStep(uint32_t c);
  // A URL that reaches the end of the text.
  void CommitMatch();
  bool IsMatching() const { return state_ >= kScheme; }

  // Records current_ as a result, with where it starts.
  void AddResult();

  int match_start_ = -1;
  int fed_ = 0;
  std::wstring current_;
  int state_ = kBoundary;
  int trie_pos_ = 0;
  int run_start_ = 0;
  std::vector<std::wstring> results_;
  std::vector<size_t> offsets_;
};

#endif  // BIZ_SERVICE_MSGHELP_URL_SCANNER_H_
