// The URL detector: the character tables and the scheme trie as laid down,
// the edge cases as one table, a random property (every result is a piece
// of the text that starts with a scheme and ends where a URL must end), and
// the same results as the unbounded runs of the original algorithm, which
// read every run to the end of the text.
#include "biz/service/msghelp/url_scanner.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

const wchar_t* const kSchemes[] = {
    L"file:", L"ftp.",  L"ftp:",  L"ftps:",     L"gopher:", L"http:",   L"https:", L"mailto:",
    L"mms:",  L"mmst:", L"news:", L"nntp:",     L"prospero:", L"rtsp:", L"telnet:", L"wais:",
    L"www.",
};

std::vector<std::wstring> Scan(const std::wstring& text) {
  UrlScanner scanner;
  scanner.Scan(text);
  return scanner.GetResults();
}

// Each result's offset is where the scanner found it, even when the same
// text occurs earlier (the fuzz target checks results by these offsets).
TEST(UrlScannerTest, ResultOffsets) {
  const struct {
    const wchar_t* text;
    std::vector<std::wstring> urls;
    std::vector<size_t> offsets;
  } cases[] = {
      {L"wwww.www.w", {L"www.w"}, {5}},
      {L"see http://a.b and www.c.d", {L"http://a.b", L"www.c.d"}, {4, 19}},
      {L"nothing here", {}, {}},
  };
  UrlScanner scanner;
  for (const auto& c : cases) {
    scanner.Scan(c.text);
    EXPECT_EQ(scanner.GetResults(), c.urls) << c.text;
    EXPECT_EQ(scanner.GetResultOffsets(), c.offsets) << c.text;
  }
}

TEST(UrlScannerTest, CharacterTables) {
  int starts = 0, delimiters = 0;
  for (uint32_t c = 0; c < 256; ++c) {
    starts += UrlScanner::IsStartChar(c);
    delimiters += UrlScanner::IsDelimiter(c);
  }
  EXPECT_EQ(starts, 18);
  EXPECT_EQ(delimiters, 177);
  for (uint32_t c : std::initializer_list<uint32_t>{'"', '\'', '(', ')', '*', '<', '>', '[', '\\', ']',
                                                   '^', '`', '{', '|', '}', ' ', '\t', 0u, 0x7Fu,
                                                   0xA0u, 0xFFu, 0x100u, 0x4E2Du})
    EXPECT_TRUE(UrlScanner::IsDelimiter(c)) << c;
  for (uint32_t c : {',', '.', '/', ':', '?', '&', '=', '#', '%', '~', '!', '-', '_', 'a', '0'})
    EXPECT_FALSE(UrlScanner::IsDelimiter(c)) << c;
  for (uint32_t c : {'f', 'G', 'h', 'M', 'n', 'P', 'r', 'T', 'w', 'W'})
    EXPECT_TRUE(UrlScanner::IsStartChar(c)) << c;
  for (uint32_t c : std::initializer_list<uint32_t>{'a', 'x', 'F' + 256u, 0x166u})
    EXPECT_FALSE(UrlScanner::IsStartChar(c)) << c;
}

// Depth first in the order of the scheme list; every scheme ends on a leaf;
// the levels named in the layout hold their characters in that order.
TEST(UrlScannerTest, TrieLayout) {
  const auto& trie = UrlScanner::Trie();
  auto level = [&](int first) {
    std::string chars;
    for (int n = first; n >= 0; n = trie[n].next) chars += static_cast<char>(trie[n].ch);
    return chars;
  };
  auto walk = [&](const std::string& prefix) {  // the first node of the level after prefix
    int n = 0;
    for (char c : prefix) {
      while (n >= 0 && trie[n].ch != static_cast<uint32_t>(c)) n = trie[n].next;
      if (n < 0) return -2;
      n = trie[n].child;
    }
    return n;
  };
  EXPECT_EQ(level(0), "fghmnprtw");
  EXPECT_EQ(level(walk("ftp")), ".:s");
  EXPECT_EQ(level(walk("http")), ":s");
  EXPECT_EQ(level(walk("m")), "am");
  EXPECT_EQ(level(walk("mms")), ":t");
  EXPECT_EQ(trie[0].ch, 'f');
  EXPECT_EQ(trie[1].ch, 'i');  // "file:" first
  for (const wchar_t* scheme : kSchemes) {
    std::string s(scheme, scheme + wcslen(scheme));
    EXPECT_EQ(walk(s), -1) << s;  // ends on a leaf
  }
}

TEST(UrlScannerTest, EdgeCases) {
  const std::wstring cjk = L"\u4E2D";
  struct Case {
    std::wstring text;
    std::vector<std::wstring> urls;
  };
  const Case cases[] = {
      {L"see http://example.com/a?b=1 now", {L"http://example.com/a?b=1"}},
      {L"HTTP://EXAMPLE.COM", {L"HTTP://EXAMPLE.COM"}},
      {L"HtTpS://x", {L"HtTpS://x"}},
      {L"http: later", {}},
      {L"say http:", {}},
      {L"www.a.com and ftp.b.org", {L"www.a.com", L"ftp.b.org"}},
      {L"http://a.cn" + cjk + L"more", {L"http://a.cn"}},
      {L"htt", {}},
      {L"plain words only, nothing here", {}},
      {L"\"http://q\" (http://p) <http://a> [http://s]", {L"http://q", L"http://p", L"http://a", L"http://s"}},
      {L"go to www.x.com, then www.y.com.", {L"www.x.com,", L"www.y.com."}},
      {L"xyzhttp://in.word", {L"http://in.word"}},
      {L"mailto:bob@x mms://m mmst:t news:n nntp:n prospero:p rtsp:r telnet:t wais:w gopher:g "
       L"file:///f ftps:s ftp:x",
       {L"mailto:bob@x", L"mms://m", L"mmst:t", L"news:n", L"nntp:n", L"prospero:p", L"rtsp:r",
        L"telnet:t", L"wais:w", L"gopher:g", L"file:///f", L"ftps:s", L"ftp:x"}},
      {L"http://a\thttp://b\r\nhttp://c", {L"http://a", L"http://b", L"http://c"}},
      {L"https//no-colon www", {}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.urls) << std::string(c.text.begin(), c.text.end());

  // The process-wide detector keeps its results until the next scan.
  UrlScanner* shared = UrlScanner::GetInstance();
  shared->Scan(L"www.a.b");
  EXPECT_EQ(shared->GetResults(), std::vector<std::wstring>{L"www.a.b"});
  shared->Scan(L"none");
  EXPECT_TRUE(UrlScanner::GetInstance()->GetResults().empty());
  UrlScanner::ReleaseInstance();
}

// The original algorithm, step by step, with every run read to the end of
// the text. |quirk| is set when a run resumes a scheme walk after a
// delimiter (a start character in state 1), the one place where reading on
// can change the results; elsewhere both must agree.
struct Reference {
  std::vector<std::wstring> results;
  bool quirk = false;

  int state = 0, pos = 0;
  std::wstring current;

  void Step(uint32_t c) {
    const auto& trie = UrlScanner::Trie();
    uint32_t l = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    int n = pos;
    while (n >= 0 && trie[n].ch != l) {
      pos = n;
      n = trie[n].next;
    }
    if (n < 0) {
      state = 2;
      return;
    }
    pos = n;
    current.push_back(static_cast<wchar_t>(c));
    if (trie[n].child >= 0) {
      pos = trie[n].child;
      state = 3;
    } else {
      state = 4;
    }
  }
  void Feed(uint32_t c) {
    bool d = UrlScanner::IsDelimiter(c), s = UrlScanner::IsStartChar(c);
    switch (state) {
      case 1:
        if (d) break;
        if (s) {
          std::wstring before = current;
          Step(c);
          if (current != before) quirk = true;
        } else {
          state = 2;
        }
        break;
      case 2:
        if (d) state = 1;
        break;
      case 3:
        Step(c);
        break;
      case 4:
        if (d) {
          state = 1;
        } else {
          current.push_back(static_cast<wchar_t>(c));
          state = 5;
        }
        break;
      case 5:
        if (!d) {
          current.push_back(static_cast<wchar_t>(c));
        } else {
          state = 1;
          results.push_back(current);
        }
        break;
    }
  }
  void Scan(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (!UrlScanner::IsStartChar(static_cast<uint32_t>(text[i]))) continue;
      state = 3;
      pos = 0;
      current.clear();
      for (size_t j = i; j < text.size(); ++j) Feed(static_cast<uint32_t>(text[j]));
      i += current.size() - 1;
    }
    if (state == 5) results.push_back(current);
  }
};

// Random texts from pieces that make schemes, near-schemes and the
// characters around them likely.
std::wstring RandomText(std::mt19937& rng) {
  static const std::vector<std::wstring> pieces = {
      L"http:", L"HTTPS:", L"www.", L"Ftp.", L"ftp:", L"mms:", L"mmst:", L"htt", L"ht", L"mm",
      L"w", L"t", L"s", L"p", L":", L".", L"/", L",", L" ", L"  ", L"\"", L"(", L")", L"x",
      L"ab", L"\u4E2D", L"\u00E9", L"\r\n", L"news:", L"f", L"file:", L"gopher:"};
  std::wstring text;
  const int n = static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
  return text;
}

bool StartsWithScheme(const std::wstring& url, size_t* scheme_length) {
  for (const wchar_t* scheme : kSchemes) {
    const size_t n = wcslen(scheme);
    if (url.size() < n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = static_cast<wchar_t>(std::towlower(url[i])) == scheme[i];
    if (same) {
      *scheme_length = n;
      return true;
    }
  }
  return false;
}

TEST(UrlScannerTest, RandomTextsKeepThePromiseAndMatchTheOriginal) {
  std::mt19937 rng(20261213);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::wstring text = RandomText(rng);
    const std::vector<std::wstring> urls = Scan(text);
    size_t from = 0;
    for (const std::wstring& url : urls) {
      size_t scheme = 0;
      ASSERT_TRUE(StartsWithScheme(url, &scheme));
      ASSERT_GT(url.size(), scheme);
      for (size_t i = scheme; i < url.size(); ++i)
        ASSERT_FALSE(UrlScanner::IsDelimiter(static_cast<uint32_t>(url[i])));
      const size_t at = text.find(url, from);
      ASSERT_NE(at, std::wstring::npos);
      const size_t end = at + url.size();
      ASSERT_TRUE(end == text.size() || UrlScanner::IsDelimiter(static_cast<uint32_t>(text[end])));
      from = end;
    }
    Reference reference;
    reference.Scan(text);
    if (!reference.quirk) {
      ASSERT_EQ(urls, reference.results) << std::string(text.begin(), text.end());
      ++compared;
    }
  }
  EXPECT_GT(compared, 15000);  // the comparison covered most texts
}

}  // namespace
